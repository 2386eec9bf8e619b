/*
 * Parses an INI-like text into sections of keys with value lists and answers lookups on them.
 * ParseText cuts the text into lines, and ParseLine stores each key under the current section or
 * hands a # line to ParseDirective. The directives set a platform mask that decides whether the
 * following lines count. Errors are thrown inside and turned into return codes by guard. To list a
 * section, call FindSection first and then NextKey until it reports the last key.
 */
#include "ox_util_profile_file.h"

#include "ox_util.h"

#include <windows.h>

#include <new>
#include <string_view>

namespace {

struct NamedMask {
    std::string_view name;
    int32_t value;
};

// Bit 1 is this platform; "MAC" also covers a bit that no symbol names alone.
constexpr NamedMask kSymbols[] = {{"WIN32", 1}, {"MACOSX", 4}, {"MAC", 6}};

// The values also index kMayFollow and serve as its bit numbers, so the table's rows must keep
// this order.
enum Directive : int32_t { kIf = 0, kElif = 1, kElse = 2, kEndif = 3 };
constexpr NamedMask kDirectives[] = {{"if", kIf}, {"elif", kElif}, {"else", kElse}, {"endif", kEndif}};

// The directives each one may follow.
constexpr uint32_t kMayFollow[] = {
    1u << kEndif,                                // if
    (1u << kIf) | (1u << kElif),                 // elif
    (1u << kIf) | (1u << kElif),                 // else
    (1u << kIf) | (1u << kElif) | (1u << kElse), // endif
};

constexpr int32_t kAllPlatforms = 7, kThisPlatform = 1;
constexpr char kEndOfFile = 26;

// An unknown word throws, so a misspelt directive or platform name ends the parse with code 7.
template <size_t N> int32_t find(const NamedMask (&table)[N], std::string_view word) {
    for (const NamedMask& entry : table)
        if (entry.name == word)
            return entry.value;
    throw OXUtilException{kOXUtilName};
}

template <class F> int guard(F body) {
    try {
        body();
        return 0;
    } catch (const OXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return kOXUtilOutOfMemory;
    } catch (...) {
        return kOXUtilOther;
    }
}

} // namespace

// Walks one line character by character; a lead byte with a non-NUL byte after it is one character.
class ProfileCursor {
public:
    // Keeps references only, so the line and the lead-byte table must outlive the cursor.
    ProfileCursor(const std::string& line, const bool (&lead)[256]) : s_(line), lead_(lead) {}

    bool AtEnd() const { return i_ >= s_.size(); }
    // Reads the byte at the position, so it must not be called at the end. A lead byte that ends
    // the line counts as a single character.
    size_t CharLength() const {
        return lead_[static_cast<unsigned char>(s_[i_])] && i_ + 1 < s_.size() && s_[i_ + 1] != 0 ? 2 : 1;
    }
    // The single-byte character c at the position.
    bool Is(char c) const { return !AtEnd() && s_[i_] == c && CharLength() == 1; }
    bool IsBlank() const {
        if (AtEnd() || CharLength() != 1)
            return false;
        auto b = static_cast<unsigned char>(s_[i_]);
        return b >= 1 && b <= 127 && (b == ' ' || (b >= '\t' && b <= '\r'));
    }
    void SkipBlanks() {
        while (IsBlank())
            ++i_;
    }
    void Skip() { i_ += CharLength(); }
    void Take(std::string& to) {
        size_t n = CharLength();
        to.append(s_, i_, n);
        i_ += n;
    }
    // Characters up to a blank, ";" or one of `stops`.
    std::string Word(std::string_view stops = {}) {
        std::string w;
        // The cursor moves by whole characters, so a trail byte equal to a stop character does not
        // end the word.
        while (!AtEnd() && !IsBlank() && !Is(';') && !(CharLength() == 1 && stops.find(s_[i_]) != stops.npos))
            Take(w);
        return w;
    }

private:
    const std::string& s_;
    const bool (&lead_)[256];
    size_t i_ = 0;
};

int OXUtilProfileFile::Parse(const char* text, int length) {
    return guard([&] { ParseText(text, length); });
}

void OXUtilProfileFile::ParseText(const char* text, int length) {
    if (!text || length <= 0)
        throw OXUtilException{kOXUtilMissing};
    sections_.clear();
    // Lines before any directive count for all platforms, and starting from kEndif lets only an
    // "if" come first.
    activeMask_ = kAllPlatforms;
    remainingMask_ = 0;
    lastDirective_ = kEndif;
    for (int b = 0; b < 256; ++b)
        leadBytes_[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) != FALSE;

    const auto n = static_cast<size_t>(length);
    std::string line;
    bool pending = false; // bytes after the last break form the last line
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        // The pair is taken together so that its second byte is not mistaken for a line break or
        // the end-of-file character.
        if (leadBytes_[static_cast<unsigned char>(c)] && i + 1 < n && text[i + 1] != 0) {
            line.push_back(c);
            line.push_back(text[++i]);
            pending = true;
        } else if (c == kEndOfFile) {
            // The character is dropped wherever it stands, and reading goes on after it.
            continue;
        } else if (c == '\n' || c == '\r') {
            // CR LF is one break; a CR or LF alone also ends a line.
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
                ++i;
            ParseLine(line);
            line.clear();
            pending = false;
        } else {
            line.push_back(c);
            pending = true;
        }
    }
    if (pending)
        ParseLine(line);
}

void OXUtilProfileFile::ParseLine(const std::string& line) {
    ProfileCursor cur(line, leadBytes_);
    cur.SkipBlanks();
    // Directives are read before the platform test, since an elif, else or endif must still work
    // inside a block that is being skipped.
    if (cur.Is('#')) {
        cur.Skip();
        ParseDirective(cur);
        return;
    }
    if (!(activeMask_ & kThisPlatform))
        return;
    if (cur.Is('[')) {
        cur.Skip();
        std::string name;
        // The name is taken as written, blanks included; text after the closing bracket is
        // ignored.
        while (!cur.AtEnd() && !cur.Is(']'))
            cur.Take(name);
        if (cur.AtEnd())
            throw OXUtilException{kOXUtilSyntax};
        currentSection_ = std::move(name);
        return;
    }
    if (cur.AtEnd() || cur.Is(';'))
        return;

    // The key ends at the first blank, so "a b = 1" finds b where "=" should be and is a syntax
    // error.
    std::string key = cur.Word("=");
    cur.SkipBlanks();
    if (!cur.Is('='))
        throw OXUtilException{kOXUtilSyntax};
    cur.Skip();
    // A line such as "=value" has no key and is passed over without an error.
    if (key.empty())
        return;

    // Collects the values between commas: k = a, "b;c", gives "a", "b;c" and an empty last value,
    // because a comma at the line's end adds one. A ";" outside quotes starts a comment.
    ProfileLine values;
    while (true) {
        cur.SkipBlanks();
        if (cur.AtEnd() || cur.Is(';'))
            break;
        std::string value;
        if (cur.Is('"')) {
            cur.Skip();
            while (!cur.AtEnd()) {
                // A quote ends the value unless a second one follows, which is then taken as a
                // character: "a""b" gives a"b.
                if (cur.Is('"')) {
                    cur.Skip();
                    if (!cur.Is('"'))
                        break;
                }
                cur.Take(value);
            }
        } else {
            value = cur.Word(",");
        }
        values.push_back(std::move(value));
        cur.SkipBlanks();
        if (!cur.Is(','))
            break;
        cur.Skip();
        cur.SkipBlanks();
        if (cur.AtEnd()) {
            values.emplace_back();
            break;
        }
    }

    KeyMap& keys = sections_[currentSection_];
    // emplace does not replace an existing key, so the same key twice in one section is an error.
    if (!keys.emplace(std::move(key), std::move(values)).second)
        throw OXUtilException{kOXUtilName};
}

void OXUtilProfileFile::ParseDirective(ProfileCursor& cur) {
    cur.SkipBlanks();
    const int32_t directive = find(kDirectives, cur.Word());
    // An "if" may follow only an "endif", so blocks cannot be nested.
    if (!(kMayFollow[directive] & (1u << lastDirective_)))
        throw OXUtilException{kOXUtilName};
    cur.SkipBlanks();
    const std::string symbol = cur.Word();
    switch (directive) {
    case kIf: {
        const int32_t m = find(kSymbols, symbol);
        activeMask_ = m;
        // The platforms no branch has claimed yet. After "if MAC" the active mask is 6 and 1
        // remains; an "else" then activates 1, which is this platform.
        remainingMask_ = kAllPlatforms & ~m;
        break;
    }
    case kElif: {
        const int32_t m = find(kSymbols, symbol);
        // A platform already claimed by an earlier branch is not activated again.
        activeMask_ = m & remainingMask_;
        remainingMask_ &= ~m;
        break;
    }
    case kElse:
        activeMask_ = remainingMask_;
        remainingMask_ = 0;
        break;
    default:
        activeMask_ = kAllPlatforms;
        remainingMask_ = 0;
        break;
    }
    lastDirective_ = directive;
}

// A missing section or key is not an error: the call returns 0 with found false and leaves values
// untouched.
int OXUtilProfileFile::GetValue(const std::string& section, const std::string& key, ProfileLine* values,
                                bool* found) const {
    return guard([&] {
        if (!values || !found)
            throw OXUtilException{kOXUtilMissing};
        *found = false;
        auto s = sections_.find(section);
        if (s == sections_.end())
            return;
        auto k = s->second.find(key);
        if (k == s->second.end())
            return;
        *values = k->second;
        *found = true;
    });
}

int OXUtilProfileFile::FindSection(const std::string& section, bool* found) {
    return guard([&] {
        if (!found)
            throw OXUtilException{kOXUtilMissing};
        enumeration_.clear();
        // Set to the end before the search, so NextKey fails after an unknown section instead of
        // going on with an earlier one.
        position_ = enumeration_.end();
        auto s = sections_.find(section);
        *found = s != sections_.end();
        if (*found) {
            // The enumeration walks its own copy, which a later parse does not change.
            enumeration_ = s->second;
            position_ = enumeration_.begin();
        }
    });
}

int OXUtilProfileFile::NextKey(std::string* key, ProfileLine* values, bool* last) {
    return guard([&] {
        if (!key || !values || !last)
            throw OXUtilException{kOXUtilMissing};
        // Past the final key there is nothing to give; the caller should have stopped at `last`.
        if (position_ == enumeration_.end()) {
            *last = true;
            throw OXUtilException{kOXUtilMissing};
        }
        *key = position_->first;
        *values = position_->second;
        // Moves on before testing, so last comes true together with the final key: with two keys
        // the first call says false and the second true.
        ++position_;
        *last = position_ == enumeration_.end();
    });
}
