// The modules of a printer's driver, loaded on behalf of the spooler and of GDI: the configuration
// module (document events, properties, printer and driver events) and the graphics module.
#pragma once

#include "vkr/win/ddiui.h"
#include "vkr/win/modules.h"
#include "vkr/win/spooler.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vkr::spooler {

// A module loaded for one use; unloaded when the object goes.
class DriverModule {
public:
    DriverModule() = default;
    // Loads `path`; on failure ERROR_MOD_NOT_FOUND is set and the file is named in the log.
    static DriverModule load(std::u16string_view path, std::string_view role);
    DriverModule(DriverModule&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    DriverModule& operator=(DriverModule&& o) noexcept;
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;
    ~DriverModule();

    explicit operator bool() const { return h_ != nullptr; }
    template <class F> F proc(const char* name) const {
        return h_ ? reinterpret_cast<F>(GetProcAddress(h_, name)) : nullptr;
    }

private:
    HMODULE h_ = nullptr;
};

// The driver record of an open printer (GetPrinterDriverW level 3), or of a driver by name.
struct DriverRecord {
    std::vector<BYTE> bytes;
    // The part both levels hold (driverOfPrinter reads level 2, driverByName level 3).
    const DRIVER_INFO_2W* head() const { return reinterpret_cast<const DRIVER_INFO_2W*>(bytes.data()); }
    // A level 3 record only.
    const DRIVER_INFO_3W* info() const { return reinterpret_cast<const DRIVER_INFO_3W*>(bytes.data()); }
    std::u16string configFile() const { return head()->pConfigFile ? head()->pConfigFile : u""; }
    std::u16string driverPath() const { return head()->pDriverPath ? head()->pDriverPath : u""; }
};

// The printer's driver as a level 2 record: its name and files, without the long list of dependent
// files that no caller here reads.
std::optional<DriverRecord> driverOfPrinter(HANDLE printer);
std::optional<DriverRecord> driverByName(std::u16string_view name, LPCWSTR environment);

// Size of a DEVMODE whose sizes are sound: the public part covers the fields read and the whole stays
// under 64 KB; 0 otherwise.
size_t soundDevmodeSize(const DEVMODEW* dm);

} // namespace vkr::spooler
