// The printing information record: paper and printable area from the adapter, a few item values and
// flags, the device name and the model id.
#include "pic_instance.h"

#include "c_data_wrapper_for_pic.h"
#include "pic_result.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>

namespace {

constexpr int32_t kItem12Three = 3, kItem12Seven = 7;

// Without 0x4 or 0x8 the answer is -1. Flags 0x106 give 2 through 0x100; 0x6 gives 2 only when
// item 18 is 1, otherwise 1; 0x206 gives 1 whatever item 18 holds.
int32_t sourceStatus(uint32_t flags, int32_t item18) {
    if (!(flags & (0x4 | 0x8)))
        return -1;
    if ((flags & 0x2) && ((flags & 0x100) || (!(flags & 0x300) && item18 == 1)))
        return 2;
    return 1;
}

} // namespace

int32_t PicInstance::CurrentValue(int32_t item) {
    return ViewOf(item).value->value;
}

// Exceptions end here as return codes. A failure after the memset leaves the record partly filled,
// so its content counts only on kPicSuccess.
int32_t PicInstance::FillPrintingInfo(PicPrintingInfoA* info) {
    try {
        if (!settingsAdapter)
            return kPicNotReady;
        std::memset(info, 0, sizeof *info);
        CDataWrapperForPic& a = *settingsAdapter;
        info->item7 = CurrentValue(7);
        int32_t item12 = CurrentValue(12);
        // A value of 1 is replaced by what the adapter reports. If that query fails item12 stays
        // 1, and both flags below come out 0.
        if (item12 == 1) {
            int32_t fallback = 0;
            if (AdapterValue(12, &fallback, nullptr, true) == kPicSuccess)
                item12 = fallback;
        }
        info->item12IsThree = item12 == kItem12Three;
        info->item12IsSeven = item12 == kItem12Seven;
        int32_t partner = 0;
        uint32_t flags = 0;
        const int32_t source = CurrentValue(1);
        // A failed query is not an error for the record: flags of 0 make takesRollLength 0 and
        // sourceStatus -1.
        if (a.GetPaperSourceFlags(source, &partner, &flags) != kPicSuccess)
            flags = 0;
        info->takesRollLength = (flags & 0x2) != 0;
        info->item9 = CurrentValue(9);
        if (Feature(kPicVersionQueryItem50)) {
            const int32_t item50 = CurrentValue(50);
            // -1 stands for no value and is reported as 0, the same as when the feature is absent
            // and the zeroed field is left alone.
            info->item50 = item50 == -1 ? 0 : item50;
        }
        CDataWrapperForPic::PrintingInfo p{};
        if (const int32_t code = a.GetPrintingInfo(&p); code != kPicSuccess)
            return PicAdapterFailure(code);
        std::memcpy(info->paperSize, p.paperSize, sizeof p.paperSize);
        std::memcpy(info->printableSize, p.printableSize, sizeof p.printableSize);
        std::memcpy(info->deviceResolution, p.deviceResolution, sizeof p.deviceResolution);
        std::memcpy(info->physicalSize, p.physicalSize, sizeof p.physicalSize);
        std::memcpy(info->outputResolution, p.outputResolution, sizeof p.outputResolution);
        std::memcpy(info->optionalArea, p.optionalArea, sizeof p.optionalArea);
        // Element 1 comes before element 0 in the record, and these four fields keep only 16 bits
        // of the adapter's values.
        info->originElement1 = static_cast<int16_t>(p.printableOrigin[1]);
        info->originElement0 = static_cast<int16_t>(p.printableOrigin[0]);
        info->cutOffset = static_cast<int16_t>(p.cutOffset[0]);
        info->cutCompanion = static_cast<int16_t>(p.cutOffset[1]);
        if (const int32_t code = a.GetDeviceNameA(info->deviceName, sizeof info->deviceName); code != kPicSuccess)
            return PicAdapterFailure(code);
        // Eight digits padded with zeros: a model id of 0x1a2b becomes "0x00001a2b".
        std::snprintf(info->modelId, sizeof info->modelId, "0x%08x", modelId);
        // Item 18 is read only when the instance has it; the 0 used otherwise can never satisfy
        // the test for 1 in sourceStatus.
        info->sourceStatus = sourceStatus(flags, HasDynamic(18) ? CurrentValue(18) : 0);
        return kPicSuccess;
    } catch (const CPicException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return kPicOutOfMemory;
    } catch (...) {
        return kPicUnexpected;
    }
}

int32_t ConvertPrintingInfoAToW(PicPrintingInfoW* out, const PicPrintingInfoA* in) {
    std::memset(out, 0, sizeof *out);
    const auto* narrow = reinterpret_cast<const uint8_t*>(in);
    // The numeric fields are copied as two byte blocks around the texts, so both records must keep
    // the same field order inside them.
    std::memcpy(out->head, narrow, kPicInfoHeadBytes);
    std::memcpy(out->tail, narrow + kPicInfoTailAt, kPicInfoTailBytes);
    // The arrays decay to pointers, which gives both tuples one type and lets them share the list.
    // The third element is the room in wide characters, not bytes.
    for (auto [from, to, chars] : {std::tuple{in->deviceName, out->deviceName, 512},
                                   std::tuple{in->modelId, out->modelId, 256}}) {
        // An empty text is skipped and stays zero from the memset, so a result of 0 here means a
        // real conversion failure.
        if (*from && MultiByteToWideChar(CP_ACP, 0, from, -1, to, chars) == 0)
            return kPicPrinterFailure;
        to[chars - 1] = 0;
    }
    return kPicSuccess;
}

int32_t PicInstance::GetPrintingInfoA(PicPrintingInfoA* info) {
    if (!info)
        return kPicBadArgument;
    return FillPrintingInfo(info);
}

// The wide device name is the adapter's own: a name the ANSI code page cannot hold stays whole.
int32_t PicInstance::GetPrintingInfoW(PicPrintingInfoW* info) {
    if (!info)
        return kPicBadArgument;
    auto narrow = std::make_unique<PicPrintingInfoA>();
    if (const int32_t code = FillPrintingInfo(narrow.get()); code != kPicSuccess)
        return code;
    // This already fills deviceName from the narrow text, which remains as the fallback if the
    // adapter gives no wide name.
    if (const int32_t code = ConvertPrintingInfoAToW(info, narrow.get()); code != kPicSuccess)
        return code;
    WCHAR wide[512] = {};
    // settingsAdapter needs no test here, because FillPrintingInfo succeeds only with one. The
    // whole array is copied, so no rest of the converted name remains behind a shorter wide one.
    if (settingsAdapter->GetDeviceNameW(wide, 512) == kPicSuccess && wide[0])
        std::memcpy(info->deviceName, wide, sizeof wide);
    return kPicSuccess;
}
