// Crafted job data and spool files through the preview handle as the preview program drives it:
// analysis of one or two files, a null name, the page's data and a render (of the page or its sheet)
// over the render module in the printer-driver folder.
//
// Input: byte 0 flags (1 a second file, 2 a short job data file, 4 the sheet render), byte 1 the scale,
// byte 2 a count of job record patches, byte 3 a count of header patches, then the patches (three
// bytes each: 16-bit offset, value) and the page's payload.
#include "preview.h"
#include "spool_page_writer.h"
#include "vkr/machine.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr char16_t kDataFile[] = u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\model.vif";

std::filesystem::path spoolFolder() {
    static std::filesystem::path f = [] {
        auto root = std::filesystem::temp_directory_path() /
                    ("vkr-fuzz-preview-" + std::to_string(GetCurrentProcessId()));
        vkr::machine::setRoot(root);
        vkr::machine::createLayout(root);
        auto drivers = root / "c" / "Windows" / "System32" / "spool" / "DRIVERS" / "x64" / "3";
        std::filesystem::create_directories(drivers);
        std::ofstream(drivers / "model.vif")
            << "[User Mode Printer Driver Information]\r\nIMMDModule64=immd.dll\r\n";
        std::filesystem::copy_file(VKR_RENDER_MODULE, drivers / "immd.so",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::create_directories(root / "c" / "spool");
        static auto keep = root;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return root / "c" / "spool";
    }();
    return f;
}

void patch(uint8_t* into, size_t size, const uint8_t* p) {
    uint16_t at;
    std::memcpy(&at, p, 2);
    into[at % size] = p[2];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const std::filesystem::path folder = spoolFolder();
    const uint8_t flags = data[0];
    const float scale = float(data[1] % 8 + 1) / 4.0f;
    const size_t recordPatches = data[2] % 24, headerPatches = data[3] % 8;
    size_t at = 4;
    if (size < at + 3 * (recordPatches + headerPatches))
        return 0;

    JobRecord rec{};
    rec.recordFlags = 0x4000;
    rec.secondPartSize = kJobRecordLargest - kJobRecordFixedPart;
    rec.logicalWidth = rec.sheetWidth = 200;
    rec.logicalHeight = rec.sheetHeight = 150;
    rec.resolutionX = rec.resolutionY = 360;
    rec.orientation = 1;
    rec.outputSelector = 2;
    std::memcpy(rec.driverDataFile, kDataFile, sizeof kDataFile);
    for (size_t i = 0; i < recordPatches; ++i, at += 3)
        patch(reinterpret_cast<uint8_t*>(&rec), sizeof rec, data + at);
    std::vector<uint8_t> jobData(32 + sizeof rec + kJcpDriverDevmodeSize, 0);
    std::memcpy(jobData.data() + 32, &rec, sizeof rec);
    if (flags & 2)
        jobData.resize(jobData.size() / 2);
    std::ofstream(folder / "job.dat", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(jobData.data()), std::streamsize(jobData.size()));

    SpoolPageWriter w;
    SpoolFileHeader& hd = w.Header();
    std::memcpy(hd.jobDataFile, u"job.dat", 16);
    hd.devmodeSize = kJcpDriverDevmodeSize;
    hd.pageNumber = 1;
    hd.printMask = 0xF;
    for (size_t i = 0; i < headerPatches; ++i, at += 3)
        patch(reinterpret_cast<uint8_t*>(&hd), sizeof hd, data + at);
    w.Add(data + at, size - at);
    w.WriteChain(folder, "p", {});
    if (flags & 1)
        w.WriteChain(folder, "q", {});

    std::vector<uint8_t> item(kJcpUiPathOffset + 520, 0);
    if (JCPHandle* h = JcpInit(item.data())) {
        JcpAnalyzePage(h, u"C:\\spool\\p0.spl");
        if (flags & 1)
            JcpAnalyzePage(h, u"C:\\spool\\q0.spl");
        JcpAnalyzePage(h, nullptr);
        const int32_t page = h->lastPage;
        JcpPageData d{};
        JcpGetPageData(h, page, &d);
        const uint32_t bw = 40, bh = 30;
        std::vector<uint8_t> bitmap(kJcpBitmapHead + bw * bh * 4, 0);
        std::memcpy(bitmap.data() + 4, &bw, 4);
        std::memcpy(bitmap.data() + 8, &bh, 4);
        JcpBitmapRequest target{bitmap.data(), uint32_t(bitmap.size())};
        const int32_t view[4] = {int32_t(data[1]) - 64, int32_t(data[2]) - 64, int32_t(bw), int32_t(bh)};
        if (flags & 4)
            JcpRenderRectEx(h, page, &target, view, scale, 1);
        else
            JcpRenderRect(h, page, &target, view, scale);
        JcpFree(h);
    }
    return 0;
}
