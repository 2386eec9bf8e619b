// Resource scripts: the statement dispatch and the compile entry points; each statement family has
// its file (compiler_*.cpp), the bundle layout is bundle.cpp.
#include "compiler.h"

namespace fs = std::filesystem;

namespace vkr::rc {

// Turns resource scripts into lists of resources: the script is preprocessed completely, then its
// tokens are read statement by statement. Both entry points end in the same helper, which runs a
// compiler over the preprocessor's tokens. A top-level statement changes the language, fills a
// string table, gives an ignored option or declares a resource; for a resource, the name, type and
// memory flags are read before the rest goes to the handler of its kind. The ordering of ids,
// numbers before names, also decides the order of the resources in the result.
bool Id::operator<(const Id& o) const {
    if (isName() != o.isName())
        return !isName(); // ids sort before names
    if (isName())
        return text < o.text;
    return number < o.number;
}

namespace detail {

void Compiler::statement() {
    const Token& first = peek();
    if (acceptKw("LANGUAGE")) {
        language_ = languagePair();
        return;
    }
    if (acceptKw("STRINGTABLE")) {
        stringTable(first);
        return;
    }
    // The value is parsed, so a malformed one still fails, and then dropped.
    if (isKw("CHARACTERISTICS") || isKw("VERSION")) {
        ++i_;
        number();
        return;
    }
    // Checked before the name is read, because nameOrId would accept BEGIN as a resource name.
    if (isBegin() || isEndTok())
        fail("BEGIN or END outside a resource");
    Id name = nameOrId();
    const Token& typeTok = peek();
    if (typeTok.kind == Tok::End)
        failAt(first, "resource without a type");
    // The bits of MOVEABLE, PURE and DISCARDABLE together; a FIXED after the type, for example,
    // leaves 0x0020.
    uint16_t flags = 0x1030;
    // A copy: the handlers get it by value, so a change made for one resource does not reach
    // language_ and the resources after it.
    uint16_t lang = language_;
    static const char* const kinds[] = {"DIALOGEX",  "DIALOG", "MENUEX",       "MENU",    "ACCELERATORS",
                                        "BITMAP",    "ICON",   "CURSOR",       "RCDATA",  "VERSIONINFO",
                                        "FONT",      "HTML",   "MESSAGETABLE", "TOOLBAR", "DLGINIT",
                                        "ANICURSOR", "ANIICON"};
    std::string kind;
    // kwIs compares whole words, so DIALOG does not match a DIALOGEX token and the order of the
    // table has no effect.
    for (const char* k : kinds)
        if (kwIs(typeTok, k)) {
            kind = k;
            break;
        }
    // A word outside the table stays unread, because the last branch below reads it as a custom
    // type.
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
            // Upper case as for resource names, so wave and WAVE give the same type.
            type.text = upperAscii(fromAscii(typeTok.text));
        } else if (typeTok.kind == Tok::String) {
            ++i_;
            if (typeTok.str.empty())
                failAt(typeTok, "empty resource type");
            type.text = upperAscii(typeTok.str);
        } else if (typeTok.kind == Tok::Number || isPunct("(")) {
            // Reads a whole expression, so (200 + 41) gives type 241.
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

} // namespace detail

namespace {

using detail::Compiler;

// Needs a preprocessor that has already run. dependencies may be null; when run() throws, the
// files the compiler itself had read are not added to it.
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
    // The preprocessor must run before compileWith and live until it returns, since the compiler
    // reads its token list by reference.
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

} // namespace vkr::rc
