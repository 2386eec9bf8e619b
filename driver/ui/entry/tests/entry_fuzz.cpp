// DEVMODE header pairs through the version conversion, and status-module replies through the reply
// reader: neither may read or write past the sizes the input announces.
#include "entry/dev_mode_convert.h"
#include "entry/monitor_launch.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9)
        return 0;
    if (data[0] & 1) {
        // A reply of the rest's size whose slots point into it (by the low byte of each slot) or anywhere.
        const size_t n = size - 1;
        std::unique_ptr<BYTE[]> reply(new BYTE[n]);
        std::memcpy(reply.get(), data + 1, n);
        for (size_t slot : {size_t(0), size_t(24), size_t(32), size_t(60)}) {
            if (slot + sizeof(UINT_PTR) <= n && (data[0] & 2)) {
                const UINT_PTR p = reinterpret_cast<UINT_PTR>(reply.get()) + (reply[slot] % (n + 8));
                std::memcpy(reply.get() + slot, &p, sizeof p);
            }
            ReplyString(reply.get(), n, slot);
        }
        return 0;
    }
    // Two headers (version, size, extra of each) from the input; the blocks are exactly as large as
    // they announce, filled from the rest.
    if (size < 13)
        return 0;
    auto word = [&](size_t i) { return WORD(data[1 + 2 * i] | (data[2 + 2 * i] << 8)); };
    const WORD sv = word(0), tv = word(1), ss = WORD(word(2) % 400), se = WORD(word(3) % 20000),
               ts = WORD(word(4) % 400), te = WORD(word(5) % 20000);
    const size_t sourceBytes = std::max<size_t>(size_t(ss) + se, 72),
                 targetBytes = std::max<size_t>(size_t(ts) + te, 72);
    std::unique_ptr<BYTE[]> source(new BYTE[sourceBytes]()), target(new BYTE[targetBytes]());
    std::memcpy(source.get(), data, std::min(size, sourceBytes));
    auto* s = reinterpret_cast<DEVMODEW*>(source.get());
    auto* t = reinterpret_cast<DEVMODEW*>(target.get());
    s->dmDriverVersion = sv;
    s->dmSize = ss;
    s->dmDriverExtra = se;
    t->dmDriverVersion = tv;
    t->dmSize = ts;
    t->dmDriverExtra = te;
    ConvertDevModeVersion(s, t);
    CopyDevModeToCaller(s, t, t, DWORD(targetBytes));
    return 0;
}
