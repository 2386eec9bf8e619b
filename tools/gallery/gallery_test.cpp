// The gallery: every dialog template of every resource module of the package, in each of its languages,
// made into a dialog, drawn as the robot sees it and judged as a person would: every text fits its
// control, every control lies inside its dialog, no mnemonic '&' shows, every list with items draws them,
// every picture control has its picture, and no two push buttons lie on one another. The pictures stay in
// the gallery folder of the build for a person to look at.
#include <windows.h>

#include <commctrl.h>

#include "vkr/gdi.h"
#include "vkr/png.h"
#include "vkr/resource_access.h"
#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The modules with dialogs, by their file names in the build's output folder.
const char* const kModules[] = {
    "UitextE.so",    "UitextJ.so",     "UitextC.so",     "UitextT.so",     // the driver's languages
    "WatchresE.so",  "WatchresJ.so",   "WatchresC.so",   "WatchresT.so",   // the status monitor's
    "CaretextE.so",  "CaretextJ.so",                                       // the maintenance module's
    "Calibrix",      "Backupsheet.so", "Behavesheet.so", "Buttonsheet.so", // the settings utility and
    "Feedtune.so",   "Headtune.so",    "Noticesheet.so", "Papersheet.so",  // its views
    "Sensortune.so", "Timersheet.so",  "Inkreplace.so",
};

// Controls that deviate on purpose, each with its reason: (module, dialog, control, check).
struct Known {
    const char* module;
    int dialog, control;
    const char* check;
    const char* reason;
};
const Known kKnown[] = {
    {"UitextE", 4700, 4716, "inside", "a work list the log settings keep out of sight"},
    {"UitextE", 6150, 6165, "inside", "a work list the preferences keep out of sight"},
    {"UitextJ", 4700, 4716, "inside", "a work list the log settings keep out of sight"},
    {"UitextJ", 6150, 6165, "inside", "a work list the preferences keep out of sight"},
    {"UitextC", 4700, 4716, "inside", "a work list the log settings keep out of sight"},
    {"UitextC", 6150, 6165, "inside", "a work list the preferences keep out of sight"},
    {"UitextT", 4700, 4716, "inside", "a work list the log settings keep out of sight"},
    {"UitextT", 6150, 6165, "inside", "a work list the preferences keep out of sight"},
    // The status window's bands overlap in its template; its views move them apart.
    {"WatchresE", 102, 30600, "overlap", "the ink band's detail button over the message band"},
    {"WatchresJ", 102, 30600, "overlap", "the ink band's detail button over the message band"},
    {"WatchresC", 102, 30600, "overlap", "the ink band's detail button over the message band"},
    {"WatchresT", 102, 30600, "overlap", "the ink band's detail button over the message band"},
};
// Picture controls whose picture their procedure chooses from the printer's state; the sample procedure
// has none to give them.
const std::pair<const char*, int> kPicturesOfState[] = {
    {"Watchres", 201}, {"Watchres", 204},   {"Watchres", 207},  {"Watchres", 241},
    {"Watchres", 319}, {"Watchres", 420},   {"Watchres", 421},  {"Watchres", 422},
    {"Watchres", 423}, {"Watchres", 31083}, {"Calibrix", 1017}, {"Feedtune", 13026},
};

// Texts that procedures put into controls the templates leave empty, at their longest, so that the room
// the templates give them is judged too: (module prefix, dialog, control, text).
struct Given {
    const char* module;
    int dialog, control;
    const char16_t* text; // or, when null, the module's string
    UINT string = 0;
};
const Given kGivenTexts[] = {
    {"Watchres", 102, 359, u"VKI-22YE\r\nVKI-22YEH"}, // a cartridge with two names, one a line
    {"Watchres", 102, 362, u"VKI-22BK"},
    {"Calibrix", 135, 1021, u"Model Name: VK-R2200"},
    {"Calibrix", 135, 1022, u"Port: USB001"},
    {"Calibrix", 135, 1024, u"Serial Number: 4C5A123456"},
    {"Calibrix", 135, 1035, u"Firmware Version: VR22A1.00"},
    // The nozzle check's result: its advice over the two samples, and their captions.
    {"Caretext", 211, 525, nullptr, 4211},
    {"Caretext", 211, 535, nullptr, 4212},
    {"Caretext", 211, 536, nullptr, 4213},
};

bool known(const std::string& module, int dialog, int control, const std::string& check) {
    for (const auto& [prefix, id] : kPicturesOfState)
        if (check == "picture" && control == id && module.rfind(prefix, 0) == 0)
            return true;
    for (const Known& k : kKnown)
        if (module == k.module && dialog == k.dialog && control == k.control && check == k.check)
            return true;
    return false;
}

// The stand-in procedure: the sample items of the lists are drawn by it where the lists are owner-drawn.
INT_PTR CALLBACK sampleProc(HWND, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG)
        return TRUE;
    if (msg == WM_MEASUREITEM) {
        auto* m = (MEASUREITEMSTRUCT*)lp;
        m->itemHeight = std::max<UINT>(m->itemHeight, 14);
        m->itemWidth = 60;
        return TRUE;
    }
    if (msg == WM_DRAWITEM) {
        auto* d = (DRAWITEMSTRUCT*)lp;
        if (d->CtlType == ODT_BUTTON || d->CtlType == ODT_STATIC)
            return FALSE;
        bool chosen = d->itemState & ODS_SELECTED;
        FillRect(d->hDC, &d->rcItem, GetSysColorBrush(chosen ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        SetBkMode(d->hDC, TRANSPARENT);
        SetTextColor(d->hDC, GetSysColor(chosen ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        std::u16string t = u"Sample " + std::u16string(1, (char16_t)(u'1' + (int)(d->itemID % 9)));
        DrawTextW(d->hDC, t.c_str(), (int)t.size(), &d->rcItem, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        return TRUE;
    }
    return FALSE;
}

LRESULT CALLBACK standInProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(h, msg, wp, lp);
}

std::u16string classOf(HWND h) {
    WCHAR name[64] = {};
    GetClassNameW(h, name, 64);
    return name;
}
bool is(HWND h, const char16_t* cls) {
    return vkr::equalsNoCase(classOf(h), cls);
}
std::u16string textOf(HWND h) {
    WCHAR buf[1024] = {};
    GetWindowTextW(h, buf, 1024);
    return buf;
}
DWORD styleOf(HWND h) {
    return (DWORD)GetWindowLongW(h, GWL_STYLE);
}

// Sample items for the lists that their procedure would fill.
void fillSamples(HWND c) {
    DWORD style = styleOf(c);
    if (is(c, u"ListBox") && SendMessageW(c, LB_GETCOUNT, 0, 0) == 0) {
        bool data = (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) && !(style & LBS_HASSTRINGS);
        for (int i = 0; i < 2; ++i)
            SendMessageW(c, LB_ADDSTRING, 0,
                         data ? (LPARAM)(i + 1) : (LPARAM)(i ? u"Sample 2" : u"Sample 1"));
    } else if (is(c, u"ComboBox") && SendMessageW(c, CB_GETCOUNT, 0, 0) == 0) {
        bool data = (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) && !(style & CBS_HASSTRINGS);
        for (int i = 0; i < 2; ++i)
            SendMessageW(c, CB_ADDSTRING, 0,
                         data ? (LPARAM)(i + 1) : (LPARAM)(i ? u"Sample 2" : u"Sample 1"));
        SendMessageW(c, CB_SETCURSEL, 0, 0);
    } else if (is(c, WC_LISTVIEWW) && ListView_GetItemCount(c) == 0) {
        if ((style & LVS_TYPEMASK) == LVS_REPORT && !SendMessageW(c, LVM_GETCOLUMNWIDTH, 0, 0)) {
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH;
            col.cx = 100;
            col.pszText = (LPWSTR)u"Column";
            ListView_InsertColumn(c, 0, &col);
        }
        for (int i = 0; i < 2; ++i) {
            LVITEMW it{};
            it.mask = LVIF_TEXT;
            it.iItem = i;
            it.pszText = (LPWSTR)(i ? u"Sample 2" : u"Sample 1");
            ListView_InsertItem(c, &it);
        }
    }
}

// The room a control's text has and what the text needs, as the control draws it.
struct Fit {
    bool checked = false;
    SIZE need{}, room{};
};
Fit textFit(HWND c, HDC dc) {
    Fit f;
    std::u16string t = textOf(c);
    if (t.empty())
        return f;
    RECT r{};
    GetClientRect(c, &r);
    DWORD style = styleOf(c);
    UINT format = 0;
    int width = r.right, height = r.bottom;
    if (is(c, u"Static")) {
        UINT kind = style & SS_TYPEMASK;
        if ((kind > SS_RIGHT && kind != SS_SIMPLE && kind != SS_LEFTNOWORDWRAP) || (style & SS_ELLIPSISMASK))
            return f;
        format = (kind == SS_SIMPLE || kind == SS_LEFTNOWORDWRAP || (style & SS_CENTERIMAGE)) ? DT_SINGLELINE
                                                                                              : DT_WORDBREAK;
        if (style & SS_NOPREFIX)
            format |= DT_NOPREFIX;
    } else if (is(c, u"Button")) {
        UINT kind = style & BS_TYPEMASK;
        format = (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
        if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON)
            width -= 4;
        else if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE ||
                 kind == BS_AUTO3STATE || kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON)
            width -= 17;
        else if (kind == BS_GROUPBOX) {
            width -= 16;
            height = 15;
            format = DT_SINGLELINE;
        } else
            return f;
    } else
        return f;
    RECT calc{0, 0, std::max(width, 1), 0};
    DrawTextW(dc, t.c_str(), (int)t.size(), &calc, format | DT_CALCRECT);
    f.checked = true;
    f.need = SIZE{calc.right - calc.left, calc.bottom - calc.top};
    f.room = SIZE{width, height};
    return f;
}

int inkPixels(const vkr::robot::Image& img, RECT r) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            uint32_t p = img.at(x, y);
            n += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 500 ? 1 : 0; // text, grey text too
        }
    return n;
}

std::string name(LPCWSTR id) {
    return IS_INTRESOURCE(id) ? std::to_string((int)(uintptr_t)id) : vkr::toUtf8(std::u16string(id));
}

struct Gallery {
    std::vector<std::string> faults;
    int dialogs = 0;
    fs::path out;
    HWND host = nullptr;
    std::set<std::u16string> standIns;

    void fault(const std::string& where, int control, const std::string& check, const std::string& what,
               const std::string& module, int dialog) {
        if (!known(module, dialog, control, check))
            faults.push_back(where + " control " + std::to_string(control) + ": " + what);
    }

    // Classes the templates name that no module of this process registers draw as empty stand-ins.
    void registerStandIns(const vkr::resources::DialogTemplate& t) {
        for (const auto& item : t.items) {
            if (item.windowClass.isOrdinal || item.windowClass.text.empty())
                continue;
            WNDCLASSEXW probe{};
            probe.cbSize = sizeof probe;
            if (GetClassInfoExW(nullptr, item.windowClass.text.c_str(), &probe) ||
                standIns.count(item.windowClass.text))
                continue;
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = standInProc;
            wc.lpszClassName = item.windowClass.text.c_str();
            RegisterClassExW(&wc);
            standIns.insert(item.windowClass.text);
        }
    }

    void show(HMODULE module, const std::string& moduleName, LPCWSTR id, WORD lang) {
        HRSRC res = FindResourceExW(module, RT_DIALOG, id, lang);
        HGLOBAL g = res ? LoadResource(module, res) : nullptr;
        const void* bytes = g ? LockResource(g) : nullptr;
        ASSERT_TRUE(bytes) << moduleName << " " << name(id);
        vkr::resources::DialogTemplate t;
        ASSERT_TRUE(vkr::resources::parseDialogTemplate(bytes, SizeofResource(module, res), t));
        registerStandIns(t);
        const int dialogId = IS_INTRESOURCE(id) ? (int)(uintptr_t)id : 0;
        std::string where = moduleName + " " + name(id) + " (language " + std::to_string(lang) + ")";
        HWND parent = (t.style & WS_CHILD) ? host : nullptr;
        HWND dlg = CreateDialogIndirectParamW(module, (LPCDLGTEMPLATEW)bytes, parent, sampleProc, 0);
        if (!dlg) {
            faults.push_back(where + ": the dialog could not be made");
            return;
        }
        ++dialogs;
        std::vector<HWND> kids;
        for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            kids.push_back(c);
        for (HWND c : kids)
            fillSamples(c);
        for (const Given& g : kGivenTexts)
            if (moduleName.rfind(g.module, 0) == 0 && g.dialog == dialogId) {
                WCHAR text[512] = {};
                if (!g.text && LoadStringW(module, g.string, text, 512) <= 0)
                    faults.push_back(where + ": no string " + std::to_string(g.string));
                SetDlgItemTextW(dlg, g.control, g.text ? g.text : text);
            }
        std::u16string drawn;
        vkr::gdi::recordText(nullptr, &drawn);
        vkr::robot::Image img = vkr::robot::picture(dlg);
        vkr::gdi::recordText(nullptr, nullptr);
        std::string file = moduleName + "_" + std::to_string(lang) + "_" + name(id) + ".png";
        vkr::png::write(out / file, img.width, img.height, img.pixels);
        RECT client{};
        GetClientRect(dlg, &client);
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, (HFONT)SendMessageW(dlg, WM_GETFONT, 0, 0));
        std::vector<std::u16string> asIs; // texts shown without mnemonics
        std::vector<std::pair<int, RECT>> buttons;
        for (HWND c : kids) {
            DWORD style = styleOf(c);
            if (!(style & WS_VISIBLE))
                continue;
            int cid = GetDlgCtrlID(c);
            RECT r{};
            GetWindowRect(c, &r);
            MapWindowPoints(nullptr, dlg, (POINT*)&r, 2);
            // A drop-down combo box's window reaches to the bottom of its list; what shows is its field.
            if (is(c, u"ComboBox") && (style & 3) != CBS_SIMPLE)
                r.bottom = std::min<LONG>(r.bottom,
                                          r.top + (LONG)SendMessageW(c, CB_GETITEMHEIGHT, (WPARAM)-1, 0) + 4);
            if (r.left < 0 || r.top < 0 || r.right > client.right || r.bottom > client.bottom)
                fault(where, cid, "inside", "lies outside its dialog", moduleName, dialogId);
            Fit fit = textFit(c, dc);
            if (fit.checked && (fit.need.cx > fit.room.cx || fit.need.cy > fit.room.cy))
                fault(where, cid, "fit",
                      "\"" + vkr::toUtf8(textOf(c)) + "\" needs " + std::to_string(fit.need.cx) + "x" +
                          std::to_string(fit.need.cy) + " in " + std::to_string(fit.room.cx) + "x" +
                          std::to_string(fit.room.cy),
                      moduleName, dialogId);
            if (is(c, u"Edit") || (is(c, u"Static") && (style & SS_NOPREFIX)))
                asIs.push_back(textOf(c));
            if (is(c, u"Static") &&
                ((style & SS_TYPEMASK) == SS_BITMAP || (style & SS_TYPEMASK) == SS_ICON)) {
                bool picture = SendMessageW(c, STM_GETIMAGE, IMAGE_BITMAP, 0) ||
                               SendMessageW(c, STM_GETIMAGE, IMAGE_ICON, 0) ||
                               SendMessageW(c, STM_GETICON, 0, 0);
                if (!picture)
                    fault(where, cid, "picture", "names no picture it has", moduleName, dialogId);
            }
            bool list = is(c, u"ListBox") || is(c, WC_LISTVIEWW) ||
                        (is(c, u"ComboBox") && SendMessageW(c, CB_GETCURSEL, 0, 0) >= 0);
            if (list) {
                RECT inner = r;
                InflateRect(&inner, -2, -2);
                if (is(c, WC_LISTVIEWW) && (style & LVS_TYPEMASK) == LVS_REPORT &&
                    !(style & LVS_NOCOLUMNHEADER))
                    inner.top += VKR_LV_HEADER_HEIGHT;
                if (is(c, u"ComboBox"))
                    inner.right -= 18;
                if (inner.bottom > inner.top && inner.right > inner.left && inkPixels(img, inner) == 0)
                    fault(where, cid, "items", "draws none of its items", moduleName, dialogId);
            }
            UINT kind = style & BS_TYPEMASK;
            if (is(c, u"Button") && (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) && !textOf(c).empty())
                buttons.push_back({cid, r});
        }
        // Buttons without a text are places the procedure fills, one of several that share a place.
        for (size_t a = 0; a < buttons.size(); ++a)
            for (size_t b = a + 1; b < buttons.size(); ++b) {
                RECT both{};
                if (IntersectRect(&both, &buttons[a].second, &buttons[b].second))
                    fault(where, buttons[a].first, "overlap",
                          "lies on button " + std::to_string(buttons[b].first), moduleName, dialogId);
            }
        // What was drawn shows no '&' but where a control shows its text as it is.
        for (size_t at = drawn.find(u'&'); at != std::u16string::npos; at = drawn.find(u'&', at + 1)) {
            size_t from = drawn.rfind(u' ', at) == std::u16string::npos ? 0 : drawn.rfind(u' ', at) + 1;
            std::u16string word = drawn.substr(from, drawn.find(u' ', at) - from);
            bool fine = false;
            for (const auto& s : asIs)
                fine |= s.find(word) != std::u16string::npos;
            if (!fine)
                fault(where, 0, "ampersand", "shows \"" + vkr::toUtf8(word) + "\"", moduleName, dialogId);
        }
        DeleteDC(dc);
        DestroyWindow(dlg);
    }
};

TEST(Gallery, EveryDialogOfThePackageIsDrawnWhole) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    Gallery gallery;
    gallery.out = VKR_GALLERY_DIR;
    fs::remove_all(gallery.out);
    fs::create_directories(gallery.out);
    gallery.host =
        CreateWindowExW(0, u"#32770", u"host", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    for (const char* file : kModules) {
        fs::path path = fs::path(VKR_MODULE_DIR) / file;
        HMODULE module =
            LoadLibraryExW(vkr::toUtf16(path.string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(module) << path;
        std::vector<LPCWSTR> ids;
        EnumResourceNamesW(
            module, RT_DIALOG,
            [](HMODULE, LPCWSTR, LPWSTR id, LONG_PTR p) -> BOOL {
                auto* v = (std::vector<LPCWSTR>*)p;
                v->push_back(IS_INTRESOURCE(id) ? id : (LPCWSTR) new std::u16string(id));
                return TRUE;
            },
            (LONG_PTR)&ids);
        EXPECT_FALSE(ids.empty()) << file << " has dialogs";
        std::string stem = fs::path(file).stem().string();
        for (LPCWSTR id : ids) {
            LPCWSTR real = IS_INTRESOURCE(id) ? id : ((std::u16string*)id)->c_str();
            std::vector<WORD> langs;
            EnumResourceLanguagesW(
                module, RT_DIALOG, real,
                [](HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR p) -> BOOL {
                    ((std::vector<WORD>*)p)->push_back(lang);
                    return TRUE;
                },
                (LONG_PTR)&langs);
            for (WORD lang : langs)
                gallery.show(module, stem, real, lang);
        }
        for (LPCWSTR id : ids)
            if (!IS_INTRESOURCE(id))
                delete (std::u16string*)id;
        FreeLibrary(module);
    }
    DestroyWindow(gallery.host);
    EXPECT_GT(gallery.dialogs, 100);
    std::string all;
    for (const auto& f : gallery.faults)
        all += "  " + f + "\n";
    EXPECT_TRUE(gallery.faults.empty()) << gallery.faults.size() << " faults in " << gallery.dialogs
                                        << " dialogs (pictures in " << gallery.out << "):\n"
                                        << all;
}

} // namespace
