// Shell execution: addresses and help files are recorded instead of shown; programs of the machine run.
#include "vkr/win/ddiui.h"
#include "vkr/win/spooler.h"
#include "vkr/log.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/process.h"
#include "vkr/win/shellapi.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr INT_PTR kDone = 42;

HINSTANCE answer(INT_PTR code) {
    return reinterpret_cast<HINSTANCE>(code);
}

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && vkr::equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::u16string extensionOf(std::u16string_view file) {
    size_t slash = file.find_last_of(u"\\/");
    size_t dot = file.rfind(u'.');
    if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash))
        return {};
    return vkr::upperCopy(file.substr(dot));
}

bool isAddress(std::u16string_view file) {
    static constexpr const char16_t* kSchemes[] = {u"http://", u"https://", u"ftp://", u"mailto:", u"www."};
    for (const char16_t* scheme : kSchemes)
        if (startsWithNoCase(file, scheme))
            return true;
    return false;
}

bool isHelpFile(std::u16string_view file) {
    // A help address may name a topic inside the file ("help.chm::/html/topic.htm").
    size_t topic = file.find(u"::");
    std::u16string ext = extensionOf(topic == std::u16string_view::npos ? file : file.substr(0, topic));
    return ext == u".CHM" || ext == u".HLP";
}

bool isProgram(std::u16string_view file) {
    std::u16string ext = extensionOf(file);
    return ext.empty() || ext == u".EXE" || ext == u".COM";
}

bool hasFolder(std::u16string_view file) {
    return file.find_first_of(u"\\/") != std::u16string_view::npos || (file.size() >= 2 && file[1] == u':');
}

bool exists(std::u16string_view file) {
    std::error_code ec;
    fs::path p = vkr::machine::hostPath(file);
    if (fs::is_regular_file(p, ec))
        return true;
    // "X.exe" may be the program X.
    return extensionOf(file) == u".EXE" && fs::is_regular_file(p.replace_extension(), ec);
}

void record(std::u16string_view verb, std::u16string_view file, LPCWSTR parameters) {
    std::string line = vkr::toUtf8(verb.empty() ? u"open" : verb) + " " + vkr::toUtf8(file);
    if (parameters && *parameters)
        line += " " + vkr::toUtf8(parameters);
    vkr::machineLog("shell.log", "shell", line);
}

INT_PTR run(std::u16string file, LPCWSTR parameters, LPCWSTR directory, INT show) {
    if (!hasFolder(file) && directory && *directory && exists(std::u16string(directory) + u"\\" + file))
        file = std::u16string(directory) + u"\\" + file;
    std::u16string line = u"\"" + file + u"\"";
    if (parameters && *parameters)
        line += u" " + std::u16string(parameters);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION pi{};
    vkr::logLine("shell", "run " + vkr::toUtf8(line));
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory && *directory ? directory : nullptr, &si, &pi)) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
            return SE_ERR_FNF;
        case ERROR_PATH_NOT_FOUND:
            return SE_ERR_PNF;
        case ERROR_NOT_ENOUGH_MEMORY:
            return SE_ERR_OOM;
        default:
            return SE_ERR_ACCESSDENIED;
        }
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return kDone;
}

INT_PTR execute(LPCWSTR operation, LPCWSTR fileName, LPCWSTR parameters, LPCWSTR directory, INT show) {
    if (!fileName || !*fileName)
        return SE_ERR_FNF;
    const std::u16string verb = operation ? operation : u"";
    const std::u16string file = fileName;
    const bool open = verb.empty() || vkr::equalsNoCase(verb, u"open");
    if (isAddress(file) || isHelpFile(file)) {
        record(verb, file, parameters);
        return kDone;
    }
    if (isProgram(file) && (open || vkr::equalsNoCase(verb, u"runas")))
        return run(file, parameters, directory, show);
    std::u16string where = file;
    if (!hasFolder(file) && directory && *directory)
        where = std::u16string(directory) + u"\\" + file;
    return exists(where) ? SE_ERR_NOASSOC : SE_ERR_FNF;
}

// An open printer for the shell's printer commands, closed on the way out.
struct OpenedPrinter {
    HANDLE h = nullptr;
    explicit OpenedPrinter(LPCWSTR name) {
        if (!OpenPrinterW(const_cast<LPWSTR>(name), &h, nullptr))
            h = nullptr;
    }
    ~OpenedPrinter() {
        if (h)
            ClosePrinter(h);
    }
};

} // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd) {
    try {
        return answer(execute(lpOperation, lpFile, lpParameters, lpDirectory, nShowCmd));
    } catch (...) {
        return answer(SE_ERR_OOM);
    }
}

BOOL SHInvokePrinterCommandW(HWND hwnd, UINT uAction, LPCWSTR lpBuf1, LPCWSTR, BOOL) {
    if (!lpBuf1 || !*lpBuf1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        OpenedPrinter printer(lpBuf1);
        if (!printer.h)
            return FALSE; // OpenPrinterW's error
        switch (uAction) {
        case PRINTACTION_OPEN:
            vkr::machineLog("shell.log", "shell", "open printer " + vkr::toUtf8(lpBuf1));
            return TRUE;
        case PRINTACTION_PROPERTIES:
            return PrinterProperties(hwnd, printer.h);
        case PRINTACTION_DOCUMENTDEFAULTS:
            return DocumentPropertiesW(hwnd, printer.h, const_cast<LPWSTR>(lpBuf1), nullptr, nullptr,
                                       DM_PROMPT) >= 0;
        default:
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}
