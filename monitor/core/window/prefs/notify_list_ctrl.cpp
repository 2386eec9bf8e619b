/*
 * Shows notice items in a two-column list and moves their on/off states between registry, profile
 * and screen. Each row carries its own state: the image index says on or off, and the item
 * parameter holds the status number. FillNotifyList loads the rows, DefaultNotifyList changes them
 * on screen only, and StoreNotifyList writes them back. SetModules must come before Prepare, and
 * Prepare before rows are added; FitColumns belongs after the fill, since it measures the row
 * texts.
 */
#include "notify_list_ctrl.h"

#include "bounded_format.h"

#include <algorithm>
#include <commctrl.h>

CNotifyListCtrl::~CNotifyListCtrl() {
    if (m_images)
        ImageList_Destroy(m_images);
}

void CNotifyListCtrl::SetModules(HMODULE resources, HMODULE bitmaps) {
    m_resources = resources;
    // Without a separate bitmap module, the marks are loaded from the resource module.
    m_bitmaps = bitmaps ? bitmaps : resources;
}

BOOL CNotifyListCtrl::Prepare(HWND list) {
    m_list = list;
    if (!list)
        return FALSE;
    LONG style = GetWindowLongW(list, GWL_STYLE);
    // The view type bits are cleared first, so whatever view the template chose becomes a report
    // view, the one that shows columns.
    style = (style & ~LVS_TYPEMASK) | LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER;
    SetWindowLongW(list, GWL_STYLE, style);
    m_onText.LoadString(kStrOn, m_resources);
    m_offText.LoadString(kStrOff, m_resources);
    if (!m_images) {
        m_images = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 0);
        if (HBITMAP marks = LoadBitmapW(m_bitmaps, MAKEINTRESOURCEW(kMarks))) {
            ImageList_AddMasked(m_images, marks, kMaskColour);
            DeleteObject(marks);
        }
    }
    ListView_SetImageList(list, m_images, LVSIL_SMALL);
    RECT client{};
    GetClientRect(list, &client);
    const int width = client.right - client.left;
    CRefString title, stateTitle;
    title.LoadString(kStrTitle, m_resources);
    stateTitle.LoadString(kStrStateTitle, m_resources);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    // Subtracting the third, rather than computing two thirds, makes the columns add up exactly: a
    // width of 200 gives 134 and 66.
    column.cx = width - width / 3;
    column.pszText = const_cast<WCHAR*>(title.GetString());
    column.iSubItem = 0;
    ListView_InsertColumn(list, 0, &column);
    column.cx = width / 3;
    column.pszText = const_cast<WCHAR*>(stateTitle.GetString());
    column.iSubItem = 1;
    ListView_InsertColumn(list, 1, &column);
    return TRUE;
}

int CNotifyListCtrl::AddItem(const WCHAR* text, BOOL on, int statusNumber) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = Count();
    item.pszText = const_cast<WCHAR*>(text);
    // Image 1 means on and image 0 off. IsOn reads this index back, so the order of the pictures
    // in the marks bitmap matters.
    item.iImage = on ? 1 : 0;
    item.lParam = statusNumber;
    const int index = ListView_InsertItem(m_list, &item);
    if (index >= 0)
        ListView_SetItemText(m_list, index, 1, const_cast<WCHAR*>((on ? m_onText : m_offText).GetString()));
    return index;
}

int CNotifyListCtrl::Count() const {
    return m_list ? ListView_GetItemCount(m_list) : 0;
}

// Answers -1 when the row cannot be read.
int CNotifyListCtrl::StatusNumber(int index) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    return ListView_GetItem(m_list, &item) ? int(item.lParam) : -1;
}

BOOL CNotifyListCtrl::IsOn(int index) const {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = index;
    return ListView_GetItem(m_list, &item) && item.iImage == 1;
}

// The image and the state text must change together, because IsOn looks only at the image while
// the user also reads the text.
void CNotifyListCtrl::SetOn(int index, BOOL on) {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = index;
    item.iImage = on ? 1 : 0;
    ListView_SetItem(m_list, &item);
    ListView_SetItemText(m_list, index, 1, const_cast<WCHAR*>((on ? m_onText : m_offText).GetString()));
}

void CNotifyListCtrl::ToggleSelected() {
    // Prepare sets single selection, so at most one row is toggled; with nothing selected the loop
    // does not run.
    for (int i = ListView_GetNextItem(m_list, -1, LVNI_SELECTED); i >= 0;
         i = ListView_GetNextItem(m_list, i, LVNI_SELECTED))
        SetOn(i, !IsOn(i));
}

void CNotifyListCtrl::ToggleAt(POINT client) {
    LVHITTESTINFO hit{};
    hit.pt = client;
    const int index = int(SendMessageW(m_list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    // Only the icon and the label count, so a click on empty space changes nothing.
    if (index >= 0 && (hit.flags & (LVHT_ONITEMICON | LVHT_ONITEMLABEL)))
        SetOn(index, !IsOn(index));
}

int CNotifyListCtrl::TextWidth(HDC dc, const WCHAR* text) const {
    SIZE size{};
    GetTextExtentPoint32W(dc, text, int(lstrlenW(text)), &size);
    return size.cx;
}

void CNotifyListCtrl::FitColumns() {
    if (!m_list)
        return;
    HDC dc = GetDC(m_list);
    // Text must be measured in the list's own font, or the widths would not match what is drawn.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(m_list, WM_GETFONT, 0, 0)));
    const int margin = TextWidth(dc, u"HH");
    CRefString title, stateTitle;
    title.LoadString(kStrTitle, m_resources);
    stateTitle.LoadString(kStrStateTitle, m_resources);
    const int second = std::max({TextWidth(dc, stateTitle), TextWidth(dc, m_onText), TextWidth(dc, m_offText)}) + margin;
    int first = TextWidth(dc, title);
    for (int i = 0; i < Count(); ++i) {
        WCHAR text[260] = {};
        ListView_GetItemText(m_list, i, 0, text, 260);
        // The 16 pixels make room for the mark drawn before the text.
        first = std::max(first, TextWidth(dc, text) + 16);
    }
    first += margin;
    SelectObject(dc, old);
    ReleaseDC(m_list, dc);
    RECT client{};
    GetClientRect(m_list, &client);
    const int width = client.right - client.left;
    // Spare width is shared between the columns. With a width of 300 and needs of 150 and 60, the
    // spare 90 is halved, giving 195 and 105. At a width of 180 the state column keeps its 60 and
    // the text column shrinks to 120, never below 0.
    if (width >= first + second) {
        const int wide = first + (width - first - second) / 2;
        ListView_SetColumnWidth(m_list, 0, wide);
        ListView_SetColumnWidth(m_list, 1, width - wide);
    } else {
        ListView_SetColumnWidth(m_list, 1, second);
        ListView_SetColumnWidth(m_list, 0, std::max(0, width - second));
    }
}

namespace {

// A null key, a missing value and a value of another type all answer FALSE and leave the output
// untouched, so the caller can fall back to a default.
BOOL QueryDword(HKEY key, const WCHAR* name, DWORD* value) {
    DWORD type = 0, data = 0, size = sizeof data;
    if (!key || RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data)
        return FALSE;
    *value = data;
    return TRUE;
}

void SetDword(HKEY key, const WCHAR* name, DWORD value) {
    if (key)
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The status number is formatted into the entry name: with ITEM_FTERR%03d, number 7 reads
// ITEM_FTERR007. A missing entry counts as 0, which is off.
int ProfileDefault(const WCHAR* profileFormat, int number, const WCHAR* section, const WCHAR* profile) {
    WCHAR name[40] = {};
    FormatToBuffer(name, 40, profileFormat, number);
    return int(GetPrivateProfileIntW(section, name, 0, profile));
}

} // namespace

void FillNotifyList(CNotifyListCtrl& list, std::vector<NotifyItemRecord>& records, HMODULE module,
                    NotifyEnumFn enumerate, HKEY key, const WCHAR* profileFormat, const WCHAR* section,
                    const WCHAR* profile) {
    WCHAR text[261] = {};
    int index = 0, number = 0, count = 0;
    // The first pass only counts, so the records can be sized once. The enumerator moves index on
    // itself, which is why it is reset to 0 before the second pass.
    while (enumerate(module, &index, text, &number) == 0)
        ++count;
    records.assign(size_t(count), NotifyItemRecord{});
    index = 0;
    // The bound on count keeps writes inside the records even if the second pass were to yield
    // more items.
    for (int i = 0; i < count && enumerate(module, &index, text, &number) == 0; ++i) {
        NotifyItemRecord& r = records[size_t(i)];
        r.statusNumber = number;
        // The registry value is named after the number padded to three digits, so 7 becomes 007.
        FormatToBuffer(r.valueName, 260, u"%03d", number);
        lstrcpynW(r.text, text, 260);
        DWORD value = 0;
        // A missing or wrongly typed value is replaced by the profile default and stored at once,
        // so later loads find it in the registry.
        if (!QueryDword(key, r.valueName, &value)) {
            value = DWORD(ProfileDefault(profileFormat, number, section, profile));
            SetDword(key, r.valueName, value);
        }
        // Only 1 counts as on; a stored 2 shows as off and becomes 0 at the next save.
        r.value = value == 1;
        list.AddItem(r.text, r.value, number);
    }
}

void StoreNotifyList(const CNotifyListCtrl& list, std::vector<NotifyItemRecord>& records, HKEY key) {
    for (int i = 0; i < list.Count(); ++i) {
        const int number = list.StatusNumber(i);
        // Matching goes by status number, not by position. If several rows share a number, the
        // last one decides the stored value.
        for (NotifyItemRecord& r : records)
            if (r.statusNumber == number) {
                r.value = list.IsOn(i) ? 1 : 0;
                SetDword(key, r.valueName, DWORD(r.value));
            }
    }
}

// Only the rows change here. The registry keeps its values until StoreNotifyList runs, so
// cancelling the dialog drops the defaults.
void DefaultNotifyList(CNotifyListCtrl& list, const WCHAR* profileFormat, const WCHAR* section, const WCHAR* profile) {
    for (int i = 0; i < list.Count(); ++i)
        list.SetOn(i, ProfileDefault(profileFormat, list.StatusNumber(i), section, profile) == 1);
}
