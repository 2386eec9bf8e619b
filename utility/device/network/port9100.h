// Raw data to a printer's port 9100: whole package blocks, and the short command lines of the package
// check with their replies.
#pragma once

#include "socket_proc.h"

#include <cstdint>
#include <vector>

namespace romwriter {

// The bytes a package upload sends: the block at offset and size of a package file, or the whole file
// when it is not one. 0, 1 (not opened or not read), 0xFFFF (nothing to send or past the file's end).
int32_t ReadPackageData(const char* packagePath, uint32_t offset, uint32_t size, std::vector<uint8_t>& data);

class CPORT9100 {
public:
    explicit CPORT9100(CProgressTarget* target = nullptr) : target_(target) {}
    virtual ~CPORT9100() = default;

    // 0, 1 (file not opened), 39 (connect or send failed, the printer reset the connection or
    // answered a refusal), 0xFFFF (nothing to send).
    int32_t SendPackageBlock(const char* address, const char* packagePath, uint32_t offset, uint32_t size);
    // 0 with the reply's length in replyLength, 39 (connect or send failed), 0xFFFF (bad argument,
    // no reply in time or a receive error).
    int32_t SendCommand(const char* address, const void* data, int32_t length, void* reply, int32_t* replyLength,
                        int32_t timeoutMs);
    // Sends in 1024-byte pieces with progress; 0 or 39.
    int32_t SendChunks(SOCKET s, const uint8_t* data, uint32_t length);
    // After a block sent: whether the printer closed the connection itself, its word that it took the
    // block; false when the drain's time ran out first, so that only a later question can tell.
    bool Acknowledged() const { return acknowledged_; }

private:
    void Report(int32_t phase, int32_t value, int32_t total) {
        if (target_)
            target_->ReportProgress(phase, value, total);
    }
    CProgressTarget* target_;
    bool acknowledged_ = false;
};

} // namespace romwriter
