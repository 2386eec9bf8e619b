// The platform's own COM classes, which CoGetClassObject finds before the registry (as system servers
// are always present on Windows).
#pragma once
#ifndef VKR_INCLUDE_VKR_COM_CLASSES_H
#define VKR_INCLUDE_VKR_COM_CLASSES_H

#include "vkr/win/com.h"

#include <atomic>

namespace vkr::com {

// Creates a new object and queries it for riid; the platform's class factory wraps it.
using ClassCreator = HRESULT (*)(REFIID riid, void** ppv);
// Called from static initialisers of the areas that own the classes.
bool registerBuiltinClass(const CLSID& clsid, ClassCreator creator);

// IUnknown of an object with the one interface I (and IUnknown); it starts with one reference.
template <class I, const IID& Iid> class SingleInterface : public I {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == Iid) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG n = --refs_;
        if (!n)
            delete this;
        return n;
    }

protected:
    virtual ~SingleInterface() = default;

private:
    std::atomic<ULONG> refs_{1};
};

} // namespace vkr::com
#endif // VKR_INCLUDE_VKR_COM_CLASSES_H
