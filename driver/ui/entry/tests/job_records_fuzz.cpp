// The job engine's exports over a DEVMODE of any content and printer values of any content: the job
// handle and every record kind are built and destroyed, the job data record is asked for over the same
// DEVMODE, and the input read as a status reply has its items recorded as printer values. With vkctl at hand
// the run has an installed queue of its own; the block is exactly as long as its sizes say, so a read past
// them is caught.
#include "entry/job_data_ex2.h"
#include "entry/job_data_exports.h"
#include "entry/job_records.h"
#include "entry/pre_print_status.h"
#include "entry/mirel_info.h"
#include "entry/mirel_request.h"

#include "c_data.h"
#include "driver_dev_mode.h"

#include "model_data.h"
#include "vkr/machine.h"
#include "vkr/testing/machine.h"

#include <winspool.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
        if (installed)
            useStatusModel();
    }
    // The installed model with every status flag and BRS on, so that each status item reaches a value.
    void useStatusModel() {
        HANDLE printer = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(u"Labels"), &printer, nullptr))
            return;
        DWORD needed = 0;
        GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
        std::vector<BYTE> block(needed);
        if (needed && GetPrinterDriverW(printer, nullptr, 2, block.data(), needed, &needed)) {
            const std::u16string dataFile = reinterpret_cast<const DRIVER_INFO_2W*>(block.data())->pDataFile;
            models::ModelData m = models::buildModel(models::vkR2200());
            for (auto [at, bits] : {std::pair<size_t, uint32_t>{20, 0x10001003},
                                    {24, 0x052B7162},
                                    {28, 0x4},
                                    {32, 0x200},
                                    {36, 0x1100},
                                    {124, 0x3}})
                m.dataHeader.u32(at, int64_t(uint32_t(m.dataHeader.s32(at)) | bits));
            const std::vector<uint8_t> image = models::layOut(m);
            const std::filesystem::path host = vkr::machine::hostPath(dataFile.c_str());
            std::ofstream(host.parent_path() / "TESTE.CFG", std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
            for (const char16_t* key : {u"CfgFileI", u"Cfg2FileI"})
                WritePrivateProfileStringW(u"User Mode Printer Driver Information", key, u"TESTE.CFG",
                                           dataFile.c_str());
        }
        ClosePrinter(printer);
    }
};

// Printer values the records read, each taken from the input in turn.
constexpr struct {
    int id;
    size_t maxBytes;
} kValues[] = {{116, 112}, {146, 8}, {156, 4}, {157, 64}, {102, 96}, {158, 4}, {159, 32}};

// The input as the printer's status reply: every item the pre-print checks record, on a model that
// records them all when the queue is the fuzz run's own.
void recordStatusItems(const uint8_t* data, size_t size) {
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(u"Labels"), &printer, nullptr))
        return;
    std::vector<uint8_t> plain = driverDevMode();
    if (CData* s = CData::Create(plain.data(), printer, nullptr, nullptr, 1)) {
        if (CStatusReader* reader = s->CreateStatusReader()) {
            if (reader->SetReply(data, LONG(size)) && reader->ParseReply() == 0) {
                PrinterIdRecord rec{};
                BYTE status[20] = {};
                RecordStatusItems(*s, *reader, &rec, status);
            }
            StoreStatusIdentityValues(*reader, *s);
            delete reader;
        }
        CData::Release(s);
    }
    ClosePrinter(printer);
}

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
    for (int32_t version : {1, 2}) {
        std::vector<uint8_t> record(jobdata::kSize, 0);
        jobdata::put(record.data(), jobdata::kVersion, version);
        DRVUIGetJobDataEx2(devMode.data(), record.data(), u"Labels");
    }
    recordStatusItems(data, size);
    return 0;
}
