/*
 * Works out which library generation, 1 to 4, belongs to a driver and printer, and from it whether
 * monitoring is allowed. The constructor makes that judgement, so m_generation is set before
 * IsMonitoringAllowed reads it. A separate query scans the router's registry values for one that
 * says it is shared.
 */
#include "check_bid.h"

#include "agent_control.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "c_setup_script.h"
#include "driver_lookup.h"

#include <cwchar>

namespace {

struct NamedGeneration {
    const WCHAR* name;
    int generation;
};
constexpr NamedGeneration kLibraryGenerations[] = {{u"BDAPI4", 4}, {u"BDAPI3", 3}, {u"BDAPI2", 2}};

struct AllowKey {
    int generation;
    const WCHAR* key;
    const WCHAR* value; // null: the key's existence is enough
};
// Generation 3 has no row because IsMonitoringAllowed refuses it before searching the table.
constexpr AllowKey kAllowKeys[] = {
    {4, u"Software\\Orvex\\BDPrinter4\\SAgent4", u"AllowMonitoring"},
    {2, u"Software\\Orvex\\BDPrinter\\SAgent2", u"AllowMonitoring"},
    {1, u"Software\\Orvex\\BDPrinter\\SAgent", nullptr},
};

constexpr const WCHAR* kRouterKey = u"Software\\Orvex\\BDPrinter\\BDRequestRouter";

} // namespace

int GenerationOfLibraryName(const WCHAR* name) {
    if (!name)
        return 1;
    const std::u16string_view text(name);
    // The first match in table order wins: a name containing BDAPI4 gives 4, while bdapi4 in lower
    // case matches nothing and gives 1.
    for (const NamedGeneration& g : kLibraryGenerations)
        if (text.find(g.name) != std::u16string_view::npos)
            return g.generation;
    return 1;
}

int GenerationOfVersion(int version) {
    // Versions above 4 count as 4, and negative ones as 1.
    return version >= 4 ? 4 : version == 3 ? 3 : version == 2 ? 2 : 1;
}

CCheckBid::CCheckBid(const WCHAR* driverName, const WCHAR* printerName)
    : m_driverName(driverName ? driverName : u""), m_printerName(printerName ? printerName : u"") {
    CFuncLog log(u"CCheckBid::CCheckBid");
    log.Write(u"lpDriverName = %s\n", m_driverName.GetString());
    log.Write(u"lpPrinterName = %s\n", m_printerName.GetString());
    JudgementBiDirectionalModule();
}

void CCheckBid::JudgementBiDirectionalModule() {
    CFuncLog log(u"CCheckBid::JudgementBiDirectionalModule");
    m_generation = 1;
    if (m_driverName.IsEmpty() || m_printerName.IsEmpty())
        return;
    const int version = GetBdApiVersionSetting(m_driverName, m_printerName);
    log.Write(u"CCheckBid::JudgementBiDirectionalModule : BDAPI Version = %d\n", version);
    // A setting of 0 decides nothing, and the library's file name is used instead.
    if (version != 0) {
        m_generation = GenerationOfVersion(version);
        return;
    }
    const CRefString key = CRefString(u"Software\\Orvex\\WLN3\\Driver\\") + m_driverName;
    m_generation = GenerationOfLibraryName(GetPrivateRegString(m_printerName, key, u"BDAPI32"));
}

BOOL CCheckBid::IsMonitoringAllowed() {
    if (m_generation == 3)
        return FALSE;
    if (m_generation == 4) {
        CAgentControl agent;
        // Once the agent initializes, its state alone decides; the table's row for generation 4
        // counts only when it does not. The state starts at 0, which means refused.
        if (agent.Initialize(m_driverName, m_printerName)) {
            int state = 0;
            agent.Check(&state);
            return state == 1 || state == 2;
        }
    }
    for (const AllowKey& allow : kAllowKeys) {
        if (allow.generation != m_generation)
            continue;
        CRegistryKey key(HKEY_LOCAL_MACHINE, allow.key, FALSE, KEY_READ);
        if (!key.IsOpen())
            return FALSE;
        return allow.value ? key.QueryDword(allow.value, 0) != 0 : TRUE;
    }
    return FALSE;
}

bool IsRouterValueName(const WCHAR* name) {
    // The length is tested first, so the indexes stay within the name. BDP01 passes; BDP1 and
    // BDP001 do not.
    return name && std::char_traits<char16_t>::length(name) == 5 && name[0] == u'B' && name[1] == u'D' &&
           name[2] == u'P' && name[3] >= u'0' && name[3] <= u'9' && name[4] >= u'0' && name[4] <= u'9';
}

int IsRequestRouterShared() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRouterKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    int shared = 0;
    for (DWORD index = 0; !shared; ++index) {
        WCHAR name[17] = {};
        DWORD nameChars = 17, type = 0;
        // Two bytes more than the size passed to the call, and zeroed, so that text filling all 64
        // bytes without a terminator still ends in one.
        BYTE data[66] = {};
        DWORD bytes = 64;
        if (RegEnumValueW(key, index, name, &nameChars, nullptr, &type, data, &bytes) != ERROR_SUCCESS || !name[0])
            break;
        if (type != REG_SZ || !IsRouterValueName(name))
            continue;
        const auto* text = reinterpret_cast<const WCHAR*>(data);
        if (lstrcmpiW(text, u"SHARE") == 0)
            shared = 1;
    }
    RegCloseKey(key);
    return shared;
}
