// Every linear symbology, generated at three resolutions in every rotation and with each rendering plan,
// decoded by two independent readers run as separate processes.
#include "barcode_fixture.h"

#if __has_include("vkr/png.h")
#include "vkr/png.h"
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <unistd.h>

using namespace barcode;
using namespace barcode::testing;

namespace {

std::string run(const std::string& command) { return runCommand(command); }

struct Case {
    int type;
    const char* data;  // escape form
    std::string zbar;  // what zbarimg reports: UPC-E expanded to UPC-A, Codabar with its start and stop
    std::string zxing; // what ZXingReader reports: UPC-E as eight digits, Codabar without start and stop
    const char* zxingFormat;
    bool once = false; // table coverage: one resolution is enough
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
    {BarcodeType::Gs1128, "(01)0950110153000*", "0109501101530003", "0109501101530003", "Code128"},
    {BarcodeType::Gs1128, "(01)09501101530003(17)250101(10)ABC123", "01095011015300031725010110ABC123",
     "01095011015300031725010110ABC123", "Code128"},
    {BarcodeType::Gs1128, "(10)AB12345a{1(21)xyz",
     "10AB12345a\x1d"
     "21xyz",
     "10AB12345a\x1d"
     "21xyz",
     "Code128"},
    {BarcodeType::Gs1128Fixed, "(01)0950110153000*(17)250101(30)8(21)X1",
     "01095011015300031725010130"
     "8\x1d"
     "21X1",
     "01095011015300031725010130"
     "8\x1d"
     "21X1",
     "Code128"},
    // Every UPC-E check digit (it picks the number sets) and every EAN-13 first digit.
    {BarcodeType::UpcE, "492025", "049202000050", "04920250", "UPC-E", true},
    {BarcodeType::UpcE, "245713", "024500000711", "02457131", "UPC-E", true},
    {BarcodeType::UpcE, "577539", "057753000092", "05775392", "UPC-E", true},
    {BarcodeType::UpcE, "633256", "063325000063", "06332563", "UPC-E", true},
    {BarcodeType::UpcE, "136758", "013675000084", "01367584", "UPC-E", true},
    {BarcodeType::UpcE, "249523", "024900000526", "02495236", "UPC-E", true},
    {BarcodeType::UpcE, "609067", "060906000078", "06090678", "UPC-E", true},
    {BarcodeType::UpcE, "387926", "038792000069", "03879269", "UPC-E", true},
    {BarcodeType::Ean13, "090000000089", "900000000898", "0900000000898", "EAN-13", true}, // zbar: UPC-A
    {BarcodeType::Ean13, "190001234656", "1900012346563", "1900012346563", "EAN-13", true},
    {BarcodeType::Ean13, "290002469223", "2900024692237", "2900024692237", "EAN-13", true},
    {BarcodeType::Ean13, "390003703790", "3900037037901", "3900037037901", "EAN-13", true},
    {BarcodeType::Ean13, "690007407491", "6900074074911", "6900074074911", "EAN-13", true},
    {BarcodeType::Ean13, "790008642058", "7900086420583", "7900086420583", "EAN-13", true},
    {BarcodeType::Ean13, "890009876625", "8900098766258", "8900098766258", "EAN-13", true},
    // Every Code 128 symbol character value in set B, and the control characters of set A.
    {BarcodeType::Code128, "{B !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ",
     " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ",
     " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ", "Code128", true},
    {BarcodeType::Code128, "{B[\\\\]^_`abcdefghijklmnopqrstuvwxyz{{|}~",
     "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~", "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~", "Code128", true},
    {BarcodeType::Code128,
     "{A\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x0b\\x0e\\x0f\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18"
     "\\x19\\x1a\\x1b\\x1c\\x1d\\x1e\\x1f",
     "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d"
     "\x1e\x1f",
     "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d"
     "\x1e\x1f",
     "Code128", true},
    {BarcodeType::Code128,
     "{C\\x00\\x05\\x0a\\x0f\\x14\\x19\\x1e\\x23\\x28\\x2d\\x32\\x37\\x3c\\x41\\x46\\x4b\\x50\\x55\\x5a\\x5f"
     "\\x63",
     "0005101520253035404550556065707580859095"
     "99",
     "0005101520253035404550556065707580859095"
     "99",
     "Code128", true},
    // Every Code 39, Code 93 and Codabar character.
    {BarcodeType::Code39, "ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%", "ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%", "Code39", true},
    {BarcodeType::Code93, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "Code93", true},
    {BarcodeType::Code93, "!\"#&'()*,:;<=>?[\\\\]^_|\\x1b\\x7f", "!\"#&'()*,:;<=>?[\\]^_|\x1b\x7f",
     "!\"#&'()*,:;<=>?[\\]^_|\x1b\x7f", "Code93", true},
    {BarcodeType::Code128, "{Bab{AXY", "abXY", "abXY", "Code128", true},
    {BarcodeType::Codabar, "B0123456789-$:/.+C", "B0123456789-$:/.+C", "0123456789-$:/.+", "Codabar", true},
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
    const auto dir = std::filesystem::temp_directory_path() / ("vkr-barcode-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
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

std::string unbase64(const std::string& in) {
    std::string out;
    int bits = 0, value = 0;
    for (char c : in) {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* p = std::strchr(alphabet, c);
        if (!p || !c)
            continue;
        value = value << 6 | static_cast<int>(p - alphabet);
        if ((bits += 6) >= 8)
            out.push_back(static_cast<char>((value >> (bits -= 8)) & 0xFF));
    }
    return out;
}

// The data of the first symbol of each source in zbarimg's XML report.
std::map<std::string, std::string> zbarResults(const std::string& xml) {
    std::map<std::string, std::string> found;
    size_t at = 0;
    while ((at = xml.find("<source href='", at)) != std::string::npos) {
        at += 14;
        const std::string file = xml.substr(at, xml.find('\'', at) - at);
        const size_t end = std::min(xml.find("</source>", at), xml.size());
        const size_t data = xml.find("<data", at);
        if (data == std::string::npos || data > end)
            continue;
        const bool base64 = xml.compare(data, 21, "<data format='base64'") == 0;
        const size_t open = xml.find("<![CDATA[", data) + 9, close = xml.find("]]>", open);
        std::string text = xml.substr(open, close - open);
        found[file] = base64 ? unbase64(text) : text;
    }
    return found;
}

} // namespace

TEST(Decode, EveryLinearSymbologyReadsBackByBothReaders) {
    std::vector<Job> jobs;
    int index = 0, caseNumber = 0;
    for (const Case& c : kCases) {
        ++caseNumber;
        for (size_t ri = 0; ri < std::size(kResolutions); ++ri) {
            if (c.once && static_cast<int>(ri) != caseNumber % 3)
                continue;
            ++index;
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
            // A reduction of one device dot, where a module is several dots wide (scale 2). ZXingReader 1.4
            // loses Code 39 $ / + % (five narrow bars each) once bars are thinner than spaces, so those
            // symbols are read unreduced.
            const bool allNarrowBars = c.type == BarcodeType::Code39 && std::strpbrk(c.data, "$/+%");
            r.linear.barReduction = (ri == 2 && (index / 3) % 2 == 1 && !allNarrowBars) ? 1 : 0;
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
    // Both readers over all images, a few processes at a time; zbarimg takes a batch of files per run.
    std::vector<std::pair<std::string, std::string>> results(jobs.size());
    std::atomic<size_t> nextBatch{0}, next{0};
    constexpr size_t kBatch = 16;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t b; (b = nextBatch++) * kBatch < jobs.size();) {
                std::string command = "zbarimg --xml -q -Supca.enable";
                for (size_t i = b * kBatch; i < std::min(jobs.size(), (b + 1) * kBatch); ++i)
                    command += " " + jobs[i].image.string();
                const auto found = zbarResults(run(command));
                for (size_t i = b * kBatch; i < std::min(jobs.size(), (b + 1) * kBatch); ++i) {
                    const auto it = found.find(jobs[i].image.string());
                    results[i].first = it == found.end() ? "" : it->second;
                }
            }
            for (size_t i; (i = next++) < jobs.size();)
                results[i].second =
                    chomp(run("ZXingReader -bytes -format " + jobs[i].format + " " + jobs[i].image.string()));
        });
    for (auto& w : workers)
        w.join();
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto& [zbar, zxing] = results[i];
        EXPECT_EQ(zbar, jobs[i].zbar) << "zbarimg: " << jobs[i].name << " (" << jobs[i].image << ")";
        EXPECT_EQ(zxing, jobs[i].zxing) << "ZXingReader: " << jobs[i].name << " (" << jobs[i].image << ")";
    }
    if (!HasFailure())
        std::filesystem::remove_all(scratch());
}

TEST(Decode, QrCodeEveryVersionAndLevel) {
    struct QrCase {
        std::string data; // escape-free bytes
        int version, level;
        bool ascii; // zbarimg reports Kanji as UTF-8; those are left to ZXingReader
    };
    std::vector<QrCase> cases;
    // Every version by request, the four levels in turn, with numeric, alphanumeric and byte runs.
    for (int v = 1; v <= 40; ++v)
        cases.push_back(
            {"VKR-R2200 " + std::to_string(v * 1234567) + " label/" + std::to_string(v), v, v % 4, true});
    // Filled to the capacity of version 40 at each level, in each mode.
    cases.push_back({std::string(7089, '7'), 0, 0, true});
    cases.push_back({std::string(1852, 'Q'), 0, 3, true});
    std::string bytes;
    for (int i = 0; i < 2331; ++i)
        bytes.push_back(static_cast<char>('a' + i * 7 % 26));
    cases.push_back({bytes, 0, 1, true});
    // Shift JIS Kanji, mixed with letters; a lone lead byte at the end is a byte.
    cases.push_back({"\\x88\\x9f\\x88\\xa0ABC\\x93\\xfa\\x96\\x7b", 0, 2, false});
    cases.push_back({"abc\\x93\\xfa\\x96\\x7b\\x8c\\xea123", 0, 1, false});
    cases.push_back({"\\x93\\xfa\\x96", 0, 0, false});

    std::vector<Job> jobs;
    std::vector<std::string> expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Resolution& res = kResolutions[i % 3];
        Request r;
        r.type = BarcodeType::QrCode;
        r.data = cases[i].data;
        r.deviceX = r.deviceY = res.device;
        r.resolution = r.textUnit = r.moduleUnit = res.symbol;
        r.moduleWidth = 3; // ZXingReader misses version 40 at two dots a module
        r.rotation = static_cast<int>(i % 4);
        r.twoD.qrVersion = cases[i].version;
        r.twoD.qrLevel = cases[i].level;
        r.width = r.height = 177 * 3 * res.device / res.symbol;
        const Outcome o = make(r);
        const std::string name = "QR " + std::to_string(i) + " version " + std::to_string(cases[i].version) +
                                 " level " + std::to_string(cases[i].level);
        ASSERT_TRUE(o.result == 0 || o.result == -10) << name << ": " << o.result;
        const auto png = scratch() / ("qr" + std::to_string(i) + ".png");
        ASSERT_TRUE(writeImage(o.bmp, png)) << name;
        // The content is the data with its escapes resolved.
        std::string content;
        for (size_t k = 0; k < r.data.size(); ++k) {
            if (r.data.compare(k, 2, "\\x") == 0 && k + 3 < r.data.size()) {
                content.push_back(static_cast<char>(std::stoi(r.data.substr(k + 2, 2), nullptr, 16)));
                k += 3;
            } else {
                content.push_back(r.data[k]);
            }
        }
        jobs.push_back({name, png, cases[i].ascii ? content : "", content, "QRCode"});
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string zxing = chomp(run("ZXingReader -bytes -format QRCode " + jobs[i].image.string()));
        EXPECT_EQ(zxing, jobs[i].zxing) << "ZXingReader: " << jobs[i].name << " (" << jobs[i].image << ")";
    }
    std::string command = "zbarimg --xml -q";
    for (const Job& j : jobs)
        if (!j.zbar.empty())
            command += " " + j.image.string();
    const auto found = zbarResults(run(command));
    for (const Job& j : jobs)
        if (!j.zbar.empty()) {
            const auto it = found.find(j.image.string());
            EXPECT_EQ(it == found.end() ? "" : it->second, j.zbar) << "zbarimg: " << j.name;
        }
    if (!HasFailure())
        std::filesystem::remove_all(scratch());
}

namespace {

// Bytes as the request's escape form: backslash, controls and bytes above 0x7E as \xHH.
std::string escaped(const std::string& bytes) {
    std::string out;
    char buf[8];
    for (unsigned char c : bytes) {
        if (c < 0x20 || c > 0x7E || c == '\\') {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

struct PdfCase {
    std::string content; // the bytes the reader must give back
    int rows, columns;   // 0 automatic
    int eccMode, eccValue;
    int truncated;
    int targetModules; // target width in modules (automatic columns follow it)
    int rowHeight;
};

std::vector<PdfCase> pdfCases() {
    std::vector<PdfCase> cases;
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    std::string binary;
    for (int i = 0; i < 900; ++i)
        binary.push_back(static_cast<char>((i * 151 + 7) % 256));
    std::string digits;
    for (int i = 0; i < 2710; ++i)
        digits.push_back(static_cast<char>('0' + (i * 7 + i / 10) % 10));
    std::string prose;
    for (int i = 0; prose.size() < 1000; ++i)
        prose += "Label " + std::to_string(i * 37) + ": VKR-R2200 colour inkjet, lot #A" + std::to_string(i) +
                 "; price $12.50 (net) <ok> [x] {y}\r\n";
    const std::string text = "VKR-R2200 label 0042, lot #A1; price $12.50 (net)";
    // Every fixed level, with automatic size.
    for (int level = 0; level <= 8; ++level)
        cases.push_back({text + " level " + std::to_string(level), 0, 0, 0, level, level % 2,
                         100 + 40 * level, 2 + level % 3});
    // Percentage levels, with automatic and given sizes.
    for (int value : {1, 3, 5, 10, 20, 40})
        cases.push_back(
            {"percentage " + std::to_string(value * 10) + " ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789",
             value % 3 == 0 ? 12 : 0, value % 2 ? 6 : 0, 1, value, 0, 200, 3});
    // Given columns, given rows, both, at the extremes.
    cases.push_back({"PDF417", 0, 1, 0, 2, 0, 0, 3});
    cases.push_back({"PDF417", 3, 30, 0, 2, 1, 0, 3});
    cases.push_back({text, 90, 0, 0, 1, 0, 300, 2});
    cases.push_back({text, 0, 3, 0, 4, 1, 0, 2});
    cases.push_back({text, 25, 4, 0, 3, 0, 0, 3});
    cases.push_back({"A", 0, 0, 0, 0, 0, 100, 4});
    // Compaction: 13 and 14 digits inside text, the byte shift and latches, every sub-mode switch.
    cases.push_back({"AB1234567890123CD", 0, 0, 0, 2, 0, 150, 3});
    cases.push_back({"AB12345678901234CD", 0, 0, 0, 2, 1, 150, 3});
    cases.push_back({"ABCDE\x80"
                     "FGHIJ",
                     0, 0, 0, 2, 0, 150, 3});
    cases.push_back({"\x80"
                     "ABCDEFG",
                     0, 0, 0, 2, 1, 150, 3});
    cases.push_back({"12345678901234 first", 0, 0, 0, 2, 0, 150, 3});
    cases.push_back({"AB\x80"
                     "FGHIJ",
                     0, 0, 0, 2, 0, 150, 3});
    cases.push_back({"\x80\x81\x82\x83\x84\x85", 0, 0, 0, 2, 0, 150, 3});
    cases.push_back({"\x80\x81\x82\x83\x84\x85\x86", 0, 0, 0, 2, 1, 150, 3});
    cases.push_back({"AB;<>@ and AB;<> then ab,cd:ef", 0, 0, 0, 2, 0, 150, 3});
    cases.push_back({"abABCDEabAcd A;<>@a;<>@1 x.y-z/w*v", 0, 0, 0, 3, 0, 150, 3});
    cases.push_back({"Tab\there, CR\rLF\n!\"'()?{}|~`_[]\\^=+%&#@", 0, 0, 0, 3, 1, 200, 3});
    cases.push_back({"12345678901234567890123456789012345678901234567890abc", 0, 0, 0, 2, 0, 200, 3});
    // Every byte value; large symbols of each compaction.
    cases.push_back({all, 0, 0, 0, 3, 0, 400, 2});
    cases.push_back({binary, 0, 20, 0, 2, 0, 0, 2});
    cases.push_back({digits, 0, 29, 0, 0, 0, 0, 2});
    cases.push_back({prose, 0, 0, 0, 4, 1, 560, 2});
    return cases;
}

} // namespace

// PDF417 read back by ZXingReader (the zbarimg of this platform is built without PDF417). Every fixed level
// and percentage, automatic and given columns and rows, truncated, each compaction; the resolutions,
// rotations, render modes and row heights in turn, and one symbol in every resolution and rotation.
TEST(Decode, Pdf417EveryLevelSizeAndCompaction) {
    struct Entry {
        PdfCase c;
        int resolution, rotation;
    };
    std::vector<Entry> entries;
    int index = 0;
    for (const PdfCase& c : pdfCases()) {
        entries.push_back({c, index % 3, index % 4});
        ++index;
    }
    const PdfCase every{"VKR R2200 every angle 0123456789012345 x", 0, 0, 1, 5, 0, 150, 3};
    for (int ri = 0; ri < 3; ++ri)
        for (int rotation = 0; rotation < 4; ++rotation)
            entries.push_back({every, ri, rotation});
    const PdfCase everyTruncated{"truncated every angle", 0, 0, 0, 2, 1, 120, 2};
    for (int ri = 0; ri < 3; ++ri)
        for (int rotation = 0; rotation < 4; ++rotation)
            entries.push_back({everyTruncated, ri, rotation});

    std::vector<Job> jobs;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PdfCase& c = entries[i].c;
        const Resolution& res = kResolutions[entries[i].resolution];
        Request r;
        r.type = BarcodeType::Pdf417;
        r.data = escaped(c.content);
        r.deviceX = r.deviceY = res.device;
        r.resolution = r.textUnit = res.symbol;
        r.moduleUnit = res.moduleUnit;
        r.moduleWidth = res.moduleWidth; // 3 dots at the symbol resolution
        r.rotation = entries[i].rotation;
        r.mode = static_cast<int>(i / 4) % 2;
        r.twoD.pdfRows = c.rows, r.twoD.pdfColumns = c.columns;
        r.twoD.pdfEccMode = c.eccMode, r.twoD.pdfEccValue = c.eccValue;
        r.twoD.pdfTruncated = c.truncated, r.twoD.pdfRowHeight = c.rowHeight;
        // The target in device dots; a module is 3 symbol dots.
        r.width = std::max(1, c.targetModules * 3 * res.device / res.symbol);
        r.height = 100;
        const Outcome o = make(r);
        const std::string name = "PDF417 " + std::to_string(i) + " (" + std::to_string(c.content.size()) +
                                 " bytes, rows " + std::to_string(c.rows) + ", columns " +
                                 std::to_string(c.columns) + ", ecc " + std::to_string(c.eccMode) + "/" +
                                 std::to_string(c.eccValue) + ", truncated " + std::to_string(c.truncated) +
                                 ", " + std::to_string(res.device) + " dpi, rotation " +
                                 std::to_string(r.rotation) + ")";
        ASSERT_TRUE(o.result == 0 || o.result == -10) << name << ": " << o.result;
        const auto png = scratch() / ("pdf" + std::to_string(i) + ".png");
        ASSERT_TRUE(writeImage(o.bmp, png)) << name;
        jobs.push_back({name, png, "", c.content, "PDF417"});
    }
    std::vector<std::string> results(jobs.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < jobs.size();)
                results[i] = run("ZXingReader -bytes -format PDF417 " + jobs[i].image.string());
        });
    for (auto& w : workers)
        w.join();
    for (size_t i = 0; i < jobs.size(); ++i) {
        // -bytes writes the content alone, so a CR or LF that ends it is the content's.
        EXPECT_EQ(results[i], jobs[i].zxing)
            << "ZXingReader: " << jobs[i].name << " (" << jobs[i].image << ")";
    }
    if (!HasFailure())
        std::filesystem::remove_all(scratch());
}
