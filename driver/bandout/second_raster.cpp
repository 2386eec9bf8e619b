#include "second_raster.h"

namespace bandout {

namespace {

typedef int32_t (*StartFn)(void**, const uint8_t**, int32_t*, IracJob*, void*, FARPROC,
                           const IracAllocatorTable*);
typedef int32_t (*HandleFn)(void*);

} // namespace

SecondRasterModule::SecondRasterModule(const SecondRasterRecord& record)
    : path_(record.dataPath), set_({record.fileName}) {
    if (!BindSecondRasterEntries(set_, entries_))
        throw -103;
}

SecondRasterModule::~SecondRasterModule() {
    End();
}

int SecondRasterModule::Start(IracJob* primary, FARPROC getValue, const SecondRasterJob& values,
                              const IracAllocatorTable& table) {
    if (file_ || handle_)
        return -100;
    file_ = ReadWholeFile(path_.c_str());
    if (!file_)
        return -100;
    if (!primary || !getValue)
        return -102;
    job_ = values;
    job_.fileData = file_.bytes.get();
    job_.fileBytes = file_.size;
    table_ = table;
    table_.WriteOutput = nullptr;
    table_.writeContext = nullptr;
    table_.LoadModeBlock = nullptr;
    table_.blockContext = nullptr;
    table_.ReleaseModeBlock = nullptr;
    const int32_t r = reinterpret_cast<StartFn>(entries_.startJob)(
        &handle_, &job_.fileData, &job_.verticalSize, primary, work_, getValue, &table_);
    if (r != 0) {
        handle_ = nullptr;
        return SecondRasterCode(r);
    }
    return 0;
}

int SecondRasterModule::StartPage() {
    if (!handle_)
        return -104;
    const int32_t r = reinterpret_cast<HandleFn>(entries_.startPage)(handle_);
    if (r == 0)
        return 0;
    End();
    return SecondRasterCode(r);
}

void SecondRasterModule::End() {
    if (handle_)
        reinterpret_cast<HandleFn>(entries_.endJob)(handle_);
    handle_ = nullptr;
    file_ = FileBytes{};
}

} // namespace bandout
