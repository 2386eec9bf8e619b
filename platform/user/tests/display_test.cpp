// Windows on an X display, judged from the display's side: a program's dialog and message box appear
// under Xvfb as X windows with their titles and the robot's pictures of them, xdotool's keys and clicks
// drive them, the window manager's close closes them; without a display a message box says its text
// on stderr. The test process itself stays headless and watches through the robot.
#include <windows.h>

#include "vkr/robot.h"
#include "vkr/png.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
};

// Starts argv with the extra environment; its standard output and error come back through pipes.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        bool replaced = false;
        for (const auto& x : env)
            replaced |= v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced)
            vars.push_back(v);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto& v : vars)
        cenv.push_back(v.data());
    cenv.push_back(nullptr);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    Child c;
    if (posix_spawnp(&c.pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    c.out = out[0];
    c.err = err[0];
    return c;
}

// One line from fd, waiting at most timeoutMs; empty at the end or when the time ran out.
std::string readLine(int fd, int timeoutMs = 10000) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char ch;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        if (read(fd, &ch, 1) != 1)
            break;
        if (ch == '\n')
            return line;
        line += ch;
    }
    return line;
}

std::string readAll(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, (size_t)n);
    return s;
}

// The exit code once it ends, waiting at most timeoutMs; -1 when it did not end (it is then killed).
int waitExit(Child& c, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(c.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &status, 0);
            c.pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    c.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool running(const Child& c) {
    return c.pid > 0 && waitpid(c.pid, nullptr, WNOHANG) == 0;
}

class OnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        // Xvfb chooses a free display number itself and writes it on the descriptor named.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                        "-nolisten", "tcp", "-noreset"},
                       {});
        close(fds[1]);
        ASSERT_GT(server.pid, 0) << "Xvfb (package xvfb) could not be started";
        std::string number = readLine(fds[0], 20000);
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
        display = ":" + number;
        env = {"DISPLAY=" + display, "VKR_DISPLAY_WINDOWS=yes"};
        child = (vkr::testing::outDir() / "user_child").string();
    }
    void TearDown() override {
        if (server.pid > 0) {
            kill(server.pid, SIGTERM);
            waitExit(server);
        }
    }

    // A tool's output on the display, and whether it ended well.
    bool tool(const std::vector<std::string>& argv, std::string* out = nullptr) {
        Child c = spawn(argv, env);
        if (c.pid <= 0)
            return false;
        std::string text = readAll(c.out);
        close(c.out);
        close(c.err);
        if (out)
            *out = text;
        return waitExit(c) == 0;
    }

    // The X window with this exact title, waiting for it to come.
    std::string xWindow(const std::string& title) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string id;
        while (std::chrono::steady_clock::now() < end) {
            if (tool({"xdotool", "search", "--name", "^" + title + "$"}, &id) && !id.empty())
                return id.substr(0, id.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    // Whether the display shows exactly the robot's picture of the window, looking again until the
    // presenter has sent the last change.
    bool showsPicture(const std::string& id, HWND window) {
        fs::path robotPng = machine.root() / "robot.png", shownPng = machine.root() / "shown.png";
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            auto img = vkr::robot::picture(window);
            if (!img.pixels.empty() && vkr::png::write(robotPng, img.width, img.height, img.pixels) &&
                tool({"import", "-window", id, shownPng.string()}) &&
                tool({"compare", "-metric", "AE", robotPng.string(), shownPng.string(), "null:"}))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The colour of one pixel of the X window, as "#RRGGBB".
    std::string colourAt(const std::string& id, int x, int y) {
        std::string out;
        tool({"import", "-window", id, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
              "-depth", "8", "txt:-"},
             &out);
        const size_t at = out.find("  #"); // after the header line's own '#'
        return at == std::string::npos ? out : out.substr(at + 2, 7);
    }

    // The newest shown X window of this class name other than `except`, waiting for it to come.
    std::string popupWindow(const std::string& classname, const std::string& except = "") {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string id;
        while (std::chrono::steady_clock::now() < end) {
            if (tool({"xdotool", "search", "--onlyvisible", "--classname", "^" + classname + "$"}, &id) &&
                !id.empty()) {
                id = id.substr(0, id.find('\n'));
                if (id != except)
                    return id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    // Whether no shown X window of this class name is left, waiting a while for the last to go.
    bool popupGone(const std::string& classname) {
        std::string id = "?";
        for (int i = 0; i < 200 && !id.empty(); ++i)
            if (tool({"xdotool", "search", "--onlyvisible", "--classname", "^" + classname + "$"}, &id) &&
                !id.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return id.empty();
    }

    // The position and size xdotool gives for the X window: x, y, width, height.
    std::vector<int> geometry(const std::string& id) {
        std::string text;
        int x = -1, y = -1, w = -1, h = -1;
        if (tool({"xdotool", "getwindowgeometry", id}, &text)) {
            const size_t at = text.find("Position: "), size = text.find("Geometry: ");
            if (at != std::string::npos)
                std::sscanf(text.c_str() + at, "Position: %d,%d", &x, &y);
            if (size != std::string::npos)
                std::sscanf(text.c_str() + size, "Geometry: %dx%d", &w, &h);
        }
        return {x, y, w, h};
    }

    // Whether the form's check box comes to the state within a few seconds.
    static bool checkedSoon(HWND dlg, UINT state) {
        for (int i = 0; i < 200; ++i) {
            if (vkr::robot::checkState(vkr::robot::item(dlg, 1002)) == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    vkr::testing::Machine machine;
    Child server;
    std::string display, child;
    std::vector<std::string> env;
};

TEST_F(OnDisplay, DialogShowsItsTitleAndPictureAndTakesKeys) {
    Child form = spawn({child, "form"}, env);
    ASSERT_GT(form.pid, 0);
    readLine(form.out); // where its controls lie: not needed here
    readLine(form.out);
    std::string id = xWindow("Label Form");
    ASSERT_FALSE(id.empty()) << "no X window for the dialog";
    std::string name;
    ASSERT_TRUE(tool({"xprop", "-id", id, "-notype", "_NET_WM_NAME"}, &name));
    EXPECT_EQ(name, "_NET_WM_NAME = \"Label Form\"\n");
    // The icon the dialog set (opaque red), as the title bar shows it.
    std::string icon;
    ASSERT_TRUE(tool({"xprop", "-id", id, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"}, &icon));
    EXPECT_EQ(icon.substr(0, 52), "_NET_WM_ICON = 32, 32, 4294901760, 4294901760, 42949");
    HWND dlg = vkr::robot::waitForTitle(u"Label Form");
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(showsPicture(id, dlg)) << "the display's picture is not the robot's";

    // Typed on the display's keyboard, Japanese through a spare key; Tab to the check box, Space
    // checks it; the picture follows. xdotool gives the spare key each symbol, presses it and takes the
    // symbol back after the release, half its delay later; a program that reads the layout (as the server
    // tells it to) only after the take-back, on a loaded machine, finds no symbol on the key, as any X
    // program would. Such a lost character is typed again; one that arrives twice fails the test.
    ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", id}));
    ASSERT_TRUE(tool({"xdotool", "type", "--delay", "10", "Tanaka "}));
    const HWND nameField = vkr::robot::item(dlg, 1001);
    std::u16string typed = u"Tanaka ";
    auto nameIs = [&](const std::u16string& want) {
        for (int i = 0; i < 100; ++i) {
            if (vkr::robot::text(nameField) == want)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(nameIs(typed)) << vkr::toUtf8(vkr::robot::text(nameField));
    for (const char* one : {"テ", "ス", "ト"}) {
        typed += vkr::toUtf16(one);
        bool arrived = false;
        for (int attempt = 0; attempt < 3 && !arrived; ++attempt) {
            ASSERT_TRUE(tool({"xdotool", "type", "--delay", "400", one}));
            arrived = nameIs(typed);
        }
        ASSERT_TRUE(arrived) << vkr::toUtf8(vkr::robot::text(nameField));
    }
    ASSERT_TRUE(tool({"xdotool", "key", "Tab", "space"}));
    EXPECT_TRUE(checkedSoon(dlg, BST_CHECKED));
    EXPECT_TRUE(showsPicture(id, dlg)) << "the picture did not follow the typing";
    // Alt and the check box's marked letter choose it again.
    ASSERT_TRUE(tool({"xdotool", "key", "alt+a"}));
    EXPECT_TRUE(checkedSoon(dlg, BST_UNCHECKED));
    ASSERT_TRUE(tool({"xdotool", "key", "Return"}));
    EXPECT_EQ(readLine(form.out), "answer 1 name Tanaka テスト agree 0");
    EXPECT_EQ(waitExit(form), IDOK);
    close(form.out);
    close(form.err);
}

TEST_F(OnDisplay, ClicksReachTheControlsUnderThePointer) {
    Child form = spawn({child, "form"}, env);
    ASSERT_GT(form.pid, 0);
    std::string agree = readLine(form.out), cancel = readLine(form.out);
    ASSERT_EQ(agree.rfind("agree ", 0), 0u);
    ASSERT_EQ(cancel.rfind("cancel ", 0), 0u);
    auto at = [](const std::string& line) {
        size_t a = line.find(' '), b = line.find(' ', a + 1);
        return std::vector<std::string>{line.substr(a + 1, b - a - 1), line.substr(b + 1)};
    };
    std::string id = xWindow("Label Form");
    ASSERT_FALSE(id.empty());
    auto a = at(agree), c = at(cancel);
    ASSERT_TRUE(tool({"xdotool", "mousemove", "--window", id, a[0], a[1], "click", "1"}));
    ASSERT_TRUE(tool({"xdotool", "mousemove", "--window", id, c[0], c[1], "click", "1"}));
    EXPECT_EQ(readLine(form.out), "answer 2 name  agree 1");
    EXPECT_EQ(waitExit(form), IDCANCEL);
    close(form.out);
    close(form.err);
}

TEST_F(OnDisplay, PasteTakesTheDisplaysClipboardWhole) {
    const std::string text = "Tanaka テスト 名前 ①";
    fs::path file = machine.root() / "clip.txt";
    { std::ofstream(file) << text; }
    // xclip owns the selection until it is ended; it answers requests only once it has it.
    Child owner =
        spawn({"xclip", "-quiet", "-loops", "0", "-selection", "clipboard", "-i", file.string()}, env);
    ASSERT_GT(owner.pid, 0) << "xclip (package xclip) could not be started";
    std::string now;
    for (int i = 0; i < 100 && now != text; ++i)
        if (!tool({"xclip", "-o", "-selection", "clipboard"}, &now))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(now, text);
    Child form = spawn({child, "form"}, env);
    ASSERT_GT(form.pid, 0);
    readLine(form.out);
    readLine(form.out);
    std::string id = xWindow("Label Form");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", id}));
    ASSERT_TRUE(tool({"xdotool", "key", "ctrl+v", "Return"}));
    EXPECT_EQ(readLine(form.out), "answer 1 name " + text + " agree 0");
    EXPECT_EQ(waitExit(form), IDOK);
    kill(owner.pid, SIGTERM);
    waitExit(owner);
    for (int fd : {form.out, form.err, owner.out, owner.err})
        close(fd);
}

TEST_F(OnDisplay, WindowManagerCloseIsClose) {
    Child form = spawn({child, "form"}, env);
    ASSERT_GT(form.pid, 0);
    readLine(form.out);
    readLine(form.out);
    std::string id = xWindow("Label Form");
    ASSERT_FALSE(id.empty());
    // WM_DELETE_WINDOW, as a window manager sends it when its close button is pressed.
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto atom = [&](const char* n) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)std::strlen(n), n), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = (xcb_window_t)std::stoul(id);
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, (const char*)&ev);
    xcb_flush(c);
    // The dialog's close: its Cancel.
    EXPECT_EQ(readLine(form.out), "answer 2 name  agree 0");
    xcb_disconnect(c);
    EXPECT_EQ(waitExit(form), IDCANCEL);
    close(form.out);
    close(form.err);
}

TEST_F(OnDisplay, MessageBoxWaitsForThePerson) {
    Child box = spawn({child, "box"}, env);
    ASSERT_GT(box.pid, 0);
    std::string id = xWindow("Calibrix");
    ASSERT_FALSE(id.empty()) << "no X window for the message box";
    HWND h = vkr::robot::waitForMessageBox();
    ASSERT_TRUE(h);
    EXPECT_TRUE(showsPicture(id, h));
    EXPECT_TRUE(running(box)) << "the box did not wait";
    ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", id}));
    ASSERT_TRUE(tool({"xdotool", "key", "Escape"}));
    EXPECT_EQ(waitExit(box), IDCANCEL);
    EXPECT_EQ(readAll(box.err), "") << "a box the person answered is not written out";
    close(box.out);
    close(box.err);
}

// The resolution the desktop asks for (Xft.dpi in the X resource database) scales the dialogs' fonts and
// dialog units: at 144 dpi the form is well larger than at the default 96 (the font's letters do not grow
// quite in step, the caption not at all), and the display still shows the robot's picture of it.
TEST_F(OnDisplay, XftDpiScalesTheDialogs) {
    auto formSize = [&](HWND* shown) {
        Child form = spawn({child, "form"}, env);
        readLine(form.out);
        readLine(form.out);
        const std::string id = xWindow("Label Form");
        std::string geometry;
        int w = 0, h = 0;
        if (!id.empty() && tool({"xdotool", "getwindowgeometry", id}, &geometry) &&
            geometry.find("Geometry: ") != std::string::npos)
            std::sscanf(geometry.c_str() + geometry.find("Geometry: "), "Geometry: %dx%d", &w, &h);
        if (shown) {
            HWND dlg = vkr::robot::waitForTitle(u"Label Form");
            EXPECT_TRUE(dlg && showsPicture(id, dlg)) << "the display's picture is not the robot's";
        }
        kill(form.pid, SIGTERM);
        waitExit(form);
        close(form.out);
        close(form.err);
        // Gone from the display too, so that the next look finds the next form's window.
        std::string left = "?";
        for (int i = 0; i < 200 && !left.empty(); ++i)
            if (tool({"xdotool", "search", "--name", "^Label Form$"}, &left) && !left.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::pair{w, h};
    };
    const auto normal = formSize(nullptr);
    ASSERT_GT(normal.first, 0);
    ASSERT_TRUE(tool({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                      "Xft.antialias:\t1\nXft.dpi:\t144\n"}));
    HWND shown = nullptr;
    const auto large = formSize(&shown);
    EXPECT_GT(large.first, normal.first * 5 / 4) << normal.first << " wide at 96 dpi";
    EXPECT_GT(large.second, normal.second * 5 / 4) << normal.second << " high at 96 dpi";
    EXPECT_LE(large.first, normal.first * 3 / 2 + 2) << normal.first << " wide at 96 dpi";
}

// The display's focus moving between the windows activates one and deactivates the other, and the
// window of the thread with the focus hears of it, as when the person clicks from window to window.
TEST_F(OnDisplay, FocusChangesActivateTheWindows) {
    Child probe = spawn({child, "focus"}, env);
    ASSERT_GT(probe.pid, 0);
    EXPECT_EQ(readLine(probe.out), "setfocus One");
    EXPECT_EQ(readLine(probe.out), "ready");
    const std::string one = xWindow("One"), two = xWindow("Two");
    ASSERT_FALSE(one.empty() || two.empty());
    ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", one}));
    EXPECT_EQ(readLine(probe.out), "active One");
    EXPECT_EQ(readLine(probe.out), "setfocus One");
    ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", two}));
    EXPECT_EQ(readLine(probe.out), "inactive One");
    EXPECT_EQ(readLine(probe.out), "killfocus One");
    EXPECT_EQ(readLine(probe.out), "active Two");
    kill(probe.pid, SIGTERM);
    waitExit(probe);
    close(probe.out);
    close(probe.err);
}

// A pop-up menu with a display stays open until the person chooses from it, with the pointer or the keys,
// or dismisses it; it is placed where it is asked, kept on the screen, its owner-drawn item drawn by the
// owner. The rows: the owner's (3 to 33), "&Open", a separator, "&Head cleaning", "&Disabled" (grayed).
TEST_F(OnDisplay, PopupMenuWaitsForThePersonsChoice) {
    Child menus = spawn({child, "menu"}, env);
    ASSERT_GT(menus.pid, 0);
    std::string shown;
    // The menu's X window, a new one each time it opens.
    auto menuWindow = [&] {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string id;
        while (std::chrono::steady_clock::now() < end) {
            if (tool({"xdotool", "search", "--onlyvisible", "--classname", "^vkr-menu$"}, &id) &&
                !id.empty() && id.substr(0, id.find('\n')) != shown)
                return shown = id.substr(0, id.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::string();
    };
    auto pixel = [&](const std::string& id, int x, int y) {
        std::string out;
        tool({"import", "-window", id, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
              "-depth", "8", "txt:-"},
             &out);
        return out.find("#FF0000") != std::string::npos   ? "red"
               : out.find("#0000FF") != std::string::npos ? "blue"
                                                          : out;
    };

    std::string id = menuWindow();
    ASSERT_FALSE(id.empty()) << "no X window for the menu";
    std::string geometry;
    ASSERT_TRUE(tool({"xdotool", "getwindowgeometry", id}, &geometry));
    EXPECT_NE(geometry.find("Position: 100,100"), std::string::npos) << geometry;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pixel(id, 20, 18) != std::string("red") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pixel(id, 20, 18), std::string("red")) << "the owner did not draw its item";
    EXPECT_TRUE(running(menus)) << "the menu did not wait";
    // Hovered, the owner draws it hot; a click chooses it.
    ASSERT_TRUE(tool({"xdotool", "mousemove", "--window", id, "20", "18"}));
    end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pixel(id, 20, 18) != std::string("blue") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pixel(id, 20, 18), std::string("blue")) << "the hot item is not drawn hot";
    ASSERT_TRUE(tool({"xdotool", "click", "1"}));
    EXPECT_EQ(readLine(menus.out), "chose 14");

    // Keys: the arrows pass the separator, Return chooses; a marked letter chooses; a grayed item is
    // not chosen, Escape dismisses; so does a click beside the menu.
    const struct {
        std::vector<std::string> keys;
        const char* chosen;
    } cases[] = {{{"Down", "Down", "Return"}, "chose 11"},
                 {{"h"}, "chose 12"},
                 {{"Up", "Return", "Escape"}, "chose 0"},
                 {{}, "chose 0"}};
    for (const auto& c : cases) {
        id = menuWindow();
        ASSERT_FALSE(id.empty());
        std::vector<std::string> argv{"xdotool"};
        if (c.keys.empty())
            argv.insert(argv.end(), {"mousemove", "10", "10", "click", "1"});
        else {
            argv.insert(argv.end(), {"key", "--delay", "30"});
            argv.insert(argv.end(), c.keys.begin(), c.keys.end());
        }
        ASSERT_TRUE(tool(argv));
        EXPECT_EQ(readLine(menus.out), c.chosen) << ::testing::PrintToString(c.keys);
    }
    // Opened at the screen's corner, it turns to stay on the screen.
    id = menuWindow();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(tool({"xdotool", "getwindowgeometry", id}, &geometry));
    int x = 0, y = 0, w = 0, h = 0;
    const size_t at = geometry.find("Position: "), size = geometry.find("Geometry: ");
    ASSERT_TRUE(at != std::string::npos && size != std::string::npos) << geometry;
    std::sscanf(geometry.c_str() + at, "Position: %d,%d", &x, &y);
    std::sscanf(geometry.c_str() + size, "Geometry: %dx%d", &w, &h);
    EXPECT_EQ(x + w, 1020) << geometry;
    EXPECT_EQ(y + h, 760) << geometry;
    ASSERT_TRUE(tool({"xdotool", "key", "Escape"}));
    EXPECT_EQ(readLine(menus.out), "chose 0");
    EXPECT_EQ(waitExit(menus), 0);
    close(menus.out);
    close(menus.err);
}

// A pop-up shown with SetWindowPos alone, never asked to paint, shows its painting on the display (not
// its bare background), as a tool tip must.
TEST_F(OnDisplay, PopupShownWithoutPaintingShowsItsPainting) {
    Child tip = spawn({child, "tip"}, env);
    ASSERT_GT(tip.pid, 0);
    const std::string id = xWindow("Tip");
    ASSERT_FALSE(id.empty()) << "no X window for the pop-up";
    std::string colour;
    for (int i = 0; i < 200 && (colour = colourAt(id, 10, 10)) != "#00C000"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(colour, "#00C000") << "the pop-up's X window shows no painting";
    kill(tip.pid, SIGTERM);
    waitExit(tip);
    close(tip.out);
    close(tip.err);
}

// Text copied with Ctrl+C from an edit field is the display's clipboard, read whole by another program in
// each form it asks for; once another program copies, Ctrl+V pastes theirs, not the old copy.
TEST_F(OnDisplay, CopiedTextGoesToTheDisplaysClipboard) {
    const std::string text = "Tanaka テスト 名前 ①";
    Child form = spawn({child, "copy"}, env);
    ASSERT_GT(form.pid, 0);
    ASSERT_EQ(readLine(form.out), "ready");
    const std::string id = xWindow("Label Form");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", id}));
    ASSERT_TRUE(tool({"xdotool", "key", "ctrl+c"}));
    std::string now;
    for (int i = 0; i < 200 && now != text; ++i)
        if (!tool({"xclip", "-o", "-selection", "clipboard"}, &now) || now != text)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(now, text);
    std::string targets, latin;
    EXPECT_TRUE(tool({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, &targets));
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_TRUE(tool({"xclip", "-o", "-selection", "clipboard", "-t", "STRING"}, &latin));
    EXPECT_EQ(latin, "Tanaka ??? ?? ?");

    fs::path file = machine.root() / "other.txt";
    { std::ofstream(file) << "Suzuki"; }
    Child owner =
        spawn({"xclip", "-quiet", "-loops", "0", "-selection", "clipboard", "-i", file.string()}, env);
    ASSERT_GT(owner.pid, 0);
    for (int i = 0; i < 200 && now != "Suzuki"; ++i)
        if (!tool({"xclip", "-o", "-selection", "clipboard"}, &now) || now != "Suzuki")
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(now, "Suzuki");
    ASSERT_TRUE(tool({"xdotool", "key", "ctrl+v", "Return"}));
    EXPECT_EQ(readLine(form.out), "answer 1 name Suzuki agree 0");
    EXPECT_EQ(waitExit(form), IDOK);
    kill(owner.pid, SIGTERM);
    waitExit(owner);
    for (int fd : {form.out, form.err, owner.out, owner.err})
        close(fd);
}

// A drop-down list opens as an X window of its own under the combo box (the dialog's picture stays the
// robot's), by a click on the arrow, F4 or Alt+Down; a click or the arrows and Return choose, and the
// control tells its dialog; Escape or a click beside it closes it without a choice. The kinds: Plain,
// Glossy, Matte, Film; Plain is chosen at the start.
TEST_F(OnDisplay, ComboListOpensAsItsOwnWindow) {
    Child form = spawn({child, "combo"}, env);
    ASSERT_GT(form.pid, 0);
    int ax = 0, ay = 0;
    ASSERT_EQ(std::sscanf(readLine(form.out).c_str(), "arrow %d %d", &ax, &ay), 2);
    const std::string id = xWindow("Label Form");
    ASSERT_FALSE(id.empty());
    HWND dlg = vkr::robot::waitForTitle(u"Label Form");
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(showsPicture(id, dlg));
    const auto before = vkr::robot::picture(dlg);
    ASSERT_TRUE(
        tool({"xdotool", "mousemove", "--window", id, std::to_string(ax), std::to_string(ay), "click", "1"}));
    std::string list = popupWindow("vkr-list");
    ASSERT_FALSE(list.empty()) << "the list has no X window";
    const auto d = geometry(id), l = geometry(list);
    EXPECT_GT(l[1], d[1] + ay) << "the list is not under the combo box";
    EXPECT_LT(l[1], d[1] + ay + 30) << "the list is not under the combo box";
    EXPECT_LT(l[0], d[0] + ax);
    EXPECT_GT(l[0] + l[2], d[0] + ax);
    // The display shows the list over the dialog, its chosen row marked; the dialog's own picture (what
    // `vkctl window png` shows) is as it was.
    std::string marked;
    for (int i = 0; i < 200 && (marked = colourAt(list, l[2] - 20, 8)) != "#0A246A"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(marked, "#0A246A") << "the list's X window does not show its rows";
    // Where the list lies over the dialog (the field above it may mark its focus).
    auto under = [&](const vkr::robot::Image& img) {
        std::vector<uint32_t> px;
        for (int y = std::max(0, l[1] - d[1]); y < std::min(img.height, l[1] - d[1] + l[3]); ++y)
            for (int x = std::max(0, l[0] - d[0]); x < std::min(img.width, l[0] - d[0] + l[2]); ++x)
                px.push_back(img.pixels[(size_t)y * img.width + x]);
        return px;
    };
    EXPECT_EQ(under(vkr::robot::picture(dlg)), under(before)) << "the open list is drawn into the dialog";
    // Four rows, as high each: the third is Matte.
    ASSERT_TRUE(
        tool({"xdotool", "mousemove", "--window", list, "20", std::to_string(l[3] * 5 / 8), "click", "1"}));
    EXPECT_EQ(readLine(form.out), "selchange 2");
    ASSERT_TRUE(popupGone("vkr-list"));

    const struct {
        std::vector<std::string> keys;
        const char* change; // what the dialog hears, if anything
    } cases[] = {{{"F4", "Down", "Return"}, "selchange 3"},
                 {{"alt+Down", "Up", "Escape"}, nullptr},
                 {{"F4", "click"}, nullptr}};
    for (const auto& c : cases) {
        std::vector<std::string> argv{"xdotool", "key", "--delay", "40"};
        argv.insert(argv.end(), c.keys.begin(), c.keys.end() - 1);
        ASSERT_TRUE(tool(argv));
        list = popupWindow("vkr-list");
        ASSERT_FALSE(list.empty()) << ::testing::PrintToString(c.keys);
        if (c.keys.back() == "click")
            argv = {"xdotool", "mousemove", "--window", id, "5", "5", "click", "1"};
        else
            argv = {"xdotool", "key", c.keys.back()};
        ASSERT_TRUE(tool(argv));
        ASSERT_TRUE(popupGone("vkr-list")) << ::testing::PrintToString(c.keys);
        if (c.change) {
            EXPECT_EQ(readLine(form.out), c.change) << ::testing::PrintToString(c.keys);
        }
    }
    // The dialog kept its place through the Escape: Return is its OK, with Film chosen.
    ASSERT_TRUE(tool({"xdotool", "key", "Return"}));
    EXPECT_EQ(readLine(form.out), "answer 1 kind 3");
    EXPECT_EQ(waitExit(form), IDOK);
    close(form.out);
    close(form.err);
}

// A window's menu bar sits above its picture on the display; its menus open as pop-ups by a click on the
// bar, F10 or Alt and Alt with a marked letter, the arrows go through them (Left and Right from menu to
// menu, Right into a submenu), Return or a marked letter chooses and the window hears the command;
// Escape closes, and a grayed item is not chosen.
TEST_F(OnDisplay, MenuBarCommandsReachTheWindow) {
    Child frame = spawn({child, "frame"}, env);
    ASSERT_GT(frame.pid, 0);
    ASSERT_EQ(readLine(frame.out), "ready");
    const std::string id = xWindow("Frame");
    ASSERT_FALSE(id.empty());
    HWND h = vkr::robot::waitForTitle(u"Frame");
    ASSERT_TRUE(h);
    const auto g = geometry(id);
    EXPECT_EQ(g[2], 300);
    EXPECT_GT(g[3], 200) << "no room for the menu bar";
    const int bar = g[3] - 200;
    // Below the bar the display shows the robot's picture of the window.
    fs::path robotPng = machine.root() / "robot.png", shownPng = machine.root() / "shown.png";
    bool same = false;
    for (int i = 0; i < 50 && !same; ++i) {
        auto img = vkr::robot::picture(h);
        same = vkr::png::write(robotPng, img.width, img.height, img.pixels) &&
               tool({"import", "-window", id, "-crop", "300x200+0+" + std::to_string(bar), "+repage",
                     shownPng.string()}) &&
               tool({"compare", "-metric", "AE", robotPng.string(), shownPng.string(), "null:"});
        if (!same)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(same) << "below the bar the picture is not the robot's";

    // "File" lies at the bar's left; its first row is "Open".
    ASSERT_TRUE(tool({"xdotool", "mousemove", "--window", id, "12", std::to_string(bar / 2), "click", "1"}));
    std::string menu = popupWindow("vkr-menu");
    ASSERT_FALSE(menu.empty()) << "no drop-down for the bar's click";
    const auto m = geometry(menu);
    EXPECT_EQ(m[1], g[1] + bar) << "the drop-down is not under the bar";
    ASSERT_TRUE(tool({"xdotool", "mousemove", "--window", menu, "20", "14", "click", "1"}));
    EXPECT_EQ(readLine(frame.out), "command 11");
    ASSERT_TRUE(popupGone("vkr-menu"));

    ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", id}));
    const struct {
        std::vector<std::string> keys;
        const char* command;
    } cases[] = {
        {{"alt+v", "Right", "Return"}, "command 21"},         // View, into Zoom, Zoom In
        {{"alt+f", "Right", "Down", "Return"}, "command 23"}, // File, on to View, Next Page
        {{"F10", "Left", "Down", "Return"}, "command 31"},    // the bar, round to Help, About
        {{"alt", "Down", "Down", "Return"}, "command 12"},    // the bar, File, Exit
        {{"alt+f", "Escape", "Escape", "alt+f", "o"}, "command 11"},
        {{"alt+v", "Right", "o", "Escape", "Escape", "Escape", "alt+h", "Return"}, "command 31"}, // grayed
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
        argv.insert(argv.end(), c.keys.begin(), c.keys.end());
        ASSERT_TRUE(tool(argv));
        EXPECT_EQ(readLine(frame.out), c.command) << ::testing::PrintToString(c.keys);
        EXPECT_TRUE(popupGone("vkr-menu")) << ::testing::PrintToString(c.keys);
    }
    kill(frame.pid, SIGTERM);
    waitExit(frame);
    close(frame.out);
    close(frame.err);
}

// Without a display (none named, or the machine setting saying no) the box takes its default at once
// and says what it said.
TEST(WithoutDisplay, MessageBoxSaysItsTextOnStandardError) {
    vkr::testing::Machine machine;
    const std::string child = (vkr::testing::outDir() / "user_child").string();
    for (const std::vector<std::string>& env :
         {std::vector<std::string>{"DISPLAY=", "VKR_DISPLAY_WINDOWS=yes"},
          std::vector<std::string>{"DISPLAY=:9999", "VKR_DISPLAY_WINDOWS=no"}}) {
        Child box = spawn({child, "box"}, env);
        ASSERT_GT(box.pid, 0);
        EXPECT_EQ(readAll(box.err), "Calibrix: Could not find the required files. Please reinstall. [OK]\n")
            << env[0] << " " << env[1];
        EXPECT_EQ(waitExit(box), IDOK);
        close(box.out);
        close(box.err);
    }
}

} // namespace
