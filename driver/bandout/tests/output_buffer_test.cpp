/*
 * Checks how bytes given to an OutputBuffer reach its write callback, framed and unframed. The
 * sink keeps each accepted write as its own entry, so the tests fix the boundaries between writes
 * as well as the bytes. Appended data stays pending until a block fills, a flush or packet end
 * comes, or a raster write carries the end flag. Refused writes surface as an exception from
 * Append but as a zero result from RasterWrite.
 */
#include "band_errors.h"
#include "band_test_support.h"
#include "output_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace bandout;
using namespace bandout::testing_support;

namespace {

// Neighbouring bytes differ and the values repeat only every 256, so a shifted block shows: byte 0
// is 1, while byte 32765 is 236.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

// Low byte first: FD 7F reads as 0x7FFD. The caller makes sure that at + 1 is inside the vector.
uint16_t word(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(OutputBuffer, FramedAppendBeyondOneBlockWritesAFullBlockAndKeepsTheRest) {
    Sink sink;
    OutputBuffer out(Sink::Write, &sink, true);
    auto data = pattern(40000);
    out.Append(data.data(), data.size());
    ASSERT_EQ(sink.writes.size(), 1u);
    ASSERT_EQ(sink.writes[0].size(), 0x7FFFu);
    // The header counts the payload only: 0x7FFD is 32765, and its own two bytes bring the write
    // to 0x7FFF. Of the 40000 bytes, 7235 remain.
    EXPECT_EQ(word(sink.writes[0], 0), 0x7FFD);
    EXPECT_EQ(0, std::memcmp(sink.writes[0].data() + 2, data.data(), 32765));
    EXPECT_EQ(out.Pending(), 7235u);
    out.Flush();
    ASSERT_EQ(sink.writes.size(), 2u);
    ASSERT_EQ(sink.writes[1].size(), 2u + 7235u);
    // A flushed block has the top bit set in its header: 0x8000 + 7235 is 0x9C43. The full block
    // above went out with that bit clear.
    EXPECT_EQ(word(sink.writes[1], 0), 0x9C43);
    EXPECT_EQ(0, std::memcmp(sink.writes[1].data() + 2, data.data() + 32765, 7235));
}

TEST(OutputBuffer, FramedLongAppendWritesStraightFromTheSourceBehindItsOwnHeader) {
    Sink sink;
    OutputBuffer out(Sink::Write, &sink, true);
    auto data = pattern(70000);
    out.Append(data.data(), data.size());
    // 70000 is 2 x 32765 + 4470. The first block leaves as one write with its header, the second
    // as a header and then its payload, and the rest stays pending.
    ASSERT_EQ(sink.writes.size(), 3u);
    EXPECT_EQ(sink.writes[0].size(), 0x7FFFu);
    ASSERT_EQ(sink.writes[1].size(), 2u);
    EXPECT_EQ(word(sink.writes[1], 0), 0x7FFD);
    ASSERT_EQ(sink.writes[2].size(), 32765u);
    EXPECT_EQ(0, std::memcmp(sink.writes[2].data(), data.data() + 32765, 32765));
    EXPECT_EQ(out.Pending(), 4470u);
}

TEST(OutputBuffer, UnframedFlushWritesTheBytesAloneAndControlFramesVanish) {
    Sink sink;
    OutputBuffer out(Sink::Write, &sink, false);
    auto data = pattern(10);
    out.Append(data.data(), data.size());
    out.Flush();
    out.EndPacket(3);
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0], data);
}

TEST(OutputBuffer, FramedEndPacketFlushesThenWritesTheControlFrame) {
    Sink sink;
    OutputBuffer out(Sink::Write, &sink, true);
    const uint8_t cmd[3] = {0x1B, 0x40, 0x00};
    out.Append(cmd, 3);
    out.EndPacket(10);
    out.EndPacket(13); // nothing pending: only the frame
    ASSERT_EQ(sink.writes.size(), 3u);
    // The header 0x8003 is length 3 with the top bit set. The control frames that follow have a
    // zero length word and then the packet code.
    EXPECT_EQ(sink.writes[0], (std::vector<uint8_t>{0x03, 0x80, 0x1B, 0x40, 0x00}));
    EXPECT_EQ(sink.writes[1], (std::vector<uint8_t>{0, 0, 10, 0}));
    EXPECT_EQ(sink.writes[2], (std::vector<uint8_t>{0, 0, 13, 0}));
}

TEST(OutputBuffer, RasterEndIsPaddedOncePerJob) {
    Sink sink;
    OutputBuffer out(Sink::Write, &sink, false);
    const uint8_t end[6] = {0x1B, 0x28, 0x64, 0x01, 0x00, 0x00};
    ASSERT_EQ(out.RasterWrite(end, 6, 1), 1);
    size_t total = 0;
    std::vector<uint8_t> all;
    for (auto& w : sink.writes)
        all.insert(all.end(), w.begin(), w.end());
    total = all.size();
    // Each padding block is 5 command bytes and 0x7FFF (32767) data bytes, 32772 together. The
    // writes are joined first, so the test does not depend on how the padding is split.
    ASSERT_EQ(total, 6u + 2 * 32772u);
    for (size_t block : {size_t{6}, size_t{6 + 32772}}) {
        EXPECT_EQ(std::vector<uint8_t>(all.begin() + block, all.begin() + block + 5),
                  (std::vector<uint8_t>{0x1B, 0x28, 0x64, 0xFF, 0x7F}));
        EXPECT_EQ(all[block + 5], 0);
        EXPECT_EQ(all[block + 32771], 0);
    }
    // The buffer remembers that it has padded: the same end command now goes out as its 6 bytes
    // alone.
    sink.writes.clear();
    ASSERT_EQ(out.RasterWrite(end, 6, 1), 1);
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0].size(), 6u);
    // Without the end flag nothing is flushed.
    sink.writes.clear();
    ASSERT_EQ(out.RasterWrite(end, 6, 0), 1);
    EXPECT_TRUE(sink.writes.empty());
}

TEST(OutputBuffer, ARefusedWriteThrowsAndNothingFollowsIt) {
    // The append makes three writes, so k refuses in turn the buffered block, the lone header and
    // the payload behind it.
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        Sink sink;
        sink.refuse = k;
        OutputBuffer out(Sink::Write, &sink, true);
        auto data = pattern(70000);
        bool thrown = false;
        try {
            out.Append(data.data(), data.size());
        } catch (const TextException& e) {
            thrown = true;
            EXPECT_STREQ(e.text, kSpoolerException);
        }
        EXPECT_TRUE(thrown);
        // Exactly k calls means that nothing was tried after the refusal; the refused write itself
        // is not recorded, hence k - 1 entries.
        EXPECT_EQ(sink.calls, k);
        EXPECT_EQ(sink.writes.size(), static_cast<size_t>(k - 1));
    }
    Sink sink;
    sink.refuse = 1;
    OutputBuffer out(Sink::Write, &sink, true);
    const uint8_t b[2] = {1, 2};
    // RasterWrite must turn the refusal into a 0 result, since an exception here would fail the
    // test.
    EXPECT_EQ(out.RasterWrite(b, 2, 1), 0);
    EXPECT_EQ(out.RasterWrite(b, -1, 0), 0);
}

} // namespace
