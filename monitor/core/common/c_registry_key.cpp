/*
 * Wraps one registry key handle: opening or creating closes any key held before, and the handle is
 * closed with the object. Reads and writes check the open flag first, so on a closed key they
 * return the default, an empty result or FALSE without calling the registry. The access mask used
 * for opening is kept, because deleting a subtree opens the child keys with the same rights.
 */
#include "c_registry_key.h"

#include <cstdlib>
#include <vector>

namespace {

// Room for a key name of 255 characters, the registry's limit, and its terminator.
constexpr DWORD kKeyNameChars = 256;

} // namespace

CRegistryKey::CRegistryKey(HKEY root, const WCHAR* subkey, BOOL create, REGSAM access) {
    if (create) {
        Create(root, subkey, access);
        return;
    }
    m_access = access ? access : kOpenAccess;
    m_open = RegOpenKeyExW(root, subkey, 0, m_access, &m_key) == ERROR_SUCCESS;
    if (!m_open)
        m_key = nullptr;
}

CRegistryKey::~CRegistryKey() {
    Close();
}

BOOL CRegistryKey::Create(HKEY root, const WCHAR* subkey, REGSAM access) {
    Close();
    m_access = access ? access : kCreateAccess;
    DWORD disposition = 0;
    m_open = RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, m_access, nullptr, &m_key,
                             &disposition) == ERROR_SUCCESS;
    if (!m_open)
        m_key = nullptr;
    // FALSE covers both an existing key and a failure; IsOpen tells them apart.
    return m_open && disposition == REG_CREATED_NEW_KEY;
}

BOOL CRegistryKey::OpenLocalMachine32(const WCHAR* subkey) {
    Close();
    m_access = kRead32Access;
    m_open = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, m_access, &m_key) == ERROR_SUCCESS;
    if (!m_open)
        m_key = nullptr;
    return m_open;
}

void CRegistryKey::Close() {
    if (m_key)
        RegCloseKey(m_key);
    m_key = nullptr;
    m_open = FALSE;
}

// A closed key, an index past the end and a failed read all give an empty string, which
// DeleteKeyTree takes as the end of the list.
CRefString CRegistryKey::EnumKey(DWORD index) const {
    CRefString result;
    if (!m_open)
        return result;
    WCHAR name[kKeyNameChars] = {};
    WCHAR className[kKeyNameChars] = {};
    DWORD nameChars = kKeyNameChars, classChars = kKeyNameChars;
    if (RegEnumKeyExW(m_key, index, name, &nameChars, nullptr, className, &classChars, nullptr) ==
        ERROR_SUCCESS)
        result = name;
    return result;
}

// The key's unnamed default value also has an empty name, so an empty result alone does not prove
// that the end was reached.
CRefString CRegistryKey::EnumValue(DWORD index) const {
    CRefString result;
    if (!m_open)
        return result;
    WCHAR name[kKeyNameChars] = {};
    DWORD nameChars = kKeyNameChars;
    if (RegEnumValueW(m_key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
        result = name;
    return result;
}

BOOL CRegistryKey::DeleteKeyTree(const WCHAR* name) {
    if (!m_open)
        return FALSE;
    {
        // RegDeleteKeyW refuses a key that still has subkeys, so the children go first. The inner
        // scope closes this handle before the key itself is deleted.
        CRegistryKey child(m_key, name, FALSE, m_access);
        if (!child.IsOpen())
            return FALSE;
        // Index 0 is asked each time because every deletion moves the remaining keys down. A
        // failed deletion must leave the loop, or the same key would come back forever; keys
        // already deleted stay deleted.
        for (CRefString sub = child.EnumKey(0); !sub.IsEmpty(); sub = child.EnumKey(0))
            if (!child.DeleteKeyTree(sub))
                return FALSE;
    }
    return RegDeleteKeyW(m_key, name) == ERROR_SUCCESS;
}

CRefString CRegistryKey::QueryString(const WCHAR* name, const WCHAR* defaultText, DWORD byteSize) const {
    CRefString result;
    // The default is set first, so every early return and failed read gives it. The value's type
    // is not checked.
    result = defaultText;
    if (!m_open)
        return result;
    if (byteSize == 0) {
        if (RegQueryValueExW(m_key, name, nullptr, nullptr, nullptr, &byteSize) != ERROR_SUCCESS ||
            byteSize == 0)
            return result;
    }
    // Two zero bytes past the data guarantee a terminator whatever the value holds.
    std::vector<BYTE> buffer(size_t(byteSize) + 2, 0);
    DWORD size = byteSize;
    if (RegQueryValueExW(m_key, name, nullptr, nullptr, buffer.data(), &size) == ERROR_SUCCESS)
        result = reinterpret_cast<const WCHAR*>(buffer.data());
    return result;
}

BOOL CRegistryKey::SetString(const WCHAR* name, const WCHAR* text) {
    if (!m_open)
        return FALSE;
    const WCHAR* value = text ? text : u"";
    // The size is in bytes and includes the terminator: "abc" is stored as 8 bytes. A null text is
    // stored as an empty one.
    DWORD bytes = DWORD(lstrlenW(value) + 1) * sizeof(WCHAR);
    return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) ==
           ERROR_SUCCESS;
}

DWORD CRegistryKey::QueryDword(const WCHAR* name, DWORD defaultValue) const {
    DWORD value = defaultValue;
    if (!m_open)
        return value;
    DWORD size = sizeof value;
    // A shorter value can succeed and overwrite only part of the variable, so the size is checked
    // and the untouched default returned. The type is not checked: any four-byte value is
    // accepted.
    if (RegQueryValueExW(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        size != sizeof value)
        return defaultValue;
    return value;
}

// A stored 0xFFFFFFFF cannot be told from a missing value.
DWORD CRegistryKey::QueryDwordOrMinusOne(const WCHAR* name) const {
    return QueryDword(name, DWORD(-1));
}

BOOL CRegistryKey::SetDword(const WCHAR* name, DWORD value) {
    if (!m_open)
        return FALSE;
    return RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

DWORD CRegistryKey::QueryStatusSize() const {
    DWORD size = 0;
    if (!m_open || RegQueryValueExW(m_key, u"Status", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return 0;
    return size;
}

BYTE* CRegistryKey::QueryStatusData() const {
    DWORD size = QueryStatusSize();
    if (size == 0)
        return nullptr;
    auto* data = static_cast<BYTE*>(std::calloc(size, 1));
    if (!data)
        return nullptr;
    // The value may have grown since its size was asked; the read then fails, and the block is
    // freed and null returned.
    DWORD read = size;
    if (RegQueryValueExW(m_key, u"Status", nullptr, nullptr, data, &read) != ERROR_SUCCESS) {
        std::free(data);
        return nullptr;
    }
    return data;
}
