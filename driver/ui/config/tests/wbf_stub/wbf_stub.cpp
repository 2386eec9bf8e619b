// Stand-in for the preview module's two watermark exports: the parser splits the create-info text at
// commas, the renderer writes a 24-bit bitmap 4 pixels wide per text character and 100 pixels high.
#include "config/c_wat.h"

#include <cstring>
#include <vector>

namespace {

void copyField(WCHAR* dest, const WCHAR* src) {
    size_t n = 0;
    while (src[n] != 0 && n < 259) {
        dest[n] = src[n];
        ++n;
    }
    dest[n] = 0;
}

} // namespace

extern "C" {

VKR_API int PreParseWBFCreateInfo(WCHAR* text, WatermarkCreateInfo* info) {
    WCHAR* fields[4] = {};
    int count = 0;
    fields[count++] = text;
    for (WCHAR* p = text; *p != 0; ++p)
        if (*p == u',') {
            *p = 0;
            if (count < 4)
                fields[count++] = p + 1;
        }
    if (fields[0])
        copyField(info->text, fields[0]);
    if (count > 1)
        copyField(info->styleWords, fields[1]);
    if (count > 2) {
        int v = 0;
        bool negative = false;
        const WCHAR* p = fields[2];
        if (*p == u'-') {
            negative = true;
            ++p;
        }
        for (; *p >= u'0' && *p <= u'9'; ++p)
            v = v * 10 + (*p - u'0');
        info->angle = negative ? -v : v;
    }
    if (count > 3)
        copyField(info->faceName, fields[3]);
    return 1;
}

VKR_API int PreCreateTextWBF(HINSTANCE, WatermarkCreateInfo* info, WCHAR* path) {
    int chars = 0;
    while (chars < 63 && info->text[chars] != 0)
        ++chars;
    const int32_t width = 4 * (chars > 0 ? chars : 1), height = 100;
    const uint32_t row = static_cast<uint32_t>((width * 3 + 3) & ~3);
    std::vector<uint8_t> bmp(54 + row * height, 0);
    const uint32_t fileSize = static_cast<uint32_t>(bmp.size()), offBits = 54, infoSize = 40;
    bmp[0] = 'B';
    bmp[1] = 'M';
    std::memcpy(&bmp[2], &fileSize, 4);
    std::memcpy(&bmp[10], &offBits, 4);
    std::memcpy(&bmp[14], &infoSize, 4);
    std::memcpy(&bmp[18], &width, 4);
    std::memcpy(&bmp[22], &height, 4);
    const uint16_t planes = 1, bits = 24;
    std::memcpy(&bmp[26], &planes, 2);
    std::memcpy(&bmp[28], &bits, 2);
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    DWORD wrote = 0;
    const BOOL ok = WriteFile(h, bmp.data(), fileSize, &wrote, nullptr);
    CloseHandle(h);
    return ok && wrote == fileSize ? 1 : 0;
}
}
