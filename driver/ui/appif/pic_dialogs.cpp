// The driver's document properties dialog over the instance's settings: from the first page for
// PIC_PrintDialog, from a chosen page for the function table's page dialog.
#include "pic_instance.h"

#include "c_data_wrapper_for_pic.h"
#include "pic_result.h"

#include <winddiui.h>

namespace {

constexpr DWORD kDialogMode = DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER;
static_assert(kDialogMode == 14);

// The dialog on a working buffer that is its input and its output; 1 OK, 2 cancel, 0 a failed call.
LONG runDialog(PicInstance& in, HWND window, std::vector<uint8_t>& working) {
    PicPrinterHandle p(in);
    if (p.code != kPicSuccess)
        return 0;
    std::u16string name = in.boundPrinterName;
    auto* dm = reinterpret_cast<DEVMODEW*>(working.data());
    const LONG result = DocumentPropertiesW(window, p.handle, name.data(), dm, dm, kDialogMode);
    return result == IDOK || result == IDCANCEL ? result : 0;
}

} // namespace

int32_t PicInstance::RunPropertiesDialog(bool* confirmed, bool* adjusted) {
    *confirmed = false;
    *adjusted = false;
    std::vector<uint8_t> working;
    if (const int32_t code = SnapshotDevMode(working); code != kPicSuccess)
        return code;
    const LONG result = runDialog(*this, GetForegroundWindow(), working);
    if (result == 0)
        return kPicPrinterFailure;
    // On cancel the driver gives back the buffer as it came in; the paper is chosen again from it.
    const int32_t load = LoadDevModeW(reinterpret_cast<const DEVMODEW*>(working.data()), false, false, result == IDCANCEL);
    if (load != kPicSuccess && load != kPicAdjusted)
        return load;
    *confirmed = result == IDOK;
    *adjusted = load == kPicAdjusted;
    return load;
}

int32_t PicInstance::RefreshAfterDialog() {
    if (const int32_t code = ReapplyHeldValues(true); code != kPicSuccess)
        return code;
    if (const int32_t code = WithReason(refreshA, [&] { return RefreshData(); }); code != kPicSuccess)
        return code;
    return ReapplyHeldValues(false);
}

int32_t PicInstance::PrintDialog(int32_t* outcome) {
    if (!outcome)
        return kPicBadArgument;
    *outcome = 2;
    bool confirmed = false, adjusted = false;
    const int32_t result = RunPropertiesDialog(&confirmed, &adjusted);
    if (!confirmed)
        return result;
    if (const int32_t code = RefreshAfterDialog(); code != kPicSuccess)
        return code;
    *outcome = 1;
    return adjusted ? kPicAdjusted : kPicSuccess;
}

int32_t PicInstance::ShowPropertiesAtPage(PicPropertiesRequest* request) {
    if (!request)
        return kPicBadArgument;
    request->outcome = 2;
    if (!settingsAdapter)
        return kPicNotReady;
    const int32_t kind = request->startPageKind;
    if (!request->window || kind < 1 || kind > 4 || (kind == 4 && CurrentValue(8) != 4))
        return kPicBadArgument;
    bool confirmed = false, adjusted = false;
    const int32_t result =
        RunPropertiesDialogAtPage(static_cast<HWND>(request->window), kind, &confirmed, &adjusted);
    if (!confirmed)
        return result;
    if (const int32_t code = WithReason(refreshC, [&] { return RefreshData(); }); code != kPicSuccess)
        return code;
    request->outcome = 1;
    return adjusted ? kPicAdjusted : kPicSuccess;
}

int32_t PicInstance::RunPropertiesDialogAtPage(HWND window, int32_t kind, bool* confirmed, bool* adjusted) {
    *confirmed = false;
    *adjusted = false;
    std::vector<uint8_t> before, working;
    if (const int32_t code = SnapshotDevMode(before); code != kPicSuccess)
        return code;
    if (const int32_t code = settingsAdapter->SetDialogStartMarker(kind); code != kPicSuccess)
        return PicAdapterFailure(code);
    // Whatever the dialog ends in, the marker does not outlive it; a load rebuilds the settings, so
    // the marker is cleared in the settings the dialog leaves.
    auto clearMarker = [&] {
        if (settingsAdapter)
            settingsAdapter->SetDialogStartMarker(1);
    };
    if (const int32_t code = SnapshotDevMode(working); code != kPicSuccess) {
        clearMarker();
        return code;
    }
    const LONG result = runDialog(*this, window, working);
    if (result == 0) {
        clearMarker();
        return kPicPrinterFailure;
    }
    const std::vector<uint8_t>& taken = result == IDOK ? working : before;
    const int32_t load =
        LoadDevModeW(reinterpret_cast<const DEVMODEW*>(taken.data()), false, false, result == IDCANCEL);
    clearMarker();
    if (load != kPicSuccess && load != kPicAdjusted)
        return load;
    *confirmed = result == IDOK;
    *adjusted = load == kPicAdjusted;
    return load;
}
