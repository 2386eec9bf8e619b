/*
 * Turns the raw reply of a command into named text values. DecodePicReply looks up the command's
 * row in kReplies, which gives the exact reply size, the plain value if there is one and the form
 * if there is one; decodeForm then walks that form's layout run by run. Integers come out in
 * decimal and texts in quotes, each with a mark when it is zero or empty. Nothing is kept between
 * calls.
 */
#include "pic_reply_decode.h"

#include "pic_forms.h"
#include "vkr/unicode.h"

#include <windows.h>

#include <cstring>

namespace escape {

namespace {

// Where a command's reply carries a form, and the plain values of the others.
struct ReplyShape {
    int64_t command;
    int32_t slot; // -1: no form
    // Byte offset of the form. Command 114 puts 1024 ANSI characters in front of it, so it starts
    // at 1024; command 115 puts 1024 wide ones there, so it starts at 2048.
    uint32_t formAt;
    uint32_t size;
    const char* plain; // the reply's own content when there is no form
    enum Plain { None, Int64, TextA, TextW } kind;
};
constexpr ReplyShape kReplies[] = {
    {102, 0, 0, 1608, nullptr, ReplyShape::None},       {103, 1, 0, 1896, nullptr, ReplyShape::None},
    {109, 2, 0, 1208, nullptr, ReplyShape::None},       {110, 3, 0, 2232, nullptr, ReplyShape::None},
    {112, -1, 0, 1024, "message", ReplyShape::TextA},   {113, -1, 0, 2048, "message", ReplyShape::TextW},
    {114, 4, 1024, 4024, "message", ReplyShape::TextA}, {115, 5, 2048, 6680, "message", ReplyShape::TextW},
    {116, 6, 0, 41776, nullptr, ReplyShape::None},      {117, 7, 0, 66496, nullptr, ReplyShape::None},
    {118, -1, 0, 256, "text", ReplyShape::TextA},       {119, -1, 0, 512, "text", ReplyShape::TextW},
    {121, 0, 0, 1608, nullptr, ReplyShape::None},       {122, 1, 0, 1896, nullptr, ReplyShape::None},
    {123, -1, 0, 8, "selection", ReplyShape::Int64},    {124, -1, 0, 8, "selection", ReplyShape::Int64},
    {125, 10, 0, 1352, nullptr, ReplyShape::None},      {126, 11, 0, 2696, nullptr, ReplyShape::None},
    {128, 10, 0, 1352, nullptr, ReplyShape::None},      {129, 11, 0, 2696, nullptr, ReplyShape::None},
};

// The text ends at its terminator or, without one, after chars characters. Wide characters are
// copied out singly, so the payload needs no alignment.
std::string textAt(const uint8_t* at, size_t chars, bool wide) {
    std::u16string units;
    if (wide) {
        for (size_t i = 0; i < chars; ++i) {
            char16_t c;
            std::memcpy(&c, at + 2 * i, 2);
            if (!c)
                break;
            units += c;
        }
    } else {
        const size_t n = strnlen(reinterpret_cast<const char*>(at), chars);
        if (n) {
            // A byte of ANSI text gives at most one UTF-16 unit, so n units are room enough; the
            // second resize cuts to what was converted, or to nothing on failure.
            units.resize(n);
            const int got = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(at), int(n),
                                                reinterpret_cast<WCHAR*>(units.data()), int(n));
            units.resize(got > 0 ? size_t(got) : 0);
        }
    }
    return vkr::toUtf8(units);
}

int64_t int64At(const uint8_t* at) {
    int64_t v;
    std::memcpy(&v, at, 8);
    return v;
}

// Repeat 2 of a repeated run gives run[2].field, a run that occurs once gives run.field, and one
// without a name gives the bare field name.
std::string placeName(const FormRun& run, uint32_t k, const char* field) {
    std::string name = run.name;
    if (run.count > 1)
        name += "[" + std::to_string(k) + "]";
    if (!name.empty())
        name += ".";
    return name + field;
}

void decodeForm(const FormLayout& f, const uint8_t* form, std::vector<DecodedValue>& out) {
    for (const FormRun& run : f.runs)
        for (uint32_t k = 0; k < run.count; ++k) {
            const uint8_t* at = form + run.form + k * run.formStride;
            for (const FormField& x : run.fields) {
                const int64_t v = int64At(at + x.form);
                out.push_back({placeName(run, k, x.name), std::to_string(v), v == 0});
            }
            for (const FormText& t : run.texts) {
                std::string s = textAt(at + t.form, t.chars, t.wide);
                out.push_back({placeName(run, k, t.name), "\"" + s + "\"", s.empty()});
            }
        }
    // A tableColumn of 0 means that the form has no table. Entry 0 is left out, and entry k lies 8
    // * k bytes into the column, so entry 3 is read at 24.
    for (uint32_t k = 1; f.tableColumn && k < kTableColumnSlots; ++k) {
        const int64_t v = int64At(form + f.tableColumn + 8 * k);
        out.push_back({"table[" + std::to_string(k) + "]", std::to_string(v), v == 0});
    }
}

} // namespace

std::vector<DecodedValue> DecodePicReply(int64_t command, const uint8_t* payload, size_t size) {
    std::vector<DecodedValue> out;
    for (const ReplyShape& r : kReplies) {
        if (r.command != command)
            continue;
        // The offsets used below are not checked again, so a reply of any other size is not read
        // at all.
        if (size != r.size || !payload)
            return out;
        if (r.kind == ReplyShape::Int64) {
            const int64_t v = int64At(payload);
            out.push_back({r.plain, std::to_string(v), v == 0});
        } else if (r.kind != ReplyShape::None) {
            const bool wide = r.kind == ReplyShape::TextW;
            // A message in front of a form has 1024 characters in either width. Without a form the
            // text fills the reply: 113 reads 2048 / 2 = 1024 characters, 119 reads 512 / 2 = 256.
            std::string s = textAt(payload, r.slot < 0 ? r.size / (wide ? 2 : 1) : 1024, wide);
            out.push_back({r.plain, "\"" + s + "\"", s.empty()});
        }
        if (r.slot >= 0)
            decodeForm(kPicForms[size_t(r.slot)], payload + r.formAt, out);
        return out;
    }
    // 105 and 106: the size, then the DEVMODE as it is.
    if ((command == 105 || command == 106) && size >= 8 && payload) {
        const int64_t v = int64At(payload);
        out.push_back({"size", std::to_string(v), v == 0});
    }
    return out;
}

} // namespace escape
