// Notification-area icons and the common file and folder dialogs, answered by the robot.
#include "input_state.h"
#include "internal.h"
#include "robot.h"
#include "robot_wire.h"

#include "display/tray_host.h"

#include "vkr/clock.h"
#include "vkr/gdi.h"
#include "vkr/log.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/commdlg.h"
#include "vkr/win/error.h"
#include "vkr/win/memory.h"
#include "vkr/win/process.h"
#include "vkr/win/shellapi.h"

#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vkr::user {
namespace {

namespace fs = std::filesystem;

// Never destroyed, as the window state (window.cpp).
std::mutex& gShellLock = *new std::mutex;
std::deque<std::u16string>& gFileAnswers = *new std::deque<std::u16string>;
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

// The notification area of the machine: one file per icon in <machine>/run/tray/, named by its owner
// window and id, changed under an exclusive lock of the folder's lock file.
fs::path trayFolder() {
    return machine::root() / "run" / "tray";
}

fs::path iconFile(HWND window, UINT id) {
    return trayFolder() / (wire::handle(window) + "-" + std::to_string(id));
}

class TrayLock {
public:
    TrayLock() {
        std::error_code ec;
        fs::create_directories(trayFolder(), ec);
        ::chmod(trayFolder().parent_path().c_str(), 0700);
        ::chmod(trayFolder().c_str(), 0700);
        fd_ = ::open((trayFolder() / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~TrayLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TrayLock(const TrayLock&) = delete;
    TrayLock& operator=(const TrayLock&) = delete;

private:
    int fd_ = -1;
};

bool ownerAlive(DWORD pid) {
    return pid == GetCurrentProcessId() || remote::processAlive(pid);
}

std::string encodeIcon(const robot::TrayIcon& i) {
    return wire::encode({std::to_string(i.processId), wire::handle(i.window), std::to_string(i.id),
                         std::to_string(i.callbackMessage), wire::handle(i.icon), i.iconIdentity,
                         std::to_string(i.iconWidth), std::to_string(i.iconHeight), toUtf8(i.tip),
                         toUtf8(i.balloonTitle), toUtf8(i.balloon), i.hidden ? "1" : "0",
                         std::to_string(i.version)});
}

bool decodeIcon(const std::string& data, robot::TrayIcon& i) {
    auto w = wire::decode(data);
    if (!w || w->size() < 13)
        return false;
    auto& v = *w;
    i.processId = (DWORD)wire::number(v[0]);
    i.window = wire::window(v[1]);
    i.id = (UINT)std::strtoul(v[2].c_str(), nullptr, 10);
    i.callbackMessage = (UINT)std::strtoul(v[3].c_str(), nullptr, 10);
    i.icon = i.processId == GetCurrentProcessId() ? (HICON)wire::window(v[4]) : nullptr;
    i.iconIdentity = v[5];
    i.iconWidth = (int)wire::number(v[6]);
    i.iconHeight = (int)wire::number(v[7]);
    i.tip = toUtf16(v[8]);
    i.balloonTitle = toUtf16(v[9]);
    i.balloon = toUtf16(v[10]);
    i.hidden = v[11] == "1";
    i.version = (UINT)wire::number(v[12]);
    return true;
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Under the tray lock: the icon when its owner lives; an icon of a process that ended is removed.
bool readIconLocked(const fs::path& p, robot::TrayIcon& i) {
    if (!decodeIcon(slurp(p), i))
        return false;
    if (ownerAlive(i.processId))
        return true;
    std::error_code ec;
    fs::remove(p, ec);
    return false;
}

bool writeIconLocked(const robot::TrayIcon& i) {
    fs::path p = iconFile(i.window, i.id), tmp = p;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << encodeIcon(i);
        if (!f)
            return false;
    }
    std::error_code ec;
    fs::rename(tmp, p, ec);
    return !ec;
}

std::vector<robot::TrayIcon> allIcons() {
    TrayLock lk;
    std::vector<robot::TrayIcon> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(trayFolder(), ec)) {
        auto name = e.path().filename().string();
        if (name.empty() || name[0] == '.' || e.path().extension() == ".tmp")
            continue;
        robot::TrayIcon i;
        if (readIconLocked(e.path(), i))
            out.push_back(std::move(i));
    }
    std::sort(out.begin(), out.end(), [](const robot::TrayIcon& a, const robot::TrayIcon& b) {
        return std::pair(a.window, a.id) < std::pair(b.window, b.id);
    });
    return out;
}

} // namespace

bool trayIconOf(HWND window, UINT id, robot::TrayIcon& icon) {
    TrayLock lk;
    return readIconLocked(iconFile(window, id), icon);
}

void postTrayEvent(HWND window, UINT id, UINT event, int x, int y, unsigned held) {
    robot::TrayIcon icon;
    if (!trayIconOf(window, id, icon) || !icon.callbackMessage || icon.hidden)
        return;
    const bool v4 = icon.version >= NOTIFYICON_VERSION_4;
    if (!v4 && (event == NIN_SELECT || event == WM_CONTEXTMENU))
        return; // only version 4 icons are told
    if (event == WM_LBUTTONDOWN || event == WM_RBUTTONDOWN || event == WM_MBUTTONDOWN ||
        event == WM_LBUTTONDBLCLK || event == WM_MOUSEMOVE)
        SetCursorPos(x, y);
    // Posted as the robot posts input: the owner's GetKeyState answers with the keys held at the click.
    InputSnapshot snap;
    snap.hwnd = window;
    snap.msg = icon.callbackMessage;
    snapshotKeys(snap.keys);
    for (auto [bit, vk] : {std::pair{kTrayHeldControl, VK_CONTROL}, std::pair{kTrayHeldShift, VK_SHIFT},
                           std::pair{kTrayHeldSpace, VK_SPACE}})
        if (held & bit)
            snap.keys[vk] |= 0x80;
    GetCursorPos(&snap.pt);
    // Version 4 icons carry the event in the low word and the icon id in the high word, the point in
    // wParam; older ones the id in wParam.
    const MSG m{window,
                icon.callbackMessage,
                v4 ? MAKEWPARAM(x, y) : id,
                v4 ? MAKELPARAM(event, id) : LPARAM(event),
                (DWORD)clock::nowMs(),
                snap.pt};
    std::lock_guard g(lock());
    auto w = findLocked(window);
    if (!w || !w->queue || !w->queue->alive)
        return;
    w->queue->posted.push_back(m);
    w->queue->input.push_back(snap);
    w->queue->cv.notify_all();
}

} // namespace vkr::user

namespace vkr::robot {
using namespace vkr::user;

std::vector<TrayIcon> trayIcons() {
    return allIcons();
}

bool clickTrayIcon(HWND window, UINT id, UINT mouseMessage) {
    TrayIcon icon;
    if (!trayIconOf(window, id, icon) || !icon.callbackMessage || icon.hidden)
        return false;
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

HRESULT SHGetStockIconInfo(SHSTOCKICONID siid, UINT flags, SHSTOCKICONINFO* info) {
    if (!info || info->cbSize != sizeof *info || siid != SIID_SHIELD || !(flags & SHGSI_ICON))
        return E_INVALIDARG;
    // A shield of two halves, blue and gold, narrowing to its point in the lower third.
    const int size = (flags & SHGSI_SMALLICON) ? 16 : 32;
    std::vector<uint32_t> color(size_t(size * size), 0);
    const int rowBytes = ((size + 15) / 16) * 2;
    std::vector<uint8_t> mask(size_t(rowBytes * size), 0xFF);
    for (int y = 0; y < size; ++y) {
        const int tip = size * 2 / 3;
        const int half = y < tip ? size / 2 - 1 : (size / 2 - 1) * (size - 1 - y) / (size - 1 - tip);
        for (int x = 0; x < size; ++x) {
            const int fromMiddle = x < size / 2 ? size / 2 - 1 - x : x - size / 2;
            if (y == 0 || fromMiddle > half)
                continue;
            color[size_t(y * size + x)] = x < size / 2 ? 0xFF1F5FBFu : 0xFFE8B020u;
            mask[size_t(y * rowBytes + x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
        }
    }
    HBITMAP colorBitmap = CreateBitmap(size, size, 1, 32, color.data());
    HBITMAP maskBitmap = CreateBitmap(size, size, 1, 1, mask.data());
    ICONINFO ii{TRUE, 0, 0, maskBitmap, colorBitmap};
    info->hIcon = colorBitmap && maskBitmap ? CreateIconIndirect(&ii) : nullptr;
    if (colorBitmap)
        DeleteObject(colorBitmap);
    if (maskBitmap)
        DeleteObject(maskBitmap);
    info->iSysImageIndex = -1;
    info->iIcon = 0;
    info->szPath[0] = 0;
    return info->hIcon ? S_OK : E_OUTOFMEMORY;
}

namespace {

// The machine's notification area changed as the message says; `icon` is the icon as it stands after.
BOOL notifyIcon(DWORD message, PNOTIFYICONDATAW d, robot::TrayIcon& icon) {
    std::lock_guard g(gShellLock);
    TrayLock lk;
    const fs::path file = iconFile(d->hWnd, d->uID);
    const bool exists = readIconLocked(file, icon);
    const bool hasInfo = d->cbSize > offsetof(NOTIFYICONDATAW, szInfo);
    switch (message) {
    case NIM_ADD:
        if (exists)
            return FALSE;
        icon = robot::TrayIcon{};
        icon.window = d->hWnd;
        icon.id = d->uID;
        icon.processId = GetCurrentProcessId();
        [[fallthrough]];
    case NIM_MODIFY: {
        if (message == NIM_MODIFY && !exists)
            return FALSE;
        if (d->uFlags & NIF_MESSAGE)
            icon.callbackMessage = d->uCallbackMessage;
        if (d->uFlags & NIF_ICON) {
            icon.icon = d->hIcon;
            icon.iconIdentity.clear();
            icon.iconWidth = icon.iconHeight = 0;
            if (d->hIcon)
                gdi::iconIdentity(d->hIcon, icon.iconIdentity, icon.iconWidth, icon.iconHeight);
        }
        if (d->uFlags & NIF_TIP)
            icon.tip = fixed(d->szTip, 128);
        if ((d->uFlags & NIF_STATE) && hasInfo)
            icon.hidden = (d->dwState & d->dwStateMask & NIS_HIDDEN) != 0;
        if ((d->uFlags & NIF_INFO) && hasInfo) {
            icon.balloonTitle = fixed(d->szInfoTitle, 64);
            icon.balloon = fixed(d->szInfo, 256);
            vkr::logLine("user",
                         "tray balloon \"" + toUtf8(icon.balloonTitle) + "\": " + toUtf8(icon.balloon));
        }
        return writeIconLocked(icon);
    }
    case NIM_DELETE: {
        if (!exists)
            return FALSE;
        std::error_code ec;
        return fs::remove(file, ec);
    }
    case NIM_SETVERSION:
        if (!exists || d->uVersion > NOTIFYICON_VERSION_4)
            return FALSE;
        icon.version = d->uVersion;
        return writeIconLocked(icon);
    case NIM_SETFOCUS:
        return exists;
    }
    return FALSE;
}

} // namespace

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW d) {
    if (!d || !d->hWnd || !IsWindow(d->hWnd) || remote::isForeign(d->hWnd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    robot::TrayIcon icon;
    if (!notifyIcon(message, d, icon))
        return FALSE;
    // The desktop's tray follows the machine's, outside the machine's locks: it may wait for the display.
    if (message == NIM_DELETE) {
        display::trayIconDeleted(d->hWnd, d->uID);
        return TRUE;
    }
    if (message == NIM_SETFOCUS)
        return TRUE;
    display::TrayIconState state{icon.window, icon.id,  icon.callbackMessage, icon.version,
                                 icon.icon,   icon.tip, icon.hidden};
    display::trayIconSet(state);
    if ((message == NIM_ADD || message == NIM_MODIFY) && (d->uFlags & NIF_INFO) &&
        d->cbSize > offsetof(NOTIFYICONDATAW, szInfo))
        display::trayNoticeShown(display::TrayNotice{icon.window, icon.id, icon.callbackMessage, icon.version,
                                                     icon.balloonTitle, icon.balloon, d->dwInfoFlags});
    return TRUE;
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
