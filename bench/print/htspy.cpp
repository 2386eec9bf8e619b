// A halftoning library for the benchmark, named as the job's halftoning module in the data file. It
// runs in the benchmark's own process and is steered through its 600 entries:
// - forward: 1 to 7 go to the real Halftoner unchanged;
// - null: the page set-up and `Halftone` answer at once without work (the plane order still comes
//   from Halftoner), so that a band writer costs only its own conversion and filtering;
// - record: as forward, and every `Halftone` call of the first page is kept with its source lines and
//   the plane lines it wrote. At that page's OxhtInit a second handle is made on the same record;
//   HtSpyReplay sends the kept calls through it once.
#include "ht_records.h"

#include "vkr/win/modules.h"
#include "vkr/win/types.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using halftone::HalftoneHandle;
using halftone::HalftoneInitRecord;

using InitFn = int32_t (*)(HalftoneHandle**, int32_t, const HalftoneInitRecord*);
using EndFn = int32_t (*)(HalftoneHandle*);
using HalftoneFn = int32_t (*)(HalftoneHandle*, const uint8_t* const*, uint8_t* const*, uint64_t, int32_t,
                               int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
using PageEndFn = int32_t (*)(HalftoneHandle*);
using WorkSizeFn = int64_t (*)(HalftoneHandle*);
using ColorOrderFn = int64_t (*)(uint8_t*, int32_t, int32_t, const HalftoneInitRecord*);
using ColorNumFn = int32_t (*)(int32_t);

enum Mode : int32_t { kForward = 0, kNull = 1, kRecord = 2 };

struct Call {
    uint64_t stride = 0;
    int32_t firstPixel = 0, pixelCount = 0, xPosition = 0, lineCount = 0, lineNumber = 0, extra[2] = {};
    std::vector<uint8_t> source[4];
    bool sourceGiven[4] = {};
    size_t outAt[4] = {}; // each output pointer's place in the replay's block
    bool outGiven[4] = {};
    std::vector<uint8_t> written; // per written line and plane, its bytes
};

struct Spy {
    std::string target;
    Mode mode = kForward;
    HMODULE halftoner = nullptr;
    InitFn init = nullptr;
    EndFn end = nullptr;
    HalftoneFn halftone = nullptr;
    PageEndFn pageEnd = nullptr;
    WorkSizeFn workSize = nullptr;
    ColorOrderFn colorOrder = nullptr;
    ColorNumFn colorNum = nullptr;

    std::string error;
    HalftoneHandle* recorded = nullptr; // the live page's handle while its calls are kept
    HalftoneHandle* kept = nullptr;
    bool done = false;
    int planes = 1, bits = 1, columns = 1;
    std::vector<Call> calls;
    size_t blockBytes = 0;
    std::vector<uint8_t> block;
    bool matched = false;

    bool bind() {
        if (halftoner)
            return true;
        halftoner = LoadLibraryA(target.c_str());
        if (!halftoner) {
            error = "cannot load Halftoner from " + target;
            return false;
        }
        auto at = [&](int n) { return GetProcAddress(halftoner, reinterpret_cast<LPCSTR>(uintptr_t(n))); };
        init = reinterpret_cast<InitFn>(at(1));
        end = reinterpret_cast<EndFn>(at(2));
        halftone = reinterpret_cast<HalftoneFn>(at(3));
        pageEnd = reinterpret_cast<PageEndFn>(at(4));
        workSize = reinterpret_cast<WorkSizeFn>(at(5));
        colorOrder = reinterpret_cast<ColorOrderFn>(at(6));
        colorNum = reinterpret_cast<ColorNumFn>(at(7));
        if (!init || !end || !halftone || !pageEnd || !workSize || !colorOrder || !colorNum) {
            error = "Halftoner lacks its entries";
            return false;
        }
        return true;
    }
};

Spy spy;
HalftoneHandle nullHandle{};
int32_t nullCalls = 0;

// Bytes of a plane line from the run's first dot on.
size_t planeBytes(const Call& c) {
    const int perByte = 8 / spy.bits;
    return size_t(c.firstPixel + c.pixelCount + perByte - 1) / perByte;
}

void keepCall(const uint8_t* const* source, uint8_t* const* out, uint64_t stride, int32_t firstPixel,
              int32_t pixelCount, int32_t xPosition, int32_t lineCount, int32_t lineNumber, int32_t a, int32_t b) {
    Call c;
    c.stride = stride;
    c.firstPixel = firstPixel;
    c.pixelCount = pixelCount;
    c.xPosition = xPosition;
    c.lineCount = lineCount;
    c.lineNumber = lineNumber;
    c.extra[0] = a;
    c.extra[1] = b;
    // Colour pixels are four bytes, grey ones (a job without plane stride) one; second images one.
    const size_t pixels = size_t(std::max(0, pixelCount) + spy.columns - 1) / spy.columns;
    const size_t pixelBytes = stride == 0 ? 1 : 4;
    for (int i = 0; i < 4; ++i) {
        if (!source || !source[i])
            continue;
        // The widening tail of four bytes behind the run is part of the line.
        const size_t n = (i < 2 ? pixels * pixelBytes : pixels) + 4;
        c.sourceGiven[i] = true;
        c.source[i].assign(source[i], source[i] + n);
        c.source[i].resize(n + 16, 0);
    }
    const int planes = stride == 0 ? 1 : spy.planes;
    const uint8_t* first = nullptr;
    for (int i = 0; i < 4; ++i)
        if (out && out[i] && (!first || out[i] < first))
            first = out[i];
    for (int i = 0; i < 4; ++i) {
        if (!out || !out[i])
            continue;
        c.outGiven[i] = true;
        c.outAt[i] = size_t(out[i] - first);
        spy.blockBytes = std::max(spy.blockBytes, c.outAt[i] + size_t(planes - 1) * stride + planeBytes(c) + 8);
    }
    spy.calls.push_back(std::move(c));
}

void keepWritten(uint8_t* const* out) {
    Call& c = spy.calls.back();
    const int planes = c.stride == 0 ? 1 : spy.planes;
    for (int j = 0; j < c.lineCount && j < 2; ++j)
        for (int p = 0; p < planes; ++p)
            if (out && out[j])
                c.written.insert(c.written.end(), out[j] + p * c.stride, out[j] + p * c.stride + planeBytes(c));
}

} // namespace

VKR_API int32_t OxhtInit(HalftoneHandle** handle, int32_t version, const HalftoneInitRecord* record) {
    if (spy.mode == kNull) {
        *handle = &nullHandle;
        return 0;
    }
    if (!spy.bind())
        return halftone::HT_MISSING;
    const int32_t r = spy.init(handle, version, record);
    if (r == 0 && spy.mode == kRecord && !spy.done && !spy.recorded && record && record->output) {
        if (spy.init(&spy.kept, version, record) != 0) {
            spy.kept = nullptr;
            spy.error = "Halftoner refused a second handle on the page's record";
            return r;
        }
        spy.recorded = *handle;
        uint8_t codes[16] = {};
        const int64_t planes = spy.colorOrder(codes, 16, version, record);
        spy.planes = planes > 0 && planes <= 16 ? int(planes) : 1;
        spy.bits = record->output->outBits == 1 ? 1 : 2;
        const int pattern = record->output->columnPattern;
        spy.columns = pattern == 1 || pattern == 3 || pattern == 7 || pattern == 15 ? pattern + 1 : 1;
    }
    return r;
}

VKR_API int32_t OxhtEnd(HalftoneHandle* handle) {
    if (handle == &nullHandle)
        return 0;
    if (handle && handle == spy.recorded) {
        spy.recorded = nullptr;
        spy.done = true;
    }
    return spy.end(handle);
}

VKR_API int32_t Halftone(HalftoneHandle* handle, const uint8_t* const* source, uint8_t* const* out,
                         uint64_t stride, int32_t firstPixel, int32_t pixelCount, int32_t xPosition,
                         int32_t lineCount, int32_t lineNumber, int32_t a, int32_t b) {
    if (handle == &nullHandle) {
        ++nullCalls;
        return 0;
    }
    const bool keep = handle && handle == spy.recorded;
    if (keep)
        keepCall(source, out, stride, firstPixel, pixelCount, xPosition, lineCount, lineNumber, a, b);
    const int32_t r = spy.halftone(handle, source, out, stride, firstPixel, pixelCount, xPosition, lineCount,
                                   lineNumber, a, b);
    if (keep)
        keepWritten(out);
    return r;
}

VKR_API int32_t HalftonePageEnd(HalftoneHandle* handle) {
    if (handle == &nullHandle)
        return 0;
    return spy.pageEnd(handle);
}

VKR_API int64_t OxhtWorkSize(HalftoneHandle* handle) {
    if (handle == &nullHandle)
        return 0;
    return spy.workSize(handle);
}

VKR_API int64_t HalftoneOutColorOrder(uint8_t* buffer, int32_t length, int32_t version,
                                      const HalftoneInitRecord* record) {
    if (!spy.bind())
        return -1;
    return spy.colorOrder(buffer, length, version, record);
}

VKR_API int32_t HalftoneOutColorNum(int32_t inkConfig) {
    if (!spy.bind())
        return 0;
    return spy.colorNum(inkConfig);
}

// The real Halftoner (a path) and the mode.
VKR_API void HtSpyConfigure(const char* target, int32_t mode) {
    spy.target = target ? target : "";
    spy.mode = Mode(mode);
    spy.error.clear();
    nullCalls = 0;
}

VKR_API const char* HtSpyError() {
    return spy.error.c_str();
}

// The kept calls, -1 while no page was kept whole.
VKR_API int32_t HtSpyCalls() {
    return spy.done && spy.kept ? int32_t(spy.calls.size()) : -1;
}

// Source pixels the kept calls hand over.
VKR_API int64_t HtSpyPixels() {
    int64_t n = 0;
    for (const Call& c : spy.calls)
        n += int64_t(c.pixelCount) * c.lineCount;
    return n;
}

// The kept calls once through the second handle, which starts the page over first; 0 or the failing
// code. With `check`, each call's block is cleared before it and what it wrote is compared with what
// the live page got (HtSpyMatched).
VKR_API int32_t HtSpyReplay(int32_t check) {
    if (!spy.kept || !spy.done)
        return -1;
    if (int32_t r = spy.pageEnd(spy.kept))
        return r;
    spy.block.resize(spy.blockBytes);
    spy.matched = true;
    for (const Call& c : spy.calls) {
        const uint8_t* source[4] = {};
        uint8_t* out[4] = {};
        for (int i = 0; i < 4; ++i) {
            source[i] = c.sourceGiven[i] ? c.source[i].data() : nullptr;
            out[i] = c.outGiven[i] ? spy.block.data() + c.outAt[i] : nullptr;
        }
        if (check)
            std::fill(spy.block.begin(), spy.block.end(), 0);
        if (int32_t r = spy.halftone(spy.kept, source, out, c.stride, c.firstPixel, c.pixelCount, c.xPosition,
                                     c.lineCount, c.lineNumber, c.extra[0], c.extra[1]))
            return r;
        if (!check)
            continue;
        // The first byte's dots before the run keep what the caller had there: only the run is compared.
        const int planes = c.stride == 0 ? 1 : spy.planes;
        const size_t n = planeBytes(c);
        const uint8_t lead = uint8_t(0xFFu >> (c.firstPixel * spy.bits));
        size_t at = 0;
        for (int j = 0; j < c.lineCount && j < 2; ++j)
            for (int p = 0; p < planes; ++p, at += n) {
                if (!out[j]) {
                    spy.matched = false;
                    continue;
                }
                const uint8_t* got = out[j] + p * c.stride;
                const uint8_t* want = c.written.data() + at;
                spy.matched = spy.matched && at + n <= c.written.size() && n > 0 &&
                              (got[0] & lead) == (want[0] & lead) && std::memcmp(got + 1, want + 1, n - 1) == 0;
            }
    }
    return 0;
}

// `Halftone` calls answered without work since the last configuration.
VKR_API int32_t HtSpyNullCalls() {
    return nullCalls;
}

VKR_API int32_t HtSpyMatched() {
    return spy.matched ? 1 : 0;
}
