/*
 * Does the record and file work behind the user watermark dialog, on a session that holds a copy
 * of the records. Saving replaces the user record of the same name or appends a new one, and makes
 * thumbnails and rendered text files at once. Each new file is noted in `created` and each file
 * that is no longer needed in `toDelete`; FinishUserWatermarks then removes the files of one list,
 * depending on OK or Cancel. A record's `index` equals its position in the vector, which both
 * appending and deleting keep up.
 */
#include "user_watermarks.h"

#include "text_watermark.h"
#include "watermark_controls.h"
#include "watermark_dib.h"
#include "watermark_files.h"

#include <cstring>

namespace watermark {

namespace {

// The name field may lack a terminator when full, so it is copied into a longer buffer first. The
// comparison is exact, including case.
bool sameName(const WatermarkRecord& r, const WCHAR* name) {
    WCHAR own[33] = {};
    CopyField(own, 33, r.name, 32);
    return std::u16string_view(own) == std::u16string_view(name);
}

std::u16string field(const WCHAR* s, size_t units) {
    return std::u16string(s, FieldLength(s, units));
}

// `units` counts WCHARs. The whole field is cleared first, so no tail of a longer old value stays
// in the record, which is later copied out byte for byte.
void setField(WCHAR* dest, size_t units, const std::u16string& value) {
    std::memset(dest, 0, units * sizeof(WCHAR));
    CopyField(dest, units, value.c_str(), value.size());
}

int message(const UserWatermarkSession& s, UINT text, UINT caption, UINT type = MB_OK | MB_ICONEXCLAMATION) {
    return WatermarkMessage(s.owner, s.module, text, caption, type);
}

// Reads a picture; the user hears why when it cannot be used.
void* readPicture(const UserWatermarkSession& s, const std::u16string& path) {
    // The caller owns the returned DIB and releases it with FreeWatermarkDib. After null the user
    // has already seen a message, so callers just give up.
    void* dib = nullptr;
    DWORD bytes = 0;
    const short code = ReadWatermarkDib(path.c_str(), &dib, &bytes, 0, nullptr, 0);
    if (code == kDibOk && dib != nullptr)
        return dib;
    FreeWatermarkDib(dib);
    if (code == kDibTooLarge)
        message(s, 16406, 8025);
    else
        message(s, 16405, 16407);
    return nullptr;
}

// A thumbnail of `dib` named after `source`; "" when none was written.
std::u16string makeThumbnail(UserWatermarkSession& s, void* dib, const std::u16string& source, int bits) {
    const std::u16string folder = s.folder();
    WCHAR thumb[kPathUnits] = {};
    CreateSmallDib(s.owner, static_cast<const BITMAPINFO*>(dib), bits, thumb, source.c_str(),
                   ThumbnailExists(source.c_str(), folder.c_str()), folder.c_str());
    std::u16string path = field(thumb, kPathUnits);
    // If the result is the source itself, it must not go on the created list, or Cancel would ask
    // for the user's own picture to be removed.
    if (path == source || !FileIsReadable(thumb))
        return {};
    s.created.push_back(path);
    return path;
}

// The bitmap file must open and be a picture; its 8-bit thumbnail goes on the created list.
bool takeBitmap(UserWatermarkSession& s, const std::u16string& path, std::u16string* thumb, int32_t* bounds) {
    // Opening the file first gives a file that cannot be opened its own message, apart from one
    // that is no usable picture.
    HANDLE h = OpenExistingFile(path.c_str(), 0);
    if (h == INVALID_HANDLE_VALUE) {
        message(s, 16409, 16407);
        return false;
    }
    CloseHandle(h);
    void* dib = readPicture(s, path);
    if (dib == nullptr)
        return false;
    *thumb = makeThumbnail(s, dib, path, 8);
    // `bounds` is null when an existing record is replaced: that watermark keeps its place and
    // size.
    if (bounds != nullptr)
        FitBitmapBounds(s.pageSize, s.margins, static_cast<const BITMAPINFOHEADER*>(dib), bounds);
    FreeWatermarkDib(dib);
    return true;
}

// Renders record `j`'s text into a new WBF with its 1-bit thumbnail, both on the created list.
bool renderText(UserWatermarkSession& s, int j, int32_t* bounds) {
    const std::u16string folder = s.folder();
    WCHAR wbf[kPathUnits] = {};
    if (!MakeUniqueFileName(wbf, u"WAT", u".WBF", folder.c_str()))
        return false;
    // Noted before rendering, so Cancel also covers the file if a later step fails.
    s.created.push_back(field(wbf, kPathUnits));
    CreateTextWatermarkFile(&s.records[j], wbf);
    void* dib = readPicture(s, field(wbf, kPathUnits));
    if (dib == nullptr)
        return false;
    const std::u16string thumb = makeThumbnail(s, dib, field(wbf, kPathUnits), 1);
    if (bounds != nullptr)
        FitBitmapBounds(s.pageSize, s.margins, static_cast<const BITMAPINFOHEADER*>(dib), bounds);
    FreeWatermarkDib(dib);
    // The record gets its new paths only after the rendered file could be read back as a picture.
    WatermarkRecord& r = s.records[j];
    setField(r.bitmapPath, 260, field(wbf, kPathUnits));
    setField(r.thumbnailPath, 260, thumb);
    RecordFileStamp(&r, r.bitmapPath);
    return true;
}

// Only queues the path; the file stays until the dialog ends with OK, because Cancel must leave
// the old watermarks usable. Empty paths are skipped.
void scheduleDelete(UserWatermarkSession& s, const WCHAR* path) {
    const std::u16string p = field(path, 260);
    if (!p.empty())
        s.toDelete.push_back(p);
}

// Clears what belongs to a text watermark, so nothing of it remains when a text record becomes a
// bitmap one. The paths are left to the caller.
void toBitmapRecord(WatermarkRecord& r) {
    r.kind = kUserBitmap;
    std::memset(r.color, 0, sizeof r.color);
    std::memset(r.text, 0, sizeof r.text);
    r.angle = 0;
    r.circle = 0;
    r.square = 0;
    LOGFONTW font;
    DefaultWatermarkFont(&font, 1);
    SetRecordFont(r, font);
}

} // namespace

UserWatermarkSession OpenUserWatermarks(HWND owner, HINSTANCE module, const WatermarkRecord* records, int count,
                                        int selected, int maxUser, SIZE pageSize, const RECT& margins) {
    UserWatermarkSession s;
    s.owner = owner;
    s.module = module;
    if (records != nullptr && count > 0) {
        s.records.assign(records, records + count);
        // `openingIndex` remembers the caller's selection and is moved along by
        // DeleteUserWatermark; `selected` changes with saving.
        s.selected = s.openingIndex = selected;
        for (const WatermarkRecord& r : s.records)
            s.userCount += r.resourceId == 0 ? 1 : 0;
    }
    WCHAR f[kPathUnits] = {};
    FolderOfPath(s.records.empty() ? u"" : s.records[0].thumbnailPath, f);
    s.thumbnailFolder = field(f, kPathUnits);
    s.maxUser = maxUser;
    s.pageSize = pageSize;
    s.margins = margins;
    return s;
}

int SaveUserWatermark(UserWatermarkSession& s, const WCHAR* name, const WCHAR* value, bool textChecked) {
    if (name == nullptr || value == nullptr)
        return 0;
    // Predefined names are refused before any file is made or record touched.
    for (const WatermarkRecord& r : s.records)
        if (r.resourceId != 0 && sameName(r, name)) {
            message(s, 16402, 16407);
            return 0;
        }
    const std::u16string text = value;
    for (int j = 0; j < int(s.records.size()); ++j) {
        WatermarkRecord& r = s.records[j];
        if (r.resourceId != 0 || !sameName(r, name))
            continue;
        s.selected = j;
        const std::u16string current = textChecked ? field(r.text, 64) : field(r.bitmapPath, 260);
        // The user is asked only if the stored value would change. Saving a bitmap watermark as
        // text also asks, since the field of the other kind is compared.
        if (current != text && message(s, 8021, 8018, MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL)
            return 0;
        if (!textChecked) {
            // The new picture is checked before the old files are queued, so an unusable one
            // leaves the record's content as it was.
            std::u16string thumb;
            if (!takeBitmap(s, text, &thumb, nullptr))
                return 0;
            scheduleDelete(s, r.thumbnailPath);
            RecordFileStamp(&r, text.c_str());
            // The old rendered file must be queued while `kind` and `bitmapPath` still describe
            // the text watermark; the lines below overwrite both.
            if (r.kind == kUserText) {
                scheduleDelete(s, r.bitmapPath);
                toBitmapRecord(r);
            }
            setField(r.bitmapPath, 260, text);
            setField(r.thumbnailPath, 260, thumb);
            r.reservedWord = 1;
            r.kind = kUserBitmap;
            return 1;
        }
        const bool wasText = r.kind == kUserText;
        if (!wasText)
            InitTextRecordDefaults(s.records.data(), j);
        scheduleDelete(s, r.thumbnailPath);
        if (wasText) // a user's own bitmap file is never deleted
            scheduleDelete(s, r.bitmapPath);
        r.reservedWord = 1;
        setField(r.text, 64, text.substr(0, 62));
        if (!renderText(s, j, nullptr))
            return 0;
        r.kind = kUserText;
        r.reservedWord = 1;
        return 1;
    }
    // The limit holds for new names only: with userCount equal to maxUser, an existing watermark
    // can still be replaced.
    if (s.userCount >= s.maxUser) {
        message(s, 16408, 16407);
        return 0;
    }
    std::u16string thumb;
    int32_t bounds[4] = {};
    // Runs before the record is added, so a bad bitmap file leaves the list unchanged.
    if (!textChecked && !takeBitmap(s, text, &thumb, bounds))
        return 0;
    WatermarkRecord n{};
    n.index = int16_t(s.records.size());
    // 30 units leave room for a terminator in the 32-unit field.
    setField(n.name, 32, std::u16string(name).substr(0, 30));
    n.density = 20;
    n.sizePercent = 50;
    n.reservedWord = 1;
    s.records.push_back(n);
    ++s.userCount;
    const int j = int(s.records.size()) - 1;
    // Taken only after push_back, which may move the vector's storage and invalidate earlier
    // references.
    WatermarkRecord& r = s.records[j];
    if (!textChecked) {
        setField(r.bitmapPath, 260, text);
        setField(r.thumbnailPath, 260, thumb);
        std::memcpy(r.bounds, bounds, sizeof bounds);
        toBitmapRecord(r);
    } else {
        setField(r.text, 64, text.substr(0, 62));
        InitTextRecordDefaults(s.records.data(), j);
        if (!renderText(s, j, bounds))
            return 0;
        std::memcpy(s.records[j].bounds, bounds, sizeof bounds);
    }
    RecordFileStamp(&s.records[j], s.records[j].bitmapPath);
    return 1;
}

// Predefined records and indexes out of range are refused without a message.
int DeleteUserWatermark(UserWatermarkSession& s, int index) {
    if (index < 0 || index >= int(s.records.size()) || s.records[index].resourceId != 0)
        return 0;
    if (message(s, 8019, 8020, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return 0;
    const WatermarkRecord& r = s.records[index];
    if (s.selected == r.index)
        s.selected = 0;
    // `r` refers into the vector, so its paths must be read before the erase below.
    scheduleDelete(s, r.thumbnailPath);
    if (r.kind == kUserText)
        scheduleDelete(s, r.bitmapPath);
    s.records.erase(s.records.begin() + index);
    // Closes the gap in the numbering: after deleting record 2 of 0 to 4, the former 3 and 4
    // become 2 and 3.
    for (int i = index; i < int(s.records.size()); ++i)
        s.records[i].index = int16_t(i);
    --s.userCount;
    // Keeps `openingIndex` on the same watermark: if it was 4 and record 2 goes, it becomes 3. If
    // that very record goes, onUserOk answers -1 instead when nothing else is chosen.
    if (index == s.openingIndex)
        s.openingDeleted = true;
    else if (index < s.openingIndex)
        --s.openingIndex;
    return 1;
}

void FinishUserWatermarks(UserWatermarkSession& s, bool ok) {
    const std::u16string folder = s.folder();
    for (const std::u16string& path : ok ? s.toDelete : s.created)
        RemoveWatermarkFile(path.c_str(), folder.c_str());
    // Both lists are emptied, so a second call removes nothing.
    s.toDelete.clear();
    s.created.clear();
}

} // namespace watermark
