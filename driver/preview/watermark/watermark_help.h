// Help of the watermark dialogs: a compiled HTML help file through the caller's callback table,
// any other help file through WinHelp.
#pragma once

#include <windows.h>

#include <cstdint>

namespace watermark {

// Filled by the caller; every slot takes the caller's help context first.
struct HelpCallbackTable {
    void* context;
    HWND (*showTopic)(void* context, HWND owner, const WCHAR* file, int topic, const WCHAR* windowType);
    int (*showContextHelp)(void* context, HWND owner, HWND target, const WCHAR* file, int command,
                           const int32_t* topics);
    void (*setMenuText)(void* context, const WCHAR* text);
    int32_t (*isAvailable)(void* context);
};
static_assert(sizeof(HelpCallbackTable) == 5 * sizeof(void*));

struct WatermarkHelp {
    WCHAR file[260]{};
    const HelpCallbackTable* callbacks = nullptr;
    bool html = false;
    const int32_t* topics = nullptr; // (control, topic) pairs ending with 0, 0

    // `path`: the help file, its 260 units followed by the dialog flags; null for none.
    void open(const WCHAR* path, const HelpCallbackTable* table, const int32_t* topicTable);
    void showTopic(HWND dialog, int topic) const;
    // 12: help for the control `target`; 10: the context menu of `target`.
    void contextHelp(HWND dialog, HWND target, int command) const;
};

} // namespace watermark
