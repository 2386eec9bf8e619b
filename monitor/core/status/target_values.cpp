/*
 * Keeps the per-printer monitoring values in the current user's registry and answers questions
 * about them. The notify and status functions turn a printer or port into a registry key through
 * FindTarget and open that key anew on each call, so no value is cached between calls. The two
 * notice lists share one enumerator whose only state is the caller's index. For print-to-file
 * jobs, IsPrintingPortFile takes a job id out of a block, and WaitForPrintingCompletion blocks on
 * such an id. The remaining functions stand alone and work on the profile, the device id, a
 * start-up entry or the user's settings.
 */
#include "target_values.h"

#include "base_info.h"
#include "bd_api.h"
#include "bounded_format.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "copy_data_block.h"
#include "monitoring_target.h"
#include "param_file.h"
#include "progress_meter.h"

#include <winspool.h>

#include <cstring>

namespace {

// The local target of the printer, or the network target of the port when there is no printer name.
bool FindTarget(const WCHAR* printer, const WCHAR* port, WCHAR* key) {
    // A given printer name settles the search: when it has no target, the port is not tried. The
    // port counts only for a null or empty name.
    if (printer && *printer)
        return FindMonitoringTargetKey(printer, 0, key, kTargetPathSize) == 0;
    if (port && *port)
        return FindMonitoringTargetKey(port, 1, key, kTargetPathSize) == 0;
    return false;
}

// A decimal number of a string value; false when the value is missing, empty or not a number.
bool DecimalValue(const WCHAR* subkey, const WCHAR* name, int* out) {
    CRegistryKey key(HKEY_CURRENT_USER, subkey, FALSE, KEY_READ);
    if (!key.IsOpen())
        return false;
    CRefString text = key.QueryString(name, u"");
    if (text.IsEmpty())
        return false;
    WCHAR* end = nullptr;
    long v = wcstol(text, &end, 10);
    // No digit was consumed, so the text is no number. Trailing text is accepted: "84 x" gives 84.
    // A stored 0 is a valid value, which is why success is reported apart from the number.
    if (end == text.GetString())
        return false;
    *out = static_cast<int>(v);
    return true;
}

struct ListRow {
    UINT stringId;
    int number;
};
constexpr ListRow kNoticeRows[] = {{1001, 12}, {1002, 11}, {1003, 9}, {1004, 501}};
// The string ids skip 1023, so index 2 has to come from its row (1024, 704); the base id plus the
// index would give 1023.
constexpr ListRow kFatalRows[] = {{1021, 701}, {1022, 702}, {1024, 704}};

// Delivers the item at *index and moves the index on; a caller starts at 0 and repeats until 1
// comes back. The list's length comes from the string resource countId, not from the rows. With
// the count text "5", notice index 0 gives string 1001 and number 12, while index 4 lies past the
// four rows and gives string 1001 + 4 = 1005 with number 0.
template <size_t N>
int EnumListItem(HMODULE module, UINT countId, UINT baseId, const ListRow (&rows)[N], int* index, WCHAR* text,
                 int* number) {
    WCHAR digits[9] = {};
    LoadStringW(module, countId, digits, 9);
    int count = static_cast<int>(wcstol(digits, nullptr, 10));
    // A missing count string parses as 0 and ends the list at once. Resetting the index lets the
    // same variable start another pass.
    if (count <= 0 || *index < 0 || *index >= count) {
        *index = 0;
        return 1;
    }
    UINT id = baseId + static_cast<UINT>(*index);
    int value = 0;
    if (static_cast<size_t>(*index) < N) {
        id = rows[*index].stringId;
        value = rows[*index].number;
    }
    if (text) {
        text[0] = 0;
        LoadStringW(module, id, text, 260);
    }
    if (number)
        *number = value;
    ++*index;
    return 0;
}

bool SameFolder(const WCHAR* path, size_t folderLength, const WCHAR* folder) {
    size_t n = wcslen(folder);
    while (n > 0 && folder[n - 1] == u'\\')
        --n;
    return n == folderLength && CompareStringOrdinal(path, static_cast<int>(n), folder, static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

} // namespace

int CheckNotifySettings(const WCHAR* printer, const WCHAR* port, int noticeNumber, int* sound, int* popup) {
    int s = 0, p = 0;
    int result = 1;
    WCHAR key[kTargetPathSize] = {};
    if (FindTarget(printer, port, key)) {
        CRegistryKey target(HKEY_CURRENT_USER, key, FALSE, KEY_READ);
        if (target.IsOpen()) {
            s = static_cast<int>(target.QueryDword(u"SoundNotifyEnable", 0));
            // The suffix adds seven characters, so eight more than a full-length key leave room
            // for it and the terminator.
            WCHAR notify[kTargetPathSize + 8];
            FormatToBuffer(notify, kTargetPathSize + 8, u"%s\\Notify", key);
            CRegistryKey items(HKEY_CURRENT_USER, notify, FALSE, KEY_READ);
            if (items.IsOpen()) {
                WCHAR name[16];
                FormatToBuffer(name, 16, u"%03d", noticeNumber);
                p = static_cast<int>(items.QueryDword(name, 0));
                // Sound needs both the printer's general switch and the item of this notice, whose
                // name has three digits (12 becomes 012). A general switch of 1 with item 012 at 0
                // gives neither sound nor pop-up.
                s = (s && p) ? s : 0;
                result = 0;
            }
        }
    }
    if (sound)
        *sound = s;
    if (popup)
        *popup = p;
    return result;
}

int EnumNotifyItem(HMODULE module, int* index, WCHAR* text, int* noticeNumber) {
    return EnumListItem(module, 1000, 1001, kNoticeRows, index, text, noticeNumber);
}

int EnumFatalErrorItem(HMODULE module, int* index, WCHAR* text, int* noticeNumber) {
    return EnumListItem(module, 1020, 1021, kFatalRows, index, text, noticeNumber);
}

int SetRegDefaultValue(const WCHAR* profilePath, const WCHAR* section, const WCHAR* targetKey) {
    CRegistryKey target(HKEY_CURRENT_USER, targetKey, FALSE, KEY_ALL_ACCESS);
    if (!target.IsOpen())
        return 1;
    // Names absent from the profile section are stored as 0, which turns the setting off.
    for (const WCHAR* name : {u"SoundNotifyEnable", u"TrayIconEnable", u"TrayIconSelected"})
        target.SetDword(name, GetPrivateProfileIntW(section, name, 0, profilePath));
    if (!CopyNotifyItemsToRegistry(targetKey, section, profilePath))
        return 4;
    return CopyFatalErrorItemsToRegistry(targetKey, section, profilePath) ? 0 : 4;
}

int WriteStatusToRegistry(const WCHAR* printer, const WCHAR* port, const BYTE* reply, DWORD size, DWORD channel) {
    WCHAR key[kTargetPathSize] = {};
    if (!FindTarget(printer, port, key))
        return 1;
    CRegistryKey target(HKEY_CURRENT_USER, key, TRUE, KEY_ALL_ACCESS);
    if (!target.IsOpen())
        return 2;
    if (RegSetValueExW(target.key(), u"Status", 0, REG_BINARY, reply, size) != ERROR_SUCCESS)
        return 2;
    return target.SetDword(u"Channel", channel) ? 0 : 2;
}

void WriteComStatus(const WCHAR* printer, const WCHAR* port, DWORD value) {
    WCHAR key[kTargetPathSize] = {};
    if (!FindTarget(printer, port, key))
        return;
    CRegistryKey target(HKEY_CURRENT_USER, key, FALSE, KEY_ALL_ACCESS);
    if (target.IsOpen())
        target.SetDword(u"ComStatus", value);
}

DWORD ReadComStatus(const WCHAR* printer, const WCHAR* port) {
    WCHAR key[kTargetPathSize] = {};
    if (!FindTarget(printer, port, key))
        return 1;
    CRegistryKey target(HKEY_CURRENT_USER, key, FALSE, KEY_READ);
    if (!target.IsOpen())
        return 1;
    // Here 2 means the key is there without the value; a key that does not open gives 1, like a
    // missing target.
    return target.QueryDword(u"ComStatus", 2);
}

BOOL IsPrintingPortFile(const void* block, size_t blockSize, DWORD* jobId) {
    if (jobId)
        *jobId = 0;
    if (!block || blockSize < CopyDataBlock::kHeaderBytes)
        return FALSE;
    uint32_t total;
    std::memcpy(&total, block, sizeof total);
    if (total == 0)
        return FALSE;
    CopyDataBlock copy;
    if (!copy.Copy(block, blockSize))
        return FALSE;
    const BYTE* data = copy.data;
    // The flag area lies after the header and the index (the offset counted from the header's end).
    uint64_t flagsAt = uint64_t(copy.headerSize) + copy.indexSize;
    bool printToFile = false;
    for (uint32_t i = 0; i < copy.flagAreaSize && flagsAt + i < copy.totalSize; ++i)
        if (data[flagsAt + i] == 7)
            printToFile = true;
    bool haveJob = false;
    DWORD job = 0;
    for (uint32_t e = 0; e < copy.entryCount; ++e) {
        // Index rows are 16 bytes each and follow the header. The 64-bit sums keep large values
        // from wrapping below the bound: offset 0xFFFFFFF0 plus size 0x20 would be 0x10 in 32
        // bits.
        uint64_t at = uint64_t(copy.headerSize) + uint64_t(e) * 16;
        if (at + 16 > copy.totalSize)
            break;
        uint32_t offset, size, type;
        std::memcpy(&offset, data + at, 4);
        std::memcpy(&size, data + at + 4, 4);
        std::memcpy(&type, data + at + 8, 4);
        // An entry of another type, or one reaching past the block, is passed over and the search
        // goes on. The first one that fits decides.
        if (type != 10 || uint64_t(offset) + size > copy.totalSize)
            continue;
        haveJob = true;
        const WCHAR* text = reinterpret_cast<const WCHAR*>(data + offset);
        // The size is in bytes, so it covers size / 2 characters. Reading stops at the first
        // non-digit: "57" builds 5, then 57.
        for (uint32_t i = 0; i + 1 < size + 1 && i < size / 2 && text[i] >= u'0' && text[i] <= u'9'; ++i)
            job = job * 10 + DWORD(text[i] - u'0');
        break;
    }
    if (jobId)
        *jobId = job;
    return printToFile && haveJob;
}

constexpr DWORD kJobPollMs = 500;

BOOL WaitForPrintingCompletion(const WCHAR* printer, const WCHAR* port, DWORD jobId) {
    CProgressMeter meter;
    if (!meter.Initialize(printer, port))
        return FALSE;
    meter.SetNotifyTarget(2, static_cast<uintptr_t>(-1));
    meter.AddPMJob(jobId, 0);
    // The meter follows the job; stopping it at once would end the wait before the job has left.
    HANDLE queue = nullptr;
    if (printer && OpenPrinterW(const_cast<LPWSTR>(printer), &queue, nullptr)) {
        for (;;) {
            DWORD needed = 0;
            // The call passes no buffer, so for a job still in the queue it fails with
            // ERROR_INSUFFICIENT_BUFFER and a needed size. Any other error ends the wait. There is
            // no time limit.
            if (!GetJobW(queue, jobId, 1, nullptr, 0, &needed) && (GetLastError() != ERROR_INSUFFICIENT_BUFFER || !needed))
                break;
            Sleep(kJobPollMs);
        }
        ClosePrinter(queue);
    }
    meter.Destroy();
    return TRUE;
}

void DelOldIconRegFile(const WCHAR* entryName) {
    CFuncLog log(u"DelOldIconRegFile");
    CRegistryKey run(HKEY_CURRENT_USER, u"software\\Microsoft\\Windows\\CurrentVersion\\Run", TRUE, KEY_ALL_ACCESS);
    if (!run.IsOpen() || !entryName)
        return;
    CRefString value = run.QueryString(entryName, u"", 260 * sizeof(WCHAR));
    const WCHAR* sw = wcsstr(value, u"/F");
    if (!sw)
        return;
    const WCHAR* open = wcschr(sw, u'"');
    const WCHAR* close = open ? wcschr(open + 1, u'"') : nullptr;
    // At most 259 characters pass, so the zero-filled array keeps its terminator.
    if (!close || close - open - 1 >= MAX_PATH)
        return;
    WCHAR path[MAX_PATH] = {};
    std::memcpy(path, open + 1, size_t(close - open - 1) * sizeof(WCHAR));
    // A start-up entry can name any file: only a parameter file of ours in the user's temporary folder goes.
    const WCHAR* slash = wcsrchr(path, u'\\');
    WCHAR temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // A GetTempPathW result of 0 or above MAX_PATH means there is no folder to compare with. The
    // file must lie directly in that folder, not deeper. The start-up entry itself is left in
    // place either way.
    bool ours = slash && n && n <= MAX_PATH && SameFolder(path, size_t(slash - path), temp) &&
                CompareStringOrdinal(slash + 1, 3, u"O_S", 3, TRUE) == CSTR_EQUAL && IsParameterFilePath(path);
    if (!ours) {
        log.Write(u"not a parameter file, left: %s", path);
        return;
    }
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        DeleteFileW(path);
}

int GetNation() {
    int nation;
    if (DecimalValue(u"Software\\Orvex\\WLN3\\Debug", u"Debug_Nation", &nation))
        return nation;
    if (DecimalValue(u"Control Panel\\International\\Geo", u"Nation", &nation))
        return nation;
    return -1;
}

int CheckModelID(const WCHAR* printer, const WCHAR* modelId) {
    CBdApiBase& bd = BdApiBase();
    if (!bd.m_enabled || !printer || !*printer)
        return -1;
    CRefString id = bd.BDGetDeviceID(1, printer);
    // An empty id alone is no error; only together with a negative answer does the library's code
    // go back to the caller.
    if (id.IsEmpty() && bd.m_deviceIdAnswer < 0)
        return bd.m_deviceIdAnswer;
    const CRefString model = DeviceIdModel(id);
    const WCHAR* want = modelId ? modelId : u"";
    return CompareStringOrdinal(model, -1, want, -1, TRUE) == CSTR_EQUAL ? 1 : -1;
}

int CheckIniFlagIC_JP(const WCHAR* driver, DWORD* envCheck) {
    WCHAR user[kTargetPathSize + 8];
    FormatToBuffer(user, kTargetPathSize + 8, u"%s\\IC_JP", BaseInfo().m_targetKey.GetString());
    {
        CRegistryKey existing(HKEY_CURRENT_USER, user, FALSE, KEY_READ);
        // An existing copy wins: the machine's values are not read again, so what the user has
        // stored stays.
        if (existing.IsOpen()) {
            if (envCheck)
                *envCheck = existing.QueryDword(u"EnvCheck", 1);
            return 1;
        }
    }
    WCHAR machineKey[300];
    FormatToBuffer(machineKey, 300, u"software\\Orvex\\%s IC_JP", driver ? driver : u"");
    CRegistryKey source(HKEY_LOCAL_MACHINE, machineKey, FALSE, KEY_READ);
    if (!source.IsOpen())
        return 255;
    DWORD initialize = source.QueryDword(u"Initialize", 0), disable = source.QueryDword(u"Disable", 0);
    CRegistryKey copy(HKEY_CURRENT_USER, user, TRUE, KEY_ALL_ACCESS);
    if (!copy.IsOpen())
        return 255;
    copy.SetDword(u"Initialize", initialize);
    copy.SetDword(u"Disable", disable);
    copy.SetDword(u"EnvCheck", 1);
    if (envCheck)
        *envCheck = 1;
    if (initialize) {
        for (;;) {
            // Deleting a subkey moves the next one to index 0, so the index never advances. A
            // failed deletion has to end the loop, or the same subkey would come up forever.
            CRefString sub = copy.EnumKey(0);
            if (sub.IsEmpty() || !copy.DeleteKeyTree(sub))
                break;
        }
        copy.SetDword(u"Initialize", 0);
    }
    return 0;
}
