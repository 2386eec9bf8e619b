// libFuzzer target: random sequences of commands 200 to 245 against the stand-in's function tables,
// with sizes, payload bytes and handles taken from earlier replies or made up.
#include "escape_instance.h"
#include "fake_printface/fake_table.h"
#include "pic_interface.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reads the fuzzer's bytes from front to back. Past the end byte() returns 0 instead of failing,
// so a short input still yields a complete script. word() puts the low byte first whatever the
// host's byte order: 01 02 00 00 gives 513.
struct Input {
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    bool done() const { return at >= size; }
};

// The first-call payload sizes of each command (the exchange commands' smallest form).
struct Shape {
    int32_t in, out;
};
// 204 is the one number in 200..245 without a case, so it gets the default of two empty buffers.
// The caller may replace either size before the call.
Shape shapeOf(int32_t command) {
    switch (command) {
    case 200:
    case 202:
        return {48, 1624};
    case 201:
    case 203:
        return {48, 2152};
    case 205:
        return {2120, 2120};
    case 206:
    case 240:
        return {40, 2128};
    case 207:
    case 241:
        return {40, 3184};
    case 208:
    case 242:
        return {40, 0};
    case 209:
        return {552, 8};
    case 210:
        return {1080, 8};
    case 211:
    case 245:
        return {8, 0};
    case 212:
    case 214:
        return {112, 0};
    case 213:
    case 215:
        return {144, 0};
    case 216:
        return {40, 104};
    case 217:
        return {40, 136};
    case 218:
        return {40, 200};
    case 219:
        return {40, 296};
    case 220:
        return {560, 2776};
    case 221:
        return {1088, 3304};
    case 222:
    case 223:
        return {1072, 1072};
    case 224:
        return {1576, 0};
    case 225:
        return {2104, 0};
    case 226:
        return {2136, 2136};
    case 227:
        return {3192, 3192};
    case 228:
        return {560, 544};
    case 229:
        return {1088, 1072};
    case 230:
    case 231:
        return {8, 8};
    case 232:
        return {0, 16};
    case 233:
    case 234:
        return {1136, 1136};
    case 235:
    case 236:
        return {1048, 1048};
    case 237:
        return {32, 40};
    case 238:
        return {48, 0};
    case 239:
        return {2112, 2112};
    case 243:
        return {1064, 8};
    case 244:
        return {2120, 8};
    default:
        return {0, 0};
    }
}

// Bounds the made-up buffer sizes: a random word taken modulo this gives 0 to 65535, and a size
// taken from an earlier reply is clamped to 0..65536.
constexpr int32_t kLargest = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input{data, size};
    escfake::TableScript& script = escfake::Script();
    // The script lives outside this function, so it is reset first; otherwise an input could
    // behave differently depending on what ran before it.
    script = escfake::TableScript{};
    const uint32_t ansiMask = input.word(), wideMask = input.word();
    for (int n = 1; n < escfake::kSlots; ++n) {
        script.filled[0][n] = ansiMask >> n & 1;
        // A slot without two forms is filled in both tables or in neither, following the ANSI bit.
        script.filled[1][n] = escape::kSlotHasTwoForms[n] ? (wideMask >> n & 1) != 0 : script.filled[0][n];
        const uint8_t a = input.byte();
        // One byte gives a slot at most one nonzero answer: remainder 1 puts 5 in the first row, 2
        // puts 11 and 3 puts 10 in the second. A byte of 9 has remainder 1.
        script.answer[0][n] = a % 8 == 1 ? 5 : 0;
        script.answer[1][n] = a % 8 == 2 ? 11 : a % 8 == 3 ? 10 : 0;
    }
    script.count = input.byte() % 5;
    script.rawLength = input.byte() % 24;

    {
        // The enclosing block ends the instance's life before ReleaseAll() runs below.
        escape::EscapeInstance instance;
        int context = 0;
        void *ansi[130] = {}, *wide[130] = {};
        escfake::FillTable(ansi, false, &context);
        escfake::FillTable(wide, true, &context);
        instance.binding->CopyFunctionTableA(reinterpret_cast<escape::PicFunctionTable*>(ansi));
        instance.binding->CopyFunctionTableW(reinterpret_cast<escape::PicFunctionTable*>(wide));

        // These three entries survive the trimming below, so 0, 16 and -1 can be drawn at every
        // step.
        std::vector<int64_t> seen = {0, 16, -1};
        for (int step = 0; step < 24 && !input.done(); ++step) {
            const int32_t command = 200 + input.byte() % 46;
            // Bit 0 makes up the input size, bit 1 the output size, bit 2 patches in earlier reply
            // words, and bit 3, which counts only together with bit 2, ties the output size to the
            // leading word.
            const uint8_t how = input.byte();
            Shape s = shapeOf(command);
            if (how & 1)
                s.in = int32_t(input.word() % kLargest);
            if (how & 2)
                s.out = int32_t(input.word() % kLargest);
            std::vector<uint8_t> in(size_t(s.in));
            for (auto& b : in)
                b = input.done() ? 0 : input.byte();
            // Words of the two-call header from earlier replies: the size word, handles and counts.
            auto patch = [&](size_t at) {
                // A patch needs eight whole bytes at its offset; shorter payloads are left alone.
                if (in.size() >= at + 8 && !seen.empty()) {
                    const int64_t v = seen[input.byte() % seen.size()];
                    std::memcpy(in.data() + at, &v, 8);
                }
            };
            if (how & 4) {
                patch(0);
                patch(16);
                patch(24);
                if (how & 8 && in.size() >= 4) {
                    // Makes the leading word and the real output size agree, as in the second of
                    // two calls. A drawn 16 gives word 16 and 16 output bytes; -1 stays -1 in the
                    // payload but gives an empty buffer.
                    const int32_t word = int32_t(seen[input.byte() % seen.size()]);
                    std::memcpy(in.data(), &word, 4);
                    s.out = std::clamp(word, 0, kLargest);
                }
            }
            std::vector<uint8_t> out(size_t(s.out));
            escape::CommandCall call{command, s.in, in.empty() ? nullptr : in.data(), s.out,
                                     out.empty() ? nullptr : out.data()};
            instance.Dispatch(command, call);
            // The reply's first four 8-byte words are kept whatever the command returned. out
            // starts zeroed, so words that were not written come back as 0.
            for (size_t at : {0, 8, 16, 24})
                if (out.size() >= at + 8) {
                    int64_t v;
                    std::memcpy(&v, out.data() + at, 8);
                    seen.push_back(v);
                }
            // A step adds at most four entries, so the list never exceeds 68. Dropping 32 from
            // index 3 on removes the oldest replies and keeps the three fixed values and the
            // newest replies.
            if (seen.size() > 64)
                seen.erase(seen.begin() + 3, seen.begin() + 35);
        }
    }
    escfake::ReleaseAll();
    return 0;
}
