// DIALOG and DIALOGEX: the templates and their controls.
#include "compiler.h"

namespace vkr::rc::detail {

// Parses DIALOG and DIALOGEX statements and writes their binary templates. dialog reads the
// position, the optional statements and then the controls, one control call each, and writes
// nothing until all are parsed, because the control count and the final style stand ahead of the
// controls. Menu names, class names and control titles share one form, either text or a 16-bit
// ordinal, which nameOrdField reads. The ex flag runs through both parsing and writing: it admits
// help ids, font details and control data, and it changes the order and width of fields.
NameOrd Compiler::nameOrdField() {
    NameOrd n;
    n.present = true;
    const Token& t = peek();
    if (t.kind == Tok::String) {
        n.text = string();
        return n;
    }
    // A bare word is taken as a name just like a quoted string; what is neither is read as an
    // ordinal.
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
bool Compiler::classAtom(const std::u16string& name, uint16_t& atom) {
    static const std::pair<const char16_t*, uint16_t> atoms[] = {{u"BUTTON", 0x80},    {u"EDIT", 0x81},
                                                                 {u"STATIC", 0x82},    {u"LISTBOX", 0x83},
                                                                 {u"SCROLLBAR", 0x84}, {u"COMBOBOX", 0x85}};
    // The table is in capitals, so the match ignores ASCII case. On a miss atom is left untouched,
    // and the caller must look at the result before using it.
    std::u16string up = upperAscii(name);
    for (const auto& [n, a] : atoms)
        if (up == n) {
            atom = a;
            return true;
        }
    return false;
}

// Reads one control statement. The keyword picks a row of the table, and the row's form decides
// which parameters follow and in what order; the fields are read strictly in source order, as the
// parser moves forward through the tokens.
Control Compiler::control(bool ex) {
    // Text forms take a title, NoText forms go straight to the id, IconForm may leave out its
    // size, and Generic names its class and style in the statement.
    enum Form { Text, NoText, IconForm, Generic };
    struct Kind {
        const char* kw;
        Form form;
        uint16_t atom;
        uint32_t style;
    };
    // The styles here are added to WS_CHILD | WS_VISIBLE. CONTROL has zeros because its class and
    // style are read from the source.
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
    // For CONTROL this value is replaced further down, once its own style has been read.
    c.style = childVisible | kind->style;
    if (kind->form != Generic) {
        c.cls.present = true;
        c.cls.isOrd = true;
        c.cls.ord = kind->atom;
    }
    // Reads the trailing options by position: style, extended style, then the help id in DIALOGEX.
    // CONTROL has its style before the coordinates, so it passes false and its first trailing
    // value is the extended style.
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
    // Both signed and unsigned spellings are allowed, so -1 is valid in either form: it is stored
    // as 0xFFFFFFFF, and a DIALOG writes its low word, 0xFFFF.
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
        // A predefined class is stored as its atom, so "Button" becomes ordinal 0x80; another name
        // stays as text.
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
    // An icon may end after its position. Once a width is given the height must follow, and
    // options can come after the size alone.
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
    // A BEGIN here opens the data of this control, not a nested list; dataItems reads up to its
    // matching END. The size must fit the 16-bit count written before the data.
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

void Compiler::dialog(const Id& name, uint16_t lang, uint16_t flags, bool ex, const Token& first) {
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
    // Used when there is no STYLE statement; STYLE replaces it whole instead of adding to it.
    uint32_t styleV = 0x80880000; // WS_POPUP | WS_BORDER | WS_SYSMENU
    bool styleGiven = false;
    uint32_t exStyle = 0;
    NameOrd menuName, className, caption;
    bool hasFont = false;
    uint16_t pointSize = 0, weight = 0;
    // These defaults reach the template when FONT leaves out the trailing values; 1 is
    // DEFAULT_CHARSET.
    uint8_t italic = 0, charset = 1;
    std::u16string face;
    // The statements may come in any order, and a repeated one overwrites the earlier value. The
    // first token that fits none of them ends the loop and must be BEGIN.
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
    // Done after the loop so that the order of CAPTION and STYLE does not matter. With a caption
    // and no STYLE the result is 0x80880000 | 0x00C00000 = 0x80C80000; an explicit STYLE is not
    // given the caption bits.
    if (caption.present && !styleGiven)
        styleV |= 0x00C00000; // WS_CAPTION
    // The bit tells the reader of the template that font fields follow, so it is set even when
    // STYLE left it out.
    if (hasFont)
        styleV |= 0x40; // DS_SETFONT
    expectBegin();
    std::vector<Control> controls;
    while (!acceptEnd())
        controls.push_back(control(ex));
    if (controls.size() > 0xFFFF)
        failAt(first, "too many controls");

    Out o;
    // The extended header opens with version 1 and the mark 0xFFFF, which tells it apart from the
    // old one, and puts the extended style before the style. The old header has them the other way
    // round.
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
    // Coordinates are signed; the cast keeps the two's complement bits, so -1 is written as
    // 0xFFFF.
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
    // The test is on the style bit and not on hasFont: a STYLE that sets 0x40 without a FONT still
    // needs the fields, and gets size 0 and an empty face name.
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
        // Control records start on a 4-byte boundary, and the strings and data of the previous one
        // can end anywhere.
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
        // The count is written even when there is no data, as it is a fixed part of the record.
        o.u16(static_cast<uint32_t>(c.extra.size()));
        o.bytes(c.extra);
    }
    addResource(5, name, lang, flags, std::move(o.b), first);
}

} // namespace vkr::rc::detail
