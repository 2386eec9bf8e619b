/*
 * Turns a resource script into one flat list of tokens, with includes followed, conditions decided
 * and macros replaced. runText decodes the text and process cuts it into logical lines: lines that
 * start with # go to directive, the others through lexLine and expand into the token list. For an
 * include, directive calls process again, so nested files share the macro table, the stack of open
 * conditions and the token list. Tokens carry an index into files, which grows in step with
 * folders. Conditions use the same lexer and expander before CondEval computes them. Bad input
 * ends the run with a thrown Error.
 */
#include "preprocessor.h"

#include "vkr/utf8.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vkr::rc {

// The message has the form "a.rc:3: error: unterminated string". The base class is built before
// the members, so file and reason are still whole when the message is put together and are moved
// from only afterwards.
Error::Error(std::string file, int line, std::string reason)
    : std::runtime_error(file + ":" + std::to_string(line) + ": error: " + reason), file_(std::move(file)),
      line_(line), reason_(std::move(reason)) {}

// Appends to out and stops with false at the first malformed sequence; what was converted before
// it stays in out. The lead byte gives the length n and the top bits of the code point, and each
// following byte adds six more.
bool utf8ToUtf16(const std::string& in, std::u16string& out) {
    size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below reads
        // its missing bytes.
        if (i + n > in.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(in[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses code points written in more bytes than they need, values above 0x10FFFF and lone
        // surrogates. The bytes C0 80, for example, decode to 0 with n at 2, and 0 is below 0x80.
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Code points past 16 bits become a surrogate pair. For 0x1F600 the rest is 0xF600, whose
        // upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return true;
}

namespace {

// Script text as UTF-8: a UTF-8 byte-order mark is dropped, UTF-16LE text (with its mark) converted.
std::string decodeSource(const std::string& raw, bool& ok) {
    // Only the UTF-16 path can clear ok. Other text is returned unchecked; lexLine later tests the
    // UTF-8 inside strings and refuses non-ASCII bytes elsewhere, while comments may hold any
    // bytes.
    ok = true;
    if (raw.size() >= 3 && static_cast<unsigned char>(raw[0]) == 0xEF &&
        static_cast<unsigned char>(raw[1]) == 0xBB && static_cast<unsigned char>(raw[2]) == 0xBF)
        return raw.substr(3);
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
        static_cast<unsigned char>(raw[1]) == 0xFE) {
        // An odd size means that the last 16-bit unit is cut in half.
        if (raw.size() % 2) {
            ok = false;
            return {};
        }
        std::string out;
        for (size_t i = 2; i + 1 < raw.size(); i += 2) {
            uint32_t u = static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8);
            // A high surrogate followed by a low one is joined into one code point, and i skips
            // the second unit. 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200, which is
            // 0x1F600.
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < raw.size()) {
                uint32_t lo =
                    static_cast<unsigned char>(raw[i + 2]) | (static_cast<unsigned char>(raw[i + 3]) << 8);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                }
            }
            // A surrogate that found no partner above still has its old value and makes the whole
            // text invalid.
            if (u >= 0xD800 && u <= 0xDFFF) {
                ok = false;
                return {};
            }
            vkr::appendCodePointUtf8(out, static_cast<char32_t>(u));
        }
        return out;
    }
    return raw;
}

bool isIdentStart(char c) {
    // The cast matters because char may be signed, and a negative value other than EOF is
    // undefined for the ctype functions.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The platform headers a script may name; their contents are built in.
bool isPlatformHeader(std::string name) {
    // Lower case makes the match independent of spelling, so Windows.h is found as windows.h. The
    // caller passes a bare file name without folders.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const known[] = {"windows.h", "winres.h",  "winresrc.h", "afxres.h",   "commctrl.h",
                                        "winver.h",  "winuser.h", "richedit.h", "dlgs.h",     "prsht.h",
                                        "winnt.h",   "ntverp.h",  "verrsrc.h",  "winuser.rh", "commctrl.rh"};
    for (const char* k : known)
        if (name == k)
            return true;
    return false;
}

// Headers shared with C code contribute only their directives.
bool headerModeFor(const fs::path& p) {
    // The choice rests on the extension alone: Resource.H is read in header mode, menus.rc and a
    // name without an extension are not. In header mode process drops ordinary lines, so C
    // declarations never reach the lexer.
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".h" || ext == ".hpp" || ext == ".hh" || ext == ".c" || ext == ".cpp" || ext == ".inl";
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

} // namespace

Preprocessor::Preprocessor(const Options& options, std::set<fs::path>* dependencies)
    : options_(options), dependencies_(dependencies) {
    // Built-in names go in first so that the caller's definitions can replace them.
    for (const auto& [name, text] : builtinDefines())
        macros_[name] = Macro{text, false};
    // A name given with an empty value counts as 1, so that #if NAME has something to evaluate.
    for (const auto& [name, text] : options.defines)
        macros_[name] = Macro{text.empty() ? "1" : text, false};
}

// An index that names no file is reported as <script> rather than read out of bounds.
void Preprocessor::fail(int file, int line, const std::string& reason) const {
    throw Error(file >= 0 && file < static_cast<int>(files.size()) ? files[file] : "<script>", line, reason);
}

// The quoted form looks in the folder of the including file first and then in the include folders
// in their given order; the angle form tries that folder last. An empty path means not found. The
// error_code overloads turn file system errors into "not found" instead of exceptions.
fs::path Preprocessor::findFile(const std::string& name, int fromFile, bool systemForm) const {
    fs::path p(name);
    std::error_code ec;
    if (name.empty())
        return {};
    if (p.is_absolute())
        return fs::is_regular_file(p, ec) ? p : fs::path();
    bool haveFolder = fromFile >= 0 && fromFile < static_cast<int>(folders.size());
    if (!systemForm && haveFolder && fs::is_regular_file(folders[fromFile] / p, ec))
        return folders[fromFile] / p;
    for (const auto& dir : options_.includeDirs)
        if (fs::is_regular_file(dir / p, ec))
            return dir / p;
    if (systemForm && haveFolder && fs::is_regular_file(folders[fromFile] / p, ec))
        return folders[fromFile] / p;
    return {};
}

void Preprocessor::runFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(path.string(), 0, "cannot open the script");
    std::stringstream ss;
    ss << in.rdbuf();
    if (dependencies_)
        dependencies_->insert(path);
    runText(ss.str(), path.string(), path.parent_path());
}

void Preprocessor::runText(const std::string& text, const std::string& displayName, const fs::path& folder) {
    // Both lists must grow together, because findFile uses the same index for folders that fail
    // uses for files.
    files.push_back(displayName);
    folders.push_back(folder);
    int file = static_cast<int>(files.size()) - 1;
    bool ok;
    std::string decoded = decodeSource(text, ok);
    if (!ok)
        fail(file, 1, "the script is not valid UTF-16");
    process(decoded, file, false);
    Token end;
    end.kind = Tok::End;
    end.file = file;
    end.line = 1 + static_cast<int>(std::count(decoded.begin(), decoded.end(), '\n'));
    tokens.push_back(end);
}

void Preprocessor::process(const std::string& text, int file, bool headerMode) {
    // Conditions already open belong to the including file. Whatever lies above this mark at the
    // end was opened here and must have been closed here too.
    size_t condBase = conds_.size();
    bool inComment = false;
    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        // Join continued lines; the logical line keeps the number of its first physical line.
        int first = lineNo + 1;
        std::string line;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            std::string part = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            pos = nl == std::string::npos ? text.size() : nl + 1;
            ++lineNo;
            if (!part.empty() && part.back() == '\r')
                part.pop_back();
            if (!part.empty() && part.back() == '\\') {
                part.pop_back();
                line += part;
                continue;
            }
            line += part;
            break;
        }
        size_t k = 0;
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t'))
            ++k;
        // A # starts a directive only as the first non-blank character and outside a block
        // comment. The last argument is the number of characters cut off in front, # included,
        // from which directive restores columns.
        if (!inComment && k < line.size() && line[k] == '#') {
            directive(line.substr(k + 1), file, first, static_cast<int>(k + 1));
            continue;
        }
        std::vector<Token> lineTokens;
        // Skipped text is never lexed, so it may hold anything, such as an unclosed quote, without
        // an error.
        if (!active() || headerMode) {
            // Only follow comments, so that a '#' inside one is not taken for a directive.
            {
                size_t c = 0;
                while (c < line.size()) {
                    if (inComment) {
                        size_t e = line.find("*/", c);
                        if (e == std::string::npos)
                            break;
                        inComment = false;
                        c = e + 2;
                    } else {
                        size_t s = line.find("/*", c);
                        size_t l = line.find("//", c);
                        if (s == std::string::npos || (l != std::string::npos && l < s))
                            break;
                        inComment = true;
                        c = s + 2;
                    }
                }
            }
            continue;
        }
        lexLine(line, file, first, lineTokens, inComment);
        std::set<std::string> activeMacros;
        for (const auto& t : lineTokens)
            expand(t, tokens, activeMacros, 0);
    }
    // Reports the innermost condition still open, at the line where it began.
    if (conds_.size() > condBase)
        fail(file, conds_.back().line, "#if without #endif");
}

// Appends the tokens of one logical line to out. inComment carries an open block comment from one
// call to the next, so process passes the same variable for every line of a file, while macro
// bodies and conditions use a fresh one.
void Preprocessor::lexLine(const std::string& s, int file, int lineNo, std::vector<Token>& out,
                           bool& inComment) {
    size_t i = 0;
    while (i < s.size()) {
        if (inComment) {
            size_t e = s.find("*/", i);
            if (e == std::string::npos)
                return;
            i = e + 2;
            inComment = false;
            continue;
        }
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/')
            return;
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            inComment = true;
            i += 2;
            continue;
        }
        Token t;
        t.file = file;
        t.line = lineNo;
        // Columns start at 1 and count within the joined logical line.
        t.column = static_cast<int>(i) + 1;
        bool wide = false;
        // L marks a wide string only when the quote follows at once; otherwise it begins an
        // ordinary name. The column stays that of the prefix.
        if ((c == 'L' || c == 'l') && i + 1 < s.size() && s[i + 1] == '"') {
            wide = true;
            ++i;
            c = '"';
        }
        if (c == '"') {
            // Each string is kept in two forms, since its use is not known here: str holds UTF-16
            // units, and bytes holds the UTF-8 of the script with each escape reduced to a single
            // byte.
            t.kind = Tok::String;
            t.wide = wide;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char d = s[i];
                if (d == '"') {
                    if (i + 1 < s.size() && s[i + 1] == '"') { // "" stands for one quote
                        t.str += u'"';
                        t.bytes += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (d == '\\' && i + 1 < s.size()) {
                    char e = s[i + 1];
                    i += 2;
                    uint32_t v;
                    switch (e) {
                    case 'n':
                        v = '\n';
                        break;
                    case 't':
                        v = '\t';
                        break;
                    case 'r':
                        v = '\r';
                        break;
                    case 'a':
                        v = '\a';
                        break;
                    case 'b':
                        v = '\b';
                        break;
                    case 'f':
                        v = '\f';
                        break;
                    case 'v':
                        v = '\v';
                        break;
                    case '\\':
                        v = '\\';
                        break;
                    case '"':
                        v = '"';
                        break;
                    case '\'':
                        v = '\'';
                        break;
                    case 'x':
                    case 'X': {
                        v = 0;
                        int n = 0;
                        // The digit limit depends on the prefix. "\x41BC" is the letter A followed
                        // by BC, while L"\x41BC" is the single unit 0x41BC.
                        int maxDigits = wide ? 4 : 2;
                        while (n < maxDigits && i < s.size() &&
                               std::isxdigit(static_cast<unsigned char>(s[i]))) {
                            char h = s[i++];
                            v = v * 16 + (std::isdigit(static_cast<unsigned char>(h))
                                              ? h - '0'
                                              : (std::tolower(static_cast<unsigned char>(h)) - 'a' + 10));
                            ++n;
                        }
                        if (n == 0)
                            fail(file, lineNo, "\\x without hex digits in a string");
                        break;
                    }
                    default:
                        if (e >= '0' && e <= '7') {
                            v = e - '0';
                            // The first octal digit is already in v, so at most two more follow:
                            // \101 gives 1, 8, 65, the letter A.
                            int n = 1;
                            while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
                                v = v * 8 + (s[i++] - '0');
                                ++n;
                            }
                        } else {
                            // Unknown escapes keep the backslash, as the Windows compiler does.
                            t.str += u'\\';
                            t.bytes += '\\';
                            // i already stands behind both characters. One step back leaves the
                            // second to be read as ordinary text, whole even if it is a multi-byte
                            // character, so \q yields a backslash and q. The continue belongs to
                            // the loop over the string and skips the appends below the switch.
                            i -= 1;
                            continue;
                        }
                    }
                    // bytes keeps only the low eight bits: \777 is 511, stored as 0x1FF in str and
                    // as 0xFF in bytes.
                    t.str += static_cast<char16_t>(v);
                    t.bytes += static_cast<char>(v & 0xFF);
                    continue;
                }
                // One UTF-8 character.
                size_t n = 1;
                // Only the length is guessed from the lead byte; utf8ToUtf16 does the checking. A
                // stray continuation byte arrives there alone and a cut-off character too short,
                // and both are refused.
                unsigned char u = static_cast<unsigned char>(d);
                if (u >= 0xF0)
                    n = 4;
                else if (u >= 0xE0)
                    n = 3;
                else if (u >= 0xC0)
                    n = 2;
                std::string ch = s.substr(i, n);
                if (!utf8ToUtf16(ch, t.str))
                    fail(file, lineNo, "malformed UTF-8 in a string");
                t.bytes += ch;
                i += n;
            }
            // A string must close on its own logical line; only a backslash at the line end can
            // carry it further.
            if (!closed)
                fail(file, lineNo, "unterminated string");
            out.push_back(std::move(t));
            continue;
        }
        // Values are limited to 32 bits. The test after each digit also keeps v from overflowing:
        // before the next digit it is at most 0xFFFFFFFF, and sixteen times that plus 15 fits
        // easily in 64 bits.
        if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t start = i;
            uint64_t v = 0;
            if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                i += 2;
                size_t digits = i;
                while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                    char h = s[i++];
                    v = v * 16 + (std::isdigit(static_cast<unsigned char>(h))
                                      ? h - '0'
                                      : (std::tolower(static_cast<unsigned char>(h)) - 'a' + 10));
                    if (v > 0xFFFFFFFFull)
                        fail(file, lineNo, "number too large");
                }
                if (i == digits)
                    fail(file, lineNo, "malformed number");
            } else {
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
                    v = v * 10 + (s[i++] - '0');
                    if (v > 0xFFFFFFFFull)
                        fail(file, lineNo, "number too large");
                }
            }
            // Suffixes may come in any order and number. L is remembered in isLong, U is accepted
            // without effect, and both stay in text.
            while (i < s.size() && (s[i] == 'L' || s[i] == 'l' || s[i] == 'U' || s[i] == 'u')) {
                if (s[i] == 'L' || s[i] == 'l')
                    t.isLong = true;
                ++i;
            }
            // A letter, digit or underscore stuck to the number is an error rather than a new
            // token: 12ab is reported as '12a'.
            if (i < s.size() && isIdentChar(s[i]))
                fail(file, lineNo, "malformed number '" + s.substr(start, i + 1 - start) + "'");
            t.kind = Tok::Number;
            t.value = static_cast<int64_t>(v);
            t.text = s.substr(start, i - start);
            out.push_back(std::move(t));
            continue;
        }
        if (isIdentStart(c)) {
            size_t start = i;
            while (i < s.size() && isIdentChar(s[i]))
                ++i;
            t.kind = Tok::Ident;
            t.text = s.substr(start, i - start);
            out.push_back(std::move(t));
            continue;
        }
        static const char* const twoChar[] = {"||", "&&", "==", "!=", "<=", ">=", "<<", ">>"};
        t.kind = Tok::Punct;
        t.text = std::string(1, c);
        // A two-character operator replaces the single character set above, so << is never read as
        // two < tokens. i then advances by the length of the text chosen.
        for (const char* op : twoChar)
            if (i + 1 < s.size() && s[i] == op[0] && s[i + 1] == op[1])
                t.text = op;
        // The list has no #, so a # after other text on a line ends here as an error.
        if (t.text.size() == 1 && std::string("{},|&+-*/%()~!<>^=;:?.[]'").find(c) == std::string::npos) {
            unsigned char u = static_cast<unsigned char>(c);
            fail(file, lineNo,
                 u >= 0x80 ? "non-ASCII text outside a string"
                           : std::string("unexpected character '") + c + "'");
        }
        i += t.text.size();
        out.push_back(std::move(t));
    }
}

// Appends t to out or, if it names a macro, the tokens of its body, each expanded in turn.
// activeMacros holds the names being replaced right now; such a name is copied as it stands, so
// "#define A A" yields A instead of recursing forever.
void Preprocessor::expand(const Token& t, std::vector<Token>& out, std::set<std::string>& activeMacros,
                          int depth) {
    if (t.kind == Tok::Ident) {
        auto it = macros_.find(t.text);
        if (it != macros_.end() && !activeMacros.count(t.text)) {
            // The error comes on use, not on definition, so headers may define macros with
            // arguments as long as no script text or condition names them.
            if (it->second.functionLike)
                fail(t.file, t.line, "macro '" + t.text + "' takes arguments, which scripts cannot use");
            // activeMacros already stops cycles; this bounds long chains of different macros.
            if (depth > 64)
                fail(t.file, t.line, "macros nest too deeply");
            std::vector<Token> body;
            bool inComment = false;
            // The body is stored as text and lexed at every use, so names in it take the values
            // they have at that point, and its tokens carry the file and line of the use. A block
            // comment left open in the body ends with it.
            lexLine(it->second.body, t.file, t.line, body, inComment);
            activeMacros.insert(t.text);
            for (const auto& b : body)
                expand(b, out, activeMacros, depth + 1);
            // Removing the name lets later tokens expand it again: with A defined as "B B", both B
            // are replaced.
            activeMacros.erase(t.text);
            return;
        }
    }
    out.push_back(t);
}

namespace {

// C-style expression of #if over already expanded tokens.
class CondEval {
public:
    // Deeper nesting than any script needs would only exhaust the stack.
    static constexpr int kMaxDepth = 256;
    // Keeps references only, so the token list and the preprocessor must outlive the object. The
    // list must not be empty, because bad falls back on its last token; evalCondition makes sure
    // of that.
    CondEval(const std::vector<Token>& t, const Preprocessor& pp) : t_(t), pp_(pp) {}
    int64_t run() {
        int64_t v = ternary();
        // The whole list has to be one expression, so a leftover token, as in "1 2", is an error.
        if (i_ < t_.size())
            bad("unexpected '" + t_[i_].text + "' in #if");
        return v;
    }

private:
    bool is(const char* op) const { return i_ < t_.size() && t_[i_].kind == Tok::Punct && t_[i_].text == op; }
    [[noreturn]] void bad(const std::string& why) const {
        // When the expression ends too early there is no current token, so the last one supplies
        // the position.
        const Token& at = t_[std::min(i_, t_.size() - 1)];
        pp_.fail(at.file, at.line, why);
    }
    // Both branches are evaluated whatever c is, since evaluating is what moves i_ past them. The
    // recursion makes a ? b : c ? d : e group to the right.
    int64_t ternary() {
        int64_t c = binary(1);
        if (is("?")) {
            ++i_;
            int64_t a = ternary();
            if (!is(":"))
                bad("':' expected in #if");
            ++i_;
            int64_t b = ternary();
            return c ? a : b;
        }
        return c;
    }
    // A higher number binds tighter. Anything that is not a binary operator, such as ")" or ":",
    // gets -1, which is below every minimum and so ends the loop in binary.
    static int prec(const std::string& op) {
        static const std::pair<const char*, int> table[] = {
            {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7},  {">", 7},
            {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10}};
        for (const auto& [o, p] : table)
            if (op == o)
                return p;
        return -1;
    }
    // Precedence climbing: the right side takes only operators that bind tighter than the current
    // one. In 1+2*3 the right side of + is read with minimum 10 and takes 2*3, giving 7. In 10-4-3
    // it stops at the second minus, so the loop computes 6 and then 3.
    int64_t binary(int minPrec) {
        int64_t lhs = unary();
        while (i_ < t_.size() && t_[i_].kind == Tok::Punct) {
            int p = prec(t_[i_].text);
            if (p < minPrec)
                break;
            std::string op = t_[i_++].text;
            int64_t rhs = binary(p + 1);
            // Tested before the operation, as integer division by zero is undefined in C++.
            if ((op == "/" || op == "%") && rhs == 0)
                bad("division by zero in #if");
            // Logical operators and comparisons give 0 or 1. Both sides have been computed by now,
            // also for || and &&. A shift count outside 0 to 62 gives 0.
            if (op == "||")
                lhs = lhs || rhs;
            else if (op == "&&")
                lhs = lhs && rhs;
            else if (op == "|")
                lhs |= rhs;
            else if (op == "^")
                lhs ^= rhs;
            else if (op == "&")
                lhs &= rhs;
            else if (op == "==")
                lhs = lhs == rhs;
            else if (op == "!=")
                lhs = lhs != rhs;
            else if (op == "<")
                lhs = lhs < rhs;
            else if (op == ">")
                lhs = lhs > rhs;
            else if (op == "<=")
                lhs = lhs <= rhs;
            else if (op == ">=")
                lhs = lhs >= rhs;
            else if (op == "<<")
                lhs = rhs >= 0 && rhs < 63 ? lhs << rhs : 0;
            else if (op == ">>")
                lhs = rhs >= 0 && rhs < 63 ? lhs >> rhs : 0;
            else if (op == "+")
                lhs += rhs;
            else if (op == "-")
                lhs -= rhs;
            else if (op == "*")
                lhs *= rhs;
            else if (op == "/")
                lhs /= rhs;
            else
                lhs %= rhs;
        }
        return lhs;
    }
    int64_t unary() {
        if (i_ >= t_.size())
            bad("#if expression ends early");
        const Token& t = t_[i_];
        // Parentheses and chains of prefix operators both recurse through here, so counting open
        // calls bounds them: "((1))" reaches depth 3.
        if (++depth_ > kMaxDepth)
            bad("#if expression nested deeper than " + std::to_string(kMaxDepth) + " levels at column " +
                std::to_string(t.column));
        // Lowers the count on every way out, so operands side by side do not add up and only real
        // nesting counts.
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth_};
        // A prefix operator applies to the next operand alone, so -2+3 is 1. Only a parenthesis
        // starts a full expression again.
        if (t.kind == Tok::Punct) {
            ++i_;
            if (t.text == "!")
                return !unary();
            if (t.text == "~")
                return ~unary();
            if (t.text == "-")
                return -unary();
            if (t.text == "+")
                return unary();
            if (t.text == "(") {
                int64_t v = ternary();
                if (!is(")"))
                    bad("')' expected in #if");
                ++i_;
                return v;
            }
            bad("unexpected '" + t.text + "' in #if");
        }
        ++i_;
        if (t.kind == Tok::Number)
            return t.value;
        if (t.kind == Tok::Ident)
            return 0; // an unknown name counts as 0, as in C
        bad("a string cannot be used in #if");
    }
    const std::vector<Token>& t_;
    const Preprocessor& pp_;
    // Index of the next token not yet consumed.
    size_t i_ = 0;
    int depth_ = 0;
};

} // namespace

int64_t Preprocessor::evalCondition(const std::string& text, int file, int line) {
    std::vector<Token> raw;
    bool inComment = false;
    lexLine(text, file, line, raw, inComment);
    std::vector<Token> resolved;
    // defined is answered before any expansion, because afterwards its name would be gone: with
    // FOO defined as 1, defined(FOO) would turn into defined(1). The answer is put in as a number
    // token, with or without parentheses around the name.
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i].kind == Tok::Ident && raw[i].text == "defined") {
            size_t j = i + 1;
            bool paren = j < raw.size() && raw[j].text == "(";
            if (paren)
                ++j;
            if (j >= raw.size() || raw[j].kind != Tok::Ident)
                fail(file, line, "defined needs a name");
            Token v;
            v.kind = Tok::Number;
            v.value = macros_.count(raw[j].text) ? 1 : 0;
            v.file = file;
            v.line = line;
            if (paren) {
                ++j;
                if (j >= raw.size() || raw[j].text != ")")
                    fail(file, line, "')' expected after defined(");
            }
            resolved.push_back(v);
            // j stands on the last token used, the name or the closing parenthesis, and the loop's
            // own step moves past it.
            i = j;
            continue;
        }
        resolved.push_back(raw[i]);
    }
    std::vector<Token> expanded;
    std::set<std::string> activeMacros;
    for (const auto& t : resolved)
        expand(t, expanded, activeMacros, 0);
    // Also reached when there was a name but its macro has an empty body.
    if (expanded.empty())
        fail(file, line, "#if without a condition");
    return CondEval(expanded, *this).run();
}

// Gets the text behind the #, with offset as the number of characters before it. Conditionals are
// handled first and in any state; the other directives only count in active text.
void Preprocessor::directive(const std::string& lineText, int file, int lineNo, int offset) {
    size_t i = 0;
    while (i < lineText.size() && (lineText[i] == ' ' || lineText[i] == '\t'))
        ++i;
    size_t start = i;
    while (i < lineText.size() && isIdentChar(lineText[i]))
        ++i;
    std::string name = lineText.substr(start, i - start);
    std::string rest = lineText.substr(i);
    // Comments after a directive do not belong to it.
    bool inString = false;
    // Slashes between quotes are kept, so an include of "a//b.h" stays whole.
    for (size_t k = 0; k < rest.size(); ++k) {
        if (rest[k] == '"')
            inString = !inString;
        if (!inString && rest[k] == '/' && k + 1 < rest.size() &&
            (rest[k + 1] == '/' || rest[k + 1] == '*')) {
            rest = rest.substr(0, k);
            break;
        }
    }
    // Counts the blanks between the directive name and its text, which trim removes. For "#if X",
    // offset 1, name length 2 and one blank make four blanks in front of X, which puts it at
    // column 5 as in the line.
    size_t lead = 0;
    while (lead < rest.size() && (rest[lead] == ' ' || rest[lead] == '\t'))
        ++lead;
    rest = trim(rest);
    // Blanks in front keep the columns of the expression those of the line.
    const std::string placed = std::string(static_cast<size_t>(offset) + i + lead, ' ') + rest;

    // Conditions inside skipped text are still pushed, so that each #endif closes its own #if.
    // Their expressions are not evaluated and cannot cause errors there.
    if (name == "if" || name == "ifdef" || name == "ifndef") {
        bool parent = active();
        bool value = false;
        if (parent) {
            if (name == "if") {
                value = evalCondition(placed, file, lineNo) != 0;
            } else {
                if (rest.empty() || !isIdentStart(rest[0]))
                    fail(file, lineNo, "#" + name + " needs a name");
                // The name ends at the first blank; text after it is ignored.
                std::string macro = rest.substr(0, rest.find_first_of(" \t"));
                value = macros_.count(macro) != 0;
                if (name == "ifndef")
                    value = !value;
            }
        }
        conds_.push_back(Cond{parent, parent && value, value, false, lineNo});
        return;
    }
    if (name == "elif" || name == "else" || name == "endif") {
        if (conds_.empty())
            fail(file, lineNo, "#" + name + " without #if");
        Cond& c = conds_.back();
        if (name == "endif") {
            conds_.pop_back();
            return;
        }
        // After #else only #endif may follow at this level.
        if (c.elseSeen)
            fail(file, lineNo, "#" + name + " after #else");
        // #else is chosen only if no earlier branch was.
        if (name == "else") {
            c.elseSeen = true;
            c.active = c.parentActive && !c.taken;
            c.taken = true;
        } else {
            // The expression is evaluated only while no branch has been taken and the surrounding
            // text is active. After "#if 1", the condition of an #elif is not even lexed.
            bool value = !c.taken && c.parentActive && evalCondition(placed, file, lineNo) != 0;
            c.active = value;
            c.taken = c.taken || value;
        }
        return;
    }
    // From here on, skipped text has no effect: even #error and unknown directives are passed
    // over.
    if (!active())
        return;
    if (name == "define") {
        size_t k = 0;
        if (rest.empty() || !isIdentStart(rest[0]))
            fail(file, lineNo, "#define needs a name");
        while (k < rest.size() && isIdentChar(rest[k]))
            ++k;
        std::string macro = rest.substr(0, k);
        Macro m;
        // Only a parenthesis directly behind the name starts a parameter list. "#define A(x) x"
        // takes arguments, while "#define A (1)" has the body (1).
        if (k < rest.size() && rest[k] == '(') {
            m.functionLike = true;
            size_t close = rest.find(')', k);
            m.body = close == std::string::npos ? std::string() : trim(rest.substr(close + 1));
        } else {
            m.body = trim(rest.substr(k));
        }
        // A later definition replaces an earlier one without complaint. A name without a body gets
        // empty text here, not 1 as in the constructor.
        macros_[macro] = m;
        return;
    }
    if (name == "undef") {
        macros_.erase(rest);
        return;
    }
    if (name == "include") {
        if (rest.size() < 2 || !((rest[0] == '"' && rest.find('"', 1) != std::string::npos) ||
                                 (rest[0] == '<' && rest.find('>', 1) != std::string::npos)))
            fail(file, lineNo, "#include needs a file name in quotes or angle brackets");
        bool systemForm = rest[0] == '<';
        // The length is the position of the closing mark less one: in <a.h> it stands at 4, which
        // leaves the three characters a.h.
        std::string inc = rest.substr(1, rest.find(systemForm ? '>' : '"', 1) - 1);
        fs::path found = findFile(inc, file, systemForm);
        // The search comes first, so a real file named windows.h is read if one is found. Only
        // when there is none does a platform name count as included, judged without its folders.
        if (found.empty()) {
            if (isPlatformHeader(fs::path(inc).filename().string()))
                return;
            fail(file, lineNo, "cannot open include file '" + inc + "'");
        }
        // This also stops a file that keeps including itself.
        if (depth_ >= 32)
            fail(file, lineNo, "includes nest too deeply");
        std::ifstream in(found, std::ios::binary);
        if (!in)
            fail(file, lineNo, "cannot open include file '" + inc + "'");
        std::stringstream ss;
        ss << in.rdbuf();
        if (dependencies_)
            dependencies_->insert(found);
        // These entries stay after the include is done, because tokens refer to their file by
        // index.
        files.push_back(found.string());
        folders.push_back(found.parent_path());
        int sub = static_cast<int>(files.size()) - 1;
        bool ok;
        std::string text = decodeSource(ss.str(), ok);
        if (!ok)
            fail(sub, 1, "the file is not valid UTF-16");
        ++depth_;
        // Position, line number and comment state are locals of process, so the including file
        // goes on at its next line when this call returns.
        process(text, sub, headerModeFor(found));
        --depth_;
        return;
    }
    // Accepted without effect; a # alone on its line ends up here too.
    if (name == "pragma" || name == "line" || name.empty())
        return;
    if (name == "error")
        fail(file, lineNo, "#error " + rest);
    fail(file, lineNo, "unknown directive #" + name);
}

} // namespace vkr::rc
