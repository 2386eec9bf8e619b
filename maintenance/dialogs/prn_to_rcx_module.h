// The print-file converter named by the driver data key PTRModuleI: PRNtoRCX turns the driver's print
// file into a package file.
#pragma once
#include <windows.h>

class CPrnToRcxModule {
public:
    CPrnToRcxModule() = default;
    ~CPrnToRcxModule() { Unload(); }
    CPrnToRcxModule(const CPrnToRcxModule&) = delete;
    CPrnToRcxModule& operator=(const CPrnToRcxModule&) = delete;

    // 1 when the module is loaded and PRNtoRCX bound; else failure is -100 (not loaded) or -101.
    int Load(const WCHAR* path);
    // The converter's result, 0 on success; -1 when not bound or a path has no ANSI form. The module
    // is unloaded after the call.
    int Convert(const WCHAR* printFile, const WCHAR* packageFile, LONG width, LONG height);
    void Unload();

    int failure = 0;

private:
    using Entry = int (*)(int, const char*, const char*, int, int, int);
    HMODULE module_ = nullptr;
    Entry entry_ = nullptr;
};
