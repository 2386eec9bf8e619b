// The favourite save and delete dialog (template 5400): names the current settings as a favourite with a
// comment, overwrites, deletes and reorders favourites, and shows the current settings beside the
// selected favourite.
#pragma once

#include "pages/c_com_dlg.h"

inline constexpr int kFavoriteDialogTemplate = 5400;
inline constexpr int kFavoriteNameLimit = 31;
inline constexpr int kFavoriteCommentLimit = 255;
// The kind of the predefined entries, which are neither overwritten, deleted nor moved.
inline constexpr int kPredefinedFavoriteKind = 7;

class CDlgSave final : public CComDlg {
public:
    void OnInitDialog(HWND window, PageState* state) override;
    bool Command(WPARAM wp, LPARAM lp);
    bool Message(UINT message, WPARAM wp, LPARAM lp, INT_PTR* answer);
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

private:
    void fillList();
    void refresh();
    void rebuildComparison();
    void save();
    void remove();
    void move(bool up);
    // The stored position of the favourite with this name, -1 for none.
    int favoriteNamed(const WCHAR* name) const;
    bool isPredefined(int position) const;
    void selectLineOf(int position);
    int message(int textId, int captionId, UINT flags, int number = 0);

    WCHAR name_[256] = {};
    WCHAR comment_[256] = {};
    SYSTEMTIME stamp_{};
    bool upAllowed_ = false, downAllowed_ = false, commentEnabled_ = false;
    bool saveAllowed_ = false, deleteAllowed_ = false;
    int selectedLine_ = -1;
    bool loadedFromList_ = false;
    bool selectionChanged_ = false, nameChanged_ = false, commentChanged_ = false;
    // The favourite the comparison shows: -2 before the first build, -1 for none.
    int shownFavorite_ = -2;
    // Set while the dialog writes its own edits, so their change notices are not the user's.
    bool writing_ = false;
};
