// Command templates of any bytes, expanded against the tables of the expansion tests' module: every
// read stays inside the template and the tables, and a malformed template ends.
#include "command_template.h"
#include "spooler_job.h"
#include "ut_context.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

HMODULE tables() {
    static HMODULE module =
        LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / "Caretemplates.so").string()).c_str());
    return module;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CUtContext& c = UtContext();
    c.resourceModule = tables();
    if (!c.resourceModule || size < 4)
        return 0;
    // The first bytes choose the caller's extras: the current item, the selection and the "ex" answer.
    UtSelectionList list{SHORT(data[1] % 16), {}};
    for (int k = 0; k < 15; ++k)
        list.items[k] = {SHORT((data[2] >> (k % 8)) & 1), SHORT((data[3] >> (k % 8)) & 1)};
    UtTemplateExtras extras;
    extras.currentItem = WORD(data[0] % 20);
    extras.list = data[1] & 0x80 ? &list : nullptr;
    extras.keyValue = data[2];
    extras.rawResource = data[3] & 1 ? 100 + data[3] % 10 : 0;
    std::memcpy(extras.parameters, data, size < 15 ? size : 15);
    c.exCapability = data[0] & 1;
    c.statusRecord.deviceVariant = data[1];
    CSpoolerJob job(&c); // no printer: every write fails and the expansion goes on
    CCommandTemplate expansion(c, job, extras);
    expansion.Expand(data + 4, DWORD(size - 4));
    c.resourceModule = nullptr;
    return 0;
}
