/*
 * Fills gaps in a parsed command and gives the programs bounded reads of parameter files and
 * registry values. FillModelID needs a driver name, so a command that names only a printer has to
 * go through FillDriverPort first. The key class works on the handle that Open stores, and its two
 * reads copy data through zeroed buffers with room for a terminator that the registry data may
 * lack.
 */
#include "program_params.h"

#include "c_setup_script.h"
#include "monitoring_target.h"

#include <cstring>

BOOL FillDriverPort(CCommandParam& param) {
    if (!param.m_driver.IsEmpty() && !param.m_port.IsEmpty())
        return TRUE;
    if (param.m_printer.IsEmpty())
        return FALSE;
    WCHAR driver[MAX_PATH], port[MAX_PATH];
    if (!GetPrinterDriverAndPort(param.m_printer, driver, port))
        return FALSE;
    // Both fields are replaced together, even one that was already set, so that driver and port
    // come from the same printer.
    param.m_driver = driver;
    param.m_port = port;
    return !param.m_driver.IsEmpty() && !param.m_port.IsEmpty();
}

BOOL FillModelID(CCommandParam& param) {
    if (!param.m_model.IsEmpty())
        return TRUE;
    if (param.m_driver.IsEmpty())
        return FALSE;
    // The setup script is found through the printer when there is one, else through the driver.
    if (!param.m_printer.IsEmpty()) {
        WCHAR model[MAX_PATH];
        GetDriverModelID(param.m_printer, param.m_driver, model);
        param.m_model = model;
    } else {
        CRefString key(u"Software\\Orvex\\WLN3\\Driver\\");
        key += param.m_driver;
        param.m_model = GetPrivateRegStringByDriver(param.m_driver, key, u"ModelID");
    }
    return !param.m_model.IsEmpty();
}

BOOL ReadAll(CParamFile& file, const WCHAR* path, CRefString& text) {
    // Emptied first, so a failed read leaves no old text behind.
    text.Empty();
    const WCHAR* content = nullptr;
    if (!path || !file.Read(path, &content))
        return FALSE;
    text = content;
    return TRUE;
}

BOOL CProgramRegistryKey::Open(HKEY root, const WCHAR* subkey, REGSAM access) {
    Close();
    m_access = access;
    m_open = RegOpenKeyExW(root, subkey, 0, access, &m_key) == ERROR_SUCCESS;
    if (!m_open)
        m_key = nullptr;
    return m_open;
}

CRefString CProgramRegistryKey::QueryString(const WCHAR* name, const WCHAR* defaultText) const {
    if (!m_open)
        return CRefString(defaultText);
    // A value of exactly 260 bytes without a terminator still ends at the spare zero character;
    // one of 262 bytes fails the query.
    BYTE buffer[kStringBytes + sizeof(WCHAR)] = {};
    DWORD type = 0, size = kStringBytes;
    if (RegQueryValueExW(m_key, name, nullptr, &type, buffer, &size) != ERROR_SUCCESS || type != REG_SZ)
        return CRefString(defaultText);
    WCHAR text[kStringBytes / sizeof(WCHAR) + 1] = {};
    std::memcpy(text, buffer, size < kStringBytes ? size : kStringBytes);
    return CRefString(text);
}

BOOL CProgramRegistryKey::EnumValue(DWORD index, CRefString& name, CRefString& data) const {
    name.Empty();
    data.Empty();
    if (!m_open)
        return FALSE;
    WCHAR nameBuffer[kEnumNameChars] = {};
    BYTE dataBuffer[kEnumDataBytes + sizeof(WCHAR)] = {};
    DWORD nameChars = kEnumNameChars, dataBytes = kEnumDataBytes, type = 0;
    // FALSE stands for the end of the list as well as for a value that does not fit, so by itself
    // it does not mean that no values follow.
    if (RegEnumValueW(m_key, index, nameBuffer, &nameChars, nullptr, &type, dataBuffer, &dataBytes) !=
        ERROR_SUCCESS)
        return FALSE;
    name = nameBuffer;
    WCHAR text[kEnumDataBytes / sizeof(WCHAR) + 1] = {};
    std::memcpy(text, dataBuffer, dataBytes < kEnumDataBytes ? dataBytes : kEnumDataBytes);
    data = text;
    return TRUE;
}
