// STRINGTABLE, the file resources (BITMAP, ICON, CURSOR) and user-defined data.
#include "compiler.h"

namespace vkr::rc::detail {

// Turns statements that carry raw data into resource bytes. Strings are not emitted here but
// collect in blocks held by the compiler, so several STRINGTABLE statements in one language add to
// the same blocks. Bitmaps, icons and cursors are read from a file, checked against its headers
// before anything is copied, and handed to addResource; an icon or cursor file becomes one
// resource per image plus a directory naming them by id. User data comes from a file or from
// dataItems, which expects BEGIN to be consumed already and itself consumes END.
void Compiler::stringTable(const Token& first) {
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
        // A block holds 16 consecutive ids and blocks count from 1: id 35 goes to block (35 >> 4)
        // + 1 = 3, slot 35 & 15 = 3.
        std::pair<uint16_t, uint16_t> key{lang, static_cast<uint16_t>((id >> 4) + 1)};
        auto& block = stringBlocks_[key];
        if (block.empty()) {
            block.resize(16);
            stringLine_.emplace(key, first);
        }
        // The mask is needed because a defined empty string looks just like an unused slot in the
        // block. It outlives this call, so a repeated id in a later table of the same language
        // fails too.
        auto& used = stringUsed_[key];
        if (used & (1u << (id & 15)))
            failAt(at, "string id " + std::to_string(id) + " used twice");
        used |= 1u << (id & 15);
        if (s.size() > 0xFFFF)
            failAt(at, "string too long");
        block[id & 15] = s;
    }
}

void Compiler::bitmap(const Id& name, uint16_t lang, uint16_t flags) {
    const Token& f = next();
    std::vector<uint8_t> d = readFile(f);
    // The 14-byte file header plus the smallest bitmap header, 12 bytes, must be there; this also
    // keeps the reads at 14 to 17 in range and d.size() - 14 from wrapping.
    if (d.size() < 14 + 12 || d[0] != 'B' || d[1] != 'M')
        failAt(f, "'" + f.bytes + "' is not a BMP file");
    uint32_t header = d[14] | (d[15] << 8) | (d[16] << 16) | (static_cast<uint32_t>(d[17]) << 24);
    if (header < 12 || header > d.size() - 14)
        failAt(f, "'" + f.bytes + "' has a broken bitmap header");
    // The resource starts at the bitmap header, so the file header is cut off.
    addResource(2, name, lang, flags, std::vector<uint8_t>(d.begin() + 14, d.end()), f);
}

void Compiler::iconOrCursor(const Id& name, uint16_t lang, uint16_t flags, bool cursor) {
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
        // The size is compared with what remains after offset, because offset + bytes could wrap
        // in 32 bits.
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
            // The directory field that gives an icon's bit count holds the hot spot here, so the
            // depth comes from the image's own 40-byte header; an image with another header, such
            // as PNG, gets 0.
            uint32_t bitCount = bytes >= 16 && rd32(offset) == 40 ? rd16(offset + 14) : 0;
            // A size byte of 0 stands for 256. The height is written doubled, for the colour and
            // mask halves: 32 by 32 becomes 32 and 64.
            uint32_t w = d[e] ? d[e] : 256, h = d[e + 1] ? d[e + 1] : 256;
            group.u16(w);
            group.u16(h * 2);
            group.u16(1);
            group.u16(bitCount);
            // The size counts the 4 hot spot bytes put before the image.
            group.u32(bytes + 4);
            group.u16(imageId);
            addResource(1, numericId(imageId), lang, 0x1010, std::move(img.b), f);
        } else {
            // An icon entry keeps its first 12 bytes; the 4-byte file offset gives way to a 2-byte
            // id, so 16 bytes become 14.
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
void Compiler::dataItems(Out& o) {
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
        // A comma before END is accepted, since the loop tests for the end again after it.
        if (!accept(",") && !isEndTok())
            fail("expected ',' or END" + describeNext());
    }
}

void Compiler::userData(const Id& type, const Id& name, uint16_t lang, uint16_t flags, const Token& first) {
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

} // namespace vkr::rc::detail
