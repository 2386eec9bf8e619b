// Statements of resource scripts and the binary layouts they compile into.
#include "preprocessor.h"
#include "rc.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <tuple>

namespace fs = std::filesystem;

namespace vkr::rc {

bool Id::operator<(const Id& o) const {
    if (isName() != o.isName())
        return !isName(); // ids sort before names
    if (isName())
        return text < o.text;
    return number < o.number;
}

namespace {

// Little-endian writer of the Windows layouts.
struct Out {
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
    void wstr(const std::u16string& s) {
        for (char16_t c : s)
            u16(c);
        u16(0);
    }
    void align(size_t n) {
        while (b.size() % n)
            u8(0);
    }
    void put16(size_t at, uint32_t v) {
        b[at] = v & 0xFF;
        b[at + 1] = (v >> 8) & 0xFF;
    }
    void bytes(const std::vector<uint8_t>& d) { b.insert(b.end(), d.begin(), d.end()); }
};

std::u16string upperAscii(std::u16string s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    return s;
}

std::u16string fromAscii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

Id numericId(uint16_t n) {
    Id id;
    id.number = n;
    return id;
}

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

struct VersionNode {
    std::u16string key;
    bool text = false;
    std::vector<uint8_t> value; // text: UTF-16 units with the terminator
    uint32_t valueLength = 0;   // wValueLength: characters for text, bytes for binary
    std::vector<VersionNode> children;
};

class Compiler {
public:
    explicit Compiler(Preprocessor& pp) : pp_(pp), t_(pp.tokens) {}

    std::vector<Resource> run() {
        while (!atEnd())
            statement();
        for (auto& [key, strings] : stringBlocks_) {
            Out o;
            for (const auto& s : strings) {
                o.u16(static_cast<uint32_t>(s.size()));
                for (char16_t c : s)
                    o.u16(c);
            }
            Resource r;
            r.type = numericId(6);
            r.name = numericId(key.second);
            r.language = key.first;
            r.data = std::move(o.b);
            add(std::move(r), stringLine_[key]);
        }
        std::vector<Resource> out;
        for (auto& [key, r] : resources_)
            out.push_back(std::move(r));
        return out;
    }

    std::vector<fs::path> deps;

private:
    using Key = std::tuple<Id, Id, uint16_t>;

    // ---- token access ----
    const Token& peek(size_t k = 0) const { return t_[std::min(i_ + k, t_.size() - 1)]; }
    bool atEnd() const { return peek().kind == Tok::End; }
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
        const Token& t = peek();
        // Deeper nesting than any script needs would only exhaust the stack.
        constexpr int kMaxDepth = 256;
        if (++depth_ > kMaxDepth)
            fail("expression nested deeper than " + std::to_string(kMaxDepth) + " levels at column " +
                 std::to_string(t.column));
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
        if (t.kind == Tok::Ident && !isBegin() && !isEndTok())
            fail("'" + t.text + "' is not defined");
        fail("expected a number" + describeNext());
    }
    Val mul() {
        Val a = primary();
        while (isPunct("*") || isPunct("/") || isPunct("%")) {
            std::string op = next().text;
            Val b = primary();
            if (op != "*" && b.v == 0)
                fail("division by zero");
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
    uint32_t u32() { return static_cast<uint32_t>(number()); }
    int16_t coord() {
        const Token& at = peek();
        int64_t v = number();
        if (v < -32768 || v > 32767)
            failAt(at, "coordinate out of range");
        return static_cast<int16_t>(v);
    }
    uint16_t u16Id() {
        const Token& at = peek();
        int64_t v = number();
        if (v < -32768 || v > 65535)
            failAt(at, "id out of range");
        return static_cast<uint16_t>(v);
    }
    // Styles: terms joined by '|', "NOT term" takes bits away from what is there.
    uint32_t style(uint32_t start) {
        uint32_t v = start;
        do {
            bool negate = acceptKw("NOT");
            uint32_t term = static_cast<uint32_t>(andE().v);
            v = negate ? (v & ~term) : (v | term);
        } while (accept("|"));
        return v;
    }
    std::u16string string() {
        if (peek().kind != Tok::String)
            fail("expected a string" + describeNext());
        std::u16string s = next().str;
        while (peek().kind == Tok::String)
            s += next().str;
        return s;
    }

    // ---- names and languages ----
    Id nameOrId() {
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
        return static_cast<uint16_t>((sub << 10) | primaryLang);
    }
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
        deps.push_back(p);
        return d;
    }

    // ---- statements ----
    void statement() {
        const Token& first = peek();
        if (acceptKw("LANGUAGE")) {
            language_ = languagePair();
            return;
        }
        if (acceptKw("STRINGTABLE")) {
            stringTable(first);
            return;
        }
        if (isKw("CHARACTERISTICS") || isKw("VERSION")) {
            ++i_;
            number();
            return;
        }
        if (isBegin() || isEndTok())
            fail("BEGIN or END outside a resource");
        Id name = nameOrId();
        const Token& typeTok = peek();
        if (typeTok.kind == Tok::End)
            failAt(first, "resource without a type");
        uint16_t flags = 0x1030;
        uint16_t lang = language_;
        static const char* const kinds[] = {"DIALOGEX",  "DIALOG", "MENUEX",       "MENU",    "ACCELERATORS",
                                            "BITMAP",    "ICON",   "CURSOR",       "RCDATA",  "VERSIONINFO",
                                            "FONT",      "HTML",   "MESSAGETABLE", "TOOLBAR", "DLGINIT",
                                            "ANICURSOR", "ANIICON"};
        std::string kind;
        for (const char* k : kinds)
            if (kwIs(typeTok, k)) {
                kind = k;
                break;
            }
        if (!kind.empty())
            ++i_;
        while (memoryFlag(flags)) {
        }
        if (kind == "DIALOGEX" || kind == "DIALOG")
            dialog(name, lang, flags, kind == "DIALOGEX", first);
        else if (kind == "MENU" || kind == "MENUEX")
            menu(name, lang, flags, kind == "MENUEX", first);
        else if (kind == "ACCELERATORS")
            accelerators(name, lang, flags, first);
        else if (kind == "BITMAP")
            bitmap(name, lang, flags);
        else if (kind == "ICON" || kind == "CURSOR")
            iconOrCursor(name, lang, flags, kind == "CURSOR");
        else if (kind == "VERSIONINFO")
            versionInfo(name, lang, flags, first);
        else if (kind == "TOOLBAR")
            toolbar(name, lang, flags, first);
        else if (kind == "RCDATA")
            userData(numericId(10), name, lang, flags, first);
        else if (kind == "FONT")
            userData(numericId(8), name, lang, flags, first);
        else if (kind == "MESSAGETABLE")
            userData(numericId(11), name, lang, flags, first);
        else if (kind == "HTML")
            userData(numericId(23), name, lang, flags, first);
        else if (kind == "DLGINIT") // initial list items of MFC dialogs
            userData(numericId(240), name, lang, flags, first);
        else if (kind == "ANICURSOR")
            userData(numericId(21), name, lang, flags, first);
        else if (kind == "ANIICON")
            userData(numericId(22), name, lang, flags, first);
        else {
            // A custom type: a number (after macro expansion) or a name such as WAVE.
            Id type;
            if (typeTok.kind == Tok::Ident) {
                ++i_;
                type.text = upperAscii(fromAscii(typeTok.text));
            } else if (typeTok.kind == Tok::String) {
                ++i_;
                if (typeTok.str.empty())
                    failAt(typeTok, "empty resource type");
                type.text = upperAscii(typeTok.str);
            } else if (typeTok.kind == Tok::Number || isPunct("(")) {
                type.number = u16Id();
                if (type.number == 0)
                    failAt(typeTok, "resource type 0 is not allowed");
            } else {
                failAt(typeTok, "expected a resource type" + describeNext());
            }
            while (memoryFlag(flags)) {
            }
            userData(type, name, lang, flags, first);
        }
    }

    void stringTable(const Token& first) {
        uint16_t flags = 0x1030;
        uint16_t lang = language_;
        while (memoryFlag(flags) || commonOption(lang)) {
        }
        expectBegin();
        while (!acceptEnd()) {
            const Token& at = peek();
            uint16_t id = u16Id();
            accept(",");
            std::u16string s = string();
            std::pair<uint16_t, uint16_t> key{lang, static_cast<uint16_t>((id >> 4) + 1)};
            auto& block = stringBlocks_[key];
            if (block.empty()) {
                block.resize(16);
                stringLine_.emplace(key, first);
            }
            auto& used = stringUsed_[key];
            if (used & (1u << (id & 15)))
                failAt(at, "string id " + std::to_string(id) + " used twice");
            used |= 1u << (id & 15);
            if (s.size() > 0xFFFF)
                failAt(at, "string too long");
            block[id & 15] = s;
        }
    }

    NameOrd nameOrdField() {
        NameOrd n;
        n.present = true;
        const Token& t = peek();
        if (t.kind == Tok::String) {
            n.text = string();
            return n;
        }
        if (t.kind == Tok::Ident) {
            ++i_;
            n.text = fromAscii(t.text);
            return n;
        }
        n.isOrd = true;
        n.ord = u16Id();
        return n;
    }

    // Control classes that templates name by atom.
    static bool classAtom(const std::u16string& name, uint16_t& atom) {
        static const std::pair<const char16_t*, uint16_t> atoms[] = {
            {u"BUTTON", 0x80},  {u"EDIT", 0x81},      {u"STATIC", 0x82},
            {u"LISTBOX", 0x83}, {u"SCROLLBAR", 0x84}, {u"COMBOBOX", 0x85}};
        std::u16string up = upperAscii(name);
        for (const auto& [n, a] : atoms)
            if (up == n) {
                atom = a;
                return true;
            }
        return false;
    }

    Control control(bool ex) {
        enum Form { Text, NoText, IconForm, Generic };
        struct Kind {
            const char* kw;
            Form form;
            uint16_t atom;
            uint32_t style;
        };
        static const Kind kinds[] = {
            {"LTEXT", Text, 0x82, 0x00020000},           // SS_LEFT | WS_GROUP
            {"RTEXT", Text, 0x82, 0x00020002},           // SS_RIGHT | WS_GROUP
            {"CTEXT", Text, 0x82, 0x00020001},           // SS_CENTER | WS_GROUP
            {"PUSHBUTTON", Text, 0x80, 0x00010000},      // BS_PUSHBUTTON | WS_TABSTOP
            {"DEFPUSHBUTTON", Text, 0x80, 0x00010001},   // BS_DEFPUSHBUTTON | WS_TABSTOP
            {"PUSHBOX", Text, 0x80, 0x0001000A},         // BS_PUSHBOX | WS_TABSTOP
            {"CHECKBOX", Text, 0x80, 0x00010002},        // BS_CHECKBOX | WS_TABSTOP
            {"AUTOCHECKBOX", Text, 0x80, 0x00010003},    // BS_AUTOCHECKBOX | WS_TABSTOP
            {"RADIOBUTTON", Text, 0x80, 0x00000004},     // BS_RADIOBUTTON
            {"AUTORADIOBUTTON", Text, 0x80, 0x00000009}, // BS_AUTORADIOBUTTON
            {"STATE3", Text, 0x80, 0x00010005},          // BS_3STATE | WS_TABSTOP
            {"AUTO3STATE", Text, 0x80, 0x00010006},      // BS_AUTO3STATE | WS_TABSTOP
            {"GROUPBOX", Text, 0x80, 0x00000007},        // BS_GROUPBOX
            {"EDITTEXT", NoText, 0x81, 0x00810000},      // ES_LEFT | WS_BORDER | WS_TABSTOP
            {"COMBOBOX", NoText, 0x85, 0x00010001},      // CBS_SIMPLE | WS_TABSTOP
            {"LISTBOX", NoText, 0x83, 0x00800001},       // LBS_NOTIFY | WS_BORDER
            {"SCROLLBAR", NoText, 0x84, 0x00000000},     // SBS_HORZ
            {"ICON", IconForm, 0x82, 0x00000003},        // SS_ICON
            {"CONTROL", Generic, 0, 0},
        };
        const Token& at = peek();
        const Kind* kind = nullptr;
        for (const auto& k : kinds)
            if (kwIs(at, k.kw)) {
                kind = &k;
                break;
            }
        if (!kind)
            failAt(at, at.kind == Tok::Ident ? "unknown control statement '" + at.text + "'"
                                             : "expected a control statement" + describeNext());
        ++i_;
        const uint32_t childVisible = 0x50000000; // WS_CHILD | WS_VISIBLE
        Control c;
        c.style = childVisible | kind->style;
        if (kind->form != Generic) {
            c.cls.present = true;
            c.cls.isOrd = true;
            c.cls.ord = kind->atom;
        }
        auto optTail = [&](bool styleFirst) {
            if (styleFirst && accept(","))
                c.style = style(c.style);
            if (accept(","))
                c.exStyle = style(0);
            if (ex && accept(","))
                c.helpId = u32();
        };
        if (kind->form != NoText) {
            c.title = nameOrdField();
            expect(",", "','");
        } else {
            c.title.present = true; // empty text
        }
        const Token& idTok = peek();
        int64_t id = number();
        if (id < (ex ? INT32_MIN : -32768) || id > (ex ? int64_t(UINT32_MAX) : 65535))
            failAt(idTok, "control id out of range");
        c.id = static_cast<uint32_t>(id);
        expect(",", "','");
        if (kind->form == Generic) {
            const Token& ct = peek();
            std::u16string cls;
            if (ct.kind == Tok::String)
                cls = string();
            else if (ct.kind == Tok::Ident) {
                ++i_;
                cls = fromAscii(ct.text);
            } else
                failAt(ct, "expected a control class" + describeNext());
            c.cls.present = true;
            uint16_t atom;
            if (classAtom(cls, atom)) {
                c.cls.isOrd = true;
                c.cls.ord = atom;
            } else {
                c.cls.text = cls;
            }
            expect(",", "','");
            c.style = style(childVisible);
            expect(",", "','");
        }
        c.x = coord();
        expect(",", "','");
        c.y = coord();
        if (kind->form == IconForm) {
            if (accept(",")) {
                c.cx = coord();
                expect(",", "','");
                c.cy = coord();
                optTail(true);
            }
        } else {
            expect(",", "','");
            c.cx = coord();
            expect(",", "','");
            c.cy = coord();
            optTail(kind->form != Generic);
        }
        if (ex && isBegin()) { // control data
            ++i_;
            Out d;
            dataItems(d);
            if (d.b.size() > 0xFFFF)
                failAt(at, "control data too long");
            c.extra = std::move(d.b);
        }
        return c;
    }

    void dialog(const Id& name, uint16_t lang, uint16_t flags, bool ex, const Token& first) {
        int16_t x = coord();
        expect(",", "','");
        int16_t y = coord();
        expect(",", "','");
        int16_t cx = coord();
        expect(",", "','");
        int16_t cy = coord();
        uint32_t helpId = 0;
        if (accept(",")) {
            if (!ex)
                fail("a DIALOG has no help id; use DIALOGEX");
            helpId = u32();
        }
        uint32_t styleV = 0x80880000; // WS_POPUP | WS_BORDER | WS_SYSMENU
        bool styleGiven = false;
        uint32_t exStyle = 0;
        NameOrd menuName, className, caption;
        bool hasFont = false;
        uint16_t pointSize = 0, weight = 0;
        uint8_t italic = 0, charset = 1;
        std::u16string face;
        for (;;) {
            if (acceptKw("STYLE")) {
                styleV = style(0);
                styleGiven = true;
            } else if (acceptKw("EXSTYLE")) {
                exStyle = style(0);
            } else if (acceptKw("CAPTION")) {
                caption.present = true;
                caption.text = string();
            } else if (acceptKw("MENU")) {
                menuName = nameOrdField();
            } else if (acceptKw("CLASS")) {
                className = nameOrdField();
            } else if (acceptKw("FONT")) {
                hasFont = true;
                const Token& at = peek();
                int64_t pt = number();
                if (pt < 0 || pt > 0xFFFF)
                    failAt(at, "font size out of range");
                pointSize = static_cast<uint16_t>(pt);
                expect(",", "',' after the font size");
                face = string();
                if (accept(",")) {
                    if (!ex)
                        fail("font weight, italic and character set need DIALOGEX");
                    weight = static_cast<uint16_t>(number());
                    if (accept(",")) {
                        italic = static_cast<uint8_t>(number() ? 1 : 0);
                        if (accept(","))
                            charset = static_cast<uint8_t>(number());
                    }
                }
            } else if (!memoryFlag(flags) && !commonOption(lang)) {
                break;
            }
        }
        if (caption.present && !styleGiven)
            styleV |= 0x00C00000; // WS_CAPTION
        if (hasFont)
            styleV |= 0x40; // DS_SETFONT
        expectBegin();
        std::vector<Control> controls;
        while (!acceptEnd())
            controls.push_back(control(ex));
        if (controls.size() > 0xFFFF)
            failAt(first, "too many controls");

        Out o;
        if (ex) {
            o.u16(1);
            o.u16(0xFFFF);
            o.u32(helpId);
            o.u32(exStyle);
            o.u32(styleV);
        } else {
            o.u32(styleV);
            o.u32(exStyle);
        }
        o.u16(static_cast<uint32_t>(controls.size()));
        o.u16(static_cast<uint16_t>(x));
        o.u16(static_cast<uint16_t>(y));
        o.u16(static_cast<uint16_t>(cx));
        o.u16(static_cast<uint16_t>(cy));
        menuName.write(o);
        className.write(o);
        if (caption.present)
            o.wstr(caption.text);
        else
            o.u16(0);
        if (styleV & 0x40) {
            o.u16(pointSize);
            if (ex) {
                o.u16(weight);
                o.u8(italic);
                o.u8(charset);
            }
            o.wstr(face);
        }
        for (const auto& c : controls) {
            o.align(4);
            if (ex) {
                o.u32(c.helpId);
                o.u32(c.exStyle);
                o.u32(c.style);
            } else {
                o.u32(c.style);
                o.u32(c.exStyle);
            }
            o.u16(static_cast<uint16_t>(c.x));
            o.u16(static_cast<uint16_t>(c.y));
            o.u16(static_cast<uint16_t>(c.cx));
            o.u16(static_cast<uint16_t>(c.cy));
            if (ex)
                o.u32(c.id);
            else
                o.u16(c.id & 0xFFFF);
            c.cls.write(o);
            c.title.write(o);
            o.u16(static_cast<uint32_t>(c.extra.size()));
            o.bytes(c.extra);
        }
        addResource(5, name, lang, flags, std::move(o.b), first);
    }

    // MENU: option words after the item; MENUEX: id, type, state (and help id for popups).
    void menuItems(Out& o, bool ex, int depth) {
        if (depth > 16)
            fail("menus nest too deeply");
        const Token& begin = peek();
        expectBegin();
        size_t lastFlagsAt = 0;
        bool any = false;
        while (!acceptEnd()) {
            bool popup;
            if (acceptKw("POPUP"))
                popup = true;
            else if (acceptKw("MENUITEM"))
                popup = false;
            else
                fail("expected MENUITEM or POPUP" + describeNext());
            if (ex) {
                o.align(4);
                uint32_t type = 0, state = 0, id = 0, helpId = 0;
                std::u16string text;
                if (!popup && acceptKw("SEPARATOR")) {
                    type = 0x800; // MFT_SEPARATOR
                } else {
                    text = string();
                    auto optional = [&](uint32_t& v) {
                        if (!accept(","))
                            return false;
                        if (!isPunct(",") && !isBegin() && !isKw("MENUITEM") && !isKw("POPUP") && !isEndTok())
                            v = u32();
                        return true;
                    };
                    if (optional(id) && optional(type) && optional(state) && popup)
                        optional(helpId);
                }
                o.u32(type);
                o.u32(state);
                o.u32(id);
                lastFlagsAt = o.b.size();
                o.u16(popup ? 0x01 : 0);
                o.wstr(text);
                o.align(4);
                if (popup) {
                    o.u32(helpId);
                    menuItems(o, ex, depth + 1);
                }
            } else {
                uint32_t flags = popup ? 0x10 : 0; // MF_POPUP
                std::u16string text;
                uint32_t id = 0;
                if (popup || !acceptKw("SEPARATOR")) {
                    text = string();
                    if (!popup) {
                        expect(",", "',' before the menu item id");
                        id = u32();
                    }
                    for (;;) {
                        accept(",");
                        if (acceptKw("CHECKED"))
                            flags |= 0x0008;
                        else if (acceptKw("GRAYED"))
                            flags |= 0x0001;
                        else if (acceptKw("INACTIVE"))
                            flags |= 0x0002;
                        else if (acceptKw("HELP"))
                            flags |= 0x4000;
                        else if (acceptKw("MENUBARBREAK"))
                            flags |= 0x0020;
                        else if (acceptKw("MENUBREAK"))
                            flags |= 0x0040;
                        else
                            break;
                    }
                }
                lastFlagsAt = o.b.size();
                o.u16(flags);
                if (!popup)
                    o.u16(id & 0xFFFF);
                o.wstr(text);
                if (popup)
                    menuItems(o, ex, depth + 1);
            }
            any = true;
        }
        if (!any)
            failAt(begin, "empty menu");
        // The last item of each level carries the end mark (MF_END).
        o.put16(lastFlagsAt, (o.b[lastFlagsAt] | (o.b[lastFlagsAt + 1] << 8)) | 0x80);
    }

    void menu(const Id& name, uint16_t lang, uint16_t flags, bool ex, const Token& first) {
        while (memoryFlag(flags) || commonOption(lang)) {
        }
        Out o;
        if (ex) {
            o.u16(1);
            o.u16(4);
            o.u32(0);
        } else {
            o.u16(0);
            o.u16(0);
        }
        menuItems(o, ex, 0);
        addResource(4, name, lang, flags, std::move(o.b), first);
    }

    void accelerators(const Id& name, uint16_t lang, uint16_t flags, const Token& first) {
        while (memoryFlag(flags) || commonOption(lang)) {
        }
        expectBegin();
        Out o;
        size_t lastAt = 0;
        bool any = false;
        while (!acceptEnd()) {
            const Token& ev = peek();
            uint32_t key = 0;
            bool fromString = false;
            bool control = false;
            if (ev.kind == Tok::String) {
                std::u16string s = string();
                fromString = true;
                if (s.size() == 2 && s[0] == u'^') {
                    char16_t c = s[1];
                    if (c >= u'a' && c <= u'z')
                        c = static_cast<char16_t>(c - 32);
                    if (c < u'@' || c > u'_')
                        failAt(ev, "invalid control character in accelerator");
                    key = c - 0x40u;
                    control = true;
                } else if (s.size() == 1) {
                    key = s[0];
                } else {
                    failAt(ev, "accelerator key must be one character");
                }
            } else {
                key = u32();
            }
            expect(",", "',' after the accelerator key");
            uint32_t id = u32();
            uint32_t fl = 0;
            bool virtkey = false;
            while (accept(",") || isKw("ASCII") || isKw("VIRTKEY") || isKw("NOINVERT") || isKw("ALT") ||
                   isKw("SHIFT") || isKw("CONTROL")) {
                if (acceptKw("ASCII"))
                    virtkey = false;
                else if (acceptKw("VIRTKEY"))
                    virtkey = true;
                else if (acceptKw("NOINVERT"))
                    fl |= 0x02;
                else if (acceptKw("ALT"))
                    fl |= 0x10;
                else if (acceptKw("SHIFT"))
                    fl |= 0x04;
                else if (acceptKw("CONTROL"))
                    fl |= 0x08;
                else
                    fail("unknown accelerator option" + describeNext());
            }
            if (virtkey) {
                fl |= 0x01; // FVIRTKEY
                if (fromString && control)
                    failAt(ev, "a virtual key cannot be a control character");
                if (fromString && key >= u'a' && key <= u'z')
                    key -= 32;
            } else if (fl & (0x04 | 0x08)) {
                failAt(ev, "SHIFT and CONTROL need VIRTKEY");
            }
            lastAt = o.b.size();
            any = true;
            o.u16(fl);
            o.u16(key & 0xFFFF);
            o.u16(id & 0xFFFF);
            o.u16(0);
        }
        if (any)
            o.put16(lastAt, o.b[lastAt] | 0x80);
        addResource(9, name, lang, flags, std::move(o.b), first);
    }

    // Tool bars of the MFC frames (type 241): button size, then one id per button, 0 for a separator.
    void toolbar(const Id& name, uint16_t lang, uint16_t flags, const Token& first) {
        uint32_t width = u32();
        expect(",", "',' between button width and height");
        uint32_t height = u32();
        while (memoryFlag(flags) || commonOption(lang)) {
        }
        if (width > 0xFFFF || height > 0xFFFF)
            failAt(first, "button size out of range");
        expectBegin();
        std::vector<uint16_t> ids;
        while (!acceptEnd()) {
            if (acceptKw("SEPARATOR"))
                ids.push_back(0);
            else if (acceptKw("BUTTON"))
                ids.push_back(u16Id());
            else
                fail("expected BUTTON or SEPARATOR" + describeNext());
        }
        Out o;
        o.u16(1);
        o.u16(width);
        o.u16(height);
        o.u16(static_cast<uint32_t>(ids.size()));
        for (uint16_t id : ids)
            o.u16(id);
        addResource(241, name, lang, flags, std::move(o.b), first);
    }

    void bitmap(const Id& name, uint16_t lang, uint16_t flags) {
        const Token& f = next();
        std::vector<uint8_t> d = readFile(f);
        if (d.size() < 14 + 12 || d[0] != 'B' || d[1] != 'M')
            failAt(f, "'" + f.bytes + "' is not a BMP file");
        uint32_t header = d[14] | (d[15] << 8) | (d[16] << 16) | (static_cast<uint32_t>(d[17]) << 24);
        if (header < 12 || header > d.size() - 14)
            failAt(f, "'" + f.bytes + "' has a broken bitmap header");
        addResource(2, name, lang, flags, std::vector<uint8_t>(d.begin() + 14, d.end()), f);
    }

    void iconOrCursor(const Id& name, uint16_t lang, uint16_t flags, bool cursor) {
        const Token& f = next();
        std::vector<uint8_t> d = readFile(f);
        auto rd16 = [&](size_t at) { return static_cast<uint32_t>(d[at] | (d[at + 1] << 8)); };
        auto rd32 = [&](size_t at) { return rd16(at) | (rd16(at + 2) << 16); };
        if (d.size() < 6 || rd16(0) != 0 || rd16(2) != (cursor ? 2u : 1u))
            failAt(f, "'" + f.bytes + "' is not " + (cursor ? "a cursor" : "an icon") + " file");
        uint32_t count = rd16(4);
        if (count == 0 || 6 + 16ull * count > d.size())
            failAt(f, "'" + f.bytes + "' has a broken directory");
        Out group;
        group.u16(0);
        group.u16(cursor ? 2 : 1);
        group.u16(count);
        for (uint32_t k = 0; k < count; ++k) {
            size_t e = 6 + 16 * k;
            uint32_t bytes = rd32(e + 8), offset = rd32(e + 12);
            if (offset > d.size() || bytes > d.size() - offset || bytes == 0)
                failAt(f, "'" + f.bytes + "' has an image outside the file");
            std::vector<uint8_t> image(d.begin() + offset, d.begin() + offset + bytes);
            uint16_t imageId = cursor ? ++cursorIds_ : ++iconIds_;
            if (cursor) {
                // Images of a cursor resource start with the hot spot, which the file keeps in the
                // directory's planes and bit-count fields.
                Out img;
                img.u16(rd16(e + 4));
                img.u16(rd16(e + 6));
                img.bytes(image);
                uint32_t bitCount = bytes >= 16 && rd32(offset) == 40 ? rd16(offset + 14) : 0;
                uint32_t w = d[e] ? d[e] : 256, h = d[e + 1] ? d[e + 1] : 256;
                group.u16(w);
                group.u16(h * 2);
                group.u16(1);
                group.u16(bitCount);
                group.u32(bytes + 4);
                group.u16(imageId);
                addResource(1, numericId(imageId), lang, 0x1010, std::move(img.b), f);
            } else {
                group.u8(d[e]);
                group.u8(d[e + 1]);
                group.u8(d[e + 2]);
                group.u8(d[e + 3]);
                group.u16(rd16(e + 4));
                group.u16(rd16(e + 6));
                group.u32(bytes);
                group.u16(imageId);
                addResource(3, numericId(imageId), lang, 0x1010, std::move(image), f);
            }
        }
        addResource(cursor ? 12 : 14, name, lang, flags, std::move(group.b), f);
    }

    // Inline data: numbers as WORDs (DWORDs with L), narrow strings as their bytes, L"" as UTF-16.
    void dataItems(Out& o) {
        while (!acceptEnd()) {
            const Token& t = peek();
            if (t.kind == Tok::String) {
                ++i_;
                if (t.wide)
                    for (char16_t c : t.str)
                        o.u16(c);
                else
                    for (char c : t.bytes)
                        o.u8(static_cast<uint8_t>(c));
            } else {
                Val v = expr();
                if (v.isLong)
                    o.u32(static_cast<uint32_t>(v.v));
                else
                    o.u16(static_cast<uint32_t>(v.v) & 0xFFFF);
            }
            if (!accept(",") && !isEndTok())
                fail("expected ',' or END" + describeNext());
        }
    }

    void userData(const Id& type, const Id& name, uint16_t lang, uint16_t flags, const Token& first) {
        while (memoryFlag(flags) || commonOption(lang)) {
        }
        Resource r;
        r.type = type;
        r.name = name;
        r.language = lang;
        r.memoryFlags = flags;
        if (peek().kind == Tok::String) {
            r.data = readFile(next());
        } else if (isBegin()) {
            ++i_;
            Out o;
            dataItems(o);
            r.data = std::move(o.b);
        } else {
            fail("expected a file name or BEGIN" + describeNext());
        }
        add(std::move(r), first);
    }

    // ---- version information ----
    void versionValue(VersionNode& n) {
        const Token& at = peek();
        n.key = string();
        bool anyText = false, anyBinary = false;
        std::u16string text;
        Out bin;
        while (accept(",")) {
            if (peek().kind == Tok::String) {
                anyText = true;
                text += string();
            } else {
                anyBinary = true;
                Val v = expr();
                if (v.isLong)
                    bin.u32(static_cast<uint32_t>(v.v));
                else
                    bin.u16(static_cast<uint32_t>(v.v) & 0xFFFF);
            }
        }
        if (anyText && anyBinary)
            failAt(at, "a VALUE mixes text and numbers");
        if (anyText || !anyBinary) {
            n.text = true;
            Out o;
            o.wstr(text);
            n.value = std::move(o.b);
            n.valueLength = static_cast<uint32_t>(text.size() + 1);
        } else {
            n.value = std::move(bin.b);
            n.valueLength = static_cast<uint32_t>(n.value.size());
        }
    }
    void versionBlock(VersionNode& parent, int depth) {
        if (depth > 8)
            fail("version blocks nest too deeply");
        expectBegin();
        while (!acceptEnd()) {
            VersionNode n;
            if (acceptKw("BLOCK")) {
                n.key = string();
                n.text = true;
                versionBlock(n, depth + 1);
            } else if (acceptKw("VALUE")) {
                versionValue(n);
            } else {
                fail("expected BLOCK or VALUE" + describeNext());
            }
            parent.children.push_back(std::move(n));
        }
    }
    void writeNode(Out& o, const VersionNode& n, const std::vector<uint8_t>* fixed, const Token& at) {
        o.align(4);
        size_t start = o.b.size();
        o.u16(0);
        o.u16(fixed ? static_cast<uint32_t>(fixed->size()) : n.valueLength);
        o.u16(fixed ? 0 : (n.text ? 1 : 0));
        o.wstr(n.key);
        o.align(4);
        o.bytes(fixed ? *fixed : n.value);
        for (const auto& c : n.children)
            writeNode(o, c, nullptr, at);
        size_t len = o.b.size() - start;
        if (len > 0xFFFF)
            failAt(at, "version information too long");
        o.put16(start, static_cast<uint32_t>(len));
    }
    void versionInfo(const Id& name, uint16_t lang, uint16_t flags, const Token& first) {
        uint32_t fv[2] = {0, 0}, pv[2] = {0, 0};
        uint32_t mask = 0x3F, ff = 0, os = 0x40004, type = 0, subtype = 0;
        auto quad = [&](uint32_t out[2]) {
            uint32_t parts[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                parts[k] = u32() & 0xFFFF;
                if (!accept(","))
                    break;
            }
            out[0] = (parts[0] << 16) | parts[1];
            out[1] = (parts[2] << 16) | parts[3];
        };
        for (;;) {
            if (acceptKw("FILEVERSION"))
                quad(fv);
            else if (acceptKw("PRODUCTVERSION"))
                quad(pv);
            else if (acceptKw("FILEFLAGSMASK"))
                mask = u32();
            else if (acceptKw("FILEFLAGS"))
                ff = u32();
            else if (acceptKw("FILEOS"))
                os = u32();
            else if (acceptKw("FILETYPE"))
                type = u32();
            else if (acceptKw("FILESUBTYPE"))
                subtype = u32();
            else if (!memoryFlag(flags) && !commonOption(lang))
                break;
        }
        VersionNode root;
        root.key = u"VS_VERSION_INFO";
        versionBlock(root, 0);
        Out fixed;
        for (uint32_t v :
             {0xFEEF04BDu, 0x00010000u, fv[0], fv[1], pv[0], pv[1], mask, ff, os, type, subtype, 0u, 0u})
            fixed.u32(v);
        Out o;
        writeNode(o, root, &fixed.b, first);
        addResource(16, name, lang, flags, std::move(o.b), first);
    }

    Preprocessor& pp_;
    const std::vector<Token>& t_;
    size_t i_ = 0;
    int depth_ = 0; // nesting of expressions
    uint16_t language_ = 0;
    uint16_t iconIds_ = 0, cursorIds_ = 0;
    std::map<Key, Resource> resources_;
    std::map<std::pair<uint16_t, uint16_t>, std::vector<std::u16string>> stringBlocks_;
    std::map<std::pair<uint16_t, uint16_t>, uint32_t> stringUsed_;
    std::map<std::pair<uint16_t, uint16_t>, Token> stringLine_;
};

std::vector<Resource> compileWith(Preprocessor& pp, std::set<fs::path>* dependencies) {
    Compiler c(pp);
    auto out = c.run();
    if (dependencies)
        dependencies->insert(c.deps.begin(), c.deps.end());
    return out;
}

} // namespace

std::vector<Resource> compileFile(const fs::path& script, const Options& options,
                                  std::set<fs::path>* dependencies) {
    Preprocessor pp(options, dependencies);
    pp.runFile(script);
    return compileWith(pp, dependencies);
}

std::vector<Resource> compileText(const std::string& text, const std::string& fileName,
                                  const fs::path& folder, const Options& options,
                                  std::set<fs::path>* dependencies) {
    Preprocessor pp(options, dependencies);
    pp.runText(text, fileName, folder);
    return compileWith(pp, dependencies);
}

std::vector<uint8_t> writeBundle(const std::vector<Resource>& input) {
    std::vector<const Resource*> order;
    for (const auto& r : input)
        order.push_back(&r);
    std::sort(order.begin(), order.end(), [](const Resource* a, const Resource* b) {
        if (!(a->type == b->type))
            return a->type < b->type;
        if (!(a->name == b->name))
            return a->name < b->name;
        return a->language < b->language;
    });
    Out o;
    o.b.resize(24 + 28 * order.size());
    std::map<std::u16string, uint32_t> names;
    auto nameAt = [&](const std::u16string& s) -> uint32_t {
        auto it = names.find(s);
        if (it != names.end())
            return it->second;
        o.align(2);
        uint32_t at = static_cast<uint32_t>(o.b.size());
        o.wstr(s);
        names.emplace(s, at);
        return at;
    };
    std::vector<std::pair<uint32_t, uint32_t>> nameOffsets;
    for (const Resource* r : order) {
        uint32_t t = r->type.isName() ? nameAt(r->type.text) : 0;
        uint32_t n = r->name.isName() ? nameAt(r->name.text) : 0;
        nameOffsets.emplace_back(t, n);
    }
    std::vector<uint32_t> dataOffsets;
    for (const Resource* r : order) {
        o.align(8);
        dataOffsets.push_back(static_cast<uint32_t>(o.b.size()));
        o.bytes(r->data);
    }
    o.align(8);
    if (o.b.size() > 0xFFFFFFFFull)
        throw Error("<bundle>", 0, "resources exceed 4 GB");
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            o.b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    std::memcpy(o.b.data(), "VKRRES01", 8);
    put32(8, 1);
    put32(12, static_cast<uint32_t>(o.b.size()));
    put32(16, static_cast<uint32_t>(order.size()));
    put32(20, 24);
    for (size_t k = 0; k < order.size(); ++k) {
        size_t e = 24 + 28 * k;
        const Resource* r = order[k];
        put32(e, r->type.isName() ? 0 : r->type.number);
        put32(e + 4, nameOffsets[k].first);
        put32(e + 8, r->name.isName() ? 0 : r->name.number);
        put32(e + 12, nameOffsets[k].second);
        put32(e + 16, r->language | (static_cast<uint32_t>(r->memoryFlags) << 16));
        put32(e + 20, dataOffsets[k]);
        put32(e + 24, static_cast<uint32_t>(r->data.size()));
    }
    return o.b;
}

} // namespace vkr::rc
