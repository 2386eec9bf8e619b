// Inside the platform: the spooler's registry views. The spooler writes them from its own tables in
// the transaction that changes a queue or a port; every writer from outside is refused under them.
#pragma once

#include "registry/systemdb.h"
#include "vkr/win/types.h"

#include <string>
#include <vector>

namespace vkr::registry {

struct ViewValue {
    std::u16string name;
    DWORD type = 0;
    std::vector<uint8_t> data;
};
struct ViewKey {
    std::u16string name;
    std::vector<ViewValue> values;
};

ViewValue textValue(std::u16string_view name, std::u16string_view text);
ViewValue dwordValue(std::u16string_view name, DWORD value);

// Makes the keys under HKLM\SYSTEM\CurrentControlSet\Control\Print\Printers and under
// ...\Print\Monitors\Standard TCP/IP Port\Ports exactly these (their values set, other keys gone).
void writeSpoolerViews(systemdb::Database& db, const std::vector<ViewKey>& printers,
                       const std::vector<ViewKey>& ports);

} // namespace vkr::registry
