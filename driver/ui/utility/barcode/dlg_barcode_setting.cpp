// The barcode and symbol settings dialog: storing the work record as a barcode font entry and back, the
// snapshot Cancel restores, and the dialog frame.
#include "dlg_barcode_setting.h"

#include "barcode_ctrl.h"
#include "barcode_model.h"
#include "two_dimensional_groups.h"
#include "entry/c_ox_res.h"
#include "pages/drawing_helpers.h"
#include "settings/c_data.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace barcode {

namespace {

template <typename Params>
Params BarcodeSettingParamsOf(const BarcodeFontEntry& entry) {
    Params params;
    std::memcpy(&params, entry.params, sizeof params);
    return params;
}

template <typename Params>
void StoreParams(BarcodeFontEntry* entry, const Params& params) {
    std::memcpy(entry->params, &params, sizeof params);
}

// EAN-13 and EAN-8 with their text printed carry the quiet zone in the symbol itself.
bool QuietZoneInHri(int32_t type, int32_t hriPosition) { return (type == 2 || type == 3) && hriPosition != 0; }

} // namespace

int BuildBarcodeFontEntry(const BarcodeWorkRecord& work, const SymbolHeights& heights,
                          BarcodeFontEntry* entry, int32_t type) {
    entry->mark = 1;
    if (FindSymbology(type) == nullptr)
        return 0;
    entry->kind = IsLinearType(type) ? kKindBarcode : kKindSymbol;
    entry->fontValue = uint32_t(type);
    entry->value80 = uint16_t(work.Rotation);
    entry->value84 = uint32_t(work.HexInput);
    int32_t height = heights.entry[0];
    switch (ParameterGroupOfType(type)) {
    case ParameterGroup::Linear: {
        LinearParams p{};
        p.hriPosition = work.HriPosition;
        p.hriFont = work.HriFont;
        p.module = work.ModuleWidth;
        p.barHeight = work.BarHeight;
        p.characterSpacing = work.CharacterSpacing;
        p.elementRatio = work.ElementRatio;
        p.adjustBarWidth = work.BarWidthAdjust;
        p.composite = (type >= 4 && type <= 8) || type == 14 || type == 15 ? 0 : work.Composite;
        p.minimizeWidth = type == 8 ? work.MinimizeWidth : 0;
        if (QuietZoneInHri(type, work.HriPosition))
            p.quietZone = 1;
        else if (type >= 10 && type <= 13)
            p.quietZone = work.Composite != 0 ? work.QuietZone : 0;
        else if (type == 15)
            p.quietZone = 0;
        else
            p.quietZone = work.QuietZone;
        StoreParams(entry, p);
        height = p.composite == 1 ? heights.entry[2] : work.SymbolHeight;
        break;
    }
    case ParameterGroup::Pdf417:
        StoreParams(entry, Pdf417Params{work.PdfColumns, work.PdfRows, work.PdfEccLevel, work.PdfModuleWidth,
                                        work.PdfModuleHeight, work.PdfTruncate, work.QuietZone, {}});
        break;
    case ParameterGroup::QrCode: {
        QrParams p{};
        p.eccLevel = work.QrEccLevel;
        p.model = work.QrModel;
        p.version = work.QrVersion;
        p.module = work.QrModule;
        p.quietZone = work.QuietZone;
        StoreParams(entry, p);
        break;
    }
    case ParameterGroup::MaxiCode: {
        MaxiCodeParams p{};
        p.mode = work.MaxiCodeMode;
        p.quietZone = work.QuietZone;
        StoreParams(entry, p);
        break;
    }
    case ParameterGroup::DataBar: {
        const int32_t quietZone = work.Composite != 0 ? work.QuietZone : 0;
        if (type == 262)
            StoreParams(entry, DataBarExpandedParams{work.DataBarSegments, work.DataBarModule, work.Composite,
                                                     quietZone, {}});
        else
            StoreParams(entry, DataBarStackedParams{work.DataBarModule, work.Composite, quietZone, {}});
        height = work.Composite == 1 ? heights.entry[2] : heights.entry[0];
        break;
    }
    case ParameterGroup::Aztec: {
        AztecParams p{};
        p.symbolType = work.AztecType;
        p.minimizeLayers = work.AztecLayersMinimize;
        p.layers = work.AztecLayers;
        p.eccDefault = work.AztecEccDefault;
        p.eccPercent = work.AztecEccPercent;
        p.cellSize = work.AztecCellSize;
        StoreParams(entry, p);
        break;
    }
    case ParameterGroup::DataMatrix: {
        DataMatrixParams p{};
        p.cellSize = work.DmCellSize;
        p.quietZone = work.QuietZone;
        if (type == 264) {
            p.shape = 0;
            p.minimize = work.DmSizeMinimize;
            p.cells = work.DmCells;
        } else {
            p.shape = 1;
            p.minimizeHorizontal = work.DmRectMinimize;
            p.horizontalCells = work.DmRectHorizontal;
            p.verticalCells = work.DmRectVertical;
        }
        StoreParams(entry, p);
        break;
    }
    case ParameterGroup::None:
        return 0;
    }
    entry->value132 = uint32_t(height);
    return 1;
}

void LoadRecordFromEntry(const BarcodeFontEntry& entry, BarcodeWorkRecord& work) {
    const int32_t type = int32_t(entry.fontValue);
    work.Reloaded = 1;
    work.SymbolType = type;
    work.Rotation = int16_t(entry.value80);
    work.HexInput = int32_t(entry.value84);
    switch (ParameterGroupOfType(type)) {
    case ParameterGroup::Linear: {
        const auto p = BarcodeSettingParamsOf<LinearParams>(entry);
        work.HriPosition = p.hriPosition;
        work.HriFont = p.hriFont;
        work.ModuleWidth = p.module;
        work.BarHeight = p.barHeight;
        work.CharacterSpacing = p.characterSpacing;
        work.ElementRatio = p.elementRatio;
        work.BarWidthAdjust = p.adjustBarWidth;
        work.Composite = p.composite;
        work.MinimizeWidth = p.minimizeWidth;
        work.QuietZone = QuietZoneInHri(type, p.hriPosition) || type == 15 ? 0 : p.quietZone;
        break;
    }
    case ParameterGroup::Pdf417: {
        const auto p = BarcodeSettingParamsOf<Pdf417Params>(entry);
        work.Composite = 0;
        work.PdfColumns = p.columns;
        work.PdfRows = p.rows;
        work.PdfEccLevel = p.eccLevel;
        work.PdfModuleWidth = p.moduleWidth;
        work.PdfModuleHeight = p.moduleHeight;
        work.PdfTruncate = p.truncated;
        work.QuietZone = p.quietZone;
        break;
    }
    case ParameterGroup::QrCode: {
        const auto p = BarcodeSettingParamsOf<QrParams>(entry);
        work.Composite = 0;
        work.QrEccLevel = p.eccLevel;
        work.QrModel = p.model;
        work.QrVersion = p.version;
        work.QrModule = p.module;
        work.QuietZone = p.quietZone;
        break;
    }
    case ParameterGroup::MaxiCode: {
        const auto p = BarcodeSettingParamsOf<MaxiCodeParams>(entry);
        work.Composite = 0;
        work.MaxiCodeMode = p.mode;
        work.QuietZone = p.quietZone;
        break;
    }
    case ParameterGroup::DataBar:
        if (type == 262) {
            const auto p = BarcodeSettingParamsOf<DataBarExpandedParams>(entry);
            work.DataBarSegments = p.segments;
            work.DataBarModule = p.module;
            work.Composite = p.composite;
            work.QuietZone = p.quietZone;
        } else {
            const auto p = BarcodeSettingParamsOf<DataBarStackedParams>(entry);
            work.DataBarModule = p.module;
            work.Composite = p.composite;
            work.QuietZone = p.quietZone;
        }
        break;
    case ParameterGroup::Aztec: {
        const auto p = BarcodeSettingParamsOf<AztecParams>(entry);
        work.Composite = 0;
        work.QuietZone = 0;
        work.AztecType = p.symbolType;
        work.AztecLayersMinimize = p.minimizeLayers;
        work.AztecLayers = p.layers;
        work.AztecEccDefault = p.eccDefault;
        work.AztecEccPercent = p.eccPercent;
        work.AztecCellSize = p.cellSize;
        break;
    }
    case ParameterGroup::DataMatrix: {
        const auto p = BarcodeSettingParamsOf<DataMatrixParams>(entry);
        work.Composite = 0;
        work.QuietZone = p.quietZone;
        work.DmCellSize = p.cellSize;
        if (entry.mark == 0) {
            // Older entries keep a size index where newer ones keep the cell count.
            work.DmSizeMinimize = p.minimize;
            if (const int cells = DataMatrixCellsFromIndex(p.cells); cells != 0)
                work.DmCells = cells;
        } else if (entry.mark == 1) {
            work.DmShape = p.shape;
            if (p.shape == 0) {
                work.DmSizeMinimize = p.minimize;
                work.DmCells = p.cells;
            } else if (p.shape == 1) {
                work.DmRectMinimize = p.minimizeHorizontal;
                work.DmRectHorizontal = p.horizontalCells;
                work.DmRectVertical = p.verticalCells;
            }
        }
        break;
    }
    case ParameterGroup::None:
        break;
    }
}

UserDataSnapshot TakeUserDataSnapshot(CUcf& store) {
    UserDataSnapshot snapshot;
    int total = 0;
    if (!store.GetBarcodeFontTotal(&total))
        return snapshot;
    snapshot.barcodeFontsTaken = true;
    for (int i = 0; i < total; ++i) {
        BarcodeFontEntry entry{};
        if (!store.GetBarcodeFontAt(WORD(i), &entry)) {
            // A list that cannot be read whole is not put back: Cancel leaves it as it is.
            snapshot.barcodeFonts.clear();
            snapshot.barcodeFontsTaken = false;
            break;
        }
        snapshot.barcodeFonts.push_back(entry);
    }
    snapshot.replacementsTaken = true;
    for (WORD i = 0; i < store.ReplacementCount(); ++i) {
        const FontReplacementEntry* entry = store.FontReplacementAt(i);
        if (entry == nullptr) {
            snapshot.replacements.clear();
            snapshot.replacementsTaken = false;
            break;
        }
        snapshot.replacements.push_back(*entry);
    }
    return snapshot;
}

void RestoreUserDataSnapshot(CUcf& store, const UserDataSnapshot& snapshot) {
    if (snapshot.barcodeFontsTaken) {
        int total = 0;
        store.GetBarcodeFontTotal(&total);
        for (int i = total - 1; i >= 0; --i) {
            BarcodeFontEntry entry{};
            if (store.GetBarcodeFontAt(WORD(i), &entry))
                store.DeleteBarcodeFont(entry.id);
        }
        for (const BarcodeFontEntry& entry : snapshot.barcodeFonts) {
            BarcodeFontEntry copy = entry;
            store.AddBarcodeFont(&copy, CUcf::kFlagKeepId);
        }
    }
    if (snapshot.replacementsTaken) {
        for (int i = int(store.ReplacementCount()) - 1; i >= 0; --i)
            if (const FontReplacementEntry* entry = store.FontReplacementAt(WORD(i)); entry != nullptr)
                store.DeleteFontReplacement(entry->id, 0);
        for (const FontReplacementEntry& entry : snapshot.replacements)
            store.AddFontReplacement(&entry, 0);
    }
}

// The dialog frame.

namespace {

constexpr int kDialogId = 7500;
constexpr int kAddButton = 7630, kDeleteButton = 7631, kOkButton = 7632, kCancelButton = 7633, kHelpButton = 7634;
constexpr int kPrintButton = 7514, kSizeDisplayButton = 7640, kTestText = 7513, kRecommendedText = 7629;
constexpr int kFontListBox = 7504, kBarcodeSettingTypeList = 7508;
constexpr int kAddText = 17582, kSaveText = 17581;
constexpr int kKillFocus = 512, kSelChange = 1;

// The symbology groups by slot, in the order the dialog makes them; the font list is made by the frame.
constexpr GroupMaker kMakers[kFontList] = {MakeBarcodeCtrl, MakeQrCodeCtrl, MakePdf417Ctrl,    MakeDataBarCtrl,
                                           MakeMaxiCodeCtrl, MakeAztecCtrl,  MakeDataMatrixCtrl};
constexpr int kElementRatioSpin = 7538, kSpacingSpin = 7541;

// Who receives a command: a slot, or the common-settings or test-print group; `recompose` names the
// notification code after which a change recomposes the test text (-1 never).
enum class Target : uint8_t { Group, Common, TestPrint };
struct CommandRow {
    int first, last;
    Target target;
    GroupSlot slot;
    int recompose;
};
constexpr CommandRow kCommands[] = {
    {7502, 7502, Target::Group, kFontList, 1},   {7504, 7504, Target::Group, kFontList, 1},
    {7506, 7506, Target::Group, kFontList, -1},  {7508, 7508, Target::Group, kFontList, 1},
    {7513, 7513, Target::TestPrint, kSlots, -1}, {7517, 7517, Target::Common, kSlots, -1},
    {7518, 7518, Target::Common, kSlots, 0},     {7519, 7519, Target::Common, kSlots, 0},
    {7520, 7520, Target::Common, kSlots, -1},
    {7523, 7523, Target::Group, kLinear, -1},    {7527, 7527, Target::Group, kLinear, -1},
    {7533, 7533, Target::Group, kLinear, -1},    {7535, 7535, Target::Group, kLinear, -1},
    {7537, 7537, Target::Group, kLinear, -1},    {7540, 7540, Target::Group, kLinear, -1},
    {7641, 7641, Target::Group, kLinear, -1},    {7649, 7649, Target::Group, kLinear, 0},
    {7552, 7552, Target::Group, kPdf417, -1},    {7556, 7556, Target::Group, kPdf417, -1},
    {7560, 7561, Target::Group, kPdf417, -1},    {7563, 7563, Target::Group, kPdf417, -1},
    {7567, 7567, Target::Group, kPdf417, -1},
    {7572, 7572, Target::Group, kQrCode, 1},     {7574, 7574, Target::Group, kQrCode, -1},
    {7576, 7576, Target::Group, kQrCode, -1},    {7583, 7583, Target::Group, kQrCode, -1},
    {7587, 7587, Target::Group, kQrCode, -1},
    {7591, 7591, Target::Group, kMaxiCode, 1},
    {7594, 7594, Target::Group, kDataBar, -1},   {7598, 7598, Target::Group, kDataBar, -1},
    {7603, 7603, Target::Group, kAztec, -1},     {7605, 7605, Target::Group, kAztec, -1},
    {7609, 7611, Target::Group, kAztec, -1},     {7614, 7616, Target::Group, kAztec, -1},
    {7621, 7621, Target::Group, kDataMatrix, -1}, {7625, 7627, Target::Group, kDataMatrix, -1},
    {7644, 7644, Target::Group, kDataMatrix, -1}, {7646, 7648, Target::Group, kDataMatrix, -1},
};

struct UpDownRow {
    int first, last;
    GroupSlot slot;
};
constexpr UpDownRow kUpDowns[] = {
    {7524, 7524, kLinear}, {7528, 7528, kLinear},  {7553, 7553, kPdf417}, {7557, 7557, kPdf417},
    {7564, 7564, kPdf417}, {7568, 7568, kPdf417},  {7577, 7577, kQrCode}, {7584, 7584, kQrCode},
    {7606, 7606, kAztec},  {7612, 7612, kAztec},   {7617, 7617, kAztec},
};

// The typed values a group commits before an entry is stored, by type.
struct CommitPair {
    int control, code;
};
struct CommitRow {
    int firstType, lastType;
    GroupSlot slot;
    CommitPair pairs[5];
};
constexpr CommitRow kCommits[] = {
    {257, 257, kPdf417, {{7552, kKillFocus}, {7556, kKillFocus}, {7563, kKillFocus}, {7567, kKillFocus},
                         {7560, kSelChange}}},
    {258, 258, kQrCode, {{7576, kKillFocus}, {7583, kKillFocus}}},
    {259, 259, kMaxiCode, {{7591, kSelChange}}},
    {260, 261, kDataBar, {{7594, kKillFocus}}},
    {262, 262, kDataBar, {{7594, kKillFocus}, {7598, kSelChange}}},
};

void SetButton(HWND dialog, int id, bool enabled) {
    if (HWND button = GetDlgItem(dialog, id); button != nullptr)
        EnableWindow(button, enabled ? TRUE : FALSE);
}

} // namespace

CDlgBarcodeSetting::~CDlgBarcodeSetting() = default;

BarcodeWorkRecord* CDlgBarcodeSetting::Work() const {
    return WorkRecordOf(pageState != nullptr ? pageState->settings : nullptr);
}

void CDlgBarcodeSetting::ResetWorkRecord() {
    if (BarcodeWorkRecord* work = Work(); work != nullptr)
        ResetBarcodeWorkRecord(*pageState->settings, *work);
}

void CDlgBarcodeSetting::ShowRecommendedText(int controlId) {
    BarcodeWorkRecord* work = Work();
    if (work == nullptr || pageState->resources == nullptr)
        return;
    if (controlId != 0) {
        HWND control = GetDlgItem(window, controlId);
        if (control != nullptr && !IsWindowEnabled(control))
            return;
    }
    const int id = RecommendedTextId(work->SymbolType, controlId);
    WCHAR text[512] = {};
    if (HINSTANCE language = pageState->resources->LanguageModule(); language != nullptr && id != 0)
        LoadStringW(language, UINT(id), text, 512);
    SetDlgItemTextW(window, kRecommendedText, text);
}

void CDlgBarcodeSetting::OnInitDialog(HWND dialog, PageState* state) {
    CComDlg::OnInitDialog(dialog, state);
    if (state == nullptr || state->settings == nullptr)
        return;
    selection.reset(new (std::nothrow) BarcodeSelection());
    if (selection != nullptr)
        selection->Bind(dialog, state);
    common.reset(new (std::nothrow) CCommonSettingsCtrl(dialog, state, selection.get()));
    if (common != nullptr) {
        common->SetComboItemHeight(7517);
        common->Update();
    }
    testPrint.reset(new (std::nothrow) CTestPrintCtrl(dialog, state));
    for (int slot = 0; slot < kFontList; ++slot)
        if (kMakers[slot] != nullptr && selection != nullptr) {
            groups[slot].reset(kMakers[slot](dialog, state, selection.get()));
            if (slot == kMaxiCode && groups[slot] != nullptr)
                groups[slot]->Update();
        }
    if (selection != nullptr)
        groups[kFontList].reset(new (std::nothrow) CBarcodeFontListCtrl(dialog, state, selection.get(), this));
    pointSize.reset(new (std::nothrow) CPointSizeCtrl(dialog, state));
    if (pointSize != nullptr)
        pointSize->Update();
    if (selection != nullptr)
        selection->DeleteEnabled = 0;
    state->settings->LoadBarcodeFontSettings();
    userData = TakeUserDataSnapshot(*state->settings);
    ResetWorkRecord();
    UpdateAll();
}

void CDlgBarcodeSetting::UpdateAll() {
    if (common != nullptr)
        common->Update();
    if (testPrint != nullptr)
        testPrint->Update();
    for (int slot = 0; slot < kFontList; ++slot)
        if (groups[slot] != nullptr)
            groups[slot]->Update();
    if (pointSize != nullptr && pointSize->settings != nullptr)
        pointSize->Update();
    if (groups[kFontList] != nullptr)
        groups[kFontList]->Update();
    if (BarcodeWorkRecord* work = Work(); work != nullptr)
        work->Reloaded = 0;
    if (selection == nullptr)
        return;
    selection->EntryJustLoaded = 0;
    UpdateButtons();
}

void CDlgBarcodeSetting::UpdateButtons() {
    SetButton(window, kAddButton, selection->Modified == 1);
    WCHAR text[64] = {};
    if (pageState->resources != nullptr)
        if (HINSTANCE language = pageState->resources->LanguageModule(); language != nullptr)
            LoadStringW(language, UINT(selection->IsNew == 1 ? kAddText : kSaveText), text, 64);
    if (text[0] != 0)
        SetDlgItemTextW(window, kAddButton, text);
    SetButton(window, kDeleteButton, selection->DeleteEnabled == 1);
}

void CDlgBarcodeSetting::CommitAll() {
    BarcodeWorkRecord* work = Work();
    if (work == nullptr)
        return;
    const int32_t type = work->SymbolType;
    auto commit = [this](GroupSlot slot, int control, int code) {
        if (groups[slot] != nullptr)
            groups[slot]->OnCommand(control, code);
    };
    if (IsLinearType(type)) {
        commit(kLinear, 7523, kKillFocus);
        commit(kLinear, 7527, kKillFocus);
        if (type >= 4 && type <= 6)
            commit(kLinear, 7537, kKillFocus);
        commit(kLinear, 7533, kSelChange);
        if (type != 2 && type != 3 && work->HriPosition != 0)
            commit(kLinear, 7535, kSelChange);
        if (type == 4 || type == 6)
            commit(kLinear, 7540, kKillFocus);
        return;
    }
    switch (type) {
    case 263:
        commit(kAztec, 7603, kSelChange);
        commit(kAztec, 7605, kKillFocus);
        if (work->AztecLayersMinimize == 0)
            commit(kAztec, 7611, kKillFocus);
        if (work->AztecEccDefault == 0)
            commit(kAztec, 7616, kKillFocus);
        return;
    case 264:
        commit(kDataMatrix, 7621, kKillFocus);
        work->DmShape = 0;
        if (work->DmSizeMinimize == 0)
            commit(kDataMatrix, 7627, kSelChange);
        return;
    case 265:
        commit(kDataMatrix, 7621, kKillFocus);
        work->DmShape = 1;
        commit(kDataMatrix, 7644, kSelChange);
        if (work->DmRectMinimize == 0)
            commit(kDataMatrix, 7648, kSelChange);
        return;
    default:
        break;
    }
    for (const CommitRow& row : kCommits)
        if (type >= row.firstType && type <= row.lastType)
            for (const CommitPair& pair : row.pairs)
                if (pair.control != 0)
                    commit(row.slot, pair.control, pair.code);
}

void CDlgBarcodeSetting::OnCommand(WPARAM wp, LPARAM) {
    const int id = LOWORD(wp), code = HIWORD(wp);
    if (pageState == nullptr || pageState->settings == nullptr)
        return;
    int changed = 0;
    switch (id) {
    case IDCANCEL:
    case kCancelButton:
        if (code == 0)
            OnCancel();
        return;
    case kPrintButton:
        if (code == 0 && testPrint != nullptr)
            testPrint->Print();
        break;
    case kAddButton:
        if (code == 0)
            changed = OnAdd();
        break;
    case kDeleteButton:
        if (code == 0)
            changed = OnDelete();
        break;
    case kOkButton:
        if (code == 0)
            OnOK();
        return;
    case kHelpButton:
        if (code == 0)
            OnHelp(6);
        break;
    case kSizeDisplayButton:
        if (code == 0 && testPrint != nullptr)
            testPrint->ShowSizeDialog();
        break;
    default:
        for (const CommandRow& row : kCommands) {
            if (id < row.first || id > row.last)
                continue;
            if (row.target == Target::Common)
                changed = common != nullptr ? common->OnCommand(id, code) : 0;
            else if (row.target == Target::TestPrint)
                changed = testPrint != nullptr ? testPrint->OnCommand(id, code) : 0;
            else if (groups[row.slot] != nullptr)
                changed = groups[row.slot]->OnCommand(id, code);
            if (changed && id == 7518 && code == 0 && groups[kMaxiCode] != nullptr)
                groups[kMaxiCode]->OnCommand(7518, code); // the MaxiCode group's hexadecimal check
            if (changed && code == row.recompose && testPrint != nullptr)
                testPrint->ComposeSampleText();
            break;
        }
    }
    if (code == 3 || code == 6 || code == 256)
        ShowRecommendedText(id);
    if (changed)
        UpdateAll();
}

void CDlgBarcodeSetting::OnNotify(NMHDR* header, int reserved) {
    if (header == nullptr)
        return;
    const int id = int(header->idFrom);
    for (const UpDownRow& row : kUpDowns)
        if (id >= row.first && id <= row.last) {
            if (groups[row.slot] != nullptr && groups[row.slot]->OnDeltaPos(id, header))
                UpdateAll();
            return;
        }
    if ((id == 7595 || id == 7622) && header->code == UINT(UDN_DELTAPOS)) {
        BarcodeWorkRecord* work = Work();
        if (work == nullptr || selection == nullptr)
            return;
        auto* updown = reinterpret_cast<NMUPDOWN*>(header);
        int32_t& field = id == 7595 ? work->DataBarModule : work->DmCellSize;
        const int low = 3, high = id == 7595 ? 9 : 29;
        const int wanted = updown->iPos + updown->iDelta;
        const int value = wanted > high ? high : wanted < low ? low : wanted;
        if (value != wanted || value != field) {
            field = value;
            updown->iDelta = 0;
        }
        selection->Modified = 1;
        UpdateAll();
        return;
    }
    CComDlg::OnNotify(header, reserved);
}

int CDlgBarcodeSetting::LoadBarcodeFontEntry() {
    BarcodeWorkRecord* work = Work();
    if (work == nullptr || selection == nullptr)
        return 0;
    selection->EntryIndex = -1;
    CData& store = *pageState->settings;
    int total = 0;
    store.GetBarcodeFontTotal(&total);
    for (int i = 0; i < total; ++i) {
        BarcodeFontEntry entry{};
        if (!store.GetBarcodeFontAt(WORD(i), &entry) || lstrcmpW(entry.name, selection->Name) != 0)
            continue;
        selection->EntryIndex = i;
        LoadRecordFromEntry(entry, *work);
        selection->EntryJustLoaded = 1;
        ShowRecommendedText(0);
        return 1;
    }
    return 0;
}

CBarcodeFontListCtrl* CDlgBarcodeSetting::FontList() const {
    return static_cast<CBarcodeFontListCtrl*>(groups[kFontList].get());
}

int CDlgBarcodeSetting::AskUser(UINT buttons, AskKind kind) {
    static constexpr int kTexts[][2] = {{17592, 17591}, {17588, 17587}, {17590, 17589}};
    const int* ids = kTexts[int(kind)];
    WCHAR text[520] = {}, caption[128] = {};
    if (pageState != nullptr && pageState->resources != nullptr)
        if (HINSTANCE language = pageState->resources->LanguageModule(); language != nullptr) {
            LoadStringW(language, UINT(ids[0]), text, 520);
            LoadStringW(language, UINT(ids[1]), caption, 128);
        }
    if (kind == AskKind::Maximum) {
        int maximum = 0;
        pageState->settings->GetBarcodeFontMax(&maximum);
        WCHAR format[520];
        lstrcpynW(format, text, 520);
        wsprintfW(text, format, maximum / 2);
    }
    return MessageBoxW(window, text, caption, buttons);
}

bool CDlgBarcodeSetting::CheckAdd() {
    BarcodeWorkRecord* work = Work();
    CBarcodeFontListCtrl* list = FontList();
    if (work == nullptr || list == nullptr || selection->Name[0] == 0)
        return false;
    CData& store = *pageState->settings;
    selection->OverwriteIndex = -1;
    WORD position = 0;
    if (store.FindBarcodeFontByName(selection->Name, &position) != 0) {
        if (AskUser(MB_OKCANCEL, AskKind::Overwrite) != IDOK)
            return false;
        selection->OverwriteIndex = position;
        selection->IsNew = 0;
    }
    int maximum = 0, barcodes = 0, symbols = 0, total = 0;
    store.GetBarcodeFontMax(&maximum);
    store.GetBarcodeFontKind1Count(&barcodes);
    store.GetBarcodeFontKind2Count(&symbols);
    store.GetBarcodeFontTotal(&total);
    const int16_t kind = work->SymbolType >= 256 ? kKindSymbol : kKindBarcode;
    const int ofKind = kind == kKindSymbol ? symbols : barcodes;
    if (selection->OverwriteIndex == -1) {
        if (ofKind >= maximum / 2) {
            AskUser(MB_OK, AskKind::Maximum);
            return false;
        }
        selection->EntryIndex = total;
        return true;
    }
    const std::vector<int> rows = FontListRows(store, work->DisplayFilter);
    const auto shown = std::find(rows.begin(), rows.end(), selection->OverwriteIndex);
    selection->EntryIndex = shown != rows.end() ? int32_t(shown - rows.begin()) : -1;
    selection->ListIndex = int16_t(selection->EntryIndex);
    const int16_t storedKind = int16_t(store.GetBarcodeFontKind(selection->Name));
    if (storedKind != kind) {
        // The entry keeps its file position but moves to the other kind's block of the list.
        int before = 0;
        for (int i = 0; i < selection->OverwriteIndex; ++i)
            if (const BarcodeFontEntry* e = store.BarcodeFontAt(WORD(i)); e != nullptr && e->kind == kind)
                ++before;
        const int row = kind == kKindBarcode ? before : (work->DisplayFilter == 0 ? barcodes - 1 : 0) + before;
        selection->EntryIndex = row;
        selection->ListIndex = int16_t(row);
    }
    if (ofKind - (storedKind == kind ? 1 : 0) >= maximum / 2) {
        AskUser(MB_OK, AskKind::Maximum);
        selection->Modified = 0;
        selection->IsNew = 0;
        selection->DeleteEnabled = 1;
        UpdateButtons();
        return false;
    }
    return true;
}

bool CDlgBarcodeSetting::StoreEntry() {
    BarcodeWorkRecord* work = Work();
    CBarcodeFontListCtrl* list = FontList();
    if (work == nullptr || list == nullptr)
        return false;
    CData& store = *pageState->settings;
    BarcodeFontEntry entry{};
    if (BuildBarcodeFontEntry(*work, ModelSymbolHeights(store), &entry, work->SymbolType) == 0)
        return false;
    lstrcpynW(entry.name, selection->Name, 32);
    if (store.AddBarcodeFont(&entry, 1) != 1)
        return false;
    if (selection->OverwriteIndex != -1) {
        SendDlgItemMessageW(window, kFontListBox, LB_SETCURSEL, WPARAM(selection->EntryIndex), 0);
        return true;
    }
    const LRESULT row = SendDlgItemMessageW(window, kFontListBox, LB_ADDSTRING, 0, LPARAM(entry.name));
    selection->ListIndex = int16_t(row);
    if (work->DisplayFilter == 0 && entry.kind == kKindBarcode) {
        int barcodes = 0;
        store.GetBarcodeFontKind1Count(&barcodes);
        selection->EntryIndex = barcodes - 1;
        selection->ListIndex = int16_t(barcodes - 1);
        selection->SelectByEntryIndex = 1;
    }
    return true;
}

bool CDlgBarcodeSetting::CheckDelete() {
    if (selection == nullptr || selection->Name[0] == 0)
        return false;
    WORD position = 0;
    if (pageState->settings->FindBarcodeFontByName(selection->Name, &position) == 0)
        return false;
    if (AskUser(MB_OKCANCEL, AskKind::Delete) != IDOK)
        return false;
    selection->EntryIndex = position;
    return true;
}

int CDlgBarcodeSetting::OnAdd() {
    BarcodeWorkRecord* work = Work();
    CBarcodeFontListCtrl* list = FontList();
    if (selection == nullptr || list == nullptr || work == nullptr || !CheckAdd())
        return 0;
    CommitAll();
    if (!StoreEntry())
        return 0;
    selection->Modified = 0;
    selection->DeleteEnabled = 1;
    SetFocus(GetDlgItem(window, kFontListBox));
    work->Reloaded = 1;
    list->FirstFill = list->SelectPending = list->NameChanged = 1;
    pageState->settings->LoadBarcodeFontSettings();
    return 1;
}

int CDlgBarcodeSetting::OnDelete() {
    CBarcodeFontListCtrl* list = FontList();
    if (selection == nullptr || list == nullptr || !CheckDelete())
        return 0;
    CData& store = *pageState->settings;
    // The neighbour as the list shows it before the deletion takes the selection.
    HWND box = GetDlgItem(window, kFontListBox);
    const LRESULT rows = SendMessageW(box, LB_GETCOUNT, 0, 0);
    LRESULT row = -1;
    for (LRESULT r = 0; r < rows; ++r)
        if (SendMessageW(box, LB_GETITEMDATA, WPARAM(r), 0) == selection->EntryIndex)
            row = r;
    WCHAR neighbour[64] = {};
    int16_t neighbourRow = -1;
    if (row >= 0 && rows > 1) {
        const LRESULT shownRow = row == rows - 1 ? row - 1 : row + 1;
        if (SendMessageW(box, LB_GETTEXTLEN, WPARAM(shownRow), 0) < 64)
            SendMessageW(box, LB_GETTEXT, WPARAM(shownRow), LPARAM(neighbour));
        neighbourRow = int16_t(row == rows - 1 ? row - 1 : row);
    }
    int id = 0;
    store.GetBarcodeFontId(WORD(selection->EntryIndex), &id);
    store.DeleteBarcodeFont(id);
    store.DeleteFontReplacement(id, 1);
    selection->Modified = 0;
    selection->DeleteEnabled = 0;
    list->FirstFill = list->SelectPending = list->NameChanged = 1;
    store.LoadBarcodeFontSettings();
    selection->ListIndex = neighbourRow;
    lstrcpynW(selection->Name, neighbour, 32);
    SetFocus(box);
    int total = 0;
    store.GetBarcodeFontTotal(&total);
    if (total > 0)
        LoadBarcodeFontEntry();
    return 1;
}

void CDlgBarcodeSetting::OnOK() {
    ResetWorkRecord();
    userData = {};
    EndDialog(window, IDOK);
}

void CDlgBarcodeSetting::OnCancel() {
    ResetWorkRecord();
    if (pageState != nullptr && pageState->settings != nullptr)
        RestoreUserDataSnapshot(*pageState->settings, userData);
    userData = {};
    CComDlg::OnCancel();
}

INT_PTR CALLBACK CDlgBarcodeSetting::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    CDlgBarcodeSetting* self = DialogObjectFor<CDlgBarcodeSetting>(window, message, kDialogId);
    if (self == nullptr)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        self->OnInitDialog(window, reinterpret_cast<PageState*>(lp));
        return TRUE;
    case WM_DESTROY:
        SetWindowLongPtrW(window, DWLP_USER, 0);
        delete self;
        return TRUE;
    case WM_MEASUREITEM: {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        if (item == nullptr ||
            (item->CtlID != UINT(kFontListBox) && item->CtlID != UINT(kBarcodeSettingTypeList)))
            return FALSE;
        MeasureDialogItemFont(window, item);
        return TRUE;
    }
    case WM_DRAWITEM:
        if (CBarcodeFontListCtrl* list = self->FontList(); list != nullptr)
            list->DrawFontListItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case WM_HSCROLL:
        return TRUE;
    case WM_VSCROLL: {
        const int id = lp != 0 ? GetDlgCtrlID(reinterpret_cast<HWND>(lp)) : 0;
        if ((id == kElementRatioSpin || id == kSpacingSpin) && LOWORD(wp) == SB_THUMBPOSITION &&
            self->groups[kLinear] != nullptr) {
            static_cast<CBarcodeCtrl*>(self->groups[kLinear].get())->OnScroll(id);
            self->UpdateAll();
        }
        return TRUE;
    }
    case WM_NOTIFY:
        self->OnNotify(reinterpret_cast<NMHDR*>(lp), 0);
        return TRUE;
    case WM_COMMAND:
        self->OnCommand(wp, lp);
        return TRUE;
    default:
        return self->HandleMessage(message, wp, lp);
    }
}

} // namespace barcode
