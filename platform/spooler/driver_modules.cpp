// Loading a driver's modules and reading its driver record.
#include "driver_modules.h"
#include "vkr/log.h"
#include "vkr/unicode.h"

#include <cstddef>

namespace vkr::spooler {

DriverModule DriverModule::load(std::u16string_view path, std::string_view role) {
    DriverModule m;
    std::u16string p(path);
    m.h_ = LoadLibraryW(p.c_str());
    if (!m.h_) {
        vkr::logLine("spooler", std::string(role) + " module will not load: " + vkr::toUtf8(path));
        // Set after logging, so that nothing the log call does can replace it.
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return m;
}

DriverModule& DriverModule::operator=(DriverModule&& o) noexcept {
    if (this != &o) {
        if (h_)
            FreeLibrary(h_);
        // Taking over the handle leaves o empty, so its destructor does not unload the module.
        h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
}

DriverModule::~DriverModule() {
    if (h_)
        FreeLibrary(h_);
}

std::optional<DriverRecord> driverOfPrinter(HANDLE printer) {
    DWORD needed = 0;
    // This sizing call is expected to fail and report the bytes needed. A size of 0 means it
    // failed for another reason, and its last error is left for the caller.
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    if (needed == 0)
        return std::nullopt;
    DriverRecord r;
    r.bytes.resize(needed);
    if (!GetPrinterDriverW(printer, nullptr, 2, r.bytes.data(), needed, &needed))
        return std::nullopt;
    return r;
}

std::optional<DriverRecord> driverByName(std::u16string_view name, LPCWSTR environment) {
    DWORD needed = 0, count = 0;
    std::u16string env = environment ? environment : u"";
    LPWSTR e = env.empty() ? nullptr : env.data();
    // A needed size of 0 covers both a failed call and an environment with no drivers.
    EnumPrinterDriversW(nullptr, e, 3, nullptr, 0, &needed, &count);
    if (needed == 0)
        return std::nullopt;
    std::vector<BYTE> all(needed);
    if (!EnumPrinterDriversW(nullptr, e, 3, all.data(), needed, &needed, &count))
        return std::nullopt;
    auto* records = reinterpret_cast<DRIVER_INFO_3W*>(all.data());
    for (DWORD i = 0; i < count; ++i) {
        if (!records[i].pName || !vkr::equalsNoCase(vkr::view(records[i].pName), name))
            continue;
        // The strings live in the same block; keep the block and point the record at its own copy.
        DriverRecord r;
        r.bytes = std::move(all);
        // Moving a vector hands over its buffer, so the string pointers inside the records still
        // point into it.
        auto* first = reinterpret_cast<DRIVER_INFO_3W*>(r.bytes.data());
        if (i != 0)
            first[0] = first[i];
        return r;
    }
    return std::nullopt;
}

size_t soundDevmodeSize(const DEVMODEW* dm) {
    if (!dm)
        return 0;
    // The platform reads up to dmYResolution; a DEVMODE too short for that is not one.
    constexpr size_t kLeast = offsetof(DEVMODEW, dmYResolution) + sizeof(short);
    // Both fields are 16 bits wide, so the sum is formed in size_t. With 220 public bytes, 65000
    // private ones give 65220 and pass, while 65400 give 65620 and the answer is 0.
    size_t size = size_t(dm->dmSize) + dm->dmDriverExtra;
    if (dm->dmSize < kLeast || size >= 65536)
        return 0;
    return size;
}

} // namespace vkr::spooler
