// The machine on a desktop of the test's own: tray icons in trayer's tray under Xvfb, clicked with
// xdotool and pictured with ImageMagick; notices reaching a notification service on a private session
// bus; queues added with the status monitor on; the logon's autostart entry run by dex.
#include "desktop_session.h"
#include "notice_server.h"
#include "vkctl_run.h"

#include "vkr/robot.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sys/wait.h>

namespace fs = std::filesystem;
namespace robot = vkr::robot;

namespace {

using vkctltest::DesktopSession;
using vkctltest::Result;
using vkctltest::slurp;
using vkctltest::vkctl;
using vkctltest::waitFor;

class TrayProbe {
public:
    explicit TrayProbe(const vkr::testing::Machine& m) : out_(m.root() / "probe-tray.out") {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = vkctltest::spawnProgram("vkctl_probe", {"tray"}, &fa);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~TrayProbe() { end(); }
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    bool says(const std::string& text) const {
        return waitFor(30, [&] { return slurp(out_).find(text) != std::string::npos; });
    }
    std::string output() const { return slurp(out_); }
    HWND owner() const {
        for (const auto& i : robot::trayIcons())
            if (pid_t(i.processId) == pid_)
                return i.window;
        return nullptr;
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
};

// The RGB of the picture's pixel (x, y), as "rrggbb".
std::string pixel(const std::string& rgb, int width, int x, int y) {
    const size_t at = (size_t(y) * width + x) * 3;
    if (rgb.size() < at + 3)
        return "none";
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", uint8_t(rgb[at]), uint8_t(rgb[at + 1]),
                  uint8_t(rgb[at + 2]));
    return text;
}

class Desktop : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("DISPLAY");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    vkr::testing::Machine m;
    DesktopSession session{m.root()};
};

// Each icon docks in the desktop's tray as a window of its own with its picture and its tip; the
// person's clicks reach the owner as the shell's callback messages, the menu they open answers, a change
// of icon and tip shows, and an owner that ends takes its icons with it.
TEST_F(Desktop, TrayIconsSitInTheDesktopsTrayAndAnswerThePointer) {
    ASSERT_TRUE(session.startDisplay()) << session.error();
    TrayProbe probe(m);
    ASSERT_TRUE(probe.says("tray ready")) << probe.output();
    unsigned long one = 0, two = 0;
    ASSERT_TRUE(waitFor(20,
                        [&] {
                            one = session.iconWindow("Probe one");
                            two = session.iconWindow("Probe two");
                            return one && two && session.embedded(one) && session.embedded(two);
                        }))
        << "icons " << one << " and " << two << " not in the tray";
    // The probe's own pixels, 16 by 16 in the middle of the 22 by 22 window the tray gives it: red C0,
    // green 40, blue three times the pixel's number.
    EXPECT_TRUE(waitFor(10, [&] { return pixel(session.picture(two), 22, 11, 11) == "c04098"; }))
        << pixel(session.picture(two), 22, 11, 11);
    EXPECT_EQ(pixel(session.picture(two), 22, 3, 3), "c04000");

    ASSERT_TRUE(session.click(one, 1));
    EXPECT_TRUE(probe.says("left 1 ctrl=0 shift=0")) << probe.output();
    // With keys held: the owner's GetKeyState sees them.
    EXPECT_EQ(vkctltest::tool(m.root(), {"xdotool", "mousemove", "--window", std::to_string(one), "11", "11",
                                         "keydown", "ctrl+shift", "click", "1", "keyup", "ctrl+shift"})
                  .status,
              0);
    EXPECT_TRUE(probe.says("left 1 ctrl=1 shift=1")) << probe.output();

    const std::string before = session.picture(one);
    HWND owner = probe.owner();
    ASSERT_NE(owner, nullptr);
    robot::answerNextPopupMenu(owner, 100); // "Swap icon"
    ASSERT_TRUE(session.click(one, 3));
    EXPECT_TRUE(probe.says("command 100")) << probe.output();
    const auto menu = robot::lastPopupMenu(owner);
    ASSERT_GE(menu.items.size(), 4u);
    EXPECT_EQ(menu.items[0].text, u"Swap icon");
    EXPECT_EQ(menu.items[3].text, u"Quit");
    EXPECT_TRUE(waitFor(10, [&] { return session.iconWindow("Swapped") == one; }))
        << "the tip did not change";
    EXPECT_TRUE(waitFor(10, [&] { return session.picture(one) != before; })) << "the icon did not change";

    probe.end();
    EXPECT_TRUE(waitFor(10, [&] {
        return !session.iconWindow("Swapped") && !session.iconWindow("Probe two");
    })) << "the icons outlived their owner";
}

// A balloon notice goes to the session's notification service with its title, text and kind; a click on
// the notice is the balloon's click for the icon's owner.
TEST_F(Desktop, NoticesGoToTheSessionsNotificationService) {
    ASSERT_TRUE(session.startBus()) << session.error();
    vkctltest::NoticeServer notices;
    ASSERT_TRUE(notices.start(session.bus()));
    TrayProbe probe(m);
    ASSERT_TRUE(probe.says("tray ready")) << probe.output();
    HWND owner = nullptr;
    ASSERT_TRUE(waitFor(20, [&] { return (owner = probe.owner()) != nullptr; }));
    std::ostringstream handle;
    handle << std::hex << uintptr_t(owner);
    Result r = vkctl(m, {"tray", "click", "2", "--owner", handle.str(), "--double"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(probe.says("notice 2 1")) << probe.output();
    ASSERT_TRUE(waitFor(10, [&] { return !notices.notices().empty(); })) << probe.output();
    const auto notice = notices.notices().front();
    EXPECT_EQ(notice.summary, "Paper out");
    EXPECT_EQ(notice.body, "The printer is out of paper.");
    EXPECT_EQ(notice.icon, "dialog-warning");
    EXPECT_EQ(notice.app, "vkctl_probe");
    EXPECT_TRUE(probe.says("balloon shown 2")) << probe.output();
    notices.click(notice.id);
    EXPECT_TRUE(probe.says("balloon clicked 2")) << probe.output();
}

// Where the desktop has a StatusNotifierItem host, the icons go there instead, with their pixels and tips;
// the host's context menu request is the right click, its activation the double click.
TEST_F(Desktop, IconsGoToTheStatusNotifierHostWhereTheDesktopHasOne) {
    ASSERT_TRUE(session.startBus()) << session.error();
    vkctltest::ItemWatcher watcher;
    ASSERT_TRUE(watcher.start(session.bus()));
    TrayProbe probe(m);
    ASSERT_TRUE(probe.says("tray ready")) << probe.output();
    ASSERT_TRUE(waitFor(20, [&] { return watcher.items().size() == 2; })) << watcher.items().size();
    std::map<std::string, vkctltest::ItemWatcher::Registered> byTitle;
    for (const auto& item : watcher.items())
        byTitle[watcher.text(item, "Title")] = item;
    ASSERT_EQ(byTitle.count("Probe one"), 1u);
    ASSERT_EQ(byTitle.count("Probe two"), 1u);
    int width = 0;
    const std::vector<uint8_t> pixels = watcher.pixmap(byTitle["Probe two"], width);
    EXPECT_EQ(width, 16);
    ASSERT_EQ(pixels.size(), 16u * 16 * 4);
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 4 * 136, pixels.begin() + 4 * 137),
              (std::vector<uint8_t>{0xFF, 0xC0, 0x40, 0x98}))
        << "pixel 136, ARGB";

    HWND owner = probe.owner();
    ASSERT_NE(owner, nullptr);
    robot::answerNextPopupMenu(owner, 100); // "Swap icon"
    ASSERT_TRUE(watcher.act(byTitle["Probe one"], "ContextMenu"));
    EXPECT_TRUE(probe.says("command 100")) << probe.output();
    EXPECT_TRUE(waitFor(10, [&] { return watcher.text(byTitle["Probe one"], "Title") == "Swapped"; }));
    ASSERT_TRUE(watcher.act(byTitle["Probe two"], "Activate"));
    EXPECT_TRUE(probe.says("left 2")) << probe.output();
    EXPECT_TRUE(probe.says("notice 2 1")) << probe.output();
}

// A queue is added with its monitor on, as the full installation has it: its tray shows an icon; the
// desktop's autostart entry, run as the session's start runs it, starts the tray of every queue; `vkctl
// monitor off` takes the tray away, and `desktop remove` leaves nothing of the machine on the desktop.
TEST_F(Desktop, TheLogonStartsTheTrayOfEveryQueueWithItsMonitorOn) {
    const fs::path home = m.root() / "home";
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    fs::create_directories(home / "config" / "autostart");
    fs::create_directories(home / "data" / "applications");
    Result r =
        vkctl(m, {"setup", "--printer", "VK-R2200", "--port", "FILE:" + (m.root() / "a.prn").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = vkctl(
        m, {"add-printer", "Lab", "--driver", "VK-R2210", "--port", "FILE:" + (m.root() / "b.prn").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = vkctl(m, {"add-printer", "Quiet", "--driver", "VK-R2200", "--port",
                  "FILE:" + (m.root() / "c.prn").string(), "--status-monitor", "off"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vkctl(m, {"add-printer", "X", "--driver", "VK-R2200", "--port", "FILE:x", "--status-monitor",
                        "maybe"})
                  .status,
              2);

    r = vkctl(m, {"desktop", "install"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path entry =
        home / "config" / "autostart" / ("vkr-" + m.root().filename().string() + ".desktop");
    ASSERT_TRUE(fs::exists(entry)) << r.out;
    const std::string launcher = slurp(home / "data" / "applications" /
                                       ("vkr-" + m.root().filename().string() + "-status-Lab.desktop"));
    EXPECT_NE(launcher.find("Exec="), std::string::npos) << launcher;
    EXPECT_NE(launcher.find(" run Watchlaunch /P Lab"), std::string::npos) << launcher;
    const size_t iconAt = launcher.find("Icon=");
    ASSERT_NE(iconAt, std::string::npos) << launcher;
    const std::string icon = launcher.substr(iconAt + 5, launcher.find('\n', iconAt) - iconAt - 5);
    EXPECT_EQ(vkctltest::tool(m.root(), {"identify", "-format", "%wx%h", icon}).out, "48x48") << icon;

    // The settings utility's launcher, read as the desktop reads it.
    const fs::path settings = home / "data" / "applications" /
                              ("vkr-" + m.root().filename().string() + "-settings-VK-R2210.desktop");
    r = vkctltest::tool(m.root(), {"dex", "--dry-run", settings.string()});
    EXPECT_NE(r.out.find(" run C:/Program Files/Orvex/Calibrix/VK-R2210/Calibrix.exe"), std::string::npos)
        << r.out << slurp(settings);

    r = vkctltest::tool(m.root(), {"dex", entry.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::u16string> tips;
    EXPECT_TRUE(waitFor(30, [&] {
        tips.clear();
        for (const auto& i : robot::trayIcons())
            tips.push_back(i.tip);
        std::sort(tips.begin(), tips.end());
        return tips == std::vector<std::u16string>{u"Lab", u"VK-R2200"};
    })) << vkctl(m, {"tray", "list"}).out;

    for (const char* printer : {"VK-R2200", "Lab"}) {
        r = vkctl(m, {"monitor", printer, "off"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(waitFor(30, [] { return robot::trayIcons().empty(); })) << vkctl(m, {"tray", "list"}).out;
    EXPECT_EQ(vkctl(m, {"reg", "query", "HKCU\\software\\Microsoft\\Windows\\CurrentVersion\\Run"}).out, "");
    r = vkctl(m, {"monitor", "Quiet", "on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(waitFor(30, [] {
        const auto icons = robot::trayIcons();
        return icons.size() == 1 && icons[0].tip == u"Quiet";
    })) << vkctl(m, {"tray", "list"}).out;
    EXPECT_EQ(vkctl(m, {"monitor", "Quiet", "off"}).status, 0);
    EXPECT_TRUE(waitFor(30, [] { return robot::trayIcons().empty(); })) << vkctl(m, {"tray", "list"}).out;

    // A once-only entry goes before it runs, also when its program cannot start, which the logon names.
    HKEY once = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &once, nullptr),
              ERROR_SUCCESS);
    const std::u16string missing = u"C:\\Nowhere\\Gone.exe /x";
    RegSetValueExW(once, u"Gone", 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                   DWORD((missing.size() + 1) * sizeof(char16_t)));
    RegCloseKey(once);
    r = vkctl(m, {"desktop", "logon"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("cannot start Gone (C:\\Nowhere\\Gone.exe /x)"), std::string::npos) << r.err;
    EXPECT_EQ(vkctl(m, {"reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"}).out,
              "");

    r = vkctl(m, {"desktop", "remove"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(home))
        if (!e.is_directory())
            left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
}

} // namespace
