// The settings transfer file: export read by an independent reader, export and import between two
// printers, the refusals, the restore after a failed step and the status monitor part.
#include "settings_transfer_file.h"

#include "entry/c_ox_res.h"
#include "entry/page_state.h"
#include "settings_fixture.h"
#include "utility_dialogs.h"
#include "vkr/clock.h"
#include "vkr/robot.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A path that cannot be opened gives an empty vector and no error, so a test that compares two
// readings must first make sure that the earlier one holds bytes.
std::vector<uint8_t> fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held, so one path can serve a whole series of cases. The stream is a
// temporary and closes at the end of the statement, which puts the bytes in the file before an
// import opens it.
void writeBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Every key and value under a registry key, as one text, to compare before and after.
void dumpKey(HKEY root, const std::u16string& path, std::string& out) {
    HKEY key = nullptr;
    // A key that does not exist adds nothing, while an existing key without values still adds its
    // path line. A key that was merely created therefore shows in the comparison.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    out += vkr::toUtf8(path) + "\n";
    for (DWORD i = 0;; ++i) {
        WCHAR name[256] = {};
        BYTE data[1024] = {};
        // Both sizes are in and out parameters of RegEnumValueW: the call overwrites them with the
        // lengths it found, so they are set afresh for each value.
        DWORD chars = 256, bytes = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &chars, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
            break;
        // The type number stands before the raw bytes, so a value rewritten with the same bytes
        // under another type counts as a change. A REG_DWORD of 1 reads as "=4:" and the bytes 01
        // 00 00 00.
        out += " " + vkr::toUtf8(name) + "=" + std::to_string(type) + ":" +
               std::string(reinterpret_cast<char*>(data), bytes) + "\n";
    }
    // The names are gathered first and the key is closed before the recursion, so no handle of a
    // parent stays open while its subkeys are read.
    std::vector<std::u16string> subkeys;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256] = {};
        DWORD chars = 256;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.push_back(name);
    }
    RegCloseKey(key);
    for (const auto& sub : subkeys)
        dumpKey(root, path + u"\\" + sub, out);
}

// The text is empty when the root key is missing. Taken before and after an import, two equal
// texts show that the import left the values listed here alone.
std::string wlnRegistry() {
    std::string out;
    dumpKey(HKEY_CURRENT_USER, kWlnRootKey, out);
    return out;
}

void setDword(HKEY key, const WCHAR* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The status monitor's key for a printer, with its tray and notification values.
void createMonitorKey(const std::u16string& printer, DWORD tray, DWORD notifyOn, DWORD fatalOn) {
    // The key's own name is fixed and says nothing of the printer; the printer's name goes into
    // the Name value below.
    const std::u16string path = std::u16string(kWlnTargetList) + u"\\P0000000000000007";
    HKEY key = nullptr;
    // The ASSERT macros return from the function they stand in, which must be void. A failure here
    // ends this helper, and the calling test goes on with its next line.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ counts bytes and includes the closing zero: a name of 6 characters is
    // stored as (6 + 1) * 2 = 14 bytes.
    RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(printer.c_str()),
                   DWORD((printer.size() + 1) * 2));
    setDword(key, u"TrayIconEnable", tray);
    setDword(key, u"TrayIconSelected", 1);
    // The table gives each bit its subkey and value name. Which argument is asked depends on the
    // subkey, so a bit passed in notifyOn has no effect if the table files it under another
    // subkey, and the other way round.
    for (const NotificationBit& n : kNotificationBits) {
        HKEY sub = nullptr;
        RegCreateKeyExW(key, n.subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
        // The comparison gives 0 or 1, not the bit itself, and a bit that is off is written as an
        // explicit 0. With notifyOn 0x1 | 0x8, the entry for 0x8 under kNotifyKey stores 1 and the
        // one for 0x2 stores 0.
        const DWORD on = lstrcmpW(n.subkey, kNotifyKey) == 0 ? (notifyOn & DWORD(n.bit)) != 0
                                                             : (fatalOn & DWORD(n.bit)) != 0;
        setDword(sub, n.value, on);
        RegCloseKey(sub);
    }
    RegCloseKey(key);
}

// A file image taken apart into its sections, to be changed and put together again.
struct Image {
    // The sections stand in the order of the file: header, user media, saved settings, barcode
    // fonts, font replacements, block. parse and bytes both walk them in this order and must
    // change together.
    SettingsTransferFile header{};
    std::vector<UserMediaRecord> media;
    std::vector<FavoriteRecord> favorites;
    std::vector<BarcodeFontEntry> fonts;
    std::vector<FontReplacementEntry> replacements;
    WlnTransferBlock block{};

    // Expects a whole file as an export wrote it, because the counts are taken from the header and
    // no length is compared with them. Bytes behind the block are dropped.
    static Image parse(const std::vector<uint8_t>& bytes) {
        Image i;
        size_t at = 0;
        // The position lives outside the lambda and moves on with each call, so the order of the
        // calls below is the file layout.
        auto take = [&](void* p, size_t n) {
            std::memcpy(p, bytes.data() + at, n);
            at += n;
        };
        // The header has to come first, as its counts size the four vectors before their records
        // are read.
        take(&i.header, sizeof i.header);
        i.media.resize(i.header.userMediaCount);
        i.favorites.resize(i.header.favoriteCount);
        i.fonts.resize(i.header.barcodeFontCount);
        i.replacements.resize(i.header.replacementCount);
        for (auto& m : i.media)
            take(&m, sizeof m);
        for (auto& f : i.favorites)
            take(&f, sizeof f);
        for (auto& b : i.fonts)
            take(&b, sizeof b);
        for (auto& r : i.replacements)
            take(&r, sizeof r);
        take(&i.block, sizeof i.block);
        return i;
    }
    // Unless keepCounts is set, the header's counts follow the vectors, so a test can add or
    // remove records and still get a file whose counts and length agree. The header member itself
    // is not changed.
    std::vector<uint8_t> bytes(bool keepCounts = false) const {
        SettingsTransferFile h = header;
        if (!keepCounts) {
            h.userMediaCount = uint16_t(media.size());
            h.favoriteCount = uint16_t(favorites.size());
            h.barcodeFontCount = uint16_t(fonts.size());
            h.replacementCount = uint16_t(replacements.size());
        }
        std::vector<uint8_t> out;
        auto put = [&](const void* p, size_t n) {
            out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        };
        // The same order as in parse. An image that was parsed and not changed gives back the
        // bytes from the header to the end of the block.
        put(&h, sizeof h);
        for (auto& m : media)
            put(&m, sizeof m);
        for (auto& f : favorites)
            put(&f, sizeof f);
        for (auto& b : fonts)
            put(&b, sizeof b);
        for (auto& r : replacements)
            put(&r, sizeof r);
        put(&block, sizeof block);
        return out;
    }
};

// Runs exports and imports on the base fixture's printer and settings. Each transfer gets a
// request of its own; the return value says whether it worked and lastStatus keeps the reason.
class Transfer : public FreshSettings {
protected:
    void SetUp() override {
        FreshSettings::SetUp();
        // The base set-up runs first, since the resources are built from its printer name, driver
        // name and printer handle. TearDown goes the other way, so the resources are gone before
        // the base fixture is taken down.
        resources = std::make_unique<COXRes>(printerName.c_str(), driverName.c_str(), printer);
        fs::create_directories(machine.path(u"C:\\out"));
    }
    void TearDown() override {
        resources.reset();
        FreshSettings::TearDown();
    }

    // The request borrows the pointers; the fixture and the test keep ownership. Without a page
    // state the pointer stays null, which makes the import leave the status monitor's values
    // alone.
    SettingsTransferRequest request(CData* settings, PageState* state = nullptr) {
        SettingsTransferRequest r{};
        r.settings = settings;
        r.resources = resources.get();
        r.pageState = state;
        r.monitorModeZero = 1;
        r.monitorOnByImport = 1;
        return r;
    }

    // The record starts as a snapshot of the current settings of d, and only then do the kind and
    // the copies replace what the snapshot put there; the other order would lose both. The kind is
    // held in pvSettingSource of the record's DEVMODE.
    void addFavorite(CData& d, const char16_t* name, int16_t kind, int16_t copies) {
        // make_unique clears the record, so what the snapshot does not fill is zero.
        auto r = std::make_unique<FavoriteRecord>();
        d.SnapshotUserSetting(r.get());
        r->devMode.pvSettingSource = kind;
        r->devMode.dmPublic.dmCopies = copies;
        DWORD id = 0;
        ASSERT_EQ(d.AddFavorite(name, u"note", r.get(), &id, 0), CUcf::kAddStored) << vkr::toUtf8(name);
    }
    // u16string::copy writes no closing zero. The entry is cleared first, so the zero behind the
    // name is already there: "Code A" fills 6 characters and the seventh ends it.
    static BarcodeFontEntry barcodeFont(int16_t kind, const std::u16string& name) {
        BarcodeFontEntry e{};
        e.kind = kind;
        name.copy(e.name, 31);
        e.value84 = 7;
        return e;
    }
    // The target is the name that gets replaced in the list and tt the TrueType name beside it.
    // Both are cut at 31 characters and, as in barcodeFont, end in the zeros of the cleared entry.
    static FontReplacementEntry replacement(int16_t kind, const std::u16string& target,
                                            const std::u16string& tt) {
        FontReplacementEntry r{};
        r.kind = kind;
        target.copy(r.replacement, 31);
        tt.copy(r.trueType, 31);
        r.barcodeFontId = 1024;
        return r;
    }

    // User media, saved settings of kinds 2 and 7, barcode fonts of both kinds, font replacements and
    // preferences the block carries.
    void populate(CData& d) {
        ASSERT_NE(addUserMedium(d, u"Tag 60", 600, 400, 1), 0);
        ASSERT_NE(addUserMedium(d, u"Tag 80", 800, 500, 1), 0);
        // The copies differ from one setting to the next, so a check can tell the records apart by
        // content and not just by name. The setting of kind 7 is there to show that an export
        // leaves it out.
        addFavorite(d, u"First", 2, 3);
        addFavorite(d, u"Second", 2, 4);
        addFavorite(d, u"Shop default", 7, 5);
        // The kinds run 1, 2, 1 on purpose of the order checks: a list sorted or grouped by kind
        // on its way through the file would no longer match.
        for (auto e : {barcodeFont(1, u"Code A"), barcodeFont(2, u"Matrix B"), barcodeFont(1, u"Code C")})
            ASSERT_EQ(d.AddBarcodeFont(&e, 0), CUcf::kAddStored);
        for (auto r : {replacement(1, u"Code A", u"Arial"), replacement(2, u"Matrix B", u"Courier New")})
            ASSERT_EQ(d.AddFontReplacement(&r, 0), CUcf::kAddStored);
        // Sets 0x10 and 0x800 and clears the other flags it reaches, so the expected bits do not
        // hang on defaults. Entries without a flag and those of the two inverted rules are passed
        // over; the latter keep the value the settings already have.
        for (const PreferenceBit& p : kPreferenceBits)
            if (p.flag != 0 && p.rule != PreferenceRule::HelpOffInverted &&
                p.rule != PreferenceRule::PageFlagInverted)
                d.SetFlag(p.flag, p.flag == 0x10 || p.flag == 0x800);
        d.SetMetric(1);
    }

    // The settings name the file by its Windows path, which machine.path turns into the place on
    // the host. EXPECT is used because a function that returns a value cannot hold an ASSERT.
    fs::path userDataFile(CData& d) {
        WCHAR path[260] = {};
        EXPECT_TRUE(d.GetUserDataFilePath(path));
        return machine.path(path);
    }

    // Without d the transfer works on the fixture's own settings. The request is local, so its
    // status is copied to lastStatus before it goes; callers read it there right after the call.
    int exportTo(const std::u16string& path, CData* d = nullptr, PageState* state = nullptr) {
        SettingsTransferRequest r = request(d ? d : s.get(), state);
        const int ok = ExportSettingsFile(&r, path.c_str());
        lastStatus = r.status;
        return ok;
    }
    // The counterpart of exportTo. Passing another d is how a file written from one printer
    // reaches a second one.
    int importFrom(const std::u16string& path, CData* d = nullptr, PageState* state = nullptr) {
        SettingsTransferRequest r = request(d ? d : s.get(), state);
        const int ok = ImportSettingsFile(&r, path.c_str());
        lastStatus = r.status;
        return ok;
    }

    // The reader's JSON checked against expected fields ("path": value pairs of a Python expression).
    void expectReader(const fs::path& file, const std::string& checks) {
        // Two Python runs follow one another: the reader turns the file into JSON, then a
        // generated script loads it as d and evaluates the checks. If the reader fails there is
        // nothing to compare, so that step is an ASSERT.
        const fs::path json = machine.root() / "reader.json";
        const std::string run =
            "python3 '" + std::string(VKR_BSF_READER) + "' '" + file.string() + "' > '" + json.string() + "'";
        ASSERT_EQ(std::system(run.c_str()), 0) << run;
        const fs::path script = machine.root() / "check.py";
        // Each check line compares the value of an expression on d with the wanted one, as in
        // check("d['version']", 8192). Mismatches are collected and printed together, and the
        // script's exit code of 1 is what the EXPECT below sees. The stream closes with the
        // statement, so Python finds the script complete.
        std::ofstream(script) << "import json,sys\nd=json.load(open(sys.argv[1]))\nfailed=[]\n"
                              << "def check(expr, want):\n    got=eval(expr)\n"
                              << "    if got!=want: failed.append('%s: %r, want %r'%(expr,got,want))\n"
                              << checks << "\nprint('\\n'.join(failed)); sys.exit(1 if failed else 0)\n";
        const std::string check = "python3 '" + script.string() + "' '" + json.string() + "'";
        EXPECT_EQ(std::system(check.c_str()), 0) << "reader output differs: " << check;
    }

    std::unique_ptr<COXRes> resources;
    // Set by each exportTo and importFrom; -1 until the first of them has run.
    int32_t lastStatus = -1;
};

} // namespace

TEST_F(Transfer, TheExportIsReadByAnIndependentReader) {
    populate(*s);
    // The two arguments meet again in one field of the file: 0x1 and 0x8 from the first and 0x20
    // from the second are expected as 0x29 in notify_bits.
    createMonitorKey(printerName, 1, 0x1 | 0x8, 0x20);
    ASSERT_EQ(exportTo(u"C:\\out\\all.bsf"), 1);
    EXPECT_EQ(lastStatus, kTransferDone);
    // The ids are handed out when media and saved settings are added, so they are read back from
    // the settings and put into the expected text.
    int mediaIds[2] = {};
    s->GetUserMediaId(0, &mediaIds[0]);
    s->GetUserMediaId(1, &mediaIds[1]);
    const int firstId = s->FavoriteAt(WORD(s->FindFavoriteByName(u"First")))->id;
    const int secondId = s->FavoriteAt(WORD(s->FindFavoriteByName(u"Second")))->id;
    expectReader(
        machine.path(u"C:\\out\\all.bsf"),
        "check(\"d['version']\", 8192)\ncheck(\"d['reserved2']\", 0)\ncheck(\"d['reserved16']\", 0)\n"
        "check(\"d['model']\", 'VK-R2200')\ncheck(\"d['length']\", d['expected_length'])\n"
        "check(\"[(m['id'], m['name'], m['width']) for m in d['user_media']]\", [(" +
            std::to_string(mediaIds[0]) + ", 'Tag 60', 600), (" + std::to_string(mediaIds[1]) +
            ", 'Tag 80', 800)])\n"
            // Saved settings of kind 2 only, the last first; "Second" was added in front.
            "check(\"[(f['name'], f['kind'], f['id'], f['copies']) for f in d['favorites']]\", "
            "[('First', 2, " +
            std::to_string(firstId) + ", 3), ('Second', 2, " + std::to_string(secondId) +
            ", 4)])\n"
            "check(\"[(b['kind'], b['name']) for b in d['barcode_fonts']]\", "
            "[(1, 'Code A'), (2, 'Matrix B'), (1, 'Code C')])\n"
            "check(\"[(r['kind'], r['target'], r['truetype']) for r in d['replacements']]\", "
            "[(1, 'Code A', 'Arial'), (2, 'Matrix B', 'Courier New')])\n"
            "check(\"d['block']['tray_icon_enable']\", 1)\n"
            "check(\"d['block']['tray_icon_selected']\", 1)\n"
            "check(\"d['block']['notify_bits']\", 0x1 | 0x8 | 0x20)\n"
            // 0x10 and 0x800 set, help on (0x8), page flag clear (0x80), metric (0x200).
            "check(\"d['block']['preference_bits']\", 0x1 | 0x8 | 0x20 | 0x80 | 0x200)\n"
            "check(\"d['block']['user_reg_flag']\", 0)\ncheck(\"d['block']['temp_folder']\", '')\n");
}

TEST_F(Transfer, AnExportWithoutSavedSettingsOrMonitorKeyCarriesNone) {
    // A setting of kind 7 is the only one added, so an empty list in the file shows that the
    // export picks by kind.
    addFavorite(*s, u"Shop default", 7, 5);
    ASSERT_EQ(exportTo(u"C:\\out\\none.bsf"), 1);
    const std::vector<uint8_t> bytes = fileBytes(machine.path(u"C:\\out\\none.bsf"));
    // The length has no room for more than the header, 284 bytes for each user medium and the
    // block: the saved setting of kind 7 adds no byte.
    EXPECT_EQ(bytes.size(),
              sizeof(SettingsTransferFile) + 284u * s->UserMediaCount() + sizeof(WlnTransferBlock));
    // With no monitor key for the printer the notification bits are not zero but a default of 0x4
    // + 0x8 + 0x10 + 0x20 + 0x80 = 0xBC, while the tray is off.
    expectReader(machine.path(u"C:\\out\\none.bsf"),
                 "check(\"len(d['favorites'])\", 0)\n"
                 "check(\"(d['block']['tray_icon_enable'], d['block']['notify_bits'])\", (0, "
                 "0x4|0x8|0x10|0x20|0x80))\n");
}

TEST_F(Transfer, ExportAndImportCarryEverythingToASecondPrinter) {
    populate(*s);
    s->SetPageFlag(0x10, 1);
    // The record is read, changed in two fields and written back, so the remaining log settings
    // stay as they were.
    CData::LogSettingsRecord log{};
    s->GetLogSettings(&log);
    log.enable = 1;
    log.maxFileSize = 2 * 1024 * 1024;
    ASSERT_TRUE(s->SetLogSettings(&log));
    fs::create_directories(machine.path(u"C:\\work\\tmp"));
    // Two values of the block come from the page state and not from the settings: utilityUpdate
    // arrives as the user registry flag and text as the temporary folder. An export without a
    // state writes 0 and an empty folder for them.
    PageState state{};
    state.settings = s.get();
    state.utilityUpdate = 1;
    std::u16string(u"C:\\work\\tmp").copy(state.text, 259);
    ASSERT_EQ(exportTo(u"C:\\out\\carry.bsf", s.get(), &state), 1);

    // The second queue has the same model, as a file that names another model is refused.
    HANDLE second = addPrinterQueue(machine, "Labels 2", "VK-R2200");
    ASSERT_NE(second, nullptr);
    Settings t(CData::Create(nullptr, second, nullptr, nullptr, 0));
    ASSERT_NE(t, nullptr);
    // One setting of each kind stands on the second printer before the import: "Old" of kind 2 has
    // to go, "Kept default" of kind 7 has to survive.
    addFavorite(*t, u"Old", 2, 9);
    addFavorite(*t, u"Kept default", 7, 6);
    ASSERT_EQ(importFrom(u"C:\\out\\carry.bsf", t.get()), 1);
    EXPECT_EQ(lastStatus, kTransferDone);

    ASSERT_EQ(t->UserMediaCount(), s->UserMediaCount());
    // The whole records are compared, ids included, so a medium that was added again under a new
    // id would fail here.
    for (WORD i = 0; i < s->UserMediaCount(); ++i)
        EXPECT_EQ(std::memcmp(t->UserMediaAt(i), s->UserMediaAt(i), sizeof(UserMediaRecord)), 0)
            << "medium " << i;
    // The kind-7 setting of the second printer stays; its own kind-2 settings are replaced.
    EXPECT_EQ(t->FindFavoriteByName(u"Old"), -1);
    ASSERT_GE(t->FindFavoriteByName(u"Kept default"), 0);
    for (const char16_t* name : {u"First", u"Second"}) {
        // Looked up by name on each side, because the second printer holds a setting of its own
        // and the positions need not agree.
        const int a = s->FindFavoriteByName(name), b = t->FindFavoriteByName(name);
        ASSERT_GE(b, 0);
        const FavoriteRecord *fa = s->FavoriteAt(WORD(a)), *fb = t->FavoriteAt(WORD(b));
        EXPECT_EQ(fa->id, fb->id);
        EXPECT_EQ(std::memcmp(&fa->stored, &fb->stored, sizeof fa->stored), 0);
        EXPECT_EQ(fb->devMode.dmPublic.dmCopies, fa->devMode.dmPublic.dmCopies);
    }
    {
        // The order of the saved settings, as both files hold them.
        Settings fa(CData::Create(nullptr, printer, nullptr, nullptr, 0)),
            fb(CData::Create(nullptr, second, nullptr, nullptr, 0));
        // Only kind 2 is listed: the settings of kind 7 differ by design, "Shop default" on the
        // first printer and "Kept default" on the second.
        auto kind2 = [](CData& d) {
            std::vector<std::u16string> out;
            for (WORD i = 0; i < d.FavoriteCount(); ++i)
                if (d.FavoriteAt(i)->devMode.pvSettingSource == 2)
                    out.push_back(d.FavoriteAt(i)->name);
            return out;
        };
        EXPECT_EQ(kind2(*fa), kind2(*fb));
    }
    ASSERT_EQ(t->BarcodeCount(), s->BarcodeCount());
    for (WORD i = 0; i < s->BarcodeCount(); ++i)
        EXPECT_EQ(std::memcmp(t->BarcodeFontAt(i), s->BarcodeFontAt(i), sizeof(BarcodeFontEntry)), 0);
    ASSERT_EQ(t->ReplacementCount(), s->ReplacementCount());
    for (WORD i = 0; i < s->ReplacementCount(); ++i)
        EXPECT_EQ(std::memcmp(t->FontReplacementAt(i), s->FontReplacementAt(i), sizeof(FontReplacementEntry)),
                  0);
    // Three is the number of barcode fonts populate added: Code A, Matrix B and Code C.
    EXPECT_EQ(t->GetDevMode()->pvDword1112, 3u) << "the barcode fonts reach the settings";

    EXPECT_TRUE(t->TestFlag(0x10));
    EXPECT_TRUE(t->TestFlag(0x800));
    EXPECT_FALSE(t->TestFlag(0x40));
    EXPECT_EQ(t->IsMetric(), 1);
    EXPECT_TRUE(t->TestPageFlag(0x10));
    CData::LogSettingsRecord got{};
    t->GetLogSettings(&got);
    EXPECT_EQ(got.enable, 1);
    EXPECT_EQ(got.maxFileSize, 2 * 1024 * 1024);
    WCHAR folder[261] = {};
    // The size counts bytes: 520 is room for 260 characters. The buffer has 261 and starts
    // cleared, so the text ends even if the value fills the whole size.
    DWORD size = 520;
    ASSERT_EQ(t->Reg().GetById(kTempFilePathValueId, folder, &size, 0), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(folder), u"C:\\work\\tmp");
    DWORD flag = 0;
    // The previous call wrote the folder's length into size, so it is set again to the 4 bytes of
    // a DWORD.
    size = 4;
    ASSERT_EQ(t->Reg().GetById(kUserRegFlagValueId, &flag, &size, 0), ERROR_SUCCESS);
    EXPECT_EQ(flag, 1u);
    // The settings were made on this printer handle, so they are released before it is closed.
    t.reset();
    ClosePrinter(second);
}

TEST_F(Transfer, TheExtensionIsComparedIgnoringCaseAndBeforeTheFileIsTouched) {
    // What counts is the end of the last path part. A .bsf in the middle of the name or in the
    // folder's name, as in the last row, does not make the extension right.
    struct Case {
        const char16_t* path;
        int32_t status;
    } cases[] = {
        {u"C:\\out\\upper.BSF", kTransferDone},
        {u"C:\\out\\mixed.Bsf", kTransferDone},
        {u"C:\\out\\text.bsf.txt", kTransferWrongExtension},
        {u"C:\\out\\bare", kTransferWrongExtension},
        {u"C:\\out.bsf\\name", kTransferWrongExtension},
    };
    for (const Case& c : cases) {
        exportTo(c.path);
        EXPECT_EQ(lastStatus, c.status) << vkr::toUtf8(c.path);
        // A refused export must leave no file behind under the given name.
        EXPECT_EQ(fs::exists(machine.path(c.path)), c.status == kTransferDone) << vkr::toUtf8(c.path);
    }
    // Neither of the two files exists. The wrong name still gives the extension status, so the
    // name is checked before the file is opened; only the right extension gets as far as the open
    // error.
    importFrom(u"C:\\out\\upper.bsf.txt");
    EXPECT_EQ(lastStatus, kTransferWrongExtension);
    importFrom(u"C:\\out\\missing.bsf");
    EXPECT_EQ(lastStatus, kTransferCannotOpen);
}

TEST_F(Transfer, RefusedFilesLeaveTheUserDataFileAsItWas) {
    populate(*s);
    ASSERT_EQ(exportTo(u"C:\\out\\base.bsf"), 1);
    const Image base = Image::parse(fileBytes(machine.path(u"C:\\out\\base.bsf")));
    // The limits are asked from the settings, so the cases stay one above them whichever model the
    // fixture installs.
    int maxMedia = 0, maxFavorites = 0, maxFonts = 0;
    ASSERT_TRUE(s->GetMaxUserMedia(&maxMedia));
    ASSERT_TRUE(s->GetMaxFavorites(&maxFavorites));
    ASSERT_TRUE(s->GetBarcodeFontMax(&maxFonts));
    // The first kind1 entries are of kind 1 and the rest of kind 2, with names that do not repeat:
    // replacements(30, 31) gives T0 to T29 of kind 1 and T30 to T60 of kind 2, 61 in all.
    auto replacements = [](int kind1, int kind2) {
        std::vector<FontReplacementEntry> out;
        for (int i = 0; i < kind1 + kind2; ++i)
            out.push_back(replacement(i < kind1 ? 1 : 2, u"T" + vkr::toUtf16(std::to_string(i)),
                                      u"F" + vkr::toUtf16(std::to_string(i))));
        return out;
    };
    // A header count above the limit, with the bytes the count names present.
    auto tooMany = [&](uint16_t SettingsTransferFile::*count, int limit, size_t record) {
        // Image::bytes would set the count back to the vector's size, so the header is changed in
        // the finished bytes. With a limit of 50 and 2 records in the file, the count becomes 51
        // and 49 records of zeros are appended: the length then fits the count, and it cannot be
        // the length that gets the file refused.
        Image i = base;
        std::vector<uint8_t> bytes = i.bytes();
        SettingsTransferFile h;
        // The header is copied out and back with memcpy, since a byte vector is not an object of
        // the header's type.
        std::memcpy(&h, bytes.data(), sizeof h);
        const size_t extra = size_t(limit + 1 - h.*count) * record;
        h.*count = uint16_t(limit + 1);
        std::memcpy(bytes.data(), &h, sizeof h);
        bytes.insert(bytes.end(), extra, 0);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Each case starts from a fresh copy of the exported image and changes one thing in it, so a
    // refusal can be put down to that one change.
    auto changed = [&](const char* what, auto change) {
        Image i = base;
        change(i);
        cases.push_back({what, i.bytes()});
    };
    changed("version 8191", [](Image& i) { i.header.version = 8191; });
    changed("word 2 not zero", [](Image& i) { i.header.reserved2 = 1; });
    changed("int32 at 16 not zero", [](Image& i) { i.header.reserved16 = 1; });
    // The new name has the same 8 characters as VK-R2200, so the zero behind the old name still
    // ends it; copy adds none.
    changed("another model", [](Image& i) { std::u16string(u"VK-R9999").copy(i.header.modelName, 259); });
    changed("61 font replacements", [&](Image& i) { i.replacements = replacements(30, 31); });
    changed("31 font replacements of kind 1", [&](Image& i) { i.replacements = replacements(31, 0); });
    cases.push_back({"more user media than the model allows",
                     tooMany(&SettingsTransferFile::userMediaCount, maxMedia, kTransferUserMediaSize)});
    cases.push_back({"more saved settings than the model allows",
                     tooMany(&SettingsTransferFile::favoriteCount, maxFavorites, kTransferFavoriteSize)});
    cases.push_back({"more barcode fonts than the model allows",
                     tooMany(&SettingsTransferFile::barcodeFontCount, maxFonts, kTransferFontSize)});
    // One byte is missing at the very end, inside the block, so the records before it are still
    // complete.
    std::vector<uint8_t> truncated = base.bytes();
    truncated.resize(truncated.size() - 1);
    cases.push_back({"a truncated file", truncated});
    cases.push_back({"a file shorter than its header", std::vector<uint8_t>(100, 0)});

    // The file on disk is compared byte by byte, not the lists in memory. The reading before the
    // cases must not be empty, or a path that cannot be opened would pass as unchanged.
    const fs::path ucf = userDataFile(*s);
    const std::vector<uint8_t> before = fileBytes(ucf);
    ASSERT_FALSE(before.empty());
    for (const Case& c : cases) {
        writeBytes(machine.path(u"C:\\out\\bad.bsf"), c.bytes);
        EXPECT_EQ(importFrom(u"C:\\out\\bad.bsf"), 0) << c.what;
        EXPECT_EQ(lastStatus, kTransferBadContent) << c.what;
        // Written as a comparison inside EXPECT_TRUE so that a failure names the case instead of
        // printing two long byte lists.
        EXPECT_TRUE(fileBytes(ucf) == before) << c.what << ": the user data file changed";
    }
    // Bytes behind the block are not part of the file.
    std::vector<uint8_t> longer = base.bytes();
    // The counts and the block stay as exported, so only the 4000 extra bytes set this file apart
    // from a good one.
    longer.insert(longer.end(), 4000, 0xAB);
    writeBytes(machine.path(u"C:\\out\\longer.bsf"), longer);
    EXPECT_EQ(importFrom(u"C:\\out\\longer.bsf"), 1);
}

TEST_F(Transfer, AFailedStepPutsTheSettingsOfBeforeBack) {
    populate(*s);
    ASSERT_EQ(exportTo(u"C:\\out\\base.bsf"), 1);
    Image other = Image::parse(fileBytes(machine.path(u"C:\\out\\base.bsf")));
    // The image gets one medium and one saved setting less than the printer has. Without this the
    // file would hold the same lists as the printer, and an import that was not undone could look
    // like one that was.
    other.media.pop_back();
    other.favorites.pop_back();
    struct Case {
        const char* what;
        // A plain function pointer is enough, as none of the lambdas captures anything.
        void (*change)(Image&);
    } cases[] = {
        {"barcode fonts of kind 3", [](Image& i) { i.fonts[1].kind = 3; }},
        {"a font replacement of kind 0", [](Image& i) { i.replacements[0].kind = 0; }},
        {"a saved setting of kind 7", [](Image& i) { i.favorites[0].devMode.pvSettingSource = 7; }},
        {"a saved setting of another DEVMODE size",
         [](Image& i) { i.favorites[0].devMode.dmPublic.dmDriverExtra = 100; }},
        {"a medium name without its end",
         [](Image& i) { std::fill(std::begin(i.media[0].name), std::end(i.media[0].name), u'x'); }},
        {"a temporary folder without its end",
         [](Image& i) { std::fill(std::begin(i.block.tempFolder), std::end(i.block.tempFolder), u'x'); }},
        {"a log size out of range", [](Image& i) { i.block.log.maxFileSize = 1; }},
    };
    // Puts the lists into one text, with the ids of media and saved settings, as in "First|"
    // followed by its id and ";". A record put back under another id or in another place therefore
    // shows.
    auto names = [](CData& d) {
        std::u16string out;
        for (WORD i = 0; i < d.UserMediaCount(); ++i)
            out += std::u16string(d.UserMediaAt(i)->name) + u"|" +
                   vkr::toUtf16(std::to_string(d.UserMediaAt(i)->id)) + u";";
        for (WORD i = 0; i < d.FavoriteCount(); ++i)
            out += std::u16string(d.FavoriteAt(i)->name) + u"|" +
                   vkr::toUtf16(std::to_string(d.FavoriteAt(i)->id)) + u";";
        for (WORD i = 0; i < d.BarcodeCount(); ++i)
            out += std::u16string(d.BarcodeFontAt(i)->name) + u";";
        for (WORD i = 0; i < d.ReplacementCount(); ++i)
            out += std::u16string(d.FontReplacementAt(i)->trueType) + u";";
        return vkr::toUtf8(out);
    };
    // The lists as the file holds them; the object's own order of saved settings is that of their adding.
    const std::string before = names(*Settings(CData::Create(nullptr, printer, nullptr, nullptr, 0)));
    for (const Case& c : cases) {
        Image i = other;
        c.change(i);
        writeBytes(machine.path(u"C:\\out\\step.bsf"), i.bytes());
        EXPECT_EQ(importFrom(u"C:\\out\\step.bsf"), 0) << c.what;
        EXPECT_EQ(lastStatus, kTransferBadContent) << c.what;
        // A new settings object for each case shows what the file on disk holds; the lists in s
        // could be right while the file is not.
        Settings fresh(CData::Create(nullptr, printer, nullptr, nullptr, 0));
        EXPECT_EQ(names(*fresh), before) << c.what << ": the file on disk";
        // The flag and the metric setting that populate made are asked from s itself, the object
        // the failed import worked on.
        EXPECT_TRUE(s->TestFlag(0x10)) << c.what;
        EXPECT_EQ(s->IsMetric(), 1) << c.what;
    }
}

TEST_F(Transfer, AnImportWithoutPageStateTouchesNoMonitorValue) {
    createMonitorKey(printerName, 1, 0x1, 0x10);
    ASSERT_EQ(exportTo(u"C:\\out\\mon.bsf"), 1);
    Image i = Image::parse(fileBytes(machine.path(u"C:\\out\\mon.bsf")));
    // The block is made to disagree with the registry, tray 0 against 1 and bits 0xFF against
    // 0x11, so that a value written from it would change the dump.
    i.block.trayIconEnable = 0;
    i.block.notifyBits = 0xFF;
    writeBytes(machine.path(u"C:\\out\\mon.bsf"), i.bytes());
    const std::string before = wlnRegistry();
    ASSERT_EQ(importFrom(u"C:\\out\\mon.bsf"), 1);
    EXPECT_EQ(wlnRegistry(), before);
}

// The status monitor part with a page state: the status library's tray switch and the monitor program
// that creates a missing key.
class TransferMonitor : public Transfer {
protected:
    void SetUp() override {
        Transfer::SetUp();
        // The status library and the monitor program are test builds placed in the driver folder
        // under the names the settings give. This has to follow the base set-up, which provides
        // the machine and the folder.
        fs::copy_file(vkr::testing::outDir() / "Wlnstatus.so", driverFolder() / "Wlnstatus.dll",
                      fs::copy_options::overwrite_existing);
        machine.setSetting("wlx_status_library", "Wlnstatus.dll");
        fs::copy_file(vkr::testing::outDir() / "utility_fake_monitor", driverFolder() / "Watchmake",
                      fs::copy_options::overwrite_existing);
        machine.setSetting("wlx_launcher_program", "Watchmake.exe");
        // The page state only points to the fixture's settings, resources and currentSettings, so
        // it is filled after the base set-up has made the first two.
        state.settings = s.get();
        state.resources = resources.get();
        state.currentSettings = &currentSettings;
    }
    // Reads the whole log again at each call, so lines added by another process since the last
    // call are seen. A log that does not exist yet gives an empty list.
    std::vector<std::string> logLines(const fs::path& log) {
        std::vector<std::string> out;
        std::ifstream in(log);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // Waits up to 20 s for a line of the log.
    bool waitForLine(const fs::path& log, const std::string& line) {
        const DWORD start = GetTickCount();
        // The difference of two unsigned tick counts stays right when the counter wraps around.
        // The line must match in full, not just in its beginning.
        while (GetTickCount() - start < 20000) {
            for (const auto& l : logLines(log))
                if (l == line)
                    return true;
            Sleep(50);
        }
        return false;
    }
    PageState state{};
    CDlgControl currentSettings{nullptr, 0};
};

TEST_F(TransferMonitor, TheTrayIsStoppedAndStartedThroughTheStatusLibrary) {
    createMonitorKey(printerName, 1, 0, 0);
    ASSERT_EQ(exportTo(u"C:\\out\\tray.bsf"), 1);
    Image i = Image::parse(fileBytes(machine.path(u"C:\\out\\tray.bsf")));
    // The bits in the file differ from the key, where all are off, so the values read below can
    // only be 1 through the import.
    i.block.notifyBits = 0x2 | 0x4;
    writeBytes(machine.path(u"C:\\out\\tray.bsf"), i.bytes());
    ASSERT_EQ(importFrom(u"C:\\out\\tray.bsf", s.get(), &state), 1);
    std::vector<std::string> calls;
    // rfind with position 0 tests for the beginning of the line; other calls in the library's log
    // are left out.
    for (const auto& l : logLines(machine.root() / "log" / "wlnstatus.log"))
        if (l.rfind("PrStartTrayIcon", 0) == 0)
            calls.push_back(l);
    // The exact list also fixes the order: the tray is switched off first and on once, as the
    // exported block has the tray on.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"PrStartTrayIcon \"Labels\" 0", "PrStartTrayIcon \"Labels\" 1"}));
    HKEY target = transfer::OpenMonitorTarget(printerName.c_str(), KEY_READ);
    ASSERT_NE(target, nullptr);
    HKEY notify = nullptr;
    ASSERT_EQ(RegOpenKeyExW(target, kNotifyKey, 0, KEY_READ, &notify), ERROR_SUCCESS);
    for (const auto& [name, want] : {std::pair{u"009", 0u}, {u"011", 1u}, {u"012", 1u}, {u"501", 0u}}) {
        // The value starts at 9, which is neither 0 nor 1, so a name missing from the key fails
        // whichever result is wanted.
        DWORD value = 9, size = 4;
        RegQueryValueExW(notify, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        EXPECT_EQ(value, want) << vkr::toUtf8(name);
    }
    RegCloseKey(notify);
    RegCloseKey(target);

    machine.setSetting("wlnstatus_tray_result", "0");
    EXPECT_EQ(importFrom(u"C:\\out\\tray.bsf", s.get(), &state), 0)
        << "a failed tray switch fails the import";
    EXPECT_EQ(lastStatus, kTransferBadContent);
}

TEST_F(TransferMonitor, AMissingKeyIsCreatedByTheMonitorProgram) {
    ASSERT_EQ(exportTo(u"C:\\out\\make.bsf"), 1);
    // The key must be absent before the import, or finding it afterwards would prove nothing.
    ASSERT_EQ(transfer::OpenMonitorTarget(printerName.c_str(), KEY_READ), nullptr);
    ASSERT_EQ(importFrom(u"C:\\out\\make.bsf", s.get(), &state), 1) << lastStatus;
    HKEY target = transfer::OpenMonitorTarget(printerName.c_str(), KEY_READ);
    EXPECT_NE(target, nullptr) << "the monitor program made the key";
    if (target != nullptr)
        RegCloseKey(target);
    // The program runs as a process of its own, so its log may get the line only after the import
    // has returned; hence the wait.
    const fs::path log = machine.root() / "log" / "fakes" / "monitor.log";
    EXPECT_TRUE(waitForLine(log, "WM_CLOSE")) << "the program's window was closed";
    // The program ends itself on WM_CLOSE; should it not, it is ended here by its pid.
    const std::vector<std::string> lines = logLines(log);
    ASSERT_FALSE(lines.empty());
    // The first line of the log carries the pid behind four characters, which substr skips.
    const DWORD pid = DWORD(std::stoul(lines[0].substr(4)));
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    // No handle means there is nothing left to end. Otherwise the program gets up to 20 s to
    // finish by itself before it is terminated.
    if (process != nullptr) {
        if (WaitForSingleObject(process, 20000) != WAIT_OBJECT_0)
            TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

TEST_F(Transfer, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    populate(*s);
    ASSERT_EQ(exportTo(u"C:\\out\\keep.bsf"), 1);
    const fs::path target = machine.path(u"C:\\out\\keep.bsf");
    const std::vector<uint8_t> old = fileBytes(target);
    // The file has to be large enough for a limit of half its size to stop the write part of the
    // way.
    ASSERT_GT(old.size(), 40000u);
    struct sigaction ignore {
    }, previous{};
    // A write beyond RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write fails with an error instead, and the export can report it.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // For a file of 50000 bytes the limit is 25000. Only the soft limit is lowered, so the process
    // may raise it again afterwards.
    small.rlim_cur = old.size() / 2;
    setrlimit(RLIMIT_FSIZE, &small);
    const int ok = exportTo(u"C:\\out\\keep.bsf");
    // The limit holds for the whole process, the test's own output included, so it is lifted
    // before the first check. The signal handler goes back only after that.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(lastStatus, kTransferWriteFailed);
    EXPECT_TRUE(fileBytes(target) == old) << "the file the user had is whole";
    std::vector<std::string> names;
    // The whole folder is listed, so a temporary file left beside the target shows whatever its
    // name is.
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"keep.bsf"});
}

// The monitor program is not known at first: the import's wait box polls until the status-information
// module names it, and the import goes on with the program (virtual clock, no real waiting).
TEST_F(TransferMonitor, TheWaitBoxLetsTheImportGoOnOnceTheMonitorIsKnown) {
    ASSERT_EQ(exportTo(u"C:\\out\\wait.bsf"), 1);
    // Two asks of the import, a first poll without the monitor, then the monitor.
    machine.setSetting("wlx_result_sequence", "0,0,0,1");
    const fs::path wlxLog = machine.root() / "log" / "wlx.log";
    // Counts the logged requests of this one sort. The robot uses the number to see that a move of
    // the clock has led to a poll.
    auto asks = [&] {
        size_t n = 0;
        for (const auto& l : logLines(wlxLog))
            n += l.rfind("request 3 ", 0) == 0;
        return n;
    };
    // Switched on before the import starts, so the timer of the wait box runs on the clock the
    // robot moves.
    vkr::clock::setVirtual(true);
    // The import does not return while its wait box is open, so the clock has to be moved from a
    // second thread.
    std::thread robot([&] {
        HWND box = vkr::robot::waitForDialog(kImportWaitDialog, 20000);
        ASSERT_NE(box, nullptr);
        // SendMessageW returns only when the box's thread has handled the message, so after these
        // two the box is known to be answering messages.
        SendMessageW(box, WM_NULL, 0, 0);
        SendMessageW(box, WM_NULL, 0, 0);
        // The box starts its timer from a posted message, which the sent ones above may overtake: a
        // move of the clock before it is lost, so until the first poll asks, a quiet while moves it again.
        const size_t unpolled = asks();
        // Each round moves the clock by 3000 ms and then waits in real time for a new request. The
        // wait is 2 s while no poll has been seen and 20 s after that. A closed box ends both
        // loops, and 25 rounds are the upper bound should it stay open.
        for (int tick = 0; tick < 25 && IsWindow(box); ++tick) {
            const size_t before = asks();
            vkr::clock::advance(3000);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(before == unpolled ? 2 : 20);
            while (asks() == before && IsWindow(box) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const int imported = importFrom(u"C:\\out\\wait.bsf", s.get(), &state);
    // The thread uses locals of this test by reference, so it is joined before they go and before
    // the results are checked.
    robot.join();
    // Back to real time before waitForLine, which measures its 20 s with GetTickCount and Sleep.
    vkr::clock::setVirtual(false);
    EXPECT_EQ(imported, 1) << lastStatus;
    HKEY target = transfer::OpenMonitorTarget(printerName.c_str(), KEY_READ);
    EXPECT_NE(target, nullptr) << "the monitor program made the key";
    if (target != nullptr)
        RegCloseKey(target);
    const fs::path log = machine.root() / "log" / "fakes" / "monitor.log";
    EXPECT_TRUE(waitForLine(log, "WM_CLOSE"));
    const std::vector<std::string> lines = logLines(log);
    // The checks above do not stop the test, so the log may be empty here; the pid is read only if
    // there is a first line.
    if (!lines.empty()) {
        HANDLE process =
            OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(std::stoul(lines[0].substr(4))));
        if (process != nullptr) {
            // The program gets up to 20 s to end after its WM_CLOSE and is terminated only then,
            // so it does not outlive the test.
            if (WaitForSingleObject(process, 20000) != WAIT_OBJECT_0)
                TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
}
