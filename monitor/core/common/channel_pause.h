// The pauses of the monitor's channel threads and checks between their requests.
#pragma once

#include <vkr/machine.h>

#include <windows.h>

// The product's pause, or shorter where the machine's setting "watchcore_channel_pause_ms" asks it (a
// test driving a whole program); never longer than the product's.
inline DWORD ChannelPauseMs(DWORD productMs) {
    return vkr::machine::millisecondsSetting("watchcore_channel_pause_ms", productMs);
}
