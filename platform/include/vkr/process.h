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

// A window program declares itself at file scope with VKR_GUI_PROGRAM, so that a parent's
// WaitForInputIdle knows from the child's first moment that a message loop is to come. A program without
// it counts as one without a message loop until it calls markGui().
#define VKR_GUI_PROGRAM extern "C" __attribute__((visibility("default"), used)) const int vkrGuiProgram = 1
