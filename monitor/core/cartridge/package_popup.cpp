/*
 * Shows a pop-up with a cartridge picture for one printer and ink, and can print the picture or
 * open a shop address. CallPackagePopUp checks the monitoring settings, takes a mutex for the
 * printer and ink, loads the language and bitmap modules and picks one of two dialogs. Both
 * dialogs send their messages through CMainFrameBase::Dispatch and differ in how they choose the
 * bitmap and in the shop button. The chosen bitmap id and the module in g_bitmaps feed both the
 * drawing and the printing, so the module must be set before the dialog runs and stay loaded until
 * it ends. The ink's registry key supplies the colour and takes the user's wish not to see the
 * pop-up again.
 */
#include "package_popup.h"

#include "bounded_format.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "confirm.h"
#include "driver_helper.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "resource_modules.h"

#include <shellapi.h>
#include <shlobj.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Ties a colour word to its two uses: CMainFrame shows bitmapId directly, while CMainFrame2
// searches its resource table for inkIndex.
struct ColourRow {
    const WCHAR* name;
    WORD bitmapId;
    int inkIndex;
};
// Words may share a row's values: BL and OR both give bitmap 31221 and index 11.
constexpr ColourRow kColours[] = {
    {u"BK", 31200, 0},  {u"C", 31201, 1},   {u"M", 31202, 2},   {u"Y", 31203, 3},   {u"LC", 31204, 4},
    {u"LM", 31205, 5},  {u"DY", 31206, 6},  {u"GR", 31207, 7},  {u"PH", 31208, 8},  {u"MB", 31209, 9},
    {u"RD", 31210, 10}, {u"BL", 31221, 11}, {u"CLR", 31222, 12}, {u"CL", 31199, 99}, {u"OR", 31221, 11},
    {u"LGY", 31223, 13}};

constexpr int kTextChars = 260;

BOOL Empty(const WCHAR* text) { return !text || !*text; }

// The pop-up's modules while it runs: the language module is also the library's module for strings.
struct PopupModules {
    HMODULE resources = nullptr, bitmaps = nullptr;
    HMODULE oldStrings = nullptr;
    // The former string module is put back before the language module is freed, so the library is
    // not left pointing at an unloaded module.
    ~PopupModules() {
        if (resources) {
            SetCurrentStringModule(oldStrings);
            FreeLibrary(resources);
        }
        if (bitmaps)
            FreeLibrary(bitmaps);
    }
};

// The running pop-up's bitmap module (one pop-up per process at a time).
HMODULE g_bitmaps = nullptr;

// A bitmap resource as it lies in the module: header, colour table, bits.
struct PackageDib {
    // Both pointers lead into the module's resource memory. They are not freed, and they hold only
    // while the module stays loaded.
    const BITMAPINFO* info = nullptr;
    const BYTE* bits = nullptr;
    int width = 0, height = 0, colours = 0;
};

// Checks header, colour table and, for uncompressed bitmaps, the bits against the resource size.
// The output is filled only after the last check, so a failure leaves it as it was.
BOOL ReadPackageDib(HMODULE module, WORD id, PackageDib& out) {
    if (!module || !id)
        return FALSE;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_BITMAP);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const auto* data = static_cast<const BYTE*>(loaded ? LockResource(loaded) : nullptr);
    const DWORD size = found ? SizeofResource(module, found) : 0;
    if (!data || size < sizeof(BITMAPINFOHEADER))
        return FALSE;
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(data);
    if (header->biSize < sizeof(BITMAPINFOHEADER) || header->biWidth <= 0 || header->biHeight == 0)
        return FALSE;
    // A biClrUsed of 0 means the full table of the bit depth: 2, 16 or 256 colours, and no table
    // for deeper bitmaps.
    int colours = int(header->biClrUsed);
    if (colours == 0)
        colours = header->biBitCount == 1 ? 2 : header->biBitCount == 4 ? 16 : header->biBitCount == 8 ? 256 : 0;
    // The bits start after the header, the colour table and the three 4-byte masks of
    // BI_BITFIELDS. A 40-byte header with 256 colours puts them at 40 + 1024 = 1064.
    const size_t table = header->biSize + size_t(colours) * sizeof(RGBQUAD) +
                         (header->biCompression == BI_BITFIELDS ? 12 : 0);
    // Rows are padded to four bytes. Ten pixels of 24 bits are 240 bits or 30 bytes, and (240 +
    // 31) / 32 * 4 gives 32.
    const size_t stride = ((size_t(header->biWidth) * header->biBitCount + 31) / 32) * 4;
    // A negative height marks a bitmap stored top row first; the number of rows is its absolute
    // value.
    const size_t rows = size_t(header->biHeight < 0 ? -header->biHeight : header->biHeight);
    if (table > size || (header->biCompression == BI_RGB && size - table < stride * rows))
        return FALSE;
    out.info = reinterpret_cast<const BITMAPINFO*>(data);
    out.bits = data + table;
    out.width = int(header->biWidth);
    out.height = int(rows);
    out.colours = colours;
    return TRUE;
}

// The palette of a bitmap's colour table; null for a bitmap without one.
HPALETTE PaletteOf(const PackageDib& dib) {
    if (dib.colours <= 0)
        return nullptr;
    // LOGPALETTE already contains one entry, so the block is one entry larger than needed. The
    // caller owns the palette and must delete it after deselecting it.
    std::vector<BYTE> block(sizeof(LOGPALETTE) + size_t(dib.colours) * sizeof(PALETTEENTRY));
    auto* log = reinterpret_cast<LOGPALETTE*>(block.data());
    log->palVersion = 0x300;
    log->palNumEntries = WORD(dib.colours);
    const RGBQUAD* quads = dib.info->bmiColors;
    // The colour table stores blue first and the palette red first, so the fields are copied by
    // name.
    for (int i = 0; i < dib.colours; ++i)
        log->palPalEntry[i] = PALETTEENTRY{quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue, 0};
    return CreatePalette(log);
}

// The per-user, then the global default, then the printer's own DEVMODE; empty when none.
std::vector<BYTE> PrinterDevMode(const WCHAR* printer) {
    std::vector<BYTE> result;
    HANDLE handle = nullptr;
    if (!OpenPrinterForUse(printer, &handle))
        return result;
    // Level 9 is the user's setting, 8 the global default and 2 the printer's own. A level that
    // fails or has no DEVMODE passes on to the next.
    for (DWORD level : {9u, 8u, 2u}) {
        DWORD needed = 0;
        GetPrinterW(handle, level, nullptr, 0, &needed);
        if (needed == 0)
            continue;
        std::vector<BYTE> info(needed);
        if (!GetPrinterW(handle, level, info.data(), needed, &needed))
            continue;
        // Levels 8 and 9 have the same layout, a single DEVMODE pointer, so one cast serves both.
        const DEVMODEW* mode = level == 2 ? reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode
                                          : reinterpret_cast<PRINTER_INFO_9W*>(info.data())->pDevMode;
        if (!mode)
            continue;
        // The driver's private data follows the public part and has to come along, or the driver
        // would get an incomplete setting. The copy is needed because info dies with this pass of
        // the loop.
        const size_t bytes = size_t(mode->dmSize) + mode->dmDriverExtra;
        const auto* begin = reinterpret_cast<const BYTE*>(mode);
        result.assign(begin, begin + bytes);
        break;
    }
    ClosePrinter(handle);
    return result;
}

// The confirmation, owned by the pop-up.
class CPackageConfirm : public CConfirm {
public:
    CPackageConfirm(HMODULE module, HWND owner) : CConfirm(kPackageConfirm, module) { m_owner = owner; }
};

// The site number: the site file, the registry, the profile.
CRefString ReadSiteNo(const WCHAR* profile, const WCHAR* modelId) {
    // The first source with a non-empty value wins. A missing folder, file or key is no error and
    // just leads to the next source; an empty result makes CallPackagePopUp choose the first
    // version of the dialog.
    WCHAR value[kTextChars + 1] = {};
    WCHAR folder[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        WCHAR file[MAX_PATH] = {};
        if (SUCCEEDED(FormatToBuffer(file, MAX_PATH, u"%s\\Orvex\\QUILLAJP.DAT", folder)))
            GetPrivateProfileStringW(u"ShopInfo", u"SiteNo", u"", value, kTextChars, file);
    }
    if (*value)
        return CRefString(value);
    constexpr const WCHAR* kSiteKey = u"software\\Orvex\\QUILLA_JP";
    CRegistryKey site(HKEY_LOCAL_MACHINE, kSiteKey, FALSE, KEY_READ);
    if (!site.IsOpen())
        site.OpenLocalMachine32(kSiteKey);
    if (site.IsOpen()) {
        CRefString fromRegistry = site.QueryString(u"SiteNo", u"");
        if (!fromRegistry.IsEmpty())
            return fromRegistry;
    }
    GetPrivateProfileStringW(modelId, u"QuillaJpSiteNum", u"", value, kTextChars, profile);
    return CRefString(value);
}

BOOL HasResource(HMODULE module, UINT id, LPCWSTR type) {
    return FindResourceW(module, MAKEINTRESOURCEW(id), type) != nullptr;
}

// Turns UTF-16 into UTF-8 and then writes the bytes outside the unreserved set as %XX. The result
// is appended to out, so text already there is kept.
void PercentEncode(const WCHAR* text, std::u16string& out) {
    static const char* hex = "0123456789ABCDEF";
    const std::string utf8 = [&] {
        std::string bytes;
        for (const WCHAR* p = text ? text : u""; *p; ++p) {
            uint32_t c = *p;
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // Looking at p[1] stays inside the text because the last character is followed by the
            // zero.
            if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
                ++p;
            }
            if (c < 0x80) {
                bytes += char(c);
            } else if (c < 0x800) {
                // The letter é, U+00E9, becomes C3 A9 here and "%C3%A9" in the address.
                bytes += char(0xC0 | (c >> 6));
                bytes += char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                bytes += char(0xE0 | (c >> 12));
                bytes += char(0x80 | ((c >> 6) & 0x3F));
                bytes += char(0x80 | (c & 0x3F));
            } else {
                bytes += char(0xF0 | (c >> 18));
                bytes += char(0x80 | ((c >> 12) & 0x3F));
                bytes += char(0x80 | ((c >> 6) & 0x3F));
                bytes += char(0x80 | (c & 0x3F));
            }
        }
        return bytes;
    }();
    for (unsigned char b : utf8) {
        // Letters, digits and - . _ ~ pass unchanged. Separators such as / & ? are encoded, so a
        // value cannot add parts to the address it is put into.
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += char16_t(b);
        } else {
            out += u'%';
            out += char16_t(hex[b >> 4]);
            out += char16_t(hex[b & 15]);
        }
    }
}

BOOL StartsWithNoCase(const std::u16string& text, const WCHAR* prefix) {
    const size_t n = size_t(lstrlenW(prefix));
    // The length test comes first, since the comparison reads n characters of text.
    return text.size() >= n && CompareStringOrdinal(text.c_str(), int(n), prefix, int(n), TRUE) == CSTR_EQUAL;
}

} // namespace

// Compares exactly, case included. Both outputs are set in either case: an unknown or null colour
// gets the values of BK, and FALSE tells the caller to log it.
BOOL LookUpPackageColour(const WCHAR* colour, WORD* bitmapId, int* inkIndex) {
    for (const ColourRow& row : kColours)
        if (colour && std::u16string_view(colour) == row.name) {
            *bitmapId = row.bitmapId;
            *inkIndex = row.inkIndex;
            return TRUE;
        }
    *bitmapId = 31200;
    *inkIndex = 0;
    return FALSE;
}

// Reads the table as rows of three words up to a 0xFFFF ink number or the last whole row. Returns
// the matching row's index, else 0 with the first row, else -1 for an empty table. With rows
// (1,500,600) and (2,501,601), ink 2 returns 1, while ink 5 returns 0 with the first row and found
// FALSE.
int SelectPackageInkRow(const WORD* table, size_t words, int inkIndex, PackageInkRow* out, BOOL* found) {
    *found = FALSE;
    const size_t rows = words / 3;
    int first = -1;
    for (size_t i = 0; i < rows && table[i * 3] != 0xFFFF; ++i) {
        if (first < 0)
            first = 0;
        if (table[i * 3] == inkIndex) {
            *out = PackageInkRow{table[i * 3], table[i * 3 + 1], table[i * 3 + 2]};
            *found = TRUE;
            return int(i);
        }
    }
    if (first == 0)
        *out = PackageInkRow{table[0], table[1], table[2]};
    return first;
}

// Backslashes would be read as a namespace in a mutex name: "\\srv\Ink" with ink "BK" gives
// "//srv/InkBK".
std::u16string PackagePopUpMutexName(const WCHAR* printer, const WCHAR* inkNumber) {
    std::u16string name(printer ? printer : u"");
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return name + (inkNumber ? inkNumber : u"");
}

// Whatever is not a known low state counts as "End", including null and "LH" in version 1. The
// word matters later, because SetTexts disables printing for "End".
const WCHAR* PackageLevelWord(const WCHAR* inkStatus, int version) {
    const std::u16string_view status(inkStatus ? inkStatus : u"");
    if (status == u"L")
        return u"Low";
    if (status == u"LH" && version == 2)
        return u"Low2";
    return u"End";
}

// Puts model, cartridge and site number, in that order, in place of "%s"; the rest of the format
// is copied as it stands. "?m=%s&c=%s" with "A 1" and "B/2" gives "?m=A%201&c=B%2F2". The text is
// stored even when the result is FALSE, so the caller can log it.
BOOL FillShopAddress(const WCHAR* format, const WCHAR* modelId, const WCHAR* cartridge, const WCHAR* siteNo,
                     CRefString& out) {
    const WCHAR* values[] = {modelId, cartridge, siteNo};
    std::u16string address;
    size_t next = 0;
    for (const WCHAR* p = format ? format : u""; *p; ++p) {
        if (p[0] == u'%' && p[1] == u's') {
            // A fourth "%s" finds no value and is dropped from the address.
            if (next < 3)
                PercentEncode(values[next++], address);
            ++p;
        } else {
            address += *p;
        }
    }
    out = CRefString(address.c_str());
    return StartsWithNoCase(address, u"http://") || StartsWithNoCase(address, u"https://");
}

CMainFrameBase::CMainFrameBase(UINT templateId, HMODULE module) : CDialogBox(templateId, module, nullptr) {}

CMainFrameBase::~CMainFrameBase() = default;

// Target key "T" and ink "BK" give "T\IC_JP\PopupInkBK". ReadColour reads from this key and OnOK
// writes to it, so both must build it here.
CRefString CMainFrameBase::PopupInkKey() const {
    WCHAR key[2 * kTextChars] = {};
    FormatToBuffer(key, 2 * kTextChars, u"%s\\IC_JP\\PopupInk%s", m_targetKey.GetString(), m_inkNumber.GetString());
    return CRefString(key);
}

void CMainFrameBase::OnOK() {
    // The box must be read before EndDialog, while the window's controls are still there.
    if (IsDlgButtonChecked(m_window, kPackageNoMore) == BST_CHECKED) {
        CRegistryKey key(HKEY_CURRENT_USER, PopupInkKey(), TRUE, KEY_ALL_ACCESS);
        if (key.IsOpen())
            key.SetDword(u"IsPopup", 1);
    }
    EndDialog(m_window, IDOK);
    PostQuitMessage(1);
}

void CMainFrameBase::OnCancel() {
    EndDialog(m_window, IDCANCEL);
    PostQuitMessage(2);
}

// Takes the result of the ink selection and shows the window only when the texts could be loaded
// too. A failure ends the dialog before it was shown and still returns TRUE, as the message has
// been handled.
BOOL CMainFrameBase::ShowOrEnd(BOOL selected, BOOL shop) {
    if (!selected || !SetTexts(shop)) {
        EndDialog(m_window, IDCANCEL);
        PostQuitMessage(IDCANCEL);
        return TRUE;
    }
    ShowWindow(m_window, SW_SHOWNORMAL);
    // The picture is known only now.
    InvalidateRect(GetDlgItem(m_window, kPackagePicture), nullptr, TRUE);
    return TRUE;
}

// The first version has no shop button, so its handle stays null and the shop argument keeps the
// other methods away from it.
void CMainFrameBase::AttachButtons(HWND window, BOOL shop) {
    m_buttons = {GetDlgItem(window, kPackagePrint), GetDlgItem(window, kPackageClose),
                 GetDlgItem(window, kPackageNoMore), shop ? GetDlgItem(window, kPackageShop) : nullptr};
}

// FALSE means the ink's key is missing, which ends the pop-up. A missing value counts as "BK", and
// an unknown colour is logged but still succeeds with the default picture.
BOOL CMainFrameBase::ReadColour(CFuncLog& log, WORD* bitmapId, int* inkIndex) const {
    CRegistryKey key(HKEY_CURRENT_USER, PopupInkKey(), FALSE, KEY_READ);
    if (!key.IsOpen())
        return FALSE;
    const CRefString colour = key.QueryString(u"Color", u"BK");
    if (!LookUpPackageColour(colour, bitmapId, inkIndex))
        log.Write(u"Color Type = unknown");
    return TRUE;
}

void CMainFrameBase::OnDrawItem(const DRAWITEMSTRUCT* item) {
    PackageDib dib;
    // Until an ink is selected the id is 0 and nothing is drawn; ShowOrEnd asks for a new drawing
    // afterwards.
    if (!item || item->CtlID != UINT(kPackagePicture) || !m_bitmapId || !ReadPackageDib(g_bitmaps, m_bitmapId, dib))
        return;
    const int itemWidth = item->rcItem.right - item->rcItem.left;
    const int itemHeight = item->rcItem.bottom - item->rcItem.top;
    // Centres the picture: 120 pixels in an item of 200 leave 40 on the left. A picture larger
    // than the item would give a negative offset and starts at 0 instead.
    m_offsetX = std::max(0, (itemWidth - dib.width) / 2);
    m_offsetY = std::max(0, (itemHeight - dib.height) / 2);
    HPALETTE palette = PaletteOf(dib);
    HPALETTE old = nullptr;
    if (palette) {
        // The palette has to be selected and realized before the bits are drawn, or a palette
        // display would map the colours wrongly.
        old = SelectPalette(item->hDC, palette, FALSE);
        RealizePalette(item->hDC);
    }
    // The width is rounded down to an even number, so 121 pixels are drawn as 120. The height is
    // passed as the count of scan lines as well, so the whole picture goes out in one call.
    SetDIBitsToDevice(item->hDC, item->rcItem.left + m_offsetX, item->rcItem.top + m_offsetY,
                      DWORD(dib.width & ~1), DWORD(dib.height), 0, 0, 0, UINT(dib.height), dib.bits, dib.info,
                      DIB_RGB_COLORS);
    if (palette) {
        // A palette still selected into a device context must not be deleted, so the old one goes
        // back first.
        SelectPalette(item->hDC, old, FALSE);
        DeleteObject(palette);
    }
}

// Prints the shown picture on one page at its screen size. The checks that can fail come before
// the device context is created; from there on the code runs down to DeleteDC without returning
// early.
void CMainFrameBase::OnPrintImageType1_2() {
    CFuncLog log(u"CMainFrameBase::OnPrintImageType1_2");
    if (!g_bitmaps) {
        log.Write(u"error : hInst == NULL");
        return;
    }
    if (!m_bitmapId) {
        log.Write(u"error : BMP ID == 0");
        return;
    }
    PackageDib dib;
    if (!ReadPackageDib(g_bitmaps, m_bitmapId, dib)) {
        log.Write(u"error : bitmap %d not read", int(m_bitmapId));
        return;
    }
    std::vector<BYTE> mode = PrinterDevMode(m_printerName);
    if (mode.empty()) {
        log.Write(u"Failed to get DEVMODE");
        return;
    }
    // The DEVMODE makes the page follow the user's printer settings, such as paper and
    // orientation.
    HDC printer = CreateDCW(nullptr, m_printerName, nullptr, reinterpret_cast<const DEVMODEW*>(mode.data()));
    if (!printer) {
        log.Write(u"::CreateDC failed");
        return;
    }
    // The window title becomes the document name in the print queue.
    WCHAR title[129] = {};
    GetWindowTextW(m_window, title, 129);
    DOCINFOW document{};
    document.cbSize = sizeof document;
    document.lpszDocName = title;
    int ret = StartDocW(printer, &document);
    log.Write(u"StartDoc : ret = %d, lasterror = %d", ret, int(GetLastError()));
    // StartDoc and StartPage report success with a value above 0. EndPage and EndDoc are called
    // only for what was started, so a failed page still closes its document.
    if (ret > 0) {
        ret = StartPage(printer);
        log.Write(u"StartPage : ret = %d, lasterror = %d", ret, int(GetLastError()));
        if (ret > 0) {
            const int printerX = GetDeviceCaps(printer, LOGPIXELSX), printerY = GetDeviceCaps(printer, LOGPIXELSY);
            // 96 dots per inch serve when the screen gives no usable resolution; they also keep
            // the divisions below from dividing by zero.
            int screenX = 96, screenY = 96;
            HWND picture = GetDlgItem(m_window, kPackagePicture);
            if (HDC screen = GetDC(picture)) {
                screenX = GetDeviceCaps(screen, LOGPIXELSX);
                screenY = GetDeviceCaps(screen, LOGPIXELSY);
                ReleaseDC(picture, screen);
            }
            if (screenX <= 0 || screenY <= 0)
                screenX = screenY = 96;
            // Keeps the physical size: 300 pixels at 96 dpi become 300 * 600 / 96 = 1875 dots on a
            // 600 dpi printer.
            const double width = double(dib.width) * printerX / screenX;
            const double height = double(dib.height) * printerY / screenY;
            // Centred in 80 x 100 mm from the page's top left corner.
            const double widthMm = width * 25.4 / printerX, heightMm = height * 25.4 / printerY;
            // Those 1875 dots are 79.375 mm wide, which leaves 0.3125 mm on the left, or 7 dots. A
            // picture wider than 80 mm starts at 0.
            const int x = std::max(0, int((80.0 - widthMm) * 0.5 * printerX / 25.4));
            const int y = std::max(0, int((100.0 - heightMm) * 0.5 * printerY / 25.4));
            StretchDIBits(printer, x, y, int(width), int(height), 0, 0, dib.width, dib.height, dib.bits, dib.info,
                          DIB_RGB_COLORS, SRCCOPY);
            ret = EndPage(printer);
            log.Write(u"EndPage : ret = %d, lasterror = %d", ret, int(GetLastError()));
        }
        ret = EndDoc(printer);
        log.Write(u"EndDoc : ret = %d, lasterror = %d", ret, int(GetLastError()));
    }
    DeleteDC(printer);
}

// Loads the title and button texts from the language module. One missing text returns FALSE, and
// ShowOrEnd then closes the pop-up; the shop text counts only where there is a shop button.
BOOL CMainFrameBase::SetTexts(BOOL shop) {
    struct Text {
        UINT id;
        HWND target;
    };
    const Text texts[] = {{kPackageTitle, m_window},
                          {kPackagePrintText, m_buttons.print},
                          {kPackageCloseText, m_buttons.close},
                          {kPackageNoMoreText, m_buttons.noMore},
                          {kPackageShopText, m_buttons.shop}};
    for (const Text& text : texts) {
        if (text.id == kPackageShopText && !shop)
            continue;
        CRefString value;
        if (!value.LoadString(text.id, m_module))
            return FALSE;
        SetWindowTextW(text.target, value);
    }
    // For an ink at its end the print button is switched off, since the pop-up's picture is meant
    // to be printed while ink is left.
    if (lstrcmpiW(m_levelWord, u"End") == 0)
        EnableWindow(m_buttons.print, FALSE);
    return TRUE;
}

// The "no more" box is left alone. Enabling also switches the print button on, which is right
// after Print, because that can only be started from an enabled button.
void CMainFrameBase::EnableButtons(BOOL enable, BOOL shop) {
    EnableWindow(m_buttons.print, enable);
    EnableWindow(m_buttons.close, enable);
    if (shop)
        EnableWindow(m_buttons.shop, enable);
}

void CMainFrameBase::Print(const WCHAR* logName, BOOL shop) {
    CFuncLog log(logName);
    log.Write(u"%s : start", logName);
    // The confirmation runs its own message loop, so the buttons are disabled to keep a second
    // print or a close from starting under it.
    EnableButtons(FALSE, shop);
    CPackageConfirm confirm(m_module, m_window);
    if (confirm.DoModal() == IDOK)
        OnPrintImageType1_2();
    EnableButtons(TRUE, shop);
}

// The shared message handler; shop says which of the two dialogs is calling. FALSE leaves a
// message to the dialog manager, and the answer to WM_INITDIALOG is returned as it is.
INT_PTR CMainFrameBase::Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam, BOOL shop) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_PAINT:
        OnPaint();
        break;
    case WM_DRAWITEM:
        OnDrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        break;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        // Enter, Escape and the close button all end in OnOK, so a ticked "no more" box is stored
        // whichever way the user leaves.
        case IDOK:
        case IDCANCEL:
        case kPackageClose:
            CMainFrameBase::OnOK();
            break;
        case kPackagePrint:
            Print(shop ? u"CMainFrame2::OnPrintImage()" : u"CMainFrame::OnPrintImage()", shop);
            break;
        case kPackageShop:
            if (!shop)
                return FALSE;
            // The cast holds because shop is TRUE only in the call from CMainFrame2::DialogProc.
            // Another class passing TRUE would break it.
            static_cast<CMainFrame2*>(this)->OnOpenUrl();
            break;
        default:
            return FALSE;
        }
        break;
    default:
        return FALSE;
    }
    DefWindowProcW(window, message, wParam, lParam);
    return TRUE;
}

INT_PTR CMainFrame::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Dispatch(window, message, wParam, lParam, FALSE);
}

void CMainFrame::AttachControls(HWND window) { AttachButtons(window, FALSE); }

BOOL CMainFrame::SelectInkInfo() {
    CFuncLog log(u"CMainFrame::SelectInkInfo()");
    log.Write(u"CMainFrame::SelectInkInfo() : start");
    int index = 0;
    // This version shows the colour's own bitmap and has no use for the ink index.
    return ReadColour(log, &m_bitmapId, &index);
}

BOOL CMainFrame::OnInitDialog() { return ShowOrEnd(SelectInkInfo(), FALSE); }

INT_PTR CMainFrame2::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Dispatch(window, message, wParam, lParam, TRUE);
}

void CMainFrame2::AttachControls(HWND window) { AttachButtons(window, TRUE); }

// Uses the colour only for its ink index and takes the bitmap and cartridge text from the module's
// ink table. That table can be missing or unreadable, which returns FALSE and closes the pop-up.
BOOL CMainFrame2::SelectInkInfo() {
    CFuncLog log(u"CMainFrame2::SelectInkInfo()");
    log.Write(u"CMainFrame2::SelectInkInfo() : start");
    WORD unused = 0;
    int index = 0;
    if (!ReadColour(log, &unused, &index))
        return FALSE;
    log.Write(u"iInkCartridge = %d", index);
    m_bitmapId = 31200;
    m_cartridgeText = CRefString();
    HRSRC found = FindResourceW(m_module, MAKEINTRESOURCEW(kPackageInkTable), RT_RCDATA);
    if (!found) {
        log.Write(u"FindResource : failed");
        return FALSE;
    }
    HGLOBAL loaded = LoadResource(m_module, found);
    if (!loaded) {
        log.Write(u"LoadResource : failed");
        return FALSE;
    }
    const auto* table = static_cast<const WORD*>(LockResource(loaded));
    if (!table) {
        log.Write(u"LockResource : failed");
        return FALSE;
    }
    PackageInkRow row{};
    BOOL exact = FALSE;
    // The resource size is in bytes and the search counts words, hence the division. The size also
    // bounds the search when the table has no end mark.
    const int number = SelectPackageInkRow(table, SizeofResource(m_module, found) / sizeof(WORD), index, &row, &exact);
    log.Write(exact ? u"Target info found !!" : u"Target info not found !!");
    // A negative number means an empty table. An ink that is not listed goes on with the first
    // row.
    if (number < 0)
        return FALSE;
    log.Write(u"Selected Table No = %d", number);
    log.Write(u"  wInkNo = %d", int(row.wInkNo));
    log.Write(u"  wBmpId = %d", int(row.wBmpId));
    log.Write(u"  wStrId = %d", int(row.wStrId));
    m_bitmapId = row.wBmpId;
    m_cartridgeText.LoadString(row.wStrId, m_module);
    return TRUE;
}

BOOL CMainFrame2::OnInitDialog() { return ShowOrEnd(SelectInkInfo(), TRUE); }

// Fills the shop format with model, cartridge text and site number, and opens the result in the
// user's browser.
void CMainFrame2::OnOpenUrl() {
    CFuncLog log(u"CMainFrame2::OnOpenUrl()");
    log.Write(u"CMainFrame2::OnOpenUrl() : start");
    CRefString address;
    // The site number comes from a file any user can write: its values are encoded, and only a web
    // address goes to the shell.
    const BOOL web = FillShopAddress(m_shopFormat, m_modelId, m_cartridgeText, m_siteNo, address);
    log.Write(u"URL = %s", address.GetString());
    if (!web) {
        log.Write(u"not a web address: not opened");
        return;
    }
    const INT_PTR result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(m_window, u"open", address, nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute reports success with a value above 32; smaller values are error codes.
    if (result <= 32)
        log.Write(u"Open failed : Error = %d", int(result));
}

// Returns 0 on every path, shown or not, so callers learn nothing from it. The guards below clean
// up in reverse order: the modules go first, then the mutex and last the driver helper.
int CallPackagePopUp(const WCHAR* printer, const WCHAR* driver, const WCHAR* port, const WCHAR* modelId,
                     const WCHAR* inkNumber, const WCHAR* inkStatus) {
    CFuncLog log(u"CallPackagePopUp()");
    log.Write(u"CallPackagePopUp() : start");
    log.Write(u"csPrinterName = %s", printer ? printer : u"");
    log.Write(u"csDriverName = %s", driver ? driver : u"");
    log.Write(u"csPortName = %s", port ? port : u"");
    log.Write(u"csMdlID = %s", modelId ? modelId : u"");
    log.Write(u"csInkNumber = %s", inkNumber ? inkNumber : u"");
    log.Write(u"csInkStatus = %s", inkStatus ? inkStatus : u"");
    if (Empty(printer) || Empty(driver) || Empty(port) || Empty(modelId) || Empty(inkNumber) || Empty(inkStatus))
        return 0;
    if (OpenDriverHelper(2, driver) != 1)
        return 0;
    // Declared after the helper was opened, so an earlier return does not close a helper that this
    // call did not open.
    struct HelperClose {
        ~HelperClose() { CloseDriverHelper(); }
    } helperClose;

    WCHAR target[kTargetPathSize] = {};
    int network = 0;
    if (GetMonitoringTarget(printer, port, modelId, &network, target, kTargetPathSize, nullptr) != 0 || !*target)
        return 0;
    {
        // The ink settings key must exist and must not have Disable set to 1. The block closes the
        // key again before the long-running dialog.
        CRegistryKey icjp(HKEY_CURRENT_USER, CRefString(target) + u"\\IC_JP", FALSE, KEY_READ);
        if (!icjp.IsOpen() || icjp.QueryDword(u"Disable", 0) == 1)
            return 0;
    }
    const std::u16string mutexName = PackagePopUpMutexName(printer, inkNumber);
    // A name that already exists means the pop-up for this printer and ink is on screen, so this
    // call leaves.
    if (HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, mutexName.c_str())) {
        log.Write(u"OpenMutex success !!");
        CloseHandle(running);
        return 0;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (!mutex) {
        log.Write(u"CreateMutex failed !!");
        return 0;
    }
    struct MutexClose {
        HANDLE h;
        ~MutexClose() { CloseHandle(h); }
    } mutexClose{mutex};

    WCHAR installPath[MAX_PATH] = {}, setupModel[kTextChars] = {}, profile[MAX_PATH] = {};
    GetDriverSetupString(installPath, MAX_PATH, u"InstallPath", driver, modelId, printer);
    GetDriverSetupString(setupModel, kTextChars, u"ModelID", driver, modelId, printer);
    GetModelProfilePath(profile, MAX_PATH, driver, modelId, printer);
    if (!*installPath || !*setupModel || !*profile)
        return 0;
    std::u16string folder(installPath);
    // back() needs a non-empty string, which the check of installPath above ensures.
    if (folder.back() != u'\\')
        folder += u'\\';

    PopupModules modules;
    WCHAR section[kTextChars] = {};
    int sectionSize = int(sizeof section);
    WCHAR name[kTextChars] = {};
    // The language section of the model profile names the language module; the bitmap module is
    // named further down in the model's own section, independent of the language.
    if (GetLanguageSection(section, &sectionSize, profile) < 0 || !*section ||
        !GetPrivateProfileStringW(section, u"RESDLL", u"", name, kTextChars, profile) || !*name)
        return 0;
    modules.resources = LoadLibraryW((folder + name).c_str());
    if (!modules.resources)
        return 0;
    // Follows the load directly, with no return between, so the destructor has the former module
    // to restore whenever resources is set.
    modules.oldStrings = GetCurrentStringModule();
    SetCurrentStringModule(modules.resources);
    *name = 0;
    if (!GetPrivateProfileStringW(setupModel, u"BMPDLL", u"", name, kTextChars, profile) || !*name)
        return 0;
    modules.bitmaps = LoadLibraryW((folder + name).c_str());
    if (!modules.bitmaps)
        return 0;

    const CRefString siteNo = ReadSiteNo(profile, setupModel);
    log.Write(u"csSiteNo = %s", siteNo.GetString());
    CRefString shopFormat;
    shopFormat.LoadString(kPackageShopAddress, modules.resources);
    log.Write(u"csUrl(for resource) = %s", shopFormat.GetString());
    // The second version needs a site number, an address format, its own dialog template and the
    // ink table. If one is missing, the first version without a shop button is used.
    const BOOL version2 = !siteNo.IsEmpty() && !shopFormat.IsEmpty() &&
                          HasResource(modules.resources, kPackageDialog2, RT_DIALOG) &&
                          HasResource(modules.resources, kPackageInkTable, RT_RCDATA);
    log.Write(version2 ? u"Execute QUILLA Version 2" : u"Execute QUILLA Version 1");

    std::unique_ptr<CMainFrameBase> frame;
    if (version2)
        frame = std::make_unique<CMainFrame2>(modules.resources);
    else
        frame = std::make_unique<CMainFrame>(modules.resources);
    frame->m_targetKey = CRefString(target);
    frame->m_printerName = CRefString(printer);
    frame->m_driverName = CRefString(driver);
    frame->m_portName = CRefString(port);
    frame->m_inkNumber = CRefString(inkNumber);
    // The version decides about "LH": "Low2" in the second version, "End" in the first.
    frame->m_levelWord = CRefString(PackageLevelWord(inkStatus, version2 ? 2 : 1));
    // This is the model name from the driver setup, not the modelId argument; it also goes into
    // the shop address.
    frame->m_modelId = CRefString(setupModel);
    if (version2) {
        frame->m_siteNo = siteNo;
        frame->m_shopFormat = shopFormat;
    }
    // The drawing and printing methods read this global, so it is set before the dialog starts.
    // The dialog object is destroyed and the global cleared while the modules are still loaded.
    g_bitmaps = modules.bitmaps;
    frame->DoModal();
    frame.reset();
    g_bitmaps = nullptr;
    return 0;
}
