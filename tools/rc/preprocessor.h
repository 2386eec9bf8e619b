// Lexer and preprocessor of resource scripts: #include, #define/#undef, conditionals; object-like
// macros expand into the token stream that the parser reads.
#pragma once

#include "rc.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vkr::rc {

enum class Tok { Ident, Number, String, Punct, End };

struct Token {
    Tok kind = Tok::End;
    std::string text;    // identifier, punctuation or the number as written
    int64_t value = 0;   // numbers
    bool isLong = false; // number written with an L suffix
    std::u16string str;  // strings, decoded
    std::string bytes;   // narrow strings: the bytes they stand for
    bool wide = false;
    int file = 0;
    int line = 0;
    int column = 0; // 1-based, 0 when unknown
};

class Preprocessor {
public:
    Preprocessor(const Options& options, std::set<std::filesystem::path>* dependencies);

    void runFile(const std::filesystem::path& path);
    void runText(const std::string& text, const std::string& displayName,
                 const std::filesystem::path& folder);

    std::vector<Token> tokens;
    std::vector<std::string> files; // display names by index
    std::vector<std::filesystem::path> folders;

    // Finds a file named by the script: the script's folder first, then the include folders.
    std::filesystem::path findFile(const std::string& name, int fromFile, bool systemForm) const;
    [[noreturn]] void fail(int file, int line, const std::string& reason) const;

private:
    struct Macro {
        std::string body;
        bool functionLike = false;
    };
    struct Cond {
        bool parentActive;
        bool active;
        bool taken;
        bool elseSeen;
        int line;
    };

    void process(const std::string& text, int file, bool headerMode);
    // offset: the column (0-based) where line starts in the physical line.
    void directive(const std::string& line, int file, int lineNo, int offset);
    void lexLine(const std::string& line, int file, int lineNo, std::vector<Token>& out, bool& inComment);
    void expand(const Token& t, std::vector<Token>& out, std::set<std::string>& active, int depth);
    int64_t evalCondition(const std::string& text, int file, int line);
    bool active() const { return conds_.empty() || conds_.back().active; }

    const Options& options_;
    std::set<std::filesystem::path>* dependencies_;
    std::map<std::string, Macro> macros_;
    std::vector<Cond> conds_;
    int depth_ = 0;
};

// UTF-8 to UTF-16; false on malformed input.
bool utf8ToUtf16(const std::string& in, std::u16string& out);

} // namespace vkr::rc
