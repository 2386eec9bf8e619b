#include "ini_file.h"
#include "text/codepage.h"
#include "vkr/unicode.h"

namespace vkr::ini {

namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

std::u16string decode(std::string_view bytes, Encoding* encoding) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        *encoding = Encoding::Utf16Le;
    } else if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        *encoding = Encoding::Utf16Be;
    } else if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        *encoding = Encoding::Utf8;
        return toUtf16(bytes.substr(3));
    } else {
        *encoding = Encoding::Ansi;
        return ansiToWide(bytes);
    }
    std::u16string out;
    out.reserve(bytes.size() / 2);
    const bool little = *encoding == Encoding::Utf16Le;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) // an odd last byte is no character
        out += static_cast<char16_t>(little ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1));
    return out;
}

} // namespace

std::u16string trim(std::u16string_view text) {
    size_t a = 0, b = text.size();
    while (a < b && isBlank(text[a]))
        ++a;
    while (b > a && isBlank(text[b - 1]))
        --b;
    return std::u16string(text.substr(a, b - a));
}

Line Document::classify(std::u16string text, bool inSection) {
    Line line;
    line.text = std::move(text);
    std::u16string t = trim(line.text);
    if (!t.empty() && t[0] == u'[') {
        size_t close = t.find(u']');
        line.isSection = true;
        line.key = trim(std::u16string_view(t).substr(1, close == std::u16string::npos ? std::u16string::npos
                                                                                       : close - 1));
        return line;
    }
    if (t.empty() || t[0] == u';' || !inSection)
        return line;
    line.isEntry = true;
    size_t eq = t.find(u'=');
    line.hasEquals = eq != std::u16string::npos;
    line.key = trim(std::u16string_view(t).substr(0, eq));
    if (line.hasEquals)
        line.value = trim(std::u16string_view(t).substr(eq + 1));
    return line;
}

Document Document::parse(std::string_view bytes) {
    Document doc;
    std::u16string text = decode(bytes, &doc.encoding);
    bool inSection = false;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\r' && text[i] != u'\n')
            continue;
        if (i == text.size() && start == i)
            break;
        Line line = classify(text.substr(start, i - start), inSection);
        inSection = inSection || line.isSection;
        doc.lines_.push_back(std::move(line));
        if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    return doc;
}

std::string Document::serialize() const {
    std::u16string text;
    for (const auto& line : lines_) {
        text += line.text;
        text += u"\r\n";
    }
    std::string out;
    switch (encoding) {
    case Encoding::Ansi:
        return wideToAnsi(text);
    case Encoding::Utf8:
        return "\xEF\xBB\xBF" + toUtf8(text);
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        const bool little = encoding == Encoding::Utf16Le;
        out.reserve(text.size() * 2 + 2);
        out += little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t c : text) {
            char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
            out += little ? lo : hi;
            out += little ? hi : lo;
        }
        return out;
    }
    }
    return out;
}

size_t Document::findSection(std::u16string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].isSection && equalsNoCase(lines_[i].key, section))
            return i;
    return lines_.size();
}

size_t Document::sectionEnd(size_t header) const {
    size_t end = header + 1, last = header + 1;
    for (; end < lines_.size() && !lines_[end].isSection; ++end)
        if (lines_[end].isEntry || !trim(lines_[end].text).empty())
            last = end + 1;
    return last;
}

std::vector<std::u16string> Document::sectionNames() const {
    std::vector<std::u16string> names;
    for (const auto& line : lines_)
        if (line.isSection)
            names.push_back(line.key);
    return names;
}

std::vector<std::u16string> Document::keyNames(std::u16string_view section) const {
    std::vector<std::u16string> keys;
    size_t h = findSection(section);
    for (size_t i = h + 1; i < lines_.size() && !lines_[i].isSection; ++i)
        if (lines_[i].isEntry)
            keys.push_back(lines_[i].key);
    return keys;
}

std::vector<std::u16string> Document::sectionLines(std::u16string_view section) const {
    std::vector<std::u16string> out;
    size_t h = findSection(section);
    for (size_t i = h + 1; i < lines_.size() && !lines_[i].isSection; ++i)
        if (lines_[i].isEntry)
            out.push_back(lines_[i].hasEquals ? lines_[i].key + u"=" + lines_[i].value : lines_[i].key);
    return out;
}

bool Document::hasSection(std::u16string_view section) const {
    return findSection(section) < lines_.size();
}

std::optional<std::u16string> Document::value(std::u16string_view section, std::u16string_view key) const {
    size_t h = findSection(section);
    for (size_t i = h + 1; i < lines_.size() && !lines_[i].isSection; ++i) {
        const Line& l = lines_[i];
        if (!l.isEntry || !equalsNoCase(l.key, key))
            continue;
        std::u16string v = l.value;
        if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0])
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return std::nullopt;
}

void Document::setValue(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    std::u16string text = std::u16string(key) + u"=" + std::u16string(value);
    size_t h = findSection(section);
    if (h == lines_.size()) {
        if (!lines_.empty() && !trim(lines_.back().text).empty())
            lines_.push_back(classify(u"", false));
        lines_.push_back(classify(u"[" + std::u16string(section) + u"]", false));
        lines_.push_back(classify(text, true));
        return;
    }
    for (size_t i = h + 1; i < lines_.size() && !lines_[i].isSection; ++i) {
        if (lines_[i].isEntry && equalsNoCase(lines_[i].key, key)) {
            lines_[i] = classify(std::move(text), true);
            return;
        }
    }
    lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(sectionEnd(h)), classify(std::move(text), true));
}

bool Document::deleteKey(std::u16string_view section, std::u16string_view key) {
    size_t h = findSection(section);
    for (size_t i = h + 1; i < lines_.size() && !lines_[i].isSection; ++i) {
        if (lines_[i].isEntry && equalsNoCase(lines_[i].key, key)) {
            lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

bool Document::deleteSection(std::u16string_view section) {
    size_t h = findSection(section);
    if (h == lines_.size())
        return false;
    size_t end = h + 1;
    while (end < lines_.size() && !lines_[end].isSection)
        ++end;
    lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(h), lines_.begin() + static_cast<ptrdiff_t>(end));
    return true;
}

void Document::replaceSection(std::u16string_view section, const std::vector<std::u16string>& lines) {
    size_t h = findSection(section);
    if (h == lines_.size()) {
        if (!lines_.empty() && !trim(lines_.back().text).empty())
            lines_.push_back(classify(u"", false));
        lines_.push_back(classify(u"[" + std::u16string(section) + u"]", false));
        h = lines_.size() - 1;
    }
    size_t end = h + 1;
    while (end < lines_.size() && !lines_[end].isSection)
        ++end;
    // Blank lines that separate it from the next section stay.
    size_t keep = end;
    while (keep > h + 1 && trim(lines_[keep - 1].text).empty() && !lines_[keep - 1].isEntry)
        --keep;
    lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(h + 1),
                 lines_.begin() + static_cast<ptrdiff_t>(keep));
    std::vector<Line> added;
    for (const auto& text : lines)
        added.push_back(classify(text, true));
    lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(h + 1), added.begin(), added.end());
}

} // namespace vkr::ini
