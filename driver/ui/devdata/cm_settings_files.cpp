// 600 and 601: the driver's settings transfer file written and read through the device-data interface.
#include "devdata/oxdd_commands.h"

#include "c_data.h"
#include "config/safe_string.h"
#include "devdata/oxdd_file_checks.h"
#include "devdata/oxdd_records.h"
#include "entry/c_ox_res.h"
#include "utility/settings_transfer_file.h"

#include <memory>
#include <new>
#include <string>

namespace {

// A user paper is current: a user medium, or the user-defined size with a user paper id.
bool userPaperCurrent(CData& s, bool* read) {
    *read = true;
    if (s.IsUserPaperIndex())
        return true;
    int id = 0;
    if (!s.GetPaperSizeId(WORD(s.GetPaperIndex()), &id)) {
        *read = false;
        return false;
    }
    // The user-defined size names the user media it stands for.
    return id == 2000 && s.GetDevMode()->pvOutputPaperSize >= 3000;
}

} // namespace

int32_t CCmDriverSettings::ExportData(void* data) {
    return data == nullptr ? kOxddBadArgument : CDevCommand::ExportData(data);
}

int32_t CCmDriverSettings::ImportData(void* data) {
    return data == nullptr ? kOxddBadArgument : CDevCommand::ImportData(data);
}

int32_t CCmDriverSettings::DoExportData(void* data) {
    std::u16string path;
    int32_t overwrite = 0;
    if (Wide()) {
        const auto* request = static_cast<const OxddSettingsFileRequestW*>(data);
        if (request->version != 1 || request->size != int32_t(sizeof *request))
            return kOxddBadArgument;
        path = oxdd_files::Bounded(request->path);
        overwrite = request->overwrite;
    } else {
        const auto* request = static_cast<const OxddSettingsFileRequest*>(data);
        if (request->version != 1 || request->size != int32_t(sizeof *request))
            return kOxddBadArgument;
        if (!oxdd_files::FromAnsi(request->path, path))
            return kOxddUnavailable;
        overwrite = request->overwrite;
    }
    if (!oxdd_files::FolderExists(path))
        return kOxddBadArgument;
    if (!oxdd_files::HasExtension(path, u"bsf"))
        return kOxddWrongExtension;
    if (oxdd_files::FileExists(path) && overwrite != 1)
        return overwrite == 0 ? kOxddExists : kOxddBadArgument;
    return Run(path, true);
}

int32_t CCmDriverSettings::DoImportData(void* data) {
    std::u16string path;
    if (Wide())
        path = oxdd_files::Bounded(static_cast<const WCHAR*>(data));
    else if (!oxdd_files::FromAnsi(static_cast<const char*>(data), path))
        return kOxddUnavailable;
    if (!oxdd_files::HasExtension(path, u"bsf"))
        return kOxddWrongExtension;
    bool read = true;
    const bool userPaper = userPaperCurrent(*settings_, &read);
    if (!read)
        return kOxddUnavailable;
    const int32_t result = Run(path, false);
    if (result != kOxddOk)
        return result;
    CData& s = *settings_;
    int n = 0, k = 0;
    if (!s.GetFavoriteCount(&n) || !s.GetKind7FavoriteCount(&k))
        return kOxddUnavailable;
    int changed = 0;
    if (n > 0 && k > 0 && n > k) {
        if (s.ApplyUserSetting(n - k - 1, &changed) && changed)
            s.SaveRearFanTypeEnable();
    } else {
        s.MarkSettingsChanged();
        // The imported list may not hold the user media that was current.
        if (userPaper)
            s.SelectLocaleDefaultPaper();
    }
    return kOxddOk;
}

int32_t CCmDriverSettings::Run(const std::u16string& path, bool exporting) {
    CData& s = *settings_;
    std::unique_ptr<COXRes> resources(
        new (std::nothrow) COXRes(s.GetPrinterName(), s.GetDevMode()->pvModelName, s.GetPrinterHandle()));
    std::unique_ptr<SettingsTransferRequest> request(new (std::nothrow) SettingsTransferRequest{});
    if (resources == nullptr || request == nullptr)
        return kOxddNoMemory;
    request->settings = &s;
    request->resources = resources.get();
    request->monitorModeZero = 1;
    request->monitorOnByImport = 1;
    if (exporting) {
        if (ExportSettingsFile(request.get(), path.c_str()))
            return kOxddOk;
        return request->status == kTransferWrongExtension ? kOxddWrongExtension
               : request->status == kTransferWriteFailed  ? kOxddWriteFailed
                                                          : kOxddUnavailable;
    }
    if (ImportSettingsFile(request.get(), path.c_str()))
        return kOxddOk;
    switch (request->status) {
    case kTransferCannotOpen:
        return kOxddNoFile;
    case kTransferWrongExtension:
        return kOxddWrongExtension;
    case kTransferBadContent:
        return kOxddBadContent;
    default:
        return kOxddUnavailable;
    }
}
