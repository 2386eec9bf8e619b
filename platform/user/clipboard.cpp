// The clipboard holds text. Without a display it is the process's own; with one, text comes from the
// display's clipboard, so that what a person copied elsewhere can be pasted into an edit field, and text
// the program copies goes there for other programs.
#include "internal.h"

#include "display/presenter.h"
#include "vkr/win/error.h"
#include "vkr/win/memory.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace vkr::user {
namespace {

std::mutex& gClipLock = *new std::mutex;
std::map<UINT, HANDLE>& gClipData = *new std::map<UINT, HANDLE>;
HGLOBAL gFetched = nullptr; // the display's text as last handed out; freed with the next
bool gOpen = false;

HGLOBAL textBlock(const std::u16string& text) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
    if (auto* p = (char16_t*)GlobalLock(g)) {
        std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        GlobalUnlock(g);
    }
    return g;
}

} // namespace
} // namespace vkr::user

using namespace vkr::user;

BOOL OpenClipboard(HWND) {
    std::lock_guard g(gClipLock);
    if (gOpen) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    gOpen = true;
    return TRUE;
}

BOOL CloseClipboard(void) {
    std::lock_guard g(gClipLock);
    bool was = gOpen;
    gOpen = false;
    return was;
}

BOOL EmptyClipboard(void) {
    std::lock_guard g(gClipLock);
    if (!gOpen)
        return FALSE;
    for (auto& [format, data] : gClipData)
        GlobalFree(data);
    gClipData.clear();
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    std::u16string text;
    {
        std::lock_guard g(gClipLock);
        if (!gOpen) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return nullptr;
        }
        if (auto it = gClipData.find(format); it != gClipData.end() && it->second != data)
            GlobalFree(it->second);
        gClipData[format] = data;
        if (format != CF_UNICODETEXT || !data || !vkr::display::running())
            return data;
        // The text up to its end or the block's, whichever comes first.
        if (auto* p = (const char16_t*)GlobalLock(data)) {
            const size_t n = GlobalSize(data) / sizeof(char16_t);
            text.assign(p, std::find(p, p + n, u'\0'));
            GlobalUnlock(data);
        }
    }
    vkr::display::setClipboardText(text);
    return data;
}

HANDLE GetClipboardData(UINT format) {
    std::u16string text;
    // What this program copied itself is read here, not asked back of the display.
    const bool fromDisplay = format == CF_UNICODETEXT && vkr::display::running() &&
                             !vkr::display::ownsClipboard() && vkr::display::clipboardText(text);
    std::lock_guard g(gClipLock);
    if (!gOpen) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (fromDisplay) {
        if (gFetched)
            GlobalFree(gFetched);
        gFetched = textBlock(text);
        return gFetched;
    }
    auto it = gClipData.find(format);
    return it == gClipData.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    std::lock_guard g(gClipLock);
    return gClipData.count(format) || (format == CF_UNICODETEXT && vkr::display::running());
}
