// Every linear symbology, generated at three resolutions in every rotation and with each rendering plan,
// decoded by two independent readers run as separate processes.
#include "barcode_fixture.h"

#if __has_include("vkr/png.h")
#include "vkr/png.h"
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <unistd.h>

using namespace barcode;
using namespace barcode::testing;

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

struct Case {
    int type;
    const char* data;  // escape form
    std::string zbar;  // what zbarimg reports: UPC-E expanded to UPC-A, Codabar with its start and stop
    std::string zxing; // what ZXingReader reports: UPC-E as eight digits, Codabar without start and stop
    const char* zxingFormat;
};

// Contents as the readers report them: check digits included, Code 39 stars not.
const Case kCases[] = {
    {BarcodeType::UpcA, "03600029145", "036000291452", "036000291452", "UPC-A"},
    {BarcodeType::UpcA, "012345678905", "012345678905", "012345678905", "UPC-A"},
    {BarcodeType::UpcE, "123450", "012000003455", "01234505", "UPC-E"},
    {BarcodeType::UpcE, "01234565", "012345000065", "01234565", "UPC-E"},
    {BarcodeType::UpcE, "01234500006", "012345000065", "01234565", "UPC-E"},
    {BarcodeType::UpcE, "0654321", "065100004327", "06543217", "UPC-E"},
    {BarcodeType::Ean13, "400638133393", "4006381333931", "4006381333931", "EAN-13"},
    {BarcodeType::Ean13, "9780201379624", "9780201379624", "9780201379624", "EAN-13"},
    {BarcodeType::Ean13, "501234567890", "5012345678900", "5012345678900", "EAN-13"},
    {BarcodeType::Ean8, "9638507", "96385074", "96385074", "EAN-8"},
    {BarcodeType::Ean8, "40170725", "40170725", "40170725", "EAN-8"},
    {BarcodeType::Code39, "CODE39", "CODE39", "CODE39", "Code39"},
    {BarcodeType::Code39, "*ABC-123*", "ABC-123", "ABC-123", "Code39"},
    {BarcodeType::Code39, "X", "X", "X", "Code39"},
    {BarcodeType::Code39, "0123456789 $%./", "0123456789 $%./", "0123456789 $%./", "Code39"},
    {BarcodeType::Itf, "123456", "123456", "123456", "ITF"},
    {BarcodeType::Itf, "00012345678905", "00012345678905", "00012345678905", "ITF"},
    {BarcodeType::Itf, "9876543210", "9876543210", "9876543210", "ITF"},
    {BarcodeType::Codabar, "A40156B", "A40156B", "40156", "Codabar"},
    {BarcodeType::Codabar, "C1234567890-$:/.+D", "C1234567890-$:/.+D", "1234567890-$:/.+", "Codabar"},
    {BarcodeType::Codabar, "D12D", "D12D", "12", "Codabar"},
    {BarcodeType::Code93, "CODE93", "CODE93", "CODE93", "Code93"},
    {BarcodeType::Code93, "Hello, World!", "Hello, World!", "Hello, World!", "Code93"},
    {BarcodeType::Code93, "a\\x09b~{}@`", "a\tb~{}@`", "a\tb~{}@`", "Code93"},
    {BarcodeType::Code93, "TEST93 $%+-./", "TEST93 $%+-./", "TEST93 $%+-./", "Code93"},
    {BarcodeType::Code128, "{BHello, World!", "Hello, World!", "Hello, World!", "Code128"},
    {BarcodeType::Code128, "{C\\x0c\\x22\\x38\\x4e", "12345678", "12345678", "Code128"},
    {BarcodeType::Code128, "{BCode{C\\x0c\\x22{Bxy", "Code1234xy", "Code1234xy", "Code128"},
    {BarcodeType::Code128, "{AAB{ScD\\x09E", "ABcD\tE", "ABcD\tE", "Code128"},
    {BarcodeType::Code128, "{B{{x}", "{x}", "{x}", "Code128"},
};

struct Resolution {
    int device, symbol, moduleUnit, moduleWidth;
};
constexpr Resolution kResolutions[] = {{203, 203, 203, 3}, {300, 300, 300, 3}, {600, 300, 600, 6}};

struct Job {
    std::string name;
    std::filesystem::path image;
    std::string zbar, zxing;
    std::string format;
};

std::filesystem::path scratch() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("vkr-barcode-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

bool writeImage(const std::vector<uint8_t>& bmp, const std::filesystem::path& png) {
    const auto bmpPath = std::filesystem::path(png).replace_extension(".bmp");
    std::ofstream(bmpPath, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), bmp.size());
#if __has_include("vkr/png.h")
    return vkr::png::bmpToPng(bmpPath, png);
#else
    std::filesystem::rename(bmpPath, png);
    return true;
#endif
}

std::string chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

} // namespace

TEST(Decode, EveryLinearSymbologyReadsBackByBothReaders) {
    std::vector<Job> jobs;
    int index = 0;
    for (const Case& c : kCases) {
        for (size_t ri = 0; ri < std::size(kResolutions); ++ri, ++index) {
            const Resolution& res = kResolutions[ri];
            Request r;
            r.type = c.type;
            r.data = c.data;
            r.deviceX = r.deviceY = res.device;
            r.resolution = r.textUnit = res.symbol;
            r.moduleUnit = res.moduleUnit;
            r.moduleWidth = res.moduleWidth;
            r.rotation = index % 4;
            r.mode = (index / 4) % 2;
            r.width = 100;
            r.height = res.device / 2;
            // Every plan: with and without text, with and without bar width reduction.
            r.linear.textPosition = (index / 2) % 4;
            r.linear.textSize = 8;
            // A reduction of one device dot, where a module is several dots wide (scale 2).
            r.linear.barReduction = (ri == 2 && (index / 3) % 2 == 1) ? 1 : 0;
            const Outcome o = make(r);
            const std::string name = std::string(c.data) + " at " + std::to_string(res.device) +
                                     " dpi, rotation " + std::to_string(r.rotation) + ", text " +
                                     std::to_string(r.linear.textPosition) + ", reduction " +
                                     std::to_string(r.linear.barReduction);
            ASSERT_TRUE(o.result == 0 || o.result == -10) << name << ": " << o.result;
            const auto png = scratch() / ("symbol" + std::to_string(index) + ".png");
            ASSERT_TRUE(writeImage(o.bmp, png)) << name;
            jobs.push_back({name, png, c.zbar, c.zxing, c.zxingFormat});
        }
    }
    // Both readers over all images, a few processes at a time.
    std::vector<std::future<std::pair<std::string, std::string>>> results;
    for (const Job& j : jobs)
        results.push_back(std::async(std::launch::async, [&j] {
            return std::make_pair(
                chomp(run("zbarimg --raw -q -Supca.enable " + j.image.string())),
                chomp(run("ZXingReader -bytes -format " + j.format + " " + j.image.string())));
        }));
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto [zbar, zxing] = results[i].get();
        EXPECT_EQ(zbar, jobs[i].zbar) << "zbarimg: " << jobs[i].name;
        EXPECT_EQ(zxing, jobs[i].zxing) << "ZXingReader: " << jobs[i].name;
    }
    if (!HasFailure())
        std::filesystem::remove_all(scratch());
}
