// The job engine's exports over a DEVMODE of any content and printer values of any content: the job
// handle and every record kind are built and destroyed. With vkctl at hand the run has an installed
// queue of its own; the block is exactly as long as its sizes say, so a read past them is caught.
#include "entry/job_records.h"
#include "entry/mirel_info.h"
#include "entry/mirel_request.h"

#include "c_data.h"
#include "driver_dev_mode.h"

#include "vkr/testing/machine.h"

#include <winspool.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Queue {
    vkr::testing::Machine machine;
    bool installed = false;
    Queue() {
        const auto vkctl = vkr::testing::outDir() / "vkctl";
        if (!std::filesystem::exists(vkctl))
            return;
        const std::string cmd =
            vkctl.string() + " setup --printer Labels --port FILE:" + (machine.root() / "out.prn").string() +
            " >/dev/null 2>&1";
        installed = std::system(cmd.c_str()) == 0;
    }
};

// Printer values the records read, each taken from the input in turn.
constexpr struct {
    int id;
    size_t maxBytes;
} kValues[] = {{116, 112}, {146, 8}, {156, 4}, {157, 64}, {102, 96}, {158, 4}, {159, 32}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Queue queue;
    if (size < 2)
        return 0;
    size_t at = 1;
    std::vector<uint8_t> value;
    // A settings object over a plain block writes the printer values (the per-printer key needs none).
    std::vector<uint8_t> plain = driverDevMode();
    HANDLE printer = nullptr;
    if (queue.installed)
        OpenPrinterW(const_cast<LPWSTR>(u"Labels"), &printer, nullptr);
    if (CData* s = printer ? CData::Create(plain.data(), printer, nullptr, nullptr, 1) : nullptr) {
        for (const auto& v : kValues) {
            if (!(data[0] & 1) || at >= size)
                break;
            const size_t wanted = data[at++] % (v.maxBytes + 1);
            const size_t n = std::min(wanted, size - at);
            // The accessor may write a value's fixed size: the bytes sit in a buffer of that size.
            value.assign(v.maxBytes, 0);
            std::memcpy(value.data(), data + at, n);
            s->RegSetById(v.id, value.data(), DWORD(n), 0);
            at += n;
        }
        CData::Release(s);
    }
    if (printer)
        ClosePrinter(printer);

    // The job's DEVMODE: half the inputs with this driver's header, the rest as they come.
    const uint8_t* rest = data + at;
    const size_t restSize = size - at;
    DEVMODEW head{};
    std::memcpy(&head, rest, std::min(restSize, sizeof head));
    if (data[0] & 2) {
        head.dmSpecVersion = 0x401;
        head.dmDriverVersion = 1333;
        head.dmSize = sizeof(DEVMODEW);
        head.dmDriverExtra = kDevModeDriverExtra;
    }
    const size_t declared = std::max<size_t>(size_t{head.dmSize} + head.dmDriverExtra, sizeof head);
    std::vector<uint8_t> devMode(declared, 0);
    std::memcpy(devMode.data(), rest, std::min(restSize, devMode.size()));
    std::memcpy(devMode.data(), &head, offsetof(DEVMODEW, dmFields));
    if (data[0] & 4) {
        auto* d = reinterpret_cast<DriverDevMode*>(devMode.data());
        if (devMode.size() >= kDevModeSize) {
            d->pvStartWord = d->pvEndWord = kDevModeBoundaryWord;
            std::memcpy(d->pvModelName, u"VK-R2200", 18);
        }
    }
    MirelJobFlags flags{nullptr, uint32_t(data[0]) << 4, 0};
    MirelRequest request{devMode.data(), &flags, u"Fuzz", nullptr, nullptr, u"Labels"};
    MirelInfo* info = CreateMirelInfo(&request);
    if (!info)
        return 0;
    for (int32_t kind : {kStructPage, kStructJob, kStructModules, kStructDataVersion, kStructOutputModule,
                         kStructJobOptions}) {
        const INT_PTR record = CreateStruct(kind, info, nullptr, nullptr);
        if (record && kind != kStructDataVersion)
            DestroyStruct(kind, reinterpret_cast<void*>(record), info);
    }
    DestroyMirelInfo(info);
    return 0;
}
