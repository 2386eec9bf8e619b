// Fuzz entry: any bytes as a chip reply; every read must stay inside the given length.
#include "ink_info_dlg.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that the sanitizer sees any read past it.
    std::vector<BYTE> reply(data, data + size);
    CsicInfoRecord records[4];
    CInkInfoDlg::AnalyzeInfomationData(reply.empty() ? nullptr : reply.data(), int(reply.size()), records, 3);
    (void)records[3].LOG.size();
    return 0;
}
