#include "status_reply.h"

#include <cstring>
#include <string_view>

namespace romwriter {

namespace {

constexpr std::string_view kTextHead = "@BDC ST\r\n";
constexpr std::string_view kBinaryHead = "@BDC ST2\r\n";

void copyBounded(char* out, size_t size, const char* from, size_t n) {
    if (!out || size == 0)
        return;
    if (n > size - 1)
        n = size - 1;
    std::memcpy(out, from, n);
    out[n] = 0;
}

bool startsWith(const uint8_t* p, size_t n, std::string_view s) {
    return n >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

// The item area of a binary reply, when every item lies inside both the length field and the reply.
bool itemArea(const uint8_t* reply, size_t length, const uint8_t** begin, size_t* size) {
    if (!startsWith(reply, length, kBinaryHead) || length < kBinaryHead.size() + 2)
        return false;
    size_t declared = reply[10] | static_cast<size_t>(reply[11]) << 8;
    if (declared > length - 12)
        return false;
    const uint8_t* p = reply + 12;
    for (size_t at = 0; at < declared;) {
        if (declared - at < 2 || p[at + 1] > declared - at - 2)
            return false;
        at += 2 + p[at + 1];
    }
    *begin = p;
    *size = declared;
    return true;
}

// A text field's value within the reply's own bytes.
void textField(const uint8_t* reply, size_t length, const char* key, char* out, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(reply), length);
    size_t at = all.find(key);
    if (at == std::string_view::npos) {
        copyBounded(out, size, "", 0);
        return;
    }
    at += std::strlen(key);
    size_t end = all.find(';', at);
    if (end == std::string_view::npos)
        end = length;
    copyBounded(out, size, all.data() + at, end - at);
}

} // namespace

int32_t FindStatusItem(const uint8_t* reply, size_t length, uint8_t type, char* out, size_t size) {
    const uint8_t* p = nullptr;
    size_t n = 0;
    if (out && size)
        out[0] = 0;
    if (!reply || !itemArea(reply, length, &p, &n))
        return -1;
    for (size_t at = 0; at < n; at += 2 + p[at + 1]) {
        if (p[at] == type) {
            copyBounded(out, size, reinterpret_cast<const char*>(p + at + 2), p[at + 1]);
            return p[at + 1];
        }
    }
    return -1;
}

int32_t ParseStatusReply(const uint8_t* reply, size_t length, char* status, size_t statusSize, char* error,
                         size_t errorSize, char* revision, size_t revisionSize) {
    copyBounded(status, statusSize, "", 0);
    copyBounded(error, errorSize, "", 0);
    copyBounded(revision, revisionSize, "", 0);
    if (!reply)
        return kStatusNone;
    if (startsWith(reply, length, kBinaryHead)) {
        const uint8_t* p = nullptr;
        size_t n = 0;
        if (!itemArea(reply, length, &p, &n))
            return kStatusNone;
        FindStatusItem(reply, length, 1, status, statusSize);
        FindStatusItem(reply, length, 2, error, errorSize);
        FindStatusItem(reply, length, 8, revision, revisionSize);
        return kStatusBinary;
    }
    if (startsWith(reply, length, kTextHead)) {
        textField(reply, length, "ST:", status, statusSize);
        textField(reply, length, "ER:", error, errorSize);
        textField(reply, length, "RV:", revision, revisionSize);
        return kStatusText;
    }
    return kStatusNone;
}

int32_t GetListItem(const char* text, int32_t n, char* buffer, size_t size) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (!text || n < 0)
        return 0;
    const char* p = text;
    for (int32_t i = 0; i < n; ++i) {
        p = std::strpbrk(p, ",;");
        if (!p)
            return 0;
        ++p;
    }
    size_t len = std::strcspn(p, ",;");
    copyBounded(buffer, size, p, len);
    return buffer[0] ? 1 : 0;
}

bool FindField(const char* text, const char* key, char* out, size_t size) {
    if (out && size)
        out[0] = 0;
    if (!text)
        return false;
    const char* at = std::strstr(text, key);
    if (!at)
        return false;
    at += std::strlen(key);
    copyBounded(out, size, at, std::strcspn(at, ";"));
    return true;
}

} // namespace romwriter
