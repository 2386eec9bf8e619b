// The whole DEVMODE in and out of a bound instance, and the write of the instance's settings into the
// printer's own (the user's default DEVMODE in the spooler).
#include "pic_instance.h"

#include "c_data_wrapper_for_pic.h"
#include "pic_result.h"

#include <winspool.h>

#include <new>

namespace {

// The size passed in is the buffer's capacity: a buffer too small gets nothing and learns the size.
template <class DM, class Get> int32_t copyOut(DM* buffer, int32_t* size, Get get) {
    if (!size)
        return kPicBadArgument;
    int32_t needed = 0;
    if (const int32_t code = get(nullptr, &needed); code != kPicSuccess)
        return PicAdapterFailure(code);
    if (!buffer) {
        *size = needed;
        return kPicSuccess;
    }
    if (*size < needed) {
        *size = needed;
        return kPicBufferTooSmall;
    }
    if (const int32_t code = get(buffer, &needed); code != kPicSuccess)
        return PicAdapterFailure(code);
    *size = needed;
    return kPicSuccess;
}

} // namespace

int32_t PicInstance::GetDevModeW(DEVMODEW* devMode, int32_t* size) {
    if (!settingsAdapter)
        return kPicNotReady;
    return copyOut(devMode, size, [&](DEVMODEW* b, int32_t* n) { return settingsAdapter->GetDevModeW(b, n); });
}

int32_t PicInstance::GetDevModeA(DEVMODEA* devMode, int32_t* size) {
    if (!settingsAdapter)
        return kPicNotReady;
    return copyOut(devMode, size, [&](DEVMODEA* b, int32_t* n) { return settingsAdapter->GetDevModeA(b, n); });
}

namespace {

template <class Load> int32_t loadAndRefresh(PicInstance& in, bool refresh, bool reselect, Load load) {
    try {
        if (!in.settingsAdapter)
            return kPicNotReady;
        if (const int32_t code = load(); code != kPicSuccess)
            return PicAdapterFailure(code);
        const int32_t sizes = in.RefreshPaperSizes(refresh ? false : reselect);
        if (sizes != kPicSuccess && sizes != kPicAdjusted)
            return sizes;
        if (refresh)
            if (const int32_t code = in.WithReason(in.refreshB, [&] { return in.RefreshData(); }); code != kPicSuccess)
                return code;
        return sizes;
    } catch (const std::bad_alloc&) {
        return kPicOutOfMemory;
    } catch (...) {
        return kPicUnexpected;
    }
}

} // namespace

int32_t PicInstance::LoadDevMode(const DEVMODEA* devMode, bool refresh, bool check, bool reselect) {
    return loadAndRefresh(*this, refresh, reselect,
                          [&] { return settingsAdapter->SetDevModeA(devMode, check ? 1 : 0); });
}

int32_t PicInstance::LoadDevModeW(const DEVMODEW* devMode, bool refresh, bool check, bool reselect) {
    return loadAndRefresh(*this, refresh, reselect,
                          [&] { return settingsAdapter->SetDevModeW(devMode, check ? 1 : 0); });
}

int32_t PicInstance::SetDevModeW(const DEVMODEW* devMode) {
    if (!devMode)
        return kPicBadArgument;
    return LoadDevModeW(devMode, true, true, false);
}

int32_t PicInstance::SetDevModeA(const DEVMODEA* devMode) {
    if (!devMode)
        return kPicBadArgument;
    return LoadDevMode(devMode, true, true, false);
}

// The adapter merges the settings with the printer's; the result becomes the user's default DEVMODE,
// which every later binding and the driver's dialogs start from.
int32_t PicInstance::WriteToDriver() {
    if (!settingsAdapter)
        return kPicNotReady;
    if (const int32_t code = settingsAdapter->WriteThrough(); code != kPicSuccess)
        return PicAdapterFailure(code);
    std::vector<uint8_t> merged;
    if (const int32_t code = SnapshotDevMode(merged); code != kPicSuccess)
        return code;
    PicPrinterHandle p(*this);
    if (p.code != kPicSuccess)
        return kPicPrinterFailure;
    PRINTER_INFO_9W nine{reinterpret_cast<DEVMODEW*>(merged.data())};
    if (!SetPrinterW(p.handle, 9, reinterpret_cast<BYTE*>(&nine), 0))
        return kPicPrinterFailure;
    return WithReason(refreshD, [&] { return RefreshData(); });
}

int32_t PicInstance::SetToDriver() {
    return WriteToDriver();
}

int32_t PicInstance::SnapshotDevMode(std::vector<uint8_t>& slot) {
    if (!slot.empty())
        return kPicBadArgument;
    if (!settingsAdapter)
        return kPicNotReady;
    int32_t size = 0;
    if (const int32_t code = settingsAdapter->GetDevModeW(nullptr, &size); code != kPicSuccess)
        return PicAdapterFailure(code);
    if (size <= 0)
        return kPicPrinterFailure;
    slot.resize(static_cast<size_t>(size));
    if (const int32_t code = settingsAdapter->GetDevModeW(reinterpret_cast<DEVMODEW*>(slot.data()), &size);
        code != kPicSuccess) {
        FreeDevModeSnapshot(slot);
        return PicAdapterFailure(code);
    }
    return kPicSuccess;
}

void PicInstance::FreeDevModeSnapshot(std::vector<uint8_t>& slot) {
    std::vector<uint8_t>().swap(slot);
}
