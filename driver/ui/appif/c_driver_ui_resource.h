// The driver UI resource module of a bound adapter, loaded as a data file for its strings.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class CData;

class CDriverUIResource {
public:
    CDriverUIResource() = default;
    virtual ~CDriverUIResource();
    CDriverUIResource(const CDriverUIResource&) = delete;
    CDriverUIResource& operator=(const CDriverUIResource&) = delete;

    // The module the settings' module map names for the user's UI language: 10 without a path, 9 when
    // it does not load, 11 when a module is already held.
    int32_t Load(CData& settings);
    HMODULE Module() const { return module_; }

private:
    HMODULE module_ = nullptr;
};

// String helpers of the adapter, the status link and the instance: 0, 4 (memory) or 100 (other), and
// 6 for a text that does not convert to the ANSI code page.
inline constexpr int kUiStringChars = 4096;
int32_t LoadUiString(HMODULE module, UINT id, std::u16string* out);
int32_t LoadUiStringA(HMODULE module, UINT id, std::string* out);
int32_t WideToAnsiString(std::string* out, const WCHAR* wide);
int32_t WideToAnsiBuffer(char (&out)[260], const WCHAR* wide);
// The module's string as the format of one string argument (none: the string itself), bounded to 4096
// characters, with every line feed turned into a blank. Only our own strings are ever formats.
int32_t FormatUiStringW(HMODULE module, UINT id, std::u16string* out, const WCHAR* argument);
int32_t FormatUiStringA(HMODULE module, UINT id, std::string* out, const char* argument);
int32_t AssignStringA(std::string* out, const char* text);
int32_t AssignStringW(std::u16string* out, const WCHAR* text);
