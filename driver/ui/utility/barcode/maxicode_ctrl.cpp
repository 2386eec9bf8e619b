// The MaxiCode parameter group (type 259).
#include "two_dimensional_groups.h"

#include "entry/c_ox_res.h"
#include "settings/c_data.h"

#include <new>

namespace barcode {

namespace {

// Runs the MaxiCode rows of the barcode dialog: a mode combo filled from the configuration's mode
// table and a mode kept in the work record. Update refreshes the combo from the record, and
// OnCommand writes a new choice back. A notification from control 7518 makes OnCommand test
// whether the stored mode is still on offer. The combo and that test both take their list from
// MaxiCodeModeItems, so they agree on which modes are valid for the current input format.
constexpr int kMaxicodeGroupBox = 7589, kModeLabel = 7590, kMode = 7591;
constexpr int kModeNames = 9410, kMessage = 17593, kCaption = 17594;

} // namespace

std::vector<ComboItem> MaxiCodeModeItems(CCfgDat& cfg, bool hexInput) {
    std::vector<ComboItem> items;
    int count = 0;
    cfg.GetMaxiModeCount(&count);
    for (int i = 0; i < count; ++i) {
        int mode = 0, name = 0;
        // An index without a readable value is skipped, so the list can be shorter than count.
        if (!cfg.GetMaxiModeValue(WORD(i), &mode))
            continue;
        // Modes 2 and 3 carry structured data that is only written in hexadecimal.
        if (!hexInput && (mode == 2 || mode == 3))
            continue;
        cfg.GetMaxiModeName(WORD(i), &name);
        // The item carries the mode number itself, not its index; name index 3 gives text id 9413.
        items.push_back({LPARAM(mode), kModeNames + name});
    }
    return items;
}

CMaxiCodeCtrl::CMaxiCodeCtrl(HWND dialog, PageState* state, BarcodeSelection* selection)
    : CSymbologyGroup(dialog, state, selection) {
    PrepareCombo(kMode);
}

void CMaxiCodeCtrl::Update() {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr ||
        !ShowGroup(kMaxicodeGroupBox, {kModeLabel, kMode}, work->SymbolType == 259))
        return;
    Refill(kMode, MaxiCodeModeItems(*settings, work->HexInput == 1), work->MaxiCodeMode);
}

int CMaxiCodeCtrl::OnCommand(int controlId, int code) {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr)
        return 0;
    if (controlId == 7518)
        return CheckModeForHexInput() ? 1 : 0;
    if (controlId != kMode || code != CBN_SELCHANGE)
        return 0;
    return StoreSelection(kMode, work->MaxiCodeMode);
}

bool CMaxiCodeCtrl::CheckModeForHexInput() {
    BarcodeWorkRecord* work = Work();
    if (!Ready() || work == nullptr)
        return false;
    // With mode 2 stored and HexInput 0 the list lacks mode 2, so the loop finds nothing and the
    // message and replacement follow.
    for (const ComboItem& item : MaxiCodeModeItems(*settings, work->HexInput == 1))
        if (item.value == work->MaxiCodeMode)
            return false;
    WCHAR text[520] = {}, caption[128] = {};
    if (HINSTANCE language = Language(); language != nullptr) {
        LoadStringW(language, kMessage, text, 520);
        LoadStringW(language, kCaption, caption, 128);
    }
    ::MessageBoxW(dialog, text, caption, MB_OK);
    // Stays -1 when no index has both the flag and a readable value.
    int16_t mode = -1;
    int count = 0;
    settings->GetMaxiModeCount(&count);
    for (int i = 0; i < count; ++i) {
        int value = 0;
        if (settings->TestMaxiModeFlags(WORD(i), 1) && settings->GetMaxiModeValue(WORD(i), &value)) {
            mode = int16_t(value);
            break;
        }
    }
    work->MaxiCodeMode = mode;
    return true;
}

CBarcodeGroup* MakeMaxiCodeCtrl(HWND dialog, PageState* state, BarcodeSelection* selection) {
    return new (std::nothrow) CMaxiCodeCtrl(dialog, state, selection);
}

} // namespace barcode
