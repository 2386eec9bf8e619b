// Writing the settings transfer file: the image of the current settings, and the export that puts it
// into the user's file.
#include "settings_transfer_file.h"

#include "config/safe_string.h"

#include <cstring>

namespace transfer {

namespace {

// Builds the settings file in memory and puts it on disk by way of a temporary file.
// ExportSettingsFile checks the request and the path, has BuildTransferImage gather the records,
// and moves the finished file over the target. The image is the header, then the four record
// lists, then the preference block, and the header's counts tell where each list ends. The import
// takes its backup with the same BuildTransferImage, so a change in the layout has to be made on
// both sides.
template <class T> void append(std::vector<uint8_t>& out, const T& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    out.insert(out.end(), bytes, bytes + sizeof record);
}

// The folder part of a path, with its last separator; empty when the path names no folder.
std::u16string folderOf(const WCHAR* path) {
    const std::u16string text(path);
    const size_t slash = text.find_last_of(u"\\/");
    return slash == std::u16string::npos ? std::u16string() : text.substr(0, slash + 1);
}

} // namespace

bool HasTransferExtension(const WCHAR* path) {
    if (path == nullptr)
        return false;
    const size_t length = SafeStrLenW(path, 260);
    if (length == 0)
        return false;
    // Only the part behind the last separator counts, so a dot in a folder name is not taken for
    // the extension. For C:\a.b\set.BSF nameStart becomes 7 and dot 10, and BSF matches ignoring
    // case.
    size_t nameStart = 0;
    for (size_t i = 0; i < length; ++i)
        if (path[i] == u'\\' || path[i] == u'/' || path[i] == u':')
            nameStart = i + 1;
    size_t dot = length;
    for (size_t i = length; i > nameStart; --i)
        if (path[i - 1] == u'.') {
            dot = i - 1;
            break;
        }
    if (dot == length)
        return false;
    return lstrcmpiW(path + dot + 1, u"bsf") == 0;
}

bool IsAcceptedModelName(const WCHAR* name, size_t capacity) {
    if (SafeStrLenW(name, capacity) == 0)
        return false;
    for (const WCHAR* accepted : kTransferModelNames)
        if (lstrcmpiW(name, accepted) == 0)
            return true;
    return false;
}

void PumpMessages(HWND owner) {
    // A null window would make PeekMessageW take the messages of every window of the thread.
    if (owner == nullptr)
        return;
    MSG message;
    while (PeekMessageW(&message, owner, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void ResetMissingWatermark(FavoriteRecord& record, int watermarkCount) {
    // Valid indexes end at watermarkCount - 1: with a count of 3, index 2 stays and 3 is cleared.
    // A count of 0 clears every index from 0 up.
    if (record.devMode.pvWatermarkIndex >= watermarkCount) {
        record.devMode.pvWatermarkIndex = 0;
        record.devMode.pvWatermarkFlags = 0;
    }
}

std::optional<std::vector<uint8_t>> BuildTransferImage(SettingsTransferRequest& request) {
    CData& s = *request.settings;
    if (!s.EnsureLoaded())
        return std::nullopt;
    int watermarks = 0;
    // A watermark count that cannot be read is taken as no entries. The backup keeps its
    // selections untouched and needs no count.
    if (!request.buildingBackup && !s.GetWatermarkCount(&watermarks))
        watermarks = 0;

    SettingsTransferFile header{};
    header.version = kSettingsTransferVersion;
    SafeStrCopyW(header.modelName, 260, s.GetDevMode()->pvModelName);
    std::vector<uint8_t> body;
    for (WORD i = 0; i < s.UserMediaCount(); ++i) {
        append(body, *s.UserMediaAt(i));
        ++header.userMediaCount;
    }
    // Saved settings go last to first: the import adds each in front, which gives the order back.
    for (int i = int(s.FavoriteCount()) - 1; i >= 0; --i) {
        FavoriteRecord record = *s.FavoriteAt(WORD(i));
        // Only saved settings of source 2 go into the file, the kind the import deletes and
        // replaces; favoriteCount counts just these.
        if (record.devMode.pvSettingSource != 2)
            continue;
        if (!request.buildingBackup)
            ResetMissingWatermark(record, watermarks);
        append(body, record);
        ++header.favoriteCount;
    }
    for (WORD i = 0; i < s.BarcodeCount(); ++i) {
        append(body, *s.BarcodeFontAt(i));
        ++header.barcodeFontCount;
    }
    for (WORD i = 0; i < s.ReplacementCount(); ++i) {
        append(body, *s.FontReplacementAt(i));
        ++header.replacementCount;
    }
    WlnTransferBlock block{};
    BuildTransferBlock(request, block);
    append(body, block);

    std::vector<uint8_t> image;
    image.reserve(sizeof header + body.size());
    // The header can be appended only now, when its counts are complete, though it stands first in
    // the image.
    append(image, header);
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

} // namespace transfer

using namespace transfer;

// The image goes to a new file beside the target, which then replaces it: a failed write leaves the
// user's file as it was, and the file is the image exactly, never an old file's tail behind it.
int ExportSettingsFile(SettingsTransferRequest* request, const WCHAR* path) {
    if (request == nullptr)
        return 0;
    request->status = kTransferRunning;
    if (request->settings == nullptr || request->resources == nullptr || path == nullptr)
        return 0;
    if (!HasTransferExtension(path)) {
        request->status = kTransferWrongExtension;
        return 0;
    }
    std::u16string folder = folderOf(path);
    if (folder.empty())
        folder = u".\\";
    WCHAR temp[MAX_PATH] = {};
    // With 0 as its number GetTempFileNameW creates the empty file, which is why TRUNCATE_EXISTING
    // works below and why each later failure deletes it.
    if (!GetTempFileNameW(folder.c_str(), u"bsf", 0, temp)) {
        request->status = kTransferWriteFailed;
        return 0;
    }
    PumpMessages(request->owner);
    const std::optional<std::vector<uint8_t>> image = BuildTransferImage(*request);
    // The status stays kTransferRunning in this case.
    if (!image) {
        DeleteFileW(temp);
        return 0;
    }
    PumpMessages(request->owner);
    HANDLE file =
        CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool written = false;
    if (file != INVALID_HANDLE_VALUE) {
        DWORD done = 0;
        written =
            WriteFile(file, image->data(), DWORD(image->size()), &done, nullptr) && done == image->size();
        // CloseHandle stands first so that it runs after a failed write too; the file is opened
        // without sharing and must be closed before the move.
        written = CloseHandle(file) && written;
    }
    if (!written || !MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temp);
        request->status = kTransferWriteFailed;
        return 0;
    }
    request->status = kTransferDone;
    return 1;
}
