// Printer and driver events: the configuration module of the driver hears of its queues and of its own
// installation. A driver without a configuration module (a RAW driver) hears nothing.
#include "driver_events.h"
#include "driver_modules.h"
#include "spooler_internal.h"
#include "vkr/log.h"
#include "vkr/unicode.h"

namespace vkr::spooler::events {
namespace {

// The configuration module of a driver; empty (and no error) for a driver that names none.
struct Config {
    std::optional<DriverRecord> record;
    DriverModule module;
    // Tells a module that would not load apart from a driver that names none; module is empty in
    // both cases.
    bool failed = false;
};

// A null environment means the native one, since driverByName passes it on to EnumPrinterDriversW
// as null.
Config configOf(std::u16string_view driver, LPCWSTR environment) {
    Config c;
    c.record = driverByName(driver, environment);
    if (!c.record || c.record->configFile().empty())
        return c;
    c.module = DriverModule::load(c.record->configFile(), "configuration");
    c.failed = !c.module;
    return c;
}

BOOL printerEvent(const Config& c, std::u16string_view printer, int event, DWORD flags, LPARAM data) {
    // A module without this export counts as having agreed.
    auto fn = c.module.proc<PFN_DrvPrinterEvent>("DrvPrinterEvent");
    if (!fn)
        return TRUE;
    // The driver takes a writable, NUL-terminated name, which a string_view does not promise.
    std::u16string name(printer);
    return fn(name.data(), event, flags, data);
}

// Asks the driver for its default DEVMODE with the two-call protocol of DrvConvertDevMode.
std::vector<uint8_t> driverDefault(const Config& c, std::u16string_view printer) {
    auto fn = c.module.proc<PFN_DrvConvertDevMode>("DrvConvertDevMode");
    if (!fn)
        return {};
    std::u16string name(printer);
    LONG size = 0;
    // The first call passes no output and only asks for the size.
    fn(name.data(), nullptr, nullptr, &size, CDM_DRIVER_DEFAULT);
    if (size < LONG(sizeof(DEVMODEW)) || size >= 65536)
        return {};
    std::vector<uint8_t> buf(size_t(size), 0);
    auto* dm = reinterpret_cast<DEVMODEW*>(buf.data());
    // The output's header tells the driver the sizes it may fill.
    dm->dmSize = sizeof(DEVMODEW);
    // If the driver asked for 300 bytes and DEVMODEW has 220, it may put 80 in its private part.
    dm->dmDriverExtra = WORD(size_t(size) - sizeof(DEVMODEW));
    LONG got = size;
    if (!fn(name.data(), nullptr, dm, &got, CDM_DRIVER_DEFAULT))
        return {};
    // The driver may have rewritten both size fields, so they are checked again before the buffer
    // is cut to their sum; a sum larger than the buffer would describe bytes outside it.
    size_t n = soundDevmodeSize(dm);
    if (!n || n > buf.size()) {
        vkr::logLine("spooler",
                     "default DEVMODE of " + vkr::toUtf8(printer) + " has unusable sizes; not stored");
        return {};
    }
    buf.resize(n);
    return buf;
}

} // namespace

bool printerAdded(std::u16string_view printer, std::u16string_view driver, bool hasDevmode) {
    Config c = configOf(driver, nullptr);
    if (c.failed)
        return false;
    if (!c.module)
        return true;
    // Cleared first, so that a refusal without an error of its own can be told from one that set
    // an error.
    SetLastError(ERROR_SUCCESS);
    if (!printerEvent(c, printer, PRINTER_EVENT_INITIALIZE, PRINTER_EVENT_FLAG_NO_UI, 0)) {
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    if (hasDevmode)
        return true;
    std::vector<uint8_t> dm = driverDefault(c, printer);
    // Having no default DEVMODE is not a refusal; the queue is added and stays without one.
    if (dm.empty())
        return true;
    vkr::systemdb::transaction(true, [&](systemdb::Database& db) {
        // The IS NULL condition keeps a DEVMODE that was stored while the driver was being asked.
        systemdb::Statement s(db.handle(),
                              "UPDATE sp_printers SET devmode=? WHERE fold=? AND devmode IS NULL");
        s.bindBlob(1, dm.data(), dm.size()).bind(2, systemdb::fold(printer)).run();
    });
    return true;
}

void attributesChanged(std::u16string_view printer, std::u16string_view driver, DWORD oldAttributes,
                       DWORD newAttributes) {
    Config c = configOf(driver, nullptr);
    if (!c.module)
        return;
    // Lives in this stack frame, so the driver may use the pointer only during the call.
    PRINTER_EVENT_ATTRIBUTES_INFO info{sizeof info, oldAttributes, newAttributes};
    printerEvent(c, printer, PRINTER_EVENT_ATTRIBUTES_CHANGED, 0, reinterpret_cast<LPARAM>(&info));
}

void printerDeleting(std::u16string_view printer, std::u16string_view driver) {
    Config c = configOf(driver, nullptr);
    if (c.module)
        printerEvent(c, printer, PRINTER_EVENT_DELETE, 0, 0);
}

void driverEvent(DWORD event, std::u16string_view driver, LPCWSTR environment) {
    Config c = configOf(driver, environment);
    auto fn = c.module.proc<PFN_DrvDriverEvent>("DrvDriverEvent");
    if (!fn)
        return;
    // The record is present whenever fn was found, because configOf loads a module only after
    // reading the record. driverByName yields level 3, matching the 3 passed below.
    auto* info = const_cast<DRIVER_INFO_3W*>(c.record->info());
    if (!fn(event, 3, reinterpret_cast<LPBYTE>(info), 0))
        vkr::logLine("spooler", "driver " + vkr::toUtf8(driver) + " answered FALSE to driver event " +
                                    std::to_string(event));
}

} // namespace vkr::spooler::events
