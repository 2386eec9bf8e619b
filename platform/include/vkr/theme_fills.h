// The flat fills of the active theme (machine setting uxtheme=active): every part of a state is drawn as
// one solid fill of its state's colour, so that tests can tell the states apart.
#pragma once
#ifndef VKR_INCLUDE_VKR_THEME_FILLS_H
#define VKR_INCLUDE_VKR_THEME_FILLS_H

#include "vkr/win/types.h"

namespace vkr::theme {

// States 1 normal, 2 hot, 3 pressed, 4 disabled, 5 defaulted; the last entry serves any other state.
inline constexpr COLORREF kStateFills[] = {0x00E1E1E1, 0x00F7E5CC, 0x00E5CC99, 0x00F0F0F0, 0x00E1E1FF,
                                           0x00C0C0C0};
constexpr COLORREF stateFill(int state) {
    return state >= 1 && state <= 5 ? kStateFills[state - 1] : kStateFills[5];
}

} // namespace vkr::theme
#endif // VKR_INCLUDE_VKR_THEME_FILLS_H
