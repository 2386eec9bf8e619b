// The print server's HTTP client on port 80: its start and firmware update pages with Basic
// authorization, and firmware and web content uploads as multipart/form-data.
#pragma once

#include "ps_info.h"
#include "socket_proc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace romwriter {

inline constexpr size_t kHttpBufferSize = 2048;
// 27 '-' and the text: 51 characters, written as the delimiter lines themselves.
inline constexpr char UpdatePageBoundary[] = "---------------------------ORVEXOP2BELSANOGROUP1999";
static_assert(sizeof UpdatePageBoundary - 1 == 51);

struct HttpUploadPaths {
    int32_t mode;
    const char* checkPath;
    const char* writePath;
    const char* field;
    const char* pagePath;
};
inline constexpr HttpUploadPaths kHttpUploadPaths[] = {
    {0, "/data_check.cgi", "/update.cgi", "fname", "/dnver.htm"},
    {1, "/firmwareupdate/checknew", "/firmwareupdate/writenew", "f", "/firmwareupdate/"},
};
inline constexpr char kHttpContentPath[] = "/cgi_page_down";
// Searched in this order in a page.
inline constexpr const char* kHttpPagePhrases[] = {"Version Check", "404 Not Found", "HTTP-EQUIV=\"refresh\""};

// Standard Base64 with '=' filling the last group.
std::string Base64(const std::string& text);
// The status of a reply's first line: 0 for a status that maps to success, else 0xFFFF; `number` gets
// the number (-1 when the line has no blank).
int32_t ParseHttpStatus(const char* line, const CHTTPStatus& table, int32_t* number);

class CUPIHTTP {
public:
    // Progress goes to `target` (none: no reports); the routes upload in mode 1.
    explicit CUPIHTTP(CProgressTarget* target = nullptr, int32_t uploadMode = 1);
    virtual ~CUPIHTTP();
    CUPIHTTP(const CUPIHTTP&) = delete;
    CUPIHTTP& operator=(const CUPIHTTP&) = delete;

    int32_t Open(const ConnectionRecordHead* record, int32_t keepConnect = 0);
    // The password only goes into the authorization header; it is never logged.
    void SetPassword(const char* text);
    // Flag 1 when the printer shows its update page, 2 for a refresh page (then 0xFFFF).
    int32_t CheckUpdatePage(int32_t* flag);
    int32_t GetPage(int32_t mode);
    // which 0: the check path, 1: the write path (with progress). The reply is read by ReadUploadReply.
    int32_t PostFirmware(const char* packagePath, int32_t which, uint32_t offset, uint32_t size);
    int32_t ReadUploadReply();
    int32_t PostWebContent(const char* packagePath, uint32_t offset, uint32_t size);

    CSocketProc* Socket() const { return socket_.get(); }
    // The request or reply text last in the buffer.
    const char* Buffer() const { return buffer_; }

private:
    void BuildPageRequest(const char* path, bool credentials);
    int32_t SendAll(const uint8_t* data, size_t n, bool progress, size_t dataLength);
    int32_t Upload(const char* path, const char* field, const char* packagePath, uint32_t offset, uint32_t size,
                   bool progress);
    int32_t ReadHeader();
    int32_t ReadBody();
    // The reply of an upload: header, status, page; a page with one of `failures` is refused (36).
    int32_t ReadReply(std::initializer_list<std::string_view> failures, bool timeoutPasses);
    bool BodyHas(std::string_view text) const;
    void Timeouts(int32_t seconds);
    void Report(int32_t phase, int32_t value, int32_t total) {
        if (target_ && progressOn_)
            target_->ReportProgress(phase, value, total);
    }

    std::unique_ptr<CSocketProc> socket_;
    char buffer_[kHttpBufferSize] = {};
    size_t headerLength_ = 0, bodyLength_ = 0;
    int32_t timeoutSeconds_ = 18; // the socket's time-outs, and the whole of one reply's
    DWORD replyEnd_ = 0;          // when the reply being read must be complete
    char pagePath_[260] = {};
    char checkPath_[260] = {};
    char writePath_[260] = {};
    char credential_[260] = ":";
    char contentPath_[260] = {};
    ConnectionRecordHead record_;
    CHTTPStatus status_;
    int32_t keepConnect_ = 0;
    int32_t uploadMode_ = 1;
    CProgressTarget* target_ = nullptr;
    bool progressOn_ = false;
};

} // namespace romwriter
