#include "vkr/icm.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/icm.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vkr::testing::Machine;

namespace {

const fs::path kGenerated = fs::path(VKR_OUT_DIR) / "color";
const char16_t* kSrgb = u"sRGB Color Space Profile.icm";
const char16_t* kGenerated5[] = {u"sRGB Color Space Profile.icm", u"AdobeRGB1998.icc", u"VKR22RGB.icc",
                                 u"VKR22MAT.icc", u"VKR22GLS.icc"};

HPROFILE openByName(const std::u16string& name) {
    PROFILE p{PROFILE_FILENAME, const_cast<char16_t*>(name.c_str()), DWORD((name.size() + 1) * 2)};
    return OpenColorProfileW(&p, PROFILE_READ, 1 /* FILE_SHARE_READ */, 3 /* OPEN_EXISTING */);
}

HPROFILE openBytes(std::vector<uint8_t>& bytes) {
    PROFILE p{PROFILE_MEMBUFFER, bytes.data(), DWORD(bytes.size())};
    return OpenColorProfileW(&p, PROFILE_READ, 1, 3);
}

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> element(HPROFILE h, TAGTYPE tag) {
    DWORD size = 0;
    if (!GetColorProfileElement(h, tag, 0, &size, nullptr, nullptr))
        return {};
    std::vector<uint8_t> out(size);
    BOOL ref = TRUE;
    EXPECT_TRUE(GetColorProfileElement(h, tag, 0, &size, out.data(), &ref));
    EXPECT_FALSE(ref);
    out.resize(size);
    return out;
}

uint16_t be16(const std::vector<uint8_t>& b, size_t at) {
    return at + 2 <= b.size() ? uint16_t(b[at] << 8 | b[at + 1]) : 0xFFFF;
}

class Icm : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kGenerated / "VKR22RGB.icc")) << "profiles are built into " << kGenerated;
        ASSERT_TRUE(vkr::icm::installProfiles(machine_.root(), kGenerated));
    }
    Machine machine_;
};

// A table of colours from every corner and edge of the cube and some in between.
const std::array<std::array<uint8_t, 3>, 14> kColours = {{{0, 0, 0},
                                                          {255, 255, 255},
                                                          {255, 0, 0},
                                                          {0, 255, 0},
                                                          {0, 0, 255},
                                                          {0, 255, 255},
                                                          {255, 0, 255},
                                                          {255, 255, 0},
                                                          {128, 128, 128},
                                                          {200, 30, 60},
                                                          {17, 90, 180},
                                                          {240, 220, 180},
                                                          {60, 40, 20},
                                                          {1, 254, 127}}};

// transicc's answers for the colour table (values 0..255 as decimals).
std::vector<std::array<double, 3>> transicc(const fs::path& in, const fs::path& out, int intent) {
    fs::path input = fs::temp_directory_path() / ("icm_in_" + std::to_string(getpid()));
    {
        std::ofstream f(input);
        for (auto& c : kColours)
            f << int(c[0]) << ' ' << int(c[1]) << ' ' << int(c[2]) << '\n';
    }
    std::string cmd = "transicc -n -t" + std::to_string(intent) + " -i '" + in.string() + "' -o '" +
                      out.string() + "' < '" + input.string() + "' 2>/dev/null";
    std::vector<std::array<double, 3>> result;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, p)) {
            std::array<double, 3> v{};
            if (std::sscanf(line, "%lf %lf %lf", &v[0], &v[1], &v[2]) == 3)
                result.push_back(v);
        }
        pclose(p);
    }
    fs::remove(input);
    return result;
}

} // namespace

TEST_F(Icm, ColourFolderAndStandardProfile) {
    DWORD size = 4;
    WCHAR small[2];
    EXPECT_FALSE(GetColorDirectoryW(nullptr, small, &size));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    const std::u16string folder = u"C:\\Windows\\System32\\spool\\drivers\\color";
    EXPECT_EQ(size, (folder.size() + 1) * 2);
    std::vector<WCHAR> buf(size / 2);
    ASSERT_TRUE(GetColorDirectoryW(nullptr, buf.data(), &size));
    EXPECT_EQ(std::u16string(buf.data()), folder);
    EXPECT_FALSE(GetColorDirectoryW(u"\\\\other", buf.data(), &size));

    size = 0;
    EXPECT_FALSE(GetStandardColorSpaceProfileW(nullptr, LCS_sRGB, nullptr, &size));
    std::vector<WCHAR> path(size / 2);
    ASSERT_TRUE(GetStandardColorSpaceProfileW(nullptr, LCS_WINDOWS_COLOR_SPACE, path.data(), &size));
    EXPECT_EQ(std::u16string(path.data()), folder + u"\\" + kSrgb);
    HPROFILE h = openByName(path.data());
    ASSERT_NE(h, nullptr);
    BOOL valid = FALSE;
    EXPECT_TRUE(IsColorProfileValid(h, &valid));
    EXPECT_TRUE(valid);
    EXPECT_TRUE(CloseColorProfile(h));
    EXPECT_FALSE(CloseColorProfile(h));
    EXPECT_FALSE(GetStandardColorSpaceProfileW(nullptr, 0x12345678, path.data(), &size));
}

TEST_F(Icm, GeneratedProfilesCarryHeadersAndPrivateTags) {
    struct Case {
        const char16_t* file;
        DWORD cls;
        int day;
        bool driver;
        std::vector<uint32_t> media;
    };
    const Case cases[] = {
        {kSrgb, CLASS_MONITOR, 1, false, {}},
        {u"AdobeRGB1998.icc", CLASS_MONITOR, 1, false, {}},
        {u"VKR22RGB.icc", CLASS_PRINTER, 10, true, {}},
        {u"VKR22MAT.icc", CLASS_PRINTER, 11, true, {1, 2, 5}},
        {u"VKR22GLS.icc", CLASS_PRINTER, 12, true, {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vkr::toUtf8(c.file));
        HPROFILE h = openByName(c.file); // a bare name is taken from the colour folder
        ASSERT_NE(h, nullptr) << GetLastError();
        BOOL valid = FALSE;
        ASSERT_TRUE(IsColorProfileValid(h, &valid));
        PROFILEHEADER hd;
        ASSERT_TRUE(GetColorProfileHeader(h, &hd));
        EXPECT_EQ(hd.phSignature, DWORD(PROFILE_SIGNATURE));
        EXPECT_EQ(hd.phClass, c.cls);
        EXPECT_EQ(hd.phDataColorSpace, DWORD(SPACE_RGB));
        EXPECT_EQ(hd.phVersion >> 24, 2u);
        EXPECT_EQ(hd.phDateTime[0], (2026u << 16) | 1u);
        EXPECT_EQ(hd.phDateTime[1] >> 16, DWORD(c.day));
        EXPECT_EQ(hd.phSize, fs::file_size(machine_.path(u"C:\\Windows\\System32\\spool\\drivers\\color\\") /
                                           vkr::toUtf8(c.file)));

        DWORD count = 0;
        ASSERT_TRUE(GetCountColorProfileElements(h, &count));
        bool sawDesc = false;
        for (DWORD i = 1; i <= count; ++i) {
            TAGTYPE t = 0;
            ASSERT_TRUE(GetColorProfileElementTag(h, i, &t));
            sawDesc = sawDesc || t == 0x64657363;
        }
        EXPECT_TRUE(sawDesc);
        TAGTYPE t = 0;
        EXPECT_FALSE(GetColorProfileElementTag(h, count + 1, &t));
        EXPECT_FALSE(GetColorProfileElementTag(h, 0, &t));

        // 'desc' as the driver reads it: a length at 8 and the text at 12.
        auto desc = element(h, 0x64657363);
        ASSERT_GE(desc.size(), 12u);
        uint32_t n = uint32_t(desc[8]) << 24 | desc[9] << 16 | desc[10] << 8 | desc[11];
        ASSERT_LE(12 + n, desc.size());
        EXPECT_GT(n, 1u);

        BOOL present = TRUE;
        ASSERT_TRUE(IsColorProfileTagPresent(h, 0x6472766E, &present));
        EXPECT_EQ(present != FALSE, c.driver);
        if (c.driver) {
            auto drvn = element(h, 0x6472766E);
            std::vector<std::string> names;
            size_t at = 10;
            for (uint16_t i = 0; i < be16(drvn, 8); ++i) {
                uint16_t len = be16(drvn, at);
                ASSERT_LE(at + 2 + len, drvn.size());
                names.emplace_back(reinterpret_cast<const char*>(drvn.data()) + at + 2, len);
                at += 2 + len;
            }
            EXPECT_EQ(names, (std::vector<std::string>{"VK-R2200", "VK-R2210", "VK-R2220"}));
            EXPECT_EQ(be16(element(h, 0x4C555449), 8), 1);
        }
        ASSERT_TRUE(IsColorProfileTagPresent(h, 0x6D646561, &present));
        EXPECT_EQ(present != FALSE, !c.media.empty());
        if (!c.media.empty()) {
            auto mdea = element(h, 0x6D646561);
            uint16_t k = be16(mdea, 8);
            uint16_t m = be16(mdea, 4 * k + 10);
            std::vector<uint32_t> ids;
            for (uint16_t i = 0; i < m && i < 10; ++i) {
                size_t at = 4 * k + 12 + 4 * i;
                ASSERT_LE(at + 4, mdea.size());
                ids.push_back(uint32_t(mdea[at]) << 24 | mdea[at + 1] << 16 | mdea[at + 2] << 8 |
                              mdea[at + 3]);
            }
            EXPECT_EQ(ids, c.media);
        }
        // Reads past the tag's end are cut short; an offset beyond it fails.
        DWORD size = 100;
        uint8_t buf[100];
        ASSERT_TRUE(GetColorProfileElement(h, 0x64657363, DWORD(desc.size()) - 4, &size, buf, nullptr));
        EXPECT_EQ(size, 4u);
        size = 4;
        EXPECT_FALSE(GetColorProfileElement(h, 0x64657363, DWORD(desc.size()) + 1, &size, buf, nullptr));
        EXPECT_FALSE(GetColorProfileElement(h, 0x12345678, 0, &size, buf, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_TAG_NOT_FOUND));
        EXPECT_TRUE(CloseColorProfile(h));
    }
}

TEST_F(Icm, InvalidProfilesAreRefused) {
    std::vector<uint8_t> good = fileBytes(kGenerated / "AdobeRGB1998.icc");
    ASSERT_GT(good.size(), 200u);
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        b[at] = uint8_t(v >> 24);
        b[at + 1] = uint8_t(v >> 16);
        b[at + 2] = uint8_t(v >> 8);
        b[at + 3] = uint8_t(v);
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens; // the header is readable, so the handle exists until the checks
    };
    std::vector<Case> cases;
    cases.push_back({"text", std::vector<uint8_t>(300, 'x'), false});
    cases.push_back({"short", std::vector<uint8_t>(good.begin(), good.begin() + 100), false});
    auto b = good;
    put32(b, 0, uint32_t(good.size() + 1000));
    cases.push_back({"size beyond the file", b, false});
    b = good;
    b[36] = 'x';
    cases.push_back({"signature", b, true});
    b = good;
    put32(b, 128, 0x10000000);
    cases.push_back({"tag count", b, true});
    b = good;
    put32(b, 128 + 4 + 4, uint32_t(good.size() - 4)); // first tag's offset near the end
    cases.push_back({"tag beyond the end", b, true});
    b = good;
    put32(b, 128 + 4 + 4, 20); // inside the header
    cases.push_back({"tag inside the header", b, true});
    b = good;
    for (size_t i = 128 + 4 + 12 * be16(good, 130); i < b.size(); ++i)
        b[i] = 0xEE; // structure whole, tag data garbage
    cases.push_back({"garbage tags", b, true});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int viaFile = 0; viaFile < 2; ++viaFile) {
            HPROFILE h;
            SetLastError(0);
            if (viaFile) {
                std::ofstream(machine_.path(u"C:\\Windows\\System32\\spool\\drivers\\color\\bad.icc"),
                              std::ios::binary)
                    .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
                h = openByName(u"bad.icc");
            } else {
                h = openBytes(c.bytes);
            }
            if (!c.opens) {
                EXPECT_EQ(h, nullptr);
                EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PROFILE));
                continue;
            }
            ASSERT_NE(h, nullptr);
            BOOL valid = TRUE;
            EXPECT_FALSE(IsColorProfileValid(h, &valid));
            EXPECT_FALSE(valid);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PROFILE));
            DWORD intent = INTENT_PERCEPTUAL;
            HPROFILE pair[2] = {h, h};
            EXPECT_EQ(CreateMultiProfileTransform(pair, 2, &intent, 1, BEST_MODE, INDEX_DONT_CARE), nullptr);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PROFILE));
            CloseColorProfile(h);
        }
    }
    EXPECT_EQ(openByName(u"missing.icc"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Icm, TransformsAgreeWithTransicc) {
    const fs::path folder = machine_.path(u"C:\\Windows\\System32\\spool\\drivers\\color");
    const char16_t* targets[] = {u"AdobeRGB1998.icc", u"VKR22RGB.icc", u"VKR22MAT.icc", u"VKR22GLS.icc"};
    int compared = 0;
    for (const char16_t* target : targets) {
        for (int forward = 0; forward < 2; ++forward) {
            std::u16string from = forward ? kSrgb : target, to = forward ? target : kSrgb;
            HPROFILE pair[2] = {openByName(from), openByName(to)};
            ASSERT_NE(pair[0], nullptr);
            ASSERT_NE(pair[1], nullptr);
            for (DWORD intent = 0; intent < 4; ++intent) {
                SCOPED_TRACE(vkr::toUtf8(from) + " -> " + vkr::toUtf8(to) + " intent " +
                             std::to_string(intent));
                HTRANSFORM t = CreateMultiProfileTransform(
                    pair, 2, &intent, 1, BEST_MODE | ENABLE_GAMUT_CHECKING, INDEX_DONT_CARE);
                ASSERT_NE(t, nullptr) << GetLastError();
                // Red, green, blue in memory order, then the DIB order.
                std::vector<uint8_t> rgb, bgr;
                for (auto& c : kColours) {
                    rgb.insert(rgb.end(), {c[0], c[1], c[2]});
                    bgr.insert(bgr.end(), {c[2], c[1], c[0]});
                }
                const DWORD w = DWORD(kColours.size());
                std::vector<uint8_t> out(rgb.size()), outDib(rgb.size());
                ASSERT_TRUE(TranslateBitmapBits(t, rgb.data(), BM_BGRTRIPLETS, w, 1, 0, out.data(),
                                                BM_BGRTRIPLETS, 0, nullptr, 0));
                ASSERT_TRUE(TranslateBitmapBits(t, bgr.data(), BM_RGBTRIPLETS, w, 1, 0, outDib.data(),
                                                BM_RGBTRIPLETS, 0, nullptr, 0));
                auto expected = transicc(folder / vkr::toUtf8(from), folder / vkr::toUtf8(to), int(intent));
                ASSERT_EQ(expected.size(), kColours.size());
                for (size_t i = 0; i < kColours.size(); ++i) {
                    for (int ch = 0; ch < 3; ++ch) {
                        EXPECT_NEAR(out[i * 3 + ch], expected[i][ch], 1.0)
                            << "colour " << i << " channel " << ch;
                        EXPECT_EQ(outDib[i * 3 + 2 - ch], out[i * 3 + ch]);
                    }
                }
                // 16-bit colours agree with the 8-bit result.
                std::vector<COLOR> in16(kColours.size()), out16(kColours.size());
                for (size_t i = 0; i < kColours.size(); ++i)
                    in16[i].rgb = {WORD(kColours[i][0] * 257), WORD(kColours[i][1] * 257),
                                   WORD(kColours[i][2] * 257)};
                ASSERT_TRUE(TranslateColors(t, in16.data(), w, COLOR_RGB, out16.data(), COLOR_RGB));
                for (size_t i = 0; i < kColours.size(); ++i)
                    EXPECT_NEAR(out16[i].rgb.green / 257.0, expected[i][1], 1.0);
                ++compared;
                EXPECT_TRUE(DeleteColorTransform(t));
            }
            CloseColorProfile(pair[0]);
            CloseColorProfile(pair[1]);
        }
    }
    EXPECT_EQ(compared, 32);
}

TEST_F(Icm, ProfileToItselfIsTheIdentity) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 4096; ++i)
        pixels.push_back(uint8_t((i * 97 + 13) & 0xFF));
    for (const char16_t* name : kGenerated5) {
        SCOPED_TRACE(vkr::toUtf8(name));
        // Two handles of the same profile, one from a file and one from memory.
        std::vector<uint8_t> bytes =
            fileBytes(machine_.path(u"C:\\Windows\\System32\\spool\\drivers\\color\\") / vkr::toUtf8(name));
        HPROFILE pair[2] = {openByName(name), openBytes(bytes)};
        ASSERT_NE(pair[0], nullptr);
        ASSERT_NE(pair[1], nullptr);
        for (DWORD intent = 0; intent < 4; ++intent) {
            HTRANSFORM t = CreateMultiProfileTransform(pair, 2, &intent, 1, BEST_MODE, INDEX_DONT_CARE);
            ASSERT_NE(t, nullptr);
            const DWORD w = 64, h = 16; // rows of 192 bytes, padded rows on output
            std::vector<uint8_t> out(size_t(w) * h * 4, 0xAA);
            ASSERT_TRUE(TranslateBitmapBits(t, pixels.data(), BM_RGBTRIPLETS, w, h, w * 3, out.data(),
                                            BM_xRGBQUADS, 0, nullptr, 0));
            for (DWORD i = 0; i < w * h; ++i) {
                ASSERT_EQ(out[i * 4], pixels[i * 3]);
                ASSERT_EQ(out[i * 4 + 1], pixels[i * 3 + 1]);
                ASSERT_EQ(out[i * 4 + 2], pixels[i * 3 + 2]);
                ASSERT_EQ(out[i * 4 + 3], 0xAA); // the x byte is left alone
            }
            DeleteColorTransform(t);
        }
        CloseColorProfile(pair[0]);
        CloseColorProfile(pair[1]);
    }
}

TEST_F(Icm, TranslationErrors) {
    HPROFILE pair[2] = {openByName(kSrgb), openByName(u"VKR22GLS.icc")};
    ASSERT_NE(pair[0], nullptr);
    ASSERT_NE(pair[1], nullptr);
    DWORD intents[2] = {INTENT_RELATIVE_COLORIMETRIC, INTENT_SATURATION};
    EXPECT_EQ(CreateMultiProfileTransform(pair, 2, intents, 3, BEST_MODE, 0), nullptr);
    DWORD bad = 7;
    EXPECT_EQ(CreateMultiProfileTransform(pair, 2, &bad, 1, BEST_MODE, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    HTRANSFORM t = CreateMultiProfileTransform(pair, 2, intents, 2, NORMAL_MODE, 0);
    ASSERT_NE(t, nullptr);
    // The profiles may go once the transform exists.
    CloseColorProfile(pair[0]);
    CloseColorProfile(pair[1]);

    uint8_t in[64] = {}, out[64] = {};
    EXPECT_FALSE(TranslateBitmapBits(t, in, BM_CMYKQUADS, 4, 1, 0, out, BM_RGBTRIPLETS, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_COLORSPACE_MISMATCH));
    EXPECT_FALSE(TranslateBitmapBits(t, in, BMFORMAT(0x7777), 4, 1, 0, out, BM_RGBTRIPLETS, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(TranslateBitmapBits(t, in, BM_RGBTRIPLETS, 8, 1, 5, out, BM_RGBTRIPLETS, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)); // stride shorter than a row

    struct Counter {
        ULONG lines = 0;
    } counter;
    auto stopAtTwo = [](ULONG, ULONG current, LPARAM data) -> BOOL {
        reinterpret_cast<Counter*>(data)->lines = current;
        return current < 2;
    };
    EXPECT_FALSE(TranslateBitmapBits(t, in, BM_RGBTRIPLETS, 4, 4, 12, out, BM_RGBTRIPLETS, 12, stopAtTwo,
                                     reinterpret_cast<LPARAM>(&counter)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
    EXPECT_EQ(counter.lines, 2u);
    EXPECT_TRUE(DeleteColorTransform(t));
    EXPECT_FALSE(DeleteColorTransform(t));
    EXPECT_FALSE(TranslateBitmapBits(t, in, BM_RGBTRIPLETS, 4, 1, 0, out, BM_RGBTRIPLETS, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Icm, EnumeratesTheColourFolderByHeaderFields) {
    // Something that is no profile sits in the folder too.
    std::ofstream(machine_.path(u"C:\\Windows\\System32\\spool\\drivers\\color\\readme.txt"))
        << "not a profile";
    ENUMTYPEW e{};
    e.dwSize = sizeof e;
    e.dwVersion = ENUM_TYPE_VERSION;
    e.dwFields = ET_CLASS;
    e.dwClass = CLASS_PRINTER;
    DWORD size = 0, count = 0;
    EXPECT_FALSE(EnumColorProfilesW(nullptr, &e, nullptr, &size, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(count, 3u);
    std::vector<BYTE> buf(size);
    ASSERT_TRUE(EnumColorProfilesW(nullptr, &e, buf.data(), &size, &count));
    std::vector<std::u16string> names;
    for (auto* w = reinterpret_cast<const WCHAR*>(buf.data()); *w; w += names.back().size() + 1)
        names.emplace_back(w);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"VKR22GLS.icc", u"VKR22MAT.icc", u"VKR22RGB.icc"}));

    e.dwFields = ET_DATACOLORSPACE;
    e.dwDataColorSpace = SPACE_RGB;
    size = 0;
    EnumColorProfilesW(nullptr, &e, nullptr, &size, &count);
    EXPECT_EQ(count, 5u);
    e.dwFields = ET_CLASS;
    e.dwClass = CLASS_SCANNER;
    EXPECT_FALSE(EnumColorProfilesW(nullptr, &e, nullptr, &size, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_EQ(count, 0u);
}
