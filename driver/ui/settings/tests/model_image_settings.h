// A settings object whose model file is an image the test built in memory (data/models), so that a test
// can change the model's tables without writing a file.
#pragma once

#include "c_data.h"

#include <cstring>
#include <string>
#include <vector>

class ModelImageSettings : public CData {
public:
    ModelImageSettings(void* devMode, HANDLE printer, std::vector<uint8_t> image,
                       const char16_t* printerName = u"Labels")
        : CData(devMode, printer, printerName, u"VK-R2200", 0), image_(std::move(image)) {
        ResetCfgData();
    }

protected:
    static constexpr char16_t kModelPath[] = u"C:\\settings-test-model.cfg";
    bool GetCfgFilePath(WCHAR* out, DWORD size, const WCHAR*) override {
        return StringCchCopyW(out, size, kModelPath) == S_OK;
    }
    bool ReadWholeFile(const WCHAR* path, CCfgBlock& block) override {
        if (std::u16string(path) != kModelPath)
            return CData::ReadWholeFile(path, block);
        if (!block.Alloc(image_.size()))
            return false;
        std::memcpy(block.Data(), image_.data(), image_.size());
        return true;
    }

private:
    std::vector<uint8_t> image_;
};
