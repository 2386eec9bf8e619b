#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "ht_lz.h"
#include "ht_pool.h"
#include "ht_resource.h"
#include "ht_test_support.h"

using namespace halftone;
using namespace halftone::testing;

namespace {

// Loads resource 100 of a module holding the given bytes, the way every reader does.
struct Loaded {
    FakeResources access;
    FakeModule module;
    HtPool* pool = nullptr;
    HtResContext* context = nullptr;
    int32_t code = 0;
    ByteView view;
    explicit Loaded(Bytes resource) {
        module.resources[100] = std::move(resource);
        pool = HtPoolCreate(&code);
        context = HtResOpen(pool, module.handle(), &code);
        view = HtResLoad(context, 0, &code);
    }
    ~Loaded() {
        HtResClose(context);
        HtPoolDestroy(pool);
    }
};

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<uint8_t>(rng());
    return b;
}

Bytes runHeavy(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        uint8_t v = static_cast<uint8_t>(rng() % 4);
        size_t run = 1 + rng() % 300;
        b.insert(b.end(), std::min(run, n - b.size()), v);
    }
    return b;
}

// A tagged parameter block with a smooth 9 x 9 x 9 grid of three channels.
Bytes gridBlock() {
    const int n = 9, ch = 3;
    Bytes b(24 + 8 + 10 + ch + 3 * n + n * n * n * ch, 0);
    b[0] = 'O';
    b[1] = 'X';
    std::memcpy(&b[14], "355100", 6);
    b[20] = 1;
    std::memcpy(&b[24], "clut", 4);
    b[28] = 32;
    uint8_t* r = &b[32];
    std::memcpy(r, "clut", 4);
    r[4] = 3;
    r[5] = ch;
    r[7] = r[8] = r[9] = n;
    for (int i = 0; i < ch; ++i)
        r[10 + i] = static_cast<uint8_t>(i + 1);
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < n; ++i)
            r[10 + ch + a * n + i] = static_cast<uint8_t>(i * 255 / (n - 1));
    uint8_t* g = r + 10 + ch + 3 * n;
    for (int i = 0; i < n * n * n; ++i)
        for (int c = 0; c < ch; ++c)
            g[i * ch + c] = static_cast<uint8_t>((i * (c + 3)) % 251);
    return b;
}

TEST(PackedResource, RoundTripsRandomRunHeavyAndGridData) {
    struct Case {
        const char* what;
        Bytes data;
        bool planes;
    } cases[] = {
        {"random", randomBytes(50000, 1), false},        {"run-heavy", runHeavy(300000, 2), false},
        {"single byte", Bytes(1, 0x42), false},          {"grid, node by node", gridBlock(), false},
        {"grid, channel by channel", gridBlock(), true},
    };
    for (const Case& c : cases) {
        Bytes packed = HtResPack(c.data.data(), c.data.size(), c.planes);
        ASSERT_FALSE(packed.empty()) << c.what;
        EXPECT_EQ(packed[7], c.planes ? 0xBA : 0xB9) << c.what;
        Loaded l(packed);
        ASSERT_EQ(l.code, 0) << c.what;
        ASSERT_EQ(l.view.size(), c.data.size()) << c.what;
        EXPECT_EQ(std::memcmp(l.view.data(), c.data.data(), c.data.size()), 0) << c.what;
        EXPECT_EQ(l.context->workspace->unpacked, 1);
    }
    // Runs pack to a small fraction of their size.
    Bytes runs = runHeavy(300000, 2);
    EXPECT_LT(HtResPack(runs.data(), runs.size(), false).size(), runs.size() / 20);
}

TEST(PackedResource, ChannelPlaneStorageReallyDiffersFromNodeOrder) {
    Bytes block = gridBlock();
    Bytes planes = HtResPack(block.data(), block.size(), true);
    Bytes nodes = HtResPack(block.data(), block.size(), false);
    EXPECT_NE(planes, nodes);
}

TEST(PackedResource, UnpackedResourcesPassAsStored) {
    Bytes plain = {'O', 'X', 1, 2, 3};
    Bytes almost(20, 0);
    std::memcpy(almost.data(), kPackedSignature, 7);
    almost[7] = 0xBB;
    for (const Bytes& b : {plain, almost}) {
        Loaded l(b);
        EXPECT_EQ(l.code, 0);
        EXPECT_EQ(l.view.data(), l.module.resources[100].data());
        EXPECT_EQ(l.context->workspace->unpacked, 0);
    }
}

TEST(PackedResource, DamagedHeadersAndStreamsAreRefused) {
    Bytes data = runHeavy(5000, 3);
    Bytes good = HtResPack(data.data(), data.size(), false);
    auto with = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };
    struct Case {
        const char* what;
        Bytes resource;
        int32_t code;
    } cases[] = {
        {"unpacked size 0", with([](Bytes& b) { std::memset(&b[12], 0, 4); }), HT_PACKED_DAMAGED},
        {"length beyond the resource", with([](Bytes& b) { b[11] = 0x7F; }), HT_PACKED_DAMAGED},
        {"truncated header", Bytes(good.begin(), good.begin() + 10), HT_PACKED_DAMAGED},
        {"unpacked size beyond what the stream can hold", with([](Bytes& b) { b[15] = 0x40; }),
         HT_PACKED_DAMAGED},
        {"grid planes without a parameter block", with([](Bytes& b) { b[7] = 0xBA; }), HT_PACKED_BLOCK_BAD},
    };
    for (const Case& c : cases) {
        Loaded l(c.resource);
        EXPECT_EQ(l.code, c.code) << c.what;
    }
}

TEST(PackedResource, ExactlyPackedLengthMinusTwelveReadsAsDamaged) {
    // A stream of 12 + n bytes that decodes to n bytes is refused; the packer adds a byte to avoid it.
    Bytes data = runHeavy(2000, 4);
    std::vector<uint8_t> stream = HtLzEncode(data.data(), data.size());
    Bytes resource(12);
    std::memcpy(resource.data(), kPackedSignature, 7);
    resource[7] = 0xB9;
    resource.insert(resource.end(), stream.begin(), stream.end());
    resource.resize(12 + 12 + data.size(), 0);
    uint32_t length = static_cast<uint32_t>(resource.size() - 12);
    std::memcpy(&resource[8], &length, 4);
    Loaded l(resource);
    EXPECT_EQ(l.code, HT_PACKED_DAMAGED);
}

TEST(LzDecode, DistanceClassOneRepeatsThePreviousByte) {
    // Literal 'A', then a match of distance class 1 and length class 8 (value 128 + 7 bits of 127 = 255,
    // copy 257 bytes): a run of 258 'A's from a hand-made stream.
    auto model = std::make_unique<HtLzModel>();
    HtLzModelStart(*model);
    std::vector<uint8_t> bitsOut;
    uint64_t acc = 0;
    int held = 0;
    auto put = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++held == 8) {
                bitsOut.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                held = 0;
            }
        }
    };
    put(model->code['A'], model->codeLength['A']);
    HtLzCountSymbol(*model, 'A');
    int symbol = kLzFirstMatch + 1 * 9 + 8;
    put(model->code[symbol], model->codeLength[symbol]);
    put(127, 7);
    put(0, 8);
    bitsOut.push_back(0);
    std::vector<uint8_t> stream = {2, 1, 0, 0}; // 258
    stream.insert(stream.end(), bitsOut.begin(), bitsOut.end());
    auto decoder = std::make_unique<HtLzDecoder>();
    std::vector<uint8_t> out(300, 0);
    ASSERT_EQ(HtLzDecode(*decoder, stream.data(), stream.size(), out.data(), out.size()), 258u);
    for (int i = 0; i < 258; ++i)
        ASSERT_EQ(out[i], 'A') << i;
    // The same stream into a smaller output is refused, never written past.
    std::vector<uint8_t> small(100, 0);
    EXPECT_EQ(HtLzDecode(*decoder, stream.data(), stream.size(), small.data(), small.size()), 0u);
}

TEST(LzDecode, CodesCoverTheLookupAndStayWithinTwelveBits) {
    auto model = std::make_unique<HtLzModel>();
    HtLzModelStart(*model);
    std::mt19937 rng(5);
    for (int i = 0; i < 20000; ++i)
        HtLzCountSymbol(*model,
                        static_cast<int>(std::min<uint32_t>(rng() % 64 * (rng() % 7), kLzSymbols - 1)));
    for (int s = 0; s < kLzSymbols; ++s) {
        ASSERT_GE(model->codeLength[s], 1);
        ASSERT_LE(model->codeLength[s], 12);
        int k = model->codeLength[s];
        EXPECT_EQ(model->lookup[model->code[s] << (12 - k)], s);
    }
}

// Mutated and truncated packed streams under AddressSanitizer: any code, never a stray access.
TEST(PackedResource, MutatedStreamsStayInBounds) {
    Bytes data = runHeavy(8000, 6);
    Bytes good = HtResPack(data.data(), data.size(), false);
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        Bytes b = good;
        int flips = 1 + rng() % 8;
        for (int i = 0; i < flips; ++i)
            b[12 + rng() % (b.size() - 12)] ^= static_cast<uint8_t>(1 + rng() % 255);
        if (round % 3 == 0)
            b.resize(12 + rng() % (b.size() - 12));
        Loaded l(b);
        if (l.code == 0) {
            uint32_t unpacked = b[12] | (b[13] << 8) | (b[14] << 16) | (uint32_t(b[15]) << 24);
            EXPECT_EQ(l.view.size(), unpacked);
        }
    }
}

} // namespace
