// The presenter: the process's visible top-level windows as X windows on the display DISPLAY names, and
// the display's pointer and keyboard played into the window layer's input. Without a display (or with
// the machine setting DISPLAY_WINDOWS=no) nothing of it runs and the windows stay in memory only.
#pragma once

#include <string>

namespace vkr::display {

// Opens the display the first time it is asked; true while the presenter runs. Call it where no lock of
// the window layer is held (it may read the machine's settings and connect to the X server).
bool start();
// Whether it runs, without starting it.
bool running();
// Something the windows show may have changed: the presenter looks again soon. Never blocks; safe under
// any lock.
void poke();
// The text of the display's clipboard, waiting a moment for its owner to give it; false when there is
// none (or no display).
bool clipboardText(std::u16string& text);
// The program copied text: the display's clipboard offers it to other programs until one of them copies
// something. Never blocks.
void setClipboardText(const std::u16string& text);
// Whether the display's clipboard holds what this program copied (so that it is pasted from here).
bool ownsClipboard();

} // namespace vkr::display
