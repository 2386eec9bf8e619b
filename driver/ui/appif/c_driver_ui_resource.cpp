/*
 * Fetches texts from a resource module and turns them into wide, ANSI or formatted strings. Load
 * takes the module's path from the settings and keeps the handle that Module() hands out, while
 * the free functions take a module as an argument and hold no state. The ANSI route builds on the
 * wide one: LoadUiStringA loads the wide string and converts it, and FormatUiStringA formats that
 * result.
 */
#include "c_driver_ui_resource.h"

#include "pic_adapter_guard.h"
#include "pic_result.h"

#include "c_data.h"

#include <algorithm>
#include <vector>

CDriverUIResource::~CDriverUIResource() {
    if (module_ && FreeLibrary(module_))
        module_ = nullptr;
}

// A held module is not replaced. After a failed call module_ is still null, so Load can be tried
// again.
int32_t CDriverUIResource::Load(CData& settings) {
    if (module_)
        return kPicWrongHandleKind;
    WCHAR path[261] = {};
    if (!settings.GetResourceModulePath(path, 261) || !path[0])
        return kPicPrinterFailure;
    // As a data file the module is mapped without running its code, yet LoadStringW accepts the
    // handle.
    module_ = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_WITH_ALTERED_SEARCH_PATH);
    return module_ ? kPicSuccess : kPicModuleMissing;
}

namespace {

void blankLineFeeds(std::u16string& s) {
    std::replace(s.begin(), s.end(), u'\n', u' ');
}
void blankLineFeeds(std::string& s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
}

} // namespace

int32_t LoadUiString(HMODULE module, UINT id, std::u16string* out) {
    return picAdapterGuard([&]() -> int32_t {
        out->clear();
        std::vector<WCHAR> buffer(kUiStringChars + 1, 0);
        // A null module or an unknown id leaves `out` empty and still counts as success.
        if (module && LoadStringW(module, id, buffer.data(), kUiStringChars) > 0)
            out->assign(buffer.data());
        return kPicSuccess;
    });
}

int32_t WideToAnsiString(std::string* out, const WCHAR* wide) {
    return picAdapterGuard([&]() -> int32_t {
        out->clear();
        if (!wide)
            return kPicProfileSyntax;
        // With length -1 the count includes the terminator: an empty text gives 1 and "abc" gives
        // 4, so 0 can only mean failure.
        const int bytes = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0)
            return kPicProfileSyntax;
        std::vector<char> buffer(static_cast<size_t>(bytes), 0);
        if (WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer.data(), bytes, nullptr, nullptr) <= 0)
            return kPicProfileSyntax;
        out->assign(buffer.data());
        return kPicSuccess;
    });
}

int32_t WideToAnsiBuffer(char (&out)[260], const WCHAR* wide) {
    std::string text;
    const int32_t code = WideToAnsiString(&text, wide);
    // Terminated before the check, so a failure leaves an empty string.
    out[0] = 0;
    if (code != kPicSuccess)
        return code;
    // Copies at most 259 bytes and keeps the last one for the terminator.
    const size_t n = std::min(text.size(), sizeof out - 1);
    std::copy_n(text.data(), n, out);
    out[n] = 0;
    return kPicSuccess;
}

int32_t LoadUiStringA(HMODULE module, UINT id, std::string* out) {
    std::u16string wide;
    if (const int32_t code = LoadUiString(module, id, &wide); code != kPicSuccess)
        return code;
    return WideToAnsiString(out, wide.c_str());
}

int32_t FormatUiStringW(HMODULE module, UINT id, std::u16string* out, const WCHAR* argument) {
    if (const int32_t code = LoadUiString(module, id, out); code != kPicSuccess)
        return code;
    return picAdapterGuard([&]() -> int32_t {
        if (argument && !out->empty()) {
            std::vector<WCHAR> buffer(kUiStringChars, 0);
            // `out` is the format here, so the result needs a buffer of its own.
            StringCchPrintfW(buffer.data(), buffer.size(), out->c_str(), argument); // cut when overlong
            out->assign(buffer.data());
        }
        // Runs after formatting, so line feeds in the argument become blanks too.
        blankLineFeeds(*out);
        return kPicSuccess;
    });
}

int32_t FormatUiStringA(HMODULE module, UINT id, std::string* out, const char* argument) {
    if (const int32_t code = LoadUiStringA(module, id, out); code != kPicSuccess)
        return code;
    return picAdapterGuard([&]() -> int32_t {
        if (argument && !out->empty()) {
            std::vector<char> buffer(kUiStringChars + 1, 0);
            StringCchPrintfA(buffer.data(), buffer.size(), out->c_str(), argument);
            out->assign(buffer.data());
        }
        blankLineFeeds(*out);
        return kPicSuccess;
    });
}

int32_t AssignStringA(std::string* out, const char* text) {
    return picAdapterGuard([&]() -> int32_t {
        out->assign(text ? text : "");
        return kPicSuccess;
    });
}

int32_t AssignStringW(std::u16string* out, const WCHAR* text) {
    return picAdapterGuard([&]() -> int32_t {
        out->assign(text ? text : u"");
        return kPicSuccess;
    });
}
