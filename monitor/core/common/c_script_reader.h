// Reads a driver setup script: single-byte INI text whose every byte becomes one UTF-16 unit by sign
// extension, ";" starting a comment anywhere on a line (also inside quotes).
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"

#include <windows.h>

#include <cstddef>

class CScriptReader : public CBaseObject {
public:
    CScriptReader() = default;
    CScriptReader(const CScriptReader&) = delete;
    CScriptReader& operator=(const CScriptReader&) = delete;
    ~CScriptReader() override;

    // Succeeds only for a non-empty file read whole.
    BOOL LoadFile(const WCHAR* path);
    // The same from bytes in memory.
    BOOL LoadBytes(const BYTE* bytes, size_t size);
    // Restarts at the beginning; TRUE once a line "[name]" (any case) has been read.
    BOOL FindSection(const WCHAR* name);
    // The value of the next "key = value" line with that key (any case) before the next section header.
    BOOL NextKeyLine(const WCHAR* key, CRefString& value);
    // The next non-empty trimmed line; FALSE at the end of the data.
    BOOL ReadLine(CRefString& line);
    // The bytes read.
    const BYTE* Bytes() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    void Free();

    BYTE* m_data = nullptr;
    size_t m_size = 0;
    size_t m_position = 0;
};

// Field n (0 first) of a comma-separated value, quoted fields running to the comma after their closing
// quote; doubled quotes made single.
CRefString GetField(const WCHAR* line, int n);
// One enclosing pair of double quotes removed; a text not both beginning and ending with one is empty.
CRefString StripQuotes(const CRefString& text);
