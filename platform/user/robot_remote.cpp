// The robot's requests that another process sends for windows of this one: each is carried out here
// with the robot's own calls, so that a window of any process is driven as a window of this one.
#include "internal.h"
#include "robot.h"
#include "robot_wire.h"

#include "vkr/unicode.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vkr::user::remote {
namespace {

using wire::Words;

// The wire form of a bool; popupOf and windowExists read exactly "1" as true and anything else as
// false.
std::string flag(bool b) {
    return b ? "1" : "0";
}

// A click as a user's: done when its handler returned, or once a modal loop that the handler opened
// (a page's button that runs a whole dialog flow) waits for input; the handler then goes on by itself,
// and the asker can play that dialog.
bool clickServed(HWND h) {
    // Shared by the waiting call and the click's thread. Either can finish first, so both hold it
    // through a shared_ptr and the last one frees it.
    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false, result = false;
    };
    auto st = std::make_shared<Done>();
    // Must be read before the thread starts, or a modal loop entered at once would already be in
    // the count and go unnoticed.
    const unsigned before = modalLoopsEntered();
    std::thread([st, h] {
        // Runs without the lock: the handler may take as long as it likes, and the waiter must be
        // able to look at the counter meanwhile.
        const bool result = robot::click(h);
        std::lock_guard g(st->lock);
        st->done = true;
        st->result = result;
        st->cv.notify_all();
    }).detach();
    std::unique_lock lk(st->lock);
    // Entering a modal loop does not signal the condition variable, hence the wait in slices of 20
    // ms with the counter compared each time. A return through the counter says true before the
    // click's own result is known.
    while (!st->done) {
        if (modalLoopsEntered() != before)
            return true;
        st->cv.wait_for(lk, std::chrono::milliseconds(20));
    }
    return st->result;
}

} // namespace

// Three words for the menu, then three for each item: command, text and marks. A menu with the
// single default item Open of command 101 adds "101", "Open", "d". popupOf reads this back by
// position, so the two must change together.
Words popupWords(const robot::PopupMenu& m) {
    Words out{std::to_string(m.serial), std::to_string(m.chosen), flag(m.answered)};
    for (auto& it : m.items) {
        // One letter for each mark that is set, so a grayed and checked item gives "gc". An item
        // without marks still adds an empty word, which keeps the groups at three.
        std::string f;
        f += it.separator ? "s" : "";
        f += it.ownerDrawn ? "o" : "";
        f += it.isDefault ? "d" : "";
        f += it.grayed ? "g" : "";
        f += it.checked ? "c" : "";
        f += it.submenu ? "p" : "";
        out.insert(out.end(), {std::to_string(it.command), toUtf8(it.text), f});
    }
    return out;
}

// Reads the words of popupWords starting at the given index; an answer to "trayClick" has two
// flags in front, so its menu starts at 2. With fewer than three words from there the menu stays
// at its defaults.
robot::PopupMenu popupOf(const Words& r, size_t from) {
    robot::PopupMenu m;
    if (r.size() < from + 3)
        return m;
    m.serial = (unsigned)wire::number(r[from]);
    m.chosen = (UINT)wire::number(r[from + 1]);
    m.answered = r[from + 2] == "1";
    // Only full groups are taken, and one or two words left at the end are ignored. From index 2
    // in an answer of 11 words, the items start at 5 and 8.
    for (size_t i = from + 3; i + 2 < r.size(); i += 3) {
        robot::PopupMenuItem it;
        it.command = (UINT)wire::number(r[i]);
        it.text = toUtf16(r[i + 1]);
        const std::string& f = r[i + 2];
        it.separator = f.find('s') != std::string::npos;
        it.ownerDrawn = f.find('o') != std::string::npos;
        it.isDefault = f.find('d') != std::string::npos;
        it.grayed = f.find('g') != std::string::npos;
        it.checked = f.find('c') != std::string::npos;
        it.submenu = f.find('p') != std::string::npos;
        m.items.push_back(std::move(it));
    }
    return m;
}

namespace {

// Each verb takes the window (when it has one) and the further words of the request.
using Verb = std::function<Words(HWND, const Words&)>;

// The table is built at the first call and only read afterwards. The handlers fetch their
// arguments with at(), which throws when a word is lacking; serveRobot turns that into an empty
// answer, so they need no checks of their own.
const std::map<std::string, Verb>& verbs() {
    namespace r = vkr::robot;
    // Never destroyed: a request may still be served while the process exits.
    static const auto& table = *new std::map<std::string, Verb>{
        {"exists", [](HWND h, const Words&) -> Words { return {flag(vkr::user::find(h) != nullptr)}; }},
        {"gone", [](HWND h, const Words&) -> Words { return {flag(!IsWindow(h) || !IsWindowVisible(h))}; }},
        {"info",
         [](HWND h, const Words&) -> Words {
             auto i = r::info(h);
             // A window that gives no handle is answered with one empty word instead of the ten
             // below, which the reader must tell apart by position.
             if (!i.handle)
                 return {""};
             return {wire::handle(i.handle),
                     std::to_string(i.processId),
                     toUtf8(i.className),
                     toUtf8(i.title),
                     std::to_string(i.templateId),
                     flag(i.visible),
                     flag(i.enabled),
                     flag(i.dialog),
                     flag(i.messageBox),
                     flag(i.foreground)};
         }},
        {"prop",
         [](HWND h, const Words& a) -> Words {
             // The property goes over as a decimal number, 0 if there is none. If it is a pointer,
             // it has meaning only in this process.
             return {std::to_string((uintptr_t)GetPropW(h, toUtf16(a.at(0)).c_str()))};
         }},
        {"foreground", [](HWND h, const Words&) -> Words { return {flag(SetForegroundWindow(h))}; }},
        {"topLevel", [](HWND h, const Words&) -> Words { return {wire::handle(r::topLevel(h))}; }},
        {"dialogOf", [](HWND h, const Words&) -> Words { return {wire::handle(r::dialogOf(h))}; }},
        {"item",
         [](HWND h, const Words& a) -> Words {
             return {wire::handle(r::item(h, (int)wire::number(a.at(0))))};
         }},
        {"control",
         [](HWND h, const Words& a) -> Words {
             return {wire::handle(r::control(h, (int)wire::number(a.at(0))))};
         }},
        {"child",
         [](HWND h, const Words& a) -> Words {
             return {wire::handle(r::child(h, toUtf16(a.at(0)), toUtf16(a.at(1))))};
         }},
        {"text", [](HWND h, const Words&) -> Words { return {toUtf8(r::text(h))}; }},
        {"class", [](HWND h, const Words&) -> Words { return {toUtf8(r::className(h))}; }},
        {"check", [](HWND h, const Words&) -> Words { return {std::to_string(r::checkState(h))}; }},
        {"selection", [](HWND h, const Words&) -> Words { return {std::to_string(r::selection(h))}; }},
        {"items",
         [](HWND h, const Words&) -> Words {
             // One word for each item, so a control without items gives no words at all.
             Words out;
             for (auto& s : r::items(h))
                 out.push_back(toUtf8(s));
             return out;
         }},
        {"enabled", [](HWND h, const Words&) -> Words { return {flag(r::enabled(h))}; }},
        {"visible", [](HWND h, const Words&) -> Words { return {flag(r::visible(h))}; }},
        {"type", [](HWND h, const Words& a) -> Words { return {flag(r::type(h, toUtf16(a.at(0))))}; }},
        {"click", [](HWND h, const Words&) -> Words { return {flag(clickServed(h))}; }},
        {"select",
         [](HWND h, const Words& a) -> Words { return {flag(r::select(h, (int)wire::number(a.at(0))))}; }},
        {"spin",
         [](HWND h, const Words& a) -> Words { return {flag(r::spin(h, (int)wire::number(a.at(0))))}; }},
        {"slide",
         [](HWND h, const Words& a) -> Words { return {flag(r::slide(h, (int)wire::number(a.at(0))))}; }},
        {"menu",
         [](HWND h, const Words& a) -> Words {
             return {flag(r::chooseMenu(h, (UINT)wire::number(a.at(0))))};
         }},
        {"close", [](HWND h, const Words&) -> Words { return {flag(r::close(h))}; }},
        {"dump", [](HWND h, const Words&) -> Words { return {r::dump(h)}; }},
        {"answer",
         [](HWND h, const Words& a) -> Words { return {flag(r::answer(h, (int)wire::number(a.at(0))))}; }},
        {"answerBox",
         [](HWND, const Words& a) -> Words {
             // The window is not used, yet serveRobot refuses a request without a second word, so
             // the asker must send one. The "1" says that the answer was handed over, not that a
             // box was met.
             r::answerNextMessageBox((int)wire::number(a.at(0)));
             return {"1"};
         }},
        {"holdBoxes",
         [](HWND, const Words& a) -> Words {
             // Exactly "1" turns holding on; any other word turns it off.
             r::holdMessageBoxes(a.at(0) == "1");
             return {"1"};
         }},
        {"boxes",
         [](HWND, const Words&) -> Words {
             // Four words for each box: caption, text, type and answer.
             Words out;
             for (auto& b : r::messageBoxes())
                 out.insert(out.end(), {toUtf8(b.caption), toUtf8(b.text), std::to_string(b.type),
                                        std::to_string(b.answer)});
             return out;
         }},
        {"answerPopup",
         [](HWND, const Words& a) -> Words {
             r::answerNextPopupMenu((UINT)wire::number(a.at(0)));
             return {"1"};
         }},
        {"lastPopup", [](HWND, const Words&) -> Words { return popupWords(r::lastPopupMenu()); }},
        {"picture",
         [](HWND h, const Words&) -> Words {
             auto img = r::picture(h);
             // Built with an explicit length because the pixels are raw bytes and may hold zeros.
             // At four bytes each, 50 pixels make a word of 200 bytes, in the order they have in
             // memory.
             std::string pixels((const char*)img.pixels.data(), img.pixels.size() * 4);
             return {std::to_string(img.width), std::to_string(img.height), std::move(pixels)};
         }},
        {"trayClick",
         [](HWND h, const Words& a) -> Words {
             // The words after the window are the number passed on to clickTrayIcon, the kind of
             // click, the menu command and then any number of held keys. "5", "1", "0", "17" thus
             // means number 5, kind 1, command 0 and key 17 held.
             r::TrayClick how;
             how.kind = (r::TrayClick::Kind)wire::number(a.at(1));
             how.menuCommand = (UINT)wire::number(a.at(2));
             for (size_t i = 3; i < a.size(); ++i)
                 how.heldKeys.push_back((UINT)wire::number(a[i]));
             auto res = r::clickTrayIcon(h, (UINT)wire::number(a.at(0)), how);
             // The menu goes with the answer: a command may end the owner right after it.
             Words out{flag(res.delivered), flag(res.menuShown)};
             // Appended behind the two flags, so the asker finds the menu at index 2.
             Words menu = popupWords(res.menu);
             out.insert(out.end(), menu.begin(), menu.end());
             return out;
         }},
    };
    return table;
}

// Gets the whole request, so index 0 is the verb itself and the query starts at 1; the verbs in
// the table get only what follows their window.
Words find(const Words& a) {
    vkr::robot::Query q;
    q.templateId = (int)wire::number(a.at(1));
    q.className = toUtf16(a.at(2));
    q.title = toUtf16(a.at(3));
    q.messageBox = a.at(4) == "1";
    q.visibleOnly = a.at(5) == "1";
    // Only this process's windows: the asker looks at every process itself.
    return {wire::handle(firstLocalWindow(q))};
}

} // namespace

// Asks through robotCall whether the window exists. The handle's bits from 24 up are passed as the
// first argument: 0x12000345 gives 0x12. A failed call or an unreadable or empty reply counts as
// no window.
bool windowExists(HWND hwnd) {
    std::string reply;
    if (!robotCall((DWORD)((uintptr_t)hwnd >> 24), wire::encode({"exists", wire::handle(hwnd)}), reply))
        return false;
    auto r = wire::decode(reply);
    return r && !r->empty() && (*r)[0] == "1";
}

// Decodes a request, runs its verb and encodes the words that come back. An empty string is the
// answer to whatever cannot be served: unreadable words, an unknown verb, too few words or a
// window of another process.
std::string serveRobot(std::string_view request) {
    auto words = wire::decode(request);
    if (!words || words->empty())
        return {};
    try {
        // Handled before the table because it searches for a window and so has no handle to send.
        if ((*words)[0] == "find")
            return wire::encode(find(*words));
        auto it = verbs().find((*words)[0]);
        // The second word is required for each verb of the table, also for those that ignore their
        // window, and the cut at the third word below relies on it.
        if (it == verbs().end() || words->size() < 2)
            return {};
        // A null handle goes through to the verb, which lets requests without a window, such as
        // "boxes", be served.
        HWND h = wire::window((*words)[1]);
        // Only windows of this process are acted on here.
        if (h && remote::isForeign(h))
            return {};
        Words rest(words->begin() + 2, words->end());
        return wire::encode(it->second(h, rest));
    } catch (const std::out_of_range&) {
        return {}; // a request short of words
    }
}

} // namespace vkr::user::remote
