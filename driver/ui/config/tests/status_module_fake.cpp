// A status library for the reader's tests, with the status exports' contract: the reply is a global
// memory block holding the bytes of the file that the machine setting "status_fake_reply" names; the
// printer name received is written to the file "status_fake_seen" names. Built twice: with
// PrGetPrinterStatus2 and PrReleasePrinterStatus, and with PrGetPrinterStatus only.
#include <windows.h>
#include <vkr/machine.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void noteName(const std::string& name) {
    const std::string seen = vkr::machine::setting("status_fake_seen");
    if (!seen.empty())
        std::ofstream(seen, std::ios::binary) << name;
}

LONG reply(BYTE** out) {
    if (!out)
        return -51;
    *out = nullptr;
    std::ifstream in(vkr::machine::setting("status_fake_reply"), std::ios::binary);
    if (!in)
        return -55;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return -56;
    auto* block = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes.size()));
    if (!block)
        return -57;
    std::copy(bytes.begin(), bytes.end(), block);
    *out = block;
    return LONG(bytes.size());
}

} // namespace

extern "C" {

#ifdef STATUS_FAKE_V2
VKR_API LONG PrGetPrinterStatus2(LPCWSTR printer, BYTE** out, BYTE* checkResult) {
    if (!printer)
        return -50;
    std::string name;
    for (const WCHAR* p = printer; *p; ++p)
        name += char(*p < 0x80 ? *p : '?');
    noteName("W:" + name);
    if (checkResult)
        *checkResult = 2;
    return reply(out);
}

VKR_API void PrReleasePrinterStatus(BYTE* block) {
    if (block)
        GlobalFree(block);
}
#else
VKR_API LONG PrGetPrinterStatus(LPCSTR printer, BYTE** out) {
    if (!printer)
        return -50;
    noteName(std::string("A:") + printer);
    return reply(out);
}
#endif
}
