/*
 * Loads the built companion modules through a test machine and follows them from file name to
 * running raster job. ModuleSet and DataModuleSet resolve the names, the Bind functions fetch
 * entry points by ordinal, and data modules answer resource lookups. The last test joins these
 * parts: resources feed the print mode, the mode and its line geometry fill the raster records,
 * and those start a job in Iracstage. The fixture copies the modules anew before each test.
 */
#include "band_errors.h"
#include "band_test_support.h"
#include "mode_select.h"
#include "module_binding.h"
#include "print_mode.h"
#include "raster_job.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace bandout;

namespace {

namespace fs = std::filesystem;

// A machine whose System32 holds the built companions.
struct Companions : testing::Test {
    vkr::testing::Machine machine;
    void SetUp() override {
        const fs::path system = machine.path(u"C:\\Windows\\System32");
        fs::create_directories(system);
        // The tests ask for these under .dll names, so loading Halftoner.dll has to reach
        // Halftoner.so.
        for (const char* name : {"Halftoner.so", "Iracstage.so", "Modetables.so", "Modetables32.so"})
            fs::copy_file(vkr::testing::outDir() / name, system / name, fs::copy_options::overwrite_existing);
        // Tables is a name System32 does not hold, so finding it proves that the full path was
        // used.
        fs::create_directories(machine.path(u"C:\\Other"));
        fs::copy_file(vkr::testing::outDir() / "Modetables.so", machine.path(u"C:\\Other") / "Tables.so",
                      fs::copy_options::overwrite_existing);
    }
};

// Null means that every module loaded. The text pointer is used after the exception is gone, so it
// must refer to a lasting string such as kLibraryException.
const char* refusal(const std::vector<std::string>& names) {
    try {
        ModuleSet set(names);
        return nullptr;
    } catch (const TextException& e) {
        return e.text;
    }
}

TEST_F(Companions, NamesAndPaths) {
    EXPECT_EQ(CompanionPath("C:\\Other\\Tables.dll"), "C:\\Other\\Tables.dll");
    const std::string bare = CompanionPath("Halftoner.dll");
    // The last 14 characters are the backslash and the 13 of Halftoner.dll; the colon looked for
    // next shows that a drive was put in front.
    EXPECT_EQ(bare.substr(bare.size() - 14), "\\Halftoner.dll");
    EXPECT_NE(bare.find(':'), std::string::npos);
    EXPECT_THROW(CompanionPath("C:\\" + std::string(260, 'x')), TextException);
    EXPECT_THROW(CompanionPath(std::string(250, 'x')), TextException);

    EXPECT_EQ(refusal({"Halftoner.dll"}), nullptr);
    EXPECT_EQ(refusal({"C:\\Other\\Tables.dll"}), nullptr);
    // Only the system folder serves a bare name, and a full path is taken as it stands.
    EXPECT_STREQ(refusal({"Tables.dll"}), kLibraryException);
    EXPECT_STREQ(refusal({"C:\\Other\\Halftoner.dll"}), kLibraryException);
    // One missing module refuses the whole set, even with loadable ones on both sides of it.
    EXPECT_STREQ(refusal({"Modetables.dll", "Missing.dll", "Modetables32.dll"}), kLibraryException);
}

TEST_F(Companions, EntryPointsByOrdinal) {
    ModuleSet halftoner({"Halftoner.dll"});
    EXPECT_NO_THROW(BindHalftoneEntries(halftoner));
    RasterEntries raster{};
    // A module without the raster entries is an ordinary false here, while missing halftone
    // entries throw an int code, as the try block below expects.
    EXPECT_FALSE(BindRasterEntries(halftoner, raster));

    ModuleSet iracstage({"Iracstage.dll"});
    ASSERT_TRUE(BindRasterEntries(iracstage, raster));
    EXPECT_NE(raster.getValue, nullptr);
    EXPECT_EQ(raster.setValue, nullptr); // Iracstage exports no 509
    try {
        BindHalftoneEntries(iracstage);
        ADD_FAILURE() << "bound";
    } catch (int code) {
        EXPECT_EQ(code, -206);
    }
    SecondRasterEntries second{};
    EXPECT_FALSE(BindSecondRasterEntries(halftoner, second));
}

TEST_F(Companions, ResourcesComeFromTheFirstModuleThatHoldsThem) {
    DataModuleSet data({"Modetables32.dll", "Modetables.dll"});
    HMODULE from = nullptr;
    const auto chain = data.Find(20500, 3000, &from);
    // Six bytes are one chain node of three 16-bit words.
    ASSERT_EQ(chain.size(), 6u);
    EXPECT_EQ(from, data.Handle(0));
    EXPECT_TRUE(data.Find(20540, 3000).empty());
    // The id exists, but under type 3000; a lookup must match both.
    EXPECT_TRUE(data.Find(20500, 4000).empty());

    // The worked example through the real module.
    ModeResourceFinder find = [&](int id) { return data.Find(id, 3000); };
    ModeSelector sel;
    for (auto [key, value] : std::initializer_list<std::pair<int, int>>{
             {10000, 52}, {3, 720}, {4, 360}, {6, 2}, {8, 1}, {58, 1}, {47, 0}})
        sel.Set(key, static_cast<int16_t>(value));
    ModeItemList items;
    ASSERT_TRUE(ResolveChain(find, sel, 20500, items));
    EXPECT_EQ(items.Find(11025), 70);
}

TEST_F(Companions, RasterJobStartsAndEndsInIracstage) {
    DataModuleSet data({"Modetables.dll"});
    ModuleSet iracstage({"Iracstage.dll"});
    RasterEntries entries{};
    ASSERT_TRUE(BindRasterEntries(iracstage, entries));
    BandJobRecord j = testing_support::exampleJob();
    j.printableWidth = 2800;
    PrintModeSettings mode(j, nullptr, nullptr, [&](int id) { return data.Find(id, 3000); });
    LineGeometry g = BuildLineGeometry(mode);
    std::vector<uint8_t> written;
    // The callback carries no captures, so the target vector travels through the user pointer.
    // Returning 1 reports success.
    auto write = [](void* user, const void* bytes, int32_t n) {
        auto* w = static_cast<std::vector<uint8_t>*>(user);
        w->insert(w->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
        return 1;
    };
    OutputBuffer out(write, &written, false);
    RasterJob raster(entries, FillRasterRecords(mode, g), MakeAllocatorTable(out, data), nullptr);
    ASSERT_EQ(raster.Start(), 0);
    EXPECT_NE(raster.Handle(), nullptr);
    raster.End();
    EXPECT_EQ(raster.Handle(), nullptr);

    // A mode key the raster stage does not know is its code, folded.
    RasterRecords unknown = FillRasterRecords(mode, g);
    unknown.mode.modeKey = 200;
    RasterJob refused(entries, unknown, MakeAllocatorTable(out, data), nullptr);
    // A failed start must leave the handle null, so no job is left to end.
    const int code = refused.Start();
    EXPECT_LE(code, -2001);
    EXPECT_EQ(refused.Handle(), nullptr);
}

} // namespace
