// libFuzzer target: a correction parameter file of any content through the reader and the record load.
// The file is memory exactly as long as the input, so a read past it is caught.
#include <cstring>
#include <vector>

#include "qc_param_file.h"

namespace {

struct Memory {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};
uint32_t memRead(void* context, void* to, uint32_t n) {
    auto* m = static_cast<Memory*>(context);
    const size_t got = m->at < m->bytes.size() ? std::min<size_t>(n, m->bytes.size() - m->at) : 0;
    if (got)
        std::memcpy(to, m->bytes.data() + m->at, got);
    m->at += got;
    return uint32_t(got);
}
int memSeek(void* context, uint32_t offset) {
    auto* m = static_cast<Memory*>(context);
    if (offset > m->bytes.size())
        return 1;
    m->at = offset;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Memory m{std::vector<uint8_t>(data, data + size)};
    const QCParamSource source{&m, memRead, memSeek, m.bytes.size()};
    QCSessionParams params{};
    params.version = 1;
    params.colorSpaceKind = 2;
    QCCorrSettings settings{};
    settings.customScene = 2;
    QCParamRecord record{};
    QCParamFile_LoadRecordFrom(&params, &settings, &record, &source);
    if (record.hsbAdjustCount < 0 || record.hsbAdjustCount > QCPF_MAX_HSB)
        __builtin_trap();
    for (uint8_t n : record.curvePointCount)
        if (n > QCPF_MAX_POINTS)
            __builtin_trap();
    return 0;
}
