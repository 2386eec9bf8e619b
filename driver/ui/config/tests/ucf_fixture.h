// A user data file over a small fixed model: capacities, three paper sizes, two paper sources and a code
// list for the converted DEVMODE values, so the file logic runs without a model configuration file.
#pragma once

#include "config/c_ucf.h"

#include <cstring>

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
