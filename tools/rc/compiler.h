// The compiler of resource-script statements, shared by the files of its statement families.
#pragma once

#include "preprocessor.h"
#include "rc.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vkr::rc::detail {

namespace fs = std::filesystem;

// Little-endian writer of the Windows layouts.
struct Out {
    // Reads preprocessed tokens as resource statements and builds the binary data of each
    // resource. A single cursor moves through the token list; the helpers that test, accept or
    // demand a token share it, and so do the expression parser and the statement handlers built on
    // them. Handlers write their layouts through the little-endian writer and hand the bytes to a
    // map keyed by type, name and language, which refuses duplicates. String tables wait in their
    // own map until the script has ended. Errors leave through the preprocessor's fail with the
    // file and line of a token.
    std::vector<uint8_t> b;
    void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // Writes the units and a closing zero unit: AB becomes 41 00 42 00 00 00.
    void wstr(const std::u16string& s) {
        for (char16_t c : s)
            u16(c);
        u16(0);
    }
    // Pads with zero bytes to a multiple of n, counted from the start of b: size 5 with n = 4
    // grows to 8. n must not be 0.
    void align(size_t n) {
        while (b.size() % n)
            u8(0);
    }
    // Overwrites instead of appending: at and at + 1 must already lie within b, as nothing checks
    // them.
    void put16(size_t at, uint32_t v) {
        b[at] = v & 0xFF;
        b[at + 1] = (v >> 8) & 0xFF;
    }
    void bytes(const std::vector<uint8_t>& d) { b.insert(b.end(), d.begin(), d.end()); }
};

// Changes only a to z; accented and other letters keep their case, so names that differ in those
// stay different.
inline std::u16string upperAscii(std::u16string s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    return s;
}

// Widens char by char without decoding a code page, so it is meant for plain ASCII text.
inline std::u16string fromAscii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

inline Id numericId(uint16_t n) {
    Id id;
    id.number = n;
    return id;
}

// Values stay 64 bits wide during a calculation and are narrowed only by the reader that wants a
// field. isLong spreads: one long operand makes the result long.
struct Val {
    int64_t v = 0;
    bool isLong = false;
};

// A name-or-ordinal field of a template (menu, class, title).
struct NameOrd {
    bool present = false;
    bool isOrd = false;
    uint16_t ord = 0;
    std::u16string text;
    // Absent gives one zero word, an ordinal gives 0xFFFF and the number, and text ends with a
    // zero word. Empty text that is present therefore gives the same two bytes as an absent field.
    void write(Out& o) const {
        if (!present)
            o.u16(0);
        else if (isOrd) {
            o.u16(0xFFFF);
            o.u16(ord);
        } else
            o.wstr(text);
    }
};

struct Control {
    uint32_t helpId = 0, exStyle = 0, style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
    NameOrd cls, title;
    std::vector<uint8_t> extra;
};

// Holds its children by value, so a node owns the whole tree below it.
struct VersionNode {
    std::u16string key;
    bool text = false;
    std::vector<uint8_t> value; // text: UTF-16 units with the terminator
    uint32_t valueLength = 0;   // wValueLength: characters for text, bytes for binary
    std::vector<VersionNode> children;
};

// Works for one script: it keeps references to the preprocessor and its tokens, which must outlive
// it, and run() empties the collected resources.
class Compiler {
public:
    explicit Compiler(Preprocessor& pp) : pp_(pp), t_(pp.tokens) {}

    // Each statement() call must consume at least one token or throw, or this loop would not end.
    std::vector<Resource> run() {
        while (!atEnd())
            statement();
        // A string block becomes a resource only now, when no later statement can add to it. The
        // key holds the language first, then the block's id.
        for (auto& [key, strings] : stringBlocks_) {
            Out o;
            for (const auto& s : strings) {
                // Strings carry a length and no terminator: Hi is 02 00 48 00 69 00, and an empty
                // string is one zero word.
                o.u16(static_cast<uint32_t>(s.size()));
                for (char16_t c : s)
                    o.u16(c);
            }
            Resource r;
            r.type = numericId(6);
            r.name = numericId(key.second);
            r.language = key.first;
            r.data = std::move(o.b);
            // Going through add makes a block fail if the script also declared a type 6 resource
            // with the same id and language.
            add(std::move(r), stringLine_[key]);
        }
        std::vector<Resource> out;
        // The map yields the resources sorted by type, name and language, whatever their order in
        // the script.
        for (auto& [key, r] : resources_)
            out.push_back(std::move(r));
        return out;
    }

    // Files read for resource data, in reading order; one used twice is listed twice.
    std::vector<fs::path> deps;

private:
    using Key = std::tuple<Id, Id, uint16_t>;

    // ---- token access ----
    const Token& peek(size_t k = 0) const { return t_[std::min(i_ + k, t_.size() - 1)]; }
    bool atEnd() const { return peek().kind == Tok::End; }
    // The cursor never passes the End token, so reading on at the end keeps returning End. The
    // reference points into the token list and stays valid after the cursor moves.
    const Token& next() {
        const Token& t = peek();
        if (t.kind != Tok::End)
            ++i_;
        return t;
    }
    [[noreturn]] void fail(const std::string& why) const { failAt(peek(), why); }
    [[noreturn]] void failAt(const Token& t, const std::string& why) const { pp_.fail(t.file, t.line, why); }
    bool isPunct(const char* p, size_t k = 0) const {
        return peek(k).kind == Tok::Punct && peek(k).text == p;
    }
    // kw must be in upper case, since only the token's letters are folded: begin matches BEGIN. A
    // quoted "BEGIN" is a string token and does not match.
    static bool kwIs(const Token& t, const char* kw) {
        if (t.kind != Tok::Ident || t.text.size() != std::strlen(kw))
            return false;
        for (size_t i = 0; i < t.text.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(t.text[i])) != kw[i])
                return false;
        return true;
    }
    bool isKw(const char* kw, size_t k = 0) const { return kwIs(peek(k), kw); }
    bool accept(const char* p) {
        if (isPunct(p)) {
            ++i_;
            return true;
        }
        return false;
    }
    bool acceptKw(const char* kw) {
        if (isKw(kw)) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(const char* p, const char* what) {
        if (!accept(p))
            fail(std::string("expected ") + what + describeNext());
    }
    std::string describeNext() const {
        const Token& t = peek();
        switch (t.kind) {
        case Tok::End:
            return " before the end of the script";
        case Tok::String:
            return " before a string";
        default:
            return " before '" + t.text + "'";
        }
    }
    bool isBegin() const { return isKw("BEGIN") || isPunct("{"); }
    bool isEndTok() const { return isKw("END") || isPunct("}"); }
    void expectBegin() {
        if (!isBegin())
            fail("expected BEGIN" + describeNext());
        ++i_;
    }
    // Failing at the end of the script lets a body loop run until this returns true without
    // hanging on a missing END.
    bool acceptEnd() {
        if (isEndTok()) {
            ++i_;
            return true;
        }
        if (atEnd())
            fail("missing END");
        return false;
    }

    // ---- expressions ----
    Val primary() {
        // Signs and ~ call primary again and so bind tighter than any binary operator: -2 * 3 is
        // (-2) * 3, and ~1 + 1 is -1.
        const Token& t = peek();
        // Deeper nesting than any script needs would only exhaust the stack.
        constexpr int kMaxDepth = 256;
        // Each open parenthesis and each sign costs one level, since all of them come back through
        // here.
        if (++depth_ > kMaxDepth)
            fail("expression nested deeper than " + std::to_string(kMaxDepth) + " levels at column " +
                 std::to_string(t.column));
        // Gives the level back on every return and when a nested call throws.
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth_};
        if (t.kind == Tok::Number) {
            ++i_;
            return {t.value, t.isLong};
        }
        if (isPunct("(")) {
            ++i_;
            Val v = expr();
            expect(")", "')'");
            return v;
        }
        if (isPunct("-")) {
            ++i_;
            Val v = primary();
            return {-v.v, v.isLong};
        }
        if (isPunct("+")) {
            ++i_;
            return primary();
        }
        if (isPunct("~")) {
            ++i_;
            Val v = primary();
            return {~v.v, v.isLong};
        }
        // Macros are already expanded, so a name left here has no definition. BEGIN and END get
        // the general message, since there the number itself is missing.
        if (t.kind == Tok::Ident && !isBegin() && !isEndTok())
            fail("'" + t.text + "' is not defined");
        fail("expected a number" + describeNext());
    }
    Val mul() {
        Val a = primary();
        while (isPunct("*") || isPunct("/") || isPunct("%")) {
            std::string op = next().text;
            Val b = primary();
            // Tested before the operation because integer division by zero is undefined in C++.
            if (op != "*" && b.v == 0)
                fail("division by zero");
            // Works from left to right and cuts toward zero: 7 / 2 * 2 is 6, and -7 / 2 is -3.
            a.v = op == "*" ? a.v * b.v : op == "/" ? a.v / b.v : a.v % b.v;
            a.isLong |= b.isLong;
        }
        return a;
    }
    Val add() {
        Val a = mul();
        while (isPunct("+") || isPunct("-")) {
            bool plus = next().text == "+";
            Val b = mul();
            a.v = plus ? a.v + b.v : a.v - b.v;
            a.isLong |= b.isLong;
        }
        return a;
    }
    Val andE() {
        Val a = add();
        while (isPunct("&")) {
            ++i_;
            Val b = add();
            a.v &= b.v;
            a.isLong |= b.isLong;
        }
        return a;
    }
    // Lowest of the levels, which rank as in C: 1 | 6 & 2 + 1 first gives 3 for the sum, then 6 &
    // 3 = 2, then 1 | 2 = 3.
    Val expr() {
        Val a = andE();
        while (isPunct("|")) {
            ++i_;
            Val b = andE();
            a.v |= b.v;
            a.isLong |= b.isLong;
        }
        return a;
    }
    int64_t number() { return expr().v; }
    // Keeps the low 32 bits without a range check, so -1 becomes 0xFFFFFFFF.
    uint32_t u32() { return static_cast<uint32_t>(number()); }
    int16_t coord() {
        // Taken before the expression is read, so that an error points at its start and not at the
        // token after it.
        const Token& at = peek();
        int64_t v = number();
        if (v < -32768 || v > 32767)
            failAt(at, "coordinate out of range");
        return static_cast<int16_t>(v);
    }
    uint16_t u16Id() {
        const Token& at = peek();
        int64_t v = number();
        // Negative ids are allowed and wrap to 16 bits: -1 becomes 65535.
        if (v < -32768 || v > 65535)
            failAt(at, "id out of range");
        return static_cast<uint16_t>(v);
    }
    // Styles: terms joined by '|', "NOT term" takes bits away from what is there.
    uint32_t style(uint32_t start) {
        uint32_t v = start;
        do {
            bool negate = acceptKw("NOT");
            // Reads with andE, not expr, so the '|' is left for this loop and NOT covers one term
            // only. From 0x50, NOT 0x10 | 0x04 gives 0x40 and then 0x44.
            uint32_t term = static_cast<uint32_t>(andE().v);
            v = negate ? (v & ~term) : (v | term);
        } while (accept("|"));
        return v;
    }
    std::u16string string() {
        if (peek().kind != Tok::String)
            fail("expected a string" + describeNext());
        std::u16string s = next().str;
        // Neighbouring strings join into one, as in C.
        while (peek().kind == Tok::String)
            s += next().str;
        return s;
    }

    // ---- names and languages ----
    Id nameOrId() {
        // Words and quoted strings become upper-case names, anything else must be a number. A
        // quoted "12" is thus a name, not id 12.
        const Token& t = peek();
        Id id;
        if (t.kind == Tok::Ident) {
            ++i_;
            id.text = upperAscii(fromAscii(t.text));
            return id;
        }
        if (t.kind == Tok::String) {
            ++i_;
            if (t.str.empty())
                failAt(t, "empty resource name");
            id.text = upperAscii(t.str);
            return id;
        }
        id.number = u16Id();
        return id;
    }
    uint16_t languagePair() {
        const Token& at = peek();
        int64_t primaryLang = number();
        expect(",", "',' between language and sublanguage");
        int64_t sub = number();
        if (primaryLang < 0 || primaryLang > 0x3FF || sub < 0 || sub > 0x3F)
            failAt(at, "language out of range");
        // The limits above keep the two parts from overlapping in the 16 bits: 9, 1 gives 0x0400 |
        // 0x0009 = 0x0409.
        return static_cast<uint16_t>((sub << 10) | primaryLang);
    }
    // Takes at most one word per call, so callers loop until it returns false. A later word wins
    // over an earlier one: PRELOAD turns 0x1030 into 0x1070, and LOADONCALL after it turns that
    // back.
    bool memoryFlag(uint16_t& flags) {
        static const std::pair<const char*, std::pair<uint16_t, uint16_t>> table[] = {
            {"PRELOAD", {0x0040, 0}},  {"LOADONCALL", {0, 0x0040}},  {"FIXED", {0, 0x1010}},
            {"MOVEABLE", {0x0010, 0}}, {"DISCARDABLE", {0x1010, 0}}, {"PURE", {0x0020, 0}},
            {"IMPURE", {0, 0x0020}},   {"SHARED", {0x0020, 0}},      {"NONSHARED", {0, 0x0020}}};
        for (const auto& [kw, bits] : table)
            if (acceptKw(kw)) {
                flags = static_cast<uint16_t>((flags | bits.first) & ~bits.second);
                return true;
            }
        return false;
    }
    // LANGUAGE, CHARACTERISTICS and VERSION between a resource's header and its BEGIN.
    bool commonOption(uint16_t& lang) {
        // Changes the caller's language only, not language_. The other two options are read and
        // ignored.
        if (acceptKw("LANGUAGE")) {
            lang = languagePair();
            return true;
        }
        if (acceptKw("CHARACTERISTICS") || acceptKw("VERSION")) {
            number();
            return true;
        }
        return false;
    }

    void add(Resource r, const Token& at) {
        // The key copies its parts before r is moved into the map. One name may occur again with
        // another type or language.
        Key key{r.type, r.name, r.language};
        if (resources_.count(key))
            failAt(at, "duplicate resource");
        resources_.emplace(key, std::move(r));
    }
    void addResource(uint16_t type, const Id& name, uint16_t lang, uint16_t flags, std::vector<uint8_t> data,
                     const Token& at) {
        Resource r;
        r.type = numericId(type);
        r.name = name;
        r.language = lang;
        r.memoryFlags = flags;
        r.data = std::move(data);
        add(std::move(r), at);
    }

    std::vector<uint8_t> readFile(const Token& at) {
        if (at.kind != Tok::String)
            failAt(at, "expected a file name in quotes");
        std::string name(at.bytes);
        fs::path p = pp_.findFile(name, at.file, false);
        if (p.empty())
            failAt(at, "cannot find file '" + name + "'");
        std::ifstream in(p, std::ios::binary);
        if (!in)
            failAt(at, "cannot read file '" + name + "'");
        std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Recorded only once the file has been opened, so a failed lookup leaves no entry. An
        // empty file gives empty data.
        deps.push_back(p);
        return d;
    }

    // ---- statements ----
    void statement();
    void stringTable(const Token& first);
    NameOrd nameOrdField();
    // Control classes that templates name by atom.
    static bool classAtom(const std::u16string& name, uint16_t& atom);
    Control control(bool ex);
    void dialog(const Id& name, uint16_t lang, uint16_t flags, bool ex, const Token& first);
    // MENU: option words after the item; MENUEX: id, type, state (and help id for popups).
    void menuItems(Out& o, bool ex, int depth);
    void menu(const Id& name, uint16_t lang, uint16_t flags, bool ex, const Token& first);
    void accelerators(const Id& name, uint16_t lang, uint16_t flags, const Token& first);
    // Tool bars of the MFC frames (type 241): button size, then one id per button, 0 for a separator.
    void toolbar(const Id& name, uint16_t lang, uint16_t flags, const Token& first);
    void bitmap(const Id& name, uint16_t lang, uint16_t flags);
    void iconOrCursor(const Id& name, uint16_t lang, uint16_t flags, bool cursor);
    // Inline data: numbers as WORDs (DWORDs with L), narrow strings as their bytes, L"" as UTF-16.
    void dataItems(Out& o);
    void userData(const Id& type, const Id& name, uint16_t lang, uint16_t flags, const Token& first);

    // ---- version information ----
    void versionValue(VersionNode& n);
    void versionBlock(VersionNode& parent, int depth);
    void writeNode(Out& o, const VersionNode& n, const std::vector<uint8_t>* fixed, const Token& at);
    void versionInfo(const Id& name, uint16_t lang, uint16_t flags, const Token& first);

    Preprocessor& pp_;
    // The preprocessor's own list, not a copy. It must end with an End token, because peek() falls
    // back on the last element.
    const std::vector<Token>& t_;
    size_t i_ = 0;
    int depth_ = 0; // nesting of expressions
    // Applies to the resources that follow a LANGUAGE statement; 0 until the first one.
    uint16_t language_ = 0;
    uint16_t iconIds_ = 0, cursorIds_ = 0;
    std::map<Key, Resource> resources_;
    std::map<std::pair<uint16_t, uint16_t>, std::vector<std::u16string>> stringBlocks_;
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> stringUsed_;
    // Copies of tokens that give the position to report when a string block clashes in run().
    std::map<std::pair<uint16_t, uint16_t>, Token> stringLine_;
};

} // namespace vkr::rc::detail
