// Internal side of the process area for the window layer and for program entry points.
#pragma once

namespace vkr::process {

// The window layer calls this when the process registers its first window class or creates its first
// message queue: from then on WaitForInputIdle in a parent waits for the first message loop.
void markGui();
// The window layer calls this when the process's first message loop finds its queue empty; it releases
// WaitForInputIdle in every waiting parent.
void signalInputIdle();

} // namespace vkr::process

// A program counts as a window program from its first moment when it imports a message loop or window
// entry point of the platform (GetMessageW, DialogBoxParamW, CreateWindowExW, ...), or when it declares
// itself at file scope with VKR_GUI_PROGRAM (for one whose message loop lives in a library). Any other
// program has no message loop for WaitForInputIdle, unless it calls markGui() before its parent asks.
#define VKR_GUI_PROGRAM extern "C" __attribute__((visibility("default"), used)) const int vkrGuiProgram = 1
