// The create-info parser over outside text: every field comes back terminated inside its buffer.
#include "watermark/text_watermark.h"
#include "watermark/watermark_files.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<WCHAR> text(size / 2 + 1, 0);
    for (size_t i = 0; i + 1 < size; i += 2)
        text[i / 2] = static_cast<WCHAR>(data[i] | data[i + 1] << 8);
    WatermarkCreateInfo info{};
    watermark::ParseWatermarkCreateInfo(text.data(), &info);
    if (watermark::FieldLength(info.text, 260) == 260 ||
        watermark::FieldLength(info.styleWords, 260) == 260 ||
        watermark::FieldLength(info.faceName, 260) == 260)
        __builtin_trap();
    return 0;
}
