#include "probe.h"
#include "ucf_fixture.h"

#include "config/c_model_data.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

using vkr::testing::Machine;

namespace {

constexpr const WCHAR* kFile = u"C:\\ProgramData\\Orvex\\user.ucf";
// Header, 6 favourites, 3 user media, alias count, 60 barcode fonts and 60 replacements.
constexpr size_t kEmptyFileSize = 32 + 6 * 19896 + 3 * 284 + 4 + 60 * 136 + 60 * 136;

class UcfTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(machine.path(u"C:\\ProgramData\\Orvex")); }
    std::vector<uint8_t> fileBytes() {
        std::ifstream in(machine.path(kFile), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void writeBytes(const std::vector<uint8_t>& b) {
        std::ofstream(machine.path(kFile), std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static std::vector<uint8_t> header(uint16_t version) {
        std::vector<uint8_t> b(32, 0);
        b[0] = static_cast<uint8_t>(version);
        b[1] = static_cast<uint8_t>(version >> 8);
        return b;
    }
    static void put(std::vector<uint8_t>& b, const void* p, size_t n) {
        auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
    }
    static int add(CUcf& u, const WCHAR* name, int16_t kind, DWORD flags = 0, DWORD* idOut = nullptr) {
        FavoriteRecord r = makeFavorite(kind);
        DWORD id = 0;
        const int result = u.AddFavorite(name, u"note", &r, &id, flags);
        if (idOut)
            *idOut = id;
        return result;
    }
    Machine machine;
};

std::u16string nameOf(CUcf& u, WORD i) {
    return u.FavoriteAt(i) ? std::u16string(u.FavoriteAt(i)->name) : u"";
}

} // namespace

TEST_F(UcfTest, MissingFileIsCreatedWithFreeUserMediaSlots) {
    TestUcf u(kFile);
    ASSERT_EQ(u.EnsureLoaded(), 1);
    const auto bytes = fileBytes();
    ASSERT_EQ(bytes.size(), kEmptyFileSize);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 0x2000);
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 19896);
    EXPECT_EQ(bytes[6], 6);
    const size_t media = 32 + 6 * 19896;
    for (int n = 0; n < 3; ++n) {
        UserMediaRecord m;
        std::memcpy(&m, bytes.data() + media + n * 284, sizeof m);
        EXPECT_EQ(m.id, 3000 + n);
        EXPECT_EQ(m.state, 3);
        EXPECT_EQ(m.position, -1);
    }
}

TEST_F(UcfTest, UnsupportedVersionsAreResetWithOneMessage) {
    for (uint16_t version : {uint16_t{4101}, uint16_t{8193}, uint16_t{0xFFFF}}) {
        auto image = header(version);
        image.resize(kEmptyFileSize, 0x11);
        writeBytes(image);
        TestUcf u(kFile);
        ASSERT_EQ(u.EnsureLoaded(), 1) << version;
        EXPECT_EQ(u.incompatibleShown, 1) << version;
        EXPECT_EQ(u.FavoriteCount(), 0);
        EXPECT_EQ(u.EnsureLoaded(), 1);
        EXPECT_EQ(u.incompatibleShown, 1);
        const auto bytes = fileBytes();
        ASSERT_EQ(bytes.size(), kEmptyFileSize);
        EXPECT_EQ(bytes[0] | bytes[1] << 8, 0x2000);
        UserMediaRecord m;
        std::memcpy(&m, bytes.data() + 32 + 6 * 19896 + 284, sizeof m);
        EXPECT_EQ(m.id, 3001);
        EXPECT_EQ(m.state, 3);
    }
}

TEST_F(UcfTest, Version4103FavouritesAreWidened) {
    auto image = header(4103);
    for (int slot = 0; slot < 6; ++slot) {
        std::vector<uint8_t> old(kUcfOldFavoriteSize, 0);
        if (slot < 2) {
            FavoriteRecord wide = makeFavorite(2);
            std::memcpy(old.data(), &wide, 18832);
            const uint32_t endValue = 0xABCD1000u + slot;
            std::memcpy(old.data() + 18832, &endValue, 4);
            const std::u16string name = slot == 0 ? u"Labels" : u"Tags";
            std::memcpy(old.data() + 18836, name.c_str(), name.size() * 2);
            const uint32_t id = 3000 + slot;
            std::memcpy(old.data() + 18836 + 1040, &id, 4);
        }
        image.insert(image.end(), old.begin(), old.end());
    }
    image.resize(image.size() + 3 * 284 + 4 + 120 * 136, 0);
    writeBytes(image);
    TestUcf u(kFile);
    ASSERT_EQ(u.EnsureLoaded(), 1);
    EXPECT_EQ(u.incompatibleShown, 0);
    ASSERT_EQ(u.FavoriteCount(), 2);
    for (WORD i = 0; i < 2; ++i) {
        const FavoriteRecord* f = u.FavoriteAt(i);
        EXPECT_EQ(std::u16string(f->name), i == 0 ? u"Labels" : u"Tags");
        EXPECT_EQ(f->id, 3000u + i);
        EXPECT_EQ(f->devMode.pvEndWord, 0x1000 + i);
        EXPECT_EQ(f->devMode.dmPublic.dmDriverVersion, 1333);
        EXPECT_EQ(f->devMode.dmPublic.dmDriverExtra, 18628);
        EXPECT_EQ(f->devMode.pvTriple4[0], 70u);
        EXPECT_EQ(f->devMode.pvTriple4[1], 71u);
        EXPECT_EQ(f->devMode.pvTriple4[2], 72u);
    }
}

TEST_F(UcfTest, FavouritesLoadUserKindFirstAndDropFreedSlots) {
    auto image = header(8192);
    const int16_t kinds[6] = {7, 2, 3, 2, 0, 0};
    for (int i = 0; i < 6; ++i) {
        FavoriteRecord f = makeFavorite(kinds[i]);
        f.name[0] = static_cast<WCHAR>(u'a' + i);
        f.devMode.pvPaperFlags = 0x4;
        put(image, &f, sizeof f);
    }
    image.resize(kEmptyFileSize, 0);
    writeBytes(image);
    TestUcf u(kFile);
    ASSERT_EQ(u.EnsureLoaded(), 1);
    EXPECT_EQ(u.FavoriteCount(), 3);
    EXPECT_EQ(u.Kind7Count(), 1);
    EXPECT_EQ(nameOf(u, 0), u"b");
    EXPECT_EQ(nameOf(u, 1), u"d");
    EXPECT_EQ(nameOf(u, 2), u"a");
    EXPECT_EQ(u.FavoriteAt(0)->devMode.pvPaperFlags, 0x4u); // the flag fix is for old versions only
}

// A read counts the saved settings and makes their list on first use: the list is the one a parse of the
// same bytes makes, its paper indexes those of the media as read, whatever changed in memory since.
TEST_F(UcfTest, SavedSettingsMadeOnFirstUseAreThoseOfTheRead) {
    auto image = header(8192);
    const int16_t kinds[6] = {7, 2, 3, 2, 0, 7};
    const int16_t papers[6] = {5, 3001, 256, 3000, 1, 77};
    for (int i = 0; i < 6; ++i) {
        FavoriteRecord f = makeFavorite(kinds[i]);
        f.name[0] = static_cast<WCHAR>(u'a' + i);
        std::fill(std::begin(f.comment), std::end(f.comment), u'x'); // unterminated
        f.devMode.dmPublic.dmPaperSize = papers[i];
        f.devMode.pvPaperIndex = -5;
        f.id = static_cast<uint32_t>(3000 + i);
        put(image, &f, sizeof f);
    }
    for (int m = 0; m < 3; ++m) {
        UserMediaRecord r{};
        r.id = static_cast<int16_t>(3000 + m);
        r.state = m < 2 ? 2 : 3;
        put(image, &r, sizeof r);
    }
    image.resize(kEmptyFileSize, 0);
    writeBytes(image);

    TestUcf parsed(kFile);
    ASSERT_EQ(parsed.ParseImage(image.data(), image.size()), 1);
    ASSERT_EQ(parsed.FavoriteCount(), 4);
    ASSERT_EQ(parsed.UserMediaCount(), 2);
    for (const bool changeFirst : {false, true}) {
        TestUcf read(kFile);
        int defaults = 0;
        ASSERT_EQ(read.GetDefaultFavoriteCount(&defaults), 1);
        EXPECT_EQ(defaults, 2);
        EXPECT_EQ(read.FavoriteCount(), 4);
        if (changeFirst) {
            // Changes in memory before the list is made: its media as read, the count as set.
            const WORD none = 0, three = 3;
            ASSERT_EQ(read.SetUserMediaCount(&none), 1);
            ASSERT_EQ(read.SetFavoriteCount(&three), 1);
        }
        const WORD count = changeFirst ? 3 : 4;
        EXPECT_EQ(read.FavoriteCount(), count);
        for (WORD i = 0; i < count; ++i) {
            ASSERT_NE(read.FavoriteAt(i), nullptr) << i;
            EXPECT_EQ(std::memcmp(read.FavoriteAt(i), parsed.FavoriteAt(i), sizeof(FavoriteRecord)), 0) << i;
        }
        EXPECT_EQ(read.FavoriteCount(), count);
        EXPECT_EQ(read.Kind7Count(), 2);
    }
    // Paper 3001 is the second user medium after the model's three papers, 5 the second paper; 77 names
    // nothing.
    EXPECT_EQ(parsed.FavoriteAt(0)->devMode.pvPaperIndex, 4);
    EXPECT_EQ(parsed.FavoriteAt(2)->devMode.pvPaperIndex, 1);
    EXPECT_EQ(parsed.FavoriteAt(3)->devMode.pvPaperIndex, -5);
    // A save writes the list the read made; the next read sees what the file then holds.
    {
        TestUcf read(kFile);
        ASSERT_EQ(read.EnsureLoaded(), 1);
        ASSERT_EQ(read.DeleteFavorite(u"a"), 1);
    }
    TestUcf next(kFile);
    int defaults = 0;
    ASSERT_EQ(next.GetDefaultFavoriteCount(&defaults), 1);
    EXPECT_EQ(defaults, 1);
    EXPECT_EQ(next.FavoriteCount(), 3);
    EXPECT_EQ(nameOf(next, 0), u"b");
    EXPECT_EQ(nameOf(next, 1), u"d");
    EXPECT_EQ(nameOf(next, 2), u"f");
}

// Saved settings first, then the defaults, each in the file's order; every other slot is saved cleared.
TEST_F(UcfTest, FavouriteOrderAndFreedSlotsAcrossASave) {
    const struct {
        int16_t kinds[6];
        const char16_t* order;
    } cases[] = {
        {{7, 2, 3, 2, 7, 0}, u"bdae"},
        {{2, 2, 7, 0, 0, 0}, u"abc"},
        {{7, 7, 3, 3, 2, 2}, u"efab"},
        {{3, 0, 3, 0, 3, 0}, u""},
    };
    for (const auto& c : cases) {
        auto image = header(8192);
        for (int i = 0; i < 6; ++i) {
            FavoriteRecord f = makeFavorite(c.kinds[i]);
            f.name[0] = static_cast<WCHAR>(u'a' + i);
            f.comment[0] = u'x'; // a freed slot's leftovers
            put(image, &f, sizeof f);
        }
        image.resize(kEmptyFileSize, 0);
        writeBytes(image);
        TestUcf u(kFile);
        ASSERT_EQ(u.EnsureLoaded(), 1);
        std::u16string order;
        for (WORD i = 0; i < u.FavoriteCount(); ++i)
            order += nameOf(u, i).substr(0, 1);
        EXPECT_EQ(order, c.order);
        ASSERT_EQ(u.Save(1), 1);
        const std::vector<uint8_t> saved = fileBytes();
        ASSERT_EQ(saved.size(), kEmptyFileSize);
        for (size_t slot = std::u16string(c.order).size(); slot < 6; ++slot) {
            const auto from = saved.begin() + static_cast<std::ptrdiff_t>(32 + slot * sizeof(FavoriteRecord));
            EXPECT_TRUE(std::all_of(from, from + sizeof(FavoriteRecord), [](uint8_t b) { return b == 0; }))
                << "slot " << slot << " of " << std::string(order.begin(), order.end());
        }
    }
}

TEST_F(UcfTest, EveryListRoundTripsByteForByte) {
    {
        TestUcf u(kFile);
        ASSERT_EQ(add(u, u"Defaults", 7), 1);
        ASSERT_EQ(add(u, u"Daily", 2), 1);
        ASSERT_EQ(u.AddUserMediaFromFields(u"Label 50", 500, 300, 1, nullptr, 330, nullptr), 1);
        WCHAR alias[16];
        ASSERT_EQ(u.GetOrAddProfileAlias(u"A very long colour profile name.icc", alias, 16), 1);
        BarcodeFontEntry b{};
        b.kind = 1;
        std::memcpy(b.name, u"Code39", 14);
        b.params[39] = 9;
        ASSERT_EQ(u.AddBarcodeFont(&b, 0), 1);
        FontReplacementEntry r{};
        r.kind = 1;
        std::memcpy(r.trueType, u"Arial", 12);
        std::memcpy(r.replacement, u"Code39", 14);
        r.barcodeFontId = 1024;
        ASSERT_EQ(u.AddFontReplacement(&r, 0), 1);
        ASSERT_EQ(u.Save(1), 1);
    }
    const auto saved = fileBytes();
    TestUcf again(kFile);
    ASSERT_EQ(again.EnsureLoaded(), 1);
    EXPECT_EQ(again.FavoriteCount(), 2);
    EXPECT_EQ(again.UserMediaCount(), 1);
    EXPECT_EQ(again.AliasCount(), 1u);
    EXPECT_EQ(again.BarcodeCount(), 1);
    EXPECT_EQ(again.ReplacementCount(), 1);
    EXPECT_EQ(again.BuildImage(), saved);
    ASSERT_EQ(again.Save(1), 1);
    EXPECT_EQ(fileBytes(), saved);
}

TEST_F(UcfTest, AddFavouriteResults) {
    TestUcf u(kFile, UcfModel{3, 1, 3, 60});
    DWORD id = 0;
    ASSERT_EQ(add(u, u"one", 2, 0, &id), 1);
    EXPECT_EQ(id, 3000u);
    ASSERT_EQ(add(u, u"two", 2, 0, &id), 1);
    EXPECT_EQ(id, 3001u);
    EXPECT_EQ(nameOf(u, 0), u"two");
    EXPECT_EQ(add(u, u"two", 2), 2);
    ASSERT_EQ(add(u, u"two", 2, 1, &id), 1);
    EXPECT_EQ(id, 3001u);
    EXPECT_EQ(nameOf(u, 0), u"two");
    EXPECT_EQ(add(u, u"two", 7, 1), 0); // kind differs from the stored one
    ASSERT_EQ(add(u, u"three", 2), 1);
    EXPECT_EQ(add(u, u"four", 2), 3);
    EXPECT_EQ(add(u, u"default", 7), 1);
    EXPECT_EQ(add(u, u"default2", 7), 3);
    EXPECT_EQ(u.FavoriteCount(), 4);
    FavoriteRecord r = makeFavorite(2);
    EXPECT_EQ(u.AddFavorite(u"x", u"", &r, nullptr, 0), 0);
}

TEST_F(UcfTest, MovesStayInsideTheUserBlockAndDeletesKeepOrder) {
    TestUcf u(kFile);
    ASSERT_EQ(add(u, u"d", 7), 1);
    for (const WCHAR* n : {u"c", u"b", u"a"})
        ASSERT_EQ(add(u, n, 2), 1); // list: a b c d(kind 7)
    EXPECT_EQ(u.CanMoveFavorite(0, 0), 0);
    EXPECT_EQ(u.CanMoveFavorite(0, 1), 1);
    EXPECT_EQ(u.CanMoveFavorite(2, 1), 0);
    EXPECT_EQ(u.CanMoveFavorite(2, 0), 1);
    EXPECT_EQ(u.CanMoveFavorite(3, 0), 0);
    EXPECT_EQ(u.MoveFavorite(2, 1), 1);
    EXPECT_EQ(nameOf(u, 2), u"c");
    EXPECT_EQ(u.MoveFavorite(0, 1), 1); // b a c d
    EXPECT_EQ(nameOf(u, 0), u"b");
    EXPECT_EQ(nameOf(u, 1), u"a");
    EXPECT_EQ(u.DeleteFavorite(u"nothing"), 0);
    EXPECT_EQ(u.DeleteFavorite(u"b"), 1); // a c d
    EXPECT_EQ(nameOf(u, 0), u"a");
    EXPECT_EQ(nameOf(u, 1), u"c");
    EXPECT_EQ(nameOf(u, 2), u"d");
    EXPECT_EQ(u.FavoriteCount(), 3);
    TestUcf fresh(kFile);
    ASSERT_EQ(fresh.EnsureLoaded(), 1);
    EXPECT_EQ(nameOf(fresh, 0), u"a");
    EXPECT_EQ(nameOf(fresh, 2), u"d");
    EXPECT_EQ(fresh.Kind7Count(), 1);
}

TEST_F(UcfTest, UserMediaResultsAndSourceMask) {
    TestUcf u(kFile);
    UserMediaRecord r{};
    std::memcpy(r.name, u"Wide", 10);
    r.unit = 1;
    r.width = 2000;
    r.length = 1500;
    r.baseId = 7; // no such model paper size
    EXPECT_EQ(u.AddUserMedia(&r, 0), 0);
    r.baseId = 5;
    ASSERT_EQ(u.AddUserMedia(&r, 0), 1);
    const UserMediaRecord* m = u.UserMediaAt(0);
    EXPECT_EQ(m->id, 3000);
    EXPECT_EQ(m->wide, 1);
    EXPECT_EQ(m->state, 2);
    EXPECT_EQ(m->value28, 0x4141); // copied from paper size 1 (id 5)
    // Only source 0 is wide enough; the last label-kind-0 size met before both kinds were seen is id 1.
    EXPECT_EQ(m->sourceMask, 0x3u);
    EXPECT_EQ(u.AddUserMedia(&r, 0), 2);
    EXPECT_EQ(u.AddUserMediaFromFields(u"B", 900, 900, 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(u.UserMediaAt(1)->sourceMask, 0xFu & 0xFu);
    EXPECT_EQ(u.AddUserMediaFromFields(u"C", 900, 900, 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(u.AddUserMediaFromFields(u"D", 900, 900, 0, nullptr, 0, nullptr), 3);
    EXPECT_EQ(u.DeleteUserMediaById(3001), 1);
    EXPECT_EQ(u.UserMediaCount(), 2);
    EXPECT_EQ(std::u16string(u.UserMediaAt(1)->name), u"C");
    EXPECT_EQ(u.DeleteUserMediaById(3001), 0);
}

TEST_F(UcfTest, ProfileAliasesAreNumberedAndTheTableGrows) {
    TestUcf u(kFile);
    WCHAR alias[16] = {};
    for (int i = 0; i < 51; ++i) {
        const std::u16string name = u"profile-" + std::u16string(1, static_cast<WCHAR>(u'A' + i % 26)) +
                                    std::u16string(1, static_cast<WCHAR>(u'0' + i / 26)) + u".icc";
        ASSERT_EQ(u.GetOrAddProfileAlias(name.c_str(), alias, 16), 1);
        if (i == 16) {
            EXPECT_EQ(std::u16string(alias), u"QCFN0010");
        }
    }
    EXPECT_EQ(u.AliasCapacity(), 100u);
    EXPECT_EQ(u.GetOrAddProfileAlias(u"PROFILE-A0.ICC", alias, 16), 1); // same name, other case
    EXPECT_EQ(std::u16string(alias), u"QCFN0000");
    EXPECT_EQ(u.AliasCount(), 51u);
    WCHAR name[260] = {};
    ASSERT_EQ(u.FindProfileAlias(u"qcfn0001", name), 1);
    EXPECT_EQ(std::u16string(name), u"profile-B0.icc");
    EXPECT_EQ(u.FindProfileAlias(u"QCFN9999", name), 0);
}

TEST_F(UcfTest, BarcodeFontKindsAreLimitedToThirtyEach) {
    TestUcf u(kFile);
    BarcodeFontEntry b{};
    b.kind = 1;
    for (int i = 0; i < 30; ++i) {
        b.name[0] = static_cast<WCHAR>(u'A' + i);
        ASSERT_EQ(u.AddBarcodeFont(&b, 0), 1);
    }
    EXPECT_EQ(u.BarcodeFontAt(29)->id, 1024 + 29);
    b.name[0] = u'z';
    EXPECT_EQ(u.AddBarcodeFont(&b, 0), 3);
    b.kind = 2;
    EXPECT_EQ(u.AddBarcodeFont(&b, 0), 1);
    b.name[0] = u'A';
    EXPECT_EQ(u.AddBarcodeFont(&b, 0), 2);
    EXPECT_EQ(u.DeleteBarcodeFontById(1024), 1);
    EXPECT_EQ(u.BarcodeCount(), 30);
    EXPECT_EQ(u.BarcodeFontAt(0)->name[0], u'B');
}

// Another process merely holding the file must not make the user's lists look damaged.
TEST_F(UcfTest, HeldFileFailsTheLoadAndKeepsTheFile) {
    {
        TestUcf u(kFile);
        ASSERT_EQ(add(u, u"keep", 2), 1);
    }
    const auto before = fileBytes();
    HANDLE held = CreateFileW(kFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    TestUcf u(kFile);
    EXPECT_EQ(u.EnsureLoaded(), 0);
    EXPECT_EQ(u.incompatibleShown, 0);
    EXPECT_EQ(add(u, u"new", 2), 0);
    CloseHandle(held);
    EXPECT_EQ(fileBytes(), before);
    ASSERT_EQ(u.EnsureLoaded(), 1);
    EXPECT_EQ(nameOf(u, 0), u"keep");
}

TEST_F(UcfTest, FailedWriteIsReportedAndKeepsThePreviousFile) {
    TestUcf u(kFile);
    ASSERT_EQ(add(u, u"keep", 2), 1);
    const auto before = fileBytes();
    // A folder where the temporary file would go makes the write fail.
    char pid[16];
    std::snprintf(pid, sizeof pid, "%08x", static_cast<unsigned>(GetCurrentProcessId()));
    std::filesystem::path blocker = machine.path(kFile);
    blocker += std::string(".tmp") + pid;
    std::filesystem::create_directories(blocker);
    EXPECT_EQ(add(u, u"lost", 2), 0);
    EXPECT_EQ(u.Save(1), 0);
    EXPECT_EQ(fileBytes(), before);
}

// Starts the second process over the test's file with the given commands.
pid_t startUcfProbe(std::vector<std::string> commands) {
    commands.insert(commands.begin(), "C:\\ProgramData\\Orvex\\user.ucf");
    return startProbe(std::move(commands), "ucf_probe");
}

bool runProbe(const std::vector<std::string>& commands) {
    return waitProbe(startUcfProbe(commands)) == 0;
}

TEST_F(UcfTest, ConcurrentProcessesLoseNoFavourite) {
    { TestUcf(kFile, UcfModel{40, 2, 3, 60}).EnsureLoaded(); }
    const pid_t left = startUcfProbe({"addmany:left:8"});
    const pid_t right = startUcfProbe({"addmany:right:8"});
    EXPECT_EQ(waitProbe(left), 0);
    EXPECT_EQ(waitProbe(right), 0);
    TestUcf u(kFile, UcfModel{40, 2, 3, 60});
    ASSERT_EQ(u.EnsureLoaded(), 1);
    EXPECT_EQ(u.FavoriteCount(), 16);
    for (const char16_t* prefix : {u"left", u"right"})
        for (int i = 0; i < 8; ++i)
            EXPECT_GE(
                u.FindFavoriteByName((prefix + std::u16string(1, static_cast<WCHAR>(u'0' + i))).c_str()), 0);
}

// This process (A) keeps unsaved edits while another (B) writes the file; every write of A re-applies
// them by record id on top of what B wrote.
TEST_F(UcfTest, UnsavedEditsSurviveAnotherProcessesWrite) {
    struct Step {
        bool other;
        const char* command; // the other process's commands, blank-separated
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::u16string> present, absent;
        const char16_t* alias;
        WORD userMedia = 0;
        int mark = 0; // watermark index of the first present favourite
    } cases[] = {
        {"setter then save",
         {{false, "add:one"}, {false, "rename:one:uno"}, {true, "add:two"}, {false, "save"}},
         {u"uno", u"two"},
         {u"one"},
         nullptr},
        {"setter then add",
         {{false, "add:one"}, {false, "rename:one:uno"}, {true, "add:two"}, {false, "add:three"}},
         {u"uno", u"two", u"three"},
         {u"one"},
         nullptr},
        {"alias then add",
         {{false, "add:one"},
          {false, "alias:mine.icc"},
          {true, "alias:theirs.icc save"},
          {false, "add:three"}},
         {u"one", u"three"},
         {},
         u"mine.icc"},
        {"rename of a favourite the other deleted",
         {{false, "add:one"}, {false, "rename:one:uno"}, {true, "delete:one"}, {false, "save"}},
         {},
         {u"one", u"uno"},
         nullptr},
        {"user media then save",
         {{false, "add:one"}, {true, "media:paper"}, {false, "rename:one:uno"}, {false, "save"}},
         {u"uno"},
         {u"one"},
         nullptr,
         1},
        {"other field of the same favourite",
         {{false, "add:one"}, {false, "rename:one:uno"}, {true, "mark:one:5 save"}, {false, "save"}},
         {u"uno"},
         {u"one"},
         nullptr,
         0,
         5},
        {"same field: the later write wins",
         {{false, "add:one"}, {false, "rename:one:mine"}, {true, "rename:one:theirs save"}, {false, "save"}},
         {u"mine"},
         {u"one", u"theirs"},
         nullptr},
        // Below, this process's lists come from a read, not from its own write: the merge must see what
        // that read held.
        {"edit of a read file, the other's change to the same favourite",
         {{true, "add:one add:two"}, {false, "rename:one:uno"}, {true, "mark:one:5 save"}, {false, "save"}},
         {u"uno", u"two"},
         {u"one"},
         nullptr,
         0,
         5},
        {"edit of a read file, a favourite the other deleted stays deleted",
         {{true, "add:one add:two"}, {false, "rename:one:uno"}, {true, "delete:two"}, {false, "save"}},
         {u"uno"},
         {u"one", u"two"},
         nullptr},
        {"two merges in turn",
         {{true, "add:one add:two"},
          {false, "rename:one:uno"},
          {true, "add:three"},
          {false, "save"},
          {false, "rename:two:dos"},
          {true, "delete:three add:four"},
          {false, "save"}},
         {u"uno", u"dos", u"four"},
         {u"one", u"two", u"three"},
         nullptr},
        {"reload drops the unsaved edit only",
         {{false, "add:one"},
          {false, "rename:one:uno"},
          {true, "add:two"},
          {false, "reload"},
          {false, "save"}},
         {u"one", u"two"},
         {u"uno"},
         nullptr},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(machine.path(kFile));
        {
            TestUcf a(kFile, UcfModel{40, 2, 3, 60});
            for (const Step& s : c.steps) {
                std::vector<std::string> commands;
                for (std::istringstream in(s.command); !in.eof();)
                    in >> commands.emplace_back();
                if (s.other)
                    ASSERT_TRUE(runProbe(commands)) << c.what << ": " << s.command;
                else
                    ASSERT_TRUE(runUcfCommand(a, s.command)) << c.what << ": " << s.command;
            }
        }
        TestUcf check(kFile, UcfModel{40, 2, 3, 60});
        ASSERT_EQ(check.EnsureLoaded(), 1);
        for (const auto& name : c.present)
            EXPECT_GE(check.FindFavoriteByName(name.c_str()), 0) << c.what;
        for (const auto& name : c.absent)
            EXPECT_LT(check.FindFavoriteByName(name.c_str()), 0) << c.what;
        if (c.alias != nullptr) {
            WCHAR alias[16] = {}, name[260] = {};
            // Both aliases stand, under different names.
            ASSERT_EQ(check.AliasCount(), 2u) << c.what;
            ASSERT_EQ(check.GetOrAddProfileAlias(c.alias, alias, 16), 1);
            ASSERT_EQ(check.FindProfileAlias(alias, name), 1);
            EXPECT_EQ(std::u16string(name), c.alias);
            EXPECT_NE(std::u16string(check.AliasAt(0)->alias), std::u16string(check.AliasAt(1)->alias));
        }
        EXPECT_EQ(check.UserMediaCount(), c.userMedia) << c.what;
        if (!c.present.empty()) {
            const FavoriteRecord* f =
                check.FavoriteAt(static_cast<WORD>(check.FindFavoriteByName(c.present[0].c_str())));
            ASSERT_NE(f, nullptr) << c.what;
            int16_t mark = -1;
            std::memcpy(&mark, reinterpret_cast<const uint8_t*>(&f->devMode) + 972, 2);
            EXPECT_EQ(mark, c.mark) << c.what;
        }
    }
}

// Truncated files and lying counts: every prefix of a full file and a table of forged alias counts.
TEST_F(UcfTest, TruncatedAndLyingImagesAreReadSafely) {
    {
        TestUcf u(kFile);
        ASSERT_EQ(add(u, u"fav", 2), 1);
        WCHAR alias[16];
        ASSERT_EQ(u.GetOrAddProfileAlias(u"p.icc", alias, 16), 1);
        BarcodeFontEntry b{};
        b.kind = 2;
        b.name[0] = u'Q';
        ASSERT_EQ(u.AddBarcodeFont(&b, 0), 1);
    }
    const auto full = fileBytes();
    TestUcf u(kFile);
    for (size_t cut = 0; cut < full.size(); cut += (cut < 64 ? 1 : 997)) {
        std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        u.ParseImage(part.data(), part.size());
        EXPECT_LE(u.FavoriteCount(), 6);
        EXPECT_LE(u.AliasCount(), 1u);
    }
    const size_t aliasAt = 32 + 6 * 19896 + 3 * 284;
    for (uint32_t lie : {31u, 0x10000u, 0x10001u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        auto forged = full;
        std::memcpy(forged.data() + aliasAt, &lie, 4);
        ASSERT_EQ(u.ParseImage(forged.data(), forged.size()), 1) << lie;
        EXPECT_EQ(u.AliasCount(), 0u) << lie;
        EXPECT_EQ(u.BarcodeCount(), 0) << lie;
        EXPECT_EQ(u.FavoriteCount(), 1) << lie;
    }
    // Names without a terminator stay inside their fields.
    auto unterminated = full;
    std::fill(unterminated.begin() + 32 + 18848, unterminated.begin() + 32 + 19872, 0x41);
    ASSERT_EQ(u.ParseImage(unterminated.data(), unterminated.size()), 1);
    EXPECT_EQ(std::u16string(u.FavoriteAt(0)->name).size(), 255u);
}

TEST_F(UcfTest, AccessorsCheckPositionsSizesAndWidths) {
    TestUcf u(kFile);
    FavoriteRecord r = makeFavorite(2);
    r.devMode.pvModeId = -2;
    r.devMode.pvFlags952 = 0x10;
    DWORD id = 0;
    ASSERT_EQ(u.AddFavorite(u"twenty characters xx", u"", &r, &id, 0), 1);
    ASSERT_EQ(u.AddUserMediaFromFields(u"M", 900, 800, 1, nullptr, 0, nullptr), 1);

    int value = 0;
    EXPECT_EQ(u.GetFavoriteModeId(0, &value), 1);
    EXPECT_EQ(value, -2); // signed fields are sign-extended
    EXPECT_EQ(u.GetFavoriteModeId(1, &value), 0);
    EXPECT_EQ(u.GetFavoriteModeId(0, nullptr), 0);
    const int16_t minus = -1;
    ASSERT_EQ(u.SetUserMediaValue28(0, &minus), 1);
    ASSERT_EQ(u.GetUserMediaValue28(0, &value), 1);
    EXPECT_EQ(value, -1);
    const uint16_t wideValue = 0xFFFF;
    ASSERT_EQ(u.SetUserMediaWide(0, &wideValue), 1);
    ASSERT_EQ(u.GetUserMediaWide(0, &value), 1);
    EXPECT_EQ(value, 0xFFFF); // unsigned ones are not
    const WORD gap = 45;
    ASSERT_EQ(u.SetUserMediaStoredLabelGap(0, &gap), 1);
    EXPECT_EQ(u.UserMediaAt(0)->storedLabelGap, 45u);

    int32_t size[2] = {7, 7};
    EXPECT_EQ(u.GetUserMediaSize(0, size, 4), 0);
    EXPECT_EQ(size[0], 7);
    ASSERT_EQ(u.GetUserMediaSize(0, size, 8), 1);
    EXPECT_EQ(size[0], 900);
    EXPECT_EQ(size[1], 800);

    int flag = 5;
    EXPECT_EQ(u.TestFavoriteFlags952(3, &flag, 0x10), 0);
    EXPECT_EQ(flag, 5);
    EXPECT_EQ(u.TestFavoriteFlags952(0, &flag, 0x10), 1);
    EXPECT_EQ(flag, 1);

    WCHAR small[10], big[64];
    EXPECT_EQ(u.GetFavoriteName(0, small, 10), 0);
    EXPECT_EQ(u.GetFavoriteName(0, big, 64), 1);
    EXPECT_EQ(std::u16string(big), u"twenty characters xx");
    EXPECT_EQ(u.GetUserMediaName(0, small, 1), 1); // only the favourite names report a cut
    EXPECT_EQ(u.IsFavoriteDevModeEqual(0, &u.FavoriteAt(0)->devMode, kDevModeSize), 1);
    EXPECT_EQ(u.IsFavoriteDevModeEqual(0, &u.FavoriteAt(0)->devMode, kDevModeSize - 1), 0);
    int count = 0;
    ASSERT_EQ(u.GetFavoriteCount(&count), 1);
    EXPECT_EQ(count, 1);
}

TEST_F(UcfTest, GapsFollowTheMediaFormAndTheUnit) {
    TestUcf u(kFile, UcfModel{4, 2, 4, 60});
    const WCHAR* folder = u"C:\\ProgramData\\Orvex";
    // Built in 0.1 mm through the builder; forms 1, 6 and 2, then one switched to 0.01 inch.
    ASSERT_EQ(u.AddUserMediaFromFields(u"form1", 900, 800, 1, nullptr, 0, nullptr), 1);
    ASSERT_EQ(u.AddUserMediaFromFields(u"form6", 900, 800, 6, nullptr, 0, nullptr), 1);
    ASSERT_EQ(u.AddUserMediaFromFields(u"form2", 900, 800, 2, nullptr, 0, nullptr), 1);
    int32_t v = -1, pair[2] = {};
    ASSERT_EQ(u.GetUserMediaLabelLength(0, &v, folder), 1);
    EXPECT_EQ(v, 830);
    EXPECT_TRUE(std::filesystem::exists(machine.path(u"C:\\ProgramData\\Orvex\\gapsetting.ini")));
    ASSERT_EQ(u.GetUserMediaSizeWithGaps(0, pair, folder), 1);
    EXPECT_EQ(pair[0], 940);
    EXPECT_EQ(pair[1], 800);
    ASSERT_EQ(u.GetUserMediaLabelLength(1, &v, folder), 1);
    EXPECT_EQ(v, 800);
    ASSERT_EQ(u.GetUserMediaLabelGap(1, &v, folder), 1);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(u.GetUserMediaLabelLength(2, &v, folder), 1);
    EXPECT_EQ(v, 0);
    const int16_t inch = 0;
    ASSERT_EQ(u.SetUserMediaUnit(0, &inch), 1);
    ASSERT_EQ(u.GetUserMediaLabelLength(0, &v, folder), 1);
    EXPECT_EQ(v, 812); // a 3.0 mm gap is 12 hundredths of an inch
    EXPECT_EQ(u.GetUserMediaLabelGap(7, &v, folder), 0);
}

TEST_F(UcfTest, ReplacementsOfUninstalledFontsAreDropped) {
    TestUcf u(kFile);
    ASSERT_EQ(u.EnumTrueTypeFonts(nullptr), 1);
    ASSERT_GT(u.GetFontCount(), 0);
    const std::u16string installed = u.GetFontList()[0].lfFaceName;
    EXPECT_EQ(u.IsTrueTypeFontInstalled(installed.c_str()), 1);
    EXPECT_EQ(u.IsTrueTypeFontInstalled(u""), 0);
    u.FreeFontList();
    struct Row {
        const char16_t* trueType;
        int16_t barcodeId;
    };
    for (Row row :
         {Row{u"No Such Face A", 1030}, Row{installed.c_str(), 1031}, Row{u"No Such Face B", 1032}}) {
        FontReplacementEntry r{};
        r.kind = 1;
        std::memcpy(r.trueType, row.trueType,
                    std::min<size_t>(31, std::char_traits<char16_t>::length(row.trueType)) * 2);
        r.barcodeFontId = row.barcodeId;
        ASSERT_EQ(u.AddFontReplacement(&r, 0), 1);
    }
    FontReplacementEntry again{};
    std::memcpy(again.trueType, u"No Such Face A", 28);
    EXPECT_EQ(u.AddFontReplacement(&again, 0), 2);
    ASSERT_EQ(u.RemoveUninstalledFontReplacements(nullptr), 1);
    ASSERT_EQ(u.ReplacementCount(), 1);
    EXPECT_EQ(u.FontReplacementAt(0)->barcodeFontId, 1031);
    EXPECT_EQ(u.GetFontCount(), 0);
    TestUcf fresh(kFile);
    ASSERT_EQ(fresh.EnsureLoaded(), 1);
    EXPECT_EQ(fresh.ReplacementCount(), 1);
}

TEST(ModelData, SharesOneModelConfiguration) {
    static_assert(std::is_base_of_v<CCfgDat, CModelData>);
    CModelData data;
    CCfgDat* fromUcf = static_cast<CUcf*>(&data);
    CCfgDat* fromWat = static_cast<CWat*>(&data);
    EXPECT_EQ(fromUcf, fromWat);
    EXPECT_EQ(data.LoadedVersion(), 0);
    EXPECT_FALSE(data.IsWatermarkLoaded());
}

TEST_F(UcfTest, ModelWithoutCapacitiesLeavesTheFileAlone) {
    TestUcf u(kFile, UcfModel{0, 0, 0, 0});
    EXPECT_EQ(u.EnsureLoaded(), 1);
    EXPECT_EQ(u.LoadedVersion(), 0);
    EXPECT_EQ(u.Save(1), 0);
    EXPECT_FALSE(std::filesystem::exists(machine.path(kFile)));
    EXPECT_EQ(add(u, u"x", 2), 0);
}
