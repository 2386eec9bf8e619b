#include "cmdline.h"

namespace vkr::kernel {

namespace {
bool blank(char16_t c) {
    return c == u' ' || c == u'\t';
}
} // namespace

std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> args;
    size_t i = 0;
    const size_t n = line.size();
    // The program name: no escapes, and a leading blank gives an empty name, as Windows does.
    std::u16string program;
    if (i < n && line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"')
            program += line[i++];
        if (i < n)
            ++i;
    } else {
        while (i < n && !blank(line[i]))
            program += line[i++];
    }
    args.push_back(std::move(program));
    for (;;) {
        while (i < n && blank(line[i]))
            ++i;
        if (i >= n)
            break;
        std::u16string arg;
        bool quoted = false;
        while (i < n && (quoted || !blank(line[i]))) {
            if (line[i] == u'\\') {
                size_t slashes = 0;
                while (i < n && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == u'"') {
                    arg.append(slashes / 2, u'\\');
                    if (slashes % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, u'\\');
                }
            } else if (line[i] == u'"') {
                ++i;
                if (quoted && i < n && line[i] == u'"') {
                    arg += u'"'; // a doubled quote inside quotes is one literal quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else {
                arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::u16string_view programToken(std::u16string_view line, bool* quoted) {
    size_t i = 0;
    while (i < line.size() && blank(line[i]))
        ++i;
    line.remove_prefix(i);
    if (!line.empty() && line[0] == u'"') {
        *quoted = true;
        size_t end = line.find(u'"', 1);
        return line.substr(1, end == std::u16string_view::npos ? std::u16string_view::npos : end - 1);
    }
    *quoted = false;
    return line;
}

std::u16string quoteArgument(std::u16string_view argument) {
    if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string_view::npos)
        return std::u16string(argument);
    std::u16string out = u"\"";
    size_t slashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        if (c == u'"') {
            out.append(slashes * 2 + 1, u'\\');
        } else {
            out.append(slashes, u'\\');
        }
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, u'\\');
    out += u'"';
    return out;
}

} // namespace vkr::kernel
