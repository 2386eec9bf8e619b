// The window list through which the utility pages of one sheet find each other, and the fixed-capacity
// element lists that hold the forms of the sheet and the buttons of a form.
#pragma once

#include <windows.h>

#include <cstdint>
#include <new>

namespace WinObj {

template <class T> class IElement {
public:
    virtual ~IElement() = default;
    virtual T* GetAt(int index) const = 0;
    virtual int GetCount() const = 0;
};

// Entries are (number, object); the objects are not owned. The array is made once: an append past the
// capacity is dropped, and a failed allocation leaves a list of capacity 0.
template <class T> class CElement final : public IElement<T> {
public:
    struct Entry {
        int32_t number;
        T* object;
    };

    explicit CElement(int capacity = 20) {
        if (capacity > 0)
            entries_ = new (std::nothrow) Entry[capacity]{};
        capacity_ = entries_ ? capacity : 0;
    }
    ~CElement() override { delete[] entries_; }
    CElement(const CElement&) = delete;
    CElement& operator=(const CElement&) = delete;

    T* GetAt(int index) const override {
        return index >= 0 && index < count_ ? entries_[index].object : nullptr;
    }
    int GetCount() const override { return count_; }
    int GetCapacity() const { return capacity_; }
    Entry* EntryAt(int index) { return index >= 0 && index < count_ ? &entries_[index] : nullptr; }

    bool Append(int32_t number, T* object) {
        if (count_ >= capacity_)
            return false;
        entries_[count_++] = Entry{number, object};
        return true;
    }
    void RemoveAt(int index) {
        if (index < 0 || index >= count_)
            return;
        for (int i = index; i + 1 < count_; ++i)
            entries_[i] = entries_[i + 1];
        entries_[--count_] = Entry{};
    }

private:
    Entry* entries_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

// A utility page as the window list and its buttons see it.
class IFormObj {
public:
    virtual ~IFormObj() = default;
    // 1 Printer Utilities, 2 Driver Utilities; 0 for a form of no page.
    virtual int GetPageNumber() { return 0; }
    virtual void Refresh() {}
};

class IWinObj {
public:
    virtual ~IWinObj() = default;
    virtual void Register(IFormObj* form) = 0;
    virtual void Unregister(IFormObj* form) = 0;
    virtual IElement<IFormObj>* Elements() = 0;
    virtual IFormObj* FindByPageNumber(int number) = 0;
};

inline constexpr int kWindowListCapacity = 20;

class CWinObj final : public IWinObj {
public:
    CWinObj() : list_(new (std::nothrow) CElement<IFormObj>(kWindowListCapacity)) {}
    ~CWinObj() override { delete list_; }
    CWinObj(const CWinObj&) = delete;
    CWinObj& operator=(const CWinObj&) = delete;

    void Register(IFormObj* form) override;
    void Unregister(IFormObj* form) override;
    IElement<IFormObj>* Elements() override { return list_; }
    IFormObj* FindByPageNumber(int number) override;

private:
    CElement<IFormObj>* list_;
    // Registration numbers start at 1; a counter that wrapped to 0 registers nothing more.
    uint32_t counter_ = 1;
};

} // namespace WinObj
