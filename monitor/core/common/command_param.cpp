#include "command_param.h"

#include "bounded_format.h"
#include "c_func_log.h"
#include "monitoring_target.h"
#include "param_file.h"

#include <strsafe.h>

namespace {

enum class SwitchKind { Text, Flag, FlagExact, Root, Window, File };

// One table for both directions: the writer goes through it in its order, the reader looks names up.
struct SwitchEntry {
    const WCHAR* name;
    SwitchKind kind;
    CRefString CCommandParam::*text;
    int CCommandParam::*flag;
};

using P = CCommandParam;
constexpr SwitchEntry kSwitches[] = {
    {u"P", SwitchKind::Text, &P::m_printer, nullptr},
    {u"D", SwitchKind::Text, &P::m_driver, nullptr},
    {u"O", SwitchKind::Text, &P::m_port, nullptr},
    {u"M", SwitchKind::Text, &P::m_model, nullptr},
    {u"J", SwitchKind::Text, &P::m_job, nullptr},
    {u"S", SwitchKind::Flag, nullptr, &P::m_s},
    {u"R", SwitchKind::Flag, nullptr, &P::m_r},
    {u"E", SwitchKind::Flag, nullptr, &P::m_e},
    {u"U", SwitchKind::Flag, nullptr, &P::m_u},
    {u"C", SwitchKind::Flag, nullptr, &P::m_c},
    {u"OXM", SwitchKind::Text, &P::m_oxm, nullptr},
    {u"I", SwitchKind::Flag, nullptr, &P::m_i},
    {u"HWND", SwitchKind::Window, nullptr, nullptr},
    {u"SPL", SwitchKind::Flag, nullptr, &P::m_spl},
    {u"DP", SwitchKind::FlagExact, nullptr, &P::m_dp},
    {u"A", SwitchKind::FlagExact, nullptr, &P::m_a},
    {u"T", SwitchKind::Text, &P::m_t, nullptr},
    {u"L", SwitchKind::Text, &P::m_l, nullptr},
    {u"N", SwitchKind::Text, &P::m_n, nullptr},
    {u"IC", SwitchKind::Text, &P::m_ic, nullptr},
    {u"CN", SwitchKind::Text, &P::m_cn, nullptr},
    {u"ASMRT", SwitchKind::FlagExact, nullptr, &P::m_asmrt},
    {u"TC", SwitchKind::Text, &P::m_tc, nullptr},
    {u"PPOP", SwitchKind::FlagExact, nullptr, &P::m_ppop},
    {u"X", SwitchKind::Text, &P::m_x, nullptr},
    {u"PS", SwitchKind::Text, &P::m_ps, nullptr},
    {u"BSR", SwitchKind::FlagExact, nullptr, &P::m_bsr},
    {u"RP", SwitchKind::Text, &P::m_rp, nullptr},
    {u"TD", SwitchKind::FlagExact, nullptr, &P::m_td},
    {u"PLU", SwitchKind::FlagExact, nullptr, &P::m_plu},
    {u"FE", SwitchKind::FlagExact, nullptr, &P::m_fe},
    {u"FS", SwitchKind::FlagExact, nullptr, &P::m_fs},
    {u"EF", SwitchKind::Root, nullptr, &P::m_registryRoot},
    // Read and parsed in turn; never written into a file of its own.
    {u"FU", SwitchKind::File, &P::m_paramFile, nullptr},
};

bool endsName(WCHAR c) {
    return (c >= u'0' && c <= u'9') || c == u'"' || c == u'/' || c == u' ' || c == u'\t' || c == u'\r' ||
           c == u'\n' || c == 0;
}

void copyOut(WCHAR* out, const WCHAR* from, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        out[i] = from[i];
    out[count] = 0;
}

// Writes all of the text as UTF-16 units; false on a short write.
bool writeAll(HANDLE file, const WCHAR* text, int64_t length) {
    DWORD written = 0;
    DWORD bytes = DWORD(length * sizeof(WCHAR));
    return WriteFile(file, text, bytes, &written, nullptr) && written == bytes;
}

void formatDecimal(WCHAR* out, int64_t value) {
    WCHAR digits[24];
    int n = 0;
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    do {
        digits[n++] = WCHAR(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    int o = 0;
    if (value < 0)
        out[o++] = u'-';
    while (n)
        out[o++] = digits[--n];
    out[o] = 0;
}

} // namespace

void CCommandParam::Clear() {
    m_argument.Empty();
    m_tempFolder.Empty();
    m_paramFile.Empty();
    m_writtenFile.Empty();
    for (const SwitchEntry& entry : kSwitches) {
        if (entry.text)
            (this->*entry.text).Empty();
        if (entry.flag)
            this->*entry.flag = 0;
    }
    m_window = 0;
}

void CCommandParam::TakeTempFolder() {
    WCHAR folder[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    m_tempFolder = (n == 0 || n > MAX_PATH) ? u".\\" : folder;
}

BOOL CCommandParam::MakeTempName() {
    TakeTempFolder();
    WCHAR name[MAX_PATH];
    if (!GetTempFileNameW(m_tempFolder, u"O_S", 0, name)) {
        m_writtenFile.Empty();
        return FALSE;
    }
    const WCHAR* slash = wcsrchr(name, u'\\');
    m_writtenFile = slash ? slash + 1 : name;
    return TRUE;
}

BOOL CCommandParam::WriteParamLines() {
    WCHAR path[MAX_PATH];
    if (FAILED(StringCchCopyW(path, MAX_PATH, m_tempFolder)) ||
        FAILED(StringCchCatW(path, MAX_PATH, m_writtenFile)))
        return FALSE;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    WCHAR line[kParamLineSize];
    for (const SwitchEntry& entry : kSwitches) {
        HRESULT formed = S_FALSE;
        switch (entry.kind) {
        case SwitchKind::Text: {
            const CRefString& value = this->*entry.text;
            if (value.IsEmpty())
                continue;
            // Counted, so that a value holding a double quote or a slash comes back whole; the reader
            // takes no value of 260 characters or more.
            if (value.GetLength() >= kParamValueSize) {
                formed = E_FAIL;
                break;
            }
            formed = FormatToBuffer(line, kParamLineSize, u"/%s%d \"%s\"\n", entry.name, int(value.GetLength()),
                                    value.GetString());
            break;
        }
        case SwitchKind::Flag:
        case SwitchKind::FlagExact: {
            int value = this->*entry.flag;
            if (entry.kind == SwitchKind::Flag ? value == 0 : value != 1)
                continue;
            formed = FormatToBuffer(line, kParamLineSize, u"/%s\n", entry.name);
            break;
        }
        case SwitchKind::Window: {
            if (m_window == 0)
                continue;
            WCHAR number[24];
            formatDecimal(number, m_window);
            formed = FormatToBuffer(line, kParamLineSize, u"/HWND \"%s\"\n", number);
            break;
        }
        case SwitchKind::Root:
        case SwitchKind::File:
            continue;
        }
        if (FAILED(formed) || !writeAll(file, line, int64_t(wcslen(line)))) {
            CloseHandle(file);
            return FALSE;
        }
    }
    CloseHandle(file);
    return TRUE;
}

BOOL CCommandParam::WriteParamFile(const WCHAR* printer, const WCHAR* port, const WCHAR* model) {
    if (!MakeTempName())
        return FALSE;
    m_printer = printer;
    m_port = port;
    m_model = model;
    if (WriteParamLines())
        return TRUE;
    CRefString path = m_tempFolder + m_writtenFile;
    DeleteFileW(path);
    return FALSE;
}

BOOL CCommandParam::DeleteParamFile(const WCHAR* name) {
    CRefString path(name);
    HANDLE probe = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        path = m_tempFolder + name;
        probe = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
            return FALSE;
    }
    CloseHandle(probe);
    WCHAR full[MAX_PATH];
    DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH || !IsParameterFilePath(full)) {
        CFuncLog log(u"CCommandParam::DeleteParamFile");
        log.Write(u"not a parameter file, kept: %s", path.GetString());
        return FALSE;
    }
    return DeleteFileW(full);
}

int CCommandParam::GetArgument(int index, WCHAR* name, WCHAR* value) {
    name[0] = 0;
    value[0] = 0;
    const WCHAR* t = m_argument;
    const int64_t n = int64_t(wcslen(t));
    bool outside = true;
    int64_t lastCount = 0;
    int seen = 0;
    for (int64_t pos = 0; pos < n; ++pos) {
        if (t[pos] != u'/' || !outside) {
            if (lastCount == 0 && t[pos] == u'"')
                outside = !outside;
            continue;
        }
        int64_t nameEnd = pos + 1;
        while (nameEnd < n && !endsName(t[nameEnd]))
            ++nameEnd;
        int64_t count = 0;
        int64_t stop = nameEnd;
        for (; stop < n && t[stop] != u'\n' && t[stop] != 0 && t[stop] != u'"' && t[stop] != u'/'; ++stop)
            if (t[stop] >= u'0' && t[stop] <= u'9' && count < (int64_t(1) << 40))
                count = count * 10 + (t[stop] - u'0');
        const int64_t end = stop > nameEnd ? stop - 1 : stop;
        lastCount = count;

        if (seen++ == index) {
            // A longer name is cut, which names no switch.
            copyOut(name, t + pos + 1, nameEnd - pos - 1 > kParamNameMax ? kParamNameMax : nameEnd - pos - 1);
            if (count != 0) {
                if (end + count + 1 >= n)
                    return 0;
                int64_t quote = end;
                while (quote < n && t[quote] != u'"')
                    ++quote;
                if (quote >= n || count >= kParamValueSize) {
                    name[0] = 0;
                    return -1;
                }
                // The value's last character must lie inside the text, wherever the quote stood.
                if (quote + count >= n)
                    return 0;
                copyOut(value, t + quote + 1, count);
                return int(count);
            }
            bool opened = false;
            int64_t quote = -1, number = 0;
            for (int64_t i = end; i < n; ++i) {
                WCHAR c = t[i];
                if (c == u'\n' || c == 0 || (!opened && c == u'/'))
                    break;
                if (c == u'"') {
                    if (opened)
                        break;
                    opened = true;
                    quote = i;
                } else if (opened) {
                    ++number;
                }
            }
            if (number == 0 || end + number + 1 >= n)
                return 0;
            if (number >= kParamValueSize) {
                name[0] = 0;
                return -1;
            }
            copyOut(value, t + quote + 1, number);
            return int(number);
        }
        pos = count != 0 ? end + count + 1 : end;
    }
    return -1;
}

void CCommandParam::ApplySwitch(const WCHAR* name, const WCHAR* value) {
    for (const SwitchEntry& entry : kSwitches) {
        if (_wcsicmp(name, entry.name) != 0)
            continue;
        switch (entry.kind) {
        case SwitchKind::Text:
        case SwitchKind::File:
            this->*entry.text = value;
            break;
        case SwitchKind::Flag:
        case SwitchKind::FlagExact:
            this->*entry.flag = 1;
            break;
        case SwitchKind::Root:
            if (_wcsicmp(value, u"HKCU") == 0)
                m_registryRoot = 1;
            else if (_wcsicmp(value, u"HKLM") == 0)
                m_registryRoot = 2;
            break;
        case SwitchKind::Window:
            m_window = _wcstoi64(value, nullptr, 10);
            break;
        }
        return;
    }
}

BOOL CCommandParam::Parse() { return ParseAt(0); }

BOOL CCommandParam::ParseAt(int depth) {
    WCHAR name[kParamValueSize];
    WCHAR value[kParamValueSize];
    bool fileGiven = false;
    for (int index = 0; GetArgument(index, name, value) != -1; ++index) {
        ApplySwitch(name, value);
        if (_wcsicmp(name, u"FU") == 0) {
            m_paramFile = value;
            fileGiven = true;
        }
    }
    if (fileGiven) {
        // A file naming itself, or files naming each other, would be followed for ever.
        if (depth >= kParamFileDepth)
            return FALSE;
        CParamFile file;
        const WCHAR* content = nullptr;
        CRefString path = m_paramFile;
        if (!file.Read(path, &content)) {
            TakeTempFolder();
            WCHAR joined[MAX_PATH];
            if (FAILED(StringCchCopyW(joined, MAX_PATH, m_tempFolder)) ||
                FAILED(StringCchCatW(joined, MAX_PATH, m_paramFile)))
                return FALSE;
            path = joined;
            if (!file.Read(path, &content)) {
                DeleteParamFile(path);
                return FALSE;
            }
        }
        m_argument = content;
        BOOL nested = ParseAt(depth + 1);
        file.CloseFile();
        if (m_registryRoot == 0)
            DeleteParamFile(path);
        if (!nested)
            return FALSE;
    }
    if (depth == 0 && (m_driver.IsEmpty() || m_port.IsEmpty()) && !m_printer.IsEmpty()) {
        WCHAR driver[MAX_PATH], port[MAX_PATH];
        if (GetPrinterDriverAndPort(m_printer, driver, port)) {
            m_driver = driver;
            m_port = port;
        }
    }
    if (depth == 0 && m_model.IsEmpty() && !m_driver.IsEmpty()) {
        WCHAR model[MAX_PATH];
        GetDriverModelID(nullptr, m_driver, model);
        m_model = model;
    }
    return TRUE;
}
