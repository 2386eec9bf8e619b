/*
 * Asks a printer for single setting values over its own library session, and reads the last status
 * kept in the registry. Opening prefers a packet channel and otherwise takes a plain one whose
 * device ID lists D4; in that second case Send wraps commands in a packet and ReceivePacket
 * unwraps the replies. The setting reads are built on that pair, and ReadDeviceSettings groups
 * them by operation number into one value structure. The registry reader stands apart: it needs no
 * channel and reports through its result and a global kind.
 */
#include "device_query.h"

#include "snmp_message.h"
#include "status_reply.h"
#include "ut_system.h"

#include <cstring>

namespace {

// A character that is no hex digit counts as 0 instead of failing, so callers must check
// separators themselves. "2A" gives 2 * 16 + 10 = 42.
int hexValue(const BYTE* p, int digits) {
    int v = 0;
    for (int i = 0; i < digits; ++i) {
        const BYTE c = p[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
        v = v << 4 | d;
    }
    return v;
}

bool startsWith(const BYTE* p, int length, const char* text) {
    const int n = int(std::strlen(text));
    return p && length >= n && std::memcmp(p, text, size_t(n)) == 0;
}

} // namespace

// The list runs up to NUL, CR, LF, form feed or ";".
bool UtListsD4(const BYTE* id, int length) {
    // Only the first "CMD:" counts. "CMD:X,D4;" is accepted, while "CMD:X;D4" is not, because the
    // ";" ends the list before the pair is reached.
    for (int at = 0; at + 4 <= length; ++at) {
        if (std::memcmp(id + at, "CMD:", 4) != 0)
            continue;
        for (int p = at + 4; p + 1 < length; ++p) {
            const BYTE c = id[p];
            if (c == 0 || c == '\r' || c == '\n' || c == 0x0C || c == ';')
                break;
            if (c == 'D' && id[p + 1] == '4')
                return true;
        }
        return false;
    }
    return false;
}

int CDeviceQuery::Open(const WCHAR* printer, const WCHAR* libraryPath) {
    if (!printer || !printer[0] || !libraryPath || !libraryPath[0])
        return 0;
    printer_.Assign(printer);
    libraryPath_.Assign(libraryPath);
    return open();
}

int CDeviceQuery::open() {
    if (!library_.Initialized() && !library_.Load(libraryPath_.Get()))
        return 0;
    char* name = UtWideToAnsi(printer_.Get());
    if (!name)
        return 0;
    int result = 0;
    int32_t size = 0;
    // The library is asked twice: a null buffer yields kNeedSize and the byte count, then the
    // second call fills a buffer of that size. Device ID and replies are fetched the same way.
    if (library_.QueryChannelList(name, nullptr, &size) == bdlib::kNeedSize && size > 0) {
        UtFree(channels_);
        channels_ = static_cast<BYTE*>(UtAlloc(SIZE_T(size) + 1));
        const int count = channels_ ? library_.QueryChannelList(name, channels_, &size) : -1;
        const int fits = size / int(sizeof(UtChannelRecord));
        // The record count is capped by the whole records that fit into size bytes. A failed
        // allocation or query makes it negative, and both loops are then skipped.
        const int n = count < fits ? count : fits;
        auto record = [&](int i) {
            UtChannelRecord r;
            std::memcpy(&r, channels_ + i * int(sizeof r), sizeof r);
            return r;
        };
        for (int i = 0; i < n; ++i) {
            const UtChannelRecord r = record(i);
            if (r.type != bdlib::kPacketChannel)
                continue;
            // One of the two low bits is enough here. The first packet record settles the matter:
            // if usable, its open result is final and no plain channel is tried; if not, the
            // search goes on with the plain ones.
            if (r.flags & 0x0003) {
                packetChannel_ = r.type;
                result = library_.OpenChannel(name, r.type) >= 0 ? 1 : 0;
                UtFree(name);
                return result;
            }
            break;
        }
        for (int i = 0; i < n; ++i) {
            const UtChannelRecord r = record(i);
            if (r.type != bdlib::kPlainChannel || !(r.flags & 0x0003))
                continue;
            plainChannel_ = r.type;
            int32_t idSize = 0;
            if (library_.GetDeviceId(name, nullptr, &idSize) == bdlib::kNeedSize && idSize > 0) {
                UtFree(deviceId_);
                deviceId_ = static_cast<BYTE*>(UtAlloc(SIZE_T(idSize) + 1));
                int32_t got = idSize;
                // A plain channel is opened only after the device ID has shown D4, because
                // ownPacket_ then makes every command and reply travel in a packet built here.
                if (deviceId_ && library_.GetDeviceId(name, deviceId_, &got) >= 0 &&
                    UtListsD4(deviceId_, got < idSize ? got : idSize) && library_.OpenChannel(name, r.type) >= 0) {
                    ownPacket_ = 1;
                    result = 1;
                }
            }
            break;
        }
    }
    UtFree(name);
    return result;
}

// Resets the channel choice along with the buffers, so that a later Open decides afresh whether
// commands need wrapping. Pointers from ReceivePacket end here.
void CDeviceQuery::Close() {
    library_.Unload();
    UtFree(channels_);
    UtFree(deviceId_);
    UtFree(reply_);
    channels_ = deviceId_ = reply_ = nullptr;
    replyLength_ = 0;
    packetChannel_ = plainChannel_ = ownPacket_ = 0;
    libraryPath_.Assign(nullptr);
}

int CDeviceQuery::Send(const BYTE* data, int length) {
    if (!ownPacket_)
        return library_.Send(data, length) > 0 ? 1 : 0;
    // The first build only measures. The second must produce exactly the same size, otherwise
    // nothing is sent.
    const int size = BuildCommandPacket(data, length, nullptr, 0);
    if (size <= 0)
        return 0;
    BYTE* packet = static_cast<BYTE*>(UtAlloc(SIZE_T(size) + 1));
    const int sent = packet && BuildCommandPacket(data, length, packet, size + 1) == size &&
                             library_.Send(packet, size) > 0
                         ? 1
                         : 0;
    UtFree(packet);
    return sent;
}

// The returned bytes belong to this object and last until the next ReceivePacket or Close. Null
// with length 0 means that no reply came or that its packet held no value.
const BYTE* CDeviceQuery::ReceivePacket(int* length) {
    UtFree(reply_);
    reply_ = nullptr;
    replyLength_ = 0;
    if (length)
        *length = 0;
    int32_t size = 0;
    if (library_.Receive(nullptr, &size, library_.receiveTimeout) != bdlib::kNeedSize || size <= 0)
        return nullptr;
    BYTE* raw = static_cast<BYTE*>(UtAlloc(SIZE_T(size) + 1));
    int32_t got = size;
    const int r = raw ? library_.Receive(raw, &got, library_.receiveTimeout) : -1;
    const int n = r > 0 ? (got < size ? got : size) : 0;
    if (n <= 0) {
        UtFree(raw);
        return nullptr;
    }
    if (!ownPacket_) {
        // The raw buffer itself becomes the reply here and must not be freed; in the other branch
        // the value is copied out before raw is released.
        reply_ = raw;
        replyLength_ = n;
    } else {
        // The reply is the binding's value from its second byte.
        CSnmpMessage message(raw, n);
        const BYTE* value = nullptr;
        int valueLength = 0;
        if (UtReplyOfPacket(message, &value, &valueLength) == 0 && valueLength > 0) {
            reply_ = static_cast<BYTE*>(UtAlloc(SIZE_T(valueLength) + 1));
            if (reply_) {
                std::memcpy(reply_, value, size_t(valueLength));
                replyLength_ = valueLength;
            }
        }
        UtFree(raw);
    }
    if (length)
        *length = replyLength_;
    return reply_;
}

int UtSettingItemValue(const BYTE* reply, int length, int item, int* value, int* replyState) {
    if (replyState)
        *replyState = -1;
    // The reply is "tp:01", two hex digits of the item, ":" and the value. For item 34 (0x22),
    // "tp:0122:0A;" and at least one more byte gives 10. The test for ":" at index 5 is needed
    // because hexValue would read it as 0.
    if (!reply || length < 12 || !startsWith(reply, length, "tp:01") || hexValue(reply + 5, 2) != item ||
        reply[5] == ':' || reply[7] != ':')
        return 0;
    if (reply[8] == 'N' && reply[9] == 'A')
        return 0;
    // Items 32 and 42 carry four digits, so their reply needs at least 13 bytes; for the others
    // the minimum of 12 already suffices.
    const int digits = item == 32 || item == 42 ? 4 : 2;
    if (length <= 8 + digits)
        return 0;
    if (value)
        *value = hexValue(reply + 8, digits);
    if (replyState)
        *replyState = 0;
    return 1;
}

int CDeviceQuery::ReadSettingItem(int item, int* value) {
    const BYTE request[] = {0x74, 0x70, 0x04, 0x00, 0x01, 0x9E, 0x7B, BYTE(item)};
    // Only a failed send or a missing reply is tried again. Any reply that arrives ends the loop,
    // even one without a usable value.
    for (int attempt = 0; attempt < attempts(); ++attempt) {
        if (!Send(request, int(sizeof request)))
            continue;
        int length = 0;
        const BYTE* reply = ReceivePacket(&length);
        if (!reply || length == 0)
            continue;
        if (UtSettingItemValue(reply, length, item, value, &replyState))
            return 1;
        // Item 80 answers busy or not available in a reply of its own.
        if (item == 80)
            ParseBusyReply(reply, length);
        return 0;
    }
    return 0;
}

// Leaves its finding in replyState: 2 for "NA", 1 for "BUSY", 0 for other text. A reply of another
// form leaves the -1 set by UtSettingItemValue.
int CDeviceQuery::ParseBusyReply(const BYTE* reply, int length) {
    if (!reply || length < 12 || !startsWith(reply, length, "tp:0050") || reply[7] != ':')
        return 0;
    if (reply[8] == 'N' && reply[9] == 'A') {
        replyState = 2;
        return 0;
    }
    if (std::memcmp(reply + 8, "BUSY", 4) == 0) {
        replyState = 1;
        return 0;
    }
    replyState = 0;
    return 1;
}

int SendRsCommand(const WCHAR* printer, const WCHAR* libraryPath, DWORD receiveTimeout) {
    CDeviceQuery q(receiveTimeout);
    if (!q.Open(printer, libraryPath))
        return 0;
    const BYTE rs[] = {0x72, 0x73, 0x01, 0x00, 0x01};
    // Wrapped commands get three tries, a real packet channel one.
    const int tries = q.OwnPacket() ? 3 : 1;
    // A command that got no reply is a failure too.
    int result = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (!q.Send(rs, int(sizeof rs)))
            continue;
        int length = 0;
        const BYTE* reply = q.ReceivePacket(&length);
        if (!reply || length == 0)
            continue;
        result = length >= 10 && startsWith(reply, length, "rs:01:OK") && length > 8 ? 1 : 0;
        break;
    }
    q.Close();
    return result;
}

int ReadDeviceSettings(int operation, UtDeviceValues& v, const WCHAR* printer, const WCHAR* libraryPath) {
    CDeviceQuery q;
    if (!q.Open(printer, libraryPath))
        return 0;
    int a = 0, b = 0, c = 0, d = 0;
    auto read = [&](int item, int& out) { return q.ReadSettingItem(item, &out); };
    // Stays 1 for an operation without a case, which returns success with v untouched.
    int ok = 1;
    switch (operation) {
    case 18:
        // The reads stop at the first failure, and the values are stored only when the whole group
        // was read.
        if ((ok = read(34, a) && read(35, b)))
            v.item34 = a, v.item35 = b;
        break;
    case 19:
        if ((ok = read(32, a) && read(37, b) && read(38, c) && read(39, d)))
            v.item32 = SHORT(WORD(a)), v.item37 = b, v.item38 = c, v.item39 = d;
        break;
    case 20:
        if ((ok = read(36, a)))
            v.item36 = a & 0xFF;
        break;
    case 21:
        // Unlike the other groups, item 46 is kept even if the following read of item 33 fails.
        if ((ok = read(46, a)))
            v.item46 = a;
        if (ok && (ok = read(33, b)))
            v.item33 = b;
        break;
    case 22:
        if ((ok = read(0, a) && read(1, b)))
            v.item0 = static_cast<signed char>(a & 0xFF), v.item1 = static_cast<signed char>(b & 0xFF);
        break;
    case 23:
        if ((ok = read(40, a) && read(41, b)))
            v.item40 = a, v.item41 = b, v.thirdPanel = 0;
        break;
    case 24:
        if ((ok = read(42, a) && read(43, b)))
            v.item42 = a == 0xFFFF ? -1 : a, v.item43 = b;
        break;
    case 28:
        ok = read(80, a);
        // The state is copied whether or not the read succeeded, since it tells busy from not
        // available when there is no value.
        v.item80State = q.replyState;
        if (ok)
            v.item80 = a;
        break;
    default:
        break;
    }
    q.Close();
    return ok;
}

// Becomes 3 when ReadSpoolerStatusRecord takes its result from the registry, and 1 when BD_FLAG is
// neither 1 nor 2.
int g_utCachedStatusKind = 1;

int ReadSpoolerStatusRecord(const WCHAR* printer, const WCHAR* driver) {
    if (!printer || !printer[0] || !driver || !driver[0])
        return 0;
    CUtResString path;
    if (!path.Assign(u"Software\\Orvex\\PRINTER\\") || !path.Append(driver) || !path.Append(u"\\"))
        return 0;
    // The printer key name: the launcher writes under the name with every "\" as ",".
    WCHAR* keyName = UtDupString(printer);
    if (!keyName)
        return 0;
    // A backslash separates key levels, so one inside the printer name would lead to a deeper key:
    // "\\pc\lab" must become ",,pc,lab".
    for (WCHAR* c = keyName; *c; ++c)
        if (*c == u'\\')
            *c = u',';
    const bool named = path.Append(keyName);
    UtFree(keyName);
    HKEY key = nullptr;
    if (!named || UtRegOpenKey(HKEY_LOCAL_MACHINE, path.Get(), &key) != ERROR_SUCCESS)
        return 0;
    int result = 0;
    DWORD flag = 0, size = sizeof flag;
    const bool hasFlag = UtRegQueryValue(key, u"BD_FLAG", reinterpret_cast<BYTE*>(&flag), &size) == ERROR_SUCCESS &&
                         size == sizeof flag;
    bool done = false;
    // Flag 2 tries the full status first and falls back to OXRT_INFO if that is absent, 1 MiB or
    // larger, or does not parse. Flag 1 or no valid flag goes straight to OXRT_INFO; other values
    // skip both and give 0.
    if (hasFlag && flag == 2) {
        DWORD length = 0;
        if (UtRegQueryValue(key, u"BD_STATUS", nullptr, &length) == ERROR_SUCCESS && length > 0 && length < 0x100000) {
            BYTE* reply = static_cast<BYTE*>(UtAlloc(SIZE_T(length) + 1));
            DWORD got = length;
            CStatusReply parser;
            if (reply && UtRegQueryValue(key, u"BD_STATUS", reply, &got) == ERROR_SUCCESS &&
                parser.Parse(reply, int(got < length ? got : length))) {
                result = parser.Record().variant & 0xFF;
                g_utCachedStatusKind = 3;
                done = true;
            }
            UtFree(reply);
        }
    } else if (hasFlag && flag != 1) {
        g_utCachedStatusKind = 1;
        done = true;
    }
    if (!done) {
        BYTE info[4] = {};
        DWORD infoSize = sizeof info;
        if (UtRegQueryValue(key, u"OXRT_INFO", info, &infoSize) == ERROR_SUCCESS && infoSize == 4) {
            g_utCachedStatusKind = 3;
            result = info[0];
        }
    }
    UtRegCloseKey(key);
    return result;
}
