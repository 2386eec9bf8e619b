/*
 * Loads a printer's driver user interface module and asks it for a list of range values and their
 * display texts. The constructor binds the entry points, CreateInstance must then succeed, and
 * only after that do GetRangeValues and GetString give answers. Returned pointers belong to the
 * object: the next call of the same method overwrites the contents, and Unload frees them.
 */
#include "pic_preset_client.h"

#include "ut_config.h"

#include <cstring>

namespace {

template <class Fn> bool bindEntry(HMODULE module, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return fn != nullptr;
}

// Copies the bytes, so the position in the record needs no particular alignment.
int32_t readInt(const BYTE* at) {
    int32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

} // namespace

CPicPresetClient::CPicPresetClient(const CUtContext* context) {
    const WCHAR* printer = context ? context->Path(CUtContext::kPrinter) : nullptr;
    const WCHAR* carekit = context ? context->Path(CUtContext::kCarekitFolder) : nullptr;
    const WCHAR* system = context ? context->Path(CUtContext::kSystemFolder) : nullptr;
    if (!printer || !*printer || !carekit || !system)
        return;
    CUtPrinterConfig config;
    config.SetPrinterName(printer);
    config.SetFolders(system, carekit);
    const WCHAR* path = config.GetUiModulePath();
    module_ = path ? LoadLibraryW(path) : nullptr;
    if (!module_)
        return;
    // All five entries and the printer name are needed; the first failure unloads the module, so
    // Loaded tells whether the object is usable.
    if (bindEntry(module_, "PICPreset_CreateInstance", create_) &&
        bindEntry(module_, "PIC_DisposeInstance", dispose_) &&
        bindEntry(module_, "PIC_PrinterSpecifies", specifies_) &&
        bindEntry(module_, "PIC_GetString", getString_) && bindEntry(module_, "PIC_GetRange", getRange_) &&
        printer_.Assign(printer))
        return;
    Unload();
}

CPicPresetClient::~CPicPresetClient() { Unload(); }

int CPicPresetClient::CreateInstance() {
    // An existing instance is kept, so a repeated call answers 1 without creating another.
    if (module_ && !HasInstance()) {
        if (create_(&handle_, 100) != 0)
            handle_ = {};
        else {
            // The record is the full 144 bytes the interface fills, not a shorter copy.
            std::memset(spec_, 0, sizeof spec_);
            char* name = UtWideToAnsi(printer_.Get());
            // A failed query counts as kind 0, which disposes of the new instance just as an
            // unsupported kind does.
            const int32_t kind = name && specifies_(&handle_, spec_, name) == 0 ? readInt(spec_ + 4) : 0;
            UtFree(name);
            if (kind != 1 && kind != 2)
                DisposeInstance();
        }
    }
    return HasInstance() ? 1 : 0;
}

const int32_t* CPicPresetClient::GetRangeValues(int* count) {
    if (count)
        *count = 0;
    if (!values_)
        values_ = static_cast<int32_t*>(UtAlloc(kMaxValues * sizeof(int32_t)));
    if (!values_)
        return nullptr;
    std::memset(values_, 0, kMaxValues * sizeof(int32_t));
    if (!module_ || !HasInstance() || !getRange_)
        return nullptr;
    BYTE* record = static_cast<BYTE*>(UtAlloc(kRangeBytes));
    if (!record)
        return nullptr;
    const int32_t* answer = nullptr;
    if (getRange_(&handle_, record) == 0) {
        int n = readInt(record + kRangeCountAt);
        // A count of zero or less still returns the zeroed array, with count 0; null is kept for
        // failures. A count of 45 is cut to 30, the size of the array.
        if (n > 0) {
            if (n > kMaxValues)
                n = kMaxValues;
            for (int i = 0; i < n; ++i)
                values_[i] = readInt(record + kRangeEntriesAt + kRangeEntryBytes * i);
            if (count)
                *count = n;
        }
        answer = values_;
    }
    UtFree(record);
    return answer;
}

const WCHAR* CPicPresetClient::GetString(int32_t value) {
    if (!module_ || !HasInstance())
        return nullptr;
    char buffer[256] = {};
    if (getString_(&handle_, buffer, 3, value) != 0)
        return nullptr;
    buffer[sizeof buffer - 1] = 0;
    text_.Adopt(UtAnsiToWide(buffer));
    return text_.Get();
}

void CPicPresetClient::DisposeInstance() {
    if (HasInstance() && dispose_)
        dispose_(&handle_);
    handle_ = {};
}

void CPicPresetClient::Unload() {
    // The instance goes first, because its dispose function lies in the module freed next.
    DisposeInstance();
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
    create_ = nullptr;
    dispose_ = nullptr;
    specifies_ = nullptr;
    getString_ = nullptr;
    getRange_ = nullptr;
    UtFree(values_);
    values_ = nullptr;
    printer_.Assign(nullptr);
    text_.Assign(nullptr);
}
