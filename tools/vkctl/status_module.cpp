// vkctl status, in a module of its own beside vkctl: it links the status monitor's decoding, whose
// helpers share names with the graphics module's settings code that vkctl links. The printer's state
// as the status window words it: one status read through the status library's one-shot query without
// the cartridge check (the check's pauses belong to the windows that run it), decoded by the status
// window's own tables, its texts taken from the language module that the model profile names for this
// machine's language.
#include "vkr/unicode.h"

#include "base_info.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "printer_status.h"
#include "prn_ink_info.h"
#include "resource_modules.h"
#include "status_info.h"
#include "status_tables.h"

#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
std::string narrow(const std::u16string& s) {
    return vkr::toUtf8(s);
}
std::u16string wide(const std::string& s) {
    return vkr::toUtf16(s);
}
std::string errorText(DWORD error) {
    return "error " + std::to_string(error);
}

// The exit codes a script reads the state from.
constexpr int kReady = 0;
constexpr int kWarning = 3;
constexpr int kError = 4;
constexpr int kUnreachable = 5;

constexpr UINT kPeriodStringId = 1340; // the monitor's polling period in seconds
constexpr int kStatusOtherModel = 16;
constexpr int kStatusCommError = 21;

using QueryFn = int32_t (*)(const WCHAR*, HGLOBAL*, BYTE*);
using ReleaseFn = void (*)(HGLOBAL);

struct Ink {
    std::string name, colour;
    int level; // percent; -1 unknown
};

struct Reading {
    std::string state;
    int realStatus = 0;
    std::string text, message, reason;
    std::vector<std::string> advice;
    std::vector<Ink> inks;
    int tank = -1; // percent; -1 none
    std::string tankName;
};

std::string utf8(const WCHAR* s) {
    return s ? narrow(std::u16string(s)) : std::string();
}

// CR LF of the resource texts as one line break.
std::string plain(std::string s) {
    for (size_t at; (at = s.find('\r')) != std::string::npos;)
        s.erase(at, 1);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += char(c);
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else
            out += char(c);
    }
    return out + "\"";
}

// The printer's driver, port, model, profile and the two modules the status window reads.
struct Context {
    WCHAR driver[260] = {}, port[260] = {}, model[260] = {}, profile[260] = {}, library[260] = {},
          resources[260] = {};
    HMODULE statusLibrary = nullptr, texts = nullptr;
    QueryFn query = nullptr;
    ReleaseFn release = nullptr;
    int periodSeconds = 10;

    explicit Context(const std::string& printer) {
        const std::u16string name = wide(printer);
        if (!GetPrinterDriverAndPort(name.c_str(), driver, port) || !*driver)
            throw Failure("no printer '" + printer + "'");
        GetDriverModelID(name.c_str(), driver, model);
        if (!GetPrnDllPath(library, driver, model, name.c_str()))
            throw Failure("the model profile of '" + printer + "' names no status library");
        statusLibrary = LoadLibraryW(library);
        if (!statusLibrary)
            throw Failure("cannot load the status library " + utf8(library) + ": " +
                          errorText(GetLastError()));
        query = reinterpret_cast<QueryFn>(GetProcAddress(statusLibrary, "PrGetPrinterStatus2"));
        release = reinterpret_cast<ReleaseFn>(GetProcAddress(statusLibrary, "PrReleasePrinterStatus"));
        if (!query || !release)
            throw Failure("the status library " + utf8(library) + " lacks its status query");
        if (!GetResDllPath(resources, driver, model, name.c_str()) ||
            !(texts = LoadLibraryExW(resources, nullptr, LOAD_LIBRARY_AS_DATAFILE)))
            throw Failure("cannot load the status monitor's texts for '" + printer + "'");
        GetModelProfilePath(profile, 260, driver, model, name.c_str());
        ReadModelProfile(model, profile);
        // The decoder's message builder reads the names of the cartridges through these.
        BaseInfo().m_printerName = name.c_str();
        SetCurrentStringModule(texts);
        SetCurrentResourceModule(texts);
        WCHAR period[32] = {};
        if (LoadStringW(texts, kPeriodStringId, period, 32) > 0 && std::atoi(utf8(period).c_str()) > 0)
            periodSeconds = std::atoi(utf8(period).c_str());
    }
    ~Context() {
        if (texts)
            FreeLibrary(texts);
        if (statusLibrary)
            FreeLibrary(statusLibrary);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    std::string text(int id) const {
        WCHAR buffer[1024] = {};
        return id > 0 && LoadStringW(texts, UINT(id), buffer, 1024) > 0 ? plain(utf8(buffer)) : std::string();
    }
};

// The pages of the troubleshooting guide of a help topic, as the window's guide shows them.
std::vector<std::string> guide(const Context& c, int topic) {
    std::vector<std::string> pages;
    HRSRC found = FindResourceW(c.texts, MAKEINTRESOURCEW(11010 + topic), RT_RCDATA);
    HGLOBAL loaded = found ? LoadResource(c.texts, found) : nullptr;
    const auto* words = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    const DWORD size = found ? SizeofResource(c.texts, found) : 0;
    if (!words || size < 2)
        return pages;
    const WORD count = words[0];
    for (WORD k = 0; k < count && size_t(1 + 4 * k + 3) * 2 < size; ++k)
        if (std::string page = c.text(words[1 + 4 * k]); !page.empty())
            pages.push_back(page);
    return pages;
}

const char* colourOf(uint16_t inkCode) {
    switch (inkCode) {
    case 1:
        return "black";
    case 3:
        return "cyan";
    case 4:
        return "magenta";
    case 5:
        return "yellow";
    default:
        return "other";
    }
}

// The state a script reads from the status row's simple status.
const char* stateOf(int simpleStatus) {
    switch (simpleStatus) {
    case 1:
    case 999:
        return "ready";
    case 9:
    case 13:
        return "warning";
    case 11:
    case 14:
        return "unreachable";
    default:
        return "error";
    }
}

Reading read(const Context& c, const std::string& printer) {
    const std::u16string name = wide(printer);
    HGLOBAL reply = nullptr;
    const int32_t size = c.query(name.c_str(), &reply, nullptr);
    Reading r;
    PrinterStatusRecord record;
    InitStatusRecord(record);
    bool decoded = false;
    if (size > 0 && reply)
        decoded = CStatusInfo::ConvertStatusInfo(&record, static_cast<const BYTE*>(reply), DWORD(size));
    c.release(reply);
    if (decoded) {
        CStatusInfo::DeriveBits(record);
        r.realStatus = CStatusInfo::GetStatusNo(&record);
    } else {
        r.realStatus = size == -57 ? kStatusOtherModel : kStatusCommError;
        r.reason = size > 0 ? "its status reply cannot be read"
                            : "the status query answered " + std::to_string(size) +
                                  (size == -57 ? " (another model on the port)" : "");
    }
    int row = CStatusInfo::SearchStatusInfo(1, r.realStatus);
    if (row < 0)
        row = CStatusInfo::SearchStatusInfo(1, -1);
    CPrinterStatus status;
    if (row >= 0)
        for (int k = 0; k < 14; ++k)
            status.m_statusRow[k] = status_tables::kStatusInfoTable[row][k];
    status.m_record = record;
    status.m_valid = decoded;
    r.state = decoded ? stateOf(status.SimpleStatus()) : "unreachable";
    r.text = c.text(status.m_statusRow[kColText]);
    CRefString message;
    if (BuildStatusMessage(status, &message) > 0 || !message.IsEmpty())
        r.message = plain(utf8(message.GetString()));
    if (r.message.empty())
        r.message = c.text(status.MessageId());
    // The guide of the window's troubleshooting button; ink conditions offer the cartridge replacement
    // instead.
    if (r.state == "error" && status.m_statusRow[kColInkParameter] != 0)
        r.advice = guide(c, status.m_statusRow[kColHelpTopic]);
    if (!decoded)
        return r;
    CPrnInkInfo names(name.c_str(), c.texts);
    for (unsigned i = 0; i < record.inkCount && i < 10; ++i) {
        Ink ink{"", colourOf(record.inkCode[i]), record.inkRemain[i] <= 100 ? record.inkRemain[i] : -1};
        for (const auto& slot : status_tables::kSlotNameTable)
            if (slot.inkCode == record.inkCode[i])
                if (const WCHAR* n = names.GetCardridgeTypeNum(name.c_str(), slot.nameId, slot.colourNumber))
                    ink.name = utf8(n);
        if (ink.name.empty())
            ink.name = std::string(ink.colour) + " ink";
        r.inks.push_back(ink);
    }
    if (GetModelProfile().maintenanceTankNum >= 1 && record.tankCount >= 1 && record.tankRemain[0] <= 100) {
        r.tank = record.tankRemain[0];
        WCHAR caption[260] = {};
        GetPrivateProfileStringW(c.model, u"MAINTENANCEBOX", u"", caption, 260, c.profile);
        r.tankName = plain(utf8(caption));
    }
    return r;
}

int exitCode(const Reading& r) {
    if (r.state == "ready")
        return kReady;
    if (r.state == "warning")
        return kWarning;
    if (r.state == "unreachable")
        return kUnreachable;
    return kError;
}

void show(const std::string& printer, const Reading& r, bool asJson) {
    if (asJson) {
        std::string out = "{\"printer\": " + json(printer) + ", \"state\": " + json(r.state) +
                          ", \"status\": " + std::to_string(r.realStatus) + ", \"text\": " + json(r.text) +
                          ", \"message\": " + json(r.message);
        if (!r.reason.empty())
            out += ", \"reason\": " + json(r.reason);
        out += ", \"advice\": [";
        for (size_t k = 0; k < r.advice.size(); ++k)
            out += (k ? ", " : "") + json(r.advice[k]);
        out += "], \"inks\": [";
        for (size_t k = 0; k < r.inks.size(); ++k)
            out += std::string(k ? ", " : "") + "{\"name\": " + json(r.inks[k].name) +
                   ", \"colour\": " + json(r.inks[k].colour) +
                   ", \"level\": " + (r.inks[k].level < 0 ? "null" : std::to_string(r.inks[k].level)) + "}";
        out += "], \"maintenance_tank\": ";
        out += r.tank < 0 ? "null"
                          : "{\"name\": " + json(r.tankName) + ", \"level\": " + std::to_string(r.tank) + "}";
        std::printf("%s}\n", out.c_str());
    } else {
        std::string message = r.message.empty() ? r.text : r.message;
        for (size_t at = 0; (at = message.find('\n', at)) != std::string::npos; at += 5)
            message.replace(at, 1, "\n    ");
        std::printf("%s: %s\n", printer.c_str(), message.c_str());
        if (!r.reason.empty())
            std::printf("  (%s)\n", r.reason.c_str());
        for (const Ink& ink : r.inks)
            if (ink.level < 0)
                std::printf("  %-28s %-8s unknown\n", ink.name.c_str(), ink.colour.c_str());
            else
                std::printf("  %-28s %-8s %3d %%\n", ink.name.c_str(), ink.colour.c_str(), ink.level);
        if (r.tank >= 0)
            std::printf("  %-37s %3d %%\n", r.tankName.empty() ? "maintenance tank" : r.tankName.c_str(),
                        r.tank);
        for (const std::string& page : r.advice)
            std::printf("  advice: %s\n", page.c_str());
    }
    std::fflush(stdout);
}

int run(const std::string& printer, bool asJson, bool watch) {
    const Context context(printer);
    if (!watch) {
        const Reading r = read(context, printer);
        show(printer, r, asJson);
        return exitCode(r);
    }
    // Each change once, at the monitor's own polling period, until the user ends it.
    std::string last;
    for (;;) {
        const Reading r = read(context, printer);
        std::string key = r.state + "|" + r.message + "|" + r.reason;
        for (const Ink& ink : r.inks)
            key += "|" + std::to_string(ink.level);
        key += "|" + std::to_string(r.tank);
        if (key != last)
            show(printer, r, asJson);
        last = key;
        std::this_thread::sleep_for(std::chrono::seconds(context.periodSeconds));
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int VkctlStatus(const char* printer, int asJson,
                                                                  int watch) {
    try {
        return run(printer, asJson != 0, watch != 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vkctl: %s\n", e.what());
        return 1;
    }
}
