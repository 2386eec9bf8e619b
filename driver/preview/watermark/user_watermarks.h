// The record work of the user-defined watermarks dialog: saving a watermark under a name, deleting
// one, and settling the files when the dialog ends. Save makes its files at once; files of replaced
// or deleted watermarks are deleted only on OK, the new ones only on Cancel.
#pragma once

#include "watermark_record.h"

#include <string>
#include <vector>

namespace watermark {

struct UserWatermarkSession {
    HWND owner = nullptr; // owner of the message boxes
    HINSTANCE module = nullptr;
    std::vector<WatermarkRecord> records;
    int userCount = 0;
    int maxUser = 0;
    SIZE pageSize{};
    RECT margins{};
    int selected = -1;
    int openingIndex = -1;
    bool openingDeleted = false;
    std::vector<std::u16string> toDelete, created;
    // The folder of the first record's thumbnail when the dialog opened: new files go there, and only
    // files there are ever deleted.
    std::u16string thumbnailFolder;

    const std::u16string& folder() const { return thumbnailFolder; }
};

// Counts the user records (resourceId 0) of `records` into a new session.
UserWatermarkSession OpenUserWatermarks(HWND owner, HINSTANCE module, const WatermarkRecord* records, int count,
                                        int selected, int maxUser, SIZE pageSize, const RECT& margins);
// 1 when saved. `textChecked`: the field is the watermark's text, else a bitmap file's path.
int SaveUserWatermark(UserWatermarkSession& s, const WCHAR* name, const WCHAR* field, bool textChecked);
// Removes record `index` after the user agreed; 1 when it was removed.
int DeleteUserWatermark(UserWatermarkSession& s, int index);
// OK deletes the files of replaced and deleted watermarks, Cancel the files made by this dialog.
void FinishUserWatermarks(UserWatermarkSession& s, bool ok);

} // namespace watermark
