// vkctl tray: the machine's notification area, its icons listed and clicked as the shell would.
#include "command.h"
#include "vkr/robot.h"
#include "vkr/win/user.h"

#include <cstdio>
#include <sstream>

namespace vkr::vkctl {

namespace {

namespace robot = vkr::robot;

unsigned long wholeNumber(const std::string& s, const char* what, int base = 10) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, base);
    if (s.empty() || *end)
        throw Failure("'" + s + "' is no " + what, 2);
    return v;
}

int list() {
    for (const auto& i : robot::trayIcons()) {
        std::printf("owner=%s pid=%lu id=%u", handleText(i.window).c_str(),
                    static_cast<unsigned long>(i.processId), i.id);
        if (!i.iconIdentity.empty())
            std::printf(" icon=%s size=%dx%d", i.iconIdentity.c_str(), i.iconWidth, i.iconHeight);
        else
            std::printf(" icon=none");
        if (i.version)
            std::printf(" version=%u", i.version);
        if (i.hidden)
            std::printf(" hidden");
        std::printf(" tip=\"%s\"", narrow(i.tip).c_str());
        if (!i.balloonTitle.empty() || !i.balloon.empty())
            std::printf(" balloon=\"%s: %s\"", narrow(i.balloonTitle).c_str(), narrow(i.balloon).c_str());
        std::printf("\n");
    }
    return 0;
}

void printMenu(const robot::PopupMenu& m) {
    for (const auto& it : m.items) {
        if (it.separator) {
            std::printf("  --------\n");
            continue;
        }
        std::printf("  %5u  %s", it.command, narrow(it.text).c_str());
        if (it.isDefault)
            std::printf("  [default]");
        if (it.grayed)
            std::printf("  [grayed]");
        if (it.checked)
            std::printf("  [checked]");
        if (it.ownerDrawn)
            std::printf("  [owner-drawn]");
        if (it.submenu)
            std::printf("  [submenu]");
        std::printf("\n");
    }
}

int click(const Args& args) {
    args.expect(2, 2);
    const UINT id = static_cast<UINT>(wholeNumber(args.positional()[1], "icon id"));
    HWND owner = nullptr;
    if (auto o = args.option("owner"))
        owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(wholeNumber(*o, "window handle", 16)));
    std::vector<robot::TrayIcon> matching;
    for (const auto& i : robot::trayIcons())
        if (i.id == id && (!owner || i.window == owner))
            matching.push_back(i);
    if (matching.empty())
        throw Failure("no tray icon " + std::to_string(id));
    if (matching.size() > 1)
        throw Failure("several tray icons have id " + std::to_string(id) + "; name one with --owner", 2);
    robot::TrayClick how;
    if (args.flag("right") && args.flag("double"))
        throw Failure("--right and --double do not go together", 2);
    how.kind = args.flag("right")    ? robot::TrayClick::Right
               : args.flag("double") ? robot::TrayClick::Double
                                     : robot::TrayClick::Left;
    if (auto hold = args.option("hold")) {
        std::stringstream keys(*hold);
        for (std::string k; std::getline(keys, k, ',');) {
            if (k == "ctrl")
                how.heldKeys.push_back(VK_CONTROL);
            else if (k == "shift")
                how.heldKeys.push_back(VK_SHIFT);
            else if (k == "space")
                how.heldKeys.push_back(VK_SPACE);
            else
                throw Failure("--hold takes ctrl, shift and space, not '" + k + "'", 2);
        }
    }
    if (auto m = args.option("menu"))
        how.menuCommand = static_cast<UINT>(wholeNumber(*m, "menu command"));
    auto res = robot::clickTrayIcon(matching[0].window, id, how);
    if (res.ownerEnded) {
        std::printf("the icon's owner ended while it handled the click\n");
        return 0;
    }
    if (!res.delivered)
        throw Failure("the click did not reach the icon's owner");
    if (how.menuCommand) {
        if (!res.menuShown)
            throw Failure("the owner opened no menu");
        if (!res.menu.answered)
            throw Failure("the menu has no command " + std::to_string(how.menuCommand) +
                          " that can be chosen");
        std::printf("menu command %u chosen\n", how.menuCommand);
    } else if (res.menuShown) {
        std::printf("menu (dismissed):\n");
        printMenu(res.menu);
    }
    return 0;
}

int run(const Args& args) {
    if (args.positional().empty())
        throw Failure("missing what to do (list, click)", 2);
    const std::string& verb = args.positional()[0];
    if (verb == "list") {
        args.expect(1, 1);
        return list();
    }
    if (verb == "click")
        return click(args);
    throw Failure("unknown tray command '" + verb + "'", 2);
}

} // namespace

const Command trayCommand{
    "tray",
    "tray list | click ID [--owner WINDOW] [--right|--double] [--hold ctrl,shift,space] "
    "[--menu COMMAND]",
    "list the notification-area icons of the machine, or click one as the shell does",
    {"owner", "hold", "menu"},
    {"right", "double"},
    run};

} // namespace vkr::vkctl
