/*
 * Sends a dialog's help requests either to the caller's callback table or to WinHelp. The choice
 * is made once, in open, from the file's extension, so open has to run before the other calls; the
 * table and the topic list are kept as pointers and must outlive them.
 */
#include "watermark_help.h"

#include "watermark_files.h"

namespace watermark {

void WatermarkHelp::open(const WCHAR* path, const HelpCallbackTable* table, const int32_t* topicTable) {
    file[0] = 0;
    if (path != nullptr)
        CopyField(file, 260, path, 260);
    callbacks = table;
    topics = topicTable;
    const size_t n = FieldLength(file, 260);
    // The length test comes first so that a name under four units never forms a pointer before the
    // buffer.
    html = n >= 4 && _wcsicmp(file + n - 4, u".CHM") == 0;
}

void WatermarkHelp::showTopic(HWND dialog, int topic) const {
    if (html) {
        if (callbacks != nullptr && callbacks->showTopic != nullptr)
            callbacks->showTopic(callbacks->context, dialog, file, topic, nullptr);
        return;
    }
    WinHelpW(dialog, file, HELP_CONTEXT, ULONG_PTR(topic));
}

void WatermarkHelp::contextHelp(HWND dialog, HWND target, int command) const {
    if (html) {
        if (callbacks != nullptr && callbacks->isAvailable != nullptr && callbacks->showContextHelp != nullptr &&
            callbacks->isAvailable(callbacks->context))
            callbacks->showContextHelp(callbacks->context, dialog, target, file, command, topics);
        return;
    }
    WinHelpW(target, file, command == 12 ? HELP_WM_HELP : HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(topics));
}

} // namespace watermark
