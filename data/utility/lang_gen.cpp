// Turns a UTF-8 language source into the file the utility reads: UTF-16LE with a byte-order mark and
// CR LF line ends. Bad UTF-8 stops the build rather than putting replacement characters on screen.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool decode(const std::string& in, std::u16string& out, size_t& bad) {
    for (size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i]);
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > in.size()) {
            bad = i;
            return false;
        }
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(in[i + k]);
            if ((t >> 6) != 0x2) {
                bad = i;
                return false;
            }
            c = (c << 6) | (t & 0x3F);
        }
        constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            bad = i;
            return false;
        }
        if (c == U'\r') {
            // Line ends are written as CR LF whatever the source used.
        } else if (c == U'\n') {
            out += u"\r\n";
        } else if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lang_gen SOURCE.ini TARGET.DAT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "lang_gen: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::u16string text;
    size_t bad = 0;
    if (!decode(bytes, text, bad)) {
        std::fprintf(stderr, "lang_gen: %s: not UTF-8 at byte %zu\n", argv[1], bad);
        return 1;
    }
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    const std::filesystem::path target(argv[2]);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    // Written beside the target and renamed, so an interrupted build never leaves half a file.
    const std::filesystem::path part = target.string() + ".part";
    {
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        f.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!f.flush()) {
            std::fprintf(stderr, "lang_gen: cannot write %s\n", part.c_str());
            return 1;
        }
    }
    std::filesystem::rename(part, target, ec);
    if (ec) {
        std::fprintf(stderr, "lang_gen: cannot write %s: %s\n", argv[2], ec.message().c_str());
        return 1;
    }
    return 0;
}
