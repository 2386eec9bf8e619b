// DEVMODE version conversion and the reading of the status-information module's reply: both take
// outside data, so hostile headers and replies must give -1 (or null) without a read past them.
#include "entry/dev_mode_convert.h"
#include "entry/monitor_launch.h"

#include "dev_mode_record.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A DEVMODE block of exactly the size its header announces, so that the sanitizer sees any overrun.
struct Block {
    std::unique_ptr<BYTE[]> bytes;
    size_t size;
    Block(WORD version, WORD publicSize, WORD extra, BYTE fill)
        : bytes(new BYTE[size_t(publicSize) + extra]), size(size_t(publicSize) + extra) {
        std::memset(bytes.get(), fill, size);
        auto* dm = this->dm();
        dm->dmSpecVersion = 0x401;
        dm->dmDriverVersion = version;
        dm->dmSize = publicSize;
        dm->dmDriverExtra = extra;
    }
    DEVMODEW* dm() { return reinterpret_cast<DEVMODEW*>(bytes.get()); }
    uint32_t word(size_t at) const {
        uint32_t v;
        std::memcpy(&v, bytes.get() + at, 4);
        return v;
    }
    void setWord(size_t at, uint32_t v) { std::memcpy(bytes.get() + at, &v, 4); }
};

constexpr WORD kOldExtra = 18616; // a 1320 private part: the end word 12 bytes earlier

TEST(ConvertDevModeVersion, AnOldFormatMovesItsEndWordToTheCurrentPlace) {
    Block source(1320, 220, kOldExtra, 0x11), target(1333, 220, 18628, 0);
    source.setWord(18832, 0x00AB1000);
    EXPECT_EQ(ConvertDevModeVersion(source.dm(), target.dm()), 220 + kOldExtra);
    EXPECT_EQ(target.word(18844), 0x00AB1000u);
    EXPECT_EQ(target.bytes[220], 0x11);
    EXPECT_EQ(target.bytes[18831], 0x11);
    // The header is the target's own.
    EXPECT_EQ(target.dm()->dmDriverVersion, 1333);
    EXPECT_EQ(target.dm()->dmDriverExtra, 18628);
    EXPECT_EQ(target.dm()->dmSpecVersion, 0x401);
}

TEST(ConvertDevModeVersion, ANewerSourceIntoAnOlderTargetFails) {
    Block source(1333, 220, 18628, 0x22), target(1320, 220, kOldExtra, 0);
    EXPECT_EQ(ConvertDevModeVersion(source.dm(), target.dm()), -1);
    Block tooOld(1314, 220, 18628, 0), current(1333, 220, 18628, 0);
    EXPECT_EQ(ConvertDevModeVersion(tooOld.dm(), current.dm()), -1);
    EXPECT_EQ(ConvertDevModeVersion(nullptr, current.dm()), -1);
}

TEST(ConvertDevModeVersion, EqualFormatsCopyThePrivatePartAndA188HeaderIsSpec320) {
    Block source(1333, 220, 18628, 0x33), target(1333, 220, 18628, 0);
    EXPECT_EQ(ConvertDevModeVersion(source.dm(), target.dm()), 18848);
    EXPECT_EQ(std::memcmp(source.bytes.get() + 72, target.bytes.get() + 72, 18848 - 72), 0);
    Block small(1333, 188, 0, 0);
    EXPECT_EQ(ConvertDevModeVersion(source.dm(), small.dm()), 188);
    EXPECT_EQ(small.dm()->dmSpecVersion, 0x320);
    EXPECT_EQ(small.dm()->dmSize, 188);
}

TEST(ConvertDevModeVersion, HostileHeadersGiveMinusOneWithoutAReadPastThem) {
    struct Case {
        WORD sourceSize, sourceExtra, targetSize, targetExtra;
    } cases[] = {
        {221, 0, 220, 18628}, {220, 18629, 220, 18628}, {187, 0, 220, 18628},
        {220, 18628, 300, 0}, {220, 18628, 220, 20000}, {220, 18628, 100, 0},
    };
    for (const Case& c : cases) {
        Block source(1333, c.sourceSize, c.sourceExtra, 1), target(1333, c.targetSize, c.targetExtra, 0);
        EXPECT_EQ(ConvertDevModeVersion(source.dm(), target.dm()), -1) << c.sourceSize << " " << c.targetSize;
    }
    // An old source too short to hold its end word, and a target too short for the moved one.
    Block shortSource(1320, 220, 100, 1), target(1333, 220, 18628, 0);
    EXPECT_EQ(ConvertDevModeVersion(shortSource.dm(), target.dm()), -1);
    Block oldSource(1320, 220, kOldExtra, 1), shortTarget(1333, 220, 18000, 0);
    EXPECT_EQ(ConvertDevModeVersion(oldSource.dm(), shortTarget.dm()), -1);
}

TEST(CopyDevModeToCaller, WritesNoMoreThanTheCallerHas) {
    Block working(1333, 220, 18628, 0x44);
    Block input(1333, 220, 18628, 0);
    std::vector<BYTE> out(18848 + 16, 0xEE);
    EXPECT_EQ(CopyDevModeToCaller(working.dm(), nullptr, reinterpret_cast<DEVMODEW*>(out.data()), 100), 1);
    EXPECT_EQ(out[99], 0x44);
    EXPECT_EQ(out[100], 0xEE);
    // An input announcing a smaller private part gets the working settings in its own format.
    input.dm()->dmDriverExtra = 1000;
    EXPECT_EQ(CopyDevModeToCaller(working.dm(), input.dm(), reinterpret_cast<DEVMODEW*>(out.data()), 18848),
              1);
    EXPECT_EQ(reinterpret_cast<DEVMODEW*>(out.data())->dmDriverExtra, 1000);
    EXPECT_EQ(out[1219], 0x44);
    EXPECT_EQ(out[1220], 0xEE);
    EXPECT_EQ(CopyDevModeToCaller(working.dm(), input.dm(), reinterpret_cast<DEVMODEW*>(out.data()), 1000),
              0);
}

// A reply whose string slots point where the test says.
struct Reply {
    std::vector<BYTE> bytes = std::vector<BYTE>(96, 0);
    void point(size_t slot, const void* at) {
        const UINT_PTR p = reinterpret_cast<UINT_PTR>(at);
        std::memcpy(bytes.data() + slot, &p, sizeof p);
    }
};

TEST(ReplyString, CountsOnlyTextsThatLieWhollyInTheReply) {
    Reply r;
    const char16_t inside[] = u"Watchloop.exe";
    std::memcpy(r.bytes.data() + 64, u"ab", 6);
    r.point(kReplyMonitorProgram, r.bytes.data() + 64);
    EXPECT_EQ(std::u16string(ReplyString(r.bytes.data(), r.bytes.size(), kReplyMonitorProgram)), u"ab");
    // Offset 60 is unaligned and still read.
    r.point(kReplyLibrary, r.bytes.data() + 64);
    EXPECT_NE(ReplyString(r.bytes.data(), r.bytes.size(), kReplyLibrary), nullptr);
    r.point(kReplyMonitorProgram, inside);
    EXPECT_EQ(ReplyString(r.bytes.data(), r.bytes.size(), kReplyMonitorProgram), nullptr);
    // A text without its terminator inside the reply.
    for (size_t i = 88; i < 96; ++i)
        r.bytes[i] = 'x';
    r.point(0, r.bytes.data() + 88);
    EXPECT_EQ(ReplyString(r.bytes.data(), r.bytes.size(), 0), nullptr);
    // A slot that itself lies past the reply.
    EXPECT_EQ(ReplyString(r.bytes.data(), 30, kReplyMonitorProgram), nullptr);
}

TEST(ReplyString, PrinterNamesThatCouldBreakACommandLineAreRefused) {
    EXPECT_TRUE(IsSafePrinterName(u"Labels (copy 1)"));
    EXPECT_FALSE(IsSafePrinterName(u"La\"bels"));
    EXPECT_FALSE(IsSafePrinterName(u"La\rbels"));
    EXPECT_FALSE(IsSafePrinterName(u"La\nbels"));
    EXPECT_FALSE(IsSafePrinterName(nullptr));
}

} // namespace
