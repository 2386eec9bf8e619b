// The chip reply reader and the profile's cartridge entries: both read what others wrote.
#include "ink_info_dlg.h"
#include "resource_modules.h"

#include <gtest/gtest.h>
#include <vkr/testing/machine.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string kHeader = "@BDC PS\r\n";

// Runs the reader on record 2 of four and copies that record out, so the index argument is
// exercised too. The size is passed, so the reply needs no terminator.
int Analyze(const std::string& reply, CsicInfoRecord& out) {
    CsicInfoRecord records[4];
    // A leftover LOG shows whether the reader resets the record: the "no items" row expects an
    // empty LOG with result 1.
    records[2].LOG = "stale";
    int r = CInkInfoDlg::AnalyzeInfomationData(reinterpret_cast<const BYTE*>(reply.data()), int(reply.size()),
                                               records, 2);
    out = records[2];
    return r;
}

TEST(CsicReply, FullReplyFillsEveryField) {
    CsicInfoRecord r;
    // Item values are hexadecimal in either case: PDY:10 is expected as 16, PDM:0B as 11 and
    // IK1:7f as 0x7F.
    ASSERT_EQ(Analyze(kHeader + "II:01;PDY:10;PDM:0B;IC1:0012;IC2:0034;IK1:7f;IK2:A0;LOG:ABC;\x0C", r), 1);
    EXPECT_EQ(r.FormatVersion, 1);
    EXPECT_EQ(r.PDY, 16);
    EXPECT_EQ(r.PDM, 11);
    EXPECT_EQ(r.IC1, 0x0012);
    EXPECT_EQ(r.IC2, 0x0034);
    EXPECT_EQ(r.IK1, 0x7F);
    EXPECT_EQ(r.IK2, 0xA0);
    EXPECT_EQ(r.LOG, "ABC");
    EXPECT_EQ(r.reserved1, -1);
    EXPECT_EQ(r.reserved2[0], 0xFF);
}

TEST(CsicReply, Cases) {
    struct Case {
        const char* what;
        std::string reply;
        int result;
        uint16_t ic1;
        const char* log;
    };
    // The second accepted end byte beside 0x0C. Where char is signed this is -1, and reading it as
    // BYTE in Analyze gives 0xFF again.
    const std::string ff(1, char(0xFF));
    // Failing rows state IC1 too, which pins how far the reader got: without the end byte the
    // result is -1 but IC1 is already 0x0012, while IC1:12 leaves 0xFFFF. A bad digit in a value
    // of full length is milder: 00G2 leaves IC1 unknown and the reply still succeeds.
    const Case cases[] = {
        {"lower-case tag, 0xFF end", kHeader + "ii:02;IC1:ABCD;" + ff, 1, 0xABCD, ""},
        {"unknown item skipped", kHeader + "II:01;XX:5;IC1:0012;LOG:;\x0C", 1, 0x0012, ""},
        {"no end byte", kHeader + "II:01;PDY:10;PDM:0B;IC1:0012;IC2:0034;LOG:ABC;", -1, 0x0012, "ABC"},
        {"IC1 with two digits", kHeader + "II:01;IC1:12;\x0C", -1, 0xFFFF, ""},
        {"value past the end", kHeader + "II:01;IC1:00", -1, 0xFFFF, ""},
        {"LOG without its ';'", kHeader + "II:01;LOG:ABC\x0C", -1, 0xFFFF, "ABC\x0C"},
        {"bad hex pair stays unknown", kHeader + "II:01;IC1:00G2;\x0C", 1, 0xFFFF, ""},
        {"no items", kHeader + "II:01;\x0C", 1, 0xFFFF, ""},
        {"too short for the tag", kHeader + "II", -1, 0xFFFF, ""},
        {"other tag", kHeader + "IX:01;\x0C", -1, 0xFFFF, ""},
        {"no version", kHeader + "II:0", -1, 0xFFFF, ""},
        {"no ';' after the version", kHeader + "II:01", -1, 0xFFFF, ""},
        {"other byte after the version", kHeader + "II:01,\x0C", -1, 0xFFFF, ""},
    };
    for (const Case& c : cases) {
        CsicInfoRecord r;
        EXPECT_EQ(Analyze(c.reply, r), c.result) << c.what;
        EXPECT_EQ(r.IC1, c.ic1) << c.what;
        if (c.result == 1) {
            EXPECT_EQ(r.LOG, c.log) << c.what;
        }
    }
}

// The record is left alone until the header has matched: a different header, a cut one and an
// empty reply give -1 and keep LOG.
TEST(CsicReply, OtherRepliesLeaveTheRecord) {
    CsicInfoRecord records[1];
    records[0].LOG = "kept";
    const std::string replies[] = {"@BDC ST\r\nII:01;\x0C", "@BDC P", ""};
    for (const std::string& reply : replies)
        EXPECT_EQ(CInkInfoDlg::AnalyzeInfomationData(reinterpret_cast<const BYTE*>(reply.data()), int(reply.size()),
                                                     records, 0),
                  -1)
            << reply;
    EXPECT_EQ(records[0].LOG, "kept");
    const BYTE one = '@';
    EXPECT_EQ(CInkInfoDlg::AnalyzeInfomationData(nullptr, 5, records, 0), -1);
    EXPECT_EQ(CInkInfoDlg::AnalyzeInfomationData(&one, 1, nullptr, 0), -1);
    EXPECT_EQ(CInkInfoDlg::AnalyzeInfomationData(&one, 1, records, -1), -1);
}

// Encodes text as the profile stores it, two digits a byte with the high half first: "18," becomes
// "31382C".
std::string Hex(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class CsicProfile : public ::testing::Test {
protected:
    void SetUp() override {
        std::u16string path;
        for (char c : (vkr::testing::outDir() / "WatchresE.so").string())
            path += char16_t(c);
        res = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(res, nullptr);
        SetCurrentStringModule(res);
    }
    void TearDown() override {
        // Unset before the library goes, or the current string module would be a freed handle.
        SetCurrentStringModule(nullptr);
        FreeLibrary(res);
    }
    void Write(const std::string& text) {
        std::filesystem::path p = machine.path(kProfile);
        std::filesystem::create_directories(p.parent_path());
        // Binary mode keeps each \r\n as written, and the temporary stream closes at the end of
        // the statement, so the file is complete before it is read.
        std::ofstream(p, std::ios::binary) << text;
    }
    static constexpr const char16_t* kProfile = u"\\csic\\model.ini";
    vkr::testing::Machine machine;
    HMODULE res = nullptr;
};

TEST_F(CsicProfile, EntriesDecode) {
    // COLOR01 loses its first digit and has an odd nine left, COLOR02 holds a character that is no
    // hex digit, and COLOR03 is longer than what is read of an entry.
    Write("[CSIC]\r\nBLACK00=" + Hex("18,52,VKI-22BK") + "\r\nCOLOR00=" + Hex("4660,7,Orvex@ CL") +
          "\r\nCOLOR01=" + Hex("1,2,x").substr(1) + "\r\nCOLOR02=4G\r\nCOLOR03=" + std::string(300, 'A') + "\r\n");
    CsicTypeEntry e;
    ASSERT_EQ(CInkInfoDlg::GetInfoFileCSICData(kProfile, u"BLACK00", e), 1);
    EXPECT_EQ(e.IC1, 18);
    EXPECT_EQ(e.IC2, 52);
    EXPECT_EQ(e.name, u"VKI-22BK");
    ASSERT_EQ(CInkInfoDlg::GetInfoFileCSICData(kProfile, u"COLOR00", e), 1);
    EXPECT_EQ(e.IC1, 4660);
    EXPECT_EQ(e.name, u"Orvex(R) CL") << "\"@\" becomes string 30696";
    // e still holds COLOR00's values here, so the zeros show that an undecodable entry clears it
    // and still counts as found.
    for (const char16_t* odd : {u"COLOR01", u"COLOR02"}) {
        ASSERT_EQ(CInkInfoDlg::GetInfoFileCSICData(kProfile, odd, e), 1);
        EXPECT_EQ(e.IC1, 0);
        EXPECT_EQ(e.IC2, 0);
        EXPECT_EQ(e.name, u"");
    }
    ASSERT_EQ(CInkInfoDlg::GetInfoFileCSICData(kProfile, u"COLOR03", e), 1) << "260 characters read, 130 decoded";
    EXPECT_EQ(e.IC1, 0);
    EXPECT_EQ(e.name, u"");
    // 0 means that the entry or the whole file is missing; a present entry gives 1 even when it
    // can't be decoded.
    EXPECT_EQ(CInkInfoDlg::GetInfoFileCSICData(kProfile, u"BLACK01", e), 0);
    EXPECT_EQ(CInkInfoDlg::GetInfoFileCSICData(u"\\csic\\none.ini", u"BLACK00", e), 0);
}

TEST_F(CsicProfile, DecodedTextKeeps259Characters) {
    EXPECT_EQ(CInkInfoDlg::DecodeHexText(std::u16string(260, u'4').c_str()).size(), 130u);
    // A hundred "@" would grow to 300 characters; 259 is no multiple of three, so the cut may fall
    // inside a replacement.
    std::u16string ats;
    for (int i = 0; i < 100; ++i)
        ats += u"40";
    EXPECT_EQ(CInkInfoDlg::DecodeHexText(ats.c_str()).size(), 259u) << "each \"@\" grows to three characters";
}

} // namespace
