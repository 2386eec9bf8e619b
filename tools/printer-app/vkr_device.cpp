// The vkr:// device scheme: vkr://QUEUE is a queue of the machine. Documents reach it through its
// printer DC (print_job.cpp); bytes written to the device itself go to the queue's spooler as one RAW
// job from the first write to the close. Its status is the queue's last status read.
#include "app.h"

#include "vkr/unicode.h"

#include <cstring>

namespace vkr::printapp {

namespace {

struct Device {
    std::string queue;
    HANDLE printer = nullptr;
    DWORD job = 0;
};

bool List(pappl_device_cb_t cb, void* data, pappl_deverror_cb_t, void*) {
    DWORD needed = 0, n = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &n);
    std::vector<BYTE> buf(needed ? needed : 1);
    if (!needed || !EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), needed, &needed, &n))
        return false;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    for (DWORD i = 0; i < n; ++i) {
        const std::string name = Narrow(info[i].pPrinterName), model = Narrow(info[i].pDriverName);
        const std::string description = name + " (" + model + ")";
        const std::string id = "MFG:VK;MDL:" + model + ";CMD:VKR;";
        if (cb(description.c_str(), UriOfQueue(name).c_str(), id.c_str(), data))
            return true;
    }
    return false;
}

bool Open(pappl_device_t* device, const char* uri, const char*) {
    const std::string queue = QueueOfUri(uri);
    if (queue.empty()) {
        papplDeviceError(device, "'%s' names no queue (vkr://QUEUE)", uri);
        return false;
    }
    auto d = std::make_unique<Device>();
    d->queue = queue;
    std::u16string name = vkr::toUtf16(queue);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(name.data(), &d->printer, &defaults)) {
        papplDeviceError(device, "no printer '%s' on the machine", queue.c_str());
        return false;
    }
    papplDeviceSetData(device, d.release());
    return true;
}

void Close(pappl_device_t* device) {
    std::unique_ptr<Device> d(static_cast<Device*>(papplDeviceGetData(device)));
    if (!d)
        return;
    if (d->job) {
        EndPagePrinter(d->printer);
        EndDocPrinter(d->printer);
    }
    ClosePrinter(d->printer);
}

ssize_t Read(pappl_device_t*, void*, size_t) {
    return 0;
}

ssize_t Write(pappl_device_t* device, const void* buffer, size_t bytes) {
    auto* d = static_cast<Device*>(papplDeviceGetData(device));
    if (!d)
        return -1;
    if (!d->job) {
        DOC_INFO_1W di{const_cast<LPWSTR>(u"vkr-printer-app"), nullptr, const_cast<LPWSTR>(u"RAW")};
        d->job = StartDocPrinterW(d->printer, 1, reinterpret_cast<LPBYTE>(&di));
        if (!d->job || !StartPagePrinter(d->printer)) {
            papplDeviceError(device, "cannot start a job on '%s': %s", d->queue.c_str(),
                             ErrorText(GetLastError()).c_str());
            return -1;
        }
    }
    DWORD written = 0;
    if (!WritePrinter(d->printer, const_cast<void*>(buffer), DWORD(bytes), &written)) {
        papplDeviceError(device, "cannot spool to '%s': %s", d->queue.c_str(),
                         ErrorText(GetLastError()).c_str());
        return -1;
    }
    return ssize_t(written);
}

pappl_preason_t Status(pappl_device_t* device) {
    auto* d = static_cast<Device*>(papplDeviceGetData(device));
    std::string why;
    QueueData* q = d ? Queue(d->queue, why) : nullptr;
    // The last read only: the device is asked while it prints.
    return q ? q->status->Current(std::chrono::hours(24)).reasons : pappl_preason_t(PAPPL_PREASON_NONE);
}

char* Id(pappl_device_t* device, char* buffer, size_t size) {
    auto* d = static_cast<Device*>(papplDeviceGetData(device));
    std::string why;
    QueueData* q = d ? Queue(d->queue, why) : nullptr;
    if (!q || !size)
        return nullptr;
    std::snprintf(buffer, size, "MFG:VK;MDL:%s;CMD:VKR;", q->caps.driver.c_str());
    return buffer;
}

} // namespace

void AddDeviceScheme() {
    papplDeviceAddScheme("vkr", PAPPL_DEVTYPE_CUSTOM_LOCAL, List, Open, Close, Read, Write, Status, Id);
}

} // namespace vkr::printapp
