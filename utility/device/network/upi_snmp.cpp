/*
 * Asks a printer for its state, versions and component table over SNMP. Most queries turn a short
 * command into the tail of an OID, send it as a GET and read the text or typed fields that come
 * back as the value. Open must succeed first, because it loads the settings and creates the socket
 * without which Exchange refuses to work. Exchange sends and retries, AwaitReply leaves the raw
 * answer in receive_, and the caller parses it from there before the next exchange overwrites it.
 * Request ids come from atomic counters shared by all clients, while the setting file's path is
 * guarded by a lock.
 */
#include "upi_snmp.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

namespace romwriter {

namespace {

constexpr int32_t kSnmpError = 0xFFFF;
constexpr int32_t kLoaderFailed = 16;
constexpr int32_t kNoVersion = 8;
constexpr int32_t kVersionBusy = static_cast<int32_t>(0x80000008);
constexpr DWORD kReplyWaitMs = 3000; // the datagram socket's receive time-out

// The project's enterprise number, the default of [SNMP] Enterprise.
constexpr uint32_t kSnmpEnterprise = 7737;

// One counter per operation, shared by every client of the process.
std::atomic<uint32_t> loaderCounter, version00Counter, version03Counter, statusCounter, status2Counter, oidCounter,
    fixedOidCounter, sysObjectCounter, walkCounter;

// Guards settingPath, which SetSnmpSettingFile may replace while another thread is reading the
// settings.
std::mutex settingLock;
std::string settingPath;


// Appends one sub-identifier in base 128, highest group first, with the top bit set on all but the
// last byte. 7737 is 60 * 128 + 57, so it becomes 0xBC 0x39. Five groups of seven bits hold any
// 32-bit value.
void appendSubId(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t part[5];
    int n = 0;
    // Runs at least once, so that zero still yields one byte.
    do {
        part[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1)
        out.push_back(static_cast<uint8_t>(0x80 | part[--n]));
    out.push_back(part[0]);
}

// The sub-identifiers of OID content bytes; false when they do not end on a whole one.
bool subIds(const uint8_t* p, int32_t n, std::vector<uint32_t>& out) {
    out.clear();
    uint32_t v = 0;
    int bytes = 0;
    for (int32_t i = 0; i < n; ++i) {
        v = v << 7 | (p[i] & 0x7F);
        // At most four bytes per sub-identifier are accepted, which keeps v within 28 bits so that
        // the shift cannot lose high bits.
        if (++bytes > 4)
            return false;
        if (!(p[i] & 0x80)) {
            out.push_back(v);
            v = 0;
            bytes = 0;
        }
    }
    // A non-zero count means the last byte still had its continuation bit set. Empty input gives
    // true and an empty list.
    return bytes == 0;
}

bool startsWith(const uint8_t* v, int32_t n, const char* text) {
    const size_t k = std::strlen(text);
    return static_cast<size_t>(n) >= k && std::memcmp(v, text, k) == 0;
}

bool equals(const uint8_t* v, int32_t n, const char* text, size_t k) {
    return static_cast<size_t>(n) == k && std::memcmp(v, text, k) == 0;
}

// A state answer: the text and its form feed, or the text alone at the value's end (printers that
// leave the form feed off).
bool answers(const uint8_t* v, int32_t n, const char* text) {
    // "fl:01:OK;" has nine characters, so a value of nine bytes, or of ten ending in 0x0C,
    // matches. Anything longer does not.
    const size_t k = std::strlen(text);
    return equals(v, n, text, k) || (static_cast<size_t>(n) == k + 1 && std::memcmp(v, text, k) == 0 && v[k] == 0x0C);
}

// The data of the first field of `type` in a status block's fields (from byte 12); none: false.
bool statusField(const SnmpVarBindReply& r, uint8_t type, const uint8_t*& data, int32_t& length) {
    // Each field is a type byte, a length byte and its data. With 02 01 10 (hex) at offset 12,
    // type 2 has one data byte at 14 and the next field starts at 15. A field that runs past the
    // value's end stops the search. The returned pointer points into r and lives no longer than
    // it.
    for (int32_t at = 12; at + 2 <= r.valueLength;) {
        const uint8_t t = r.value[at];
        const int32_t l = r.value[at + 1];
        if (at + 2 + l > r.valueLength)
            return false;
        if (t == type) {
            data = r.value + at + 2;
            length = l;
            return true;
        }
        at += 2 + l;
    }
    return false;
}

// The text from `from` up to a ';' that a form feed follows, at most 17 characters.
bool nameUpToEnd(const SnmpVarBindReply& r, int32_t from, char* name) {
    for (int32_t i = from; i + 1 < r.valueLength; ++i)
        if (r.value[i] == ';' && r.value[i + 1] == 0x0C) {
            // A longer name is refused, not cut. The caller's buffer therefore needs 18 bytes,
            // with the terminator, and is left unchanged on failure.
            if (i - from > 17)
                return false;
            std::memcpy(name, r.value + from, static_cast<size_t>(i - from));
            name[i - from] = 0;
            return true;
        }
    return false;
}

} // namespace

// Returns the folder with its trailing separator, or an empty string on failure. Looking the
// module up by this function's own address finds the DLL that holds the code, not the program that
// loaded it. The reference count is left alone, so there is no handle to release.
std::string ModuleFolder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleFolder), &self))
        self = nullptr;
    WCHAR wide[1024] = {};
    DWORD n = GetModuleFileNameW(self, wide, 1024);
    char path[2048] = {};
    // A result of 1024 means the path was cut. The conversion gets an explicit length and so
    // writes no terminator; the byte held back from the zeroed buffer supplies it.
    if (n == 0 || n >= 1024 ||
        WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(n), path, sizeof path - 1, nullptr, nullptr) <= 0)
        return {};
    std::string p(path);
    size_t cut = p.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

void SetSnmpSettingFile(const std::string& path) {
    std::lock_guard g(settingLock);
    settingPath = path;
}

SnmpSettings ReadSnmpSettings() {
    std::string file;
    {
        // The lock covers just the copy of the path, so the file is read without holding it.
        std::lock_guard g(settingLock);
        file = settingPath;
    }
    if (file.empty())
        file = ModuleFolder() + "Setting.ini";
    char community[256] = {};
    GetPrivateProfileStringA("SNMP", "Community", "public", community, sizeof community, file.c_str());
    UINT enterprise = GetPrivateProfileIntA("SNMP", "Enterprise", kSnmpEnterprise, file.c_str());
    // The arc is written with a two-byte sub-identifier; another number falls back to the default.
    if (enterprise < 128 || enterprise > 16383)
        enterprise = kSnmpEnterprise;
    return {community, enterprise};
}

std::vector<uint8_t> SnmpEnterpriseOid(uint32_t enterprise, std::initializer_list<uint32_t> tail) {
    // The first byte packs the two leading arcs as 1 * 40 + 3 = 43 (0x2B), so the prefix is
    // 1.3.6.1.4.1. The result is OID content without tag or length.
    std::vector<uint8_t> oid = {0x2B, 6, 1, 4, 1};
    appendSubId(oid, enterprise);
    for (uint32_t v : tail)
        appendSubId(oid, v);
    return oid;
}

// Each command byte becomes a sub-identifier of its own: 'v', 'i', 1, 0, 3 ends the OID with
// 118.105.1.0.3. A byte of 128 or more takes two bytes in the encoding.
std::vector<uint8_t> SnmpCommandOid(uint32_t enterprise, const uint8_t* command, int32_t length) {
    std::vector<uint8_t> oid = SnmpEnterpriseOid(enterprise, {1, 2, 2, 44, 1, 1, 2, 1});
    for (int32_t i = 0; i < length; ++i)
        appendSubId(oid, command[i]);
    return oid;
}

CUPISNMP::CUPISNMP() = default;

CUPISNMP::~CUPISNMP() {
    if (socket_)
        socket_->Close();
}

int32_t CUPISNMP::Open(const ConnectionRecordHead* record, int32_t keepConnect) {
    // An object that already has a socket refuses a second Open, as it does a record without an
    // address or of a kind other than 1.
    if (socket_ || !record || record->address[0] == 0 || record->kind != 1)
        return kSnmpError;
    settings_ = ReadSnmpSettings();
    socket_ = std::make_unique<CSocketProc>();
    // The socket is opened on this member copy, so the caller's record need not outlive the call.
    record_ = *record;
    keepConnect_ = keepConnect;
    socket_->SetKeepConnect(keepConnect);
    if (socket_->Open(&record_, 22) != 0) {
        // Dropping the socket lets Open be tried again and makes Exchange refuse to run meanwhile.
        socket_.reset();
        return 32;
    }
    return 0;
}

int32_t CUPISNMP::BuildSnmpRequest(uint8_t pduTag, uint8_t requestId, const uint8_t* oid, int32_t oidLength,
                                   uint8_t* out, int32_t* length) {
    if (!oid || oidLength <= 0 || oidLength > 256 || !out || !length)
        return kSnmpError;
    SnmpMessage m(pduTag, requestId, settings_.community.empty() ? "public" : settings_.community);
    // Tag 0x05 is the ASN.1 NULL that stands in the value's place in a request.
    FieldPack* bind = SnmpMessage::MakeVarBind(oid, oidLength, 0x05, nullptr, 0);
    if (!bind)
        return kSnmpError;
    m.AddVarBind(bind);
    const int32_t n = m.Encode();
    // The copy below relies on this limit: `out` must have room for kSnmpRequestMax bytes.
    if (n <= 0 || n > kSnmpRequestMax)
        return kSnmpError;
    std::memcpy(out, m.Encoded().data(), static_cast<size_t>(n));
    *length = n;
    return 0;
}

// Accepts a reply without error status that carries exactly one variable binding. A negative
// expectedId skips the id check. A name that is not an OID is tolerated and leaves oidLength at 0.
int32_t CUPISNMP::ParseSnmpReply(const uint8_t* bytes, int32_t length, SnmpVarBindReply* reply,
                                 int32_t expectedId) {
    if (!bytes || !reply || length <= 0 || length > kSnmpReceiveBuffer)
        return kSnmpError;
    SnmpMessage m;
    if (m.Decode(bytes, length) < 0 || m.Valid() != 0 || m.ErrorStatus() != 0 || m.ErrorIndex() != 0 ||
        m.VarBinds().ChildCount() != 1 || (expectedId >= 0 && m.RequestId() != expectedId))
        return kSnmpError;
    FieldPack* bind = m.VarBinds().Child(0);
    FieldPack* oid = bind->Child(0);
    FieldPack* value = bind->Child(1);
    std::memset(reply, 0, sizeof *reply);
    // Lengths are checked before anything is copied.
    if (!value || value->Value().size() > sizeof reply->value ||
        (oid && oid->Tag() == 0x06 && oid->Value().size() > sizeof reply->oid))
        return kSnmpError;
    if (oid && oid->Tag() == 0x06) {
        std::memcpy(reply->oid, oid->Value().data(), oid->Value().size());
        reply->oidLength = static_cast<int32_t>(oid->Value().size());
    }
    std::memcpy(reply->value, value->Value().data(), value->Value().size());
    reply->valueLength = static_cast<int32_t>(value->Value().size());
    return 0;
}

// Waits until a reply with this id arrives and leaves its raw bytes in receive_ and its decoded
// form in `reply`. The error status is not judged here, so that WalkPrinterTable can see it.
int32_t CUPISNMP::AwaitReply(uint8_t id, SnmpMessage& reply) {
    const DWORD start = GetTickCount();
    uint8_t datagram[2048];
    for (;;) {
        int32_t got = 0;
        int32_t r = socket_->ReceiveWait(datagram, sizeof datagram, &got, 0);
        if (r == kSocketTimeoutCode) {
            // The unsigned difference stays right when the tick counter wraps. The start is taken
            // once, so a stale reply does not restart the period.
            if (GetTickCount() - start >= kReplyWaitMs)
                return r;
            Sleep(10);
            continue;
        }
        if (r != 0)
            return r;
        if (got > kSnmpReceiveBuffer)
            return kSnmpError;
        // Clearing first keeps the tail of a longer earlier reply from remaining behind this one.
        std::memset(receive_, 0, sizeof receive_);
        std::memcpy(receive_, datagram, static_cast<size_t>(got));
        if (reply.Decode(receive_, got) < 0 || reply.Valid() != 0)
            return kSnmpError;
        // A late answer to an earlier request is not this request's: wait on.
        if (reply.RequestId() == id)
            return 0;
    }
}

// Sends the request and waits, repeating on time-outs alone; other errors end it at once. An
// unanswered try lasts at least kReplyWaitMs, so six take 18 seconds or more. With `tries` at zero
// or below nothing is sent and the time-out code is returned.
int32_t CUPISNMP::Exchange(uint8_t pduTag, const std::vector<uint8_t>& oid, int32_t tries,
                           std::atomic<uint32_t>& counter, SnmpMessage& reply, DWORD pauseMs) {
    if (!socket_)
        return kSnmpError;
    int32_t r = kSocketTimeoutCode;
    for (int32_t i = 0; i < tries; ++i) {
        // Each try takes a new id, so a late answer to the previous try is skipped by AwaitReply.
        // The id is the counter's low byte and wraps after 255.
        const uint8_t id = static_cast<uint8_t>(++counter);
        uint8_t request[kSnmpRequestMax];
        int32_t n = 0;
        if (BuildSnmpRequest(pduTag, id, oid.data(), static_cast<int32_t>(oid.size()), request, &n) != 0)
            return kSnmpError;
        int32_t sent = 0;
        if ((r = socket_->Send(request, n, &sent)) != 0)
            return r;
        if (pauseMs)
            Sleep(pauseMs);
        r = AwaitReply(id, reply);
        if (r != kSocketTimeoutCode)
            return r;
    }
    return r;
}

// Unlike Command, this hands back the value as received, with a leading zero byte still in place.
int32_t CUPISNMP::GetOid(const uint8_t* command, int32_t length, SnmpVarBindReply* reply, int32_t tries) {
    if (!command || length <= 0 || !reply)
        return kSnmpError;
    const std::vector<uint8_t> oid = SnmpCommandOid(settings_.enterprise, command, length);
    if (oid.size() > 256)
        return kSnmpError;
    SnmpMessage m;
    int32_t r = Exchange(kPduGet, oid, tries, oidCounter, m);
    if (r != 0)
        return r;
    return ParseSnmpReply(receive_, static_cast<int32_t>(m.Encoded().size()), reply);
}

int32_t CUPISNMP::Command(const uint8_t* command, int32_t length, int32_t tries, std::atomic<uint32_t>& counter,
                          SnmpVarBindReply& reply) {
    const std::vector<uint8_t> oid = SnmpCommandOid(settings_.enterprise, command, length);
    SnmpMessage m;
    int32_t r = Exchange(kPduGet, oid, tries, counter, m);
    if (r != 0)
        return r;
    if ((r = ParseSnmpReply(receive_, static_cast<int32_t>(m.Encoded().size()), &reply)) != 0)
        return r;
    // The printer puts one zero byte before its answer.
    if (reply.valueLength > 0 && reply.value[0] == 0) {
        // The length is lowered before the move, so three bytes 00 'f' 'l' become 'f' 'l' with
        // length 2, and the freed last position is zeroed.
        std::memmove(reply.value, reply.value + 1, static_cast<size_t>(--reply.valueLength));
        reply.value[reply.valueLength] = 0;
    }
    return 0;
}

// OK sets updateMode to 1 and NA returns kLoaderFailed. Another answer returns 0 with updateMode
// 0, so callers must look at both. If the command itself fails, the record is not touched.
int32_t CUPISNMP::QueryFirmwareLoaderState(ConnectionRecord* record) {
    static const uint8_t kCommand[] = {'f', 'l', 1, 0, 1};
    SnmpVarBindReply r;
    if (!record || Command(kCommand, sizeof kCommand, 6, loaderCounter, r) != 0)
        return kLoaderFailed;
    record->updateMode = 0;
    if (answers(r.value, r.valueLength, "fl:01:OK;")) {
        record->updateMode = 1;
        return 0;
    }
    if (answers(r.value, r.valueLength, "fl:01:NA;"))
        return kLoaderFailed;
    return 0;
}

int32_t CUPISNMP::QueryVersionInfo00(char* name, int32_t tries) {
    static const uint8_t kCommand[] = {'v', 'i', 1, 0, 0};
    if (!name)
        return kSnmpError;
    name[0] = 0;
    SnmpVarBindReply r;
    int32_t result = Command(kCommand, sizeof kCommand, tries, version00Counter, r);
    if (result != 0)
        return result;
    if (r.valueLength <= 9 || answers(r.value, r.valueLength, "vi:00:NA;"))
        return kNoVersion;
    if (answers(r.value, r.valueLength, "vi:00:BUSY;"))
        return kVersionBusy;
    if (!startsWith(r.value, r.valueLength, "@BDC PS\r\n"))
        return kNoVersion;
    // The name starts after the first pair of blanks and runs to the closing ';' and form feed.
    // `name` needs 18 bytes.
    for (int32_t i = 0; i + 1 < r.valueLength; ++i)
        if (r.value[i] == ' ' && r.value[i + 1] == ' ')
            return nameUpToEnd(r, i + 2, name) ? 0 : kNoVersion;
    return kNoVersion;
}

int32_t CUPISNMP::QueryVersionInfo03(char* name, int32_t tries) {
    static const uint8_t kCommand[] = {'v', 'i', 1, 0, 3};
    if (!name)
        return kSnmpError;
    name[0] = 0;
    SnmpVarBindReply r;
    int32_t result = Command(kCommand, sizeof kCommand, tries, version03Counter, r);
    if (result != 0)
        return result;
    if (r.valueLength <= 10 || startsWith(r.value, r.valueLength, "vi:03:NA") || r.valueLength <= 12)
        return kNoVersion;
    if (startsWith(r.value, r.valueLength, "vi:03:BU"))
        return kVersionBusy;
    if (r.valueLength <= 16 || !startsWith(r.value, r.valueLength, "@BDC PS\r\nvi:03"))
        return kNoVersion;
    // "@BDC PS\r\n" takes 9 bytes and "vi:03" 5 more; the byte at 14 is skipped unchecked, so the
    // name starts at 15.
    return nameUpToEnd(r, 15, name) ? 0 : kNoVersion;
}

int32_t CUPISNMP::QueryStatus() {
    int32_t status = 0, error = -1;
    int32_t r = StatusFields(statusCounter, &status, &error);
    if (r != 0)
        return r;
    // An error byte of 0 gives 41 and 16 gives 42. Others, and a missing field (-1), give 0.
    return error == 0 ? 41 : error == 16 ? 42 : 0;
}

int32_t CUPISNMP::QueryStatus2(int32_t* status, int32_t* error) {
    return StatusFields(status2Counter, status, error);
}

// Either output pointer may be null. A missing or empty field is reported as -1 and the call still
// returns 0.
int32_t CUPISNMP::StatusFields(std::atomic<uint32_t>& counter, int32_t* status, int32_t* error) {
    static const uint8_t kCommand[] = {'s', 't', 1, 0, 1};
    SnmpVarBindReply r;
    int32_t result = Command(kCommand, sizeof kCommand, 6, counter, r);
    if (result != 0)
        return result;
    if (r.valueLength <= 7 || answers(r.value, r.valueLength, "st:NA;") || r.valueLength <= 10 ||
        !startsWith(r.value, r.valueLength, "@BDC ST2\r\n"))
        return kSnmpError;
    const uint8_t* data = nullptr;
    int32_t length = 0;
    if (status)
        *status = statusField(r, 1, data, length) && length > 0 ? data[0] : -1;
    if (error)
        *error = statusField(r, 2, data, length) && length > 0 ? data[0] : -1;
    return 0;
}

char* CUPISNMP::GetFixedOidText() {
    static const uint8_t kCommand[] = {'s', 't', 1, 0, 1};
    SnmpVarBindReply r;
    if (Command(kCommand, sizeof kCommand, 6, fixedOidCounter, r) != 0 ||
        !startsWith(r.value, r.valueLength, "@BDC ST2\r\n"))
        return nullptr;
    const uint8_t* data = nullptr;
    int32_t length = 0;
    if (!statusField(r, 31, data, length))
        return nullptr;
    // The text is cut to ten characters and returned in a new[] array that the caller must release
    // with delete[]. Null means failure.
    const int32_t n = length > 10 ? 10 : length;
    char* text = new char[static_cast<size_t>(n) + 1];
    std::memcpy(text, data, static_cast<size_t>(n));
    text[n] = 0;
    return text;
}

int32_t CUPISNMP::GetSysObjectText(char* text, size_t size) {
    if (!text || size == 0)
        return kSnmpError;
    text[0] = 0;
    // This is sysObjectID without its instance number, so GETNEXT is used to reach the instance
    // that follows.
    static const uint8_t kSysObjectId[] = {0x2B, 6, 1, 2, 1, 1, 2};
    SnmpMessage m;
    int32_t r = Exchange(kPduGetNext, std::vector<uint8_t>(std::begin(kSysObjectId), std::end(kSysObjectId)), 6,
                         sysObjectCounter, m);
    if (r != 0)
        return r;
    SnmpVarBindReply reply;
    if ((r = ParseSnmpReply(receive_, static_cast<int32_t>(m.Encoded().size()), &reply)) != 0)
        return r;
    size_t n = 0;
    // The first ten value bytes are skipped and unprintable ones dropped. A shorter value gives an
    // empty text with result 0.
    for (int32_t i = 10; i < reply.valueLength && n + 1 < size; ++i)
        if (std::isprint(reply.value[i]))
            text[n++] = static_cast<char>(reply.value[i]);
    text[n] = 0;
    return 0;
}

// Walks the table row by row: GETNEXT finds the next name, then GET reads the version of the same
// row. The record's list is replaced only at the end, so an error return leaves the old one in
// place.
int32_t CUPISNMP::WalkPrinterTable(ConnectionRecord* record, int32_t tries) {
    if (!record)
        return kSnmpError;
    const std::vector<uint8_t> nameColumn = SnmpEnterpriseOid(settings_.enterprise, {1, 2, 2, 2, 1, 1, 3});
    std::vector<uint32_t> nameIds, versionIds;
    subIds(nameColumn.data(), static_cast<int32_t>(nameColumn.size()), nameIds);
    versionIds = nameIds;
    versionIds.back() = 2;
    auto inColumn = [](const std::vector<uint32_t>& oid, const std::vector<uint32_t>& column) {
        // An OID must be longer than the column's, since the extra sub-identifiers are the row
        // index.
        return oid.size() > column.size() && std::equal(column.begin(), column.end(), oid.begin());
    };

    std::vector<DeviceComponent> rows;
    DeviceComponent row{};
    std::vector<uint8_t> asked = nameColumn, keptName;
    uint8_t pdu = kPduGetNext;
    while (rows.size() < 32) {
        SnmpMessage m;
        int32_t r = Exchange(pdu, asked, tries, walkCounter, m, 10);
        if (r != 0)
            return r;
        if (m.ErrorStatus() == 2)
            break; // noSuchName: past the table's end
        SnmpVarBindReply reply;
        if (ParseSnmpReply(receive_, static_cast<int32_t>(m.Encoded().size()), &reply) != 0)
            return kSnmpError;
        std::vector<uint32_t> ids;
        if (!subIds(reply.oid, reply.oidLength, ids))
            break;
        if (pdu == kPduGetNext && inColumn(ids, nameIds)) {
            // Requiring less than the field's size leaves at least one zero from the cleared row
            // as terminator.
            if (reply.valueLength == 0 || reply.valueLength >= static_cast<int32_t>(sizeof row.name))
                return kSnmpError;
            row = DeviceComponent{};
            std::memcpy(row.name, reply.value, static_cast<size_t>(reply.valueLength));
            keptName.assign(reply.oid, reply.oid + reply.oidLength);
            // The same row of the version column.
            std::vector<uint32_t> v = ids;
            // Only the column number changes: an OID ending in 1.1.3.1.5 is asked again as
            // 1.1.2.1.5, with the row index kept.
            v[nameIds.size() - 1] = 2;
            asked.clear();
            for (uint32_t id : v)
                appendSubId(asked, id); // the first, 43, is the byte 0x2B it was read from
            pdu = kPduGet;
        } else if (pdu == kPduGet && inColumn(ids, versionIds)) {
            if (reply.valueLength == 0 || reply.valueLength >= static_cast<int32_t>(sizeof row.version))
                return kSnmpError;
            std::memcpy(row.version, reply.value, static_cast<size_t>(reply.valueLength));
            rows.push_back(row);
            // The walk resumes from the name's OID, since continuing from the version's would stay
            // in the version column.
            asked = keptName;
            pdu = kPduGetNext;
        } else {
            // A reply outside the expected column ends the walk. A name still waiting for its
            // version is not added.
            break;
        }
    }
    // The extra zeroed element marks the end, so a walk without rows still yields a valid empty
    // list.
    auto* list = new DeviceComponent[rows.size() + 1]();
    for (size_t i = 0; i < rows.size(); ++i)
        list[i] = rows[i];
    // The record owns its list, which must come from new[] or be null.
    delete[] record->components;
    record->components = list;
    return 0;
}

} // namespace romwriter
