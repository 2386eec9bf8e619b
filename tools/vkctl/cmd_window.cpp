// vkctl window: the windows of the machine's programs seen and driven from the terminal, through the UI
// robot, which reaches every process's windows.
#include "command.h"
#include "vkr/png.h"
#include "vkr/robot.h"
#include "vkr/unicode.h"
#include "vkr/win/user.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace vkr::vkctl {

namespace {

namespace robot = vkr::robot;

// The window named by --title, --dialog or a handle (the first positional word, which is then used up).
HWND target(const Args& args, size_t& next) {
    auto wait = static_cast<uint64_t>(args.number("wait", 0, 600000).value_or(2000));
    if (auto title = args.option("title")) {
        HWND h = robot::waitForTitle(wide(*title), wait);
        if (!h)
            throw Failure("no window titled \"" + *title + "\"");
        return h;
    }
    if (auto id = args.number("dialog", 1, 0xFFFF)) {
        HWND h = robot::waitForDialog(static_cast<int>(*id), wait);
        if (!h)
            throw Failure("no dialog " + std::to_string(*id));
        return h;
    }
    if (args.positional().size() <= next)
        throw Failure("missing WINDOW (a handle, --title T or --dialog ID)", 2);
    const std::string& word = args.positional()[next++];
    char* end = nullptr;
    unsigned long long value = std::strtoull(word.c_str(), &end, 16);
    if (word.empty() || *end || value == 0)
        throw Failure("'" + word + "' is no window handle", 2);
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
    if (!robot::info(h).handle && !IsWindow(h))
        throw Failure("no window " + word);
    return h;
}

// The control --id names inside the window, or its first control of the class --class names (the tree of
// a main window, whose panes share ids), or the window itself.
HWND controlOf(const Args& args, HWND window) {
    if (auto cls = args.option("class")) {
        HWND c = robot::child(window, wide(*cls));
        if (!c)
            throw Failure("no " + *cls + " control in window " + handleText(window));
        return c;
    }
    auto id = args.number("id", 0, 0xFFFF);
    if (!id)
        return window;
    HWND c = robot::control(window, static_cast<int>(*id));
    if (!c)
        throw Failure("no control " + std::to_string(*id) + " in window " + handleText(window));
    return c;
}

std::string word(const Args& args, size_t at, const char* what) {
    if (args.positional().size() <= at)
        throw Failure(std::string("missing ") + what, 2);
    return args.positional()[at];
}

int list() {
    for (const auto& w : robot::windows()) {
        std::printf("%s pid=%lu class=%s", handleText(w.handle).c_str(),
                    static_cast<unsigned long>(w.processId), narrow(w.className).c_str());
        if (w.templateId)
            std::printf(" dialog=%d", w.templateId);
        std::printf(" %s %s%s \"%s\"\n", w.visible ? "visible" : "hidden", w.enabled ? "enabled" : "disabled",
                    w.messageBox ? " messagebox" : "", narrow(w.title).c_str());
    }
    return 0;
}

int play(const Args& args) {
    args.expect(2, 2);
    const std::string& file = args.positional()[1];
    std::string script;
    if (file == "-") {
        script.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw Failure("cannot read " + file);
        std::stringstream s;
        s << in.rdbuf();
        script = s.str();
    }
    return robot::play(script, stdout, stderr);
}

int run(const Args& args) {
    const std::string verb =
        word(args, 0, "what to do (list, dump, png, click, select, type, close, answer, play)");
    if (verb == "list") {
        args.expect(1, 1);
        return list();
    }
    if (verb == "play")
        return play(args);
    size_t next = 1;
    HWND window = target(args, next);
    auto rest = [&](size_t n) {
        if (args.positional().size() != next + n)
            throw Failure("'" + verb + "' takes " + std::to_string(n) + " word" + (n == 1 ? "" : "s") +
                              " after the window",
                          2);
    };
    if (verb == "dump") {
        rest(0);
        std::printf("%s", robot::dump(controlOf(args, window)).c_str());
        return 0;
    }
    if (verb == "png") {
        rest(1);
        const std::string file = args.positional()[next];
        auto img = robot::picture(controlOf(args, window));
        if (img.pixels.empty())
            throw Failure("window " + handleText(window) + " has no picture");
        if (!png::write(file, img.width, img.height, img.pixels))
            throw Failure("cannot write " + file);
        std::printf("%s: %dx%d\n", file.c_str(), img.width, img.height);
        return 0;
    }
    if (verb == "click") {
        rest(0);
        if (!robot::click(controlOf(args, window)))
            throw Failure("the click was refused (a disabled or missing control)");
        return 0;
    }
    if (verb == "select") {
        rest(1);
        // An index, or the text of the item (a list's, a combo box's or a tree's).
        const std::string& what = args.positional()[next];
        char* end = nullptr;
        long index = std::strtol(what.c_str(), &end, 10);
        if (what.empty() || *end) {
            if (!robot::selectText(controlOf(args, window), wide(what)))
                throw Failure("no item \"" + what + "\" to select");
            return 0;
        }
        if (index < 0)
            throw Failure("'" + what + "' is no item index", 2);
        if (!robot::select(controlOf(args, window), static_cast<int>(index)))
            throw Failure("no item " + std::to_string(index) + " to select");
        return 0;
    }
    if (verb == "type") {
        rest(1);
        if (!robot::type(controlOf(args, window), wide(args.positional()[next])))
            throw Failure("the text was refused");
        return 0;
    }
    if (verb == "close") {
        rest(0);
        if (!robot::close(window))
            throw Failure("window " + handleText(window) + " cannot be closed");
        return 0;
    }
    if (verb == "answer") {
        rest(1);
        int button = robot::buttonId(args.positional()[next]);
        if (!button)
            throw Failure("'" + args.positional()[next] + "' is no message box button", 2);
        // A box that waits is answered now; otherwise the process's next box takes the answer.
        if (robot::info(window).messageBox) {
            if (!robot::answer(window, button))
                throw Failure("the message box has no such button");
        } else {
            robot::answerNextMessageBox(window, button);
        }
        return 0;
    }
    throw Failure("unknown window command '" + verb + "'", 2);
}

} // namespace

const Command windowCommand{
    "window",
    "window list | dump WINDOW | png WINDOW FILE | click WINDOW | select WINDOW INDEX|TEXT | type WINDOW TEXT |\n"
    "       close WINDOW | answer WINDOW BUTTON | play SCRIPT|-\n"
    "  WINDOW is a handle, --title T or --dialog ID (waited for up to --wait MS, 2000 by default);\n"
    "  --id N acts on the control N inside it, --class C on its first control of class C; select takes an\n"
    "  item's index or its text",
    "see and drive the windows and dialogs of the machine's programs",
    {"title", "dialog", "id", "class", "wait"},
    {},
    run};

} // namespace vkr::vkctl
