// PIC_ExtendedCommand's five commands: a DEVMODE carried in a record, loaded as after a dialog (0, 1)
// or as after the page dialog (3, 4), and the start page of the next properties dialog (2).
#include "pic_instance.h"

#include "c_data_wrapper_for_pic.h"
#include "pic_result.h"

#include <cstring>
#include <type_traits>

namespace {

constexpr size_t kAnsiPublic = 156, kWidePublic = 220;

template <class DM> constexpr bool kNarrow = std::is_same_v<DM, DEVMODEA>;

// The record's head and the DEVMODE behind it. The length must be the DEVMODE's own, and its public
// part the size this interface exchanges, before the adapter reads anything past that part.
template <class DM> const DM* carried(int32_t size, const void* record, int64_t* refresh) {
    constexpr int32_t expected = kNarrow<DM> ? kPicDevModeRecordA : kPicDevModeRecordW;
    constexpr size_t publicBytes = kNarrow<DM> ? kAnsiPublic : kWidePublic;
    if (size != expected || !record)
        return nullptr;
    PicDevModeRecordHead head;
    std::memcpy(&head, record, sizeof head);
    const auto* dm = reinterpret_cast<const DM*>(static_cast<const uint8_t*>(record) + expected);
    if (dm->dmSize != publicBytes || head.length != int64_t{dm->dmSize} + dm->dmDriverExtra)
        return nullptr;
    *refresh = head.refresh;
    return dm;
}

// Commands 0 and 1 refresh as after a confirmed dialog; 3 and 4 clear the start page marker and refresh
// as after the page dialog.
template <class DM, bool Ex> int32_t apply(PicInstance& in, int32_t size, const void* record) {
    int64_t flag = 0;
    const DM* dm = carried<DM>(size, record, &flag);
    if (!dm)
        return kPicBadArgument;
    const bool refresh = flag == 1;
    int32_t loaded;
    if constexpr (kNarrow<DM>)
        loaded = in.LoadDevMode(dm, false, false, !refresh);
    else
        loaded = in.LoadDevModeW(dm, false, false, !refresh);
    if (loaded != kPicSuccess && loaded != kPicAdjusted)
        return loaded;
    if constexpr (Ex) {
        if (const int32_t code = in.settingsAdapter->SetDialogStartMarker(1); code != kPicSuccess)
            return PicAdapterFailure(code);
        if (!refresh)
            return loaded;
        if (const int32_t code = in.WithReason(in.refreshC, [&] { return in.RefreshData(); }); code != kPicSuccess)
            return code;
    } else {
        if (!refresh)
            return kPicSuccess;
        if (const int32_t code = in.RefreshAfterDialog(); code != kPicSuccess)
            return code;
    }
    return loaded;
}

} // namespace

namespace PicExtendedCommand {

int32_t ApplyDevModeA(PicInstance& in, int32_t size, const void* record) {
    return apply<DEVMODEA, false>(in, size, record);
}
int32_t ApplyDevModeW(PicInstance& in, int32_t size, const void* record) {
    return apply<DEVMODEW, false>(in, size, record);
}
int32_t ApplyDevModeExA(PicInstance& in, int32_t size, const void* record) {
    return apply<DEVMODEA, true>(in, size, record);
}
int32_t ApplyDevModeExW(PicInstance& in, int32_t size, const void* record) {
    return apply<DEVMODEW, true>(in, size, record);
}

int32_t SetDialogStartMarker(PicInstance& in, int32_t size, const void* record) {
    if (size != kPicStartPageRecord || !record)
        return kPicBadArgument;
    int64_t kind = 0;
    std::memcpy(&kind, record, sizeof kind);
    if (kind <= 0 || kind > 4 || (kind == 4 && in.CurrentValue(8) != 4))
        return kPicBadArgument;
    if (const int32_t code = in.settingsAdapter->SetDialogStartMarker(static_cast<int32_t>(kind)); code != kPicSuccess)
        return PicAdapterFailure(code);
    return kPicSuccess;
}

} // namespace PicExtendedCommand

// The worker has refused commands above 4 and checked the version and the binding.
int32_t PicInstance::ExtendedCommand(int32_t command, int32_t size, void* record, int32_t, void*) {
    using Handler = int32_t (*)(PicInstance&, int32_t, const void*);
    static constexpr Handler kHandlers[] = {PicExtendedCommand::ApplyDevModeA, PicExtendedCommand::ApplyDevModeW,
                                            PicExtendedCommand::SetDialogStartMarker,
                                            PicExtendedCommand::ApplyDevModeExA, PicExtendedCommand::ApplyDevModeExW};
    if (!settingsAdapter)
        return kPicNotReady;
    return kHandlers[command](*this, size, record);
}
