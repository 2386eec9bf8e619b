// Fuzz entry: any bytes as a settings transfer file imported into an installed queue of the run's own.
// The first byte chooses the file: the input as it is, or the queue's own exported file with the rest of
// the input written over it at an offset the next two bytes give, so that the checks behind the header's
// are reached too. A refused file leaves the settings as they were; an accepted one replaces them.
#include "settings_transfer_file.h"

#include "entry/c_ox_res.h"
#include "vkr/testing/machine.h"

#include <windows.h>
#include <winspool.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Queue {
    vkr::testing::Machine machine;
    HANDLE printer = nullptr;
    CData* settings = nullptr;
    std::unique_ptr<COXRes> resources;
    std::vector<uint8_t> exported;
    std::u16string in = u"C:\\in.bsf";

    Queue() {
        const auto vkctl = vkr::testing::outDir() / "vkctl";
        const std::string cmd = vkctl.string() + " setup --printer Labels --port FILE:" +
                                (machine.root() / "out.prn").string() + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 || !OpenPrinterW(const_cast<WCHAR*>(u"Labels"), &printer, nullptr))
            return;
        settings = CData::Create(nullptr, printer, nullptr, nullptr, 0);
        if (!settings)
            return;
        resources = std::make_unique<COXRes>(u"Labels", u"VK-R2200", printer);
        SettingsTransferRequest r = request();
        if (ExportSettingsFile(&r, u"C:\\own.bsf")) {
            std::ifstream file(machine.path(u"C:\\own.bsf"), std::ios::binary);
            exported.assign(std::istreambuf_iterator<char>(file), {});
        }
    }
    SettingsTransferRequest request() {
        SettingsTransferRequest r{};
        r.settings = settings;
        r.resources = resources.get();
        r.monitorModeZero = 1;
        return r;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Queue queue;
    if (!queue.settings || size < 3)
        return 0;
    std::vector<uint8_t> file;
    if (data[0] & 1 || queue.exported.empty()) {
        file.assign(data + 3, data + size);
    } else {
        file = queue.exported;
        const size_t at = (size_t(data[1]) | size_t(data[2]) << 8) * 8 % file.size();
        const size_t n = std::min(size - 3, file.size() - at);
        std::memcpy(file.data() + at, data + 3, n);
    }
    {
        std::ofstream out(queue.machine.path(queue.in), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    SettingsTransferRequest r = queue.request();
    ImportSettingsFile(&r, queue.in.c_str());
    return 0;
}
