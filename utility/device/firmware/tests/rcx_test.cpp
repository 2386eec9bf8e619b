// The package reader and the package set preparation over packages written here and over every package
// of the generated firmware test data.
#include "package_set.h"
#include "rcx_file.h"

#include "vkr/testing/machine.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;
using namespace romwriter;

namespace {

const fs::path kData = VKR_FIRMWARE_DIR;

std::string rcxSlurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Packages : ::testing::Test {
    vkr::testing::Machine m;
    int n = 0;
    // A package of the given text part (lines joined by CR LF after the two header lines) and data.
    std::string write(const std::string& text, const std::string& data = "", const std::string& name = "") {
        fs::path p = m.root() / (name.empty() ? "p" + std::to_string(++n) + ".rcx" : name);
        std::ofstream(p, std::ios::binary) << "RCX\r\nTamlo Orvex OrvexNet Form\r\n"
                                           << text << '\x0C' << data;
        return p.string();
    }
};

const std::string kA3 = "[A]\r\n1=\"1\"\r\n2=\"3\"\r\n3=\"VK-T100\"\r\n5=\"XYZ\"\r\n";

std::string z(const std::string& version, const std::string& size, const std::string& extra = "", int n = 1) {
    return "[Z_" + std::to_string(n) + "]\r\n1=\"Firmware\"\r\n3=\"" + version + "\"\r\n" + extra + "5=\"" +
           size + "\"\r\n";
}

} // namespace

// One row per edge case of the reader.
TEST_F(Packages, EdgeCasesOfTheReader) {
    struct Row {
        const char* what;
        std::string text, data;
        int32_t code;
        std::function<void(const CNewRcxFile&)> check;
    };
    const std::string four = "ABCD";
    std::vector<Row> rows = {
        {"A1 = 2", "[A]\r\n1=\"2\"\r\n2=\"3\"\r\n", "", 64, nullptr},
        {"A2 = 2", "[A]\r\n1=\"1\"\r\n2=\"2\"\r\n", "", 66, nullptr},
        {"A2 = 4", "[A]\r\n1=\"1\"\r\n2=\"4\"\r\n", "", 66, nullptr},
        {"empty key 4 is absent", kA3 + z("1234", "4", "4=\"\"\r\n"), four, 0,
         [](const CNewRcxFile& r) {
             EXPECT_EQ(r.GetBlockEntry(0)->versionName, "XYZ1234");
             EXPECT_EQ(r.GetBlockEntry(0)->present & 8, 0);
         }},
        {"Z_1 and Z_3 without Z_2", kA3 + z("1", "4") + z("3", "4", "", 3), four + four, 0,
         [](const CNewRcxFile& r) { EXPECT_EQ(r.GetBlockCount(), 1); }},
        {"kind 1 version 0123", "[A]\r\n1=\"1\"\r\n2=\"1\"\r\n6=\"2\"\r\n7=\"1\"\r\n" + z("0123", "4"), four,
         0,
         [](const CNewRcxFile& r) {
             EXPECT_EQ(r.GetBlockEntry(0)->versionName, "01.23");
             EXPECT_EQ(r.deviceType, 110);
         }},
        {"kind 1 version 123", "[A]\r\n1=\"1\"\r\n2=\"1\"\r\n6=\"2\"\r\n7=\"1\"\r\n" + z("123", "4"), four,
         75, nullptr},
        {"kind 1 series 29", "[A]\r\n1=\"1\"\r\n2=\"1\"\r\n6=\"29\"\r\n7=\"1\"\r\n" + z("0123", "4"), four, 0,
         [](const CNewRcxFile& r) { EXPECT_EQ(r.deviceType, 111); }},
        {"template %0%1.%2", kA3 + z("ABC", "4", "4=\"%0%1.%2\"\r\n"), four, 0,
         [](const CNewRcxFile& r) { EXPECT_EQ(r.GetBlockEntry(0)->versionName, "XYZAB.C"); }},
        {"doubled %", kA3 + z("ABC", "4", "4=\"%0%%\"\r\n"), four, 0,
         [](const CNewRcxFile& r) { EXPECT_EQ(r.GetBlockEntry(0)->versionName, "XYZA%"); }},
        {"%5 of three", kA3 + z("ABC", "4", "4=\"%5\"\r\n"), four, 75, nullptr},
        {"template !", kA3 + z("ABC", "4", "4=\"A!\"\r\n"), four, 75, nullptr},
        {"kind 7 without template", "[A]\r\n1=\"1\"\r\n2=\"7\"\r\n3=\"M\"\r\n5=\"XXX\"\r\n" + z("1", "4"),
         four, 75, nullptr},
        {"size 0 header after the form feed", kA3 + z("1", "0"), "Tamlo Orvex OrvexNet Data", 76, nullptr},
        {"size 0 up to the header", kA3 + z("1", "0") + z("2", "4", "", 2),
         "abcTamlo Orvex OrvexNet Data" + four, 0,
         [](const CNewRcxFile& r) { EXPECT_EQ(r.GetBlockCount(), 2); }},
        {"block past the file's end", kA3 + z("1", "999999"), std::string(2048, 'x'), 76, nullptr},
        {"no version", kA3 + "[Z_1]\r\n5=\"4\"\r\n", four, 74, nullptr},
        {"no size", kA3 + "[Z_1]\r\n3=\"1\"\r\n", four, 76, nullptr},
        {"R160 fix-up", "[A]\r\n1=\"1\"\r\n2=\"3\"\r\n3=\"VK-R160\"\r\n5=\"XYZ\"\r\n" + z("1", "4"), four, 0,
         [](const CNewRcxFile& r) {
             EXPECT_EQ(r.deviceType, 110);
             EXPECT_EQ(r.e3, 1);
         }},
        {"Q946 fix-up", "[A]\r\n1=\"1\"\r\n2=\"3\"\r\n3=\"VK-Q946\"\r\n5=\"XYZ\"\r\n" + z("1", "4"), four, 0,
         [](const CNewRcxFile& r) {
             EXPECT_EQ(r.deviceType, 100);
             EXPECT_EQ(r.b3, 60);
             EXPECT_EQ(r.b4, 300);
             EXPECT_EQ(r.GetDeviceKeyText().size(), 5u);
         }},
        {"B1 true", kA3 + "[B]\r\n1=\"true\"\r\n" + z("1", "4"), four, 0,
         [](const CNewRcxFile& r) { EXPECT_EQ(r.b1, 1); }},
        {"B1 yes", kA3 + "[B]\r\n1=\"yes\"\r\n" + z("1", "4"), four, 0,
         [](const CNewRcxFile& r) {
             EXPECT_EQ(r.b1, 0);
             EXPECT_EQ(r.b4, 150);
             EXPECT_EQ(r.c1, 2);
         }},
        {"E5 = 2 with one line",
         kA3 + "[E]\r\n1=\"1\"\r\n2=\"100\"\r\n3=\"0\"\r\n5=\"2\"\r\n5.1=\"D4:1B40:00\"\r\n" + z("1", "4"),
         four, 89, nullptr},
        {"E5 = 0", kA3 + "[E]\r\n1=\"1\"\r\n2=\"100\"\r\n3=\"0\"\r\n5=\"0\"\r\n" + z("1", "4"), four, 0,
         [](const CNewRcxFile& r) {
             EXPECT_EQ(r.GetE5CommandCount(), 0);
             EXPECT_EQ(r.presentE & 0x10, 0x10u);
         }},
        {"command lines",
         kA3 +
             "[E]\r\n1=\"1\"\r\n2=\"100\"\r\n3=\"0\"\r\n5=\"2\"\r\n5.1=\"D4:1B40:00\"\r\n5.2=\"ND4:ABC:"
             "1\"\r\n" +
             z("1", "4"),
         four, 0,
         [](const CNewRcxFile& r) {
             ASSERT_EQ(r.GetE5CommandCount(), 2);
             EXPECT_EQ(r.GetE5Command(0)->command, (std::vector<uint8_t>{0x1B, 0x40}));
             EXPECT_EQ(r.GetE5Command(1)->kind, 1);
             EXPECT_EQ(r.GetE5Command(1)->command, (std::vector<uint8_t>{0xA0, 0xBC}));
             EXPECT_EQ(r.GetE5Command(1)->reply, (std::vector<uint8_t>{0x10}));
         }},
        {"record code Z after 1", kA3 + z("1", "12"),
         "\x1B\x1D\x55"
         "1;\x1B\x1D\x55Z;xx",
         0,
         [](const CNewRcxFile& r) {
             EXPECT_EQ(r.recordCode, 'Z');
             EXPECT_EQ(r.RequiresTargetMatch(), 0);
         }},
        {"no record code", kA3 + z("1", "4"), four, 0,
         [](const CNewRcxFile& r) {
             EXPECT_EQ(r.recordCode, 0);
             EXPECT_EQ(r.RequiresTargetMatch(), 1);
         }},
        // A block that holds text-part lines adds nothing: only the bytes before the form feed are read.
        {"lines in a block", kA3 + z("1", "20"), "\r\n[Z_2]\r\n3=\"x\"\r\n5=\"1\"", 0,
         [](const CNewRcxFile& r) { EXPECT_EQ(r.GetBlockCount(), 1); }},
    };
    for (const auto& row : rows) {
        CNewRcxFile r(write(row.text, row.data));
        EXPECT_EQ(r.Parse(), row.code) << row.what;
        if (row.check && row.code == 0)
            row.check(r);
    }
    for (const char* bad : {"d4:1B:00", "D4::00", "D4:1B:", "D4:1G:00"}) {
        CRcxE5Command c;
        EXPECT_FALSE(c.Parse(bad)) << bad;
    }
    uint32_t off = 1, size = 1;
    CNewRcxFile two(write(kA3 + z("1", "0") + z("2", "4", "", 2), "abcTamlo Orvex OrvexNet Data" + four));
    ASSERT_EQ(two.Parse(), 0);
    EXPECT_EQ(two.GetBlockOffset(2, &off, &size), 76);
    EXPECT_EQ(off + size, 0u);
    EXPECT_EQ(two.GetBlockOffset(1, &off, &size), 0);
    EXPECT_EQ(size, 4u);
    CNewRcxFile missing((m.root() / "none.rcx").string());
    EXPECT_EQ(missing.IsRcxFile(), 0);
    EXPECT_EQ(missing.Parse(), 1);
    CNewRcxFile lower(write("rcx"));
    std::ofstream(lower.path(), std::ios::binary) << "rcx\r\nTamlo Orvex OrvexNet Form\r\n";
    EXPECT_EQ(lower.IsRcxFile(), 1);
    EXPECT_EQ(two.IsRcxFile(), 0);
}

TEST_F(Packages, ContentKindsAndTargetPort) {
    std::string blocks =
        "[Z_1]\r\n1=\"Web\"\r\n3=\"1\"\r\n5=\"1\"\r\n[Z_2]\r\n1=\"image\"\r\n3=\"2\"\r\n5=\"1\"\r\n";
    CNewRcxFile r(write(kA3 + blocks, "ab"));
    ASSERT_EQ(r.Parse(), 0);
    int32_t mask = 0;
    EXPECT_EQ(r.GetContentKinds(&mask), 0);
    EXPECT_EQ(mask, 6);
    EXPECT_EQ(r.imageFlag, 0) << "the image flag takes the exact word";
    RcxTargetPort port{};
    std::memcpy(port.text, "keep", 5);
    r.GetTargetPort(&port);
    EXPECT_STREQ(port.text, "XYZ");
    EXPECT_EQ(r.GetTransferClass(), 255);
}

// Every package of the generated data parses to its code, and its blocks lie where the generator put them.
TEST_F(Packages, TheGeneratedPackagesParseAndTheirBlocksAreFound) {
    std::istringstream in(rcxSlurp(kData / "manifest.txt"));
    int packages = 0, blocks = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string kind, name;
        l >> kind >> name;
        if (kind == "good" || kind == "bad") {
            std::string file = kind == "good" ? name + ".rcx" : name;
            if (file.size() < 4 || file.substr(file.size() - 4) != ".rcx")
                continue;
            int code = 0;
            if (kind == "bad")
                l >> code;
            CNewRcxFile r((kData / file).string());
            EXPECT_EQ(r.Parse(), code) << file;
            ++packages;
        } else if (kind == "block") {
            uint32_t index, offset, size, gotOffset = 0, gotSize = 0;
            l >> index >> offset >> size;
            CNewRcxFile r((kData / name).string());
            if (r.Parse() != 0)
                continue;
            EXPECT_EQ(r.GetBlockOffset(static_cast<int32_t>(index), &gotOffset, &gotSize), 0) << name;
            EXPECT_EQ(gotOffset, offset) << name;
            EXPECT_EQ(gotSize, size) << name;
            ++blocks;
        }
    }
    EXPECT_GE(packages, 30);
    EXPECT_GE(blocks, 12);
}

TEST_F(Packages, OpeningAndClassifying) {
    CEFUtoRCX set;
    EXPECT_EQ(set.OpenPackage(nullptr), 112);
    EXPECT_EQ(set.OpenPackage(std::string(260, 'a').c_str()), 112);
    EXPECT_EQ(set.OpenPackage((m.root() / "none.rcx").string().c_str()), 1);
    std::string upper = write(kA3 + z("1", "4"), "abcd", "UP.RCX");
    EXPECT_EQ(set.OpenPackage(upper.c_str()), 0);
    EXPECT_EQ(set.GetResultClass(), kClassPrinter);
    EXPECT_EQ(std::string(set.GetResultFileName()), upper);
    std::string bak = write(kA3 + z("1", "4"), "abcd", "p.rcx.bak");
    EXPECT_EQ(set.OpenPackage(bak.c_str()), 3);
    struct Case {
        const char* file;
        int32_t code, cls;
    } cases[] = {{"settings900.rcx", 0, kClassSettings},
                 {"class3.rcx", 0, kClassSettingsVersion},
                 {"dorvik2.rcx", 0, kClassModelR160},
                 {"fw120.rcx", 0, kClassPrinter},
                 // A print-server package opened alone is taken (the route could never start otherwise).
                 {"ps-fw.rcx", 0, kClassPrintServer},
                 {"p64-version.rcx", 64, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(set.OpenPackage((kData / c.file).string().c_str()), c.code) << c.file;
        if (c.code == 0) {
            EXPECT_EQ(set.GetResultClass(), c.cls) << c.file;
        }
    }
    std::string noBlocks = write(kA3);
    EXPECT_EQ(set.OpenPackage(noBlocks.c_str()), 3);
    char name[17] = {};
    EXPECT_EQ(CEFUtoRCX::DescribePackage((kData / "class3.rcx").string().c_str(), name), 3);
    EXPECT_EQ(CEFUtoRCX::DescribePackage((kData / "fw120.rcx").string().c_str(), name), 0);
    EXPECT_STREQ(name, "2120");
}

TEST_F(Packages, FirmwareNames) {
    std::string webThenFirmware =
        "[Z_1]\r\n1=\"Web\"\r\n3=\"W1\"\r\n5=\"1\"\r\n[Z_2]\r\n1=\"Firmware\"\r\n3=\"F2\"\r\n5=\"1\"\r\n";
    CNewRcxFile a(write(kA3 + webThenFirmware, "ab"));
    ASSERT_EQ(a.Parse(), 0);
    char name[17] = {};
    EXPECT_EQ(CEFUtoRCX::GetFirmwareName(name, a, kClassPrinter), 0);
    EXPECT_STREQ(name, "F2");
    std::string ps = "[A]\r\n1=\"1\"\r\n2=\"1\"\r\n6=\"2\"\r\n7=\"1\"\r\n8=\"1\"\r\n";
    std::string webThenImage = "[Z_1]\r\n1=\"Web\"\r\n3=\"0101\"\r\n5=\"1\"\r\n[Z_2]\r\n1=\"Image\"\r\n3=\"" +
                               std::string(20, '7') + "\"\r\n4=\"%0\"\r\n5=\"1\"\r\n";
    CNewRcxFile b(write(ps + webThenImage, "ab"));
    ASSERT_EQ(b.Parse(), 0);
    EXPECT_EQ(CEFUtoRCX::GetFirmwareName(name, b, kClassPrintServer), 0);
    EXPECT_EQ(std::string(name), std::string(16, '7')) << "cut to 16";
}

TEST_F(Packages, ASetIsMergedInAPrivateFolder) {
    std::string first = write(kA3 + "[B]\r\n3=\"2\"\r\n" + z("1", "4"), "abcd");
    std::string second = write(kA3 + "[B]\r\n3=\"2\"\r\n" + z("2", "0"), "efghTamlo Orvex OrvexNet Data");
    std::string other = write(kA3 + "[B]\r\n3=\"5\"\r\n" + z("2", "4"), "ijkl");
    std::string folder;
    {
        CEFUtoRCX set;
        EXPECT_EQ(set.OpenPackageSet({first, other}), 5);
        ASSERT_EQ(set.OpenPackageSet({first, second}), 0);
        folder = set.WorkFolder();
        ASSERT_FALSE(folder.empty());
        std::string merged = set.GetResultFileName();
        EXPECT_NE(merged.find("NDXFlash0.rcx"), std::string::npos);
        CNewRcxFile r(merged);
        ASSERT_EQ(r.Parse(), 0);
        ASSERT_EQ(r.GetBlockCount(), 2);
        EXPECT_EQ(r.GetBlockEntry(1)->version, "2");
        std::vector<uint8_t> bytes;
        int32_t code = 0;
        ASSERT_TRUE(ReadWholeFile(merged, bytes, code));
        std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text.substr(text.find('\x0C') + 1), "abcdefghTamlo Orvex OrvexNet Data");
        EXPECT_NE(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
        struct stat st {};
        ASSERT_EQ(0, stat(vkr::machine::hostPath(vkr::toUtf16(folder)).c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 0777u) << "the work folder is the user's alone";
    }
    EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the folder goes with the object";
    SectionInfo s("A");
    s.Set("1", "a");
    s.Set("2", "b");
    s.Set("1", "c");
    ASSERT_EQ(s.keys().size(), 2u);
    EXPECT_EQ(s.keys().back().value, "c") << "a key set again moves to the end";
}
