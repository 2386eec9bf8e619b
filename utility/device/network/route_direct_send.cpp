#include "route_direct_send.h"

#include "data_file.h"
#include "port9100.h"
#include "route_handlers.h"

#include <winsock2.h>

#include <memory>
#include <mutex>

namespace romwriter {

namespace {

// The one package file every DirectSend printer of a run sends, loaded once.
struct SharedFile {
    std::mutex lock;
    int32_t uses = 0;
    std::string name;
    std::unique_ptr<CBSFile> file;
};
SharedFile& sharedFile() {
    static auto* s = new SharedFile;
    return *s;
}

// Holds the shared file for one send; the last user frees it.
class SharedFileUse {
public:
    explicit SharedFileUse(const std::string& path) {
        SharedFile& s = sharedFile();
        std::lock_guard g(s.lock);
        if (s.uses == 0) {
            s.name = path;
            s.file = std::make_unique<CBSFile>(path);
            s.file->GetData();
        }
        ++s.uses;
        if (s.name == path && s.file) {
            data_ = s.file->GetData();
            size_ = s.file->GetSize();
            // An empty file is loaded too, with no bytes.
            const DWORD a = GetFileAttributesA(path.c_str());
            ok_ = data_ || (size_ == 0 && a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY));
        }
    }
    ~SharedFileUse() {
        SharedFile& s = sharedFile();
        std::lock_guard g(s.lock);
        if (--s.uses == 0) {
            s.name.clear();
            s.file.reset();
        }
    }
    SharedFileUse(const SharedFileUse&) = delete;
    SharedFileUse& operator=(const SharedFileUse&) = delete;

    bool ok() const { return ok_; }
    const uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }

private:
    bool ok_ = false;
    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
};

} // namespace

CNDXUpdateDirectSend::CNDXUpdateDirectSend(CNDXWinLocalPrinterInfo* target, const char* packagePath, int32_t)
    : CNDXUpdateRoute(target), path_(packagePath ? packagePath : ""),
      address_(target && target->GetAddress() ? target->GetAddress() : "") {}

int CNDXUpdateDirectSend::Send() {
    ReportStep(kStateRawFirmware);
    SharedFileUse file(path_);
    if (!file.ok()) {
        ReportFailure(3);
        return 0;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        ReportFailure(39);
        return 0;
    }
    linger l{1, 60};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9100);
    to.sin_addr.s_addr = inet_addr(address_.c_str());
    bool sent = false;
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        TargetProgress progress(target_);
        progress.ReportProgress(1, 0, static_cast<int32_t>(file.size()));
        CPORT9100 port(&progress);
        if (port.SendChunks(s, file.data(), file.size()) == 0) {
            progress.ReportProgress(3, 0, 0);
            sent = true;
        }
    }
    shutdown(s, SD_BOTH);
    closesocket(s);
    if (!sent) {
        ReportFailure(39);
        return 0;
    }
    ReportStep(kStateRawFirmwareSent);
    ReportState(0);
    return 1;
}

CNDXUpdateBase* MakeDirectSendRoute(CNDXWinLocalPrinterInfo* target, const char* const* files,
                                    int32_t fileCount, const UpdateSettings&) {
    return new CNDXUpdateDirectSend(target, fileCount > 0 && files ? files[0] : nullptr, 1);
}

} // namespace romwriter
