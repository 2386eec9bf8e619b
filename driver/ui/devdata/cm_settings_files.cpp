// 600 and 601: the driver's settings transfer file written and read through the device-data interface.
#include "devdata/oxdd_commands.h"

#include "c_data.h"
#include "config/safe_string.h"
#include "devdata/oxdd_records.h"
#include "entry/c_ox_res.h"
#include "utility/settings_transfer_file.h"

#include <memory>
#include <new>
#include <string>

namespace {

constexpr size_t kPathChars = 259;

// The folder of the path exists: its drive and folder without a trailing backslash, "*" in a root.
bool folderExists(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"\\/");
    if (slash == std::u16string::npos)
        return false;
    std::u16string folder = path.substr(0, slash);
    if (folder.empty() || folder.back() == u':')
        folder += u"\\*";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(folder.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return folder.back() == u'*' || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool fileExists(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

bool narrowToWide(const char* text, std::u16string& out) {
    WCHAR wide[kPathChars + 1] = {};
    char bounded[kPathChars + 1] = {};
    for (size_t i = 0; i < kPathChars && text[i] != 0; ++i)
        bounded[i] = text[i];
    if (bounded[0] != 0 && MultiByteToWideChar(CP_ACP, 0, bounded, -1, wide, kPathChars + 1) == 0)
        return false;
    wide[kPathChars] = 0;
    out = wide;
    return true;
}

std::u16string boundedWide(const WCHAR* text) {
    std::u16string out;
    for (size_t i = 0; i < kPathChars && text[i] != 0; ++i)
        out += text[i];
    return out;
}

// A user paper is current: a user medium, or the user-defined size with a user paper id.
bool userPaperCurrent(CData& s, bool* read) {
    *read = true;
    if (s.IsPaperIndexOutOfRange())
        return true;
    int id = 0;
    if (!s.GetPaperSizeId(WORD(s.GetPaperIndex()), &id)) {
        *read = false;
        return false;
    }
    return id == 2000 && s.GetDevMode()->dmPublic.dmPaperSize >= 3000;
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
        path = boundedWide(request->path);
        overwrite = request->overwrite;
    } else {
        const auto* request = static_cast<const OxddSettingsFileRequest*>(data);
        if (request->version != 1 || request->size != int32_t(sizeof *request))
            return kOxddBadArgument;
        if (!narrowToWide(request->path, path))
            return kOxddUnavailable;
        overwrite = request->overwrite;
    }
    if (!folderExists(path))
        return kOxddBadArgument;
    if (!transfer::HasTransferExtension(path.c_str()))
        return kOxddWrongExtension;
    if (fileExists(path) && overwrite != 1)
        return overwrite == 0 ? kOxddExists : kOxddBadArgument;
    return Run(path, true);
}

int32_t CCmDriverSettings::DoImportData(void* data) {
    std::u16string path;
    if (Wide())
        path = boundedWide(static_cast<const WCHAR*>(data));
    else if (!narrowToWide(static_cast<const char*>(data), path))
        return kOxddUnavailable;
    if (!transfer::HasTransferExtension(path.c_str()))
        return kOxddWrongExtension;
    bool read = true;
    [[maybe_unused]] const bool userPaper = userPaperCurrent(*settings_, &read);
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
