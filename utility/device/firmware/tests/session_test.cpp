// The device session: the protocol's fixed bytes, the status reply reader, and the dialogue against the
// printer emulator on its serial line, its USB printing port in packet mode and its HID side.
#include "data_file.h"
#include "discovery.h"
#include "device_session.h"
#include "process.h"
#include "rcc_frame.h"
#include "scx_record_file.h"
#include "sim_fixture.h"
#include "status_reply.h"

#include <gtest/gtest.h>
#include <vkr/clock.h>
#include <vkr/testing/fake_usb_device.h>
#include <vkr/testing/machine.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

using namespace romwriter;
using namespace simtest;

namespace {

using Bytes = std::vector<uint8_t>;
// Path fixed at compile time through VKR_FIRMWARE_DIR. Tests copy a file from here into the
// machine's own root before opening it for a transfer, while flashIs reads the reference image in
// place.
const fs::path kSessionData = VKR_FIRMWARE_DIR;

// Copies by the view's length, so zero bytes inside a constant survive. kEnterPacketMode starts
// with three of them, and a conversion that stopped at the first zero would compare nothing.
Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes hexBytes(const std::string& s) {
    return fromHex(s);
}

// Pins each constant to literal hex, independent of how the header spells it. Two pairs differ in
// little: kEnterRccNoLf is kEnterRcc without its final 0A, and the two version controls differ
// only in their last byte, 00 against 03.
TEST(SessionFrames, EveryFixedStringIsExact) {
    struct {
        std::string_view bytes;
        const char* hex;
    } golden[] = {
        {kEnterPacketMode,
         "00 00 00 1B 01 40 4F 4A 4C 20 31 32 38 34 2E 34 0A 40 4F 4A 4C 20 20 20 20 20 0A"},
        {kResetPrinter,
         "1B 01 1B 01 40 4F 4A 4C 20 0D 0A 40 4F 4A 4C 20 50 52 49 4E 54 45 52 52 45 53 45 54 20 45 "
         "58 45 43 0D 0A"},
        {kEnterRcc, "1B 01 40 4F 4A 4C 20 45 4E 54 45 52 20 4C 41 4E 47 55 41 47 45 20 3D 20 52 43 43 0D 0A"},
        {kEnterRccNoLf,
         "1B 01 40 4F 4A 4C 20 45 4E 54 45 52 20 4C 41 4E 47 55 41 47 45 20 3D 20 52 43 43 0D"},
        {kOjlId, "1B 01 40 4F 4A 4C 20 49 44 0D 0A"},
        {kCtlLoaderState, "66 6C 01 00 01"},
        {kCtlVersion00, "76 69 01 00 00"},
        {kCtlVersion03, "76 69 01 00 03"},
        {kCtlStatus, "73 74 01 00 01"},
    };
    for (const auto& g : golden)
        EXPECT_EQ(bytesOf(g.bytes), hexBytes(g.hex)) << g.hex;
    // The expected block reads as 1B 28 52, a low-byte-first length 08 00, eight bytes (a zero and
    // "REMOTE1"), the command "ST" with length 02 00 and data 00 01, then 1B 00 00 00. That is 5 +
    // 8 + 6 + 4 = 23 bytes, the size the status-off block must have as well.
    EXPECT_EQ(RemoteBlock(kRemoteStatusOn),
              hexBytes("1B 28 52 08 00 00 52 45 4D 4F 54 45 31 53 54 02 00 00 01 1B 00 00 00"));
    EXPECT_EQ(RemoteBlock(kRemoteStatusOff).size(), 23u);
    EXPECT_EQ(RemoteBlock(kRemoteVersion),
              hexBytes("1B 28 52 08 00 00 52 45 4D 4F 54 45 31 56 49 02 00 01 00 1B 00 00 00"));
    EXPECT_EQ(Bytes(kHidDeviceId.begin(), kHidDeviceId.end()), hexBytes("01 28 32 02 00 30 3F"));
    EXPECT_EQ(Bytes(kHidState.begin(), kHidState.end()), hexBytes("01 28 33 02 00 30 01"));
}

// A frame is 1B 7C 00, a length with its low byte first, two key bytes, the command, the command's
// complement, the command rotated right by one bit, then the payload. The length counts from the
// key on: 5 without payload, 0F (15) with the ten test bytes. For command 21 the checks are DE and
// 90; the 90 shows that the low bit wraps round to the top instead of being dropped.
TEST(SessionFrames, RccFramesCarryLengthKeyAndCommandChecks) {
    Bytes test = RccFrame(0, 0, kRccTestLine, kTestLineBytes.data(), kTestLineBytes.size());
    EXPECT_EQ(test, hexBytes("1B 7C 00 0F 00 00 00 74 8B 3A 00 01 02 04 08 10 20 40 80 FF"));
    EXPECT_EQ(RccFrame(0, 0, kRccFirmwareVersion), hexBytes("1B 7C 00 05 00 00 00 21 DE 90"));
    // Key 12345 = 0x3039: its complement 0xCFC6, high byte first.
    uint16_t k = static_cast<uint16_t>(~12345);
    // The key bytes go in as CF C6, already complemented by the caller, because RccFrame places
    // its two key arguments as they are given. Command 76 yields the checks 89 and 3B.
    EXPECT_EQ(RccFrame(static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k), kRccMemorySize),
              hexBytes("1B 7C 00 05 00 CF C6 76 89 3B"));
    const char sr[] = "7100";
    // Ten bytes of frame around four of payload. The length is passed as 4, so the terminator of
    // the string stays out of the frame.
    EXPECT_EQ(RccFrame(0, 0, kRccSetSerialSettings, reinterpret_cast<const uint8_t*>(sr), 4).size(), 14u);
}

// Three pure mappings that the rest of the session builds on. A status byte turns into a result
// code, where 0 is success and a byte without a meaning of its own, such as 02 or 85, falls to
// 65535.
TEST(SessionFrames, StatusBytesSpeedsAndWriteTimeouts) {
    struct {
        uint8_t status;
        int32_t result;
    } statuses[] = {{0x84, 0},   {0xFF, 0},   {0x00, 100}, {0xC0, 100}, {0x01, 561},   {0x04, 563},
                    {0x24, 567}, {0x7D, 573}, {0x7E, 574}, {0x7F, 568}, {0x02, 65535}, {0x85, 65535}};
    for (const auto& s : statuses)
        EXPECT_EQ(StatusByteToResult(s.status), s.result) << int(s.status);
    // The digit is the speed code and the index is two less: '7' gives 5, which is the 38400 bit/s
    // of the serial tests. A character that is no digit gives 6, the same as '8'. The loop counts
    // over baud, so the terminator of speeds is not tried.
    const char speeds[] = "0123456789x";
    const int32_t baud[] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 6};
    for (size_t i = 0; i < sizeof baud / sizeof baud[0]; ++i)
        EXPECT_EQ(BaudIndexOfSpeed(speeds[i]), baud[i]) << speeds[i];
    // The timeout halves with each step up in speed: 16000 ms at index 0, 16000 / 8 = 2000 at
    // index 3, and 16000 * 4 = 64000 at index -2. Slower lines need the longer wait for the same
    // amount of data.
    EXPECT_EQ(WriteTimeoutOfBaud(0), 16000u);
    EXPECT_EQ(WriteTimeoutOfBaud(1), 8000u);
    EXPECT_EQ(WriteTimeoutOfBaud(2), 4000u);
    EXPECT_EQ(WriteTimeoutOfBaud(-1), 32000u);
    EXPECT_EQ(WriteTimeoutOfBaud(-2), 64000u);
    EXPECT_EQ(WriteTimeoutOfBaud(3), 2000u);
}

// One parser serves both reply forms and its return value tells which one came. The caller has to
// look at it before using the buffers: the text form leaves digits as a string ("04"), the binary
// form leaves the raw byte (0x04) in the first position.
TEST(StatusReplies, TextAndBinaryFormsAndTheirBounds) {
    char st[8], er[8], rv[16];
    std::string text = "@BDC ST\r\nST:04;ER:10;RV:1.00;\x0C";
    EXPECT_EQ(ParseStatusReply(reinterpret_cast<const uint8_t*>(text.data()), text.size(), st, sizeof st, er,
                               sizeof er, rv, sizeof rv),
              kStatusText);
    EXPECT_STREQ(st, "04");
    EXPECT_STREQ(er, "10");
    EXPECT_STREQ(rv, "1.00");

    Bytes bin = bytesOf("@BDC ST2\r\n");
    // Each item is an identifier, a length and that many bytes: 3 + 3 + 6 + 5 = 17 bytes here. The
    // header "@BDC ST2\r\n" takes ten bytes, so the two-byte length field, low byte first, sits at
    // offsets 10 and 11 and the items start at 12.
    Bytes items{0x01, 0x01, 0x04, 0x02, 0x01, 0x10, 0x08, 0x04, '1',
                '.',  '0',  '0',  0x1F, 0x03, 'S',  'N',  '1'};
    bin.push_back(static_cast<uint8_t>(items.size()));
    bin.push_back(0);
    bin.insert(bin.end(), items.begin(), items.end());
    ASSERT_EQ(ParseStatusReply(bin.data(), bin.size(), st, sizeof st, er, sizeof er, rv, sizeof rv),
              kStatusBinary);
    EXPECT_EQ(st[0], 0x04);
    EXPECT_EQ(er[0], 0x10);
    EXPECT_STREQ(rv, "1.00");
    char two[3];
    // The return value is the item's full length, 3, even though only two characters and a
    // terminator fit. A caller can therefore tell a cut value from a whole one. An absent item
    // gives -1, which keeps it apart from an item of length zero.
    EXPECT_EQ(FindStatusItem(bin.data(), bin.size(), 0x1F, two, sizeof two), 3);
    EXPECT_STREQ(two, "SN") << "size - 1 bytes at most";
    EXPECT_EQ(FindStatusItem(bin.data(), bin.size(), 0x05, two, sizeof two), -1);

    // Claims beyond what came: the length field past the bytes, an item past the length field.
    Bytes longer = bin;
    // The field now says 18 while only 17 bytes follow it, so the reply is rejected whole instead
    // of being read past its end.
    longer[10] = static_cast<uint8_t>(items.size() + 1);
    EXPECT_EQ(ParseStatusReply(longer.data(), longer.size(), st, sizeof st, er, sizeof er, rv, sizeof rv), 0);
    Bytes shortField = bin;
    // The revision item starts at offset 6 and needs 2 + 4 bytes, so it ends at 12, beyond the
    // claimed 10. The two complete items before it do not save the reply.
    shortField[10] = 10; // cuts the revision item in two
    EXPECT_EQ(
        ParseStatusReply(shortField.data(), shortField.size(), st, sizeof st, er, sizeof er, rv, sizeof rv),
        0);
    // Eleven bytes hold the header and only half of the length field.
    EXPECT_EQ(ParseStatusReply(bin.data(), 11, st, sizeof st, er, sizeof er, rv, sizeof rv), 0);
    std::string other = "@BDC PS\r\nvi:00:NA;\xFF";
    EXPECT_EQ(ParseStatusReply(reinterpret_cast<const uint8_t*>(other.data()), other.size(), st, sizeof st,
                               er, sizeof er, rv, sizeof rv),
              0);
}

// Items count from zero, and both ',' and ';' separate them: "1", "3", "1.00", "FW.BSF". An empty
// item and an index past the end both return 0, so callers cannot tell them apart. A value too
// long for the buffer is cut to size - 1 characters and still returns 1.
TEST(StatusReplies, ListItems) {
    char item[8];
    EXPECT_EQ(GetListItem("1,3,1.00;FW.BSF", 2, item, sizeof item), 1);
    EXPECT_STREQ(item, "1.00");
    EXPECT_EQ(GetListItem("1,3,1.00;FW.BSF", 3, item, sizeof item), 1);
    EXPECT_STREQ(item, "FW.BSF");
    EXPECT_EQ(GetListItem("1,,x", 1, item, sizeof item), 0);
    EXPECT_EQ(GetListItem("1,2", 4, item, sizeof item), 0);
    EXPECT_EQ(GetListItem("1,ABCDEFGHIJ", 1, item, sizeof item), 1);
    EXPECT_STREQ(item, "ABCDEFG");
}

// Fixture that puts a CDeviceSession on top of the emulated machine. A test starts the emulator
// first, then calls connect with a descriptor for the same port, and steers the printer's answers
// with setState while the session is open.
class Session : public SimMachine {
protected:
    // The session goes first, so that it is released while the machine and its port still exist.
    void TearDown() override {
        session.reset();
        SimMachine::TearDown();
    }
    // An ASSERT in a helper returns only from the helper: after a failed connect the test body
    // goes on, with a session object that is present but not connected. The error log is printed
    // to show why.
    void connect(const PortDescriptor& d) {
        session = std::make_unique<CDeviceSession>();
        ASSERT_NE(session->Connect(&d), 0) << slurp(m.root() / "vk1.err");
    }
    // The line as the printer's own settings have it: 9600 bit/s for the level-1 model, 38400 for level 4.
    static PortDescriptor com(int32_t baudIndex = 5, int32_t dataBits = 8, int32_t parity = 0) {
        // Zeroing sets the fields not named below; stopBits stays 0, which stands for one stop
        // bit. comIndex counts from zero, so 2 is the COM3 given to the emulator.
        PortDescriptor d{};
        d.kind = kPortCom;
        d.syncMode = 1;
        d.comIndex = 2;
        d.baudIndex = baudIndex;
        d.dataBits = dataBits;
        d.parity = parity;
        d.readTotalConstant = 50;
        d.writeTotalConstant = 2000;
        return d;
    }
    // Asks the operating system for the line's settings instead of trusting the session's
    // descriptor. Trailing newlines are dropped so that the answer can be compared as a whole
    // string.
    std::string stty(const std::string& what) {
        Result r = runPath(m, "/bin/stty", {"-F", (m.root() / "dev" / "COM3").string(), what});
        while (!r.out.empty() && r.out.back() == '\n')
            r.out.pop_back();
        return r.out;
    }
    // Compares contents, not records: both sides are filled with 0xFF over the same 2 MiB range,
    // so differently split records or gaps that one side leaves out make no difference, while a
    // byte that differs anywhere does.
    bool flashIs(const std::string& image) {
        Result r = runPath(m, "/usr/bin/srec_cmp",
                           {(kSessionData / image).string(), "-fill", "0xFF", "0", "0x200000",
                            (out / "flash.srec").string(), "-fill", "0xFF", "0", "0x200000"});
        return r.status == 0;
    }
    std::unique_ptr<CDeviceSession> session;
};

TEST_F(Session, TheFirmwareLanguageOnTheSerialLine) {
    start(testModel("rcc-level4"), {"--com", "COM3"});
    connect(com());
    FastClock fast;
    char text[128];
    EXPECT_EQ(session->SupportsClass(102), 1);
    EXPECT_EQ(session->SupportsClass(130), 0);
    EXPECT_EQ(session->ReadModelName(102, text, sizeof text), 1);
    EXPECT_STREQ(text, "VK-T102");
    // A status frame that does not lead with "1" is no status.
    setState("[faults]\nstatus-lead-2 = yes\n");
    // EnterRccLanguage reports success as 0, unlike the reading methods around it, which return 1.
    ASSERT_EQ(session->EnterRccLanguage(), 0);
    int32_t status = session->ReadStatusByte(60);
    EXPECT_EQ(status, 0xC0) << "\"2\" 00 00";
    EXPECT_EQ(StatusByteToResult(static_cast<uint8_t>(status)), 100);
    setState("");
    ASSERT_EQ(session->ReadModelName(102, text, sizeof text), 1);
    ASSERT_EQ(session->EnterRccLanguage(), 0);
    status = session->ReadStatusByte(60);
    EXPECT_EQ(status, 0x84) << "ready for records after the id and the switch";
    EXPECT_EQ(StatusByteToResult(static_cast<uint8_t>(status)), 0);
    EXPECT_EQ(session->ReadRccVersion(text, sizeof text), 0) << "no key: the printer refuses the frame";
    // The plain key is given here, not its complement. The level-1 model further down answers the
    // same query without a key.
    session->SetKey(12345);
    ASSERT_EQ(session->ReadRccVersion(text, sizeof text), 1);
    EXPECT_STREQ(text, "4");
    EXPECT_EQ(session->ReadFirmwareVersion(102, text, sizeof text), 1);
    EXPECT_STREQ(text, "0.90");
    EXPECT_EQ(session->ReadSerialNumberRcc(text, sizeof text), 1);
    EXPECT_STREQ(text, "T00000102A");
    EXPECT_EQ(session->ReadBoardId(text, sizeof text), 1);
    EXPECT_STREQ(text, "VKRB01");
    int32_t size = 0;
    EXPECT_EQ(session->ReadMemorySize(&size), 1);
    // The reported size is checked before it is accepted: 3 is refused, while 16 is taken and
    // scaled by 1024 to 16384.
    setState("[faults]\nsize = 3\n");
    EXPECT_EQ(session->ReadMemorySize(&size), 0);
    setState("[faults]\nsize = 16\n");
    EXPECT_EQ(session->ReadMemorySize(&size), 1);
    EXPECT_EQ(size, 16384);
    setState("[faults]\nvr-missing-once = yes\n");
    // The result is more than yes or no: 2 means the version came on the second request, 3 that
    // two answers lacked it, 0 that nothing answered. Since 3 is nonzero too, testing for nonzero
    // does not prove that text was filled.
    EXPECT_EQ(session->ReadFirmwareVersionRcc(text, sizeof text), 2) << "asked a second time";
    EXPECT_STREQ(text, "0.90");
    setState("[faults]\nvr-missing = yes\n");
    EXPECT_EQ(session->ReadFirmwareVersionRcc(text, sizeof text), 3) << "missing in both answers";
    setState("[faults]\nrcc-silent = yes\n");
    EXPECT_EQ(session->ReadFirmwareVersionRcc(text, sizeof text), 0) << "no answer";
    EXPECT_EQ(session->TestLine(), 0);
    EXPECT_EQ(session->ReadStatusByte(1), 0) << "nothing within the second";
    setState("");
    EXPECT_EQ(session->TestLine(), 1);

    // Outside packet mode the exact-answer wait writes and reads the port itself.
    uint16_t k = static_cast<uint16_t>(~12345);
    // The frame is built by hand, so it has to carry the complement of the same key that SetKey
    // received, or the printer would refuse it.
    Bytes frame = RccFrame(static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k), kRccVersion);
    const std::string want = "RCC:4;\x0C";
    EXPECT_EQ(session->WriteDataAndExpect(frame.data(), static_cast<int32_t>(frame.size()), want.data(),
                                          static_cast<int32_t>(want.size()), 2000),
              1);
    EXPECT_EQ(
        session->WriteDataAndExpect(frame.data(), static_cast<int32_t>(frame.size()), "RCC:5;\x0C", 7, 2000),
        0);
    EXPECT_EQ(session->WriteAndExpect(frame.data(), static_cast<int32_t>(frame.size()), want.data(), 7, 100),
              0)
        << "the control channel needs packet mode";
}

// The line already runs at 38400, so the speed checks alone would pass without any negotiation.
// The change from seven data bits and even parity to eight and none is what shows that it took
// effect.
TEST_F(Session, SerialSpeedNegotiationAndItsUndoing) {
    start(testModel("rcc-level4"), {"--com", "COM3"});
    // Seven data bits and even parity at first; a pseudo-terminal keeps only speed and stop bits, so the
    // descriptor shows the rest.
    connect(com(5, 7, 2));
    FastClock fast;
    session->SetKey(12345);
    ASSERT_EQ(session->EnterRccLanguage(), 0);
    ASSERT_EQ(session->NegotiateSerialSpeed(), 1) << slurp(m.root() / "vk1.err");
    // "7100": 38400 bit/s, 8 data bits, no parity, one stop bit, on both ends.
    EXPECT_EQ(session->descriptor().baudIndex, 5);
    EXPECT_EQ(session->descriptor().dataBits, 8);
    EXPECT_EQ(session->descriptor().parity, 0);
    EXPECT_EQ(session->descriptor().stopBits, 0);
    EXPECT_EQ(stty("speed"), "38400");
    std::string a = stty("-a");
    EXPECT_NE(a.find(" -cstopb "), std::string::npos) << a;
    EXPECT_NE(slurp(out / "device.json").find("\"emulator\": \"38400 8N1\""), std::string::npos);
    EXPECT_EQ(session->RestoreSerialSettings(), 1);
    EXPECT_EQ(session->descriptor().dataBits, 7);
    EXPECT_EQ(session->descriptor().parity, 2);
    // The write timeout belongs to the saved settings as well and must come back with the framing.
    EXPECT_EQ(session->descriptor().writeTotalConstant, 2000u);
    session->RestoreSerialSettings();

    // Negotiation depends on the line test: when the printer reports it bad, the call fails.
    setState("[faults]\ntest-line-ng = yes\n");
    EXPECT_EQ(session->NegotiateSerialSpeed(), 0);
}

TEST_F(Session, RecordTransferOnTheSerialLine) {
    start(testModel("rcc-level4"), {"--com", "COM3"});
    // Waits until the emulator has published its state, since the digest read next is the baseline
    // for the refused transfer.
    ASSERT_TRUE(waitFor("restarts", "0"));
    std::string before = member("flash-digest");
    fs::copy_file(kSessionData / "fw102.rcc", m.root() / "fw102.rcc");
    CScxRecordFile reader;
    std::string path = (m.root() / "fw102.rcc").string();
    ASSERT_EQ(reader.PrepareRecordSet(path.c_str(), 2048), 0);
    CBSTFile file(path, &reader);
    connect(com());
    FastClock fast;
    std::vector<int32_t> steps;
    // The lambda captures nothing, so it can be passed as a plain callback; the vector's address
    // travels through the integer argument and must outlive the transfer.
    auto progress = [](int32_t perMille, intptr_t v) {
        reinterpret_cast<std::vector<int32_t>*>(v)->push_back(perMille);
    };

    // A wrong item checksum: refused with 7F, the printer reset, the flash as it was.
    auto* set = const_cast<CSCXFormatRecordInfoManager*>(reader.FindRecordSet(2048));
    ASSERT_NE(set, nullptr);
    ASSERT_FALSE(set->entries.empty());
    set->entries[0].items.items[0].checksum ^= 0x55;
    EXPECT_EQ(session->SendRccRecords(&file, 2048, progress, reinterpret_cast<intptr_t>(&steps)), 568);
    EXPECT_TRUE(waitFor("last-result", "refused"));
    EXPECT_EQ(member("version"), "0.90");
    EXPECT_EQ(member("flash-digest"), before);
    set->entries[0].items.items[0].checksum ^= 0x55;

    // Drops the steps of the refused transfer; otherwise the ordering check would span two
    // separate runs.
    steps.clear();
    EXPECT_EQ(session->SendRccRecords(&file, 2048, progress, reinterpret_cast<intptr_t>(&steps)), 0);
    EXPECT_TRUE(waitFor("version", "TST2002")) << slurp(out / "device.json");
    EXPECT_TRUE(flashIs("fw102.image.srec"));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), 1000);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));

    CBSTFile none((m.root() / "none").string(), nullptr);
    EXPECT_EQ(session->SendRccRecords(&none, 2048, nullptr, 0), 65535);
    EXPECT_EQ(session->SendRccRecords(&file, 4096, nullptr, 0), 65535) << "no set of that size";
}

TEST_F(Session, ARefusedBlockOnComResetsAndWaits) {
    start(testModel("rcc-level1"), {"--com", "COM3"});
    connect(com(3));
    FastClock fast;
    fs::copy_file(kSessionData / "item-checksum.part1", m.root() / "bad.part1");
    CBSFile file((m.root() / "bad.part1").string());
    // Makes sure the 0 returned below comes from the printer's refusal and not from an empty file,
    // which returns 0 as well.
    ASSERT_GT(file.GetSize(), 0u);
    uint64_t from = vkr::clock::nowMs();
    EXPECT_EQ(session->SendDataFile(&file, nullptr, 0), 0);
    // The wait after the reset is part of the contract: at least ten seconds must pass on
    // vkr::clock before the call returns.
    EXPECT_GE(vkr::clock::nowMs() - from, 10000u);
    CBSFile missing((m.root() / "missing").string());
    EXPECT_EQ(missing.GetSize(), 0u);
    EXPECT_EQ(session->SendDataFile(&missing, nullptr, 0), 0);
}

// The parallel port speaks the same firmware language as the serial line.
TEST_F(Session, TheFirmwareLanguageOnTheParallelPort) {
    start(testModel("rcc-level1"), {"--lpt", "LPT1"});
    PortDescriptor d{};
    d.kind = kPortLpt;
    d.syncMode = 1;
    d.lptIndex = 0;
    d.readTotalConstant = 500;
    d.writeTotalConstant = 2000;
    connect(d);
    FastClock fast;
    char text[128];
    ASSERT_EQ(session->ReadModelName(100, text, sizeof text), 1);
    EXPECT_STREQ(text, "VK-T100");
    ASSERT_EQ(session->EnterRccLanguage(), 0);
    EXPECT_EQ(session->ReadStatusByte(60), 0x84);
    EXPECT_EQ(session->ReadFirmwareVersion(100, text, sizeof text), 1);
    EXPECT_STREQ(text, "0.90");
    // No SetKey was called: this level-1 model answers with the key left unset.
    EXPECT_EQ(session->ReadRccVersion(text, sizeof text), 1);
    EXPECT_STREQ(text, "1");
    EXPECT_EQ(session->ReadBoardId(text, sizeof text), 1);
    EXPECT_EQ(session->TestLine(), 1);
}

// The USB printing port in packet mode: image versions, status values of both reply forms, the serial
// number item and the exact-answer waits on the control channel.
TEST_F(Session, ThePrinterPortInPacketMode) {
    struct {
        const char* model;
        int32_t deviceType;
    } boards[] = {{"net-board-a", 110}, {"net-board-b", 111}};
    for (const auto& b : boards) {
        SCOPED_TRACE(b.model);
        // The old session and emulator are dropped before the next board starts, in the same order
        // as in TearDown, and the new state is written before the start so that the first reply
        // already follows it.
        session.reset();
        sim.reset();
        // item31 is decimal for the 0x1F item, and its hex pairs spell "T000000110AX".
        // ReadSerialNumber keeps the first ten of these twelve characters.
        setState("[status]\nstatus = 4\nerror = 16\nreply = binary\nitem31 = 54 30 30 30 30 30 30 31 31 30 "
                 "41 58\n");
        start(testModel(b.model), {"--usb"});
        PortDescriptor d{};
        d.kind = kPortPrn;
        d.syncMode = 1;
        d.readTotalConstant = 50;
        d.writeTotalConstant = 2000;
        connect(d);
        EXPECT_NE(session->descriptor().locationId[0], 0) << "filled after the open";
        FastClock fast;
        char text[128];
        EXPECT_EQ(session->ReadImageVersion(b.deviceType, text, sizeof text), 0) << "not in packet mode";
        // Order matters: support is queried, D4Initialize switches the port, and IsPacketMode
        // tells whether the switch held. The image version read just before returns 0 because it
        // needs that mode.
        EXPECT_EQ(session->QueryPacketSupport(), 1);
        session->D4Initialize();
        ASSERT_EQ(session->IsPacketMode(), 1);
        EXPECT_EQ(session->ReadImageVersion(b.deviceType, text, sizeof text), 1);
        EXPECT_STREQ(text, "0.90");
        EXPECT_EQ(session->ReadModelName(b.deviceType, text, sizeof text), 1);
        int32_t status = 0, error = 0;
        EXPECT_EQ(session->ReadStatusValues(b.deviceType, &status, &error), 1);
        EXPECT_EQ(status, 4);
        EXPECT_EQ(error, 16);
        EXPECT_EQ(session->ReadSerialNumber(text, sizeof text), 1);
        EXPECT_STREQ(text, "T000000110") << "ten characters of the item at most";
        int32_t mode = -1, selector = -1;
        char model[64], version[64], file[64];
        EXPECT_EQ(session->ReadDeviceIdFields(sizeof model, model, &mode, &selector, version, sizeof version,
                                              file, sizeof file),
                  1);
        EXPECT_EQ(mode, 1);
        EXPECT_STREQ(version, "0.90");
        EXPECT_NE(file[0], 0);
        const std::string head = "@BDC ST2\r\n";
        // Only the first ten bytes of the reply are compared, as the binary form goes on with its
        // length field and items. The second expectation has the same length but differs from the
        // eighth byte on, so it must fail on content.
        EXPECT_EQ(session->WriteAndExpect(kCtlStatus.data(), 5, head.data(), 10, 500), 1);
        EXPECT_EQ(session->WriteAndExpect(kCtlStatus.data(), 5, "@BDC ST\r\nX", 10, 500), 0);

        setState("[status]\nstatus = 4\nerror = 0\nreply = binary\n");
        EXPECT_EQ(session->ReadStatusValues(b.deviceType, &status, &error), 1);
        EXPECT_EQ(error, 0) << "a zero byte is a value";

        // The text form: its values are hexadecimal pairs.
        setState("[status]\nstatus = 4\nerror = 16\nreply = ascii\n");
        // Error 16 comes back from text as "10"; reading that as decimal would give 10.
        EXPECT_EQ(session->ReadStatusValues(b.deviceType, &status, &error), 1);
        EXPECT_EQ(status, 4);
        EXPECT_EQ(error, 16);
        EXPECT_EQ(session->ReadSerialNumber(text, sizeof text), 0) << "only the binary form carries it";
        // A loader side has no image to tell, whichever end its refusal has.
        for (const char* end : {"ff", "0c"}) {
            setState(std::string("mode = 0\nna-end = ") + end + "\n");
            EXPECT_EQ(session->ReadImageVersion(b.deviceType, text, sizeof text), 0) << end;
        }
    }
}

TEST_F(Session, TheHidSide) {
    start(testModel("hid-device"), {"--usb", "--hid"});
    // The USB search asks each HID device through a session of its own.
    std::vector<vkccc::DeviceRecord> found(4);
    int32_t count = 0;
    vkccc::EnumerateUsbDevices(4, found.data(), &count, vkccc::GetHidInterfaceGuid(), vkccc::kRecordHid,
                               nullptr, nullptr, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_STRNE(found[0].modelName, "");
    EXPECT_EQ(std::string(found[0].firmwareId).rfind("1,", 0), 0u) << found[0].firmwareId;
    EXPECT_STREQ(found[0].firmwareIdPart, "0.90");

    PortDescriptor d{};
    d.kind = kPortHid;
    connect(d);
    FastClock fast;
    char text[1024];
    // Success is 2 here, not 1.
    ASSERT_EQ(session->GetDeviceIdOverHid(text, sizeof text), 2);
    EXPECT_NE(std::string(text).find("BSFU:"), std::string::npos) << text;
    EXPECT_EQ(session->SupportsClass(130), 1);
    EXPECT_EQ(session->ReadModelName(130, text, sizeof text), 1);
    EXPECT_NE(text[0], 0);
    EXPECT_EQ(session->ReadFirmwareVersion(130, text, sizeof text), 1);
    EXPECT_STREQ(text, "0.90");
    int32_t mode = -1, selector = -1;
    char model[64], version[64], file[64];
    EXPECT_EQ(session->ReadDeviceIdFields(sizeof model, model, &mode, &selector, version, sizeof version,
                                          file, sizeof file),
              1);
    EXPECT_STREQ(version, "0.90");
    uint32_t v = 0;
    uint16_t v2 = 0;
    // A marker value: the check proves only that ReadHidState wrote the flags, not what they are.
    uint8_t flags = 0xEE;
    EXPECT_EQ(session->ReadHidState(&v, &v2, &flags), 1);
    EXPECT_NE(flags, 0xEE);
}

// The bidirectional library's port: status over its control channel, the model from its device id.
TEST_F(Session, TheLibraryPort) {
    // The library finds its port through a printer name, so the printer must be set up first, and
    // d.name below has to match it.
    Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "USB001"});
    ASSERT_EQ(r.status, 0) << r.err;
    setState("[status]\nstatus = 4\nerror = 16\nreply = binary\n");
    start(testModel("net-board-a"), {"--usb"});
    PortDescriptor d{};
    d.kind = kPortBdapi;
    d.syncMode = 1;
    std::strcpy(d.name, "Sim");
    d.readTotalConstant = 5000;
    connect(d);
    FastClock fast;
    int32_t status = 0, error = 0;
    EXPECT_EQ(session->ReadStatusValues(110, &status, &error), 1);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(error, 16);
    char text[128];
    EXPECT_EQ(session->ReadModelName(110, text, sizeof text), 1);
    EXPECT_NE(text[0], 0);
    // A class this port does not serve fails and also overwrites status with -1, so the 4 from the
    // earlier read cannot be mistaken for a fresh value.
    EXPECT_EQ(session->ReadStatusValues(130, &status, &error), 0) << "not a class of this port";
    EXPECT_EQ(status, -1);
}

// A reply is taken to its form feed within 1023 bytes: one of exactly 1023 is read, one whose form feed
// would be its 1024th byte is not. The emulator's remote status reply is padded with extra items.
TEST_F(Session, RepliesEndWithin1023Bytes) {
    setState("[status]\nstatus = 4\nreply = binary\n");
    start(testModel("rcc-level4"), {"--com", "COM3"});
    connect(com());
    FastClock fast;
    Bytes on = RemoteBlock(kRemoteStatusOn);
    int32_t written = 0;
    // Writes straight to the transport so that ReadReply can report the unpadded reply's length in
    // base. The status reply is then switched off again, leaving the printer as QueryStatusRemote
    // will find it.
    ASSERT_EQ(VKCCC_Write(session->transport(), 0, on.data(), static_cast<int32_t>(on.size()), &written), 1);
    char reply[1024];
    int32_t base = 0;
    ASSERT_EQ(session->ReadReply(reply, &base), 5);
    ASSERT_EQ(session->StatusReplyOff(), 1);
    ASSERT_LT(base, 500);
    // Grows the reply from base to exactly total bytes. Each extra item costs its data plus two
    // bytes for identifier and length.
    auto padded = [&](int32_t total) {
        std::string extra;
        for (int32_t left = total - base; left > 0;) {
            int32_t n = std::min(200, left - 2);
            // With 203 bytes left, 200 of data would leave one byte over. Taking 199 leaves two,
            // which the next round fills with an item without data.
            if (left - (n + 2) == 1)
                --n; // no item is one byte long
            EXPECT_NE(n, 12) << "a length byte that reads as a form feed";
            extra += "extra = 200";
            for (int32_t i = 0; i < n; ++i)
                extra += " 41";
            extra += "\n";
            left -= n + 2;
        }
        // The status lines must stay the same as those in force when base was measured, or the
        // total would be off.
        setState("[status]\nstatus = 4\nreply = binary\n" + extra);
    };
    char st[8], er[8], rv[16];
    padded(1023);
    EXPECT_EQ(session->QueryStatusRemote(st, sizeof st, er, sizeof er, rv, sizeof rv), kStatusBinary);
    EXPECT_EQ(st[0], 4);
    padded(1024);
    EXPECT_EQ(session->QueryStatusRemote(st, sizeof st, er, sizeof er, rv, sizeof rv), 0);
}

} // namespace
