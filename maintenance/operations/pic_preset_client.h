// The driver user interface module's preset interface, asked for the value lists of a printer that a
// maintenance dialog offers in the driver's own words. One object serves one fill-in of a dialog.
#pragma once

#include "ut_context.h"
#include "ut_string.h"

#include <windows.h>

#include <cstdint>

class CPicPresetClient {
public:
    // The handle of the preset interface: state and instance pointer.
    struct Handle {
        int32_t state = 0;
        int32_t reserved = 0;
        void* instance = nullptr;
    };
    static_assert(sizeof(Handle) == 16);
    // The ANSI printer description record; its second 32-bit value is the model kind.
    static constexpr int kSpecBytes = 144;
    static constexpr int kRangeBytes = 10340;
    static constexpr int kRangeCountAt = 7620;
    static constexpr int kRangeEntriesAt = 7644;
    static constexpr int kRangeEntryBytes = 28;
    static constexpr int kMaxValues = 30;

    // Loads the printer's driver user interface module and binds the five entries; empty on a failure.
    explicit CPicPresetClient(const CUtContext* context);
    ~CPicPresetClient();
    CPicPresetClient(const CPicPresetClient&) = delete;
    CPicPresetClient& operator=(const CPicPresetClient&) = delete;

    // 1 when an instance for a printer of model kind 1 or 2 exists.
    int CreateInstance();
    // The printer's range values (at most 30) and their count; null on a failure.
    const int32_t* GetRangeValues(int* count);
    // The display text of a value; null without an instance or on a failure.
    const WCHAR* GetString(int32_t value);
    void DisposeInstance();
    void Unload();

    bool Loaded() const { return module_ != nullptr; }
    bool HasInstance() const { return handle_.state != 0 || handle_.instance != nullptr; }

private:
    using CreateFn = int32_t (*)(Handle*, int32_t);
    using DisposeFn = void (*)(Handle*);
    using SpecifiesFn = int32_t (*)(Handle*, void*, const char*);
    using GetStringFn = int32_t (*)(Handle*, char*, int32_t, int32_t);
    using GetRangeFn = int32_t (*)(Handle*, void*);

    HMODULE module_ = nullptr;
    Handle handle_;
    BYTE spec_[kSpecBytes] = {};
    CUtString printer_;
    CUtString text_;
    int32_t* values_ = nullptr;
    CreateFn create_ = nullptr;
    DisposeFn dispose_ = nullptr;
    SpecifiesFn specifies_ = nullptr;
    GetStringFn getString_ = nullptr;
    GetRangeFn getRange_ = nullptr;
};
