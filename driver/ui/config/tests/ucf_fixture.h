// A user data file over a small fixed model: capacities, three paper sizes, two paper sources and a code
// list for the converted DEVMODE values, so the file logic runs without a model configuration file.
#pragma once

#include "config/c_ucf.h"

#include "vkr/unicode.h"

#include <cstdlib>
#include <cstring>
#include <string>

struct UcfModel {
    int favorites = 4, defaults = 2, userMedia = 3, barcodes = 60;
};

class TestUcf : public CUcf {
public:
    explicit TestUcf(const WCHAR* path, UcfModel model = {}) : model_(model) {
        int n = 0;
        while (path[n] != 0 && n < 259) {
            filePath_[n] = path[n];
            ++n;
        }
        filePath_[n] = 0;
    }
    int incompatibleShown = 0;

    bool GetFavoriteCapacity(int* out) override { return *out = model_.favorites, true; }
    bool GetFavoriteCapacity2(int* out) override { return *out = model_.defaults, true; }
    bool GetUserMediaCapacity(int* out) override { return *out = model_.userMedia, true; }
    bool GetBarcodeCapacity(int* out) override { return *out = model_.barcodes, true; }

    // Paper sizes: ids 1, 5, 256; label kind 0, 2, 0; use bits 0xF, 0xF, 0x3.
    bool GetPaperSizeCount(int* out) override { return *out = 3, true; }
    bool GetPaperSizeAt0(WORD i, int* out) override {
        static constexpr int ids[3] = {1, 5, 256};
        return i < 3 && (*out = ids[i], true);
    }
    bool GetPaperSizeAt16(WORD i, int* out) override {
        static constexpr int use[3] = {0xF, 0xF, 0x3};
        return i < 3 && (*out = use[i], true);
    }
    bool GetPaperSizeAt64(WORD i, int* out) override { return i < 3 && (*out = i == 1 ? 2 : 0, true); }
    bool GetPaperSizeRecord(WORD i, void* out, DWORD size) override {
        if (i >= 3 || size < 68)
            return false;
        std::memset(out, 0x40 + i, 68);
        return true;
    }
    // Source 0 takes 100..3000 x 100..5000 (0.1 mm), source 1 only up to 1000 wide.
    bool GetPaperSourceCount(int* out) override { return *out = 2, true; }
    bool GetPaperSourceAt56(WORD i, int* out) override { return *out = i == 0 ? 3000 : 1000, true; }
    bool GetPaperSourceAt60(WORD, int* out) override { return *out = 100, true; }
    bool GetPaperSourceAt64(WORD, int* out) override { return *out = 5000, true; }
    bool GetPaperSourceAt68(WORD, int* out) override { return *out = 100, true; }
    bool CopyPaperSourceAt40(WORD, void* out, DWORD) override {
        const int32_t pair[2] = {500, 0};
        std::memcpy(out, pair, sizeof pair);
        return true;
    }
    bool GetMediaTypeCount(int* out) override { return *out = 0, true; }
    bool GetPrintModeCount(int* out) override { return *out = 0, true; }
    bool GetMediaTypeAt4(WORD, int* out) override { return *out = 0, false; }
    bool GetPrintModeAt16(WORD, int* out) override { return *out = 0, false; }
    bool TestMediaTypeAt8(WORD, DWORD) override { return false; }
    // Code list: ids 0, 257, 259 name records 0, 1, 2 whose value at 44 is 70 + index.
    bool FindCodeListValue(WORD key, int* out) override {
        if (key == 0)
            return *out = 0, true;
        if (key == 257)
            return *out = 1, true;
        if (key == 259)
            return *out = 2, true;
        return false;
    }
    bool GetBarcodeList28At44(WORD i, int* out) override { return *out = 70 + i, true; }

protected:
    bool ResolveUserDataPath(WCHAR* out) override {
        std::memcpy(out, filePath_, sizeof filePath_);
        return true;
    }
    bool EnsureResourceModule() override { return true; }
    void ShowIncompatibleVersion() override { ++incompatibleShown; }

private:
    UcfModel model_;
    WCHAR filePath_[260] = {};
};

inline FavoriteRecord makeFavorite(int16_t kind) {
    FavoriteRecord r{};
    r.devMode.pvSettingSource = kind;
    return r;
}

inline std::string ucfCommandField(const std::string& s, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i)
        at = s.find(':', at) + 1;
    const size_t end = s.find(':', at);
    return s.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// One step on a user data file, as a test or its second process plays it:
//   add:NAME        adds a favourite        addmany:PREFIX:N  adds PREFIX0 .. PREFIX(N-1)
//   rename:OLD:NEW  sets a favourite's name in memory     delete:NAME   deletes a favourite
//   mark:NAME:V     sets a favourite's watermark index in memory
//   media:NAME      adds a user media definition          alias:PROFILE adds a profile alias (memory)
//   save            saves the file                        reload        reads the file again
inline bool runUcfCommand(TestUcf& ucf, const std::string& command) {
    const std::string verb = ucfCommandField(command, 0);
    const std::u16string a = vkr::toUtf16(ucfCommandField(command, 1));
    if (verb == "add") {
        FavoriteRecord r = makeFavorite(2);
        DWORD id = 0;
        return ucf.AddFavorite(a.c_str(), u"", &r, &id, 0) == 1;
    }
    if (verb == "addmany") {
        for (int i = 0; i < std::atoi(ucfCommandField(command, 2).c_str()); ++i) {
            FavoriteRecord r = makeFavorite(2);
            DWORD id = 0;
            const std::u16string name = a + vkr::toUtf16(std::to_string(i));
            if (ucf.AddFavorite(name.c_str(), u"", &r, &id, 0) != 1)
                return false;
        }
        return true;
    }
    if (verb == "rename") {
        const int at = ucf.FindFavoriteByName(a.c_str());
        const std::u16string to = vkr::toUtf16(ucfCommandField(command, 2));
        return at >= 0 && ucf.SetFavoriteName(static_cast<WORD>(at), to.c_str()) == 1;
    }
    if (verb == "mark") {
        const int at = ucf.FindFavoriteByName(a.c_str());
        const int16_t v = static_cast<int16_t>(std::atoi(ucfCommandField(command, 2).c_str()));
        return at >= 0 && ucf.SetFavoriteWatermarkIndex(static_cast<WORD>(at), &v) == 1;
    }
    if (verb == "delete")
        return ucf.DeleteFavorite(a.c_str()) == 1;
    if (verb == "media") {
        UserMediaRecord m{};
        return ucf.AddUserMediaFromFields(a.c_str(), 1000, 2000, 0, nullptr, 0, &m) == 1;
    }
    if (verb == "alias") {
        WCHAR alias[16] = {};
        return ucf.GetOrAddProfileAlias(a.c_str(), alias, 16) == 1;
    }
    if (verb == "save")
        return ucf.Save(1) == 1;
    if (verb == "reload")
        return ucf.Reload() == 1;
    return false;
}
