// A model object that reads its file from memory, and the generated model files of the build.
#pragma once

#include "config/c_cfg_dat.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A model object that reads its file from memory, records the messages it shows and the suffixes it
// asks for, and keeps INKINF in memory.
class MemoryCfgDat : public CCfgDat {
public:
    explicit MemoryCfgDat(std::vector<uint8_t> image) : image_(std::move(image)) {}

    std::vector<std::u16string> messages;
    std::vector<std::u16string> suffixes;
    std::vector<uint8_t> inkInfo; // empty: the printer has no INKINF value
    int reads = 0;

    void ShowError(const WCHAR* text) override { messages.emplace_back(text); }

protected:
    bool GetCfgFilePath(WCHAR* out, DWORD size, const WCHAR* suffix) override {
        suffixes.emplace_back(suffix != nullptr ? suffix : u"-");
        StringCchCopyW(out, size, u"C:\\model.cfg");
        return true;
    }
    bool GetUcfFilePath(WCHAR* out, const WCHAR* suffix) override {
        StringCchCopyW(out, 260, u"C:\\user");
        if (suffix != nullptr)
            StringCchCatW(out, 260, suffix);
        return true;
    }
    bool ReadWholeFile(const WCHAR*, CCfgBlock& block) override {
        ++reads;
        if (image_.empty() || !block.Alloc(image_.size()))
            return false;
        std::memcpy(block.Data(), image_.data(), image_.size());
        return true;
    }
    LONG ReadInkInfoValue(void* data, DWORD* size) override {
        if (inkInfo.empty())
            return ERROR_FILE_NOT_FOUND;
        std::memcpy(data, inkInfo.data(), std::min<size_t>(*size, inkInfo.size()));
        *size = static_cast<DWORD>(inkInfo.size());
        return 0;
    }

private:
    std::vector<uint8_t> image_;
};

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The build's model file of one model ("VKR2200") and UI language.
inline std::vector<uint8_t> generatedModelFile(const std::string& stem, const char* language = "E") {
    return readFile(std::string(VKR_MODEL_CFG_DIR) + "/" + stem + language + ".CFG");
}
