// VERSIONINFO: the fixed part and the tree of blocks and values.
#include "compiler.h"

namespace vkr::rc::detail {

// Parses VERSIONINFO into a tree and then writes it as nested, length-prefixed records.
// versionInfo reads the fixed fields, versionBlock fills the tree by calling itself for BLOCK and
// versionValue for VALUE, and writeNode walks the finished tree. The fixed part is not stored in
// the root node but passed beside it, and takes the place of the root's value. Each node notes
// whether its value is text, because that decides both its type word and the unit of its length.
void Compiler::versionValue(VersionNode& n) {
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
    // A VALUE with a key alone counts as empty text. Several strings are joined into one.
    if (anyText || !anyBinary) {
        n.text = true;
        Out o;
        o.wstr(text);
        n.value = std::move(o.b);
        // Text length is in characters with the terminator, not bytes: "1.0" gives 4 although it
        // takes 8 bytes. Binary values count bytes.
        n.valueLength = static_cast<uint32_t>(text.size() + 1);
    } else {
        n.value = std::move(bin.b);
        n.valueLength = static_cast<uint32_t>(n.value.size());
    }
}

void Compiler::versionBlock(VersionNode& parent, int depth) {
    // Depth starts at 0, so nine levels pass.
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

// Writes the node with a zero length and fills it in once the children are out. Alignment comes
// before a node and not after it, so padding between children counts in the parent's length, while
// padding after a node is left out of its own.
void Compiler::writeNode(Out& o, const VersionNode& n, const std::vector<uint8_t>* fixed, const Token& at) {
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

void Compiler::versionInfo(const Id& name, uint16_t lang, uint16_t flags, const Token& first) {
    uint32_t fv[2] = {0, 0}, pv[2] = {0, 0};
    uint32_t mask = 0x3F, ff = 0, os = 0x40004, type = 0, subtype = 0;
    // Packs up to four numbers into two DWORDs, high part first: 1,2,3,4 gives 0x00010002 and
    // 0x00030004. Missing parts stay 0, so 1,2 gives 0x00010002 and 0.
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
    // The 13 DWORDs of VS_FIXEDFILEINFO in order, 52 bytes, starting with its signature and
    // structure version; the two closing zeros are the file date.
    for (uint32_t v :
         {0xFEEF04BDu, 0x00010000u, fv[0], fv[1], pv[0], pv[1], mask, ff, os, type, subtype, 0u, 0u})
        fixed.u32(v);
    Out o;
    writeNode(o, root, &fixed.b, first);
    addResource(16, name, lang, flags, std::move(o.b), first);
}

} // namespace vkr::rc::detail
