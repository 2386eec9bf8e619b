// Any bytes as host writes to the 1284.4 peripheral and as a plain-channel stream with RCC frames:
// every write is answered or refused, and every packet the peripheral sends has a whole header.
#include "d4_peripheral.h"
#include "rcc_dialogue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const sim::State state;
    static const sim::DeviceModel model = [] {
        sim::DeviceModel m;
        m.key = 12345;
        return m;
    }();
    sim::D4Peripheral d4(512, [](uint8_t, const sim::Bytes& p) { return p; });
    static const uint8_t magic[] = "\x00\x00\x00\x1B\x01@OJL 1284.4\n@OJL\n@OJL\n";
    sim::Bytes out;
    d4.write(magic, 27, state, out);
    // The first byte cuts the rest into writes.
    size_t piece = size ? data[0] % 32 + 1 : 1;
    for (size_t i = 1; i < size; i += piece) {
        size_t n = std::min(piece, size - i);
        out.clear();
        d4.write(data + i, n, state, out);
        for (size_t at = 0; at < out.size();) {
            if (out.size() - at < 6)
                std::abort();
            size_t length = static_cast<size_t>(out[at + 2] << 8 | out[at + 3]);
            if (length < 6 || at + length > out.size())
                std::abort();
            at += length;
        }
    }
    // The same bytes with the flash behind the dialogue: record transfers are checked and staged.
    static sim::FirmwareStore store(model, {});
    sim::PlainDialogue dialogue(sim::DeviceFacts{&model, "VK-R2200", "MFG:Orvex;", &store, "fuzz", true});
    sim::Bytes answers, printData;
    for (size_t i = 0; i < size; i += piece)
        dialogue.feed(data + i, std::min(piece, size - i), state, answers, printData, (data[i] & 0x80) != 0);
    dialogue.flush(printData);
    if (printData.size() > size)
        std::abort();
    // And as a firmware stream, whole and cut short: taken writes stay inside the flash.
    sim::Bytes stream(data, data + size);
    sim::JudgeContext ctx = store.context(state);
    for (bool whole : {true, false}) {
        sim::Verdict v = sim::judgeStream(stream, ctx, whole);
        sim::Flash check(ctx.layout);
        for (const auto& [address, bytes] : v.writes)
            if (!check.inside(address, bytes.size()))
                std::abort();
    }
    return 0;
}
