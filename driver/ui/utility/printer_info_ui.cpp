// The Printer and Option Information dialog (6230): the printer ID rows, up to three option information
// groups and the two-sided unit, read from the printer's status reply or the printer's registry key, and
// the settings sheet that makes the printer print them.
#include "utility_dialogs.h"

#include "raw_print_job.h"

#include "c_data.h"
#include "config/c_status_reader.h"
#include "entry/c_ox_res.h"
#include "pages/c_com_dlg.h"
#include "pages/c_com_prop_sheet.h"

#include "vkr/clock.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kIdLabel = 6234, kSheetButton = 6285, kStatusText = 6288;
constexpr int kPrinterInfoOk = 6289, kPrinterInfoCancel = 6290, kPrinterInfoHelp = 6291, kUnitBox = 6293;
constexpr UINT kTextStored = 6350, kTextFromPrinter = 6351, kErrorIdRange = 6354, kErrorOptionRange = 6355;
constexpr UINT kErrorCaption = 6357, kTextWaiting = 6358;
constexpr int kHeadIdValue = 116, kDuplexInfoValue = 265;
constexpr UINT_PTR kStatusTimer = 3;
// The status helper gets this long on the process clock before the stored values are shown instead.
constexpr uint64_t kStatusPollLimitMs = 30000;
constexpr DWORD kSecondRow = 0x4000, kTimeStamp = 0x2000, kHasPrinterId = 0x100;
// Tested against the hide flags. When it is set, the reply is not read even on route 2, and the
// values come from the store.
constexpr DWORD kNoSecondStatusRead = 4;

// One value group: its edits, the separator in front of each edit (0 for none) and its label.
struct ValueGroup {
    // A 0 ends the list early, and loops over it stop there or after eight entries. The ids have
    // gaps (6276 is followed by 6278), so they are listed and not computed.
    int edits[8];
    int separators[8];
    int label;
    int limit; // values are below it
    // The most characters an edit accepts: two are enough for 99, three for 255.
    int length;
};
// The order must match the rows of kGroups, which is indexed with these values.
enum GroupIndex { kRow1, kRow2, kOption1, kOption2, kOption3, kGroupCount };
constexpr ValueGroup kGroups[kGroupCount] = {
    {{6235, 6236, 6237, 6238, 6239, 6240, 6241, 6242},
     {0, 6243, 6244, 6245, 6246, 6247, 6248, 6249},
     kIdLabel,
     100,
     2},
    {{6251, 6252, 6253, 6254, 6255, 6256, 6257, 6258},
     {0, 6259, 6260, 6261, 6262, 6263, 6264, 6265},
     6250,
     100,
     2},
    {{6267, 6268, 6269, 6270}, {0, 6271, 6272, 6273}, 6266, 100, 2},
    {{6275, 6276, 6278, 6279}, {0, 6280, 6281, 6282}, 6274, 256, 3},
    {{6284}, {0}, 6283, 100, 2},
};

// What each display state shows and allows.
struct StateRow {
    UINT text;
    bool values, sheet, ok;
};
// Indexed by CPrinterIdCtrl::state. 0 is waiting, with OK disabled; 1 shows the printer's own
// values read-only; 2 shows stored values and offers the sheet; 3, reached by the sheet button,
// also opens the edits for typing.
constexpr StateRow kStates[] = {
    {kTextWaiting, false, false, false},
    {kTextFromPrinter, false, false, true},
    {kTextStored, false, true, true},
    {kTextStored, true, true, true},
};

// The text of an edit is a value below `limit`: decimal digits only, at least one.
bool ParseValue(const WCHAR* text, int limit, int* out) {
    if (text == nullptr || text[0] == 0)
        return false;
    int value = 0;
    for (const WCHAR* p = text; *p != 0; ++p) {
        if (*p < u'0' || *p > u'9')
            return false;
        value = value * 10 + (*p - u'0');
        // The limit is tested after each digit, so a long text stops before the value can
        // overflow. With a limit of 256, "256" goes 2, 25, 256 and fails, while "255" passes. The
        // output is written only on success.
        if (value >= limit)
            return false;
    }
    *out = value;
    return true;
}

// The constructor settles which groups exist and hides the rest. ShowValues then fills the edits
// and picks the display state, and UpdateControls applies that state, so it has to run after
// ShowValues. OnCommand handles the edits, the sheet button and OK, which validates everything
// before storing anything.
class CPrinterIdCtrl : public CCtrlGroup {
public:
    // In here the name state means the PageState parameter. The member of the same name, the
    // display state, keeps its initial 0.
    CPrinterIdCtrl(HWND dialog, PageState* state) {
        Bind(dialog, state);
        CData& s = *settings;
        secondRow = s.TestPrinterIdFlags(kSecondRow) ? 1 : 0;
        hasId = s.TestPrinterIdFlags(kHasPrinterId) ? 1 : 0;
        n = s.GetPrinterIdCount();
        // A row has eight edits, so a larger count would run past the tables.
        if (n > 8)
            n = 8;
        int count = 0;
        option1 = s.TestOptionInfoFlags(1) ? 1 : 0;
        // The count is 0 when the option is absent or its count cannot be read, and it is cut to
        // the four edits of the group.
        option1Count = int16_t(option1 && s.GetOptionInfoCount1(&count) ? (count > 4 ? 4 : count) : 0);
        option2 = s.TestOptionInfoFlags(2) ? 1 : 0;
        option2Count = int16_t(option2 && s.GetOptionInfoCount2(&count) ? (count > 4 ? 4 : count) : 0);
        option3 = s.TestModelOptionFlags(0x4000) ? 1 : 0;
        for (int g = 0; g < kGroupCount; ++g) {
            const int shown = Count(g);
            // Positions from shown upwards are hidden together with the separator in front of
            // them. With six values, the edits at index 6 and 7 disappear; the label goes only
            // when the whole group is empty.
            for (int k = 0; k < 8 && kGroups[g].edits[k] != 0; ++k) {
                SendDlgItemMessageW(dialog, kGroups[g].edits[k], EM_LIMITTEXT, WPARAM(kGroups[g].length), 0);
                if (k < shown)
                    continue;
                hide(kGroups[g].edits[k]);
                hide(kGroups[g].separators[k]);
            }
            if (shown == 0)
                hide(kGroups[g].label);
        }
        PrinterIdRecord record{};
        // A missing record, or one of another size, is replaced by the default one, so that later
        // reads have something to find.
        if (!ReadStoredRecord(&record)) {
            DefaultRecord(&record);
            s.RegSetById(kHeadIdValue, &record, sizeof record, 0);
        }
    }

    // The values each group shows: 0 for a group the model does not have.
    int Count(int group) const {
        switch (group) {
        case kRow1:
            return hasId ? n : 0;
        case kRow2:
            return hasId && secondRow ? n : 0;
        case kOption1:
            return option1Count;
        case kOption2:
            return option2Count;
        default:
            // The third option has a single edit, so its 0 or 1 flag serves as the count.
            return option3;
        }
    }
    // The second row needs no test, since it has values only when the first row has them.
    bool AnyGroup() const { return Count(kRow1) || Count(kOption1) || Count(kOption2) || Count(kOption3); }

    // Reads into a local copy, so the caller's record is unchanged on failure. The stored size
    // must match the structure exactly.
    bool ReadStoredRecord(PrinterIdRecord* record) {
        PrinterIdRecord read{};
        DWORD size = sizeof read;
        if (settings->RegGetById(kHeadIdValue, &read, &size, 0) != ERROR_SUCCESS || size != sizeof read)
            return false;
        *record = read;
        return true;
    }
    // Puts 50 in each position in use and leaves the others 0. The filled mark and the slot count
    // are set to what ShowValues demands of a printer's record.
    void DefaultRecord(PrinterIdRecord* record) const {
        *record = PrinterIdRecord{};
        record->filled = 1;
        record->inkSlots = DWORD(n);
        for (int i = 0; i < n; ++i) {
            record->row1[i] = 50;
            if (secondRow)
                record->row2[i] = 50;
        }
    }

    void showNumber(int id, long value, bool isSigned) {
        // Sixteen characters hold the longest 32-bit number, eleven characters with its sign, and
        // the terminator.
        WCHAR text[16] = {};
        wsprintfW(text, isSigned ? u"%d" : u"%u", value);
        SetDlgItemTextW(dialog, id, text);
    }

    // Fills the edits from the printer's reply where it has the values, else from the store. `gaveUp`:
    // the status helper did not answer in time, so the stored values stand.
    void ShowValues(bool gaveUp = false) {
        CData& s = *settings;
        std::unique_ptr<CStatusReader> reader(s.CreateStatusReader());
        // Route 2 is the one whose reply is read, and 0 means there is no answer yet. Without a
        // reader, -1 leads to the stored values at once.
        const LONG route = reader ? reader->GetStatusRoute() : -1;
        const bool replyRead = reader && route == 2 && !s.TestHideFlags(kNoSecondStatusRead);
        if (replyRead)
            reader->ReadStatusReply();
        bool fromStore = false;
        if (hasId) {
            PrinterIdRecord record{};
            if (replyRead)
                reader->GetInkLevels(&record);
            // The printer's record is taken whole or not at all. If it reports four slots where
            // this model has six, both rows come from the store.
            if (!replyRead || record.filled == 0 || record.inkSlots != DWORD(n)) {
                if (!ReadStoredRecord(&record))
                    DefaultRecord(&record);
                fromStore = true;
            }
            for (int i = 0; i < n; ++i) {
                showNumber(kGroups[kRow1].edits[i], LONG(record.row1[i]), true);
                if (secondRow)
                    showNumber(kGroups[kRow2].edits[i], LONG(record.row2[i]), true);
            }
        }
        for (int g : {kOption1, kOption2}) {
            const int count = Count(g);
            if (count == 0)
                continue;
            BYTE values[8] = {};
            const bool fromReply = replyRead && (g == kOption1 ? reader->GetInkSlotCodes(values)
                                                               : reader->GetInkColorCodes(values));
            if (!fromReply) {
                // Clears whatever the reader may have written before it failed, so reply bytes do
                // not mix with stored ones.
                std::memset(values, 0, sizeof values);
                if (g == kOption1)
                    s.GetOptionInfo1(values);
                else
                    s.GetOptionInfo2(values);
                fromStore = true;
            }
            for (int i = 0; i < count; ++i)
                showNumber(kGroups[g].edits[i], values[i + 1], false);
        }
        if (option3) {
            DWORD value = 0;
            if (replyRead && reader->record40Present) {
                value = reader->record40Value;
            } else {
                value = s.GetOptionInfo3();
                fromStore = true;
            }
            showNumber(kGroups[kOption3].edits[0], LONG(value), false);
        }
        // One group taken from the store is enough to rule out state 1. While the route is 0 and
        // the wait is not over, the state stays as it was. State 3 gives way only to state 1, so a
        // refresh does not close the edits again after the sheet button.
        if (!fromStore && route == 2)
            state = 1;
        else if ((route != 0 || gaveUp) && state != 3)
            state = 2;
    }

    void UpdateControls() {
        const StateRow& row = kStates[state < 4 ? state : 2];
        for (int g = 0; g < kGroupCount; ++g) {
            const int shown = Count(g);
            // Only positions in use are touched, so hidden controls stay disabled.
            for (int k = 0; k < shown; ++k) {
                EnableWindow(GetDlgItem(dialog, kGroups[g].edits[k]), row.values);
                if (kGroups[g].separators[k] != 0)
                    EnableWindow(GetDlgItem(dialog, kGroups[g].separators[k]), row.values);
            }
            if (shown > 0)
                EnableWindow(GetDlgItem(dialog, kGroups[g].label), row.values);
        }
        EnableWindow(GetDlgItem(dialog, kSheetButton), row.sheet);
        EnableWindow(GetDlgItem(dialog, kPrinterInfoOk), row.ok);
        // Cancel stays available even while the dialog is waiting for the printer.
        EnableWindow(GetDlgItem(dialog, kPrinterInfoCancel), TRUE);
        if (AnyGroup()) {
            WCHAR text[520] = {};
            if (resources != nullptr && resources->LanguageModule() != nullptr)
                LoadStringW(resources->LanguageModule(), row.text, text, 520);
            SetDlgItemTextW(dialog, kStatusText, text);
        }
    }

    void ShowError(UINT textId, int low, int high) {
        WCHAR format[520] = {}, text[600] = {}, caption[260] = {};
        HMODULE language = resources != nullptr ? resources->LanguageModule() : nullptr;
        if (language != nullptr) {
            LoadStringW(language, textId, format, 520);
            LoadStringW(language, kErrorCaption, caption, 260);
        }
        wsprintfW(text, format, low, high);
        MessageBox(text, caption, MB_OK | MB_ICONERROR);
    }

    // The value group and position of an edit; false for another control.
    static bool FindEdit(int id, int* group, int* index) {
        // Searches the whole table, hidden edits included, so a caller has to compare the index
        // with Count before it treats the edit as in use.
        for (int g = 0; g < kGroupCount; ++g)
            for (int k = 0; k < 8 && kGroups[g].edits[k] != 0; ++k)
                if (kGroups[g].edits[k] == id) {
                    *group = g;
                    *index = k;
                    return true;
                }
        return false;
    }
    bool ReadEdit(int group, int index, int* value) {
        // When the text is not a valid value, ReadEdit returns false and leaves the output as it
        // was.
        WCHAR text[261] = {};
        GetDlgItemTextW(dialog, kGroups[group].edits[index], text, 261);
        return ParseValue(text, kGroups[group].limit, value);
    }
    void RangeError(int group) {
        // These bounds repeat the limits in kGroups, 256 for this group and 100 for the others,
        // and must change with them.
        if (group == kOption2)
            ShowError(kErrorOptionRange, 0, 255);
        else
            ShowError(kErrorIdRange, 0, 99);
    }
    // Every value of the groups, in the order their errors are told; false after the first error box.
    bool ValidateAll() {
        for (int g : {kRow1, kRow2, kOption1, kOption3, kOption2})
            for (int k = 0; k < Count(g); ++k) {
                int value = 0;
                if (!ReadEdit(g, k, &value)) {
                    RangeError(g);
                    return false;
                }
            }
        return true;
    }

    // Runs after ValidateAll has accepted each edit, which is why the results of ReadEdit are not
    // tested here.
    void Store() {
        CData& s = *settings;
        if (hasId) {
            PrinterIdRecord record{};
            // Starts from the stored record so that positions beyond n and the other fields keep
            // their contents.
            if (!ReadStoredRecord(&record))
                DefaultRecord(&record);
            for (int k = 0; k < n; ++k) {
                int value = 0;
                ReadEdit(kRow1, k, &value);
                record.row1[k] = DWORD(value);
                if (secondRow) {
                    ReadEdit(kRow2, k, &value);
                    record.row2[k] = DWORD(value);
                }
            }
            s.RegSetById(kHeadIdValue, &record, sizeof record, 0);
        }
        for (int g : {kOption1, kOption2}) {
            if (Count(g) == 0)
                continue;
            // The current bytes are loaded first, because only indexes 1 to Count are replaced and
            // the whole array is written back.
            BYTE values[8] = {};
            if (g == kOption1)
                s.GetOptionInfo1(values);
            else
                s.GetOptionInfo2(values);
            for (int k = 0; k < Count(g); ++k) {
                int value = 0;
                ReadEdit(g, k, &value);
                // Validation keeps the value below 256 at most, so the narrowing loses nothing.
                values[k + 1] = BYTE(value);
            }
            if (g == kOption1)
                s.SetOptionInfo1(values);
            else
                s.SetOptionInfo2(values);
        }
        if (option3) {
            int value = 0;
            ReadEdit(kOption3, 0, &value);
            s.SetOptionInfo3(DWORD(value));
        }
    }

    // Options are requested by their flags and not by their counts, so an option whose count could
    // not be read is still asked for.
    CPrinterInfoUI::SheetContent SheetRequest() {
        CPrinterInfoUI::SheetContent c;
        c.preamble = settings->TestModelFlags(0x20);
        c.printerId = hasId != 0;
        c.option1 = option1 != 0;
        c.option2 = option2 != 0;
        c.option3 = option3 != 0;
        c.timeStamp = settings->TestPrinterIdFlags(kTimeStamp);
        return c;
    }

    void PrintSettingsSheet() {
        const WCHAR* printer = settings->GetPrinterName();
        if (printer == nullptr || printer[0] == 0)
            return;
        SYSTEMTIME now{};
        GetLocalTime(&now);
        const std::vector<uint8_t> sheet = CPrinterInfoUI::BuildSettingsSheet(SheetRequest(), now);
        // The printer prints what it got; a failed job is not told, as the printer shows it.
        CRawPrintJob::Send(printer, u"Setting Sheet", sheet.data(), sheet.size());
    }

    // Returns 1 when the values were stored.
    int OnCommand(int id, int notification) {
        int group = 0, index = 0;
        if (notification == EN_KILLFOCUS && FindEdit(id, &group, &index)) {
            int value = 0;
            // Leaving a bad edit only shows the message; focus is not forced back, and OK checks
            // the value again. Edits not in use are skipped.
            if (index < Count(group) && !ReadEdit(group, index, &value))
                RangeError(group);
            return 0;
        }
        if (id == kSheetButton) {
            PrintSettingsSheet();
            // State 3 enables the edits, so that the values on the printed sheet can be typed in.
            state = 3;
            UpdateControls();
            return 0;
        }
        if (id == kPrinterInfoOk) {
            // Nothing is written unless all the groups pass. The 0 returned here keeps the dialog
            // open in PrinterInfoDialog::OnOK.
            if (!ValidateAll())
                return 0;
            Store();
            ShowValues();
            UpdateControls();
            return 1;
        }
        return 0;
    }

    void hide(int id) {
        if (id == 0)
            return;
        // The control is disabled as well as hidden, so that it cannot be reached from the
        // keyboard either.
        EnableWindow(GetDlgItem(dialog, id), FALSE);
        ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
    }

    int16_t state = 0;
    int32_t secondRow = 0, hasId = 0, n = 0;
    int32_t option1 = 0;
    int16_t option1Count = 0;
    int32_t option2 = 0;
    int16_t option2Count = 0;
    int32_t option3 = 0;
};

// The box has three sources, in this order: duplex kind 3 forces it on, the printer's reply
// decides it, or the stored value stands and the user may change it. It is editable only in the
// last case.
class CDuplexUnitCtrl : public CCtrlGroup {
public:
    CDuplexUnitCtrl(HWND dialog, PageState* state) {
        Bind(dialog, state);
        CData& s = *settings;
        if (s.GetDuplexKind() == 3) {
            forced = 1;
        } else {
            DWORD value = 0;
            // A value that cannot be read, or one other than 1, counts as no unit.
            checked =
                s.GetPrinterValue(kDuplexInfoValue, &value, sizeof value, 2) == ERROR_SUCCESS && value == 1;
        }
    }
    void Update() {
        if (forced) {
            checked = 1;
            enabled = 0;
        } else {
            CData& s = *settings;
            std::unique_ptr<CStatusReader> reader(s.CreateStatusReader());
            const bool replyRead =
                reader && reader->GetStatusRoute() == 2 && !s.TestHideFlags(kNoSecondStatusRead);
            if (replyRead)
                reader->ReadStatusReply();
            // What the printer reports overrides the box and is stored at once. Bit 2 carries the
            // answer: a value of 3 ticks the box, a value of 1 clears it.
            if (replyRead && reader->record24Present) {
                enabled = 0;
                checked = (reader->record24Value & 2) ? 1 : 0;
                const DWORD value = DWORD(checked);
                s.SetPrinterValue(kDuplexInfoValue, &value, sizeof value, 2);
            } else {
                // checked is left alone here, so it still holds the stored value or the user's
                // last click.
                enabled = 1;
            }
        }
        CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
        EnableWindow(GetDlgItem(dialog, id), enabled);
    }
    // Keeps the member in step with the click. Otherwise a later Update from the timer would put
    // the old state back on the box.
    void Follow() { checked = IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0; }

    uint16_t id = kUnitBox;
    int32_t checked = 0, enabled = 1, forced = 0;
};

// OnInitDialog starts the status helper and shows the stored values under the waiting text for as
// long as the route is 0. OnTimer polls until the route changes or the time limit passes, then
// refreshes both controls. OnOK stores the values first and the unit second.
class PrinterInfoDialog final : public CComDlg {
public:
    void OnInitDialog(HWND dialog, PageState* state) override {
        CComDlg::OnInitDialog(dialog, state);
        if (state == nullptr || state->settings == nullptr)
            return;
        CData& s = *state->settings;
        pollStart = vkr::clock::nowMs();
        if (std::unique_ptr<CStatusReader> reader(s.CreateStatusReader()); reader != nullptr) {
            reader->LaunchStatusHelperA();
            // Polling starts only when the low word of the result is not 0; otherwise what is
            // shown below is final.
            if (LOWORD(reader->Refresh()) != 0)
                SetTimer(dialog, kStatusTimer, 5, nullptr);
        }
        ids.reset(new (std::nothrow) CPrinterIdCtrl(dialog, state));
        if (ids != nullptr) {
            ids->ShowValues();
            ids->UpdateControls();
        }
        if (s.HasDuplexCapability(2) || s.HasDuplexCapability(3)) {
            unit.reset(new (std::nothrow) CDuplexUnitCtrl(dialog, state));
            if (unit != nullptr)
                unit->Update();
        }
    }

    void OnTimer(WPARAM id) {
        if (id != kStatusTimer || pageState == nullptr)
            return;
        // The timer is stopped on each tick and started again only while there is no answer, so it
        // ends by itself once the values are shown.
        KillTimer(window, kStatusTimer);
        std::unique_ptr<CStatusReader> reader(pageState->settings->CreateStatusReader());
        const LONG route = reader ? reader->GetStatusRoute() : -1;
        // Only a route still at 0 can time out. After 29999 ms the timer is set once more; from
        // 30000 ms on the stored values are accepted.
        const bool gaveUp = route == 0 && vkr::clock::nowMs() - pollStart >= kStatusPollLimitMs;
        if (route == 0 && !gaveUp) {
            SetTimer(window, kStatusTimer, 1, nullptr);
            return;
        }
        if (ids != nullptr) {
            ids->ShowValues(gaveUp);
            ids->UpdateControls();
        }
        if (unit != nullptr)
            unit->Update();
    }

    void OnOK() override {
        // A failed validation leaves the dialog open with neither the values nor the unit stored.
        if (ids != nullptr && !ids->OnCommand(kPrinterInfoOk, 0))
            return;
        CData& s = *pageState->settings;
        // A forced unit is not a choice of the user, so it is not written.
        if (unit != nullptr && !unit->forced) {
            unit->Follow();
            const DWORD value = unit->checked ? 1 : 0;
            s.SetPrinterValue(kDuplexInfoValue, &value, sizeof value, 2);
            // Clearing the box also takes back a two-sided mode that is active, if feature bit 4
            // is set. A ticked box leaves the mode as it is.
            if (!unit->checked && s.IsDuplexActive() && (s.GetFeatureFlags() & 4)) {
                s.SetDuplexMode(1); // one-sided
                s.SetDuplexOptionFlags(0x65, 0);
            }
        }
        End(IDOK);
    }

    void OnCommand(WPARAM wp) {
        if (pageState == nullptr || pageState->settings == nullptr)
            return;
        const int id = LOWORD(wp), code = HIWORD(wp);
        int group = 0, index = 0;
        switch (id) {
        case IDCANCEL:
        case kPrinterInfoCancel:
            OnCancel();
            return;
        case kPrinterInfoOk:
            OnOK();
            return;
        case kPrinterInfoHelp:
            OnHelp(0);
            return;
        case kUnitBox:
            if (unit != nullptr)
                unit->Follow();
            return;
        default:
            // Only the sheet button and known edits are passed on; the OK button reaches the
            // control through OnOK.
            if (ids != nullptr && (id == kSheetButton || CPrinterIdCtrl::FindEdit(id, &group, &index)))
                ids->OnCommand(id, code);
            return;
        }
    }

    std::unique_ptr<CPrinterIdCtrl> ids;
    std::unique_ptr<CDuplexUnitCtrl> unit;
    uint64_t pollStart = 0;
};

} // namespace

// Builds the byte stream in a fixed order: optional preamble, reset and title, a first remote
// block with the requests, a form feed, then a second remote block that closes the job.
std::vector<uint8_t> CPrinterInfoUI::BuildSettingsSheet(const SheetContent& c, const SYSTEMTIME& now) {
    const int groups = int(c.printerId) + int(c.option1) + int(c.option2) + int(c.option3);
    // Adds up the parts: 60 bytes with no extras, and 47 + 27 + 4 * 7 + 30 = 132 with everything.
    // It is only used to reserve memory, but should be kept in step with the commands below.
    const size_t size = 47 + (c.preamble ? 27 : 0) + 7 * size_t(groups) + (c.timeStamp ? 30 : 13);
    std::vector<uint8_t> b;
    b.reserve(size);
    auto add = [&](std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); };
    // Copies without the terminating zero, so the zero byte after the title has to be added
    // separately.
    auto text = [&](const char* s) { b.insert(b.end(), s, s + std::strlen(s)); };
    auto remoteEntry = [&] {
        // The two bytes after the command letters are a length, low byte first, counting what
        // follows: here 8, for one zero and the seven characters of REMOTE1. The other remote
        // commands below count in the same way.
        add({0x1B, '(', 'R', 0x08, 0x00, 0x00});
        text("REMOTE1");
    };
    if (c.preamble) {
        add({0, 0, 0, 0x1B, 0x01});
        text("@OJL 1284.4\n@OJL     \n");
    }
    add({0x1B, '@', 0x1B, '@'});
    text("Printer ID\r\n");
    add({0});
    remoteEntry();
    // The length of 8 covers a zero and seven date bytes. Unlike the length, the year has its high
    // byte first: 2024 gives 07 E8.
    if (c.timeStamp)
        add({'T', 'I', 0x08, 0x00, 0x00, uint8_t(now.wYear >> 8), uint8_t(now.wYear), uint8_t(now.wMonth),
             uint8_t(now.wDay), uint8_t(now.wHour), uint8_t(now.wMinute), uint8_t(now.wSecond)});
    // The position in this array is the number sent to the printer, so the order must not change.
    const bool kinds[4] = {c.printerId, c.option1, c.option2, c.option3};
    for (uint8_t kind = 0; kind < 4; ++kind)
        if (kinds[kind])
            add({'A', 'I', 0x03, 0x00, 0x00, 0x00, kind});
    // Leaves remote mode before the form feed, which would otherwise fall inside the remote
    // commands.
    add({0x1B, 0x00, 0x00, 0x00, 0x0C});
    add({0x1B, '@', 0x1B, '@'});
    remoteEntry();
    add({'L', 'D', 0x00, 0x00});
    // Sent under the same condition as the time command above, so the two appear together or not
    // at all.
    if (c.timeStamp)
        add({'J', 'E', 0x01, 0x00, 0x00});
    add({0x1B, 0x00, 0x00, 0x00});
    return b;
}

INT_PTR CALLBACK CPrinterInfoUI::DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    PrinterInfoDialog* self = DialogObjectFor<PrinterInfoDialog>(window, message, 6230);
    if (self == nullptr)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        self->OnInitDialog(window, reinterpret_cast<PageState*>(lp));
        return TRUE;
    case WM_COMMAND:
        self->OnCommand(wp);
        return TRUE;
    case WM_TIMER:
        self->OnTimer(wp);
        return TRUE;
    case WM_DESTROY:
        // The dialog can be closed while it is still polling, so the timer is stopped before its
        // object is deleted.
        KillTimer(window, kStatusTimer);
        SetWindowLongPtrW(window, DWLP_USER, 0);
        delete self;
        return TRUE;
    default:
        return self->HandleMessage(message, wp, lp);
    }
}
