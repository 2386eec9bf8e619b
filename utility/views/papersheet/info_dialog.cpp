/*
 * Fills the dialog that tells the user what to do with the fanfold paper guide after the feeder
 * setting was changed. The caller sets m_mode before DoModal; OnInitDialog then builds the caption
 * and picks text and picture from a table by that mode.
 */
#include "papersheet_view.h"

#include "view_settings.h"

namespace {

struct InfoMode {
    ViewText text;
    UINT bitmap;
};
// Indexed by InfoDialogMode, so the rows must stay in the order 0 roll, 1 fanfold, 2 large roll.
const InfoMode kInfoModes[] = {
    {{u"STR_500_00", u"The paper feeder setting has been changed to \"Roll paper.\" \nIf the fanfold paper guide is "
                     u"attached, remove it from the printer as shown in the diagram below."},
     IDB_GUIDE_REMOVED},
    {{u"STR_501_00", u"The paper feeder setting has been changed to \"Fanfold paper.\" \nAttach the fanfold paper guide "
                     u"to the printer as shown in the diagram below."},
     IDB_GUIDE_ATTACHED},
    {{u"STR_502_00", u"The paper feeder setting has been changed to \"Large-diameter roll paper (Use the Rear Feed "
                     u"Slot)\". \nAttach the fanfold paper guide to the printer as shown in the diagram below."},
     IDB_GUIDE_ATTACHED},
};

// Falls back to the built-in English when there is no text table or the lookup leaves the string
// empty.
CString TextOf(const CLangResMgr* texts, LPCWSTR key, LPCWSTR english) {
    CString text;
    if (texts)
        texts->GetString(key, text);
    return text.IsEmpty() ? CString(english) : text;
}

} // namespace

CInfoDialog::CInfoDialog(const CLangResMgr* texts) : CDialog(IDD_INFO_DIALOG), m_texts(texts) {}

BOOL CInfoDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // The model goes in at the first "%s"; the text comes from a file, so it is never a format.
    CString caption = TextOf(m_texts, u"STR_001_00", u"%s Calibrix");
    // With "%s Calibrix" the mark is at 0, so the model name is followed by Mid(2), " Calibrix". A
    // caption without the mark is used as it is.
    int at = caption.Find(u"%s");
    if (at >= 0)
        caption = caption.Left(at) + ReadApplicationModel() + caption.Mid(at + 2);
    SetWindowText(caption);
    // A mode outside the table leaves the dialog with its template text and picture.
    if (m_mode >= kInfoRollPaper && m_mode <= kInfoLargeRollPaper) {
        const InfoMode& mode = kInfoModes[m_mode];
        ::SetDlgItemTextW(m_hWnd, -1, TextOf(m_texts, mode.text.key, mode.text.english));
        // A CBitmap must not hold a handle when another one is loaded into it.
        m_picture.DeleteObject();
        if (m_picture.LoadBitmap(mode.bitmap))
            ::SendDlgItemMessageW(m_hWnd, IDC_INFO_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)m_picture.m_hObject);
    }
    return TRUE;
}
