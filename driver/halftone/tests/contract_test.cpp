// What the band writer relies on, through the built Halftoner bound by ordinal as it binds it, over the
// built Modetables module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ht_records.h"
#include "ht_test_support.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/modules.h"

using namespace halftone;
using namespace halftone::testing;

namespace {

using InitFn = int32_t (*)(HalftoneHandle**, int32_t, const HalftoneInitRecord*);
using EndFn = int32_t (*)(HalftoneHandle*);
using HalftoneFn = int32_t (*)(HalftoneHandle*, const uint8_t* const*, uint8_t* const*, uint64_t, int32_t,
                               int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
using OrderFn = int64_t (*)(uint8_t*, int32_t, int32_t, const HalftoneInitRecord*);
using NumFn = int32_t (*)(int32_t);

HMODULE load(const std::string& file, DWORD flags) {
    std::u16string path = vkr::toUtf16(std::string(VKR_OUT_DIR) + "/" + file);
    return LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr, flags);
}

class Contract : public ::testing::Test {
protected:
    vkr::testing::Machine machine;
    HMODULE data = load("Modetables.so", LOAD_LIBRARY_AS_DATAFILE);
    HMODULE lib = load("Halftoner.so", 0);
    InitFn init = nullptr;
    EndFn end = nullptr;
    HalftoneFn halftone = nullptr;
    OrderFn order = nullptr;
    NumFn num = nullptr;
    HalftoneHandle* handle = nullptr;

    void SetUp() override {
        ASSERT_NE(data, nullptr);
        ASSERT_NE(lib, nullptr);
        FARPROC entries[8] = {};
        for (int i = 1; i <= 7; ++i) {
            entries[i] = GetProcAddress(lib, MAKEINTRESOURCEA(i));
            ASSERT_NE(entries[i], nullptr) << "ordinal " << i;
        }
        init = reinterpret_cast<InitFn>(entries[1]);
        end = reinterpret_cast<EndFn>(entries[2]);
        halftone = reinterpret_cast<HalftoneFn>(entries[3]);
        order = reinterpret_cast<OrderFn>(entries[6]);
        num = reinterpret_cast<NumFn>(entries[7]);
    }
    void TearDown() override {
        if (end)
            end(handle);
        FreeLibrary(lib);
        FreeLibrary(data);
    }
    // Halftones two lines of w pixels (4 bytes each) with the given output pointers.
    int32_t run(const std::vector<uint8_t>& upper, const std::vector<uint8_t>& lower, uint8_t* const* outs,
                uint64_t stride, int w, int lineCount = 2, int first = 0) {
        const uint8_t* lines[4] = {upper.data(), lower.data(), nullptr, nullptr};
        return halftone(handle, lines, outs, stride, first, w, 0, lineCount, 0, 0, 0);
    }
};

std::vector<uint8_t> photoLine(int w, int y, uint8_t spare) {
    std::vector<uint8_t> line(size_t(w) * 4);
    for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c)
            line[4 * x + c] = uint8_t(128 + 100 * std::sin(x / (9.0 + 4 * c) + y));
        line[4 * x + 3] = spare;
    }
    return line;
}

TEST_F(Contract, ByteThreeOfAColourPixelIsNeverRead) {
    Job job(data, 46, 720, 4, 1);
    ASSERT_EQ(init(&handle, 2, &job.record), 0);
    const int w = 256, planes = num(1);
    const uint64_t stride = w / 4 + 4;
    std::vector<uint8_t> out[2];
    for (uint8_t spare : {0x00, 0xFF}) {
        // A new job for each, so that both start from the same noise.
        end(handle);
        handle = nullptr;
        ASSERT_EQ(init(&handle, 2, &job.record), 0);
        std::vector<uint8_t>& o = out[spare ? 1 : 0];
        o.assign(size_t(stride) * planes * 2, 0);
        uint8_t* outs[4] = {o.data(), o.data() + stride * planes, o.data(), o.data() + stride * planes};
        ASSERT_EQ(run(photoLine(w, 0, spare), photoLine(w, 1, spare ^ 0x5A), outs, stride, w), 0);
    }
    EXPECT_TRUE(out[0] == out[1]);
    EXPECT_NE(std::count(out[0].begin(), out[0].end(), 0), long(out[0].size())); // something printed
}

TEST_F(Contract, OutputPointersAndTheLinesTheyReceive) {
    Job job(data, 46, 720, 4, 1);
    const int w = 64, planes = num(1);
    const uint64_t stride = w / 4;
    auto upper = photoLine(w, 0, 0), lower = photoLine(w, 1, 0);
    std::vector<uint8_t> o0(stride * planes, 0), o1(stride * planes, 0), g2(stride * planes, 0xC3),
        g3(stride * planes, 0x3C);
    const auto guard2 = g2, guard3 = g3;
    // Two lines: pointers 0 and 1 receive them; 2 and 3 are not written.
    ASSERT_EQ(init(&handle, 2, &job.record), 0);
    uint8_t* four[4] = {o0.data(), o1.data(), g2.data(), g3.data()};
    ASSERT_EQ(run(upper, lower, four, stride, w), 0);
    EXPECT_TRUE(g2 == guard2 && g3 == guard3);
    EXPECT_FALSE(o0 == o1);
    // So the caller may repeat the set-0 pointers in places 2 and 3 (a new job: the same noise).
    const auto two0 = o0, two1 = o1;
    end(handle);
    handle = nullptr;
    ASSERT_EQ(init(&handle, 2, &job.record), 0);
    uint8_t* repeated[4] = {o0.data(), o1.data(), o0.data(), o1.data()};
    ASSERT_EQ(run(upper, lower, repeated, stride, w), 0);
    EXPECT_TRUE(o0 == two0 && o1 == two1);
    // One line: pointer 0 only; pointer 1 must be there but is not written.
    uint8_t* single[4] = {o0.data(), g3.data(), nullptr, nullptr};
    ASSERT_EQ(run(upper, upper, single, stride, w, 1), 0);
    EXPECT_TRUE(g3 == guard3);
    // Too few pointers for the line count.
    uint8_t* three[4] = {o0.data(), o1.data(), g2.data(), nullptr};
    EXPECT_EQ(run(upper, lower, three, stride, w), HT_BAD_BAND_ARGS);
    uint8_t* one[4] = {o0.data(), nullptr, nullptr, nullptr};
    EXPECT_EQ(run(upper, upper, one, stride, w, 1), HT_BAD_BAND_ARGS);
}

TEST_F(Contract, FailedColourOrderReadsMinusOneInTheLow32Bits) {
    Job job(data, 46, 720, 4, 3); // six planes
    uint8_t buffer[16];
    EXPECT_EQ(order(buffer, 16, 2, &job.record), 6);
    for (int64_t refused : {order(buffer, 5, 2, &job.record), order(buffer, 16, 1, &job.record),
                            order(buffer, 16, 2, nullptr), order(nullptr, 16, 2, &job.record)})
        EXPECT_EQ(uint32_t(uint64_t(refused)), 0xFFFFFFFFu);
}

// Only method 3 builds an engine (the shipped table has rows for no other, so the others find no mode);
// the column patterns are the image-to-print ratios 1, 2, 4, 8 and 16, and the band writer's other ratio
// codes are refused.
TEST_F(Contract, MethodAndColumnPatternCodes) {
    struct Case {
        int method, pattern, code;
    } cases[] = {{3, 0, 0},   {3, 1, 0},     {3, 3, 0},     {3, 7, 0},  {3, 15, 0}, {3, 2, 20}, {3, -1, 20},
                 {3, -3, 20}, {3, 1027, 20}, {3, 2051, 20}, {0, 0, 18}, {2, 0, 18}, {1, 0, 18}};
    for (const Case& c : cases) {
        Job job(data, 46, 720, 4, 1);
        job.output.method = c.method;
        job.output.columnPattern = c.pattern;
        HalftoneHandle* h = nullptr;
        EXPECT_EQ(init(&h, 2, &job.record), c.code) << c.method << " " << c.pattern;
        EXPECT_EQ(h == nullptr, c.code != 0);
        end(h);
    }
}

// A tone-curve set that prints every magenta amount at full ink, with a size field that covers its curve
// or lies about it: the lying one is ignored.
TEST_F(Contract, ToneCurveSetWithALyingSizeFieldIsIgnored) {
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = (v >> (8 * i)) & 255;
    };
    auto curveSet = [&](uint32_t sizeField, uint32_t curveAt) {
        Bytes b(1024 + 512, 0);
        put32(b, 0, sizeField);
        put32(b, 8, 400);
        put32(b, 16, 256);
        put32(b, 20, 12);
        put32(b, 24, 1);
        put32(b, 32, curveAt);
        put32(b, 36, 2); // magenta
        for (int i = 0; i < 256; ++i) {
            b[curveAt + 2 * i] = 4080 & 255;
            b[curveAt + 2 * i + 1] = 4080 >> 8;
        }
        return b;
    };
    const int w = 128, planes = num(1);
    const uint64_t stride = w / 4;
    std::vector<uint8_t> light(size_t(w) * 4, 255);
    for (int x = 0; x < w; ++x)
        light[4 * x + 1] = 235; // a light magenta
    auto magentaDots = [&](const Bytes* set) {
        Job job(data, 46, 720, 4, 1);
        ExtensionList<1> list;
        list.entries[0] = {HT_TAG_TONE_CURVES, set ? set->data() : nullptr};
        job.source.extensions = set ? list.get() : nullptr;
        HalftoneHandle* h = nullptr;
        EXPECT_EQ(init(&h, 2, &job.record), 0);
        std::vector<uint8_t> o(stride * planes * 2, 0);
        uint8_t* outs[4] = {o.data(), o.data() + stride * planes, o.data(), o.data() + stride * planes};
        const uint8_t* lines[4] = {light.data(), light.data(), nullptr, nullptr};
        EXPECT_EQ(halftone(h, lines, outs, stride, 0, w, 0, 2, 0, 0, 0), 0);
        end(h);
        long dots = 0;
        for (int line = 0; line < 2; ++line)
            for (uint64_t i = 0; i < stride; ++i)
                dots += o[(line * planes + 1) * stride + i] != 0;
        return dots;
    };
    const long plain = magentaDots(nullptr);
    const Bytes honest = curveSet(128 + 512, 128), shortField = curveSet(128 + 511, 128),
                beyond = curveSet(128 + 512, 1024);
    EXPECT_GT(magentaDots(&honest), plain + long(stride));
    EXPECT_EQ(magentaDots(&shortField), plain);
    EXPECT_EQ(magentaDots(&beyond), plain); // its curve lies past the size field
}

} // namespace
