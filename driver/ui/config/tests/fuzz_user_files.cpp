// libFuzzer target: the user data file and the watermark data file as another process may leave them.
// The first byte picks the file; the rest is its contents, loaded by a fresh object as the driver loads
// it, then changed and saved once.
#include "config/c_wat.h"
#include "ucf_fixture.h"

#include "vkr/testing/machine.h"

#include <filesystem>
#include <fstream>

namespace {

constexpr const WCHAR* kUserFile = u"C:\\ProgramData\\Orvex\\user.ucf";
constexpr const WCHAR* kWatFile = u"C:\\ProgramData\\Orvex\\WM\\OXWMARK.DAT";

class FuzzWat : public CWat {
protected:
    bool ResolveWatermarkPaths(WCHAR* file, WCHAR* resources) override {
        const std::u16string res = vkr::toUtf16((vkr::testing::outDir() / "UitextE.so").string());
        StringCchCopyW(file, 260, kWatFile);
        StringCchCopyW(resources, 260, res.c_str());
        return true;
    }
    bool ResolvePreviewModule(WCHAR*) override { return false; }
    bool HasNoWatermarkFile() override { return false; }
    int WatermarkCapacity() override { return 4; }
};

vkr::testing::Machine& machine() {
    static vkr::testing::Machine m;
    static const bool folders = std::filesystem::create_directories(m.path(u"C:\\ProgramData\\Orvex\\WM"));
    (void)folders;
    return m;
}

void writeFile(const WCHAR* path, const uint8_t* data, size_t size) {
    std::ofstream(machine().path(path), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    machine();
    if (data[0] & 1) {
        writeFile(kWatFile, data + 1, size - 1);
        FuzzWat w;
        int total = 0;
        if (w.GetWatermarkCount(&total) && total > 0) {
            WCHAR name[32];
            w.GetWatermarkName(static_cast<WORD>(total - 1), name, 32);
            w.Save();
        }
        return 0;
    }
    writeFile(kUserFile, data + 1, size - 1);
    TestUcf u(kUserFile, UcfModel{3, 1, 2, 4});
    if (u.EnsureLoaded() && u.FavoriteCount() > 0) {
        u.SetFavoriteName(0, u"renamed");
        u.Save(1);
        u.DeleteFavorite(u"renamed");
    }
    WCHAR alias[16];
    u.GetOrAddProfileAlias(u"profile.icc", alias, 16);
    return 0;
}
