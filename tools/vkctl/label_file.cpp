#include "label_file.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <map>

namespace vkr::vkctl {

namespace {

// Lengths beyond ten metres are mistakes, not labels.
constexpr double kLargestMm = 10000;

struct Token {
    std::string text;
    int column = 0;
    bool quoted = false;
    std::string key; // key=value options: key here, value in text
};

struct Failed {
    int column;
    std::string message;
};

// A line split into words, quoted strings and key=value options.
std::vector<Token> tokens(std::string_view line) {
    std::vector<Token> out;
    size_t i = 0;
    auto quoted = [&](std::string& into) {
        const int start = int(i) + 1;
        ++i;
        while (i < line.size() && line[i] != '"') {
            if (line[i] == '\\') {
                if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\'))
                    throw Failed{int(i) + 1, "unknown escape in a quoted text (use \\\" or \\\\)"};
                ++i;
            }
            if (line[i] == '\0')
                throw Failed{int(i) + 1, "a NUL byte in a quoted text"};
            into += line[i++];
        }
        if (i >= line.size())
            throw Failed{start, "quoted text without its closing quote"};
        ++i;
    };
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        if (line[i] == '#')
            break;
        Token t;
        t.column = int(i) + 1;
        if (line[i] == '"') {
            t.quoted = true;
            quoted(t.text);
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '"') {
                if (line[i] == '=' && t.key.empty() && !t.text.empty()) {
                    t.key = t.text;
                    t.text.clear();
                    ++i;
                    if (i < line.size() && line[i] == '"') {
                        t.quoted = true;
                        quoted(t.text);
                        break;
                    }
                    continue;
                }
                t.text += line[i++];
            }
            if (i < line.size() && line[i] == '"')
                throw Failed{int(i) + 1, "a quoted text must stand apart from the word before it"};
        }
        out.push_back(std::move(t));
    }
    return out;
}

Length length(const Token& t, bool allowNegative) {
    static constexpr std::array<std::pair<std::string_view, Length::Unit>, 4> kUnits{
        {{"mm", Length::Mm}, {"in", Length::In}, {"pt", Length::Pt}, {"d", Length::Dots}}};
    const std::string& s = t.text;
    size_t n = 0;
    if (n < s.size() && s[n] == '-')
        ++n;
    size_t digits = n;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9')
        ++n;
    if (n < s.size() && s[n] == '.') {
        ++n;
        while (n < s.size() && s[n] >= '0' && s[n] <= '9')
            ++n;
    }
    if (t.quoted || n == digits || (n == digits + 1 && s[digits] == '.'))
        throw Failed{t.column, "expected a length such as 12.5mm, 1in, 10pt or 300d, found '" + s + "'"};
    const std::string_view unit = std::string_view(s).substr(n);
    if (unit.empty())
        throw Failed{t.column, "expected a length such as 12.5mm, 1in, 10pt or 300d, found '" + s + "'"};
    for (const auto& [name, u] : kUnits) {
        if (unit != name)
            continue;
        Length l{std::strtod(s.substr(0, n).c_str(), nullptr), u};
        double mm = l.unit == Length::Mm   ? l.value
                    : l.unit == Length::In ? l.value * 25.4
                    : l.unit == Length::Pt ? l.value * 25.4 / 72
                                           : l.value * 25.4 / 300;
        if (!allowNegative && l.value < 0)
            throw Failed{t.column, "a size cannot be negative"};
        if (std::fabs(mm) > kLargestMm)
            throw Failed{t.column, "length out of range: '" + s + "'"};
        return l;
    }
    throw Failed{t.column, "unknown unit in '" + s + "' (use mm, in, pt or d)"};
}

uint32_t colour(const Token& t) {
    const std::string& s = t.text;
    if (s.size() != 7 || s[0] != '#')
        throw Failed{t.column, "expected a colour #rrggbb, found '" + s + "'"};
    uint32_t v = 0;
    for (size_t i = 1; i < 7; ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            throw Failed{t.column, "expected a colour #rrggbb, found '" + s + "'"};
        v = v << 4 | uint32_t(d);
    }
    return v;
}

bool validUtf8(std::string_view s, size_t& bad) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!n || i + n > s.size() || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4)) {
            bad = i;
            return false;
        }
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                bad = i;
                return false;
            }
        unsigned char c1 = n > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
        if ((n == 3 && c == 0xE0 && c1 < 0xA0) || (n == 3 && c == 0xED && c1 >= 0xA0) ||
            (n == 4 && c == 0xF0 && c1 < 0x90) || (n == 4 && c == 0xF4 && c1 >= 0x90)) {
            bad = i;
            return false;
        }
        i += n;
    }
    return true;
}

// The item of one line; its positional words and options checked against what the kind takes.
LabelItem item(const std::vector<Token>& t) {
    static const std::map<std::string, std::pair<LabelItem::Kind, size_t>> kKinds{
        {"text", {LabelItem::Text, 2}},
        {"barcode", {LabelItem::Barcode, 3}},
        {"image", {LabelItem::Image, 4}},
        {"line", {LabelItem::Line, 4}},
        {"box", {LabelItem::Box, 4}}};
    static const std::map<LabelItem::Kind, std::vector<std::string>> kOptions{
        {LabelItem::Text, {"font", "size", "angle", "colour", "align"}},
        {LabelItem::Barcode, {"face"}},
        {LabelItem::Image, {"fit"}},
        {LabelItem::Line, {"width", "colour"}},
        {LabelItem::Box, {"fill", "width", "colour"}}};
    auto kind = kKinds.find(t[0].text);
    if (t[0].quoted || !t[0].key.empty() || kind == kKinds.end())
        throw Failed{t[0].column, "unknown item '" + t[0].text + "' (text, barcode, image, line or box)"};
    LabelItem it;
    it.kind = kind->second.first;
    const size_t lengths = kind->second.second;
    std::vector<const Token*> words;
    std::map<std::string, const Token*> options;
    for (size_t i = 1; i < t.size(); ++i) {
        if (t[i].key.empty()) {
            words.push_back(&t[i]);
            continue;
        }
        const auto& allowed = kOptions.at(it.kind);
        if (std::find(allowed.begin(), allowed.end(), t[i].key) == allowed.end())
            throw Failed{t[i].column, "'" + t[0].text + "' takes no option " + t[i].key + "="};
        if (!options.emplace(t[i].key, &t[i]).second)
            throw Failed{t[i].column, "option " + t[i].key + "= given twice"};
    }
    // Flags of text: bold and italic.
    std::vector<const Token*> rest;
    for (const Token* w : words) {
        if (it.kind == LabelItem::Text && !w->quoted && (w->text == "bold" || w->text == "italic")) {
            (w->text == "bold" ? it.bold : it.italic) = true;
            continue;
        }
        rest.push_back(w);
    }
    const bool wantsText =
        it.kind == LabelItem::Text || it.kind == LabelItem::Barcode || it.kind == LabelItem::Image;
    const size_t wanted = lengths + (wantsText ? 1 : 0);
    if (rest.size() < wanted) {
        const Token& last = t.back();
        throw Failed{last.column + int(last.text.size()), "'" + t[0].text + "' needs " +
                                                              std::to_string(lengths) + " lengths" +
                                                              (it.kind == LabelItem::Image ? " and a file"
                                                               : wantsText ? " and a quoted text"
                                                                           : "")};
    }
    if (rest.size() > wanted)
        throw Failed{rest[wanted]->column, "unexpected '" + rest[wanted]->text + "'"};
    Length* targets[] = {&it.x, &it.y, &it.w, &it.h};
    const bool sizes = it.kind == LabelItem::Image || it.kind == LabelItem::Box;
    for (size_t i = 0; i < lengths; ++i) {
        bool position = it.kind == LabelItem::Line || i < 2;
        *targets[i] = length(*rest[i], position || !sizes);
    }
    if (it.kind == LabelItem::Barcode) {
        it.h = it.w; // barcode X Y H
        if (it.h.value <= 0)
            throw Failed{rest[2]->column, "a barcode needs a height above 0"};
    }
    if (wantsText) {
        const Token& s = *rest[lengths];
        if (it.kind != LabelItem::Image && !s.quoted)
            throw Failed{s.column, "the text must be quoted"};
        if (s.text.empty())
            throw Failed{s.column, it.kind == LabelItem::Image ? "empty file name" : "empty text"};
        it.text = s.text;
    }
    for (const auto& [key, tok] : options) {
        if (key == "font") {
            if (tok->text.empty() || tok->text.size() > 31)
                throw Failed{tok->column, "a font name has 1 to 31 characters"};
            it.font = tok->text;
        } else if (key == "face") {
            if (tok->text.empty() || tok->text.size() > 31)
                throw Failed{tok->column, "a barcode face has 1 to 31 characters"};
            it.face = tok->text;
        } else if (key == "size") {
            it.size = length(*tok, false);
            if (it.size.value <= 0)
                throw Failed{tok->column, "a text size must be above 0"};
        } else if (key == "width") {
            it.width = length(*tok, false);
        } else if (key == "angle") {
            // Decimal degrees only: strtod would also read hexadecimal and "inf".
            const bool decimal = !tok->text.empty() &&
                                 tok->text.find_first_not_of("+-.0123456789") == std::string::npos;
            char* end = nullptr;
            it.angle = std::strtod(tok->text.c_str(), &end);
            if (!decimal || *end || !(std::fabs(it.angle) <= 360))
                throw Failed{tok->column, "angle= takes degrees from -360 to 360"};
        } else if (key == "colour") {
            it.colour = colour(*tok);
        } else if (key == "fill") {
            it.fill = colour(*tok);
        } else if (key == "align") {
            if (tok->text == "left")
                it.align = LabelItem::Left;
            else if (tok->text == "centre" || tok->text == "center")
                it.align = LabelItem::Centre;
            else if (tok->text == "right")
                it.align = LabelItem::Right;
            else
                throw Failed{tok->column, "align= takes left, centre or right"};
        } else if (key == "fit") {
            if (tok->text != "fit" && tok->text != "fill" && tok->text != "actual")
                throw Failed{tok->column, "fit= takes fit, fill or actual"};
            it.fit = tok->text;
        }
    }
    if (it.kind == LabelItem::Barcode && it.face.empty())
        throw Failed{t[0].column, "a barcode needs face= naming a barcode font of the printer"};
    return it;
}

} // namespace

long Length::dots(int dpi) const {
    double v = unit == Mm   ? value * dpi / 25.4
               : unit == In ? value * dpi
               : unit == Pt ? value * dpi / 72
                            : value;
    return std::lround(v);
}

bool ParseLabel(std::string_view text, Label& out, LabelError& error) {
    out = {};
    error = {};
    // A byte-order mark some editors write before the first line.
    if (text.substr(0, 3) == kUtf8Bom)
        text.remove_prefix(3);
    if (text.size() > kLabelFileLimit) {
        error = {1, 1, "label file larger than 1 MB"};
        return false;
    }
    size_t bad = 0;
    if (!validUtf8(text, bad)) {
        int line = 1;
        size_t start = 0;
        for (size_t i = 0; i < bad; ++i)
            if (text[i] == '\n')
                ++line, start = i + 1;
        error = {line, int(bad - start) + 1, "not UTF-8 text"};
        return false;
    }
    bool sized = false;
    int number = 0;
    size_t at = 0;
    while (at <= text.size()) {
        // The end of the last line is the end of the file.
        if (at == text.size() && number > 0)
            break;
        size_t end = text.find('\n', at);
        std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++number;
        try {
            std::vector<Token> t = tokens(line);
            if (number == 1) {
                if (t.size() != 2 || t[0].text != "vk-label" || t[1].text != "1" || t[0].quoted ||
                    t[1].quoted)
                    throw Failed{1, "the first line must be 'vk-label 1'"};
            } else if (!t.empty()) {
                if (t[0].text == "size" && t[0].key.empty() && !t[0].quoted) {
                    if (sized)
                        throw Failed{t[0].column, "size given twice"};
                    if (t.size() != 3)
                        throw Failed{t[0].column, "size takes a width and a height"};
                    out.width = length(t[1], false);
                    out.height = length(t[2], false);
                    if (out.width.value <= 0 || out.height.value <= 0)
                        throw Failed{t[1].column, "a label size must be above 0"};
                    sized = true;
                } else {
                    if (!sized)
                        throw Failed{t[0].column, "size W H must come before the items"};
                    LabelItem it = item(t);
                    it.line = number;
                    out.items.push_back(std::move(it));
                }
            }
        } catch (const Failed& f) {
            error = {number, f.column, f.message};
            return false;
        }
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    if (!sized) {
        error = {number, 1, number <= 1 && text.empty() ? "empty label file" : "the label has no size line"};
        return false;
    }
    return true;
}

} // namespace vkr::vkctl
