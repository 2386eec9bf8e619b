#include "command.h"
#include "package_set.h"
#include "rcx_file.h"

#include <cstdio>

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

int run(const Args& args) {
    args.expect(2, 2);
    if (args.positional()[0] != "info")
        throw Failure("firmware: the one action is 'info'", 2);
    return info(args.positional()[1]);
}

} // namespace

const Command firmwareCommand{"firmware", "firmware info PACKAGE",
                              "show what the firmware writer reads in a package file (.rcx)", {}, {}, run};

} // namespace vkr::vkctl
