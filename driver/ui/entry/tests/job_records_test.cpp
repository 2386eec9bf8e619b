/*
 * Checks the job handle made by CreateMirelInfo, the records CreateStruct builds from it, and the
 * helpers that work out single fields. The fixture points a request at a DEVMODE, job flags and an
 * installed printer's name, and open() turns that request into a handle with its own settings.
 * Records come from those settings and from keys in the driver's data file, so a test changes
 * either of them after open() and before CreateStruct. A refused record leaves its error in the
 * handle, and the next good record then needs a new handle. Tests written with plain TEST call the
 * helpers without an installed printer.
 */
#include "entry/job_records.h"

#include "entry/job_parameter_record.h"
#include "entry/page_parameter_record.h"
#include "entry/record_sources.h"
#include "entry/ui_data2.h"

#include "c_data.h"
#include "driver_dev_mode.h"
#include "installed_printer.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds the buffers the request points into. The request stores raw pointers, so a test that
// replaces or resizes devMode must set request.devMode again before open().
class JobRecords : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        devMode = driverDevMode();
        request.devMode = devMode.data();
        request.jobFlags = &jobFlags;
        request.printerName = printerName.c_str();
    }
    // The handle goes first, while the printer it was opened on is still installed. A test that
    // got no handle leaves info null and skips this.
    void TearDown() override {
        if (info) {
            EXPECT_EQ(DestroyMirelInfo(info), 1);
        }
        InstalledPrinter::TearDown();
    }
    // Overwrites info without releasing an earlier handle, so a test that opens twice calls
    // DestroyMirelInfo in between. When creation fails info becomes null, which keeps TearDown
    // from destroying a stale pointer.
    MirelInfo* open() {
        info = CreateMirelInfo(&request);
        return info;
    }
    // Needs an open handle. The reference belongs to that handle, so after a reopen it has to be
    // fetched again.
    CData& settings() { return *info->block->settings; }
    std::u16string dataFile() {
        WCHAR path[260] = {};
        settings().GetDataFilePath(path, 260);
        return path;
    }
    // The data file is read and written as a profile file. A null value deletes the key, which is
    // how a test makes a module name missing. A failed ASSERT here leaves this helper but does not
    // stop the calling test.
    void setModuleKey(const char16_t* key, const char16_t* value) {
        ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", key, value,
                                               dataFile().c_str()));
    }
    // Builds the path a record should hold: the data file's path is cut after its last backslash
    // and the name is appended. Each UTF-16 unit is narrowed by a plain cast, so the result is
    // right for ASCII folders and would be wrong for others.
    std::string driverPathA(const char* name) {
        WCHAR folder[260] = {};
        settings().GetDataFilePath(folder, 260);
        std::u16string f(folder);
        f.resize(f.rfind(u'\\') + 1);
        std::string a;
        for (char16_t c : f)
            a += char(c);
        return a + name;
    }

    std::vector<uint8_t> devMode;
    // The pointer 0x1234 is a marker that the tests compare and do not dereference. It must come
    // back as callbackUserData in the block and in the module record.
    MirelJobFlags jobFlags{reinterpret_cast<void*>(0x1234), 0, 0};
    MirelRequest request{};
    MirelInfo* info = nullptr;
};

TEST_F(JobRecords, TheHandleCarriesTheJobAndItsTexts) {
    request.jobText1 = u"Job one";
    const std::u16string longText(400, u'x');
    request.jobText2 = longText.c_str();
    request.writeCallback = reinterpret_cast<void*>(0x5678);
    ASSERT_NE(open(), nullptr);
    const MirelBlock& b = *info->block;
    EXPECT_EQ(std::u16string(b.jobText1), u"Job one");
    EXPECT_EQ(b.jobText1Length, 7u);
    // Of the 400 characters given, 259 are kept, and the length counts the characters kept rather
    // than those passed in.
    EXPECT_EQ(b.jobText2Length, 259u);
    EXPECT_EQ(std::u16string(b.jobText2), std::u16string(259, u'x'));
    EXPECT_EQ(b.writeCallback, reinterpret_cast<void*>(0x5678));
    EXPECT_EQ(b.callbackUserData, reinterpret_cast<void*>(0x1234));
    // No status reply is stored in this test, so the block has neither text nor length.
    EXPECT_EQ(b.statusText, nullptr);
    EXPECT_EQ(b.statusLength, 0u);
    EXPECT_EQ(b.iccClass, -1);
    EXPECT_EQ(b.flags & kMirelIccProfile, 0u);
    // The settings work on a copy: the job's DEVMODE is not changed by the handle.
    EXPECT_NE(static_cast<void*>(settings().GetDevMode()), static_cast<void*>(devMode.data()));
}

TEST_F(JobRecords, RequestsThatCannotBeServedGiveNoHandle) {
    EXPECT_EQ(CreateMirelInfo(nullptr), nullptr);
    request.printerName = u"No such printer";
    EXPECT_EQ(CreateMirelInfo(&request), nullptr);
    // The good name is put back so that the next refusal can come from the DEVMODE's size alone.
    request.printerName = printerName.c_str();
    asDevMode(devMode)->dmPublic.dmSize = 188;
    EXPECT_EQ(CreateMirelInfo(&request), nullptr);
    request.devMode = nullptr;
    EXPECT_EQ(CreateMirelInfo(&request), nullptr);
}

TEST_F(JobRecords, JobFlagsGiveTheBlockFlags) {
    // Duplex 2 or 3 asks for manual duplex, and job bit 0x1 turns that into the back side. Bit 0x4
    // adds the marker, but not for duplex 1, as the first row shows. With 0x4 or 0x20 in flags964
    // there is no manual duplex, yet in the 0x20 row the marker still comes through. The last row
    // sets eight job bits and expects five flags besides kMirelAlways.
    struct Case {
        short duplex;
        uint32_t flags964, j, expected;
    } cases[] = {
        {1, 0, 0x1 | 0x4, kMirelAlways},
        {2, 0, 0, kMirelAlways | kMirelManualDuplex},
        {3, 0, 0x1, kMirelAlways | kMirelManualDuplexBack},
        {2, 0, 0x1 | 0x4, kMirelAlways | kMirelManualDuplexBack | kMirelDuplexMarker},
        {2, 0x4, 0x1, kMirelAlways},
        {3, 0x20, 0x4, kMirelAlways | kMirelDuplexMarker},
        {1, 0, 0x20 | 0x80 | 0x100 | 0x200 | 0x400 | 0x2 | 0x8 | 0x40,
         kMirelAlways | kMirelFlag10 | kMirelForceColor | kMirelFlag100 | kMirelFlag200 | kMirelFlag400},
    };
    for (const Case& c : cases) {
        asDevMode(devMode)->dmPublic.dmDuplex = c.duplex;
        asDevMode(devMode)->pvFlags964 = c.flags964;
        jobFlags.flags = c.j;
        ASSERT_NE(open(), nullptr);
        EXPECT_EQ(info->block->flags, c.expected) << c.duplex << " " << c.flags964 << " " << c.j;
        DestroyMirelInfo(info);
        // Cleared because TearDown destroys whatever info holds, and after the last case that
        // would be a handle already released.
        info = nullptr;
    }
}

TEST_F(JobRecords, ForcedMonochromeComesBeforeTheSnapshot) {
    asDevMode(devMode)->dmPublic.dmColor = DMCOLOR_COLOR;
    asDevMode(devMode)->pvSelectionState = 3;
    // A print mode of the model (matte label, 360 dpi): the rules keep the selection only for one.
    asDevMode(devMode)->pvMediaTypeId = 2003;
    asDevMode(devMode)->pvModeId = 127;
    jobFlags.flags = kJobForceMono;
    ASSERT_NE(open(), nullptr);
    // Had the block noted the colour before kJobForceMono was applied, this would read
    // DMCOLOR_COLOR. Forcing monochrome also drops the selection state from 3 to 0 and sets the
    // setting source to 5.
    EXPECT_EQ(info->block->colorAtCreation, DMCOLOR_MONOCHROME);
    EXPECT_EQ(settings().GetDevMode()->dmPublic.dmColor, DMCOLOR_MONOCHROME);
    EXPECT_EQ(settings().GetDevMode()->pvSelectionState, 0);
    EXPECT_EQ(settings().GetDevMode()->pvSettingSource, 5);
    // The job's own DEVMODE keeps its colour.
    EXPECT_EQ(asDevMode(devMode)->dmPublic.dmColor, DMCOLOR_COLOR);
}

TEST_F(JobRecords, TheStatusTextIsTheReplysSbField) {
    ASSERT_NE(open(), nullptr);
    const std::string reply = "@BDC ST\r\nST:04;SB:hello;\f";
    // Value 102 is written through an open handle's settings but read when a handle is created, so
    // the test has to reopen before the text appears.
    ASSERT_EQ(settings().RegSetById(102, reply.data(), DWORD(reply.size()), 0), ERROR_SUCCESS);
    DestroyMirelInfo(info);
    ASSERT_NE(open(), nullptr);
    ASSERT_NE(info->block->statusText, nullptr);
    // The tag stays and the closing semicolon goes: "SB:hello" is 8 characters, which is the
    // length checked next.
    EXPECT_STREQ(info->block->statusText, "SB:hello");
    EXPECT_EQ(info->block->statusLength, 8u);
}

TEST_F(JobRecords, DataVersionAndOutputModule) {
    ASSERT_NE(open(), nullptr);
    int high = 0, low = 0;
    settings().GetDataHeaderWord118(&high);
    settings().GetDataHeaderWord116(&low);
    // Word 118 is the high half and word 116 the low half, so 2 and 5 would give 131077. The casts
    // to uint16_t matter: a low word read as -1 has to add 65535, not take one away.
    EXPECT_EQ(CreateStruct(kStructDataVersion, info, nullptr, nullptr),
              INT_PTR(uint16_t(high)) * 65536 + uint16_t(low));
    EXPECT_EQ(DestroyStruct(kStructDataVersion, nullptr, info), 0);

    // Copies the text before DestroyStruct, as the pointer must not be used afterwards.
    // DestroyStruct answers 0 for this kind even with a valid pointer, whereas job, page, module
    // and option records give 1.
    auto name = [&] {
        auto* p = reinterpret_cast<WCHAR*>(CreateStruct(kStructOutputModule, info, nullptr, nullptr));
        EXPECT_NE(p, nullptr);
        std::u16string s = p ? p : u"";
        EXPECT_EQ(DestroyStruct(kStructOutputModule, p, info), 0);
        return s;
    };
    setModuleKey(u"OutputModuleI", u"Bandwriter.dll");
    setModuleKey(u"OutputModuleI_QRLN3", u"BandwriterQ.dll");
    const std::u16string plain = name();
    EXPECT_TRUE(plain.ends_with(u"\\Bandwriter.dll")) << vkr::toUtf8(plain);
    // The bit is set in the handle's DEVMODE, not in the test's own, which the open handle no
    // longer looks at. It moves the lookup from OutputModuleI to OutputModuleI_QRLN3.
    settings().GetDevMode()->pvFlags452 |= 0x20;
    EXPECT_TRUE(name().ends_with(u"\\BandwriterQ.dll"));
    setModuleKey(u"OutputModuleI_QRLN3", nullptr);
    // With its key gone the lookup does not fall back to OutputModuleI. The caller gets the text
    // "Error" rather than null, so a null check alone does not reveal a missing module.
    EXPECT_EQ(name(), u"Error");
}

TEST_F(JobRecords, ModuleRecordPathsByCount) {
    ASSERT_NE(open(), nullptr);
    setModuleKey(u"OutPutResource", u"Modetables.dll");
    // The first path is the name as written, and later ones replace its sixth character with 'b',
    // then 'c': Modetables, Modetbbles, Modetcbles. A count of 0 is valid and gives a record
    // without a path array, while -1 and 9 are refused.
    struct Case {
        const char16_t* count;
        std::vector<std::string> names; // empty with ok = false: no record
        bool ok;
    } cases[] = {
        {u"0", {}, true},
        {u"1", {"Modetables.dll"}, true},
        {u"3", {"Modetables.dll", "Modetbbles.dll", "Modetcbles.dll"}, true},
        {u"-1", {}, false},
        {u"9", {}, false},
    };
    for (const Case& c : cases) {
        // Every case needs a new handle. The error left by count -1 would otherwise make count 9
        // fail for the wrong reason.
        DestroyMirelInfo(info);
        ASSERT_NE(open(), nullptr);
        // Written after open(), which works because the count is read when the record is built.
        setModuleKey(u"OutPutResouceNum", c.count);
        auto* r = reinterpret_cast<ModuleOutputRecord*>(CreateStruct(kStructModules, info, nullptr, nullptr));
        if (!c.ok) {
            EXPECT_EQ(r, nullptr) << vkr::toUtf8(c.count);
            EXPECT_EQ(info->build->error, kBuildBadRequest);
            continue;
        }
        ASSERT_NE(r, nullptr) << vkr::toUtf8(c.count);
        EXPECT_EQ(r->count, int32_t(c.names.size()));
        EXPECT_EQ(r->dataModulePaths == nullptr, c.names.empty());
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(std::string(r->dataModulePaths[i]), driverPathA(c.names[i].c_str()));
        // These two paths are expected for every accepted count, 0 included, and lie in the data
        // file's folder.
        EXPECT_EQ(std::string(r->halftoneModulePath), driverPathA("Halftoner.dll"));
        EXPECT_EQ(std::string(r->rasterModulePath), driverPathA("Iracstage.dll"));
        EXPECT_EQ(r->callbackUserData, reinterpret_cast<void*>(0x1234));
        EXPECT_EQ(DestroyStruct(kStructModules, r, info), 1);
    }
    // A data-module name too short for its sixth character is refused.
    DestroyMirelInfo(info);
    ASSERT_NE(open(), nullptr);
    setModuleKey(u"OutPutResouceNum", u"2");
    setModuleKey(u"OutPutResource", u"M.dll");
    EXPECT_EQ(CreateStruct(kStructModules, info, nullptr, nullptr), 0);
}

TEST_F(JobRecords, AnErrorBlocksEveryLaterRecord) {
    ASSERT_NE(open(), nullptr);
    // Shows first that this kind can be built on this handle, so that its refusal further down can
    // be put down to the stored error.
    auto* r = reinterpret_cast<void*>(CreateStruct(kStructJobOptions, info, nullptr, nullptr));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(DestroyStruct(kStructJobOptions, r, info), 1);
    EXPECT_EQ(CreateStruct(99, info, nullptr, nullptr), 0);
    EXPECT_EQ(DestroyStruct(99, r, info), 0);
    EXPECT_EQ(DestroyStruct(kStructJobOptions, nullptr, info), 0);
    EXPECT_EQ(info->build->error, kBuildBadRequest);
    EXPECT_EQ(CreateStruct(kStructJobOptions, info, nullptr, nullptr), 0);
    EXPECT_EQ(CreateStruct(kStructModules, info, nullptr, nullptr), 0);
    // Even the output module now gives null, not the "Error" text it returns for a missing key.
    EXPECT_EQ(CreateStruct(kStructOutputModule, info, nullptr, nullptr), 0);
}

TEST(JobOptionRecord, FieldsFromTheDevMode) {
    // Option mode A needs bit 0x1 of f488: 0x10 gives mode 3 with value 1, 0x20 gives 2, and 0x40
    // gives 3 with pvWord1082 (77), the lower bit winning. Mode B takes the first of 0x80, 0x100
    // and 0x200 as 1, 2 or 3. In f484, 0x20 gives media mode 2, or 3 together with 0x400, which
    // does nothing alone. Form 5 turns media 2001 into 2000 and form 6 turns 2003 into 2002, but
    // byte426 equal to 1 puts pvDword428 (4242) there instead.
    struct Case {
        uint32_t f488, f484;
        uint8_t notify, byte426;
        uint16_t form;
        uint32_t media;
        uint8_t modeA;
        uint16_t valueA;
        uint8_t modeB, notifyOut, mediaMode;
        uint32_t mediaId;
    } cases[] = {
        {0x1 | 0x10 | 0x20, 0x20 | 0x400, 1, 0, 0, 2001, 3, 1, 0, 1, 3, 2001},
        {0x1 | 0x20 | 0x40, 0x20, 2, 0, 5, 2001, 2, 0, 0, 2, 2, 2000},
        {0x1 | 0x40, 0x400, 3, 0, 6, 2003, 3, 77, 0, 0, 0, 2002},
        {0x1, 0, 0, 0, 6, 2002, 0, 0, 0, 0, 0, 2002},
        {0x80 | 0x100 | 0x10, 0, 0, 1, 5, 2001, 0, 0, 1, 0, 0, 4242},
        {0x100 | 0x200, 0, 0, 2, 4, 2001, 0, 0, 2, 0, 0, 2001},
        {0x200, 0, 0, 0, 0, 7, 0, 0, 3, 0, 0, 7},
        {0x400, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 7},
    };
    for (const Case& c : cases) {
        auto block = driverDevMode();
        DriverDevMode& d = *asDevMode(block);
        d.pvFlags488 = c.f488;
        d.pvMediaFlags = c.f484;
        d.pvNotify = c.notify;
        d.pvByte426 = c.byte426;
        d.pvDword428 = 4242;
        d.pvMediaForm = c.form;
        d.dmPublic.dmMediaType = c.media;
        d.pvWord1082 = 77;
        d.pvLabelGapLeft = 11;
        d.pvLabelGapRight = 12;
        d.pvDword792 = 13;
        d.pvPlatenVacuum = 14;
        d.pvPlatenVacuum2 = 15;
        JobOptionRecord r;
        // The fill makes skipped bytes visible: whatever FillJobOptionRecord does not write still
        // reads 0xAB.
        std::memset(&r, 0xAB, sizeof r);
        FillJobOptionRecord(d, &r);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
        EXPECT_EQ(r.version, 1);
        EXPECT_EQ(r.mediaForm, c.form);
        EXPECT_EQ(r.labelGapLeft, 11u);
        EXPECT_EQ(r.labelGapRight, 12u);
        EXPECT_EQ(r.dword792, 13u);
        EXPECT_EQ(r.optionModeA, c.modeA) << c.f488;
        EXPECT_EQ(r.optionValueA, c.valueA) << c.f488;
        EXPECT_EQ(r.optionModeB, c.modeB) << c.f488;
        EXPECT_EQ(r.notify, c.notifyOut);
        EXPECT_EQ(r.platenVacuum, 14u);
        EXPECT_EQ(r.platenVacuum2, 15u);
        EXPECT_EQ(r.mediaFlagsMode, c.mediaMode) << c.f484;
        EXPECT_EQ(r.mediaId, c.mediaId) << c.form << " " << c.media;
        // These offsets must be written as zero, not just left alone. Had the record started out
        // zeroed, this loop would prove nothing.
        for (int at : {2, 3, 21, 26, 27, 28, 31, 32, 35, 45, 47, 52, 63})
            EXPECT_EQ(bytes[at], 0) << at;
    }
}

TEST_F(JobRecords, TheDeliverableBindsByOrdinalOnly) {
    // Loads the installed copy of the driver. Its four entries must be found by number and not by
    // name, so callers depend on the ordinals 100 to 103 staying fixed.
    HMODULE module = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\Printface.dll");
    ASSERT_NE(module, nullptr);
    for (int ordinal : {100, 101, 102, 103})
        EXPECT_NE(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)), nullptr) << ordinal;
    for (const char* name : {"CreateStruct", "DestroyStruct", "CreateMirelInfo", "DestroyMirelInfo"})
        EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
    FreeLibrary(module);
}

} // namespace

namespace {

TEST_F(JobRecords, TheJobRecordOfTheInstalledModel) {
    DriverDevMode& d = *asDevMode(devMode);
    d.dmPublic.dmCopies = 3;
    d.dmPublic.dmPaperSize = 256;
    d.pvOutputPaperSize = 256;
    d.pvResolution[0] = 720;
    d.pvResolution[1] = 360;
    d.pvPaperExtent[0] = 2000;
    d.pvPaperExtent[1] = 150 * 360 / 254; // 150.0 mm at 360 dpi
    d.pvDword848 = 0x848;
    ASSERT_NE(open(), nullptr);
    // Set again on the handle's own copy, from which the record is built, so the 720 and 360
    // expected below do not depend on what creating the handle did to them.
    settings().GetDevMode()->pvOutputPaperSize = 256;
    settings().GetDevMode()->pvResolution[0] = 720;
    settings().GetDevMode()->pvResolution[1] = 360;
    auto* r = reinterpret_cast<JobParameterRecord*>(CreateStruct(kStructJob, info, nullptr, nullptr));
    ASSERT_NE(r, nullptr);
    uint8_t versions[16] = {};
    settings().CopyDataHeaderBytes140(versions, 16);
    // The first of these header bytes is the job record's version. The page record takes the
    // second.
    EXPECT_EQ(r->version, versions[0]);
    EXPECT_EQ(r->seven, 7);
    EXPECT_EQ(r->xResolution, 720);
    EXPECT_EQ(r->yResolution, 360);
    EXPECT_EQ(r->copies, settings().GetDevMode()->dmPublic.dmCopies);
    EXPECT_EQ(r->dword848, settings().GetDevMode()->pvDword848);
    EXPECT_EQ(r->allOnes, 0xFFFF);
    EXPECT_NE(r->flagsB & 0x80000000u, 0u);
    EXPECT_EQ(r->block1, nullptr);
    EXPECT_EQ(r->statusText, nullptr);
    EXPECT_EQ(r->brs, nullptr);
    ASSERT_NE(r->outputModulePath, nullptr);
    // No module key is written in this test, so the name comes from the data file as installed.
    EXPECT_TRUE(std::string(r->outputModulePath).ends_with("\\Bandwriter.dll")) << r->outputModulePath;
    // The custom size 256 appears in the record as paper id 3000.
    EXPECT_EQ(r->paperId, 3000);
    EXPECT_EQ(r->printableWidth, settings().GetDevMode()->pvPaperExtent[0]);
    EXPECT_EQ(DestroyStruct(kStructJob, r, info), 1);
}

TEST(JobRecordGeometry, DotsTruncateAfterHalfAStep) {
    EXPECT_EQ(ToDots(36, 720), 72);
    EXPECT_EQ(ToDots(1, 360), 1);
    // One step of 1/360 inch at 179 dpi is 0.497 dots; adding a half gives 0.997, which truncates
    // to 0.
    EXPECT_EQ(ToDots(1, 179), 0);
    // Truncation goes toward zero: -2 plus a half is -1.5 and becomes -1, where rounding down
    // would give -2.
    EXPECT_EQ(ToDots(-2, 360), -1);
}

} // namespace

namespace {

TEST_F(JobRecords, ColourConversionCodes) {
    ASSERT_NE(open(), nullptr);
    // A colour variant whose u0..u5 are 11, 1, 5, 14, 6, 2.
    std::vector<uint8_t> variant(320, 0);
    const int16_t u[6] = {11, 1, 5, 14, 6, 2};
    // The six 16-bit values sit from byte 86 of the variant. They differ from one another, so a
    // result tells which of them was used.
    std::memcpy(variant.data() + 86, u, sizeof u);
    RecordSources src;
    src.variant = {variant.data(), variant.size()};
    // Most results pass through a mapping: 11 becomes 7, 5 becomes 11, 14 becomes 12, 3 becomes 4
    // and 1 becomes 0, while 6 and 2 stay. Preset 2 normally uses u1, but media bits 0x1 and 0x100
    // together, or kMirelFlag100, switch it to u0. A profile class of 5 is taken as it is; 99
    // falls back to u2.
    struct Case {
        uint16_t preset, mode;
        uint32_t icm, media, mb;
        int32_t profileClass, expected;
    } cases[] = {
        {4, 0, 0x200, 0, 0, -1, 4},
        {4, 0, 0x200, 0, kMirelIccProfile, 5, 5},
        {4, 0, 0x200, 0, kMirelIccProfile, 99, 11}, // u2 = 5 mapped
        {0, 14, 0, 0, 0, -1, 12},
        {0, 7, 0, 0, 0, -1, 7}, // u0 = 11 mapped
        {0, 3, 0, 0, 0, -1, 4},
        {1, 0, 0, 0, 0, -1, 11},
        {2, 0, 0, 0, 0, -1, 0},           // u1 = 1
        {2, 0, 0, 0x1 | 0x100, 0, -1, 7}, // u0
        {2, 0, 0, 0, kMirelFlag100, -1, 7},
        {3, 0, 0, 0, 0, -1, 12}, // u3 = 14
        {4, 0, 0, 0, 0, -1, 4},  // 3 maps to 4
        {6, 0, 0, 0, 0, -1, 6},  // u4
        {7, 0, 0, 0, 0, -1, 2},  // u5
        {9, 0, 0, 0, 0, -1, 7},
    };
    DriverDevMode& d = *settings().GetDevMode();
    for (const Case& c : cases) {
        // Each row writes all four fields, so nothing carries over from the row before.
        d.pvColorPreset = c.preset;
        d.pvColorMode = c.mode;
        d.pvIcmFlags = c.icm;
        d.pvMediaFlags = c.media;
        EXPECT_EQ(ColorConversionCode(settings(), src, c.mb, c.profileClass), c.expected)
            << c.preset << " " << c.mode << " " << c.mb;
    }
}

TEST(PageRecordDotSizes, SectionsAndTheirLimits) {
    uint8_t t[kDotSizeTableBytes];
    ASSERT_TRUE(BuildDotSizeTable(0x100 | 3, false, false, nullptr, t));
    // The low byte, 3, is the number of levels. A section is "CW:", a kind byte, the levels ('2'
    // when no head value is used) and 0xFE; 0xFF and 0 close the table.
    const uint8_t one[] = {'C', 'W', ':', 1, '2', '2', '2', 0xFE, 0xFF, 0};
    EXPECT_EQ(std::memcmp(t, one, sizeof one), 0);
    // Head code from the top byte: 4 gives kind 2; two sections from the head value's levels.
    uint8_t headId[112] = {};
    // Lays out two lists of ten levels, one byte in every four, from bytes 8 and 72. The last one
    // read is at 108, inside the 112-byte value.
    for (int j = 0; j < 10; ++j)
        headId[8 + 4 * j] = uint8_t(0x10 + j), headId[72 + 4 * j] = uint8_t(0x40 + j);
    ASSERT_TRUE(BuildDotSizeTable(0x04000000u | 0x8000 | 0x100 | 2, true, false, headId, t));
    const uint8_t two[] = {'C', 'W', ':', 2, 0x10, 0x11, 0xFE, 'C', 'W', ':', 2, 0x40, 0x41, 0xFE, 0xFF, 0};
    EXPECT_EQ(std::memcmp(t, two, sizeof two), 0);
    ASSERT_TRUE(BuildDotSizeTable(0x100 | 2, false, true, headId, t));
    // With the second switch instead of the first there is one section, and its levels come from
    // the list at byte 72.
    EXPECT_EQ(t[4], 0x40);
    EXPECT_TRUE(BuildDotSizeTable(0x100 | 26, false, false, nullptr, t));
    // 26 levels fill bytes 4 to 29, 0xFE is at 30 and 0xFF at 31. One level more is refused, and
    // with two sections or head levels 11 is already too many.
    EXPECT_EQ(t[31], 0xFF);
    EXPECT_FALSE(BuildDotSizeTable(0x100 | 27, false, false, nullptr, t));
    EXPECT_FALSE(BuildDotSizeTable(0x100 | 11, true, false, nullptr, t));
    EXPECT_FALSE(BuildDotSizeTable(0x100 | 11, false, true, headId, t));
    // Bit 0x100 is required as well as a level count above zero; each of these two calls lacks one
    // of them.
    EXPECT_FALSE(BuildDotSizeTable(3, false, false, nullptr, t));
    EXPECT_FALSE(BuildDotSizeTable(0x100, false, false, nullptr, t));
}

TEST_F(JobRecords, ThePageRecordOfTheInstalledModel) {
    ASSERT_NE(open(), nullptr);
    auto* r = reinterpret_cast<PageParameterRecord*>(CreateStruct(kStructPage, info, nullptr, nullptr));
    uint8_t versions[16] = {};
    settings().CopyDataHeaderBytes140(versions, 16);
    // The installed model's header decides whether a page record exists. Versions 1 to 3 are
    // built, and for others null is the correct answer, so the test ends there.
    if (versions[1] < 1 || versions[1] > 3) {
        EXPECT_EQ(r, nullptr);
        return;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->version, versions[1]);
    EXPECT_EQ(r->gamma, settings().GetGamma(0, 0, 0));
    if (r->codeList != nullptr) {
        // No recorded ink weights: the count and that many '2'.
        EXPECT_EQ(r->codeList[0], settings().HeaderByte(129));
        for (int i = 1; i <= r->codeList[0]; ++i)
            EXPECT_EQ(r->codeList[i], '2');
    }
    if (r->version < 3) {
        EXPECT_EQ(r->highPrecision, nullptr);
        EXPECT_EQ(r->calibrationPath, nullptr);
        EXPECT_EQ(r->block3, nullptr);
    }
    EXPECT_EQ(DestroyStruct(kStructPage, r, info), 1);
}

} // namespace

namespace {

TEST_F(JobRecords, UiData2WritesOnlyItsFields) {
    UiData2 out;
    // Filled with 0xAB so that a field left alone can be told from one written as 0.
    std::memset(&out, 0xAB, sizeof out);
    // Without the printer nothing is written and the answer says so.
    EXPECT_EQ(DRVUIGetUIData2(devMode.data(), &out, nullptr, u"No such printer"), 0);
    EXPECT_EQ(out.zero0, int32_t(0xABABABAB));
    asDevMode(devMode)->pvMediaFlags = 0x1 | 0x8;
    ASSERT_EQ(DRVUIGetUIData2(devMode.data(), &out, nullptr, printerName.c_str()), 1);
    EXPECT_EQ(out.zero0, 0);
    EXPECT_EQ(out.zero8, 0);
    EXPECT_EQ(out.untouched18[0], 0xAB);
    EXPECT_EQ(out.untouched18[1], 0xAB);
    EXPECT_EQ(out.zero40, 0);
    // The values need 0x1 and 0x8 without 0x100 in word 484 and without 0x2 in word 488.
    for (auto [f484, f488] : {std::pair{0x1u | 0x8 | 0x100, 0u}, {0x1u | 0x8, 0x2u}, {0x1u, 0u}}) {
        // out is not refilled between calls, so the entry itself has to write 0 to the area fields
        // when a condition fails.
        asDevMode(devMode)->pvMediaFlags = f484;
        asDevMode(devMode)->pvFlags488 = f488;
        ASSERT_EQ(DRVUIGetUIData2(devMode.data(), &out, nullptr, printerName.c_str()), 1);
        EXPECT_EQ(out.areaTop, 0);
        EXPECT_EQ(out.areaBottom, 0);
    }
}

} // namespace

namespace {

TEST(JobRecordTexts, CutWithoutHalfACharacter) {
    vkr::testing::Machine m;
    // Code page 932 makes each of the two kana below two bytes long, which the cutting rule needs
    // in order to show.
    m.setSetting("acp", "932");
    char out[520];
    const std::u16string ascii(70, u'a');
    EXPECT_EQ(AnsiJobText(ascii.c_str(), 70, out, kJobText1Limit), 62u);
    EXPECT_EQ(std::string(out), std::string(62, 'a'));
    // Byte 62 would be the lead byte of a double-byte character: the text ends before it.
    const std::u16string mixed = std::u16string(61, u'a') + u"\u3042\u3042" + std::u16string(5, u'b');
    EXPECT_EQ(AnsiJobText(mixed.c_str(), uint32_t(mixed.size()), out, kJobText1Limit), 61u);
    EXPECT_EQ(std::string(out), std::string(61, 'a'));
    // 60 letters and one two-byte character fill the 62 bytes exactly, so that character is kept
    // and the second one dropped.
    const std::u16string even = std::u16string(60, u'a') + u"\u3042\u3042";
    EXPECT_EQ(AnsiJobText(even.c_str(), uint32_t(even.size()), out, kJobText1Limit), 62u);
    EXPECT_EQ(AnsiJobText(nullptr, 0, out, kJobText1Limit), 0u);
}

} // namespace
