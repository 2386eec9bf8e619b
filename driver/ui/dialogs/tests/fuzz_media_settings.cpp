// libFuzzer target: documents of any content through the media-settings reader, and what it takes
// written back.
#include "dialogs/media_settings_file.h"

#include "vkr/unicode.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<MediaSettingRecord> list;
    const int result =
        ReadMediaSettingText(list, vkr::toUtf16(std::string(reinterpret_cast<const char*>(data), size)));
    if (result == kMediaSettingsRejected && !list.empty())
        std::abort();
    std::u16string text;
    if (MediaSettingDocument(list, &text)) {
        // A medium the reader took reads back as the same medium.
        std::vector<MediaSettingRecord> again;
        if (ReadMediaSettingText(again, text) != kMediaSettingsOk || again.size() != list.size())
            std::abort();
    }
    return 0;
}
