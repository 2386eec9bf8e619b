// The ink-package pop-up on a machine that vkctl set up: its single instance, both versions with their
// texts and buttons, the picture it draws, the shop address it hands to the shell and the tick box.
#include "package_popup.h"

#include "base_info.h"
#include "c_registry_key.h"
#include "monitoring_target.h"
#include "process.h"
#include "window_exports.h"

#include "vkr/png.h"
#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <functional>
#include <string>
#include <thread>

using namespace simtest;

namespace robot = vkr::robot;

namespace {

TEST(PackagePopUpRules, MutexNameLevelWordsAndColours) {
    EXPECT_EQ(PackagePopUpMutexName(u"\\\\HOST2\\P1", u"3"), u"//HOST2/P13");
    EXPECT_EQ(PackagePopUpMutexName(u"Sim", u"0"), u"Sim0");
    struct Level {
        const WCHAR* status;
        int version;
        std::u16string word;
    } levels[] = {{u"L", 1, u"Low"}, {u"L", 2, u"Low"}, {u"LH", 2, u"Low2"}, {u"LH", 1, u"End"},
                  {u"E", 2, u"End"}, {u"l", 1, u"End"}};
    for (const Level& l : levels)
        EXPECT_EQ(PackageLevelWord(l.status, l.version), l.word) << vkr::toUtf8(l.status) << l.version;
    struct Colour {
        const WCHAR* name;
        BOOL known;
        WORD bitmap;
        int index;
    } colours[] = {{u"BK", TRUE, 31200, 0},  {u"OR", TRUE, 31221, 11}, {u"BL", TRUE, 31221, 11},
                   {u"CL", TRUE, 31199, 99}, {u"CLR", TRUE, 31222, 12}, {u"LGY", TRUE, 31223, 13},
                   {u"bk", FALSE, 31200, 0}, {u"Y ", FALSE, 31200, 0},  {u"", FALSE, 31200, 0}};
    for (const Colour& c : colours) {
        WORD bitmap = 1;
        int index = -1;
        EXPECT_EQ(LookUpPackageColour(c.name, &bitmap, &index), c.known) << vkr::toUtf8(c.name);
        EXPECT_EQ(bitmap, c.bitmap) << vkr::toUtf8(c.name);
        EXPECT_EQ(index, c.index) << vkr::toUtf8(c.name);
    }
}

TEST(PackagePopUpRules, InkTableRowOrItsFirst) {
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
    EXPECT_TRUE(FillShopAddress(u"https://shop.example.com/%s/%s/%s", u"VK-R2200", u"VKI Y", u"1/../../other?x=",
                                out));
    EXPECT_EQ(std::u16string(out.GetString()), u"https://shop.example.com/VK-R2200/VKI%20Y/1%2F..%2F..%2Fother%3Fx%3D");
    // A format that begins with a value names whatever the value says: not opened.
    EXPECT_FALSE(FillShopAddress(u"%s/%s/%s", u"calc.exe", u"a", u"b", out));
    EXPECT_TRUE(FillShopAddress(u"HTTP://shop.example.com/?m=%s", u"\u00e9", u"", u"", out));
    EXPECT_EQ(std::u16string(out.GetString()), u"HTTP://shop.example.com/?m=%C3%A9");
    EXPECT_FALSE(FillShopAddress(u"file:///%s", u"x", u"", u"", out));
}

class PackagePopUp : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "FILE:/dev/null"});
        ASSERT_EQ(r.status, 0) << r.err;
        BaseInfo().Reset();
        ASSERT_TRUE(GetPrinterDriverAndPort(u"Sim", driver, port));
        ASSERT_TRUE(GetDriverModelID(u"Sim", driver, model));
        int network = 0;
        ASSERT_EQ(GetMonitoringTarget(u"Sim", port, model, &network, target, kTargetPathSize, nullptr), 0);
        CRegistryKey(HKEY_CURRENT_USER, icjp().c_str(), TRUE).SetDword(u"Disable", 0);
        setColour(u"Y");
    }
    void TearDown() override { BaseInfo().Reset(); }

    std::u16string icjp() const { return std::u16string(target) + u"\\IC_JP"; }
    std::u16string popupInk(const WCHAR* ink = u"3") const { return icjp() + u"\\PopupInk" + ink; }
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
        std::thread player([&] {
            HWND window = robot::waitForDialog(templateId, 20000);
            if (window) {
                shown = true;
                user(window);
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
        player.join();
        return shown;
    }
    // The picture control drawn by the pop-up into a surface of its size, white where nothing is drawn.
    struct Surface {
        int width = 0, height = 0;
        std::vector<COLORREF> pixels;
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
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), s.width, -s.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP surface = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, surface);
        PatBlt(dc, 0, 0, s.width, s.height, WHITENESS);
        robot::drawItem(picture, 0, dc);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                s.pixels.push_back(GetPixel(dc, x, y) & 0xFFFFFF);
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
    bool printEnabled = true, hasShop = true, secondShown = true;
    Surface picture;
    EXPECT_TRUE(popUp(kPackageDialog1, u"LH", [&](HWND w) {
        title = robot::text(w);
        print = robot::text(robot::item(w, kPackagePrint));
        close = robot::text(robot::item(w, kPackageClose));
        box = robot::text(robot::item(w, kPackageNoMore));
        printEnabled = robot::enabled(robot::item(w, kPackagePrint));
        hasShop = robot::item(w, kPackageShop) != nullptr;
        picture = drawPicture(w);
        // A second pop-up for the same printer and cartridge shows nothing while this one is open.
        CallPackagePopUp(u"Sim", driver, port, model, u"3", u"L");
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
    ASSERT_GT(picture.width, 0);
    EXPECT_EQ(picture.at(picture.width / 2, picture.height / 2 - 30), kYellow);
    // The mutex went with the window.
    EXPECT_TRUE(popUp(kPackageDialog1, u"L", [&](HWND w) { printEnabled = robot::enabled(robot::item(w, kPackagePrint)); }));
    EXPECT_TRUE(printEnabled);
}

TEST_F(PackagePopUp, NothingShownWhenDisabledHeldOrKeyMissing) {
    CRegistryKey(HKEY_CURRENT_USER, icjp().c_str(), TRUE).SetDword(u"Disable", 1);
    EXPECT_EQ(CallPackagePopUp(u"Sim", driver, port, model, u"3", u"L"), 0);
    EXPECT_FALSE(popUpShown());
    CRegistryKey(HKEY_CURRENT_USER, icjp().c_str(), TRUE).SetDword(u"Disable", 0);
    HANDLE held = CreateMutexW(nullptr, FALSE, u"Sim3");
    EXPECT_EQ(CallPackagePopUp(u"Sim", driver, port, model, u"3", u"L"), 0);
    EXPECT_FALSE(popUpShown());
    CloseHandle(held);
    // No PopupInk key for the cartridge: the window ends before it shows.
    EXPECT_EQ(CallPackagePopUp(u"Sim", driver, port, model, u"2", u"L"), 0);
    EXPECT_FALSE(popUpShown());
    EXPECT_EQ(CallPackagePopUp(u"Sim", driver, port, model, u"", u"L"), 0);
    EXPECT_EQ(watchcore::PrPackagePopUp(u"Sim", driver, port, model, u"3", u""), 1);
    EXPECT_FALSE(popUpShown());
}

TEST_F(PackagePopUp, PicturesByColourCentredOrFromTheLeft) {
    struct Case {
        const WCHAR* colour;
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
    const int row = wide.height / 2 - 30;
    EXPECT_EQ(wide.at(9, row), RGB(255, 255, 255));
    EXPECT_EQ(wide.at(10, row), kOutline);
    EXPECT_EQ(wide.at(13, row), RGB(0xD8, 0xE8, 0xF0));
}

TEST_F(PackagePopUp, TickedBoxWritesIsPopup) {
    EXPECT_TRUE(popUp(kPackageDialog1, u"L", [&](HWND w) { robot::click(robot::item(w, kPackageClose)); }));
    EXPECT_EQ(CRegistryKey(HKEY_CURRENT_USER, popupInk().c_str(), FALSE).QueryDword(u"IsPopup", 7), 7u);
    EXPECT_TRUE(popUp(kPackageDialog1, u"L", [&](HWND w) {
        robot::click(robot::item(w, kPackageNoMore));
        robot::click(robot::item(w, kPackageClose));
    }));
    EXPECT_EQ(CRegistryKey(HKEY_CURRENT_USER, popupInk().c_str(), FALSE).QueryDword(u"IsPopup", 7), 1u);
}

TEST_F(PackagePopUp, VersionTwoOpensTheEncodedShopAddress) {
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
    const std::string shell = slurp(m.root() / "log" / "shell.log");
    EXPECT_NE(shell.find("open https://shop.example.com/" + vkr::toUtf8(model) + "/VKI-Y/1%2F..%2F..%2Fother%3Fx%3D"),
              std::string::npos)
        << shell;
    // An ink index without a row takes the table's first.
    setColour(u"RD");
    writeSiteNo(u"7");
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

// What a person does from two terminals: watchprobe shows the pop-up, vkctl window sees, pictures and
// closes it.
TEST_F(PackagePopUp, FromTheTerminalWithWatchprobeAndVkctlWindow) {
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
    Result png = run(m, "vkctl", {"window", "png", "--dialog", "120", "--id", "31143", picture.string()});
    EXPECT_EQ(png.status, 0) << png.err;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(vkr::png::read(picture, width, height, pixels));
    const uint32_t middle = pixels[size_t(height / 2 - 30) * size_t(width) + size_t(width / 2)];
    EXPECT_EQ(middle & 0xFFFFFF, 0xF0E000u) << std::hex << middle;
    Result click = run(m, "vkctl", {"window", "click", "--dialog", "120", "--id", "31142"});
    EXPECT_EQ(click.status, 0) << click.err;
    EXPECT_EQ(waitExit(probe), 0) << slurp(err);
    EXPECT_EQ(slurp(out), "PrPackagePopUp=1\n");
    Result usage = run(m, "vkctl", {"run", "watchprobe", "--", "--package", "Sim", "3"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("needs its values INK STATUS"), std::string::npos) << usage.err;
}

} // namespace
