// The watermark switched on in a queue's DEVMODE reaches every page the emulator decodes, as the job
// engine stamps it: the stamp module's bitmap for the selected predefined watermark, fitted to the page,
// scaled by the watermark's size and placed by its position.
#include "sim_server.h"
#include "vkctl_run.h"

#include "vkr/png.h"
#include "vkr/testing/machine.h"
#include "vkr/win/ddiui.h"
#include "vkr/win/spooler.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

using vkctltest::Result;
using vkctltest::SimServer;
using vkctltest::vkctl;

// Where the driver keeps the watermark selection in its DEVMODE.
constexpr size_t kWatermarkIndex = 972, kWatermarkPosition = 974, kWatermarkFlags = 976,
                 kWatermarkSize = 1000;
// The first predefined watermark of the watermark file.
constexpr int16_t kFirstPredefined = 0;

template <typename T> T at(const std::vector<uint8_t>& b, size_t o) {
    T v{};
    std::memcpy(&v, b.data() + o, sizeof v);
    return v;
}
template <typename T> void put(std::vector<uint8_t>& b, size_t o, T v) {
    std::memcpy(b.data() + o, &v, sizeof v);
}

struct Box {
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1; // inclusive
    bool empty() const { return right < left; }
    void add(int x, int y) {
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x),
        bottom = std::max(bottom, y);
    }
};

// The inked pixels of a one-bit bitmap file: the rows as they are shown (top first), ink where the palette
// entry is dark.
struct Stamp {
    int width = 0, height = 0;
    Box ink;
};

bool readStamp(const uint8_t* file, size_t size, Stamp& s) {
    if (size < 62)
        return false;
    uint32_t offBits = 0, header = 0;
    int32_t w = 0, h = 0;
    uint16_t bpp = 0;
    std::memcpy(&offBits, file + 10, 4);
    std::memcpy(&header, file + 14, 4);
    std::memcpy(&w, file + 18, 4);
    std::memcpy(&h, file + 22, 4);
    std::memcpy(&bpp, file + 28, 2);
    if (bpp != 1 || w <= 0 || h == 0)
        return false;
    const uint8_t* palette = file + 14 + header;
    const bool zeroIsDark = palette[0] + palette[1] + palette[2] < palette[4] + palette[5] + palette[6];
    const size_t stride = (size_t(w) + 31) / 32 * 4;
    const int rows = h < 0 ? -h : h;
    if (offBits + stride * size_t(rows) > size)
        return false;
    s.width = w, s.height = rows;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = file + offBits + stride * size_t(h < 0 ? y : rows - 1 - y);
        for (int x = 0; x < w; ++x)
            if ((((row[x / 8] >> (7 - x % 8)) & 1) == 0) == zeroIsDark)
                s.ink.add(x, y);
    }
    return !s.ink.empty();
}

// A page's inked pixels of one kind, on the decoded composite.
template <typename Kind> Box inkOf(const std::vector<uint32_t>& px, int w, int h, Kind kind) {
    Box b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = px[size_t(y) * size_t(w) + size_t(x)];
            if (kind(int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)))
                b.add(x, y);
        }
    return b;
}

class StampedRoad : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = vkctl(m, {"setup", "--printer", "Sim", "--port", "SIM:stamp"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The queue's own DEVMODE, as the driver makes it.
    std::vector<uint8_t> queueDevmode(HANDLE p) {
        LONG n = DocumentPropertiesW(nullptr, p, const_cast<LPWSTR>(u"Sim"), nullptr, nullptr, 0);
        std::vector<uint8_t> dm(n > 0 ? size_t(n) : 0);
        if (n <= 0 ||
            DocumentPropertiesW(nullptr, p, const_cast<LPWSTR>(u"Sim"),
                                reinterpret_cast<PDEVMODEW>(dm.data()), nullptr, DM_OUT_BUFFER) != IDOK)
            dm.clear();
        return dm;
    }
    // The DEVMODE merged by the driver, as a job gets it.
    std::vector<uint8_t> merged(HANDLE p, std::vector<uint8_t> in) {
        std::vector<uint8_t> out(in.size());
        if (DocumentPropertiesW(nullptr, p, const_cast<LPWSTR>(u"Sim"),
                                reinterpret_cast<PDEVMODEW>(out.data()),
                                reinterpret_cast<PDEVMODEW>(in.data()), DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK)
            out.clear();
        return out;
    }
    // The stamp module's bitmap of a create-info number, as the job engine loads it.
    bool moduleStamp(int id, Stamp& s) {
        HMODULE h = LoadLibraryExW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Stampres.dll", nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE);
        if (!h)
            return false;
        bool ok = false;
        if (HRSRC r = FindResourceW(h, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(16000)))
            if (HGLOBAL g = LoadResource(h, r))
                ok = readStamp(static_cast<const uint8_t*>(LockResource(g)), SizeofResource(h, r), s);
        FreeLibrary(h);
        return ok;
    }
    vkr::testing::Machine m;
};

// Record 0 of the queue's watermark file (the first predefined watermark), where the driver's merge takes
// the selected watermark's values from.
constexpr size_t kWatHeader = 18, kWatResourceId = 2, kWatPosition = 122, kWatSize = 426, kWatDensity = 440;

// Each of the watermark list's places puts the stamp where the job engine's place codes say, at the size
// fitted to the page and scaled by the watermark's size; measured against a mark drawn by the page itself.
TEST_F(StampedRoad, TheDevmodesWatermarkIsStampedAtItsPlace) {
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE p = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Sim"), &p, &admin));
    const std::unique_ptr<void, BOOL (*)(HANDLE)> closer(p, ClosePrinter);
    std::vector<uint8_t> dm = queueDevmode(p);
    ASSERT_GT(dm.size(), size_t(1012));
    put<int16_t>(dm, kWatermarkIndex, kFirstPredefined);
    put<uint32_t>(dm, kWatermarkFlags, 1);
    PRINTER_INFO_8W eight{reinterpret_cast<PDEVMODEW>(dm.data())};
    ASSERT_TRUE(SetPrinterW(p, 8, reinterpret_cast<BYTE*>(&eight), 0));

    const fs::path watFile = m.path(u"C:\\ProgramData\\Orvex\\VK-R2200\\VKR2200.WAT");
    std::vector<uint8_t> wat(std::istreambuf_iterator<char>(std::ifstream(watFile, std::ios::binary).rdbuf()),
                             {});
    ASSERT_GE(wat.size(), kWatHeader + 1496) << watFile;
    const int id = at<int32_t>(wat, kWatHeader + kWatResourceId);
    Stamp stamp;
    ASSERT_TRUE(moduleStamp(id, stamp)) << id;

    // A blue mark 10 mm in from the page's top left shows where the page lies on the paper; the page is
    // the label, 4 x 3 inches at 360 dpi.
    constexpr int kMarkAt = 142, W = 1440, H = 1080;
    std::ofstream(m.root() / "marked.label")
        << "vk-label 1\nsize 4in 3in\nbox 10mm 10mm 2mm 2mm fill=#0000ff colour=#0000ff width=0.1mm\n";
    SimServer sim(m, "stamp");
    struct Case {
        int16_t position, size;
        int across, down; // 0 start, 1 centre, 2 end of the page
    };
    // Centre, bottom right, top and left of the watermark list.
    for (const Case& c : {Case{0, 50, 1, 1}, Case{8, 30, 2, 2}, Case{2, 40, 1, 0}, Case{4, 35, 0, 1}}) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        put<int16_t>(wat, kWatHeader + kWatPosition, c.position);
        put<int16_t>(wat, kWatHeader + kWatSize, c.size);
        put<int16_t>(wat, kWatHeader + kWatDensity, 100);
        std::ofstream(watFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(wat.data()), std::streamsize(wat.size()));
        const std::vector<uint8_t> job = merged(p, dm);
        ASSERT_EQ(job.size(), dm.size());
        ASSERT_EQ(at<uint32_t>(job, kWatermarkFlags) & 1, 1u) << "the merge switched the watermark off";
        ASSERT_EQ(at<int16_t>(job, kWatermarkPosition), c.position);
        ASSERT_EQ(at<int16_t>(job, kWatermarkSize), c.size);

        Result r = vkctl(m, {"print", (m.root() / "marked.label").string(), "--printer", "Sim"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string done = sim.line();
        ASSERT_NE(done.find(" complete pages 1 problems 0"), std::string::npos) << done << "\n"
                                                                                << sim.summary(done);
        int pw = 0, ph = 0;
        std::vector<uint32_t> page;
        ASSERT_TRUE(vkr::png::read(sim.jobFolder(done) / "page-001.png", pw, ph, page));
        ASSERT_NE(sim.summary(done).find("\"resolution\": {\"horizontal\": 360, \"vertical\": 360}"),
                  std::string::npos);
        const Box mark = inkOf(page, pw, ph, [](int r, int g, int b) { return b > 100 && r < 60 && g < 60; });
        // The first predefined watermark is red: magenta and yellow ink.
        const Box printed =
            inkOf(page, pw, ph, [](int r, int g, int b) { return r > 150 && g < 120 && b < 120; });
        ASSERT_FALSE(mark.empty());
        ASSERT_FALSE(printed.empty()) << "no stamp on the page\n" << sim.summary(done);
        const int ox = mark.left - kMarkAt, oy = mark.top - kMarkAt;

        // Fitted to the page, then scaled; placed by the place code, the ink where the bitmap has it.
        const uint32_t fit =
            std::min(uint32_t(W) * 100 / uint32_t(stamp.width), uint32_t(H) * 100 / uint32_t(stamp.height));
        const int w = int(int64_t(stamp.width) * fit * c.size / 10000),
                  h = int(int64_t(stamp.height) * fit * c.size / 10000);
        const int x = c.across == 0 ? 0 : c.across == 1 ? (W - w) / 2 : W - w;
        const int y = c.down == 0 ? 0 : c.down == 1 ? (H - h) / 2 : H - h;
        auto sx = [&](int bx) { return ox + x + int(int64_t(bx) * w / stamp.width); };
        auto sy = [&](int by) { return oy + y + int(int64_t(by) * h / stamp.height); };
        constexpr int kSlack = 4; // screening and the stretch's rounding
        EXPECT_NEAR(printed.left, sx(stamp.ink.left), kSlack);
        EXPECT_NEAR(printed.right, sx(stamp.ink.right + 1) - 1, kSlack);
        EXPECT_NEAR(printed.top, sy(stamp.ink.top), kSlack);
        EXPECT_NEAR(printed.bottom, sy(stamp.ink.bottom + 1) - 1, kSlack);
    }
}

} // namespace
