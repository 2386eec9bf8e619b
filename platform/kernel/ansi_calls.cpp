// The ANSI forms of process creation and message posting, over their wide forms with the machine's
// ANSI code page.
#include "text/codepage.h"
#include "vkr/win/codepage.h"
#include "vkr/win/error.h"
#include "vkr/win/process.h"
#include "vkr/win/user.h"

#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::u16string> wide(LPCSTR text) {
    if (!text)
        return std::nullopt;
    return vkr::ansiToWide(text);
}

LPWSTR pointer(std::optional<std::u16string>& text) {
    return text ? text->data() : nullptr;
}

// An ANSI environment block ("A=1\0B=2\0\0") in the wide form.
std::u16string wideEnvironment(const char* block) {
    std::u16string out;
    for (const char* at = block; *at;) {
        std::string entry(at);
        out += vkr::ansiToWide(entry);
        out += u'\0';
        at += entry.size() + 1;
    }
    out += u'\0';
    return out;
}

} // namespace

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    auto application = wide(lpApplicationName);
    auto commandLine = wide(lpCommandLine);
    auto directory = wide(lpCurrentDirectory);
    std::optional<std::u16string> desktop, title;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (lpStartupInfo) {
        desktop = wide(lpStartupInfo->lpDesktop);
        title = wide(lpStartupInfo->lpTitle);
        si.lpDesktop = pointer(desktop);
        si.lpTitle = pointer(title);
        si.dwX = lpStartupInfo->dwX;
        si.dwY = lpStartupInfo->dwY;
        si.dwXSize = lpStartupInfo->dwXSize;
        si.dwYSize = lpStartupInfo->dwYSize;
        si.dwXCountChars = lpStartupInfo->dwXCountChars;
        si.dwYCountChars = lpStartupInfo->dwYCountChars;
        si.dwFillAttribute = lpStartupInfo->dwFillAttribute;
        si.dwFlags = lpStartupInfo->dwFlags;
        si.wShowWindow = lpStartupInfo->wShowWindow;
        si.hStdInput = lpStartupInfo->hStdInput;
        si.hStdOutput = lpStartupInfo->hStdOutput;
        si.hStdError = lpStartupInfo->hStdError;
    }
    std::u16string environment;
    LPVOID env = lpEnvironment;
    if (lpEnvironment && !(dwCreationFlags & CREATE_UNICODE_ENVIRONMENT)) {
        environment = wideEnvironment(static_cast<const char*>(lpEnvironment));
        env = environment.data();
        dwCreationFlags |= CREATE_UNICODE_ENVIRONMENT;
    }
    return CreateProcessW(application ? application->c_str() : nullptr, pointer(commandLine),
                          lpProcessAttributes, lpThreadAttributes, bInheritHandles, dwCreationFlags, env,
                          directory ? directory->c_str() : nullptr, lpStartupInfo ? &si : nullptr,
                          lpProcessInformation);
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // A character posted in the ANSI form arrives as the wide character it stands for.
    if (Msg == WM_CHAR && wParam < 0x100) {
        char c = static_cast<char>(wParam);
        WCHAR w = 0;
        if (MultiByteToWideChar(CP_ACP, 0, &c, 1, &w, 1) == 1)
            wParam = w;
    }
    return PostMessageW(hWnd, Msg, wParam, lParam);
}
