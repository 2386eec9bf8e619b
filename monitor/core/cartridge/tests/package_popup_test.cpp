// The ink-package pop-up on a machine that vkctl set up: its single instance, both versions with their
// texts and buttons, the picture it draws, the shop address it hands to the shell and the tick box.
#include "package_popup.h"

#include "base_info.h"
#include "confirm.h"
#include "c_registry_key.h"
#include "driver_helper.h"
#include "monitoring_target.h"
#include "process.h"
#include "window_exports.h"

#include "vkr/png.h"
#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace simtest;

namespace robot = vkr::robot;

namespace {

TEST(PackagePopUpRules, MutexNameLevelWordsAndColours) {
    // Backslashes become slashes because Windows does not allow a backslash in a mutex name
    // outside its namespace prefix. The cartridge is appended without a separator: "P1" and "3"
    // end in "P13".
    EXPECT_EQ(PackagePopUpMutexName(u"\\\\HOST2\\P1", u"3"), u"//HOST2/P13");
    EXPECT_EQ(PackagePopUpMutexName(u"Sim", u"0"), u"Sim0");
    // Matching is exact. "LH" has its own word only in version 2 and falls to "End" in version 1,
    // as does the lower-case "l".
    struct Level {
        const WCHAR* status;
        int version;
        std::u16string word;
    } levels[] = {{u"L", 1, u"Low"}, {u"L", 2, u"Low"}, {u"LH", 2, u"Low2"}, {u"LH", 1, u"End"},
                  {u"E", 2, u"End"}, {u"l", 1, u"End"}};
    for (const Level& l : levels)
        EXPECT_EQ(PackageLevelWord(l.status, l.version), l.word) << vkr::toUtf8(l.status) << l.version;
    // An unknown name returns FALSE but still fills both outputs with the values of "BK", bitmap
    // 31200 and index 0, so a caller can draw something. Case and trailing blanks matter: "bk" and
    // "Y " are unknown.
    struct Colour {
        const WCHAR* name;
        BOOL known;
        WORD bitmap;
        int index;
    } colours[] = {{u"BK", TRUE, 31200, 0},  {u"OR", TRUE, 31221, 11}, {u"BL", TRUE, 31221, 11},
                   {u"CL", TRUE, 31199, 99}, {u"CLR", TRUE, 31222, 12}, {u"LGY", TRUE, 31223, 13},
                   {u"bk", FALSE, 31200, 0}, {u"Y ", FALSE, 31200, 0},  {u"", FALSE, 31200, 0}};
    for (const Colour& c : colours) {
        // Start values that no row expects, so an output left untouched fails the comparison.
        WORD bitmap = 1;
        int index = -1;
        EXPECT_EQ(LookUpPackageColour(c.name, &bitmap, &index), c.known) << vkr::toUtf8(c.name);
        EXPECT_EQ(bitmap, c.bitmap) << vkr::toUtf8(c.name);
        EXPECT_EQ(index, c.index) << vkr::toUtf8(c.name);
    }
}

TEST(PackagePopUpRules, InkTableRowOrItsFirst) {
    // Rows of three words: ink index, bitmap, string; 0xFFFF ends the table. Index 1 stands in two
    // rows and the earlier one, at position 1, wins. A missing index returns row 0 with found
    // FALSE, and a table without a usable first row returns -1.
    const WORD table[] = {4, 31204, 900, 1, 31201, 901, 1, 31205, 902, 0xFFFF, 0, 0, 7, 1, 1};
    PackageInkRow row{};
    BOOL found = FALSE;
    EXPECT_EQ(SelectPackageInkRow(table, 15, 1, &row, &found), 1);
    EXPECT_TRUE(found);
    EXPECT_EQ(row.wBmpId, 31201);
    // Rows after the end mark do not count.
    EXPECT_EQ(SelectPackageInkRow(table, 15, 7, &row, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(row.wStrId, 900);
    const WORD empty[] = {0xFFFF, 0, 0};
    EXPECT_EQ(SelectPackageInkRow(empty, 3, 0, &row, &found), -1);
    // A table cut short in a row ends there.
    EXPECT_EQ(SelectPackageInkRow(table, 2, 4, &row, &found), -1);
}

TEST(PackagePopUpRules, ShopAddressIsEncodedAndOnlyAWebAddress) {
    CRefString out;
    EXPECT_TRUE(FillShopAddress(u"https://shop.example.com/%s/%s/%s", u"VK-R2200", u"VKI-Y", u"12", out));
    EXPECT_EQ(std::u16string(out.GetString()), u"https://shop.example.com/VK-R2200/VKI-Y/12");
    // Values are percent-encoded so that each stays one piece of the path: the slashes, question
    // mark and equals sign of the site number become %2F, %3F and %3D, while dots are kept.
    EXPECT_TRUE(FillShopAddress(u"https://shop.example.com/%s/%s/%s", u"VK-R2200", u"VKI Y", u"1/../../other?x=",
                                out));
    EXPECT_EQ(std::u16string(out.GetString()), u"https://shop.example.com/VK-R2200/VKI%20Y/1%2F..%2F..%2Fother%3Fx%3D");
    // A format that begins with a value names whatever the value says: not opened.
    EXPECT_FALSE(FillShopAddress(u"%s/%s/%s", u"calc.exe", u"a", u"b", out));
    // The scheme is matched without regard to case, and values without a marker are ignored. A
    // character outside ASCII is encoded from its UTF-8 bytes: U+00E9 gives C3 A9.
    EXPECT_TRUE(FillShopAddress(u"HTTP://shop.example.com/?m=%s", u"\u00e9", u"", u"", out));
    EXPECT_EQ(std::u16string(out.GetString()), u"HTTP://shop.example.com/?m=%C3%A9");
    EXPECT_FALSE(FillShopAddress(u"file:///%s", u"x", u"", u"", out));
}

// Sets up a simulated printer "Sim" through vkctl and gives the tests the means to show the
// pop-up, play its user and read what it drew. The pop-up's settings lie under the registry path
// held in target, which SetUp must fill before icjp() or popupInk() is used.
class PackagePopUp : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", portSpec()});
        ASSERT_EQ(r.status, 0) << r.err;
        BaseInfo().Reset();
        // Each lookup feeds the next: driver and port, then the model, then the target path. After
        // them the pop-up is enabled and cartridge 3 gets the colour "Y", the state each test
        // starts from.
        ASSERT_TRUE(GetPrinterDriverAndPort(u"Sim", driver, port));
        ASSERT_TRUE(GetDriverModelID(u"Sim", driver, model));
        int network = 0;
        ASSERT_EQ(GetMonitoringTarget(u"Sim", port, model, &network, target, kTargetPathSize, nullptr), 0);
        CRegistryKey(HKEY_CURRENT_USER, icjp().c_str(), TRUE).SetDword(u"Disable", 0);
        setColour(u"Y");
    }
    void TearDown() override { BaseInfo().Reset(); }
    // Virtual so that a derived fixture can choose another port; SetUp asks for it when the
    // printer is made.
    virtual const char* portSpec() const { return "FILE:/dev/null"; }

    std::u16string icjp() const { return std::u16string(target) + u"\\IC_JP"; }
    std::u16string popupInk(const WCHAR* ink = u"3") const { return icjp() + u"\\PopupInk" + ink; }
    // Null removes the Color value but leaves the PopupInk key, because without that key no window
    // is shown.
    void setColour(const WCHAR* colour) {
        CRegistryKey key(HKEY_CURRENT_USER, popupInk().c_str(), TRUE);
        if (colour)
            key.SetString(u"Color", colour);
        else
            RegDeleteValueW(key.key(), u"Color");
    }
    void writeSiteNo(const WCHAR* site) {
        WCHAR folder[MAX_PATH] = {};
        ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder)));
        const std::u16string orvex = std::u16string(folder) + u"\\Orvex";
        // WritePrivateProfileStringW creates the file but not its folder. A site number in this
        // file makes the pop-up take its second version.
        CreateDirectoryW(orvex.c_str(), nullptr);
        ASSERT_TRUE(WritePrivateProfileStringW(u"ShopInfo", u"SiteNo", site, (orvex + u"\\QUILLAJP.DAT").c_str()));
    }
    static bool popUpShown() {
        for (const robot::WindowInfo& w : robot::windows())
            if (w.visible && (w.templateId == kPackageDialog1 || w.templateId == kPackageDialog2))
                return true;
        return false;
    }
    // Runs the pop-up while `user` plays the window of the template; whether that window came.
    bool popUp(int templateId, const WCHAR* status, const std::function<void(HWND)>& user,
               const WCHAR* printer = u"Sim", const WCHAR* ink = u"3") {
        bool shown = false;
        // CallPackagePopUp does not return until its window has ended, so the user is played from
        // a second thread, started before the call.
        std::thread player([&] {
            HWND window = robot::waitForDialog(templateId, 20000);
            if (window) {
                shown = true;
                user(window);
                // The callback may already have closed the window by a click. If not, it is closed
                // here, or the call below would never return.
                if (robot::visible(window))
                    robot::close(window);
                return;
            }
            // The other version came: end it so the call returns.
            for (const robot::WindowInfo& w : robot::windows())
                if (w.templateId == kPackageDialog1 || w.templateId == kPackageDialog2)
                    robot::close(w.handle);
        });
        EXPECT_EQ(CallPackagePopUp(printer, driver, port, model, ink, status), 0);
        // The join makes it valid to read shown and whatever the callback stored through its
        // references.
        player.join();
        return shown;
    }
    // The picture control drawn by the pop-up into a surface of its size, white where nothing is drawn.
    struct Surface {
        int width = 0, height = 0;
        std::vector<COLORREF> pixels;
        // Pixels are stored row by row from the top. There is no range check, so callers first
        // test that the width is above 0.
        COLORREF at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    };
    static Surface drawPicture(HWND window) {
        HWND picture = robot::item(window, kPackagePicture);
        RECT client{};
        GetClientRect(picture, &client);
        Surface s;
        s.width = client.right;
        s.height = client.bottom;
        BITMAPINFO info{};
        // The negative height makes the surface run from the top down.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), s.width, -s.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP surface = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, surface);
        // A new surface is black, so it is whitened first; a test can then tell untouched pixels
        // from drawn ones.
        PatBlt(dc, 0, 0, s.width, s.height, WHITENESS);
        robot::drawItem(picture, 0, dc);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                s.pixels.push_back(GetPixel(dc, x, y) & 0xFFFFFF);
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(dc, old);
        DeleteObject(surface);
        DeleteDC(dc);
        return s;
    }

    vkr::testing::Machine m;
    WCHAR driver[261] = {}, port[261] = {}, model[261] = {};
    WCHAR target[kTargetPathSize] = {};
};

// The packages' colours as the picture generator draws them.
constexpr COLORREF kYellow = RGB(0xF0, 0xE0, 0x00), kBlack = RGB(0x20, 0x20, 0x20),
                   kBlue = RGB(0x10, 0x30, 0xC0), kOutline = RGB(0x30, 0x30, 0x30);

TEST_F(PackagePopUp, VersionOneWithoutSiteNumber) {
    std::u16string title, print, close, box;
    // Each flag starts at the opposite of what is expected, so a window that never came fails the
    // checks below instead of passing by chance.
    bool printEnabled = true, hasShop = true, secondShown = true, helperOpen = false;
    Surface picture;
    // Everything is copied out while the window lives, because its controls are gone once popUp
    // returns.
    EXPECT_TRUE(popUp(kPackageDialog1, u"LH", [&](HWND w) {
        title = robot::text(w);
        print = robot::text(robot::item(w, kPackagePrint));
        close = robot::text(robot::item(w, kPackageClose));
        box = robot::text(robot::item(w, kPackageNoMore));
        printEnabled = robot::enabled(robot::item(w, kPackagePrint));
        hasShop = robot::item(w, kPackageShop) != nullptr;
        helperOpen = IsDriverHelperOpen();
        picture = drawPicture(w);
        // A second pop-up for the same printer and cartridge shows nothing while this one is open.
        CallPackagePopUp(u"Sim", driver, port, model, u"3", u"L");
        // Both templates are counted, so a second window of either version would be noticed; 1 is
        // the window already open.
        int count = 0;
        for (const robot::WindowInfo& info : robot::windows())
            count += info.templateId == kPackageDialog1 || info.templateId == kPackageDialog2;
        secondShown = count != 1;
    }));
    EXPECT_EQ(title, u"Ink Package");
    EXPECT_EQ(print, u"Print");
    EXPECT_EQ(close, u"Close");
    EXPECT_EQ(box, u"Do not show this message again");
    EXPECT_FALSE(printEnabled) << "\"LH\" is \"End\" in the first version";
    EXPECT_FALSE(hasShop);
    EXPECT_FALSE(secondShown);
    EXPECT_TRUE(helperOpen) << "the driver helper is open while the pop-up runs";
    EXPECT_FALSE(IsDriverHelperOpen());
    ASSERT_GT(picture.width, 0);
    EXPECT_EQ(picture.at(picture.width / 2, picture.height / 2 - 30), kYellow);
    // The mutex went with the window.
    EXPECT_TRUE(popUp(kPackageDialog1, u"L", [&](HWND w) { printEnabled = robot::enabled(robot::item(w, kPackagePrint)); }));
    EXPECT_TRUE(printEnabled);
}

TEST_F(PackagePopUp, NothingShownWhenDisabledHeldOrKeyMissing) {
    // These calls are made directly rather than through popUp, whose player would wait 20 seconds
    // for a window that must not come.
    CRegistryKey(HKEY_CURRENT_USER, icjp().c_str(), TRUE).SetDword(u"Disable", 1);
    EXPECT_EQ(CallPackagePopUp(u"Sim", driver, port, model, u"3", u"L"), 0);
    EXPECT_FALSE(popUpShown());
    CRegistryKey(HKEY_CURRENT_USER, icjp().c_str(), TRUE).SetDword(u"Disable", 0);
    // The mutex is created without being owned: that the name exists is enough to keep the pop-up
    // away. "Sim3" is the printer's name followed by the cartridge.
    HANDLE held = CreateMutexW(nullptr, FALSE, u"Sim3");
    EXPECT_EQ(CallPackagePopUp(u"Sim", driver, port, model, u"3", u"L"), 0);
    EXPECT_FALSE(popUpShown());
    CloseHandle(held);
    // No PopupInk key for the cartridge: the window ends before it shows.
    EXPECT_EQ(CallPackagePopUp(u"Sim", driver, port, model, u"2", u"L"), 0);
    EXPECT_FALSE(popUpShown());
    EXPECT_EQ(CallPackagePopUp(u"Sim", driver, port, model, u"", u"L"), 0);
    // The export answers 1 here although the status is empty and no window appears, so its result
    // does not tell whether something was shown.
    EXPECT_EQ(watchcore::PrPackagePopUp(u"Sim", driver, port, model, u"3", u""), 1);
    EXPECT_FALSE(popUpShown());
}

TEST_F(PackagePopUp, PicturesByColourCentredOrFromTheLeft) {
    struct Case {
        const WCHAR* colour;
        // "OR" and "BL" share one bitmap, and a missing or unknown colour falls back to the black
        // one.
        COLORREF ink;
    } cases[] = {{u"OR", kBlue}, {u"BL", kBlue}, {nullptr, kBlack}, {u"XX", kBlack}};
    for (const Case& c : cases) {
        setColour(c.colour);
        Surface s;
        EXPECT_TRUE(popUp(kPackageDialog1, u"L", [&](HWND w) { s = drawPicture(w); }));
        ASSERT_GT(s.width, 0);
        EXPECT_EQ(s.at(s.width / 2, s.height / 2 - 30), c.ink) << (c.colour ? vkr::toUtf8(c.colour) : "missing");
    }
    // The clear cartridge's package is wider than the control: drawn from x 0, its outline at column 10.
    setColour(u"CL");
    Surface wide;
    EXPECT_TRUE(popUp(kPackageDialog1, u"L", [&](HWND w) { wide = drawPicture(w); }));
    ASSERT_GT(wide.width, 20);
    ASSERT_LT(wide.width, 400);
    // A centred picture would start left of the control by half its excess: 40 pixels too wide
    // would move the outline from column 10 to -10. White at 9, outline at 10 and the package's
    // body at 13 therefore prove the start at x 0.
    const int row = wide.height / 2 - 30;
    EXPECT_EQ(wide.at(9, row), RGB(255, 255, 255));
    EXPECT_EQ(wide.at(10, row), kOutline);
    EXPECT_EQ(wide.at(13, row), RGB(0xD8, 0xE8, 0xF0));
}

TEST_F(PackagePopUp, TickedBoxWritesIsPopup) {
    EXPECT_TRUE(popUp(kPackageDialog1, u"L", [&](HWND w) { robot::click(robot::item(w, kPackageClose)); }));
    // The 7 is the default given back when the value is missing, so it shows that closing without
    // the tick writes nothing.
    EXPECT_EQ(CRegistryKey(HKEY_CURRENT_USER, popupInk().c_str(), FALSE).QueryDword(u"IsPopup", 7), 7u);
    EXPECT_TRUE(popUp(kPackageDialog1, u"L", [&](HWND w) {
        robot::click(robot::item(w, kPackageNoMore));
        robot::click(robot::item(w, kPackageClose));
    }));
    EXPECT_EQ(CRegistryKey(HKEY_CURRENT_USER, popupInk().c_str(), FALSE).QueryDword(u"IsPopup", 7), 1u);
}

TEST_F(PackagePopUp, VersionTwoOpensTheEncodedShopAddress) {
    // The site number makes this the second version, and its slashes and question mark must reach
    // the shell encoded.
    writeSiteNo(u"1/../../other?x=");
    std::u16string shop;
    bool printEnabled = false;
    Surface picture;
    EXPECT_TRUE(popUp(kPackageDialog2, u"LH", [&](HWND w) {
        shop = robot::text(robot::item(w, kPackageShop));
        printEnabled = robot::enabled(robot::item(w, kPackagePrint));
        picture = drawPicture(w);
        robot::click(robot::item(w, kPackageShop));
    }));
    EXPECT_EQ(shop, u"Shop Online");
    EXPECT_TRUE(printEnabled) << "\"LH\" is \"Low2\" in the second version";
    EXPECT_EQ(picture.at(picture.width / 2, picture.height / 2 - 30), kYellow) << "row of index 3";
    // The simulated machine records what the shell is asked to open. The address is made of the
    // model, the ink's product name and the site number.
    const std::string shell = slurp(m.root() / "log" / "shell.log");
    EXPECT_NE(shell.find("open https://shop.example.com/" + vkr::toUtf8(model) + "/VKI-Y/1%2F..%2F..%2Fother%3Fx%3D"),
              std::string::npos)
        << shell;
    // An ink index without a row takes the table's first.
    setColour(u"RD");
    writeSiteNo(u"7");
    // "E" turns printing off, but the shop button still works. The fallback row decides both the
    // picture and the product name, hence black and VKI-BK.
    EXPECT_TRUE(popUp(kPackageDialog2, u"E", [&](HWND w) {
        printEnabled = robot::enabled(robot::item(w, kPackagePrint));
        picture = drawPicture(w);
        robot::click(robot::item(w, kPackageShop));
    }));
    EXPECT_FALSE(printEnabled);
    EXPECT_EQ(picture.at(picture.width / 2, picture.height / 2 - 30), kBlack);
    EXPECT_NE(slurp(m.root() / "log" / "shell.log").find("/VKI-BK/7"), std::string::npos);
}

} // namespace

namespace {

// What a person does from two terminals: watchprobe (then the launcher's package mode) shows the
// pop-up, vkctl window sees, pictures and closes it.
TEST_F(PackagePopUp, FromTheTerminalWithWatchprobeAndVkctlWindow) {
    // The output goes to files, which can be read after the process has ended. The parent closes
    // its own descriptors once the child has been started.
    const fs::path out = m.root() / "probe.out", err = m.root() / "probe.err";
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t probe = spawn({(vkr::testing::outDir() / "vkctl").string(), "run", "watchprobe", "--", "--package",
                               "Sim", "3", "L"},
                              o, e);
    close(o);
    close(e);
    ASSERT_GT(probe, 0);
    Result dump = run(m, "vkctl", {"window", "dump", "--dialog", "120", "--wait", "30000"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("Ink Package"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("Do not show this message again"), std::string::npos) << dump.out;
    const fs::path picture = m.root() / "popup.png";
    // In the first version's dialog, 120, the controls used here are 31141 for Print, 31142 for
    // Close and 31143 for the picture.
    Result png = run(m, "vkctl", {"window", "png", "--dialog", "120", "--id", "31143", picture.string()});
    EXPECT_EQ(png.status, 0) << png.err;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(vkr::png::read(picture, width, height, pixels));
    // The same yellow as kYellow, but here red is in the high byte, while a COLORREF keeps red in
    // the low one.
    const uint32_t middle = pixels[size_t(height / 2 - 30) * size_t(width) + size_t(width / 2)];
    EXPECT_EQ(middle & 0xFFFFFF, 0xF0E000u) << std::hex << middle;
    Result click = run(m, "vkctl", {"window", "click", "--dialog", "120", "--id", "31142"});
    EXPECT_EQ(click.status, 0) << click.err;
    // Waiting for the exit comes first, since only then is the probe's output complete.
    EXPECT_EQ(waitExit(probe), 0) << slurp(err);
    EXPECT_EQ(slurp(out), "PrPackagePopUp=1\n");
    // The status is left out, so the probe must end with code 2 and a usage text instead of
    // showing a window.
    Result usage = run(m, "vkctl", {"run", "watchprobe", "--", "--package", "Sim", "3"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("needs its values INK STATUS"), std::string::npos) << usage.err;

    // The launcher's package pop-up mode reaches the same export.
    o = open("/dev/null", O_WRONLY);
    // Opened without O_CREAT because the probe's run has already made the file; truncating drops
    // that run's text.
    e = open(err.c_str(), O_WRONLY | O_TRUNC);
    const pid_t launcher = spawn({(vkr::testing::outDir() / "vkctl").string(), "run", "Watchlaunch", "--", "/P", "Sim",
                                  "/PPOP", "/X", "3", "/PS", "LH"},
                                 o, e);
    close(o);
    close(e);
    ASSERT_GT(launcher, 0);
    Result shown = run(m, "vkctl", {"window", "dump", "--dialog", "120", "--id", "31141", "--wait", "30000"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Print"), std::string::npos) << shown.out;
    // "LH" is "End" in the first version: printing is off.
    EXPECT_EQ(run(m, "vkctl", {"window", "click", "--dialog", "120", "--id", "31141"}).status, 1);
    // The launcher runs as long as its window does, so the window must be closed before waiting
    // for its exit.
    EXPECT_EQ(run(m, "vkctl", {"window", "close", "--dialog", "120"}).status, 0);
    EXPECT_EQ(waitExit(launcher), 0) << slurp(err);
}

} // namespace

namespace {

// Printing the picture on the emulator, which decodes the page.
class PackagePopUpPrinting : public PackagePopUp {
protected:
    // The name after "SIM:" must be the one the emulator is started with, or the printer's pages
    // would not reach it.
    const char* portSpec() const override { return "SIM:vk1"; }
    void SetUp() override {
        PackagePopUp::SetUp();
        const fs::path state = m.root() / "vk1.ini";
        // Written before the emulator starts, which is given this file as its state.
        std::ofstream(state) << "preset = ready\n";
        sim = std::make_unique<Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out", pages().string(),
            "--state", state.string(), "--snmp", "0"});
        // Two lines must arrive at start-up before a test goes on to print.
        ASSERT_NE(sim->line(), "");
        ASSERT_NE(sim->line(), "");
    }
    void TearDown() override {
        // The emulator works inside the machine's folder, so it is stopped before the rest is
        // taken down.
        sim.reset();
        PackagePopUp::TearDown();
    }
    fs::path pages() const { return m.root() / "pages"; }
    // Print, answered in the confirmation with `button`; whether the confirmation came.
    bool print(int button) {
        bool asked = false;
        EXPECT_TRUE(popUp(kPackageDialog1, u"L", [&](HWND w) {
            HWND printButton = robot::item(w, kPackagePrint);
            // Posted as a click is: the confirmation's loop runs inside the command.
            PostMessageW(w, WM_COMMAND, MAKEWPARAM(kPackagePrint, BN_CLICKED), LPARAM(printButton));
            // The confirmation is a window of its own, found by its template. If it does not come,
            // the callback returns and popUp closes the main window, so the test fails without
            // hanging.
            HWND confirm = robot::waitForDialog(kPackageConfirm, 20000);
            if (!confirm)
                return;
            asked = true;
            EXPECT_FALSE(robot::enabled(printButton)) << "buttons off while printing";
            EXPECT_FALSE(robot::enabled(robot::item(w, kPackageClose)));
            robot::click(robot::item(confirm, button));
            // Buttons on again once the page went to the spooler.
            const ULONGLONG deadline = GetTickCount64() + 60000;
            while (!robot::enabled(robot::item(w, kPackageClose)) && GetTickCount64() < deadline)
                Sleep(5);
            EXPECT_TRUE(robot::enabled(printButton));
        }));
        return asked;
    }
    // The next job's announcement, waiting up to two minutes.
    std::string nextJob() {
        // Other lines from the emulator are skipped, at most twelve lines in all. The empty text
        // returned at the end fails the caller's search for the page count.
        for (int i = 0; i < 12; ++i) {
            const std::string line = sim->line();
            if (line.find(" complete ") != std::string::npos)
                return line;
        }
        return "";
    }
    std::unique_ptr<Emulator> sim;
};

// The area of the page that is not white: {left, top, right, bottom}, inclusive.
std::array<int, 4> inkedBox(const std::vector<uint32_t>& pixels, int width, int height) {
    // The box starts inside out. If no pixel is inked, right stays at -1, below left, and the
    // caller tests for that.
    std::array<int, 4> box{width, height, -1, -1};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // A pixel counts as inked when its channels average below 235, a sum under 705. The
            // package's yellow (240, 224, 0) sums to 464 and counts; a near-white 235, 235, 235
            // does not.
            if (r + g + b < 3 * 235) {
                box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
                box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
            }
        }
    return box;
}

// Checks a printed page twice: the place of the outline against a position calculated from the
// device settings, and the look of the picture against the bitmap it came from.
TEST_F(PackagePopUpPrinting, OkPrintsThePictureCentredInItsAreaCancelPrintsNothing) {
    // Cancel goes first, so a page printed by mistake would show up in the count of job folders at
    // the end.
    EXPECT_TRUE(print(CConfirm::kCancel));
    ASSERT_TRUE(print(CConfirm::kOk));
    const std::string job = nextJob();
    ASSERT_NE(job.find(" complete pages 1 "), std::string::npos) << job;
    // The announcement's first word is also the name of the job's folder.
    const fs::path folder = pages() / job.substr(0, job.find(' '));
    const std::string summary = slurp(folder / "summary.json");
    // The page's resolution: the composite's pixels are square at the vertical one.
    const size_t at = summary.find("\"vertical\": ");
    ASSERT_NE(at, std::string::npos) << summary;
    // 12 is the length of the searched text, so the number is read from just behind it; the 7 for
    // the left margin works the same way.
    const int dpi = std::atoi(summary.c_str() + at + 12);
    ASSERT_GT(dpi, 0);
    int width = 0, height = 0;
    std::vector<uint32_t> page;
    ASSERT_TRUE(vkr::png::read(folder / "page-001.png", width, height, page));
    const std::array<int, 4> box = inkedBox(page, width, height);
    ASSERT_GE(box[2], box[0]) << "nothing printed\n" << summary;

    // The package's picture (120 x 140 screen pixels, its outline 10 pixels in) scaled by the printer's
    // and the screen's pixels per inch, centred in 80 x 100 mm from the top left of the printable area.
    HDC screen = GetDC(nullptr);
    const int screenX = GetDeviceCaps(screen, LOGPIXELSX), screenY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    HDC printer = CreateDCW(nullptr, u"Sim", nullptr, nullptr);
    ASSERT_NE(printer, nullptr);
    const int printerX = GetDeviceCaps(printer, LOGPIXELSX), printerY = GetDeviceCaps(printer, LOGPIXELSY);
    const int offsetX = GetDeviceCaps(printer, PHYSICALOFFSETX), offsetY = GetDeviceCaps(printer, PHYSICALOFFSETY);
    DeleteDC(printer);
    // The job's left margin ("ESC ( l", in dots) moves the printable area on the page.
    const size_t margin = summary.find("\"left\":");
    ASSERT_NE(margin, std::string::npos) << summary;
    const int leftDots = std::atoi(summary.c_str() + margin + 7);
    // In the composite's pixels.
    auto across = [&](double printerPixels) { return leftDots + printerPixels * dpi / printerX; };
    auto down = [&](double printerPixels) { return printerPixels * dpi / printerY; };
    // The picture keeps its size in inches. At 96 screen and 600 printer pixels per inch, 120
    // pixels are 1.25 inches, or 750 printer pixels.
    const double pictureW = 120.0 * printerX / screenX, pictureH = 140.0 * printerY / screenY;
    // Half of the room left over, taken in millimetres and turned back into pixels. In the same
    // example the picture is 31.75 mm wide, which leaves 24.125 mm on each side, about 570 printer
    // pixels.
    const double x = (80.0 - pictureW * 25.4 / printerX) * 0.5 * printerX / 25.4;
    const double y = (100.0 - pictureH * 25.4 / printerY) * 0.5 * printerY / 25.4;
    // The outline runs from 10 to 110 of the picture's 120 columns and from 10 to 130 of its 140
    // rows. The physical offset is added because the page image starts at the paper's edge, not at
    // the printable area.
    const double outlineLeft = across(offsetX + x + 10.0 * printerX / screenX);
    const double outlineTop = down(offsetY + y + 10.0 * printerY / screenY);
    const double outlineRight = across(offsetX + x + 110.0 * printerX / screenX);
    const double outlineBottom = down(offsetY + y + 130.0 * printerY / screenY);
    // Allows for rounding and the spread of the dots, growing with the resolution: 8 pixels at 600
    // per inch, about a third of a millimetre.
    const double slack = 2.0 + dpi / 100.0;
    EXPECT_NEAR(box[0], outlineLeft, slack) << summary;
    EXPECT_NEAR(box[1], outlineTop, slack);
    EXPECT_NEAR(box[2], outlineRight, slack);
    EXPECT_NEAR(box[3], outlineBottom, slack);

    // ImageMagick judges the picture: the printed area against the bitmap scaled to it, both seen in
    // grey at a coarse grid so that the dots of the halftone average out.
    HMODULE bitmaps = LoadLibraryExW(vkr::toUtf16((vkr::testing::outDir() / "Watchbmp.so").string()).c_str(),
                                     nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(bitmaps, nullptr);
    HRSRC found = FindResourceW(bitmaps, MAKEINTRESOURCEW(31203), RT_BITMAP);
    ASSERT_NE(found, nullptr);
    const auto* dib = static_cast<const BYTE*>(LockResource(LoadResource(bitmaps, found)));
    const DWORD dibSize = SizeofResource(bitmaps, found);
    {
        std::ofstream bmp(m.root() / "package.bmp", std::ios::binary);
        // A bitmap resource lacks the 14-byte header that a .bmp file begins with, so one is put
        // in front. It holds the total size, low byte first, and the offset of the pixels: 14 + 40
        // + 16 = 70, which fits in one byte.
        const uint32_t headers = 14 + 40 + 4 * 4, total = 14 + dibSize;
        const uint8_t file[14] = {'B', 'M', uint8_t(total), uint8_t(total >> 8), uint8_t(total >> 16), uint8_t(total >> 24),
                                  0, 0, 0, 0, uint8_t(headers), 0, 0, 0};
        bmp.write(reinterpret_cast<const char*>(file), 14);
        bmp.write(reinterpret_cast<const char*>(dib), std::streamsize(dibSize));
    }
    // Not earlier: the pointer from LockResource is valid only while the module stays loaded.
    FreeLibrary(bitmaps);
    // The whole picture, its white ground included, from the outline's place.
    const int left = int(across(offsetX + x) + 0.5), top = int(down(offsetY + y) + 0.5);
    // The width is scaled directly because across() would add the left margin to it. down() adds
    // nothing and can serve for the height. Adding 0.5 rounds to the nearest pixel.
    const int w = int(pictureW * dpi / printerX + 0.5), h = int(down(pictureH) + 0.5);
    // The "!" makes ImageMagick use exactly this size. 30 by 35 keeps the shape of 120 by 140,
    // with one cell for 4 by 4 picture pixels.
    const std::string grid = "30x35!";
    const std::string printed = (m.root() / "printed.png").string(), expected = (m.root() / "expected.png").string();
    const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(left) + "+" +
                             std::to_string(top);
    // "+repage" drops the position the piece had on the page, so that what follows works on the
    // piece alone.
    ASSERT_EQ(std::system(("convert '" + (folder / "page-001.png").string() + "' -crop " + crop +
                           " +repage -colorspace Gray -resize " + grid + " '" + printed + "'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("convert '" + (m.root() / "package.bmp").string() + "' -colorspace Gray -resize " + grid +
                           " '" + expected + "'")
                              .c_str()),
              0);
    const std::string metric = (m.root() / "metric.txt").string();
    // The metric goes to the error stream, hence the redirection. The exit status is not checked
    // because compare also returns 1 when the images merely differ.
    std::system(("compare -metric RMSE '" + printed + "' '" + expected + "' null: 2> '" + metric + "'").c_str());
    // "1234.5 (0.0188)": the normalised root mean square error in brackets.
    const std::string result = slurp(metric);
    const size_t open = result.find('(');
    // No bracket means that compare gave no result, and its own message is then shown.
    ASSERT_NE(open, std::string::npos) << result;
    EXPECT_LT(std::atof(result.c_str() + open + 1), 0.06) << result;
    // The cancelled print left no job behind.
    int jobs = 0;
    // Each printed job has a folder here, so two prints with one cancelled leave exactly one.
    for (const auto& entry : fs::directory_iterator(pages()))
        jobs += entry.is_directory();
    EXPECT_EQ(jobs, 1);
}

} // namespace

namespace {

// Without the site file the site number comes from the registry (native view, else the 32-bit one),
// else from the model profile; each makes the second version.
TEST_F(PackagePopUp, SiteNumberFromTheRegistryOrTheProfile) {
    constexpr const WCHAR* kSiteKey = u"software\\Orvex\\QUILLA_JP";
    auto shopAddress = [&] {
        std::string shell;
        EXPECT_TRUE(popUp(kPackageDialog2, u"L", [&](HWND w) { robot::click(robot::item(w, kPackageShop)); }));
        shell = slurp(m.root() / "log" / "shell.log");
        // The log grows with each call, so the last address is taken. It runs to the end of the
        // file, which is why the expected texts end in a line break.
        return shell.substr(shell.rfind("shop.example.com"));
    };
    {
        HKEY key = nullptr;
        // Written to the 32-bit view alone, so finding 32 proves that the reader went on after the
        // native view had nothing.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSiteKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::u16string site = u"32";
        RegSetValueExW(key, u"SiteNo", 0, REG_SZ, reinterpret_cast<const BYTE*>(site.c_str()), DWORD(site.size() + 1) * 2);
        RegCloseKey(key);
    }
    EXPECT_EQ(shopAddress(), "shop.example.com/" + vkr::toUtf8(model) + "/VKI-Y/32\n");
    // The 32-bit view still holds 32, so getting 64 shows that the native view comes first.
    CRegistryKey(HKEY_LOCAL_MACHINE, kSiteKey, TRUE).SetString(u"SiteNo", u"64");
    EXPECT_EQ(shopAddress(), "shop.example.com/" + vkr::toUtf8(model) + "/VKI-Y/64\n");
    // An empty value passes on to the profile.
    CRegistryKey(HKEY_LOCAL_MACHINE, kSiteKey, TRUE).SetString(u"SiteNo", u"");
    // Must come before the next line, which uses the profile path that this call sets. The
    // expected 9 also shows that the empty native value is not replaced by the 32 still in the
    // other view.
    ASSERT_GE(BaseInfo().SetPrinterInformation(u"Sim", driver, port, model, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(WritePrivateProfileStringW(model, u"QuillaJpSiteNum", u"9", BaseInfo().m_profilePath));
    EXPECT_EQ(shopAddress(), "shop.example.com/" + vkr::toUtf8(model) + "/VKI-Y/9\n");
}

} // namespace
