// Client surfaces of the windows (surface.cpp). The surface lock is taken after the window lock, never
// before it: nothing here calls back into the window table while holding it.
#pragma once

#include "vkr/win/types.h"
#include "vkr/win/user.h"

#include <cstdint>
#include <vector>

namespace vkr::user {

// A memory DC drawing into the window's surface (made or resized to the client here).
HDC surfaceDC(HWND h, const RECT& client);
// False when dc is not one of surfaceDC's.
bool releaseSurfaceDC(HDC dc);
void invalidate(HWND h, const RECT& client, const RECT* r, bool erase);
void validate(HWND h);
// Takes the invalid region for a paint pass; false when the window was valid.
bool takeInvalid(HWND h, RECT* dirty, bool* erase);
bool isInvalid(HWND h);
// The first invalid window of the list, for the WM_PAINT of an empty queue.
HWND nextToPaint(const std::vector<HWND>& candidates);
void surfaceGone(HWND h);
// LockWindowUpdate's one locked window: false when another one holds the lock.
bool lockUpdates(HWND h, HWND* was);
bool updatesLocked(HWND h);
bool readSurface(HWND h, int& width, int& height, std::vector<uint32_t>& pixels);

} // namespace vkr::user
