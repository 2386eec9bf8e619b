// The BRS converter through the utility object, and the BRS preparation of the job and page records over
// a test model that takes BRS data, with the converter stand-in scripted by machine settings.
#include "entry/brs_preparation.h"
#include "entry/c_utility.h"
#include "entry/job_parameter_record.h"
#include "entry/job_records.h"
#include "entry/mirel_info.h"
#include "entry/mirel_request.h"

#include "entry_printer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Setting ids. The serial number, BRS flags and files folder are reached directly, while the
// result and response file name are written under the key of the current serial number, so a new
// serial starts without them.
constexpr int kSerialNo = 159, kBrsInfo = 259, kBrsResult = 260, kBrsFileName = 261, kFilesPath = 105;

// Lays out a response as "BR1" with its null, the payload length as four bytes with the lowest
// first, then the payload. For "data" that is 04 00 00 00 after the mark, 12 bytes in all.
std::string responseBytes(const std::string& payload) {
    // The explicit count of 4 keeps the null after "BR1"; without it the string would stop at
    // three characters and the length field would move.
    std::string r("BR1\0", 4);
    const uint32_t n = uint32_t(payload.size());
    for (int i = 0; i < 4; ++i)
        r += char(n >> (8 * i));
    return r + payload;
}

// What the converter stand-in makes of a response file, decoded back by the test.
std::string decode(const std::string& converted) {
    // The size is tested first, so the header bytes read below exist. The header takes 16 bytes,
    // of which only the mark and the length are checked here.
    if (converted.size() < 16 || converted.compare(0, 4, std::string("BR2\0", 4)) != 0)
        return "not converted";
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= uint32_t(uint8_t(converted[4 + i])) << (8 * i);
    // The length counts what follows the header, which is the whole response with its own mark. A
    // 12-byte response must give n = 12 and a file of 28 bytes.
    if (converted.size() != 16 + n)
        return "wrong length";
    std::string input;
    for (size_t i = 16; i < converted.size(); ++i)
        input += char(converted[i] ^ 0x5A);
    return input;
}

// A file that can't be opened reads as an empty string, which decode reports as "not converted",
// so a missing file still fails the comparison.
std::string readHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Fixture in which BRS preparation can succeed unless a test takes a condition away. Tests set the
// flags and the serial number's values, call jobRecord to run the preparation, then compare the
// record with the flags left in the settings. The fixture owns the one open info and job record.
class Brs : public EntryPrinter {
protected:
    void SetUp() override {
        EntryPrinter::SetUp();
        // A print mode of the model (matte label, 360 dpi).
        asDevMode(devMode)->pvMediaTypeId = 2003;
        asDevMode(devMode)->pvModeId = 127;
        // A model taking BRS data on every paper and print mode.
        useModel([](models::ModelData& m) {
            // The model flag, the paper bit in table 1 and the print-mode bit in table 8 are
            // separate conditions. RefusingPapersModesAndSwitches leaves out one of the record
            // bits at a time to reach each refusal.
            orHeader(m, 24, kBrsModelFlag);
            m.dataHeader.u8(149, 1);
            orRecords(m, 1, 20, 0x2000);
            orRecords(m, 8, 24, 0x40);
            // Each print mode is its own BRS mode, so the mode is selected again after the preparation.
            for (models::Record& r : m.table(8))
                r.u16(30, r.s16(0));
        });
        WCHAR folder[260] = {};
        // The size is in bytes, not characters: 520 for 260 two-byte characters.
        DWORD size = sizeof folder;
        ASSERT_EQ(settings().RegGetById(kFilesPath, folder, &size, 0), 0);
        filesFolder = folder;
        // File names are appended to filesFolder directly, and the "parent steps" case relies on
        // the closing backslash when it cuts out the last folder name.
        if (filesFolder.back() != u'\\')
            filesFolder += u'\\';
        fs::create_directories(machine.path(filesFolder));
        useSerial(u"SN0042");
        // The request points into the fixture's members, so these must not be reallocated or go
        // away while an info made from it is in use.
        request.devMode = devMode.data();
        request.jobFlags = &jobFlags;
        request.printerName = printerName.c_str();
    }
    void TearDown() override {
        // The record and info go before the base class takes down the environment they were made
        // in.
        closeHandle();
        EntryPrinter::TearDown();
    }
    void closeHandle() {
        // The record goes first because DestroyStruct still takes the info. Clearing both pointers
        // lets jobRecord, the tests and TearDown call this repeatedly without destroying anything
        // twice.
        if (job)
            DestroyStruct(kStructJob, job, info);
        if (info)
            DestroyMirelInfo(info);
        job = nullptr;
        info = nullptr;
    }
    // A serial number of its own gives a key without BRS values.
    void useSerial(const std::u16string& serial) {
        this->serial = serial;
        // The byte count includes the terminating null: "SN0042" is stored as 14 bytes.
        setBytes(kSerialNo, serial.c_str(), DWORD((serial.size() + 1) * 2));
    }
    void serialValue(int id, DWORD type, const void* data, DWORD size) {
        // A failed assertion here leaves only this helper; the calling test runs on.
        ASSERT_EQ(settings().RegSetByTable(serial.c_str(), nullptr, id, type, data, size, 4), 0);
    }
    // A result of 0 lets the preparation go on to the response file; a missing value or 1 ends in
    // kBrsResultBad.
    void result(DWORD v) { serialValue(kBrsResult, REG_DWORD, &v, 4); }
    void name(int id, const std::u16string& path) {
        serialValue(id, REG_SZ, path.c_str(), DWORD((path.size() + 1) * 2));
    }
    // A response file in the files folder (or at the path given) registered as the printer's.
    std::u16string response(const std::string& bytes, const std::u16string& file = u"RESP0001.BR1") {
        // A name without a backslash goes into the files folder. One with a backslash is taken as
        // a full path, which lets a case place its response outside that folder.
        const std::u16string path = file.find(u'\\') == std::u16string::npos ? filesFolder + file : file;
        fs::create_directories(machine.path(path).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the path is registered.
        std::ofstream(machine.path(path), std::ios::binary) << bytes;
        name(kBrsFileName, path);
        return path;
    }
    // The job record of a fresh handle, and the flags it left.
    JobParameterRecord* jobRecord() {
        // Closing the previous handle makes every call prepare anew, and also ends the life of the
        // record returned by the last call.
        closeHandle();
        info = CreateMirelInfo(&request);
        // ASSERT_NE can't be used in a function that returns a value, so the null info is reported
        // here and turned into a null record below.
        EXPECT_NE(info, nullptr);
        job = info ? reinterpret_cast<JobParameterRecord*>(CreateStruct(kStructJob, info, nullptr, nullptr))
                   : nullptr;
        return job;
    }
    DWORD flags() {
        fresh();
        return dword(kBrsInfo);
    }

    std::u16string filesFolder, serial;
    MirelJobFlags jobFlags{nullptr, 0, 0};
    MirelRequest request{};
    MirelInfo* info = nullptr;
    JobParameterRecord* job = nullptr;
};

TEST_F(Brs, TheConverterAnswersTheSizeThenConverts) {
    const std::string input = responseBytes("printer data");
    CUtility utility(&settings());
    // The input is 20 bytes, 8 of header and 12 of text, so 4 is too small: the call answers 2 and
    // raises the size to 36, with no output buffer needed yet.
    int32_t size = 4;
    ASSERT_EQ(utility.ConvertBrs(input.data(), nullptr, &size), 2);
    EXPECT_EQ(size, int32_t(16 + input.size()));
    std::string out(size_t(size), '\0');
    ASSERT_EQ(utility.ConvertBrs(input.data(), out.data(), &size), 0);
    EXPECT_EQ(decode(out), input);
    // A negative size and a missing output fail; a size below the converted one asks again.
    int32_t negative = -1;
    EXPECT_EQ(utility.ConvertBrs(input.data(), out.data(), &negative), 1);
    // With the full 36 bytes offered, the size is no longer the reason to stop, so the null output
    // is what makes this call fail.
    int32_t enough = size;
    EXPECT_EQ(utility.ConvertBrs(input.data(), nullptr, &enough), 1);
    // A refused conversion answers 1.
    machine.setSetting("brsconv_fail", "1");
    EXPECT_EQ(utility.ConvertBrs(input.data(), out.data(), &size), 1);
}

TEST_F(Brs, TheMaintenanceModuleIsReadOnceAsked) {
    CUtility utility(&settings());
    // The first argument decides: with 0 the call still answers 1, but the path stays empty and
    // the 5 is not kept.
    EXPECT_EQ(utility.PrepareUtilModule(0, 5), 1);
    EXPECT_EQ(utility.UtilModulePath()[0], 0);
    EXPECT_EQ(utility.UtilValue(), 0);
    EXPECT_EQ(utility.PrepareUtilModule(1, 7), 1);
    const std::u16string path = utility.UtilModulePath();
    // Compares the file name alone, as the folder in front of it is not what is tested.
    EXPECT_EQ(path.substr(path.rfind(u'\\') + 1), u"Carekit.dll");
    EXPECT_EQ(utility.UtilValue(), 7);
}

TEST_F(Brs, ANullInputFailsWithoutLoadingTheConverter) {
    {
        CUtility utility(&settings());
        int32_t size = 100;
        EXPECT_EQ(utility.ConvertBrs(nullptr, nullptr, &size), 1);
        // GetModuleHandleW finds only modules already loaded in the process, so null shows that
        // the input was refused before the converter was loaded.
        EXPECT_EQ(GetModuleHandleW(u"Brsconv.dll"), nullptr);
    }
    // A converter key naming no module fails every call.
    ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", u"BRSModule",
                                           u"Nothing.dll", dataFile().c_str()));
    // A second object, made after the key was changed, so nothing held by the first can affect the
    // lookup.
    CUtility utility(&settings());
    const std::string input = responseBytes("x");
    int32_t size = 0;
    EXPECT_EQ(utility.ConvertBrs(input.data(), nullptr, &size), 1);
    EXPECT_EQ(utility.ConvertBrs(input.data(), nullptr, &size), 1);
}

TEST_F(Brs, AResponseBecomesTheExtractedFileOfTheJob) {
    setDword(kBrsInfo, kBrsWanted);
    result(0);
    const std::string input = responseBytes("BRS reply of the printer");
    const std::u16string path = response(input);
    JobParameterRecord* r = jobRecord();
    ASSERT_NE(r, nullptr);
    // The extracted file sits beside the response and differs only in the last character of the
    // extension.
    const std::u16string extracted = filesFolder + u"RESP0001.BR2";
    EXPECT_EQ(decode(readHost(machine.path(extracted))), input);
    // The record carries the module and the extracted file, and the band writer is told.
    ASSERT_NE(r->brs, nullptr);
    EXPECT_EQ(r->brs->version, 1u);
    std::string ansi;
    for (char16_t c : extracted)
        ansi += char(c);
    EXPECT_STREQ(r->brs->extractedPath, ansi.c_str());
    EXPECT_NE(std::string(r->brs->modulePath).find("Brsconv.dll"), std::string::npos);
    EXPECT_TRUE(r->flagsA & 0x100);
    EXPECT_EQ(flags(), DWORD(kBrsWanted | kBrsExtractionNeeded | kBrsReady | kBrsHandedOver));
    WCHAR registered[261] = {};
    ASSERT_TRUE(settings().GetBrsExtractFileName(registered));
    EXPECT_EQ(std::u16string(registered), extracted);
    // The next job finds the extracted file as it is.
    setDword(kBrsInfo, kBrsWanted);
    // With the response gone, a second conversion could not succeed, so a filled record proves
    // that the existing extracted file was used.
    fs::remove(machine.path(path));
    r = jobRecord();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->brs, nullptr);
    // kBrsExtractionNeeded is absent this time, unlike after the first job.
    EXPECT_EQ(flags(), DWORD(kBrsWanted | kBrsReady | kBrsHandedOver));
}

// Each case starts from a clean state, arranges one fault and lists the bits expected besides
// kBrsWanted. A response that can't be used ends in kBrsUnavailable, a converter failure in
// kBrsConversionFailed, and an unsuitable extension in kBrsExtractFailed.
TEST_F(Brs, EachFailureSetsItsBit) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        DWORD expected;
    };
    const std::string good = responseBytes("data");
    const Case cases[] = {
        {"no result value", [&] { response(good); }, kBrsResultBad | kBrsExtractionNeeded | kBrsUnavailable},
        {"result 1",
         [&] {
             result(1);
             response(good);
         },
         kBrsResultBad | kBrsExtractionNeeded | kBrsUnavailable},
        {"missing response file",
         [&] {
             result(0);
             // Only the name is registered; no file is written.
             name(kBrsFileName, filesFolder + u"NONE.BR1");
         },
         kBrsResponseUnopened | kBrsExtractionNeeded | kBrsUnavailable},
        {"empty response file",
         [&] {
             result(0);
             response("");
         },
         kBrsExtractionNeeded | kBrsUnavailable},
        {"refused conversion",
         [&] {
             result(0);
             response(good);
             machine.setSetting("brsconv_fail", "1");
         },
         kBrsExtractionNeeded | kBrsConversionFailed},
        {"converted size 0",
         [&] {
             result(0);
             response(good);
             machine.setSetting("brsconv_size_zero", "1");
         },
         kBrsExtractionNeeded | kBrsConversionFailed},
        {"not a response",
         [&] {
             result(0);
             // Eight bytes, as long as a response header but without its mark. The file opens and
             // is not empty, so the failure counts as the converter's.
             response("garbage!");
         },
         kBrsExtractionNeeded | kBrsConversionFailed},
        {"outside the files folder",
         [&] {
             result(0);
             response(good, u"C:\\Temp\\RESP0001.BR1");
         },
         kBrsResponseUnopened | kBrsExtractionNeeded | kBrsUnavailable},
        {"parent steps",
         [&] {
             result(0);
             response(good);
             // Replaces the registered name with one that leaves the folder and comes back, such
             // as C:\X\VK\..\VK\RESP0001.BR1 for C:\X\VK\. It leads to the file just written, so
             // the refusal comes from the parent step and not from a missing file. The search
             // starts at size - 2 to pass over the closing backslash.
             name(kBrsFileName, filesFolder + u"..\\" +
                                    filesFolder.substr(filesFolder.rfind(u'\\', filesFolder.size() - 2) + 1) +
                                    u"RESP0001.BR1");
         },
         kBrsResponseUnopened | kBrsExtractionNeeded | kBrsUnavailable},
        {"short extension",
         [&] {
             result(0);
             response(good, u"RESP0001.B1");
         },
         kBrsExtractionNeeded | kBrsExtractFailed},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Serials run from CASEA to CASEJ, so no case inherits a result or file name. "no result
        // value" depends on this.
        useSerial(u"CASE" + std::u16string(1, char16_t(u'A' + n++)));
        machine.setSetting("brsconv_fail", "0");
        machine.setSetting("brsconv_size_zero", "0");
        for (const auto& e : fs::directory_iterator(machine.path(filesFolder)))
            fs::remove(e.path());
        fs::remove_all(machine.path(u"C:\\Temp"));
        setDword(kBrsInfo, kBrsWanted);
        c.arrange();
        JobParameterRecord* r = jobRecord();
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(flags(), DWORD(kBrsWanted) | c.expected) << c.what;
        EXPECT_EQ(r->brs, nullptr) << c.what;
        EXPECT_FALSE(r->flagsA & 0x100) << c.what;
        // Nothing extracted anywhere.
        for (const auto& e : fs::recursive_directory_iterator(machine.path(u"C:\\")))
            EXPECT_NE(e.path().extension(), ".BR2") << c.what << " " << e.path();
    }
}

// Without kBrsWanted, a leftover ready bit is cleared. With the switched-off bit, the value stays
// exactly as it was, ready bit included.
TEST_F(Brs, RefusingPapersModesAndSwitches) {
    struct Case {
        const char* what;
        DWORD before, after;
    } cases[] = {
        {"not wanted", kBrsReady, 0},
        {"switched off", DWORD(kBrsSwitchedOff) | kBrsWanted | kBrsReady,
         DWORD(kBrsSwitchedOff) | kBrsWanted | kBrsReady},
    };
    for (const Case& c : cases) {
        setDword(kBrsInfo, c.before);
        ASSERT_NE(jobRecord(), nullptr) << c.what;
        EXPECT_EQ(flags(), c.after) << c.what;
    }
    // A model whose papers, then whose print modes, refuse BRS data.
    useModel([](models::ModelData& m) {
        orHeader(m, 24, kBrsModelFlag);
        orRecords(m, 8, 24, 0x40);
    });
    setDword(kBrsInfo, kBrsWanted);
    ASSERT_NE(jobRecord(), nullptr);
    // The exact value also shows that the job stops at the refusal, with no extraction bit added.
    EXPECT_EQ(flags(), DWORD(kBrsWanted | kBrsPaperRefused));
    useModel([](models::ModelData& m) {
        orHeader(m, 24, kBrsModelFlag);
        orRecords(m, 1, 20, 0x2000);
    });
    setDword(kBrsInfo, kBrsWanted);
    ASSERT_NE(jobRecord(), nullptr);
    EXPECT_EQ(flags(), DWORD(kBrsWanted | kBrsModeRefused));
    // Authored models keep BRS off: the value is neither read nor written.
    useModel([](models::ModelData&) {});
    setDword(kBrsInfo, kBrsWanted);
    ASSERT_NE(jobRecord(), nullptr);
    EXPECT_EQ(flags(), DWORD(kBrsWanted));
}

// A page record only uses what a job has made ready: the first page neither converts the waiting
// response nor changes the flags, and a page made after a job leaves the ready bit set.
TEST_F(Brs, APageRecordIsNeverPreparedWithoutTheReadyBit) {
    setDword(kBrsInfo, kBrsWanted);
    result(0);
    response(responseBytes("data"));
    closeHandle();
    info = CreateMirelInfo(&request);
    ASSERT_NE(info, nullptr);
    void* page = reinterpret_cast<void*>(CreateStruct(kStructPage, info, nullptr, nullptr));
    ASSERT_NE(page, nullptr);
    DestroyStruct(kStructPage, page, info);
    EXPECT_EQ(flags(), DWORD(kBrsWanted));
    EXPECT_FALSE(fs::exists(machine.path(filesFolder + u"RESP0001.BR2")));
    // Once the job made the file ready, a page finds it again.
    ASSERT_NE(jobRecord(), nullptr);
    // The job's handle is closed first because info is about to be overwritten, and closeHandle
    // could no longer reach the old one.
    closeHandle();
    info = CreateMirelInfo(&request);
    page = reinterpret_cast<void*>(CreateStruct(kStructPage, info, nullptr, nullptr));
    ASSERT_NE(page, nullptr);
    DestroyStruct(kStructPage, page, info);
    EXPECT_TRUE(flags() & kBrsReady);
}

// Case is ignored and subfolders count as inside, but the folder itself does not. A longer sibling
// name such as VKX is not a match, and a path with ".." is refused even where it would lead back
// inside.
TEST(BrsPaths, OnlyFilesInsideTheFolderCount) {
    struct Case {
        const char16_t* path;
        bool inside;
    } cases[] = {
        {u"C:\\ProgramData\\Orvex\\VK\\a.BR1", true},
        {u"c:\\programdata\\orvex\\vk\\sub\\a.BR1", true},
        {u"C:\\ProgramData\\Orvex\\VK", false},
        {u"C:\\ProgramData\\Orvex\\VK\\", false},
        {u"C:\\ProgramData\\Orvex\\VKX\\a.BR1", false},
        {u"C:\\ProgramData\\Orvex\\VK\\..\\VK\\a.BR1", false},
        {u"C:\\ProgramData\\Orvex\\VK\\sub\\..", false},
        {u"D:\\a.BR1", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        WCHAR out[260] = {};
        EXPECT_EQ(PathInsideFolder(u"C:\\ProgramData\\Orvex\\VK\\", c.path, out, 260), c.inside)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
}

} // namespace
