/*
 * Runs one printer-driver data session behind escape commands 400 to 413. An open request is
 * checked, turned into a record of a header followed by a DEVMODE copy, and used to find and load
 * the module whose 13 exports do the work. Later commands hand that record to the exports; the
 * data commands share one path that converts the payload to a native record and, for 405 and 406,
 * back again. record_, module_ and entries_ carry the state between commands, so 400 has to
 * succeed before the others can work, and 401 drops all three.
 */
#include "oxdi_escape_instance.h"

#include "escape_failure.h"
#include "payload_bytes.h"

#include <winspool.h>

#include <cstring>
#include <string>
#include <vector>

namespace escape {

namespace {
// The command number of kCommands[0]; Dispatch subtracts it to get the table index.
constexpr int32_t kOxdiFirst = 400;
// The bridge's own failures; a nonzero answer of the module's data exports is passed on unchanged
// beside them.
constexpr int32_t kOxdiBadArgument = -2, kUnbound = -3, kNoModule = -4, kOutOfMemory = -5, kNoPrinter = -6,
                  kFailed = -7;
// The version word a module must report before OXDD_Open and OXDD_Close are called on it.
constexpr int32_t kSessionVersion = 48;

// The open request: two wide names of 512 bytes, the settings source, the DEVMODE's size and the DEVMODE.
constexpr int32_t kNameBytes = 512, kSourceAt = 1024, kSizeAt = 1032, kDevModeAt = 1040;
// The wide DEVMODE's fields the bridge reads: up to dmDriverExtra's end it must be there.
constexpr uint16_t kVersionAt = 66, kDmSizeAt = 68, kDriverExtraAt = 70, kFixedDevMode = 72;
// The record keeps n in 16 bits that 408 reads as signed.
constexpr int64_t kMaxDevMode = 32767;

// Copies byte by byte because the payload offsets it reads promise no alignment.
uint16_t u16At(const uint8_t* at) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

// A wide text of a field of chars characters, up to its terminator or the field's end.
std::u16string fieldText(const char16_t* field, size_t chars) {
    // A full field may have no terminator, so the count is bounded by chars before the character
    // is read.
    size_t n = 0;
    while (n < chars && field[n])
        ++n;
    return std::u16string(field, n);
}

// A name that ends within its field of the request, else null.
const char16_t* requestName(const uint8_t* field, std::u16string& keep) {
    // The field has 256 characters, so a name has at most 255 and a terminator. The result points
    // into keep, which must outlive its use.
    for (int32_t i = 0; i + 1 < kNameBytes; i += 2) {
        char16_t c;
        std::memcpy(&c, field + i, 2);
        if (!c)
            return keep.c_str();
        keep += c;
    }
    return nullptr;
}

// Answers 4 for NT from major version 4, 2 for older NT, 1 for other platforms from major version
// 4, else 0. FindModuleName accepts the 16-bit key only for 1.
uint16_t platformCode() {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExW(&v))
        return 0;
    if (v.dwPlatformId == VER_PLATFORM_WIN32_NT)
        return v.dwMajorVersion >= 4 ? 4 : 2;
    return v.dwMajorVersion >= 4 ? 1 : 0;
}

// A module name that the DEVMODE may carry: a bare file name, nothing that leaves the two folders.
bool bareFileName(const std::string& name) {
    // 15 characters and a terminator fill the 16-character module field; a separator or colon
    // could lead out of the folder LoadModule puts in front.
    return !name.empty() && name.size() <= 15 && name.find_first_of("\\/:") == std::string::npos &&
           name != "." && name != "..";
}

void putBoth(char16_t* wide, char* narrow, size_t chars, const char16_t* text) {
    PutWideField(wide, chars, text);
    PutNarrowField(narrow, chars, text);
}
} // namespace

// Indexed by command minus 400, so order is meaning: 402 is the null entry, and 405 to 412 must
// stay in step with kOperations in OnDataCommand.
const std::array<OxdiEscapeInstance::Handler, 14> OxdiEscapeInstance::kCommands = {
    &OxdiEscapeInstance::OnOpen,
    &OxdiEscapeInstance::OnClose,
    nullptr,
    &OxdiEscapeInstance::OnGetDrivInfo,
    &OxdiEscapeInstance::OnGetCmdLevel,
    &OxdiEscapeInstance::OnGetRange,
    &OxdiEscapeInstance::OnGetData,
    &OxdiEscapeInstance::OnSetData,
    &OxdiEscapeInstance::OnGetDevMode,
    &OxdiEscapeInstance::OnAddData,
    &OxdiEscapeInstance::OnDeleteData,
    &OxdiEscapeInstance::OnImportData,
    &OxdiEscapeInstance::OnExportData,
    &OxdiEscapeInstance::OnUpdateDevMode,
};

int32_t OxdiEscapeInstance::Dispatch(int64_t command, const CommandCall& call) {
    return AnswerOf(kOxdiFailures, [&] {
        // The difference stays signed, so a command below 400 is caught as negative before the
        // cast to size_t.
        const int64_t index = command - kOxdiFirst;
        if (index < 0 || index >= int64_t(kCommands.size()) || !kCommands[size_t(index)])
            return kFailed;
        return (this->*kCommands[size_t(index)])(call);
    });
}

int32_t OxdiEscapeInstance::DriverInfo(uint8_t (&info)[34]) {
    // Cleared first, so the buffer holds zeros rather than stack contents if the module fills only
    // part of it.
    std::memset(info, 0, sizeof info);
    if (entries_.OXDD_GetDrivInfo(record_.get(), info) <= 0)
        return 0;
    return static_cast<int16_t>(u16At(info));
}

// n lies between the DEVMODE's fixed part and what the record's 16-bit field holds, and agrees with the
// DEVMODE's own sizes.
int32_t OxdiEscapeInstance::OnOpen(const CommandCall& call) {
    // The reply is one 8-byte slot; the request must reach offset 1040 before its size field can
    // be read.
    if (!call.in || !call.out || call.outSize != 8 || call.inSize < kDevModeAt)
        return kOxdiBadArgument;
    int64_t n;
    std::memcpy(&n, call.in + kSizeAt, 8);
    // The upper bound keeps the size positive when 408 reads it back as a signed 16-bit value.
    // With n = 320 the request must be exactly 1360 bytes.
    if (n < kFixedDevMode || n > kMaxDevMode || int64_t(call.inSize) != kDevModeAt + n)
        return kOxdiBadArgument;
    const uint8_t* devmode = call.in + kDevModeAt;
    // BuildRecord finds the private part at dmSize and searches dmDriverExtra bytes of it, so the
    // sum must match to stay inside the copy: 220 + 100 for n = 320.
    if (int64_t(u16At(devmode + kDmSizeAt)) + u16At(devmode + kDriverExtraAt) != n)
        return kOxdiBadArgument;
    int32_t source;
    std::memcpy(&source, call.in + kSourceAt, 4);
    // These strings own the text that printer and other point to, so they must live until
    // BuildRecord returns.
    std::u16string name, second;
    const char16_t* printer = requestName(call.in, name);
    const char16_t* other = requestName(call.in + kNameBytes, second);
    if (!printer || !other)
        return kOxdiBadArgument;

    int32_t r = BuildRecord(source, printer, other, devmode, static_cast<uint16_t>(n));
    if (r == 0) {
        uint8_t info[34];
        // With another version r stays 0: the open succeeds without OXDD_Open, and OnClose skips
        // OXDD_Close by the same test.
        if (DriverInfo(info) == kSessionVersion)
            r = entries_.OXDD_Open(record_.get());
    }
    // BuildRecord can fail after it has loaded the module, so every failure releases both the
    // record and the module.
    if (r != 0) {
        record_.reset();
        ReleaseModule();
        return r;
    }
    // The handle returned to the caller is this instance's address, widened to 8 bytes.
    const int64_t self = static_cast<int64_t>(reinterpret_cast<uintptr_t>(this));
    std::memcpy(call.out, &self, 8);
    return 0;
}

int32_t OxdiEscapeInstance::BuildRecord(int32_t source, const char16_t* name, const char16_t* second,
                                        const uint8_t* devmode, uint16_t n) {
    if (source < 0 || source > 2 || !devmode || !name || !second)
        return kOxdiBadArgument;
    // The header is filled apart from the record and joined to it at the end; an early return
    // leaves record_ untouched.
    auto h = std::make_unique<OxddRecordHeader>();
    std::memset(h.get(), 0, sizeof *h);
    putBoth(h->printerNameW, h->printerName, 32, name);
    // OpenPrinter opens the printer by this 260-character field, not by the 32-character name
    // above.
    putBoth(h->printerPathW, h->printerPath, 260, name);
    putBoth(h->secondNameW, h->secondName, 32, second);
    if (!*name)
        return kOxdiBadArgument;
    if (!OpenPrinter(*h))
        return kNoPrinter;
    // The nothrow form turns a failed allocation into -5 instead of an exception.
    std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[kOxddHeaderSize + size_t(n)]);
    if (!record)
        return kOutOfMemory;
    uint8_t* copy = record.get() + kOxddHeaderSize;
    std::memcpy(copy, devmode, n);
    const uint16_t dmSize = u16At(devmode + kDmSizeAt);
    h->devModeSize = n;
    h->headerSize = kOxddHeaderSize;
    // Offset of the private part from the record's start: the header, then the public part of
    // dmSize bytes.
    h->privateOffset = static_cast<uint16_t>(kOxddHeaderSize + dmSize);
    h->driverVersion = u16At(devmode + kVersionAt);
    h->platformCode = platformCode();
    // The order matters: the name search needs platformCode and the data file OpenPrinter stored,
    // and loading needs the name found and the driver folder.
    if (!FindModuleName(*h, copy + dmSize, u16At(devmode + kDriverExtraAt)) || !LoadModule(*h))
        return kNoModule;
    // Source 1 lets the module overwrite the copied DEVMODE; 0 and 2 keep the request's. Here an
    // answer of 0 means failure.
    if (source == 1 && entries_.OXDD_GetOrgDevMode(h.get(), copy) == 0)
        return kNoModule;
    // Copied last, so the record also gets the module handle and names that the steps above wrote
    // into the header.
    std::memcpy(record.get(), h.get(), kOxddHeaderSize);
    record_ = std::move(record);
    return 0;
}

// The driver's files: the data file, and the driver path split before the first "." into its folder
// and file name.
bool OxdiEscapeInstance::OpenPrinter(OxddRecordHeader& h) {
    if (h.printerHandle)
        ClosePrinter(reinterpret_cast<HANDLE>(uintptr_t(h.printerHandle)));
    h.printerHandle = 0;
    // OpenPrinterW takes a non-const pointer, so it gets a local copy of the name.
    std::u16string path = fieldText(h.printerPathW, 260);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(path.data(), &printer, nullptr))
        return false;
    h.printerHandle = reinterpret_cast<uintptr_t>(printer);
    // Each exit after the open goes through here: the handle serves only the driver query and is
    // closed on success too.
    auto done = [&](bool ok) {
        ClosePrinter(printer);
        h.printerHandle = 0;
        return ok;
    };
    DWORD needed = 0;
    // Called without a buffer to learn the size; its failure is expected, and only needed counts.
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    if (needed == 0)
        return done(false);
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[needed]);
    if (!block || !GetPrinterDriverW(printer, nullptr, 2, block.get(), needed, &needed))
        return done(false);
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(block.get());
    // The strings lie in block, which is freed on return, so they are copied out.
    const std::u16string dataFile = info->pDataFile ? info->pDataFile : u"";
    const std::u16string driver = info->pDriverPath ? info->pDriverPath : u"";
    const std::u16string driverName = info->pName ? info->pName : u"";
    putBoth(h.dataFileW, h.dataFile, 260, dataFile.c_str());

    std::u16string folder, file = driver;
    if (!driver.empty() && driver[0] != u'.') {
        const size_t dot = driver.find(u'.');
        const size_t slash = driver.rfind(u'\\', dot == std::u16string::npos ? std::u16string::npos : dot);
        if (slash != std::u16string::npos) {
            folder = driver.substr(0, slash + 1);
            file = driver.substr(slash + 1);
            // Pieces too long for their header fields fail the open instead of being stored cut.
            if (folder.size() > 260 || file.size() > 32)
                return done(false);
        }
    }
    putBoth(h.driverDirectoryW, h.driverDirectory, 260, folder.c_str());
    putBoth(h.driverModuleW, h.driverModule, 32, file.c_str());
    putBoth(h.driverNameW, h.driverName, 32, driverName.c_str());
    return done(true);
}

// The data file's key first; only without it the DEVMODE's private part, whose name is taken when it is
// a bare file name ending within the part.
bool OxdiEscapeInstance::FindModuleName(OxddRecordHeader& h, const uint8_t* privatePart, uint16_t extra) {
    // Upper-cased in place so that the search for .VIF matches any spelling; the wide field in the
    // record stays upper-case.
    CharUpperBuffW(h.dataFileW, DWORD(fieldText(h.dataFileW, 260).size()));
    const std::u16string dataFile = fieldText(h.dataFileW, 260);
    if (dataFile.find(u".VIF") != std::u16string::npos) {
        WCHAR name[16] = {};
        GetPrivateProfileStringW(u"ExportAPI", u"OXDIModule64", u"", name, 16, dataFile.c_str());
        // An empty name falls through to the search of the private part.
        if (name[0]) {
            putBoth(h.oxddModuleW, h.oxddModule, 16, name);
            return true;
        }
    }
    if (extra < 13)
        return false;
    // The 32-bit key is searched through the whole part before the 16-bit one, which only platform
    // code 1 may use; key[7] is the digit that tells them apart.
    for (const char* key : {"DLLName32=", "DLLName16="}) {
        if (key[7] == '1' && h.platformCode != 1)
            break;
        // The key takes 10 bytes, so at least 3 remain behind each position tried. With extra =
        // 20, at runs from 0 to 7.
        for (size_t at = 0; at + 13 <= extra; ++at) {
            if (std::memcmp(privatePart + at, key, 10) != 0)
                continue;
            const char* start = reinterpret_cast<const char*>(privatePart + at + 10);
            // Looks for the terminator only within the private part. The first key found decides:
            // an unterminated or unacceptable name ends the search with false.
            const void* end = std::memchr(start, 0, extra - (at + 10));
            if (!end)
                return false;
            const std::string name(start, static_cast<const char*>(end));
            if (!bareFileName(name))
                return false;
            WCHAR wide[16] = {};
            // bareFileName has limited the name to 15 bytes, so the wide text and its terminator
            // fit in 16 characters.
            MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide, 16);
            putBoth(h.oxddModuleW, h.oxddModule, 16, wide);
            return true;
        }
    }
    return false;
}

bool OxdiEscapeInstance::LoadModule(OxddRecordHeader& h) {
    const std::u16string name = fieldText(h.oxddModuleW, 16);
    if (name.empty())
        return false;
    if (module_)
        return true;
    // A module lacking one of the exports counts as not found: it is unloaded and the next folder
    // gets its turn.
    auto tryPath = [&](const std::u16string& path) {
        HMODULE m = LoadLibraryW(path.c_str());
        if (!m)
            return false;
        if (!BindEntryPoints(m)) {
            FreeLibrary(m);
            return false;
        }
        module_ = m;
        h.moduleHandle = reinterpret_cast<uintptr_t>(m);
        return true;
    };
    // The driver's own folder goes before the system directory. It already ends in a backslash, so
    // the name is appended directly.
    const std::u16string folder = fieldText(h.driverDirectoryW, 260);
    if (!folder.empty() && tryPath(folder + name))
        return true;
    WCHAR system[276] = {};
    const UINT n = GetSystemDirectoryW(system, 276);
    // 0 means the call failed and 276 or more that the buffer was too small; in both cases the
    // path is unusable.
    return n > 0 && n < 276 && tryPath(std::u16string(system) + u"\\" + name);
}

bool OxdiEscapeInstance::BindEntryPoints(HMODULE module) {
    // Bound into a local table first, so entries_ ends up with all 13 pointers or with none.
    OxddEntryPoints e{};
    bool all = true;
// The member name doubles as the export name, so renaming a member of OxddEntryPoints changes what
// is looked up.
#define VKR_OXDD_BIND(name)                                                                                  \
    e.name = reinterpret_cast<decltype(e.name)>(GetProcAddress(module, #name));                              \
    all = all && e.name;
    VKR_OXDD_BIND(OXDD_Open)
    VKR_OXDD_BIND(OXDD_Close)
    VKR_OXDD_BIND(OXDD_GetOrgDevMode)
    VKR_OXDD_BIND(OXDD_GetDrivInfo)
    VKR_OXDD_BIND(OXDD_GetCmdLevel)
    VKR_OXDD_BIND(OXDD_GetData)
    VKR_OXDD_BIND(OXDD_SetData)
    VKR_OXDD_BIND(OXDD_GetRange)
    VKR_OXDD_BIND(OXDD_UpdateDevMode)
    VKR_OXDD_BIND(OXDD_AddData)
    VKR_OXDD_BIND(OXDD_DeleteData)
    VKR_OXDD_BIND(OXDD_ImportData)
    VKR_OXDD_BIND(OXDD_ExportData)
#undef VKR_OXDD_BIND
    entries_ = all ? e : OxddEntryPoints{};
    return all;
}

void OxdiEscapeInstance::ReleaseModule() {
    if (module_)
        FreeLibrary(module_);
    // Cleared with the library because the pointers would otherwise lead into unloaded code; the
    // handlers test them for null.
    module_ = nullptr;
    entries_ = {};
}

// The module and the printer handle are released whatever OXDD_Close answered: a session it released
// answers 1, and keeping the module for that would hold it for the life of the process.
int32_t OxdiEscapeInstance::OnClose(const CommandCall&) {
    // A second close, or one without a successful open, ends here.
    if (!record_)
        return kOxdiBadArgument;
    if (!entries_.OXDD_Close || !entries_.OXDD_GetDrivInfo)
        return kUnbound;
    int32_t r = 0;
    uint8_t info[34];
    // Must come before ReleaseModule, since both calls run code of the module and need the record.
    if (DriverInfo(info) == kSessionVersion)
        r = entries_.OXDD_Close(record_.get());
    ReleaseModule();
    OxddRecordHeader& h = header();
    h.moduleHandle = 0;
    // OpenPrinter leaves this field at 0, so only a handle stored in the record since then is
    // closed here.
    if (h.printerHandle)
        ClosePrinter(reinterpret_cast<HANDLE>(uintptr_t(h.printerHandle)));
    h.printerHandle = 0;
    // Goes last because h refers into this memory.
    record_.reset();
    return r;
}

// Every failure answers 0.
int32_t OxdiEscapeInstance::OnGetDrivInfo(const CommandCall& call) {
    if (!record_ || call.outSize != 40 || !call.out || !entries_.OXDD_GetDrivInfo)
        return 0;
    uint8_t info[34] = {};
    // Only 0 counts as failure here; a negative answer is passed on with the reply filled, whereas
    // DriverInfo treats it as no version.
    const int32_t r = entries_.OXDD_GetDrivInfo(record_.get(), info);
    if (r == 0)
        return 0;
    // The 34 bytes become 40: the leading 16-bit version is sign-extended to an 8-byte slot and
    // the other 32 bytes follow unchanged.
    const int64_t version = static_cast<int16_t>(u16At(info));
    std::memcpy(call.out, &version, 8);
    std::memcpy(call.out + 8, info + 2, 32);
    return r;
}

int32_t OxdiEscapeInstance::OnGetCmdLevel(const CommandCall& call) {
    if (!record_ || call.inSize != 8 || !call.in || !entries_.OXDD_GetCmdLevel)
        return 0;
    // The module's answer goes out as it is, so the caller can't tell its 0 from the failures
    // above.
    return entries_.OXDD_GetCmdLevel(record_.get(), Low32(call.in));
}

// The shared sequence of the data commands: the request converted into the id's native record (or the
// value passed itself), its payload size checked against what the record gives, the call, and for 405
// and 406 the record converted back into the reply.
int32_t OxdiEscapeInstance::OnDataCommand(const CommandCall& call) {
    const bool withReply = call.command == 405 || call.command == 406;
    // 8 bytes are the command id's slot; a request may end there, which leaves an empty payload
    // for the converters.
    if (!record_ || !call.in || call.inSize < 8 || (withReply && !call.out))
        return kOxdiBadArgument;
    struct Operation {
        OxdiOp op;
        // A pointer to member lets the table be constant although the exports are bound at run
        // time.
        int32_t (*OxddEntryPoints::*entry)(void*, int32_t, void*);
    };
    static constexpr Operation kOperations[] = {
        {OxdiOp::GetRange, &OxddEntryPoints::OXDD_GetRange},     {OxdiOp::GetData, &OxddEntryPoints::OXDD_GetData},
        {OxdiOp::SetData, &OxddEntryPoints::OXDD_SetData},       {OxdiOp::SetData, nullptr},
        {OxdiOp::AddData, &OxddEntryPoints::OXDD_AddData},       {OxdiOp::DeleteData, &OxddEntryPoints::OXDD_DeleteData},
        {OxdiOp::ImportData, &OxddEntryPoints::OXDD_ImportData}, {OxdiOp::ExportData, &OxddEntryPoints::OXDD_ExportData},
    };
    // Row 0 is 405. The row for 408 only keeps the later ones in place, since that command goes to
    // OnGetDevMode.
    const Operation& operation = kOperations[size_t(call.command - 405)];
    const OxdiOp op = operation.op;
    const int32_t id = Low32(call.in);
    const OxdiWire request{call.in + 8, call.inSize - 8};
    int32_t size = 0;
    // A value passed itself stands in place of the record.
    void* record = nullptr;
    // The first pass has no record yet: it yields the size needed, or stores a value passed itself
    // in record.
    if (int32_t r = converters_.ConvertRequest(op, id, request, &size, &record))
        return r;
    // Zero-filled, and alive until the reply is converted. With size 0 the vector is empty and
    // record keeps the value from the first pass.
    std::vector<uint8_t> storage(static_cast<size_t>(size), 0);
    if (size > 0)
        record = storage.data();
    // 502's two lists are placed by the counts the request brings.
    if (call.command == 405 && id == 502)
        if (int32_t r = converters_.ConvertRequest(op, id, request, &size, &record))
            return r;
    // The list and text references must point into storage before the next conversion writes
    // through them.
    if (int32_t r = converters_.PrepareRecord(op, id, size, record))
        return r;
    // The pass that fills the prepared record for the module.
    if (int32_t r = converters_.ConvertRequest(op, id, request, &size, &record))
        return r;
    const OxdiWire native{static_cast<const uint8_t*>(record), size};
    int32_t payload = 0;
    // With a null payload the converter only reports the size the record would take on the wire.
    if (int32_t r = converters_.ConvertReply(op, id, native, &payload, nullptr))
        return r;
    // Tested before the module is called, so a request or reply buffer of the wrong size changes
    // nothing there.
    if (request.size != payload || (withReply && call.outSize != payload))
        return kOxdiBadArgument;
    auto fn = entries_.*operation.entry;
    if (!fn)
        return kUnbound;
    // A nonzero answer ends the command, with the reply buffer left unwritten.
    if (int32_t r = fn(record_.get(), id, record))
        return r;
    // On this second use the size argument goes in as the room in the reply buffer.
    int32_t room = call.outSize;
    return withReply ? converters_.ConvertReply(op, id, native, &room, call.out) : 0;
}

// A selector of 0 asks for the size and the DEVMODE, another value for the size alone. With n =
// 320 the reply buffer must be 328 bytes or 8.
int32_t OxdiEscapeInstance::OnGetDevMode(const CommandCall& call) {
    if (!record_ || call.inSize != 8 || !call.in || !call.out)
        return kOxdiBadArgument;
    const OxddRecordHeader& h = header();
    const int64_t n = static_cast<int16_t>(h.devModeSize);
    if (Low32(call.in) == 0) {
        // The sign test comes first because n is later cast to size_t for the copy.
        if (n < 0 || int64_t(call.outSize) != 8 + n)
            return kOxdiBadArgument;
        std::memcpy(call.out + 8, record_.get() + h.headerSize, size_t(n));
    } else if (call.outSize != 8) {
        return kOxdiBadArgument;
    }
    std::memcpy(call.out, &n, 8);
    return 0;
}

int32_t OxdiEscapeInstance::OnUpdateDevMode(const CommandCall&) {
    if (!record_)
        return kOxdiBadArgument;
    if (!entries_.OXDD_UpdateDevMode)
        return kUnbound;
    // The module gets the record and the DEVMODE within it. Its 0 means failure and becomes -7,
    // the reverse of the data exports, where 0 is success.
    return entries_.OXDD_UpdateDevMode(record_.get(), record_.get() + header().headerSize) == 0 ? kFailed : 0;
}

} // namespace escape
