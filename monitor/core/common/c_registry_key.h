// One open registry key with typed reads that fall back to the caller's defaults.
#pragma once

#include "c_base_object.h"
#include "c_ref_string.h"

#include <windows.h>

class CRegistryKey : public CBaseObject {
public:
    static constexpr REGSAM kOpenAccess = 0x20019;   // KEY_READ
    static constexpr REGSAM kCreateAccess = 0xF003F; // KEY_ALL_ACCESS
    static constexpr REGSAM kRead32Access = 0x20219; // KEY_READ | KEY_WOW64_32KEY

    CRegistryKey() = default;
    // access 0 takes the default of opening or creating.
    CRegistryKey(HKEY root, const WCHAR* subkey, BOOL create, REGSAM access = 0);
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;
    ~CRegistryKey() override;

    // TRUE only for a key that did not exist; an existing one is opened all the same.
    BOOL Create(HKEY root, const WCHAR* subkey, REGSAM access = 0);
    BOOL OpenLocalMachine32(const WCHAR* subkey);
    void Close();

    CRefString EnumKey(DWORD index) const;
    CRefString EnumValue(DWORD index) const;
    BOOL DeleteKeyTree(const WCHAR* name);

    // byteSize 0 asks the value's size first; a given size too small for the data gives the default.
    CRefString QueryString(const WCHAR* name, const WCHAR* defaultText, DWORD byteSize = 0) const;
    BOOL SetString(const WCHAR* name, const WCHAR* text);
    DWORD QueryDword(const WCHAR* name, DWORD defaultValue) const;
    DWORD QueryDwordOrMinusOne(const WCHAR* name) const;
    BOOL SetDword(const WCHAR* name, DWORD value);

    DWORD QueryStatusSize() const;
    // A block of QueryStatusSize bytes that the caller frees with free(); null without "Status".
    BYTE* QueryStatusData() const;

    HKEY key() const { return m_key; }
    BOOL IsOpen() const { return m_open; }
    REGSAM access() const { return m_access; }

protected:
    HKEY m_key = nullptr;
    BOOL m_open = FALSE;
    REGSAM m_access = 0;
};
