// libFuzzer entry for the resource parsers: bundles, dialog and menu templates, icon groups and images,
// cursors and version blocks. The first byte picks the parser, the rest is its input.
#include "vkr/resource_access.h"
#include "vkr/win/gdi.h"
#include "vkr/win/resources.h"

#include "../../modules/module_table.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // An owned, aligned copy of exactly the input, so that any read past it shows.
    std::vector<uint8_t> body(data + 1, data + size);
    const uint8_t* p = body.data();
    const size_t n = body.size();
    switch (data[0] % 6) {
    case 0:
        vkr::resources::validBundle(p, n);
        break;
    case 1: {
        vkr::resources::DialogTemplate dialog;
        vkr::resources::parseDialogTemplate(p, n, dialog);
        break;
    }
    case 2: {
        vkr::resources::MenuTemplate menu;
        vkr::resources::parseMenuTemplate(p, n, menu);
        break;
    }
    case 3:
        vkr::resources::bestIconImage(p, n, 32, 32);
        break;
    case 4:
        for (BOOL icon : {TRUE, FALSE})
            if (HICON h =
                    CreateIconFromResourceEx(body.data(), static_cast<DWORD>(n), icon, 0x00030000, 0, 0, 0))
                DestroyIcon(h);
        break;
    default: {
        // A version block says its own length in its first word; the buffer is exactly that long.
        if (n < 2)
            break;
        uint16_t length;
        std::memcpy(&length, p, 2);
        if (length < 2 || length > n)
            break; // the length word itself belongs to the block
        std::vector<uint8_t> block(p, p + length);
        LPVOID value = nullptr;
        UINT len = 0;
        for (const char16_t* query :
             {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904B0\\FileVersion"})
            VerQueryValueW(block.data(), query, &value, &len);
        break;
    }
    }
    return 0;
}
