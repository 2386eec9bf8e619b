// The parameter file of the monitor programs: a prepared buffer written to a new "O_S" temporary file,
// or a whole file read back as one text; and the command lines that hand such a file to a program.
#pragma once

#include <windows.h>

class CParamFile {
public:
    CParamFile() = default;
    CParamFile(const CParamFile&) = delete;
    CParamFile& operator=(const CParamFile&) = delete;
    ~CParamFile() { Reset(); }

    // Forgets any previous file, writes the data to a new temporary file and closes it; a failed write
    // deletes it. 0 for no data or no out.
    BOOL WriteNew(const void* data, DWORD bytes, DWORD* written);
    // 1 with the content (owned here, ending in U+0000) when exactly the file's size was read.
    BOOL Read(const WCHAR* path, const WCHAR** content);
    BOOL CloseFile();
    BOOL DeleteFile();
    BOOL MakeTempName();
    void FreeNames();
    void Reset();
    const WCHAR* GetName() const { return m_name; }

private:
    HANDLE m_file = nullptr;
    DWORD m_nameLength = 0;
    WCHAR* m_name = nullptr;
    HGLOBAL m_content = nullptr;
    DWORD m_size = 0;
};

// True only for a file named as the temporary-file service names parameter files ("O_S", "oxi" or "O_H",
// one to four hexadecimal digits, ".tmp") lying directly in the user's temporary folder or the common
// application-data folder: a "/FU" value or an autostart entry can name any file, and only these are
// ever deleted.
BOOL IsParameterFilePath(const WCHAR* path);
// "\"program\" /FU \"file\"", with " /EF \"root\"" when a registry root is given (an autostart entry).
BOOL FormatParamCommandLine(WCHAR* out, size_t size, const WCHAR* program, const WCHAR* file,
                            const WCHAR* root);
// The switches themselves when no file could be written: program, printer, port, model, " /R" when r.
BOOL FormatSwitchCommandLine(WCHAR* out, size_t size, const WCHAR* program, const WCHAR* printer,
                             const WCHAR* port, const WCHAR* model, BOOL r);
// Deletes the parameter file that an old autostart entry's text names after "/FU"; 1 when deleted.
BOOL DeleteAutostartParamFile(const WCHAR* entry);
