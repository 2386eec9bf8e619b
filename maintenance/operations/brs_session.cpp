/*
 * Fetches a printer's response data block by block, stores it as one file and leaves the outcome
 * in the registry. Run drives the steps in a fixed order: gather the request, take the busy
 * marker, find and load the device library, open a channel, read the ID that names both file and
 * registry key, then request, parse and write the blocks. A failing step returns 0 or null, and
 * its details travel in the error triple, which StoreResultValues packs at the end. On the plain
 * channel ownPacket_ makes send and ReceivePacket wrap and unwrap the packets themselves.
 */
#include "brs_session.h"

#include "device_query.h"
#include "snmp_message.h"
#include "ut_config.h"
#include "ut_context.h"
#include "ut_system.h"

#include <cstring>
#include <new>

namespace {

// Codes for failures detected here; a library's own result lands in the same errorCode field. The
// class given to fail() tells the step: 0 setup, 1 channel list, 2 opening, 4 status, 5 sending, 6
// receiving, 7 block parsing, 8 solid ID, 9 file writing. Classes 5 to 7 carry the block number as
// sub-code.
constexpr int kNoPrinter = 8193, kNoFolder = 8196, kNoDriver = 8198, kNoPort = 8199, kNoSystemFolder = 8200,
              kNoSolidId = 8201, kNoMemory = 8202, kNoLibrary = 4096, kBrsBusy = 4097;
constexpr DWORD kProbeTimeout = 2000;
constexpr UINT kProtocolVersionString = 5022;

bool brsEmpty(const WCHAR* s) { return !s || !*s; }

// Little-endian: bytes 2C 01 give 0x012C, which is 300. The caller has to make sure that two bytes
// are there.
WORD brsU16(const BYTE* p) { return WORD(p[0] | p[1] << 8); }

// Folds a to z only, so the result does not depend on the locale. Neither argument may be null.
// Names of different length part at the terminator of the shorter one.
bool sameIgnoringCase(const WCHAR* a, const WCHAR* b) {
    for (;; ++a, ++b) {
        auto up = [](WCHAR c) { return c >= u'a' && c <= u'z' ? WCHAR(c - 32) : c; };
        if (up(*a) != up(*b))
            return false;
        if (!*a)
            return true;
    }
}

// Field 0x1F of a binary status reply: "@BDC ST2" CR LF, a u16 length, then {code, length, data}.
bool solidIdField(const std::vector<BYTE>& r, std::vector<BYTE>& id) {
    static const char head[] = "@BDC ST2\r\n";
    // Ten bytes of header and two of length must be present before the length can be read.
    if (r.size() < 12 || std::memcmp(r.data(), head, 10) != 0)
        return false;
    // The stated length is cut to what was received, so a shortened reply is still searched as far
    // as it goes.
    size_t end = 12 + brsU16(&r[10]);
    if (end > r.size())
        end = r.size();
    // Each field takes two bytes more than its data: a field at 12 with length 3 puts the next one
    // at 17. A field that reaches past the end stops the search without a result.
    for (size_t at = 12; at + 2 <= end;) {
        const BYTE code = r[at], length = r[at + 1];
        if (at + 2 + length > end)
            return false;
        // The first field with this code decides; if it is empty, there is no ID, even if another
        // follows.
        if (code == 0x1F) {
            id.assign(r.begin() + long(at + 2), r.begin() + long(at + 2 + length));
            return !id.empty();
        }
        at += 2 + size_t(length);
    }
    return false;
}

// The low 32 bits of a file's size, or -1 when it cannot be opened.
long long fileSize(const WCHAR* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (brsEmpty(path) || !GetFileAttributesExW(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    return data.nFileSizeLow;
}

} // namespace

// "\" would name a namespace the kernel-object layer refuses, as for the run mutex.
void UtBrsMarkerName(const WCHAR* printer, CUtResString& out) {
    std::u16string name = printer ? printer : u"";
    for (auto& c : name)
        if (c == u'\\')
            c = u'/';
    // Only the printer name has its backslashes replaced, before the prefix is added, because
    // "Local\" needs its own. The queue "\\srv\q" gives "Local\TAVIN_BRS_//srv/q". That prefix
    // limits the marker to one logon session.
    out.Format(UtIsWindowsNt5() ? u"Local\\TAVIN_BRS_%s" : u"TAVIN_BRS_%s", name.c_str());
}

// Applies to ordinary replies; sendStatusProbe lowers it for its own tries and puts it back.
CBrsSession::CBrsSession(HMODULE carekit) : carekit_(carekit) { library_.receiveTimeout = 20000; }

// The marker is closed here and not in CloseSession, so the name stays taken until the object
// goes, past the registry writes at the end of Run. A second Run on the same object would meet its
// own marker and report busy, so each run needs a new object.
CBrsSession::~CBrsSession() {
    CloseSession();
    if (marker_)
        CloseHandle(marker_);
}

// If prepare or CreateBusyMarker fails, nothing is written to the registry and the answer is 1.
// From the marker on, CloseSession runs and, unless a cached response was found, StoreResultValues
// too, whichever step failed.
WORD CBrsSession::Run(const WCHAR* printer, const WCHAR* fourth, const WCHAR* keyPath, const WCHAR* folder,
                      const WCHAR* driver, const WCHAR* port) {
    LoadDriverHelper(printer);
    errorClass = errorSub = errorCode = 0;
    WORD answer = 1;
    bool cached = false;
    if (prepare(printer, fourth, keyPath, folder, driver, port) && CreateBusyMarker()) {
        if (CheckStatusModule() && OpenSession() && GetSolidId()) {
            // A valid earlier response leaves its file and registry values untouched.
            if (HasValidCachedResponse(request_.solidIdText.Get())) {
                cached = true;
                answer = 0;
            } else {
                // The old file goes before the first request, so that a failed run cannot leave it
                // behind as if it were current.
                DeleteFileW(request_.responseFile.Get());
                int length = 0;
                // Block 0 has to come first: its reply sets blockCount and, in version 2, maxData,
                // and both are needed to request and check the later blocks.
                const BYTE* reply = RequestBlock(0, &length);
                const bool first = reply && (version == 2 ? ParseBlockReplyV2(0, reply, length)
                                                          : ParseBlockReplyV1(0, reply, length));
                // Block numbers run up to and including blockCount: a count of 3 requests blocks
                // 1, 2 and 3 after block 0. The first bad reply ends the loop and leaves its error
                // in the triple.
                for (int block = 1; first && block <= blockCount; ++block) {
                    reply = RequestBlock(block, &length);
                    if (!reply || !(version == 2 ? ParseBlockReplyV2(block, reply, length)
                                                 : ParseBlockReplyV1(block, reply, length)))
                        break;
                }
                // Runs even when a later block failed; StoreResultValues then sees the error and
                // deletes the partial file.
                if (first)
                    WriteResponseFile();
                delete chunks_;
                chunks_ = nullptr;
            }
        }
        // Releases the library and the buffers but keeps request_ and the error triple, which
        // StoreResultValues reads next.
        CloseSession();
        DWORD result = 1;
        if (!cached)
            answer = StoreResultValues(&result) ? WORD(result) : WORD(1);
    }
    UnloadDriverHelper();
    return answer;
}

// Fills request_ from the arguments and asks the spooler just for what is missing. With a driver
// given and an empty port, the given driver is kept and only the port comes from the printer's
// settings.
int CBrsSession::prepare(const WCHAR* printer, const WCHAR* fourth, const WCHAR* keyPath, const WCHAR* folder,
                         const WCHAR* driver, const WCHAR* port) {
    if (brsEmpty(printer))
        return fail(0, 0, kNoPrinter);
    request_.printer.Assign(printer);
    request_.fourth.Assign(fourth);
    request_.keyPath.Assign(keyPath);
    request_.root = HKEY_LOCAL_MACHINE;
    if (brsEmpty(folder))
        return fail(0, 0, kNoFolder);
    request_.folder.Assign(folder);
    CUtPrinterConfig config;
    request_.carekitFolder.Assign(config.GetModuleFolder(carekit_));
    request_.systemFolder.Assign(config.GetSystemFolder());
    if (!request_.carekitFolder.Get() || !request_.systemFolder.Get())
        return fail(0, 0, kNoSystemFolder);
    // With both given, the printer is not opened at all, so its existence is not checked here.
    if (!brsEmpty(driver) && !brsEmpty(port)) {
        request_.driver.Assign(driver);
        request_.port.Assign(port);
        return 1;
    }
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer), &h, nullptr))
        return fail(0, 0, kNoPrinter);
    DWORD needed = 0;
    // The call without a buffer is expected to fail; it serves to learn the size.
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> info;
    int ok = 1;
    if (!needed)
        ok = fail(0, 0, kNoPrinter);
    else {
        info.resize(needed);
        if (!GetPrinterW(h, 2, info.data(), needed, &needed))
            ok = fail(0, 0, kNoPrinter);
    }
    // Errors are held in ok until here, so that the handle is closed on each path.
    ClosePrinter(h);
    if (!ok)
        return 0;
    // The strings in the structure point into info, so they can be used only while that buffer
    // lives.
    const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    request_.driver.Assign(!brsEmpty(driver) ? driver : p->pDriverName);
    request_.port.Assign(!brsEmpty(port) ? port : p->pPortName);
    if (brsEmpty(request_.driver.Get()))
        return fail(0, 0, kNoDriver);
    if (brsEmpty(request_.port.Get()))
        return fail(0, 0, kNoPort);
    return 1;
}

// The named mapping serves as a lock: the system creates the name in one step, so of two sessions
// starting together just one sees it as new.
int CBrsSession::CreateBusyMarker() {
    CUtResString name;
    UtBrsMarkerName(request_.printer.Get(), name);
    HANDLE h = name.Get() ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, name.Get())
                          : nullptr;
    // GetLastError has to be read before any other system call. For an existing name the call
    // still returns a handle, which must be closed or this process would help keep the name alive.
    if (!h || GetLastError() == ERROR_ALREADY_EXISTS) {
        if (h)
            CloseHandle(h);
        return fail(0, 0, kBrsBusy);
    }
    // The existence of the name is what blocks a second session here, so a failed view is
    // tolerated and the marker still counts as taken.
    if (void* view = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 4)) {
        const DWORD one = 1;
        std::memcpy(view, &one, sizeof one);
        UnmapViewOfFile(view);
    }
    marker_ = h;
    return 1;
}

// Finds the device library's path from three sources in order: a path already set, the ini file,
// then the status module's answer.
int CBrsSession::CheckStatusModule() {
    if (!request_.printer.Get() || !request_.carekitFolder.Get() || !request_.systemFolder.Get())
        return fail(0, 0, kNoLibrary);
    CUtPrinterConfig config;
    config.SetPrinterName(request_.printer.Get());
    config.SetDriverName(request_.driver.Get());
    config.GetSystemFolder();
    config.GetModuleFolder(carekit_);
    config.ResolveIniPath(request_.printer.Get());
    if (!libraryPath.Get())
        libraryPath.Assign(config.GetDeviceLibraryFromIni());
    // The module must exist and answer even when libraryPath is already known; otherwise the
    // session ends here.
    const WCHAR* module = config.GetStatusInfoModulePath();
    CUtResString monitor, library, statusLibrary;
    if (!UtFileExists(module) || !UtAskStatusInfoModule(module, request_.printer.Get(), request_.driver.Get(),
                                                        monitor, library, statusLibrary))
        return fail(0, 0, kNoLibrary);
    if (!libraryPath.Get() && !brsEmpty(library.Get())) {
        const WCHAR* name = library.Get();
        // A name containing a backslash is taken as a path. A bare name gets a folder:
        // "bdapi2.dll" goes to the system folder on every Windows, another name does so only
        // before NT 5 and otherwise to Carekit's folder.
        if (library.FindBackslash() >= 0)
            libraryPath.Assign(name);
        else {
            const bool system = !UtIsWindowsNt5() || sameIgnoringCase(name, u"BDAPI.DLL") ||
                                sameIgnoringCase(name, u"BDAPI2.DLL") || sameIgnoringCase(name, u"BDAPI3.DLL");
            libraryPath.Format(u"%s\\%s", system ? request_.systemFolder.Get() : request_.carekitFolder.Get(), name);
        }
    }
    return 1;
}

// Picks the protocol version, loads the library and opens a channel. A usable packet channel is
// preferred; the plain channel serves when there is none and the device lists D4.
int CBrsSession::OpenSession() {
    if (!UtFileExists(libraryPath.Get()))
        return fail(0, 0, kNoLibrary);
    // The protocol version is the number of the printer's resource string; 1 without one.
    version = 1;
    {
        CUtPrinterConfig config;
        config.SetPrinterName(request_.printer.Get());
        config.SetDriverName(request_.driver.Get());
        config.GetSystemFolder();
        config.GetModuleFolder(carekit_);
        config.ResolveIniPath(request_.printer.Get());
        const WCHAR* path = config.GetResourceModulePath();
        if (HMODULE resource = path ? LoadLibraryW(path) : nullptr) {
            CUtResString text;
            int n = 0;
            // Reads leading digits only, so "2.1" gives 2, while text without digits gives 0 and
            // leaves version 1. The bound on n stops the loop after at most six significant
            // digits, before the multiplication could overflow.
            if (text.LoadString(resource, kProtocolVersionString) > 0)
                for (const WCHAR* c = text.Get(); *c >= u'0' && *c <= u'9' && n < 100000; ++c)
                    n = n * 10 + (*c - u'0');
            if (n != 0)
                version = n;
            FreeLibrary(resource);
        }
    }
    // Each version clears the size it does not start from. Version 2 learns maxData from the reply
    // to block 0; version 1 sends no size and so has no use for block0Size.
    if (version == 2)
        maxData = 0;
    else
        block0Size = 0;
    if (!library_.Load(libraryPath.Get()))
        return fail(0, 0, kNoLibrary);
    // Allocated here, so each return below has to free it first.
    char* name = UtWideToAnsi(request_.printer.Get());
    if (!name)
        return fail(0, 0, kNoMemory);
    int count = 0;
    const int r = library_.GetChannelList(name, &channels_, &count);
    if (r < 0) {
        UtFree(name);
        return fail(1, 0, r);
    }
    if (!channels_ && count > 0) {
        UtFree(name);
        return fail(0, 0, kNoMemory);
    }
    // The list is a plain byte buffer, so a record is copied out instead of being read through a
    // cast pointer that might not be aligned.
    auto record = [&](int i) {
        UtChannelRecord rec;
        std::memcpy(&rec, channels_ + i * int(sizeof rec), sizeof rec);
        return rec;
    };
    int open = 0;
    // The first packet channel record decides. If either of its two low flag bits is set, it is
    // opened and the result is final: a failed opening does not fall back to the plain channel.
    for (int i = 0; i < count; ++i) {
        const UtChannelRecord rec = record(i);
        if (rec.type != bdlib::kPacketChannel)
            continue;
        if (rec.flags & 0x0003) {
            packetChannel_ = rec.type;
            const int h = library_.OpenChannel(name, rec.type);
            open = h >= 0 ? 1 : fail(2, 0, h);
            UtFree(name);
            return open;
        }
        break;
    }
    // Records that are not plain or lack both flag bits are passed over; the first usable one ends
    // the search, whether it works or not.
    for (int i = 0; i < count; ++i) {
        const UtChannelRecord rec = record(i);
        if (rec.type != bdlib::kPlainChannel || !(rec.flags & 0x0003))
            continue;
        int32_t idSize = 0;
        // The call without a buffer reports the size, the second one fetches the ID. The length is
        // then cut to the smaller of the two sizes, so the check stays inside the buffer.
        if (library_.GetDeviceId(name, nullptr, &idSize) == bdlib::kNeedSize && idSize > 0) {
            deviceId_ = static_cast<BYTE*>(UtAlloc(SIZE_T(idSize) + 1));
            int32_t got = idSize;
            if (deviceId_ && library_.GetDeviceId(name, deviceId_, &got) >= 0 &&
                UtListsD4(deviceId_, got < idSize ? got : idSize)) {
                const int h = library_.OpenChannel(name, rec.type);
                if (h < 0) {
                    fail(2, 0, h);
                    break;
                }
                plainChannel_ = rec.type;
                // Has to be set before the probe, because send and ReceivePacket look at it to
                // wrap and unwrap the packet. It is taken back if the probe fails.
                ownPacket_ = 1;
                // In own packets a block is limited to 254 bytes. Version 2 asks for that size in
                // its request for block 0; version 1 cannot ask, so the limit goes straight into
                // maxData, which parseData checks.
                if (sendStatusProbe()) {
                    (version == 2 ? block0Size : maxData) = 254;
                    open = 1;
                } else
                    ownPacket_ = 0;
            }
        }
        break;
    }
    UtFree(name);
    return open;
}

// "st" in own-packet form, three tries of 2000 ms; the reply is kept as the status.
int CBrsSession::sendStatusProbe() {
    const BYTE st[] = {0x73, 0x74, 0x01, 0x00, 0x01};
    const DWORD timeout = library_.receiveTimeout;
    library_.receiveTimeout = kProbeTimeout;
    int ok = 0;
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        int length = 0;
        const BYTE* reply = send(st, int(sizeof st), 0) ? ReceivePacket(&length, 0) : nullptr;
        // The length test comes first, since seven bytes are compared.
        if (reply && length > 6 && std::memcmp(reply, "@BDC ST", 7) == 0) {
            status_.assign(reply, reply + length);
            ok = 1;
        }
    }
    library_.receiveTimeout = timeout;
    // Failed tries have left their errors in the triple. They are wiped, because otherwise a probe
    // that succeeds on its second try would still be stored as a failure.
    errorClass = errorSub = errorCode = 0;
    return ok;
}

// Without ownPacket_ the bare command goes to the library; with it, the command is first built
// into a packet. A result of 0 from the library also counts as a failure and is recorded as
// kNotBound.
int CBrsSession::send(const BYTE* data, int length, int block) {
    if (!ownPacket_) {
        const int r = library_.Send(data, length);
        return r > 0 ? 1 : fail(5, block, r < 0 ? r : bdlib::kNotBound);
    }
    // Called without a buffer to learn the size, then again to build; a different size the second
    // time is treated as an error.
    const int size = BuildCommandPacket(data, length, nullptr, 0);
    std::vector<BYTE> packet(size > 0 ? size_t(size) + 1 : 0);
    if (packet.empty() || BuildCommandPacket(data, length, packet.data(), size + 1) != size)
        return fail(5, block, bdlib::kNotBound);
    const int r = library_.Send(packet.data(), size);
    return r > 0 ? 1 : fail(5, block, r < 0 ? r : bdlib::kNotBound);
}

// Frees the previous reply first, so a pointer from an earlier call is dead once this one starts.
// Parse a reply completely before requesting the next.
const BYTE* CBrsSession::ReceivePacket(int* length, int block) {
    UtFree(reply_);
    reply_ = nullptr;
    replyLength_ = 0;
    *length = 0;
    int32_t size = 0;
    // Asks for the size first; any answer but kNeedSize with a positive size means that no reply
    // came.
    int r = library_.Receive(nullptr, &size, library_.receiveTimeout);
    if (r != bdlib::kNeedSize || size <= 0) {
        fail(6, block, r < 0 ? r : -1);
        return nullptr;
    }
    std::vector<BYTE> raw(size_t(size) + 1);
    int32_t got = size;
    r = library_.Receive(raw.data(), &got, library_.receiveTimeout);
    const int n = r > 0 ? (got < size ? got : size) : 0;
    if (n <= 0) {
        fail(6, block, r < 0 ? r : -1);
        return nullptr;
    }
    const BYTE* value = raw.data();
    int valueLength = n;
    // The reply points into the message, which lives only in this scope.
    CSnmpMessage message(raw.data(), ownPacket_ ? n : 0);
    if (ownPacket_) {
        const int code = UtReplyOfPacket(message, &value, &valueLength);
        if (code != 0) {
            fail(6, block, code);
            return nullptr;
        }
    }
    // The value still lies in local memory, so it is copied into reply_. The extra byte keeps the
    // allocation above zero for an empty value.
    reply_ = static_cast<BYTE*>(UtAlloc(SIZE_T(valueLength) + 1));
    if (!reply_) {
        fail(6, block, kNoMemory);
        return nullptr;
    }
    std::memcpy(reply_, value, size_t(valueLength));
    replyLength_ = *length = valueLength;
    return reply_;
}

const WCHAR* CBrsSession::GetSolidId() {
    // After opening the plain channel the probe's reply is already here, and no further status
    // request is made.
    if (status_.empty()) {
        if (!ownPacket_) {
            BYTE* buffer = nullptr;
            int length = 0;
            const int r = library_.GetStatus(&buffer, &length);
            if (r < 1) {
                // A missing buffer without an error result is recorded as lack of memory.
                // Otherwise the result itself is kept, and that can be 0, so class 4 alone may
                // mark the failure.
                fail(4, 0, buffer || r < 0 ? r : kNoMemory);
                UtFree(buffer);
                return nullptr;
            }
            status_.assign(buffer, buffer + length);
            UtFree(buffer);
        } else if (!sendStatusProbe())
            return nullptr;
    }
    std::vector<BYTE> id;
    if (!solidIdField(status_, id)) {
        fail(8, 0, kNoSolidId);
        return nullptr;
    }
    std::u16string text;
    static const char digits[] = "0123456789ABCDEF";
    // Two digits per byte, leading zeros included, so different IDs give different names: 1A 05
    // becomes "1A05" and, with folder "C:\T", the file "C:\T\O_D1A05.BR1".
    for (BYTE b : id) {
        text += char16_t(digits[b >> 4]);
        text += char16_t(digits[b & 15]);
    }
    request_.solidId = id;
    const WCHAR* folder = request_.folder.Get();
    const size_t n = UtTextLength(folder);
    const bool slash = n && folder[n - 1] == u'\\';
    if (!request_.solidIdText.Assign(text.c_str()) ||
        !request_.responseFile.Format(slash ? u"%sO_D%s.BR1" : u"%s\\O_D%s.BR1", folder, text.c_str())) {
        request_.solidIdText.Assign(nullptr);
        fail(8, 0, kNoSolidId);
        return nullptr;
    }
    return request_.solidIdText.Get();
}

// Accepts an earlier run if it stored result 0 and a file size above 0, and the named file still
// has that size. The contents are not compared. A run that received no data stored size 0 and is
// therefore repeated.
int CBrsSession::HasValidCachedResponse(const WCHAR* solidId) {
    CUtResString key;
    if (brsEmpty(solidId) ||
        !key.Format(u"%s\\%s", request_.keyPath.Get() ? request_.keyPath.Get() : u"", solidId))
        return 0;
    HKEY k = nullptr;
    if (UtRegOpenKey(request_.root, key.Get(), &k) != ERROR_SUCCESS)
        return 0;
    auto dword = [&](const WCHAR* name, DWORD* v) {
        DWORD size = sizeof *v;
        return UtRegQueryValue(k, name, reinterpret_cast<BYTE*>(v), &size) == ERROR_SUCCESS && size == sizeof *v;
    };
    DWORD result = 1, fileSizeValue = 0;
    WCHAR name[1024] = {};
    // One character less than the zeroed buffer holds, so the name ends in a null even if the
    // registry value has none.
    DWORD nameSize = sizeof name - sizeof(WCHAR);
    const bool ok = dword(u"BRSResult", &result) && result == 0 && dword(u"BRSFileSize", &fileSizeValue) &&
                    fileSizeValue > 0 &&
                    UtRegQueryValue(k, u"BRSFileName", reinterpret_cast<BYTE*>(name), &nameSize) == ERROR_SUCCESS &&
                    name[0] && fileSize(name) == (long long)fileSizeValue;
    UtRegCloseKey(k);
    return ok ? 1 : 0;
}

const BYTE* CBrsSession::RequestBlock(int block, int* length) {
    *length = 0;
    // Two command bytes, a little-endian payload length, then the payload. The block number is
    // little-endian too: block 300 is sent as 2C 01. Version 2 adds the size it asks for, which
    // makes the payload 4 bytes instead of 2.
    BYTE request[8] = {0x62, 0x7A, 0x02, 0x00, BYTE(block), BYTE(block >> 8), 0, 0};
    int size = 6;
    if (version == 2) {
        const WORD ask = block == 0 ? block0Size : maxData;
        request[2] = 4;
        request[6] = BYTE(ask);
        request[7] = BYTE(ask >> 8);
        size = 8;
    }
    if (!send(request, size, block))
        return nullptr;
    return ReceivePacket(length, block);
}

int CBrsSession::ParseBlockReplyV1(int block, const BYTE* r, int n) {
    auto bad = [&](int code) { return fail(7, block, code); };
    // Ten bytes cover each fixed offset read below, up to the optional semicolon at 8.
    if (!r || n < 10)
        return bad(12288);
    if (std::memcmp(r, "bz:", 3) != 0)
        return bad(12289);
    // The reply must repeat the block number, so an answer to another request is not stored under
    // this one.
    if (brsU16(r + 3) != WORD(block))
        return bad(12290);
    if (r[5] != ':')
        return bad(12291);
    // Has to be tested before the count is read: the letters "NA" would otherwise pass as the
    // count 0x414E, 16718.
    if (r[6] == 'N' && r[7] == 'A')
        return bad(12292);
    const int count = brsU16(r + 6);
    if (block == 0) {
        if (count == 0)
            return bad(12293);
        blockCount = count;
    } else if (count != blockCount)
        return bad(12307);
    int at = 8;
    if (r[at] == ';')
        ++at;
    return parseData(block, r, n, at);
}

int CBrsSession::ParseBlockReplyV2(int block, const BYTE* r, int n) {
    auto bad = [&](int code) { return fail(7, block, code); };
    // The bare three-byte prefix gets a code of its own before the general length check would
    // report it as too short.
    if (r && n == 3 && std::memcmp(r, "bz:", 3) == 0)
        return bad(12308);
    if (!r || n < 5)
        return bad(12288);
    if (std::memcmp(r, "bz:", 3) != 0)
        return bad(12289);
    if (r[3] == ';' && r[4] == 0x0C)
        return bad(12292);
    if (brsU16(r + 3) != WORD(block))
        return bad(12290);
    // The length is checked again before each further group of bytes: 8 for the echoed size and
    // colon, 10 for the count, 12 for the data limit.
    if (n < 8)
        return bad(12306);
    if (r[5] == ':' && r[6] == 'N' && r[7] == 'A')
        return bad(12292);
    // The printer repeats the size it was asked for: block0Size for block 0, maxData for the
    // others, matching what RequestBlock sent.
    const WORD echo = brsU16(r + 5);
    if (block == 0 ? (echo == 0 || echo != block0Size) : echo != maxData)
        return bad(block == 0 ? 12309 : 12311);
    if (r[7] != ':')
        return bad(12291);
    if (n < 10)
        return bad(12306);
    if (r[8] == 'N' && r[9] == 'A')
        return bad(12292);
    const int count = brsU16(r + 8);
    if (block == 0) {
        if (count == 0)
            return bad(12293);
        blockCount = count;
    } else if (count != blockCount)
        return bad(12307);
    if (n < 12)
        return bad(12306);
    // Block 0 sets the data limit that later requests ask for and later replies must repeat. It
    // has to be set before parseData, which measures this block's data against it.
    const WORD max = brsU16(r + 10);
    if (block == 0) {
        if (max == 0)
            return bad(12309);
        maxData = max;
    } else if (max != maxData)
        return bad(12311);
    int at = 12;
    if (at < n && r[at] == ';')
        ++at;
    return parseData(block, r, n, at);
}

// A form feed or the end: a block without data; else "sz:" n ";" "dt:" n bytes ";" FF.
int CBrsSession::parseData(int block, const BYTE* r, int n, int at) {
    auto bad = [&](int code) { return fail(7, block, code); };
    // A block without data is a success and adds no chunk.
    if (at >= n || r[at] == 0x0C)
        return 1;
    if (n - at < 3 || std::memcmp(r + at, "sz:", 3) != 0)
        return bad(12294);
    at += 3;
    if (n - at < 2)
        return bad(12306);
    // With the data part at offset 9 and a size of 4, "sz:" takes 9 to 11, the size 12 and 13, a
    // semicolon 14, "dt:" 15 to 17, the data 18 to 21, a semicolon 22 and the form feed 23, so the
    // reply needs 24 bytes.
    const int size = brsU16(r + at);
    if (size <= 0 || size > maxData)
        return bad(12295);
    at += 2;
    if (at >= n || r[at] != ';')
        return bad(12296);
    ++at;
    if (n - at < 3 || std::memcmp(r + at, "dt:", 3) != 0)
        return bad(12297);
    at += 3;
    if (n - at < size)
        return bad(12306);
    const BYTE* data = r + at;
    at += size;
    if (at >= n)
        return bad(12306);
    if (r[at] != ';')
        return bad(12304);
    if (at + 1 >= n || r[at + 1] != 0x0C)
        return bad(12306);
    if (!chunks_)
        chunks_ = new (std::nothrow) CBrsChunkList;
    // Added only once the closing bytes have been checked, so a truncated block contributes
    // nothing. The data points into reply_, which the next request frees, so the list has to hold
    // its own copy.
    if (!chunks_ || !chunks_->Add(data, size, block))
        return bad(12305);
    return 1;
}

int CBrsSession::WriteResponseFile() {
    // No data is not an error: no file is made and written stays 0, which StoreResultValues turns
    // into an empty file name.
    if (!chunks_ || !chunks_->Head())
        return 1;
    HANDLE f = CreateFileW(request_.responseFile.Get(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    int ok = 1;
    for (const CBrsChunk* c = chunks_->Head(); c; c = c->next) {
        DWORD written = 0;
        const BOOL w = WriteFile(f, c->data, DWORD(c->length), &written, nullptr);
        request_.written += written;
        // A short write counts as a failure even if the call reports success.
        if (!w || written != DWORD(c->length)) {
            ok = fail(9, 0, int(GetLastError()));
            break;
        }
    }
    CloseHandle(f);
    return ok;
}

int CBrsSession::StoreResultValues(DWORD* result) {
    *result = 1;
    // The ID is part of the key's path, so without it there is no place to store a result.
    if (!request_.solidIdText.Get())
        return 0;
    CUtResString path;
    if (!path.Format(u"%s\\%s", request_.keyPath.Get() ? request_.keyPath.Get() : u"", request_.solidIdText.Get()))
        return 0;
    HKEY k = nullptr;
    if (UtRegCreateKey(request_.root, path.Get(), &k, nullptr) != ERROR_SUCCESS)
        return 0;
    // The class is tested as well, because a failed status call can leave code 0 with class 4.
    const bool failed = errorCode != 0 || errorClass != 0;
    *result = failed ? 1 : 0;
    auto dword = [&](const WCHAR* name, DWORD v) {
        return UtRegSetValue(k, name, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
    };
    auto text = [&](const WCHAR* name, const WCHAR* v) {
        v = v ? v : u"";
        return UtRegSetValue(k, name, REG_SZ, reinterpret_cast<const BYTE*>(v),
                             DWORD((UtTextLength(v) + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
    };
    // Packs the triple into one value: class 7, block 3, code 12290 (0x3002) gives 0x07033002.
    // Only the low 8 bits of the sub-code and the low 16 of the code survive, so -1 is stored as
    // FFFF.
    const DWORD sub = failed ? DWORD(errorClass) << 24 | DWORD(errorSub & 0xFF) << 16 | DWORD(errorCode & 0xFFFF) : 0;
    bool ok = (version != 2 || dword(u"BRSPacketSize", maxData)) && dword(u"BRSResult", *result) &&
              dword(u"BRSSubResult", sub) && text(u"BRSSolidID", request_.solidIdText.Get());
    if (ok && !failed)
        ok = text(u"BRSFileName", request_.written ? request_.responseFile.Get() : u"") &&
             dword(u"BRSFileSize", request_.written);
    else if (ok) {
        // Removes a partial file and clears name and size, so nothing refers to it any more.
        DeleteFileW(request_.responseFile.Get());
        ok = text(u"BRSFileName", u"") && dword(u"BRSFileSize", 0);
    }
    UtRegCloseKey(k);
    return ok ? 1 : 0;
}

// Runs at the end of Run and again in the destructor; the pointers are set to null so that the
// second call finds nothing left to free.
void CBrsSession::CloseSession() {
    library_.Unload();
    UtFree(channels_);
    UtFree(deviceId_);
    UtFree(reply_);
    channels_ = deviceId_ = reply_ = nullptr;
    replyLength_ = 0;
    status_.clear();
    delete chunks_;
    chunks_ = nullptr;
}
