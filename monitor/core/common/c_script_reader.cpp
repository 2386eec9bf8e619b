#include "c_script_reader.h"

#include "system_helpers.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

void trim(CRefString& text) {
    text.TrimRight();
    text.TrimLeft();
}

// Where the field starting at p ends: at the comma that closes it, or at the end. A quoted field runs
// past its closing quote to the next comma; without a closing quote it has no end (npos).
constexpr size_t kNoEnd = size_t(-1);
size_t fieldEnd(const std::u16string_view text, size_t p) {
    size_t from = p;
    if (p < text.size() && text[p] == u'"') {
        size_t close = text.find(u'"', p + 1);
        if (close == std::u16string_view::npos)
            return kNoEnd;
        from = close + 1;
    }
    size_t comma = text.find(u',', from);
    return comma == std::u16string_view::npos ? text.size() : comma;
}

} // namespace

CScriptReader::~CScriptReader() {
    Free();
}

void CScriptReader::Free() {
    HeapFreeBlock(m_data);
    m_data = nullptr;
    m_size = m_position = 0;
}

BOOL CScriptReader::LoadFile(const WCHAR* path) {
    Free();
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD size = GetFileSize(file, nullptr);
    BOOL ok = FALSE;
    if (size != INVALID_FILE_SIZE && size > 0) {
        m_data = static_cast<BYTE*>(HeapAllocZero(size_t(size) + 1));
        DWORD read = 0;
        ok = m_data && ReadFile(file, m_data, size, &read, nullptr) && read == size;
        m_size = ok ? size : 0;
    }
    CloseHandle(file);
    if (!ok)
        Free();
    return ok;
}

BOOL CScriptReader::LoadBytes(const BYTE* bytes, size_t size) {
    Free();
    if (!bytes || size == 0)
        return FALSE;
    m_data = static_cast<BYTE*>(HeapAllocZero(size + 1));
    if (!m_data)
        return FALSE;
    std::memcpy(m_data, bytes, size);
    m_size = size;
    return TRUE;
}

BOOL CScriptReader::ReadLine(CRefString& line) {
    for (;;) {
        if (m_position >= m_size) {
            line.Empty();
            return FALSE;
        }
        std::u16string text;
        while (m_position < m_size) {
            char byte = char(m_data[m_position++]);
            if (byte == ';') {
                // The comment runs to the line feed (taken) or a zero byte (left) or the end.
                while (m_position < m_size && m_data[m_position] != '\n' && m_data[m_position] != 0)
                    ++m_position;
                if (m_position < m_size && m_data[m_position] == '\n')
                    ++m_position;
                text += u'\n';
                break;
            }
            text += char16_t(int16_t(int8_t(byte)));
            if (byte == '\n')
                break;
        }
        // A zero byte inside the line ends its text there.
        line = text.c_str();
        trim(line);
        if (!line.IsEmpty())
            return TRUE;
    }
}

BOOL CScriptReader::FindSection(const WCHAR* name) {
    m_position = 0;
    CRefString wanted;
    wanted.Format(u"[%s]", name);
    CRefString line;
    while (ReadLine(line))
        if (lstrcmpiW(line, wanted) == 0)
            return TRUE;
    return FALSE;
}

BOOL CScriptReader::NextKeyLine(const WCHAR* key, CRefString& value) {
    CRefString line;
    while (ReadLine(line)) {
        const int64_t length = line.GetLength();
        if (line.GetString()[0] == u'[' && line.GetString()[length - 1] == u']')
            return FALSE;
        std::u16string_view text(line.GetString(), size_t(length));
        size_t equals = text.find(u'=');
        if (equals == std::u16string_view::npos)
            continue;
        CRefString name = line.Left(equals);
        CRefString rest = line.Mid(equals + 1);
        trim(name);
        trim(rest);
        if (!name.IsEmpty() && !rest.IsEmpty() && lstrcmpiW(name, key) == 0) {
            value = rest;
            return TRUE;
        }
    }
    return FALSE;
}

CRefString GetField(const WCHAR* line, int n) {
    CRefString result;
    if (!line || n < 0)
        return result;
    std::u16string_view text(line);
    size_t p = 0;
    for (int skipped = 0; skipped < n; ++skipped) {
        size_t end = fieldEnd(text, p);
        if (end == kNoEnd || end >= text.size())
            return result;
        p = end + 1;
    }
    size_t end = fieldEnd(text, p);
    if (end == kNoEnd)
        return result;
    std::u16string field(text.substr(p, end - p));
    for (size_t q = field.find(u"\"\""); q != std::u16string::npos; q = field.find(u"\"\"", q + 1))
        field.erase(q, 1);
    result = field.c_str();
    return result;
}

CRefString StripQuotes(const CRefString& text) {
    const int64_t length = text.GetLength();
    if (length < 2 || text.GetString()[0] != u'"' || text.GetString()[length - 1] != u'"')
        return CRefString();
    return text.Mid(1, uint64_t(length - 2));
}
