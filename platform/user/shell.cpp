// Notification-area icons and the common file and folder dialogs, answered by the robot.
#include "internal.h"
#include "robot.h"

#include "vkr/log.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/commdlg.h"
#include "vkr/win/error.h"
#include "vkr/win/memory.h"
#include "vkr/win/shellapi.h"

#include <cstring>
#include <deque>

namespace vkr::user {
namespace {

std::mutex gShellLock;
std::vector<robot::TrayIcon> gIcons;
std::deque<std::u16string> gFileAnswers;
thread_local DWORD tDialogError = 0;

std::u16string fixed(const WCHAR* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n])
        ++n;
    return std::u16string(s, n);
}

bool takeAnswer(std::u16string& out) {
    std::lock_guard g(gShellLock);
    if (gFileAnswers.empty())
        return false;
    out = gFileAnswers.front();
    gFileAnswers.pop_front();
    return true;
}

BOOL fileDialog(LPOPENFILENAMEW ofn, bool save) {
    tDialogError = 0;
    if (!ofn || ofn->lStructSize < offsetof(OPENFILENAMEW, pvReserved)) {
        tDialogError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    std::u16string path;
    if (!takeAnswer(path)) {
        vkr::logLine("user", std::string(save ? "save" : "open") + " file dialog -> cancelled");
        return FALSE;
    }
    size_t slash = path.find_last_of(u"\\/");
    size_t nameAt = slash == std::u16string::npos ? 0 : slash + 1;
    if (path.find(u'.', nameAt) == std::u16string::npos && ofn->lpstrDefExt && *ofn->lpstrDefExt)
        path += u"." + std::u16string(ofn->lpstrDefExt);
    if (!save && (ofn->Flags & OFN_FILEMUSTEXIST)) {
        std::error_code ec;
        if (!std::filesystem::exists(vkr::machine::hostPath(path), ec)) {
            // The dialog would not close on a missing file; the robot's answer counts as a cancel.
            vkr::logLine("user", "open file dialog: no file " + toUtf8(path) + " -> cancelled");
            return FALSE;
        }
    }
    if (!ofn->lpstrFile || ofn->nMaxFile <= path.size()) {
        tDialogError = FNERR_BUFFERTOOSMALL;
        if (ofn->lpstrFile && ofn->nMaxFile >= 1)
            *(WORD*)ofn->lpstrFile = (WORD)std::min<size_t>(path.size() + 1, 0xFFFF);
        return FALSE;
    }
    std::memcpy(ofn->lpstrFile, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    ofn->nFileOffset = (WORD)nameAt;
    size_t dot = path.rfind(u'.');
    ofn->nFileExtension = (WORD)(dot == std::u16string::npos || dot < nameAt ? path.size() : dot + 1);
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
        std::u16string title = path.substr(nameAt);
        size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
        std::memcpy(ofn->lpstrFileTitle, title.data(), n * sizeof(WCHAR));
        ofn->lpstrFileTitle[n] = 0;
    }
    vkr::logLine("user", std::string(save ? "save" : "open") + " file dialog -> " + toUtf8(path));
    return TRUE;
}

} // namespace
} // namespace vkr::user

namespace vkr::robot {
using namespace vkr::user;

std::vector<TrayIcon> trayIcons() {
    std::lock_guard g(gShellLock);
    return gIcons;
}

bool clickTrayIcon(HWND window, UINT id, UINT mouseMessage) {
    TrayIcon icon;
    {
        std::lock_guard g(gShellLock);
        auto it = std::find_if(gIcons.begin(), gIcons.end(),
                               [&](const TrayIcon& i) { return i.window == window && i.id == id; });
        if (it == gIcons.end() || !it->callbackMessage || it->hidden)
            return false;
        icon = *it;
    }
    // Version 4 icons carry the icon id in the high word and the event in the low word.
    LPARAM lp = icon.version >= NOTIFYICON_VERSION_4 ? MAKELPARAM(mouseMessage, id) : (LPARAM)mouseMessage;
    WPARAM wp = icon.version >= NOTIFYICON_VERSION_4 ? 0 : id;
    return PostMessageW(window, icon.callbackMessage, wp, lp);
}

void answerNextFileDialog(std::u16string_view path) {
    std::lock_guard g(gShellLock);
    gFileAnswers.emplace_back(path);
}

} // namespace vkr::robot

using namespace vkr;
using namespace vkr::user;

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW d) {
    if (!d || !d->hWnd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard g(gShellLock);
    auto it = std::find_if(gIcons.begin(), gIcons.end(),
                           [&](const robot::TrayIcon& i) { return i.window == d->hWnd && i.id == d->uID; });
    bool hasInfo = d->cbSize > offsetof(NOTIFYICONDATAW, szInfo);
    switch (message) {
    case NIM_ADD:
        if (it != gIcons.end())
            return FALSE;
        gIcons.emplace_back();
        it = gIcons.end() - 1;
        it->window = d->hWnd;
        it->id = d->uID;
        [[fallthrough]];
    case NIM_MODIFY: {
        if (it == gIcons.end())
            return FALSE;
        if (d->uFlags & NIF_MESSAGE)
            it->callbackMessage = d->uCallbackMessage;
        if (d->uFlags & NIF_ICON)
            it->icon = d->hIcon;
        if (d->uFlags & NIF_TIP)
            it->tip = fixed(d->szTip, 128);
        if ((d->uFlags & NIF_STATE) && hasInfo)
            it->hidden = (d->dwState & d->dwStateMask & NIS_HIDDEN) != 0;
        if ((d->uFlags & NIF_INFO) && hasInfo) {
            it->balloonTitle = fixed(d->szInfoTitle, 64);
            it->balloon = fixed(d->szInfo, 256);
            vkr::logLine("user", "tray balloon \"" + toUtf8(it->balloonTitle) + "\": " + toUtf8(it->balloon));
        }
        return TRUE;
    }
    case NIM_DELETE:
        if (it == gIcons.end())
            return FALSE;
        gIcons.erase(it);
        return TRUE;
    case NIM_SETVERSION:
        if (it == gIcons.end())
            return FALSE;
        it->version = d->uVersion;
        return d->uVersion <= NOTIFYICON_VERSION_4;
    case NIM_SETFOCUS:
        return it != gIcons.end();
    }
    return FALSE;
}

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) {
    return fileDialog(ofn, false);
}
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) {
    return fileDialog(ofn, true);
}
DWORD CommDlgExtendedError(void) {
    return tDialogError;
}

// The item list holds one item with the folder's path, as the shell's special-folder calls make it.
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW bi) {
    std::u16string path;
    if (!bi || !takeAnswer(path)) {
        vkr::logLine("user", "browse for folder -> cancelled");
        return nullptr;
    }
    constexpr char magic[4] = {'V', 'K', 'R', 'P'};
    const size_t pathBytes = (path.size() + 1) * sizeof(WCHAR);
    const size_t itemBytes = sizeof(USHORT) + sizeof magic + pathBytes;
    if (itemBytes > 0xFFFF)
        return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(itemBytes + sizeof(USHORT)));
    if (!block)
        return nullptr;
    const USHORT cb = (USHORT)itemBytes, end = 0;
    std::memcpy(block, &cb, sizeof cb);
    std::memcpy(block + sizeof cb, magic, sizeof magic);
    std::memcpy(block + sizeof cb + sizeof magic, path.c_str(), pathBytes);
    std::memcpy(block + itemBytes, &end, sizeof end);
    if (bi->pszDisplayName) {
        size_t slash = path.find_last_of(u"\\/");
        std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
        name.resize(std::min<size_t>(name.size(), MAX_PATH - 1));
        std::memcpy(bi->pszDisplayName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    }
    vkr::logLine("user", "browse for folder -> " + toUtf8(path));
    return (PIDLIST_ABSOLUTE)block;
}
