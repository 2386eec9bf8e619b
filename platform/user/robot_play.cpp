// The dialog player: a script of robot steps, one a line, checked whole before any step runs, then
// played on the windows of the machine with each step reported as it runs.
#include "robot.h"

#include "vkr/png.h"
#include "vkr/unicode.h"
#include "vkr/win/user.h"

#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vkr::robot {
namespace {

// Each value needs a branch in parse that makes it and a case in Player::perform that runs it. A
// value without a case falls out of the switch there and fails with an empty error text.
enum class Op { WaitDialog, Dump, Click, Check, Select, Type, Expect, Answer, Png, Close, Page };

// The source line travels with the step so that Player::run can quote it in its reports long after
// parsing.
struct Step {
    int line = 0;
    std::string source;
    Op op{};
    int id = 0;       // control or dialog template id; 0 for none
    long number = 0;  // index, button or wait
    std::string text; // typed or expected text, or the picture's file
};

// The names stand in lower case because buttonId lowers its input and then compares exactly.
constexpr struct {
    const char* name;
    int id;
} kButtons[] = {{"ok", IDOK},
                {"cancel", IDCANCEL},
                {"abort", IDABORT},
                {"retry", IDRETRY},
                {"ignore", IDIGNORE},
                {"yes", IDYES},
                {"no", IDNO},
                {"close", IDCLOSE},
                {"help", IDHELP},
                {"tryagain", IDTRYAGAIN},
                {"continue", IDCONTINUE}};

// Accepts an optional minus and decimal digits only, so "+5", "5x" and "0x10" are refused. The
// limit of ten characters includes the minus. Where long has 32 bits, strtol clamps a larger
// value, so "9999999999" gives LONG_MAX.
std::optional<long> wholeNumber(const std::string& s) {
    if (s.empty() || s.size() > 10)
        return std::nullopt;
    size_t i = s[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and is no number.
    if (i == s.size())
        return std::nullopt;
    for (size_t k = i; k < s.size(); ++k)
        if (!std::isdigit((unsigned char)s[k]))
            return std::nullopt;
    return std::strtol(s.c_str(), nullptr, 10);
}

// The rest of the line after `words` words, without one pair of enclosing quotes.
std::string restAfter(const std::string& line, size_t words) {
    size_t at = 0;
    // Each turn skips blanks and then one word. For the line type 1001 "a b" and two words, the
    // position goes to 4, then 9, and the rest starts at 10 with the quote. A line that ends with
    // the last skipped word has no rest.
    for (size_t w = 0; w < words; ++w) {
        at = line.find_first_not_of(" \t", at);
        at = line.find_first_of(" \t", at);
        if (at == std::string::npos)
            return {};
    }
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos)
        return {};
    std::string rest = line.substr(at);
    // Blanks at the end go before the quotes are looked at, so blanks inside the quotes are kept.
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.pop_back();
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one. Quotes further inside stay as they are, and there are no escapes.
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
        rest = rest.substr(1, rest.size() - 2);
    return rest;
}

// One line as a step; the error says what is wrong with it.
std::optional<Step> parse(const std::string& line, int number, std::string& error) {
    // The words are split at white space without regard to quotes, so w serves for verbs, ids and
    // counts, while free text is cut from the line by restAfter. The line must hold at least one
    // word, because w[0] is read unconditionally.
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    Step st;
    st.line = number;
    st.source = line;
    // Reads word i into st.id if it fits in 16 bits, 0 to 65535. A missing word, a non-number and
    // a number out of range all leave the same error.
    auto needId = [&](size_t i) -> bool {
        auto n = i < w.size() ? wholeNumber(w[i]) : std::nullopt;
        if (!n || *n < 0 || *n > 0xFFFF) {
            error = "'" + w[0] + "' needs a control id";
            return false;
        }
        st.id = (int)*n;
        return true;
    };
    // The limits count the verb too, while the message counts only arguments: count(3, 3) on a
    // line of two words reports "takes 2 arguments".
    auto count = [&](size_t low, size_t high) {
        if (w.size() < low || w.size() > high) {
            error = "'" + w[0] + "' takes " +
                    (low == high ? std::to_string(low - 1)
                                 : std::to_string(low - 1) + " to " + std::to_string(high - 1)) +
                    " argument" + (high == 2 ? "" : "s");
            return false;
        }
        return true;
    };
    const std::string& verb = w[0];
    if (verb == "wait") {
        if (w.size() < 3 || w.size() > 4 || w[1] != "dialog") {
            error = "'wait' is 'wait dialog ID [MS]'";
            return std::nullopt;
        }
        st.op = Op::WaitDialog;
        if (!needId(2))
            return std::nullopt;
        // Stands when the line has no fourth word; "wait dialog 100 5000" replaces it with 5000,
        // and a time of 0 is allowed.
        st.number = (long)kDefaultWait;
        if (w.size() == 4) {
            auto ms = wholeNumber(w[3]);
            if (!ms || *ms < 0) {
                error = "'wait dialog' takes its time in milliseconds";
                return std::nullopt;
            }
            st.number = *ms;
        }
        return st;
    }
    if (verb == "dump" || verb == "close") {
        st.op = verb == "dump" ? Op::Dump : Op::Close;
        return count(1, 1) ? std::optional(st) : std::nullopt;
    }
    if (verb == "click" || verb == "check") {
        st.op = verb == "click" ? Op::Click : Op::Check;
        // The count is checked first, so a line with surplus words gets the message about
        // arguments and not the one about the id.
        return count(2, 2) && needId(1) ? std::optional(st) : std::nullopt;
    }
    if (verb == "select") {
        st.op = Op::Select;
        if (!count(3, 3) || !needId(1))
            return std::nullopt;
        auto n = wholeNumber(w[2]);
        if (!n || *n < 0) {
            error = "'select' needs an item index";
            return std::nullopt;
        }
        st.number = *n;
        return st;
    }
    if (verb == "page") {
        st.op = Op::Page;
        if (!count(2, 2))
            return std::nullopt;
        auto n = wholeNumber(w[1]);
        if (!n || *n < 0) {
            error = "'page' needs a page index";
            return std::nullopt;
        }
        st.number = *n;
        return st;
    }
    if (verb == "type" || verb == "expect") {
        st.op = verb == "type" ? Op::Type : Op::Expect;
        if (w.size() < 2 || !needId(1))
            return std::nullopt;
        // Nothing after the id gives an empty text, so "expect 1001" demands that the control
        // shows nothing.
        st.text = restAfter(line, 2);
        return st;
    }
    if (verb == "answer") {
        st.op = Op::Answer;
        if (!count(2, 2))
            return std::nullopt;
        // buttonId gives 0 for what it does not know, and so 0 can never be asked for as a button.
        st.number = buttonId(w[1]);
        if (!st.number) {
            error = "'answer' needs a button (ok, cancel, yes, no, ... or its id)";
            return std::nullopt;
        }
        return st;
    }
    if (verb == "png") {
        st.op = Op::Png;
        // With a single argument the word is the file, even if it is a number: "png 5" writes a
        // file named 5 and pictures the whole window.
        if (w.size() == 2) {
            st.text = restAfter(line, 1);
            return st;
        }
        // A number followed by more words is a control id: "png 1001 ok.png" pictures control
        // 1001. A file name that starts with a separate number must be quoted, as "2 shots.png",
        // because the first word then begins with the quote and is no number.
        if (w.size() >= 3 && wholeNumber(w[1])) {
            if (!needId(1))
                return std::nullopt;
            st.text = restAfter(line, 2);
            return st;
        }
        // What remains is a path with blanks in it, quoted or not, and it is taken whole.
        if (w.size() >= 2) {
            st.text = restAfter(line, 1);
            return st;
        }
        error = "'png' needs a file";
        return std::nullopt;
    }
    error = "unknown step '" + verb + "'";
    return std::nullopt;
}

// Each line ends in a newline here, also the last one if the text had none, so the next report
// starts on its own line.
std::string indent(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out += "  " + l + "\n";
    return out;
}

// The text a step reads from a control: a list's or combo box's chosen item, else the window text.
std::u16string shownText(HWND c) {
    auto cls = className(c);
    if (equalsNoCase(cls, u"ComboBox") || equalsNoCase(cls, u"ListBox")) {
        int sel = selection(c);
        auto list = items(c);
        // Without a valid selection a combo box falls through to its window text, which may have
        // been typed in, while a list box counts as showing nothing.
        if (sel >= 0 && sel < (int)list.size())
            return list[(size_t)sel];
        if (equalsNoCase(cls, u"ListBox"))
            return {};
    }
    return text(c);
}

// Runs steps against one current dialog, which the last successful wait has set. Handles are
// checked anew at each use, since an earlier step or the program itself may have closed the
// window.
class Player {
public:
    Player(FILE* out, FILE* err) : out_(out), err_(err) {}

    bool run(const Step& st) {
        std::string error;
        bool ok = perform(st, error);
        std::fprintf(out_, "line %d: %s: %s\n", st.line, st.source.c_str(), ok ? "ok" : "failed");
        // The dialog is shown after failed steps too, so the log tells what state a step left
        // behind. It is skipped when the step closed the window, and after a dump step, which
        // prints for itself.
        if (dialog_ && IsWindow(dialog_) && st.op != Op::Dump)
            std::fprintf(out_, "%s", indent(dump(dialog_)).c_str());
        // Flushed before the error is written and before the next step starts, so a step that
        // hangs still leaves the reports of those before it.
        std::fflush(out_);
        if (!ok)
            std::fprintf(err_, "line %d: %s: %s\n", st.line, st.source.c_str(), error.c_str());
        return ok;
    }

private:
    // Finds the step's control in the current dialog. On null the error is already set, so callers
    // just return false.
    HWND need(const Step& st, std::string& error) {
        if (!dialog_ || !IsWindow(dialog_)) {
            error = dialog_ ? "the dialog is gone" : "no dialog yet (wait dialog ID first)";
            return nullptr;
        }
        HWND c = control(dialog_, st.id);
        if (!c)
            error = "no control " + std::to_string(st.id) + " in dialog " + std::to_string(dialogId_);
        return c;
    }

    std::string name(HWND c, int id) {
        return "control " + std::to_string(id) + " (" + toUtf8(className(c)) + ")";
    }

    bool perform(const Step& st, std::string& error) {
        switch (st.op) {
        case Op::WaitDialog: {
            HWND d = waitForDialog(st.id, (uint64_t)st.number);
            if (!d) {
                error = "no dialog " + std::to_string(st.id) + " came within " + std::to_string(st.number) +
                        " ms";
                return false;
            }
            // Set only on success; from here on the ids in later steps are looked up in this
            // dialog.
            dialog_ = d;
            dialogId_ = st.id;
            return true;
        }
        case Op::Dump:
            if (!dialog_ || !IsWindow(dialog_)) {
                error = "no dialog to dump";
                return false;
            }
            // Starts at the top-level window, so a page's surrounding sheet is shown too, whereas
            // the dump in run covers just the current dialog.
            std::fprintf(out_, "%s", indent(dump(topLevel(dialog_))).c_str());
            return true;
        case Op::Click:
        case Op::Check: {
            HWND c = need(st, error);
            if (!c)
                return false;
            // Asked before the click so that a disabled control fails the step with its own
            // message.
            if (!enabled(c)) {
                error = name(c, st.id) + " is disabled";
                return false;
            }
            // "check" means the box ends up checked, not that it is clicked: a click on a box
            // already checked could clear it again.
            if (st.op == Op::Check && checkState(c) == BST_CHECKED)
                return true;
            if (!click(c)) {
                error = name(c, st.id) + " refused the click";
                return false;
            }
            // The click's handler may have destroyed the control, and then there is no state left
            // to ask for and the step passes.
            if (st.op == Op::Check && IsWindow(c) && checkState(c) != BST_CHECKED) {
                error = name(c, st.id) + " did not become checked";
                return false;
            }
            return true;
        }
        case Op::Select: {
            HWND c = need(st, error);
            if (!c)
                return false;
            if (!select(c, (int)st.number)) {
                error = name(c, st.id) + " has no item " + std::to_string(st.number) + " to select";
                return false;
            }
            return true;
        }
        case Op::Type: {
            HWND c = need(st, error);
            if (!c)
                return false;
            if (!type(c, toUtf16(st.text))) {
                error = name(c, st.id) + " refused the text \"" + st.text + "\"";
                return false;
            }
            return true;
        }
        case Op::Expect: {
            HWND c = need(st, error);
            if (!c)
                return false;
            // The comparison is exact, in UTF-8: case and blanks count, and a part of the text is
            // not enough.
            std::string found = toUtf8(shownText(c));
            if (found != st.text) {
                error = name(c, st.id) + ": wanted \"" + st.text + "\", found \"" + found + "\"";
                return false;
            }
            return true;
        }
        case Op::Answer:
            if (!dialog_) {
                error = "no dialog yet (wait dialog ID first)";
                return false;
            }
            // Only hands over the answer and does not wait for a box, so "ok" here does not show
            // that any box was answered.
            answerNextMessageBox(dialog_, (int)st.number);
            return true;
        case Op::Png: {
            HWND target = nullptr;
            // An id of 0, also when written out as "png 0 file", means the whole top-level window.
            // Otherwise need has set the error if the control is not found.
            if (st.id) {
                if (!(target = need(st, error)))
                    return false;
            } else if (dialog_ && IsWindow(dialog_))
                target = topLevel(dialog_);
            if (!target) {
                error = "no dialog to picture";
                return false;
            }
            Image img = picture(target);
            if (img.pixels.empty()) {
                error = "the window has no picture";
                return false;
            }
            if (!png::write(st.text, img.width, img.height, img.pixels)) {
                error = "cannot write " + st.text;
                return false;
            }
            return true;
        }
        case Op::Page: {
            // The sheet around the page waited for turns to another page, as a click on its tab does;
            // the next step waits for that page's dialog.
            if (!dialog_ || !IsWindow(dialog_)) {
                error = "no dialog yet (wait dialog ID first)";
                return false;
            }
            if (!select(topLevel(dialog_), (int)st.number)) {
                error = "the window around dialog " + std::to_string(dialogId_) + " has no page " +
                        std::to_string(st.number);
                return false;
            }
            return true;
        }
        case Op::Close: {
            if (!dialog_ || !IsWindow(dialog_)) {
                error = "no dialog to close";
                return false;
            }
            // Fetched before closing, because the dialog's handle can no longer lead to its
            // top-level window once both are destroyed; waitGone needs the same handle.
            HWND top = topLevel(dialog_);
            // A request to close may be accepted and the window still stay, so the step passes
            // only after waitGone has seen it go.
            if (!close(top) || !waitGone(top)) {
                error = "the dialog did not close";
                return false;
            }
            return true;
        }
        }
        return false;
    }

    // Both streams belong to the caller; the player writes to them and never closes them.
    FILE* out_;
    FILE* err_;
    // Null until the first wait succeeds and not cleared when the window goes, which lets need
    // tell "no dialog yet" from "the dialog is gone".
    HWND dialog_ = nullptr;
    int dialogId_ = 0;
};

} // namespace

// Names are tried first, without regard to case, then a number from 1 to 65535: "Cancel" gives
// IDCANCEL and "1001" gives 1001, while "0", "70000" and unknown words give 0.
int buttonId(std::string_view name) {
    std::string b(name);
    for (auto& c : b)
        c = (char)std::tolower((unsigned char)c);
    for (const auto& k : kButtons)
        if (b == k.name)
            return k.id;
    auto n = wholeNumber(b);
    return n && *n > 0 && *n <= 0xFFFF ? (int)*n : 0;
}

// Returns 0 when all steps passed, 1 when a step failed and 2 when a line could not be parsed. In
// the last case no step has run, since the player starts only after the whole script is read.
int play(std::string_view script, FILE* out, FILE* err) {
    std::vector<Step> steps;
    std::istringstream in{std::string(script)};
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank lines and comments are skipped, so the reported numbers match the
        // script as an editor shows it.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A "#" starts a comment only as the first character after the blanks; later in a line it
        // belongs to the step, for example to a typed text.
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        line = line.substr(start);
        std::string error;
        auto st = parse(line, number, error);
        if (!st) {
            std::fprintf(err, "line %d: %s: %s\n", number, line.c_str(), error.c_str());
            return 2;
        }
        steps.push_back(std::move(*st));
    }
    Player player(out, err);
    // Stops at the first failure, since later steps usually build on the state that the failed one
    // should have reached.
    for (const auto& st : steps)
        if (!player.run(st))
            return 1;
    return 0;
}

} // namespace vkr::robot
