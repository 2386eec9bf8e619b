// MENU, MENUEX, ACCELERATORS and TOOLBAR.
#include "compiler.h"

namespace vkr::rc::detail {

// MENU: option words after the item; MENUEX: id, type, state (and help id for popups).
void Compiler::menuItems(Out& o, bool ex, int depth) {
    // The outermost menu is depth 0, so 17 levels pass and the next one fails. The limit bounds
    // the recursion.
    if (depth > 16)
        fail("menus nest too deeply");
    // Kept so that an empty menu is reported at its opening token.
    const Token& begin = peek();
    expectBegin();
    // Offset of the flags word of the latest item at this level. It is local to the call, so items
    // of a nested popup do not disturb it.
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
            // MENUEX items start on a 4-byte boundary; the variable-length text before them may
            // have ended off it.
            o.align(4);
            uint32_t type = 0, state = 0, id = 0, helpId = 0;
            std::u16string text;
            if (!popup && acceptKw("SEPARATOR")) {
                type = 0x800; // MFT_SEPARATOR
            } else {
                text = string();
                // Reads one optional field and returns whether its comma was there, not whether a
                // value was. An omitted value keeps 0 and the next field is still tried: after the
                // text, ", , 8" leaves the id at 0 and sets the type to 8.
                auto optional = [&](uint32_t& v) {
                    if (!accept(","))
                        return false;
                    if (!isPunct(",") && !isBegin() && !isKw("MENUITEM") && !isKw("POPUP") && !isEndTok())
                        v = u32();
                    return true;
                };
                // The chain stops at the first missing comma. A help id is looked for on popups
                // alone.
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
            // The help id precedes the children, whose own list follows directly in the same
            // buffer.
            if (popup) {
                o.u32(helpId);
                menuItems(o, ex, depth + 1);
            }
        } else {
            uint32_t flags = popup ? 0x10 : 0; // MF_POPUP
            std::u16string text;
            uint32_t id = 0;
            // A separator skips the text, id and options, and so is written as flags 0, id 0 and
            // an empty string.
            if (popup || !acceptKw("SEPARATOR")) {
                text = string();
                if (!popup) {
                    expect(",", "',' before the menu item id");
                    id = u32();
                }
                // Options may be separated by commas or just follow one another; the first word
                // that is not an option ends the list and is left for the outer loop.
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
            // A popup has no id in this format, so its text comes right after the flags.
            if (!popup)
                o.u16(id & 0xFFFF);
            o.wstr(text);
            if (popup)
                menuItems(o, ex, depth + 1);
        }
        any = true;
    }
    // Without an item lastFlagsAt would still be 0, and the patch below would hit the start of the
    // buffer instead of an item. That patch has to wait until END because the last item is not
    // known sooner; a final MENU popup changes from 0x10 to 0x90.
    if (!any)
        failAt(begin, "empty menu");
    // The last item of each level carries the end mark (MF_END).
    o.put16(lastFlagsAt, (o.b[lastFlagsAt] | (o.b[lastFlagsAt + 1] << 8)) | 0x80);
}

void Compiler::menu(const Id& name, uint16_t lang, uint16_t flags, bool ex, const Token& first) {
    while (memoryFlag(flags) || commonOption(lang)) {
    }
    Out o;
    // The MENUEX header is version 1, the offset 4 and a help id of 0. The offset counts from the
    // end of its own field, past the help id to the first item. The old header is two zero words.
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

void Compiler::accelerators(const Id& name, uint16_t lang, uint16_t flags, const Token& first) {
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
            // A caret and a character name a control character: "^C" and "^c" both give 0x43 -
            // 0x40 = 3. The range '@' to '_' yields 0 to 31. A lone "^" has length 1 and is an
            // ordinary key.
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
        // Options may follow with or without commas. If both ASCII and VIRTKEY appear, the later
        // one counts; with neither, the key is a character.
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
        // Checked after all options are read, since VIRTKEY may come last. Letter key codes are
        // the capitals, so "a" becomes 0x41.
        if (virtkey) {
            fl |= 0x01; // FVIRTKEY
            if (fromString && control)
                failAt(ev, "a virtual key cannot be a control character");
            if (fromString && key >= u'a' && key <= u'z')
                key -= 32;
        } else if (fl & (0x04 | 0x08)) {
            // ALT is the one modifier allowed with a character key.
            failAt(ev, "SHIFT and CONTROL need VIRTKEY");
        }
        lastAt = o.b.size();
        any = true;
        // An entry is four words: flags, key, id and a zero that pads it to 8 bytes.
        o.u16(fl);
        o.u16(key & 0xFFFF);
        o.u16(id & 0xFFFF);
        o.u16(0);
    }
    // An empty table is allowed and has no entry to mark. Reading just the low byte loses nothing,
    // as the flags stay within 0x1F.
    if (any)
        o.put16(lastAt, o.b[lastAt] | 0x80);
    addResource(9, name, lang, flags, std::move(o.b), first);
}

// Tool bars of the MFC frames (type 241): button size, then one id per button, 0 for a separator.
void Compiler::toolbar(const Id& name, uint16_t lang, uint16_t flags, const Token& first) {
    // The size comes before the memory flags in this statement. It is read as 32 bits so that a
    // value too large for a word is reported and not cut short.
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
    // Separators count as entries too.
    o.u16(static_cast<uint32_t>(ids.size()));
    for (uint16_t id : ids)
        o.u16(id);
    addResource(241, name, lang, flags, std::move(o.b), first);
}

} // namespace vkr::rc::detail
