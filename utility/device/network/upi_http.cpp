#include "upi_http.h"

#include "port9100.h"

#include <cstdio>
#include <cstring>

namespace romwriter {

namespace {

constexpr int32_t kHttpError = 0xFFFF;
constexpr int32_t kOpenFailed = 32, kSendFailed = 33, kNoHeader = 35, kRefused = 36, kUnauthorized = 37,
                  kNoPage = 38;
constexpr int32_t kShortTimeout = 18, kLongTimeout = 120;
constexpr size_t kPiece = 1024;
constexpr size_t kClosingLine = 57; // "\r\n" boundary "--\r\n"
constexpr char kShiftJisFailed[] = "\x8E\xB8\x94\x73";

bool contains(const char* data, size_t n, std::string_view text) {
    return std::string_view(data, n).find(text) != std::string_view::npos;
}

} // namespace

std::string Base64(const std::string& text) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(text[i]) << 16 | static_cast<uint8_t>(text[i + 1]) << 8 |
                     static_cast<uint8_t>(text[i + 2]);
        for (int k = 18; k >= 0; k -= 6)
            out += kDigits[(v >> k) & 63];
    }
    if (i < text.size()) {
        uint32_t v = static_cast<uint8_t>(text[i]) << 16;
        if (i + 1 < text.size())
            v |= static_cast<uint8_t>(text[i + 1]) << 8;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < text.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

int32_t ParseHttpStatus(const char* line, const CHTTPStatus& table, int32_t* number) {
    int32_t n = -1;
    const char* p = line;
    while (p && *p && *p != ' ' && *p != '\r' && *p != '\n')
        ++p;
    if (p && *p == ' ') {
        while (*p == ' ')
            ++p;
        n = 0;
        for (; *p >= '0' && *p <= '9' && n < 100000; ++p)
            n = n * 10 + (*p - '0');
    }
    if (number)
        *number = n;
    return table.IsSuccess(n) ? 0 : kHttpError;
}

CUPIHTTP::CUPIHTTP(CProgressTarget* target, int32_t uploadMode) : uploadMode_(uploadMode == 0 ? 0 : 1), target_(target) {
    const HttpUploadPaths& p = kHttpUploadPaths[uploadMode_];
    std::snprintf(pagePath_, sizeof pagePath_, "%s", p.pagePath);
    std::snprintf(checkPath_, sizeof checkPath_, "%s", p.checkPath);
    std::snprintf(writePath_, sizeof writePath_, "%s", p.writePath);
    std::snprintf(contentPath_, sizeof contentPath_, "%s", kHttpContentPath);
}

CUPIHTTP::~CUPIHTTP() {
    if (socket_)
        socket_->Close();
}

int32_t CUPIHTTP::Open(const ConnectionRecordHead* record, int32_t keepConnect) {
    if (socket_ || !record || record->address[0] == 0 || record->kind != 1)
        return kHttpError;
    socket_ = std::make_unique<CSocketProc>();
    record_ = *record;
    std::snprintf(credential_, sizeof credential_, ":");
    std::snprintf(contentPath_, sizeof contentPath_, "%s", kHttpContentPath);
    keepConnect_ = keepConnect;
    socket_->SetKeepConnect(keepConnect);
    if (socket_->Open(&record_, 11) != 0) {
        socket_.reset();
        return kOpenFailed;
    }
    return 0;
}

void CUPIHTTP::SetPassword(const char* text) {
    std::snprintf(credential_, sizeof credential_, ":%s", text ? text : "");
}

void CUPIHTTP::Timeouts(int32_t seconds) {
    timeoutSeconds_ = seconds;
    if (socket_) {
        socket_->SetSendTimeout(seconds);
        socket_->SetReceiveTimeout(seconds);
    }
}

void CUPIHTTP::BuildPageRequest(const char* path, bool credentials) {
    std::memset(buffer_, 0, sizeof buffer_);
    int n = std::snprintf(buffer_, sizeof buffer_, "GET %s HTTP/1.1\r\nAccept: */*\r\n", path ? path : "/");
    if (credentials)
        n += std::snprintf(buffer_ + n, sizeof buffer_ - static_cast<size_t>(n), "Authorization: Basic %s\r\n",
                           Base64(credential_).c_str());
    std::snprintf(buffer_ + n, sizeof buffer_ - static_cast<size_t>(n), "Connection: Keep-Alive\r\n\r\n");
}

int32_t CUPIHTTP::SendAll(const uint8_t* data, size_t n, bool progress, size_t dataLength) {
    if (progress)
        Report(1, 0, static_cast<int32_t>(dataLength));
    for (size_t sent = 0; sent < n;) {
        const size_t piece = n - sent < kPiece ? n - sent : kPiece;
        int32_t done = 0;
        if (socket_->Send(data + sent, static_cast<int32_t>(piece), &done) != 0 || done <= 0)
            return kSendFailed;
        sent += static_cast<size_t>(done);
        if (progress)
            Report(2, static_cast<int32_t>(static_cast<uint64_t>(sent) * 1000 / n), 0);
    }
    if (progress)
        Report(3, 0, 0);
    return 0;
}

int32_t CUPIHTTP::ReadHeader() {
    std::memset(buffer_, 0, sizeof buffer_);
    headerLength_ = bodyLength_ = 0;
    // The time-out bounds each read and the whole reply alike: a printer that trickles its bytes
    // cannot hold the update beyond it.
    replyEnd_ = GetTickCount() + static_cast<DWORD>(timeoutSeconds_) * 1000;
    size_t n = 0;
    while (n < sizeof buffer_ - 1) {
        int32_t got = 0;
        int32_t r = socket_->ReceiveBefore(buffer_ + n, 1, &got, replyEnd_);
        if (r != 0)
            return r;
        if (got <= 0)
            return kNoHeader;
        ++n;
        if (n >= 4 && std::memcmp(buffer_ + n - 4, "\r\n\r\n", 4) == 0) {
            // The header up to the first LF of the pair.
            buffer_[n - 2] = 0;
            buffer_[n - 1] = 0;
            headerLength_ = n;
            return 0;
        }
    }
    return kNoHeader;
}

int32_t CUPIHTTP::ReadBody() {
    char* body = buffer_ + headerLength_;
    const size_t room = sizeof buffer_ - 1 - headerLength_;
    bodyLength_ = 0;
    while (!contains(body, bodyLength_, "</HTML>")) {
        if (bodyLength_ >= room)
            return kNoPage;
        int32_t got = 0;
        int32_t r = socket_->ReceiveBefore(body + bodyLength_, static_cast<int32_t>(room - bodyLength_), &got,
                                           replyEnd_);
        if (r != 0)
            return r;
        if (got <= 0)
            return kNoPage;
        bodyLength_ += static_cast<size_t>(got);
    }
    return 0;
}

bool CUPIHTTP::BodyHas(std::string_view text) const {
    return contains(buffer_ + headerLength_, bodyLength_, text);
}

int32_t CUPIHTTP::CheckUpdatePage(int32_t* flag) {
    if (flag)
        *flag = 0;
    if (!socket_ || !flag)
        return kHttpError;
    BuildPageRequest("/", false);
    // The request goes out with the rest of the buffer's zero bytes.
    if (SendAll(reinterpret_cast<const uint8_t*>(buffer_), sizeof buffer_, false, 0) != 0)
        return kSendFailed;
    if (ReadHeader() != 0)
        return kNoHeader;
    int32_t number = -1;
    ParseHttpStatus(buffer_, status_, &number);
    if (number != 200 && number != 404)
        return kRefused;
    if (ReadBody() != 0)
        return kNoPage;
    if (BodyHas(kHttpPagePhrases[0]) || BodyHas(kHttpPagePhrases[1])) {
        *flag = 1;
        return 0;
    }
    if (BodyHas(kHttpPagePhrases[2])) {
        *flag = 2;
        return kHttpError;
    }
    return 0;
}

int32_t CUPIHTTP::GetPage(int32_t mode) {
    if (!socket_)
        return kHttpError;
    if (mode != 0 && mode != 1)
        return kHttpError;
    Timeouts(kLongTimeout);
    struct Restore {
        CUPIHTTP* self;
        ~Restore() { self->Timeouts(kShortTimeout); }
    } restore{this};
    BuildPageRequest(kHttpUploadPaths[mode].pagePath, true);
    const size_t n = std::strlen(buffer_);
    if (SendAll(reinterpret_cast<const uint8_t*>(buffer_), n + 64, false, 0) != 0)
        return kSendFailed;
    int32_t number = -1;
    if (ReadHeader() != 0) {
        ParseHttpStatus(buffer_, status_, &number);
        return number == 401 ? kRefused : kNoHeader;
    }
    if (ParseHttpStatus(buffer_, status_, &number) != 0 || number != 200)
        return number == 401 ? kUnauthorized : kRefused;
    if (ReadBody() != 0)
        return kNoPage;
    if (BodyHas(kHttpPagePhrases[2]))
        for (int i = 0; i < 10; ++i)
            Sleep(1000);
    return 0;
}

int32_t CUPIHTTP::Upload(const char* path, const char* field, const char* packagePath, uint32_t offset,
                         uint32_t size, bool progress) {
    std::vector<uint8_t> data;
    if (ReadPackageData(packagePath, offset, size, data) != 0)
        return kHttpError;
    char part[1024];
    const int partLength =
        std::snprintf(part, sizeof part,
                      "%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n",
                      UpdatePageBoundary, field, packagePath);
    if (partLength < 0 || static_cast<size_t>(partLength) >= sizeof part)
        return kHttpError;
    const size_t contentLength = static_cast<size_t>(partLength) + data.size() + kClosingLine;
    char header[1024];
    const int headerLength = std::snprintf(header, sizeof header,
                                           "POST %s HTTP/1.1\r\nAccept: */*\r\n"
                                           "Content-Type: multipart/form-data; boundary=%s\r\n"
                                           "Content-Length: %ld\r\nAuthorization: Basic %s\r\n"
                                           "Connection: Keep-Alive\r\n\r\n",
                                           path, UpdatePageBoundary, static_cast<long>(contentLength),
                                           Base64(credential_).c_str());
    if (headerLength < 0 || static_cast<size_t>(headerLength) >= sizeof header)
        return kHttpError;
    // The whole upload in one buffer: headers, part header, data, closing line.
    std::vector<uint8_t> upload;
    upload.reserve(data.size() + 2048);
    upload.insert(upload.end(), header, header + headerLength);
    upload.insert(upload.end(), part, part + partLength);
    upload.insert(upload.end(), data.begin(), data.end());
    const std::string closing = std::string("\r\n") + UpdatePageBoundary + "--\r\n";
    upload.insert(upload.end(), closing.begin(), closing.end());
    progressOn_ = progress;
    const int32_t r = SendAll(upload.data(), upload.size(), progress, data.size());
    progressOn_ = false;
    return r;
}

int32_t CUPIHTTP::PostFirmware(const char* packagePath, int32_t which, uint32_t offset, uint32_t size) {
    if (!socket_ || (which != 0 && which != 1))
        return kHttpError;
    Timeouts(kLongTimeout);
    const int32_t r = Upload(which == 0 ? checkPath_ : writePath_, kHttpUploadPaths[uploadMode_].field, packagePath,
                             offset, size, which == 1);
    // The reply is read with the long time-outs by ReadUploadReply.
    if (r != 0)
        Timeouts(kShortTimeout);
    return r;
}

int32_t CUPIHTTP::ReadReply(std::initializer_list<std::string_view> failures, bool timeoutPasses) {
    int32_t r = ReadHeader();
    if (r != 0)
        return timeoutPasses && r == kSocketTimeoutCode ? r : kNoHeader;
    int32_t number = -1;
    if (ParseHttpStatus(buffer_, status_, &number) != 0 || number != 200)
        return number == 401 ? kUnauthorized : kRefused;
    if ((r = ReadBody()) != 0)
        return timeoutPasses && r == kSocketTimeoutCode ? r : kNoPage;
    for (std::string_view f : failures)
        if (BodyHas(f))
            return kRefused;
    return 0;
}

int32_t CUPIHTTP::ReadUploadReply() {
    if (!socket_)
        return kHttpError;
    const int32_t r = ReadReply({"Error"}, true);
    Timeouts(kShortTimeout);
    return r;
}

int32_t CUPIHTTP::PostWebContent(const char* packagePath, uint32_t offset, uint32_t size) {
    if (!socket_)
        return kHttpError;
    Timeouts(kLongTimeout);
    int32_t r = Upload(contentPath_, "fname", packagePath, offset, size, true);
    if (r == 0)
        r = ReadReply({"Error", "failed", kShiftJisFailed}, false);
    Timeouts(kShortTimeout);
    return r;
}

} // namespace romwriter
