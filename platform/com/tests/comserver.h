// The test server's class and interface.
#pragma once

#include "vkr/win/com.h"

// {5D1B6C2A-93E4-4F1A-8C0B-2E7A4D9F1103}
inline constexpr CLSID CLSID_ComTestAdder = {
    0x5D1B6C2A, 0x93E4, 0x4F1A, {0x8C, 0x0B, 0x2E, 0x7A, 0x4D, 0x9F, 0x11, 0x03}};
// {5D1B6C2B-93E4-4F1A-8C0B-2E7A4D9F1103}
inline constexpr IID IID_IComTestAdder = {
    0x5D1B6C2B, 0x93E4, 0x4F1A, {0x8C, 0x0B, 0x2E, 0x7A, 0x4D, 0x9F, 0x11, 0x03}};

interface IComTestAdder : public IUnknown {
    STDMETHOD(Add)(LONG a, LONG b, LONG* sum) PURE;
};
