// The status read, in a library of its own: Watchcore's decoder and the monitor's common helpers
// define names that the driver's settings code defines too.
#include "queue_status.h"

#include "driver_lookup.h"
#include "monitoring_target.h"
#include "status_info.h"

#include "vkr/unicode.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vkr::printapp {

namespace {

using QueryFn = int32_t (*)(const WCHAR*, HGLOBAL*, BYTE*);
using ReleaseFn = void (*)(HGLOBAL);

// The printer's error codes with a reason of their own.
constexpr struct {
    uint8_t error;
    pappl_preason_t reason;
} kErrors[] = {
    {2, PAPPL_PREASON_COVER_OPEN},
    {4, PAPPL_PREASON_MEDIA_EMPTY},
    {5, PAPPL_PREASON_MARKER_SUPPLY_EMPTY},
    {6, PAPPL_PREASON_MEDIA_JAM},
};
constexpr uint8_t kNoError = 255;
// Remains above 100 name states, not levels (no cartridge, unreadable chip, ...).
constexpr uint8_t kLargestLevel = 100;

struct InkName {
    const char* name;
    pappl_supply_color_t colour;
};

// The cartridge's colour byte as the status reply gives it.
InkName InkOf(uint16_t colour) {
    switch (colour) {
    case 0:
        return {"Black", PAPPL_SUPPLY_COLOR_BLACK};
    case 1:
        return {"Cyan", PAPPL_SUPPLY_COLOR_CYAN};
    case 2:
        return {"Magenta", PAPPL_SUPPLY_COLOR_MAGENTA};
    case 3:
        return {"Yellow", PAPPL_SUPPLY_COLOR_YELLOW};
    default:
        return {nullptr, PAPPL_SUPPLY_COLOR_MULTIPLE};
    }
}

pappl_supply_t Supply(const std::string& description, pappl_supply_color_t colour, pappl_supply_type_t type,
                      bool consumed, int level) {
    pappl_supply_t s{};
    s.color = colour;
    std::snprintf(s.description, sizeof s.description, "%s", description.c_str());
    s.is_consumed = consumed;
    s.level = level;
    s.type = type;
    return s;
}

} // namespace

StatusSnapshot DecodeStatus(const unsigned char* reply, size_t length) {
    StatusSnapshot out;
    if (!reply || !length) {
        out.reasons = PAPPL_PREASON_OFFLINE;
        out.stopped = true;
        return out;
    }
    PrinterStatusRecord r;
    InitStatusRecord(r);
    if (!CStatusInfo::ConvertStatusInfo(&r, reply, DWORD(length))) {
        out.reasons = PAPPL_PREASON_OTHER;
        return out;
    }
    out.read = true;
    unsigned reasons = PAPPL_PREASON_NONE;
    if (r.errorCode != kNoError) {
        // Every error of the printer halts it until it is cleared.
        out.stopped = true;
        bool known = false;
        for (const auto& e : kErrors)
            if (e.error == r.errorCode) {
                reasons |= e.reason;
                known = true;
            }
        if (!known)
            reasons |= PAPPL_PREASON_OTHER;
    }
    for (unsigned i = 0; i < r.warningCount && i < sizeof r.warningCode; ++i) {
        const int kind = r.warningCode[i] >> 4;
        if (kind == 1)
            reasons |= PAPPL_PREASON_MARKER_SUPPLY_LOW;
        else if (kind == 2)
            reasons |= PAPPL_PREASON_MARKER_WASTE_ALMOST_FULL;
    }
    const unsigned inks = std::min<unsigned>(r.inkCount, 10);
    for (unsigned i = 0; i < inks; ++i) {
        const uint8_t remain = r.inkRemain[i];
        const InkName ink = InkOf(r.inkColour[i]);
        const std::string name = ink.name ? ink.name : "Ink " + std::to_string(i + 1);
        const int level = remain <= kLargestLevel ? remain : -1;
        if (remain == 0 || remain == 255)
            reasons |= PAPPL_PREASON_MARKER_SUPPLY_EMPTY;
        else if (level >= 0 && level <= kInkLowPercent)
            reasons |= PAPPL_PREASON_MARKER_SUPPLY_LOW;
        out.supplies.push_back(
            Supply(name + " ink", ink.colour, PAPPL_SUPPLY_TYPE_INK_CARTRIDGE, true, level));
    }
    const unsigned tanks = std::min<unsigned>(r.tankCount, 10);
    for (unsigned i = 0; i < tanks; ++i) {
        const uint8_t fill = r.tankRemain[i];
        const int level = fill <= kLargestLevel ? fill : -1;
        if (level == int(kLargestLevel))
            reasons |= PAPPL_PREASON_MARKER_WASTE_FULL;
        out.supplies.push_back(
            Supply(tanks > 1 ? "Maintenance tank " + std::to_string(i + 1) : "Maintenance tank",
                   PAPPL_SUPPLY_COLOR_NO_COLOR, PAPPL_SUPPLY_TYPE_WASTE_INK, false, level));
    }
    out.reasons = pappl_preason_t(reasons);
    return out;
}

StatusSnapshot ReadStatus(const std::string& queue, void** library) {
    const std::u16string printer = vkr::toUtf16(queue);
    if (!*library) {
        WCHAR driver[260] = {}, port[260] = {}, model[260] = {}, path[260] = {};
        if (GetPrinterDriverAndPort(printer.c_str(), driver, port) && *driver) {
            GetDriverModelID(printer.c_str(), driver, model);
            if (GetPrnDllPath(path, driver, model, printer.c_str()))
                *library = LoadLibraryW(path);
        }
    }
    auto* module = static_cast<HMODULE>(*library);
    auto query = module ? reinterpret_cast<QueryFn>(GetProcAddress(module, "PrGetPrinterStatus2")) : nullptr;
    auto release =
        module ? reinterpret_cast<ReleaseFn>(GetProcAddress(module, "PrReleasePrinterStatus")) : nullptr;
    if (!query || !release) {
        StatusSnapshot none;
        none.reasons = PAPPL_PREASON_OTHER;
        return none;
    }
    HGLOBAL reply = nullptr;
    // Without a flag to fill, the query leaves out the genuine-cartridge check and its pauses.
    const int32_t n = query(printer.c_str(), &reply, nullptr);
    StatusSnapshot s = n > 0 && reply ? DecodeStatus(static_cast<const unsigned char*>(reply), size_t(n))
                                      : DecodeStatus(nullptr, 0);
    release(reply);
    return s;
}

} // namespace vkr::printapp
