// Page headers and page items of any content and size, published and read back the way Previewhost
// reads them: whole items, the layout walk over them and the page header rule.
//
// Input: byte 0 the number of headers (1-4), then records of a 16-bit size and that many bytes, the
// headers first, then the page items.
#include "page_layouts.h"
#include "preview_job_creator.h"
#include "vkr/machine.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

void machine() {
    static bool ready = [] {
        auto root = std::filesystem::temp_directory_path() /
                    ("vkr-fuzz-preview-items-" + std::to_string(GetCurrentProcessId()));
        vkr::machine::setRoot(root);
        vkr::machine::createLayout(root);
        static auto keep = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return true;
    }();
    (void)ready;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    machine();
    static uint32_t job = 0;
    const std::u16string name = PreviewJobName(++job);
    PreviewJobCreator creator(PreviewFullName(name, false));
    if (!creator.ok())
        return 0;
    const size_t headers = data[0] % 4 + 1;
    size_t at = 1, made = 0;
    while (at + 2 <= size && made < 64) {
        uint16_t n;
        std::memcpy(&n, data + at, 2);
        at += 2;
        const size_t take = std::min<size_t>(n, size - at);
        std::vector<uint8_t> bytes(data + at, data + at + take);
        at += take;
        if (bytes.empty())
            bytes.push_back(0);
        if (made < headers)
            creator.AddHeader(bytes.data(), bytes.size());
        else
            creator.AddItem(bytes.data(), bytes.size());
        ++made;
    }
    CPreviewSharedMemory memory(name, false);
    PreviewLayoutMap map(memory);
    for (int32_t page = 1; page <= 70; ++page)
        map.PageToLayout(page);
    PreviewPageHeader header;
    PreviewPageItem item;
    for (uint32_t n = 1; n <= 65; ++n) {
        uint32_t s = sizeof header;
        memory.ReadDataItem(n, &header, &s);
        s = sizeof item;
        memory.ReadPageItem(n, &item, &s);
        map.ReadHeader(n, &header);
    }
    return 0;
}
