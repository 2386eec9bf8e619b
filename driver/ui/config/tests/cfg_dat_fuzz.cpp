// libFuzzer target: the model configuration file loader and its accessors over arbitrary file images.
#include "config/c_cfg_dat.h"

#include <cstring>
#include <vector>

namespace {

class FuzzCfgDat : public CCfgDat {
public:
    FuzzCfgDat(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    void ShowError(const WCHAR*) override {}

protected:
    bool GetCfgFilePath(WCHAR* out, DWORD size, const WCHAR*) override {
        StringCchCopyW(out, size, u"C:\\fuzz.cfg");
        return true;
    }
    bool ReadWholeFile(const WCHAR*, CCfgBlock& block) override {
        if (size_ == 0 || !block.Alloc(size_))
            return false;
        std::memcpy(block.Data(), data_, size_);
        return true;
    }
    LONG ReadInkInfoValue(void*, DWORD*) override { return ERROR_FILE_NOT_FOUND; }

private:
    const uint8_t* data_;
    size_t size_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzCfgDat cfg(data, size);
    if (!cfg.EnsureLoaded())
        return 0;
    int count = 0, v = 0;
    uint8_t record[320];
    if (cfg.GetPaperSizeCount(&count))
        for (int i = 0; i <= count && i < 256; ++i) {
            cfg.GetPaperSizeAt64(static_cast<WORD>(i), &v);
            cfg.GetPaperSizeRecord(static_cast<WORD>(i), record, 68);
        }
    if (cfg.GetPrintModeCount(&count))
        for (int i = 0; i <= count && i < 256; ++i)
            cfg.TestPrintModeSubFlag(static_cast<WORD>(i), 1, 14);
    if (cfg.GetPrintSettingCount(&count))
        for (int i = 0; i <= count && i < 256; ++i)
            cfg.CopyPrintSettingRecord(static_cast<WORD>(i), record, 144);
    cfg.GetLfpRecordAt4(0, &v);
    cfg.GetExtRecordWord6(0, &v);
    cfg.FindCodeListValue(257, &v);
    BarcodeSizeValues sizes;
    cfg.GetBarcodeSizeRecord(0, &sizes, &v);
    WCHAR suffix[65];
    cfg.BuildInkVariantSuffix(cfg.FindInkVariant(record), suffix);
    return 0;
}
