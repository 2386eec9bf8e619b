// rcc-probe [--com N] [--baud INDEX] [--command HEX]
// Opens COMn (kind 0, synchronous) through the handle API, switches the printer to the firmware language,
// sends one RCC request (0x70 unless told) and prints the reply up to its form feed. The baud index is the
// port descriptor's (3: 9600, the printer's own until told otherwise).
#include "vkccc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "rcc-probe: %s\nusage: rcc-probe [--com N] [--baud INDEX] [--command HEX]\n", why);
    return 2;
}

// The text must be a number from its first to its last character and lie within low to high;
// otherwise `out` keeps its default. A text too large for a long comes back from strtol as the
// largest or smallest long, which the ranges used here refuse.
bool number(const char* text, int base, long low, long high, long* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, base);
    if (!*text || *end || v < low || v > high)
        return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    long com = 3, baud = 3, command = 0x70;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return usage("an option lacks its value");
        const char* v = argv[++i];
        // One chain tests each option: a known name gives true when its value is bad, an unknown
        // name ends at the last true, and both lead to the usage text.
        if (a == "--com" ? !number(v, 10, 1, 256, &com)
            : a == "--baud" ? !number(v, 10, -2, 7, &baud)
            : a == "--command" ? !number(v, 16, 0, 255, &command)
                               : true)
            return usage(("bad option or value: " + a).c_str());
    }

    VKCCC_Attach();
    int rc = 1;
    int32_t h = VKCCC_Create(kPortCom);
    PortDescriptor d{};
    d.kind = kPortCom;
    d.syncMode = 1;
    // The descriptor counts ports from zero, so COM3 becomes index 2.
    d.comIndex = static_cast<int32_t>(com - 1);
    d.baudIndex = static_cast<int32_t>(baud);
    d.dataBits = 8;
    d.readTotalConstant = 2000;
    d.writeTotalConstant = 2000;
    if (VKCCC_SetParameters(h, &d) != 1 || VKCCC_Open(h) != 1) {
        std::fprintf(stderr, "rcc-probe: COM%ld cannot be opened\n", com);
    } else {
        // The last three bytes are the request, its complement and the request rotated right by
        // one bit: 0x70 gives 0x8F and 0x38, 0x71 gives 0x8E and 0xB8.
        auto c = static_cast<uint8_t>(command);
        const uint8_t frame[] = {0x1B, 0x7C, 0x00, 0x05, 0x00, 0x00, 0x00,
                                 c,    static_cast<uint8_t>(~c), static_cast<uint8_t>((c >> 1) | (c << 7))};
        static const char enter[] = "\x1B\x01@OJL ENTER LANGUAGE = RCC\r\n";
        int32_t written = 0;
        // The language switch has to go out before the frame; if it fails, the frame is not sent
        // at all.
        if (VKCCC_Write(h, 0, enter, sizeof enter - 1, &written) != 1 ||
            VKCCC_Write(h, 0, frame, sizeof frame, &written) != 1) {
            std::fprintf(stderr, "rcc-probe: the request was not sent (%d of %zu bytes)\n", written, sizeof frame);
        } else {
            std::string reply;
            uint8_t b = 0;
            int32_t got = 0;
            // Reading one byte at a time lets the loop stop at the form feed without waiting for
            // more. A failed or empty read, or 4096 bytes, ends it too.
            while (reply.size() < 4096 && VKCCC_Read(h, &b, 1, &got) == 1 && got == 1) {
                if (b == 0x0C)
                    break;
                reply += static_cast<char>(b);
            }
            if (reply.empty()) {
                std::fprintf(stderr, "rcc-probe: no reply within 2 s\n");
            } else {
                std::printf("%s\n", reply.c_str());
                rc = 0;
            }
        }
        VKCCC_Close(h);
    }
    VKCCC_Destroy(h);
    VKCCC_Detach();
    return rc;
}
