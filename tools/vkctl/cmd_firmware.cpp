#include "command.h"
#include "discovery.h"
#include "package_set.h"
#include "rcx_file.h"
#include "romwriter.h"
#include "printer_handle.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vkr::vkctl {

namespace {

const char* className(int32_t c) {
    switch (c) {
    case romwriter::kClassPrintServer: return "print server";
    case romwriter::kClassModelR160: return "VK-R160";
    case romwriter::kClassSettingsVersion: return "settings version";
    case romwriter::kClassPrinter: return "printer";
    case romwriter::kClassSettings: return "settings";
    default: return "refused";
    }
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        s += b;
    }
    return s;
}

// What the package reader and the package set preparation say of one package file.
int info(const std::string& path) {
    romwriter::CNewRcxFile r(path);
    if (r.IsRcxFile() != 0)
        throw Failure("package '" + path + "': not a package file (no RCX header lines)");
    int32_t code = r.Parse();
    if (code != 0)
        throw Failure("package '" + path + "': result " + std::to_string(code) + ": " + romwriter::RcxResultText(code));
    std::printf("package %s\n", path.c_str());
    std::printf("format %d target-kind %d model \"%s\" family \"%s\" series %d firmware %d web-level %d\n",
                r.formatVersion, r.targetKind, r.GetModelNameString().c_str(), r.family.c_str(), r.series,
                r.firmwareValue, r.webLevel);
    std::printf("target B %d %d %d %d C %d %d\n", r.b1, r.b2, r.b3, r.b4, r.c1, r.c2);
    std::printf("device-type %d record-code %d transfer-class %d\n", r.deviceType, r.recordCode, r.transferClass);
    std::printf("blocks %d\n", r.GetBlockCount());
    for (int32_t i = 0; i < r.GetBlockCount(); ++i) {
        const romwriter::RcxBlockEntry* z = r.GetBlockEntry(i);
        uint32_t offset = 0, size = 0;
        int32_t at = r.GetBlockOffset(i, &offset, &size);
        std::printf("  Z_%d %s name \"%s\" version \"%s\" version-name \"%s\" size %d", i + 1, z->kind.c_str(),
                    z->name.c_str(), z->version.c_str(), z->versionName.c_str(), z->size);
        if (at == 0)
            std::printf(" offset %u\n", offset);
        else
            std::printf(" offset: result %d: %s\n", at, romwriter::RcxResultText(at));
    }
    std::printf("check-lines %d\n", r.GetE5CommandCount());
    for (int32_t i = 0; i < r.GetE5CommandCount(); ++i) {
        const romwriter::CRcxE5Command* c = r.GetE5Command(i);
        std::printf("  %s command %s reply %s\n", c->kind == 0 ? "D4" : "ND4", hex(c->command).c_str(),
                    hex(c->reply).c_str());
    }
    romwriter::CEFUtoRCX set;
    int32_t open = set.OpenPackage(path.c_str());
    if (open != 0) {
        std::printf("class: result %d: %s\n", open, romwriter::RcxResultText(open));
        return 0;
    }
    std::printf("class %d (%s)\n", set.GetResultClass(), className(set.GetResultClass()));
    char name[17] = {};
    int32_t named = romwriter::CEFUtoRCX::GetFirmwareName(name, r, set.GetResultClass());
    if (named == 0)
        std::printf("firmware-name \"%s\"\n", name);
    else
        std::printf("firmware-name: result %d: %s\n", named, romwriter::RcxResultText(named));
    return 0;
}

// The search kinds by name.
int kindOf(const Args& args, int fallback) {
    auto k = args.option("kind");
    if (!k)
        return fallback;
    static constexpr std::pair<const char*, int> kinds[] = {{"com", 0}, {"lpt", 1}, {"usb", 2},
                                                            {"net", 3}, {"hid", 5}, {"drive", 6}};
    for (auto [name, kind] : kinds)
        if (*k == name)
            return kind;
    throw Failure("firmware: --kind is com, lpt, usb, hid, net or drive", 2);
}

// The firmware writer's API around one command; discovered COM and LPT records name their port's digit.
struct Api {
    Api() {
        RCCVKCCCAPIAttach();
        RCCSetCOMLPTBaseValue(1);
    }
    ~Api() { RCCVKCCCAPIDetach(); }
};

std::vector<DeviceRecord> query(int kind) {
    std::vector<DeviceRecord> r(64);
    int found = 0;
    RCCQueryDevice(kind, static_cast<int>(r.size()), r.data(), &found, nullptr, nullptr, nullptr);
    r.resize(static_cast<size_t>(found));
    return r;
}

int devices(const Args& args) {
    Api api;
    int kind = kindOf(args, -1);
    for (int k : kind >= 0 ? std::vector<int>{kind} : std::vector<int>{0, 1, 2, 6, 3})
        for (const DeviceRecord& d : query(k))
            std::printf("kind=%d name=%s location=%s address=%s model=%s firmware-id=%s version=%s\n",
                        d.port.kind, d.displayName, d.port.locationId, d.port.name, d.modelName, d.firmwareId,
                        d.firmwareIdPart);
    return 0;
}

int versions(const std::string& package, const Args& args) {
    Api api;
    std::vector<DeviceRecord> list = query(kindOf(args, 2));
    if (list.empty()) {
        std::printf("no devices\n");
        return 1;
    }
    RomwriterSession* session = nullptr;
    RCCInitialize(package.c_str(), &session);
    if (!session)
        throw Failure("firmware: no session for " + package);
    int r = RCCGetDeviceFirmwareVersionAndName(session, list.data(), static_cast<int>(list.size()));
    std::printf("versions %d\n", r);
    int revisions = RCCGetSIDMPrinterRevision(session, list.data(), static_cast<int>(list.size()));
    int boards = RCCGetPrinterBordID(session, list.data(), static_cast<int>(list.size()));
    std::printf("revisions %d board-ids %d\n", revisions, boards);
    for (const DeviceRecord& d : list)
        std::printf("name=%s result=%d version=%s raw=%s model=%s revision=%d board-id=%s\n", d.displayName,
                    d.result, d.firmwareIdPart, d.rawFirmwareVersion, d.modelName, d.revision, d.boardId);
    RCCTerminate(session);
    return r == 0 ? 0 : 1;
}

// What an entry's result means, as the firmware writer's callers read it.
struct ResultMeaning {
    int32_t code;
    const char* meaning;
};
constexpr ResultMeaning kResultMeanings[] = {
    {0, "succeeded / usable"},
    {1, "the package part that the printer asks for cannot be opened"},
    {3, "the package does not fit the printer (device type not handled, protocol level too low or not matching); "
        "network: package class not handled"},
    {8, "after the update the printer did not report the package's version, or written verification data did "
        "not read back"},
    {9, "the network printer cannot take an image package (its version is too old or it lacks the packet "
        "protocol)"},
    {16, "the printer did not enter loader mode"},
    {21, "the package needs a device key that it lacks; or no model name could be read; or the print-server "
         "name check failed"},
    {22, "the board id was not read"},
    {23, "the printer's protocol level is neither 1 nor 4"},
    {40, "no firmware version could be read"},
    {41, "the printer reports status 0 with error 0 (41) or error 16 (42)"},
    {42, "the printer reports status 0 with error 0 (41) or error 16 (42)"},
    {44, "the status exchange of a device type 900 printer failed"},
    {85, "the printer's firmware id or model text does not match the package"},
    {97, "the firmware image was not extracted from the package"},
    {98, "the device did not open"},
    {99, "the serial speed change failed"},
    {100, "the data transfer failed or there was nothing to send"},
    {105, "the printer is not ready"},
    {112, "the network update engine refused the list"},
    {113, "the network update engine refused the list"},
    {114, "the network update engine refused the list"},
    {128, "the network update engine refused the list"},
    {561, "printer status errors during an RCC command transfer"},
    {563, "printer status errors during an RCC command transfer"},
    {567, "printer status errors during an RCC command transfer"},
    {568, "printer status errors during an RCC command transfer"},
    {573, "printer status errors during an RCC command transfer"},
    {574, "printer status errors during an RCC command transfer"},
    {609, "the printer reported no valid memory size"},
    {65535, "internal failure (worker thread not started, package data missing)"},
};
const char* resultMeaning(int32_t code) {
    for (const auto& r : kResultMeanings)
        if (r.code == code)
            return r.meaning;
    return code == 4096 ? "cancelled"
                        : "low 16 bits of a status code of the network update engine";
}

// The writer's stages as scripts read them, each call a line, and in words when a stage begins and at
// every quarter of its way.
int64_t printProgress(int64_t entry, int64_t stage, int64_t perMille, int64_t extra) {
    std::printf("progress entry=%lld stage=%lld value=%lld extra=%lld\n", static_cast<long long>(entry),
                static_cast<long long>(stage), static_cast<long long>(perMille), static_cast<long long>(extra));
    std::fflush(stdout);
    static int64_t lastStage = -1, lastQuarter = -1;
    const int64_t quarter = perMille / 250;
    if (stage == lastStage && (quarter == lastQuarter || (stage != 0 && stage != 2 && stage != 5 && stage != 6)))
        return 0;
    lastQuarter = stage == lastStage ? quarter : -1;
    if (stage != lastStage)
        lastQuarter = quarter;
    lastStage = stage;
    const int percent = int(perMille / 10);
    const std::string who = entry > 0 ? "printer " + std::to_string(entry + 1) + ": " : "";
    switch (stage) {
    case 0:
        std::printf("%spreparing the update: %d %%\n", who.c_str(), percent);
        break;
    case 1:
        if (extra > 0)
            std::printf("%ssending the firmware (%lld bytes)\n", who.c_str(), static_cast<long long>(extra));
        else
            std::printf("%ssending the firmware\n", who.c_str());
        break;
    case 2:
        std::printf("%ssending the firmware: %d %%\n", who.c_str(), percent);
        break;
    case 3:
        std::printf("%sthe firmware is sent\n", who.c_str());
        break;
    case 4:
        std::printf("%sthe printer restarts\n", who.c_str());
        break;
    case 5:
        std::printf("%swaiting for the printer to restart: %d %%\n", who.c_str(), percent);
        break;
    case 6:
        std::printf("%sasking the printer for its new version: %d %%\n", who.c_str(), percent);
        break;
    case 9:
        std::printf("%sthe update has ended\n", who.c_str());
        break;
    default:
        std::printf("%sstage %lld: %d %%\n", who.c_str(), static_cast<long long>(stage), percent);
        break;
    }
    std::fflush(stdout);
    return 0;
}

namespace fs = std::filesystem;

// The queue's driver and port.
std::pair<std::u16string, std::u16string> driverAndPort(const std::string& queue) {
    const Printer printer(queue, PRINTER_ACCESS_USE);
    DWORD needed = 0;
    GetPrinterW(printer.handle(), 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    if (!needed || !GetPrinterW(printer.handle(), 2, buffer.data(), needed, &needed))
        failLast("cannot read the printer '" + queue + "'");
    const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    return {p->pDriverName ? p->pDriverName : u"", p->pPortName ? p->pPortName : u""};
}

// The newest of the firmware packages the installer put in the folder of the queue's model.
std::string shippedPackage(const Args& args) {
    const auto queue = args.option("printer");
    if (!queue)
        throw Failure("update without a PACKAGE takes the newest one shipped for --printer QUEUE's "
                      "model",
                      2);
    const std::u16string driver = driverAndPort(*queue).first;
    const std::u16string folder = u"C:\\Program Files\\Orvex\\" + driver + u"\\Firmware";
    std::string best;
    long bestVersion = -1;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(vkr::machine::hostPath(folder), ec)) {
        if (e.path().extension() != ".rcx")
            continue;
        romwriter::CNewRcxFile r(e.path().string());
        if (r.IsRcxFile() != 0 || r.Parse() != 0 || r.GetBlockCount() < 1 ||
            r.GetModelNameString().find(vkr::toUtf8(driver)) == std::string::npos)
            continue;
        const long version = std::strtol(r.GetBlockEntry(0)->version.c_str(), nullptr, 10);
        if (version > bestVersion) {
            bestVersion = version;
            best = e.path().string();
        }
    }
    if (best.empty())
        throw Failure("no firmware package of the " + vkr::toUtf8(driver) + " is installed in " +
                      vkr::toUtf8(folder));
    return best;
}

// A local queue's printer as the settings manager's port search finds it: the USB printing port of the
// queue (of its emulator for a SIM: port) leads to a device location, the firmware writer's USB discovery
// to the device there, which is then reached through the bidirectional library by the queue's name.
DeviceRecord localTarget(const std::string& queue) {
    HANDLE known = nullptr;
    std::u16string name = vkr::toUtf16(queue);
    if (!OpenPrinterW(name.data(), &known, nullptr))
        throw Failure("firmware: no port found for the printer '" + queue + "'");
    ClosePrinter(known);
    const std::u16string port = driverAndPort(queue).second;
    std::string usbPort = vkr::toUtf8(port);
    if (port.size() > 4 && vkr::equalsNoCase(port.substr(0, 4), u"SIM:")) {
        usbPort.clear();
        std::ifstream in(vkr::machine::root() / "run" / ("sim-" + vkr::toUtf8(port.substr(4)) + ".endpoints"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("usb-port ", 0) == 0)
                usbPort = line.substr(9);
        if (usbPort.empty())
            throw Failure("the printer on " + vkr::toUtf8(port) +
                          " is on no USB printing port or network, where the firmware writer finds printers "
                          "(its emulator serves none: start it with --usb and --usb-port)");
    }
    char path[vkccc::kDevicePathSize] = {}, instance[vkccc::kDevicePathSize] = {}, location[64] = {};
    if (vkccc::FindUsbPrintPortPath(usbPort.c_str(), path) != 1 ||
        !vkccc::DevicePathToInstanceId(path, instance, sizeof instance))
        throw Failure("no USB printer on " + usbPort + ", the port of '" + queue + "'");
    vkccc::GetUsbLocationId(instance, location);
    for (DeviceRecord d : query(4))
        if (location[0] && std::strncmp(d.port.locationId, location, sizeof d.port.locationId) == 0) {
            if (queue.size() >= sizeof d.port.name)
                throw Failure("the printer name '" + queue + "' is too long");
            std::memset(d.port.name, 0, sizeof d.port.name);
            std::memcpy(d.port.name, queue.data(), queue.size());
            d.port.kind = kPortBdapi;
            d.port.syncMode = 1;
            return d;
        }
    throw Failure("the firmware writer finds no printer at the USB location of " + usbPort + " ('" + queue + "')");
}

// The password of a network printer, from the first line of a file (never from the command line).
void readPassword(const std::string& file, DeviceRecord& d) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line))
        throw Failure("firmware: the password file '" + file + "' cannot be read");
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.size() >= sizeof d.password) {
        std::fill(line.begin(), line.end(), '\0');
        throw Failure("firmware: the password in '" + file + "' is longer than " +
                      std::to_string(sizeof d.password - 1) + " characters");
    }
    std::memcpy(d.password, line.data(), line.size());
    std::fill(line.begin(), line.end(), '\0');
}

// A printer on the network by its address, or a queue's port as the firmware writer resolves it.
DeviceRecord networkTarget(const Args& args) {
    DeviceRecord d{};
    if (auto address = args.option("address")) {
        if (address->empty() || address->size() >= sizeof d.port.name)
            throw Failure("firmware: --address needs an address of at most " +
                              std::to_string(sizeof d.port.name - 1) + " characters",
                          2);
        d.port.kind = kPortNet;
        d.port.addressKind = 2;
        std::snprintf(d.port.name, sizeof d.port.name, "%s", address->c_str());
        std::snprintf(d.displayName, sizeof d.displayName, "%s", address->c_str());
    } else {
        const std::string queue = *args.option("printer");
        if (RCCPrinterNameToCommFile(queue.c_str(), &d.port) != 1)
            d = localTarget(queue);
        std::snprintf(d.displayName, sizeof d.displayName, "%s", queue.c_str());
    }
    if (auto file = args.option("password-file"))
        readPassword(*file, d);
    return d;
}

// The printer named by --com, --lpt, --kind (with --location), --address or --printer.
DeviceRecord target(const Args& args) {
    if (args.option("address") && args.option("printer"))
        throw Failure("firmware: name the printer by --address or by --printer, not both", 2);
    if (args.option("address") || args.option("printer"))
        return networkTarget(args);
    if (args.option("password-file"))
        throw Failure("firmware: --password-file goes with --address or --printer", 2);
    auto com = args.option("com"), lpt = args.option("lpt");
    auto named = [&](int kind, const std::string& name) {
        for (const DeviceRecord& d : query(kind))
            if (name == d.displayName)
                return d;
        throw Failure("firmware: no port " + name);
    };
    if (com)
        return named(0, *com);
    if (lpt)
        return named(1, *lpt);
    auto k = args.option("kind");
    if (!k || (*k != "usb" && *k != "hid"))
        throw Failure("firmware: name the printer by --kind usb|hid [--location L], --com COMn, --lpt LPTn, "
                      "--address A or --printer QUEUE",
                      2);
    auto location = args.option("location");
    for (const DeviceRecord& d : query(*k == "usb" ? 4 : 5))
        if (!location || *location == d.port.locationId)
            return d;
    throw Failure("firmware: no " + *k + " device" + (location ? " at " + *location : std::string()));
}

// Each entry's result with its meaning; 0 only when the call and every entry succeeded.
int reportResults(const char* action, int r, const std::vector<DeviceRecord>& list) {
    std::printf("%s %d\n", action, r);
    bool all = true;
    for (size_t i = 0; i < list.size(); ++i) {
        std::printf("entry=%zu name=%s result=%d meaning=%s\n", i, list[i].displayName, list[i].result,
                    resultMeaning(list[i].result));
        all = all && list[i].result == 0;
    }
    return all && r == 0 ? 0 : 1;
}

int update(const std::string& package, const Args& args) {
    {
        std::ifstream in(package, std::ios::binary);
        if (!in)
            throw Failure("cannot read '" + package + "'");
        romwriter::CNewRcxFile r(package);
        if (r.IsRcxFile() != 0)
            throw Failure("'" + package + "' is not a firmware package (no package header lines)");
    }
    Api api;
    std::vector<DeviceRecord> list = {target(args)};
    // The password is needed only by the update itself; nothing of it stays afterwards.
    struct Wipe {
        std::vector<DeviceRecord>& list;
        ~Wipe() {
            for (auto& d : list)
                SecureZeroMemory(d.password, sizeof d.password);
        }
    } wipe{list};
    RomwriterSession* session = nullptr;
    RCCInitialize(package.c_str(), &session);
    if (!session)
        throw Failure("firmware: no session for " + package);
    RCCSetProgressCallback(session, &printProgress);
    int flags = (args.flag("negotiate") ? 0x01 : 0) | (args.flag("verify") ? 0x02 : 0) |
                (args.flag("whole") ? 0x08 : 0) | (args.flag("no-match") ? 0x20 : 0);
    std::printf("updating %s with %s\n", list[0].displayName, package.c_str());
    int r = RCCFirmwareUpdate(session, list.data(), static_cast<int>(list.size()), flags);
    int status = reportResults("update", r, list);
    RCCTerminate(session);
    // The version the printer reports after its restart, asked of the printer as found anew.
    if (status == 0) {
        // The printer comes back on its port a moment after the restart the update waited for.
        std::vector<DeviceRecord> again(1);
        int read = -1;
        RomwriterSession* check = nullptr;
        RCCInitialize(package.c_str(), &check);
        for (int attempt = 0; check && read != 0 && attempt < 20; ++attempt) {
            try {
                again[0] = target(args);
                read = RCCGetDeviceFirmwareVersionAndName(check, again.data(), 1);
            } catch (const Failure&) {
                read = -1;
            }
            if (read != 0)
                Sleep(250);
        }
        if (read == 0)
            std::printf("%s now reports firmware %s\n", again[0].displayName,
                        again[0].firmwareIdPart[0] ? again[0].firmwareIdPart : again[0].rawFirmwareVersion);
        else
            std::printf("the printer's version after the restart could not be read (result %d)\n", read);
        if (check)
            RCCTerminate(check);
        SecureZeroMemory(again[0].password, sizeof again[0].password);
    }
    return status;
}

// A file sent to the printer as it is, without reading it as a package.
int send(const std::string& file, const Args& args) {
    Api api;
    std::vector<DeviceRecord> list = {target(args)};
    SecureZeroMemory(list[0].password, sizeof list[0].password); // a raw send takes none
    int r = RCCSendFileDirect(file.c_str(), list.data(), static_cast<int>(list.size()), &printProgress);
    return reportResults("send", r, list);
}

int run(const Args& args) {
    args.expect(1, 2);
    const std::string& action = args.positional()[0];
    if (action == "devices") {
        args.expect(1, 1);
        return devices(args);
    }
    if (action == "update" && args.positional().size() == 1)
        return update(shippedPackage(args), args);
    args.expect(2, 2);
    if (action == "info")
        return info(args.positional()[1]);
    if (action == "versions")
        return versions(args.positional()[1], args);
    if (action == "update")
        return update(args.positional()[1], args);
    if (action == "send")
        return send(args.positional()[1], args);
    throw Failure("firmware: the actions are 'info', 'devices', 'versions', 'update' and 'send'", 2);
}

} // namespace

const Command firmwareCommand{"firmware",
                              "firmware info PACKAGE | devices [--kind K] | versions PACKAGE [--kind K] | "
                              "update [PACKAGE] (--kind usb|hid [--location L] | --com COMn | --lpt LPTn | "
                              "--address A [--password-file FILE] | --printer QUEUE [--password-file FILE]) "
                              "[--verify] [--negotiate] [--whole] [--no-match] | "
                              "send FILE (--kind usb|hid [--location L] | --com COMn | --lpt LPTn | "
                              "--address A | --printer QUEUE)",
                              "show a package file (.rcx), the devices the firmware writer finds, their "
                              "firmware versions for a package, update a printer with it, or send it a file "
                              "as it is; update without a PACKAGE takes the newest one installed for the "
                              "--printer queue's model",
                              {"kind", "location", "com", "lpt", "address", "printer", "password-file"},
                              {"verify", "negotiate", "whole", "no-match"},
                              run};

} // namespace vkr::vkctl
