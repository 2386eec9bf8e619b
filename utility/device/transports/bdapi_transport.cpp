/*
 * Presents a printer queue with a bidirectional library as a transport with the usual port
 * operations. Open creates a CCtrlPrinter that holds a use of the library until Close. Write and
 * SendReceiveControlChannel differ only in the channel type they send on, and Read fetches the
 * answer to the last of them. The status calls work without a preceding write. Most replies come
 * in a buffer from CCtrlPrinter, which is copied into the caller's and then freed.
 */
#include "bdapi_transport.h"
#include "discovery.h"

#include <cstring>
#include <string>

namespace vkccc {

namespace {

// The queue's port: the value "Port" of its key among the spooler's printers.
std::string printerPortName(const char* printer) {
    std::string path = std::string("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\") + printer;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char port[256] = {};
    // The last byte is held back, so the port name is terminated whatever the registry holds.
    DWORD size = sizeof port - 1, type = 0;
    LONG r = RegQueryValueExA(key, "Port", nullptr, &type, reinterpret_cast<BYTE*>(port), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && type == REG_SZ ? std::string(port) : std::string();
}

} // namespace

int32_t TVKBDAPI::SetParameters(const PortDescriptor* d) {
    if (!d)
        return 0;
    // The name is copied at its full field size, then cut at the last byte in case the
    // descriptor's text has no terminator.
    std::memcpy(printerName_, d->name, sizeof printerName_);
    printerName_[sizeof printerName_ - 1] = 0;
    timeout_ = static_cast<int32_t>(d->readTotalConstant);
    if (!IsOpen())
        SetSyncMode(d->syncMode);
    return 1;
}

int32_t TVKBDAPI::Open() {
    if (IsOpen())
        return 1;
    if (CCtrlPrinter::CheckBdApiLibrary(printerName_) != 1)
        return 0;
    auto* p = new CCtrlPrinter;
    p->SetPrinterName(printerName_);
    // Without the library every transfer would fail behind a port that says it is open.
    if (p->Initialize() != 1) {
        delete p;
        return 0;
    }
    printer_ = p;
    // A progress function set before the port was opened is handed on now, as there was no printer
    // object to take it.
    if (progress_)
        printer_->SetProgressFunction(progress_, progressUser_);
    std::memset(locationId_, 0, sizeof locationId_);
    std::string port = printerPortName(printerName_);
    char path[kDevicePathSize] = {};
    char instance[kDevicePathSize] = {};
    // The location is optional: a queue without a USB port leaves it zeroed, and the open still
    // succeeds.
    if (!port.empty() && FindUsbPrintPortPath(port.c_str(), path) == 1 &&
        DevicePathToInstanceId(path, instance, sizeof instance))
        GetUsbLocationId(instance, locationId_);
    return 1;
}

int32_t TVKBDAPI::Close() {
    if (printer_) {
        // The channel must be closed before Terminate, which may unload the library and with it
        // the function that closes channels.
        printer_->CloseChannel();
        printer_->Terminate();
        delete printer_;
        printer_ = nullptr;
    }
    return 1;
}

int32_t TVKBDAPI::SendOn(uint32_t type, const void* data, int32_t length, int32_t* done) {
    if (!data || length <= 0 || !IsOpen())
        return 0;
    if (printer_->Send(data, length, static_cast<int32_t>(type)) < 0)
        return 0;
    // The library's count is not passed on; a send that did not fail reports the full length.
    if (done)
        *done = length;
    return 1;
}

int32_t TVKBDAPI::Write(int32_t, const void* data, int32_t length, int32_t* written) {
    return SendOn(kBdChannelData, data, length, written);
}

int32_t TVKBDAPI::SendReceiveControlChannel(int32_t, const void* data, int32_t length, int32_t* done) {
    return SendOn(kBdChannelControl, data, length, done);
}

int32_t TVKBDAPI::HandOut(int32_t result, uint8_t* reply, int32_t replyLength, void* buffer, int32_t length,
                          int32_t* count) {
    if (result >= 0) {
        // A reply longer than the buffer is not copied, yet `count` gets its full length: 300
        // bytes for a buffer of 256 give 1 and a count of 300. Callers have to compare the count
        // with their size before using the buffer.
        if (reply && replyLength <= length)
            std::memcpy(buffer, reply, static_cast<size_t>(replyLength));
        if (count)
            *count = replyLength;
    }
    // Takes ownership of the reply, so it is freed on failure as well; a null pointer is passed
    // here when nothing was received.
    CCtrlPrinter::FreeBuffer(&reply);
    return result >= 0 ? 1 : 0;
}

int32_t TVKBDAPI::Read(void* buffer, int32_t length, int32_t* read) {
    if (!buffer || length <= 0 || !IsOpen())
        return 0;
    uint8_t* reply = nullptr;
    int32_t n = 0;
    int32_t r = printer_->Receive(&reply, &n);
    return HandOut(r, reply, n, buffer, length, read);
}

int32_t TVKBDAPI::StatusOf(uint32_t type, void* buffer, int32_t length, int32_t* read) {
    if (!buffer || length <= 0 || !IsOpen())
        return 0;
    uint8_t* reply = nullptr;
    int32_t n = 0;
    int32_t r = printer_->GetStatus(&reply, &n, static_cast<int32_t>(type));
    return HandOut(r, reply, n, buffer, length, read);
}

int32_t TVKBDAPI::GetStatus(void* buffer, int32_t length, int32_t* read) {
    return StatusOf(kBdChannelData, buffer, length, read);
}

int32_t TVKBDAPI::GetControlStatus(void* buffer, int32_t length, int32_t* read) {
    return StatusOf(kBdChannelControl, buffer, length, read);
}

int32_t TVKBDAPI::WriteJob(int32_t, const void* data, int32_t length, int32_t* written) {
    if (!data || length <= 0 || !IsOpen())
        return 0;
    // Goes through the spooler as a job of its own and leaves an open channel alone.
    if (printer_->WriteRawJob(data, length, printerName_) != 1)
        return 0;
    if (written)
        *written = length;
    return 1;
}

int32_t TVKBDAPI::GetDeviceID(int32_t size, char* buffer) {
    if (!buffer || size <= 0 || !IsOpen())
        return -2;
    // Cleared first, so a failed read leaves an empty text. The results here are 0 and -2, not the
    // 1 and 0 of the transfer calls.
    std::memset(buffer, 0, static_cast<size_t>(size));
    uint8_t* id = nullptr;
    int32_t n = 0;
    int32_t r = printer_->GetDeviceID(&id, &n);
    if (r >= 0 && id && n <= size)
        std::memcpy(buffer, id, static_cast<size_t>(n));
    CCtrlPrinter::FreeBuffer(&id);
    return r == 0 ? 0 : -2;
}

// Kept here too, so the function survives a Close and applies again at the next Open.
int32_t TVKBDAPI::SetProgressFunction(VKCCCProgressFunction function, intptr_t value) {
    progress_ = function;
    progressUser_ = value;
    if (printer_)
        printer_->SetProgressFunction(function, value);
    return 0;
}

int32_t TVKBDAPI::GetLocationID(char* buffer, int32_t size, int32_t* length) {
    return CopyLocationId(locationId_, buffer, size, length);
}

} // namespace vkccc
