#include "c_utility.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <new>

namespace {
constexpr WORD kKeyUtilModule = 33, kUtilityKeyBrsModule = 42;
constexpr int kConvertOrdinal = 500;
} // namespace

bool CUtility::DataAdapter::modulePath(WORD key, WCHAR* out, DWORD capacity) const {
    return settings != nullptr && settings->GetModuleMapPath(key, out, capacity) != 0;
}

bool CUtility::DataAdapter::modelName(WCHAR* out, DWORD capacity) const {
    return settings != nullptr && settings->GetModelName(out, capacity) != 0;
}

CUtility::CUtility(CData* settings)
    : data_{settings}, util_(new (std::nothrow) MaintenanceHolder), brs_(new (std::nothrow) BrsHolder) {}

CUtility::~CUtility() {
    if (brs_ && brs_->module)
        FreeLibrary(brs_->module);
}

int CUtility::PrepareUtilModule(int flag, int value) {
    if (!util_)
        return 0;
    if (flag != 0) {
        util_->value = value;
        if (!util_->loaded) {
            util_->loaded = true;
            data_.modulePath(kKeyUtilModule, util_->modulePath, 260);
            data_.modelName(util_->modelName, 32);
        }
    }
    return 1;
}

// Path, module and entry are looked up once; a failure stays a failure for the object's life.
bool CUtility::bindConverter() {
    BrsHolder& h = *brs_;
    if (!h.tried) {
        h.tried = true;
        if (data_.modulePath(kUtilityKeyBrsModule, h.modulePath, 260) &&
            (h.module = LoadLibraryW(h.modulePath)))
            h.entry =
                reinterpret_cast<ConvertFn>(GetProcAddress(h.module, MAKEINTRESOURCEA(kConvertOrdinal)));
    }
    return h.entry != nullptr;
}

int CUtility::ConvertBrs(const void* input, void* output, int32_t* size) {
    // Without a holder nothing was converted: answering 0 would hand on an empty output as converted.
    if (!brs_ || input == nullptr || size == nullptr)
        return 1;
    if (!bindConverter())
        return 1;
    BrsHolder& h = *brs_;
    if (h.convertedSize < 0) {
        BrsConvertRecord query{input, nullptr, 0};
        if (h.entry(&query, 0) != 0 || query.size < 0)
            return 1;
        h.convertedSize = query.size;
    }
    if (*size < 0)
        return 1;
    if (*size < h.convertedSize) {
        *size = h.convertedSize;
        return 2;
    }
    if (output == nullptr)
        return 1;
    BrsConvertRecord record{input, output, *size};
    if (h.entry(&record, 0) != 0)
        return 1;
    h.convertedSize = record.size;
    return 0;
}
