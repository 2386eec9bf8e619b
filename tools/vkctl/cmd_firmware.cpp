#include "command.h"
#include "package_set.h"
#include "rcx_file.h"
#include "romwriter.h"

#include <cstdio>
#include <cstring>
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

int run(const Args& args) {
    args.expect(1, 2);
    const std::string& action = args.positional()[0];
    if (action == "devices") {
        args.expect(1, 1);
        return devices(args);
    }
    args.expect(2, 2);
    if (action == "info")
        return info(args.positional()[1]);
    if (action == "versions")
        return versions(args.positional()[1], args);
    throw Failure("firmware: the actions are 'info', 'devices' and 'versions'", 2);
}

} // namespace

const Command firmwareCommand{"firmware",
                              "firmware info PACKAGE | devices [--kind K] | versions PACKAGE [--kind K]",
                              "show a package file (.rcx), the devices the firmware writer finds, and their "
                              "firmware versions for a package",
                              {"kind"},
                              {},
                              run};

} // namespace vkr::vkctl
