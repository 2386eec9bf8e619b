#include "upi_onpc.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace romwriter {

namespace {

constexpr int32_t kError = 0xFFFF;
constexpr int kSends = 6;

bool parseMacText(const char* text, uint8_t mac[6]) {
    char digits[13] = {};
    size_t n = 0;
    for (const char* p = text; *p && n < 12; ++p)
        if (std::isxdigit(static_cast<unsigned char>(*p)))
            digits[n++] = *p;
    if (n != 12)
        return false;
    for (int i = 0; i < 6; ++i) {
        char pair[3] = {digits[2 * i], digits[2 * i + 1], 0};
        mac[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
    }
    return true;
}

} // namespace

CUPIONPC::CUPIONPC() = default;

CUPIONPC::~CUPIONPC() {
    if (socket_)
        socket_->Close();
}

int32_t CUPIONPC::Open(const ConnectionRecordHead* record, int32_t keepConnect) {
    if (socket_ || !record || record->address[0] == 0 || record->kind != 1)
        return kError;
    socket_ = std::make_unique<CSocketProc>();
    record_ = *record;
    keepConnect_ = keepConnect;
    socket_->SetKeepConnect(keepConnect);
    if (socket_->Open(&record_, 12) != 0) {
        socket_.reset();
        return 32;
    }
    return 0;
}

int32_t CUPIONPC::Exchange(size_t n, uint8_t* reply, int32_t* got, int32_t sends) {
    int32_t r = kError;
    for (int32_t i = 0; i < sends; ++i) {
        int32_t sent = 0;
        if ((r = socket_->Send(packet_, static_cast<int32_t>(n), &sent)) != 0)
            return r;
        r = socket_->Receive(reply, static_cast<int32_t>(kUdpPacketMax), got);
        if (r != kSocketTimeoutCode)
            return r;
    }
    return r;
}

int32_t CUPIONPC::SendQuery(uint32_t code, uint8_t* buffer, size_t size, int32_t retry, char letter,
                            int32_t* length) {
    if (!socket_)
        return kError;
    std::memset(packet_, 0, sizeof packet_);
    udpWriteHeader(packet_, letter, code, 0);
    uint8_t expected[6] = {};
    const bool macKnown = record_.macText[0] && parseMacText(record_.macText, expected);
    uint8_t reply[kUdpPacketMax];
    int32_t got = 0;
    int32_t r = Exchange(kUdpHeaderSize, reply, &got, retry ? kSends : 1);
    if (r != 0)
        return r;
    const size_t n = static_cast<size_t>(got);
    std::memcpy(packet_, reply, n);
    UdpHeaderView h{packet_};
    if (n < kUdpHeaderSize || !h.hasMagic() || h.letter() != static_cast<char>(letter + ('a' - 'A')))
        return kError;
    const uint32_t replyCode = static_cast<uint32_t>(h.cls()) << 24 | h.code16();
    uint16_t status = h.status();
    if (replyCode == 0 && status >= 0xE000 && status <= 0xEFFF) {
        status &= 0xF0FF;
        udpPut16(packet_ + 10, status);
    }
    if ((status >= 0x1000 && status <= 0xDFFF) || status >= 0xF000 || status == 0x0100)
        return kError;
    if (replyCode == 0x02000001 && h.sub() != 0)
        return kError;
    if (scramble_)
        udpScramble(packet_ + kUdpHeaderSize, n - kUdpHeaderSize, key_, false);
    auto macAt = [&](size_t at) { return n >= at + 6 && std::memcmp(packet_ + at, expected, 6) == 0; };
    if (macKnown) {
        if (replyCode == 0 && !macAt(54))
            return kError;
        if (replyCode == 0x10 && !macAt(15))
            return kError;
        if ((replyCode == 0x100 || replyCode == 0x101 || replyCode == 0x102) && !macAt(14))
            return kError;
    }
    const size_t kept = std::min(n, size);
    std::memcpy(buffer, packet_, kept);
    if (length)
        *length = static_cast<int32_t>(kept);
    return 0;
}

int32_t CUPIONPC::QueryCommand00(uint8_t* block, int32_t retry) {
    if (!block)
        return kError;
    if (cached_)
        std::memcpy(block, cached_.get(), kStatusBlockSize);
    // The status block always comes plain; it is what tells whether the rest is scrambled.
    scramble_ = 0;
    int32_t r = SendQuery(0, block, kStatusBlockSize, retry);
    if (r != 0)
        return r;
    if (!cached_)
        cached_ = std::make_unique<uint8_t[]>(kStatusBlockSize);
    std::memcpy(cached_.get(), block, kStatusBlockSize);
    scramble_ = udpGet16(block + 10) == 0xE000 ? block[70] : 0;
    char mac[13];
    std::snprintf(mac, sizeof mac, "%02x%02x%02x%02x%02x%02x", block[54], block[55], block[56], block[57], block[58],
                  block[59]);
    if (record_.macText[0] == 0)
        std::memcpy(record_.macText, mac, sizeof mac);
    SetUdpScrambleKey(mac);
    return 0;
}

int32_t CUPIONPC::Fixed(uint32_t code, uint8_t* buffer, int32_t scramble) {
    if (!buffer)
        return kError;
    scramble_ = scramble;
    return SendQuery(code, buffer, kStatusBlockSize, 1);
}

int32_t CUPIONPC::QueryCommand2000000(uint8_t* buffer, int32_t scramble, int32_t retry) {
    if (!buffer)
        return kError;
    scramble_ = scramble;
    return SendQuery(0x2000000, buffer, kStatusBlockSize, retry);
}

int32_t CUPIONPC::PlainQuery(char* text, int32_t sends) {
    if (!socket_ || !text)
        return kError;
    std::memset(packet_, 0, kUdpHeaderSize);
    std::memcpy(packet_, "ORVEXQ", 6);
    uint8_t reply[kUdpPacketMax];
    int32_t got = 0;
    if (Exchange(kUdpHeaderSize, reply, &got, sends) != 0)
        return kError;
    if (got < 54 || std::memcmp(reply, "ORVEXq", 6) != 0)
        return kError;
    std::snprintf(text, 5, "%02X%02X", reply[52], reply[53]);
    return 0;
}

int32_t CUPIONPC::PingVersion(char* text, int32_t retry) {
    if (!socket_)
        return kError;
    socket_->SetReceiveTimeout(1);
    return PlainQuery(text, retry ? kSends : 1);
}

int32_t CUPIONPC::SendQueryQ(char* text, int32_t count) {
    return PlainQuery(text, count);
}

int32_t ExtractModelName(const uint8_t* reply, size_t length, uint32_t code, char* text, size_t size) {
    if (!text || size == 0)
        return kError;
    text[0] = 0;
    const size_t lengthAt = code == 0x4000000 ? 23 : 17, dataAt = lengthAt + 2;
    const size_t most = code == 0x4000000 ? 487 : 493;
    if (length < dataAt)
        return kError;
    const uint16_t l = udpGet16(reply + lengthAt);
    const size_t skip = std::min<size_t>(l < 2 ? 0 : l - 2u, most);
    size_t at = dataAt + skip, out = 0;
    while (at < length && reply[at] && out + 1 < size)
        text[out++] = static_cast<char>(reply[at++]);
    text[out] = 0;
    return 0;
}

int32_t CUPIONPC::GetModelName(char* text, size_t size) {
    if (!text || size == 0)
        return kError;
    uint8_t block[kStatusBlockSize] = {};
    int32_t r = QueryCommand00(block, 1);
    if (r != 0)
        return r;
    uint8_t reply[kStatusBlockSize] = {};
    int32_t got = 0;
    scramble_ = block[70] && udpGet16(block + 10) == 0xE000;
    if ((r = SendQuery(0x2000000, reply, sizeof reply, 1, 'Q', &got)) != 0)
        return r;
    return ExtractModelName(reply, static_cast<size_t>(got), 0x2000000, text, size);
}

int32_t CUPIONPC::SendSetRequest(const char* password, int32_t* flag, int32_t longTimeouts) {
    if (!socket_)
        return kError;
    int32_t unused = 0;
    if (!flag)
        flag = &unused;
    if (longTimeouts) {
        socket_->SetSendTimeout(120);
        socket_->SetReceiveTimeout(120);
    }
    auto finish = [&](int32_t r) {
        socket_->SetSendTimeout(3);
        socket_->SetReceiveTimeout(3);
        return r;
    };
    *flag = 1;
    uint8_t block[kStatusBlockSize] = {};
    int32_t r = QueryCommand00(block, 1);
    uint8_t macReply[kStatusBlockSize] = {};
    if (r == 0)
        r = QueryCommand100(macReply, scramble_);
    if (r != 0)
        return finish(r);

    const size_t given = password ? std::min<size_t>(std::strlen(password), kUdpPacketMax - kUdpHeaderSize - 12) : 0;
    std::memset(packet_, 0, sizeof packet_);
    uint8_t* payload = packet_ + kUdpHeaderSize;
    std::memcpy(payload, block + 54, 6);
    payload[6] = 0xF0;
    if (password) {
        udpPut16(payload + 9, static_cast<uint32_t>(given));
        std::memcpy(payload + 11, password, given);
    }
    size_t n = 11 + given;
    if (scramble_) {
        n += n & 1;
        udpScramble(payload, n, key_, true);
    }
    udpWriteHeader(packet_, 'S', 0x100, static_cast<uint16_t>(n));
    uint8_t reply[kUdpPacketMax];
    int32_t got = 0;
    r = Exchange(kUdpHeaderSize + n, reply, &got, kSends);
    // The packet held the password; nothing of it stays behind.
    std::memset(packet_, 0, sizeof packet_);
    if (r != 0 || got < static_cast<int32_t>(kUdpHeaderSize + 6) || std::memcmp(reply, "ORVEXs", 6) != 0) {
        *flag = 0;
        return finish(24);
    }
    if (scramble_)
        udpScramble(reply + kUdpHeaderSize, static_cast<size_t>(got) - kUdpHeaderSize, key_, false);
    if (std::memcmp(reply + kUdpHeaderSize, block + 54, 6) != 0) {
        *flag = 0;
        return finish(24);
    }
    const uint16_t s = udpGet16(reply + 10);
    if (password) {
        if (s == 0)
            return finish(0);
    } else if (s != 0x2000 && s != 0x3000) {
        *flag = s >= 1 && s <= 0xEFFF ? 1 : 0;
        return finish(0);
    }
    *flag = 0;
    return finish(24);
}

void CUPIONPC::SetUdpScrambleKey(const char* text) {
    char four[5] = {};
    if (text)
        std::strncpy(four, text, 4);
    key_ = static_cast<uint16_t>(std::strtoul(four, nullptr, 16));
}

} // namespace romwriter

#include "address_resolver.h"

namespace romwriter {

int32_t GetDeviceMacAddress(int32_t addressKind, const char* address, char* text) {
    if (!text)
        return 0;
    std::memset(text, 0, 18);
    if (addressKind >= 16 && addressKind <= 31)
        return 1;
    if (!((addressKind >= 0 && addressKind <= 15) || (addressKind >= 32 && addressKind <= 47) ||
          (addressKind >= 64 && addressKind <= 79)) ||
        !address)
        return 0;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Romwriter.GetDeviceMacAddress");
    if (mutex)
        WaitForSingleObject(mutex, INFINITE);
    int32_t result = 0;
    CNDXWinIPAddressResolver resolver;
    if (resolver.Resolve(addressKind & 15, address) && resolver.GetAddress()) {
        ConnectionRecordHead record;
        record.kind = 1;
        std::snprintf(record.address, sizeof record.address, "%s", resolver.GetAddress());
        std::snprintf(record.rawAddress, sizeof record.rawAddress, "%s", resolver.GetAddress());
        CUPIONPC client;
        uint8_t block[kStatusBlockSize] = {};
        if (client.Open(&record) == 0 && client.QueryCommand00(block, 1) == 0) {
            std::snprintf(text, 18, "%02X:%02X:%02X:%02X:%02X:%02X", block[54], block[55], block[56], block[57],
                          block[58], block[59]);
            result = 1;
        }
    }
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return result;
}

} // namespace romwriter
