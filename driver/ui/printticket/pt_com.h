// Small owners for the COM values the provider passes around: interface references and system strings.
#pragma once

#include <string>
#include <utility>

#include "vkr/win/com.h"
#include "vkr/win/memory.h"

namespace vkr::pt {

template <class T> class Ref {
public:
    Ref() = default;
    explicit Ref(T* p, bool addRef = false) : p_(p) {
        if (p_ && addRef)
            p_->AddRef();
    }
    Ref(const Ref& o) : Ref(o.p_, true) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (p_)
            std::exchange(p_, nullptr)->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases what is held first.
    T** put() {
        reset();
        return &p_;
    }
    T* detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

// A system string made from a wide string; allocation failure raises, which a call turns into E_FAIL.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view s);
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(s_); }
    BSTR get() const { return s_; }
    BSTR* put() {
        SysFreeString(s_);
        s_ = nullptr;
        return &s_;
    }
    std::u16string str() const { return s_ ? std::u16string(s_) : std::u16string(); }

private:
    BSTR s_ = nullptr;
};

// A VARIANT holding a copy of the text.
struct StringVariant {
    explicit StringVariant(std::u16string_view s);
    ~StringVariant() { VariantClear(&v); }
    VARIANT v;
};

}  // namespace vkr::pt
