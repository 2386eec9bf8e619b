// The utility object: the maintenance module's path and model name for the utility pages, and the
// conversion of the printer's BRS response data through the outside converter module.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

class CData;

class IUtilBRS {
public:
    virtual ~IUtilBRS() = default;
    virtual int PrepareUtilModule(int flag, int value) = 0;
    // 0 converted, 1 failure, 2 the output is too small (the needed size is written into *size).
    virtual int ConvertBrs(const void* input, void* output, int32_t* size) = 0;
};

namespace UtilCommon {
class CUtilBRS : public IUtilBRS {};
} // namespace UtilCommon

// The record the converter's entry point takes; the size is the output's on the way in and the
// converted size on the way out.
struct BrsConvertRecord {
    const void* input;
    void* output;
    int32_t size;
};

class CUtility : public UtilCommon::CUtilBRS {
public:
    explicit CUtility(CData* settings);
    ~CUtility() override;
    CUtility(const CUtility&) = delete;
    CUtility& operator=(const CUtility&) = delete;

    int PrepareUtilModule(int flag, int value) override;
    int ConvertBrs(const void* input, void* output, int32_t* size) override;

    // Filled by PrepareUtilModule; empty until then.
    const WCHAR* UtilModulePath() const { return util_ ? util_->modulePath : nullptr; }
    const WCHAR* UtilModelName() const { return util_ ? util_->modelName : nullptr; }
    int UtilValue() const { return util_ ? util_->value : 0; }

private:
    using ConvertFn = int (*)(BrsConvertRecord*, int);

    // Reads over the settings object.
    struct DataAdapter {
        CData* settings;
        bool modulePath(WORD key, WCHAR* out, DWORD capacity) const;
        bool modelName(WCHAR* out, DWORD capacity) const;
    };
    struct MaintenanceHolder {
        WCHAR modulePath[260] = {};
        WCHAR modelName[32] = {};
        int value = 0;
        bool loaded = false;
    };
    struct BrsHolder {
        WCHAR modulePath[260] = {};
        HMODULE module = nullptr;
        ConvertFn entry = nullptr;
        int32_t convertedSize = -1; // unset until the first size query
        bool tried = false;
    };

    bool bindConverter();

    DataAdapter data_;
    std::unique_ptr<MaintenanceHolder> util_;
    std::unique_ptr<BrsHolder> brs_;
};
