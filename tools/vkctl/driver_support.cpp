// What a driver package needs from the machine: the driver folder and registration with the spooler.
#include "command.h"
#include "driver_package.h"
#include "vkr/machine.h"
#include "vkr/win/spooler.h"

namespace vkr::vkctl {

std::filesystem::path driverFolder(const std::filesystem::path& machineRoot) {
    return machineRoot / "c/Windows/System32/spool/drivers/x64/3";
}

bool registerDriver(const DriverFiles& driver, std::string& error) {
    std::u16string name = driver.name, path = driver.driverPath, data = driver.dataFile,
                   config = driver.configFile, help = driver.helpFile, deps;
    for (const auto& f : driver.dependentFiles) {
        deps += f;
        deps += u'\0';
    }
    deps += u'\0';
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = name.data();
    info.pEnvironment = const_cast<LPWSTR>(u"Windows x64");
    info.pDriverPath = path.data();
    info.pDataFile = data.data();
    info.pConfigFile = config.data();
    info.pHelpFile = help.empty() ? nullptr : help.data();
    info.pDependentFiles = deps.data();
    info.pDefaultDataType = const_cast<LPWSTR>(u"RAW");
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) {
        error = "driver " + narrow(driver.name) + ": " + errorText(GetLastError());
        return false;
    }
    return true;
}

} // namespace vkr::vkctl
