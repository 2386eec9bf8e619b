// The instance's two function tables: filled at construction, at each binding and once the status link
// is made.
#include "pic_function_table.h"

#include "c_data.h"
#include "c_data_wrapper_for_pic.h"
#include "c_wln_wrapper.h"
#include "pic_result.h"

#include <algorithm>
#include <memory>

void PicInstance::FillFixedSlots() {
    // Everything is nulled first, so a slot that no family has filled yet reads as null.
    std::fill(std::begin(wideFunctionTable), std::end(wideFunctionTable), nullptr);
    std::fill(std::begin(narrowFunctionTable), std::end(narrowFunctionTable), nullptr);
    // Callbacks of either table find their instance in slot 0.
    wideFunctionTable[0] = this;
    narrowFunctionTable[0] = this;
    PicFillSettingSlots(wideFunctionTable, narrowFunctionTable);
    PicFillTextSlots(wideFunctionTable, narrowFunctionTable);
    PicFillSavedSettingSlots(wideFunctionTable, narrowFunctionTable);
}

// Returns kPicSuccess even when building the detail map fails; that outcome is kept in
// functionTableStatus.
int32_t PicInstance::InitFunctionTables() {
    // Feature bit 0x10 comes from the version alone, so these two slots stay as the first binding left them.
    PicFillPaperSlots(wideFunctionTable, narrowFunctionTable, Feature(kPicVersionExtendedItems));
    functionTableStatus = kPicSuccess;
    try {
        // Rebuilt from empty on each call. The range {14, 16, 50, 1} maps channel 15 to 50 + 1 * 1
        // = 51.
        detailItems.clear();
        for (const PicDetailRange& r : kPicDetailIds)
            for (int32_t channel = r.firstChannel; channel <= r.lastChannel; ++channel)
                detailItems[channel] = r.firstId + (channel - r.firstChannel) * r.step;
    } catch (const std::bad_alloc&) {
        functionTableStatus = kPicOutOfMemory;
    } catch (...) {
        functionTableStatus = kPicNotReady;
    }
    return kPicSuccess;
}

// Empties the status slots of both tables before the link is deleted, so neither table offers a
// status callback without a link. Calling it with no link does nothing more than null the slots
// again.
void PicInstance::DropStatusLink() {
    for (size_t slot = kPicSlotStatusFirst; slot <= kPicSlotStatusLast; ++slot) {
        wideFunctionTable[slot] = nullptr;
        narrowFunctionTable[slot] = nullptr;
    }
    delete statusLink;
    statusLink = nullptr;
}

int32_t PicInstance::CreateStatusLink() {
    return PicGuarded([&]() -> int32_t {
        // Dropping the old link first means that each early return below leaves the status slots
        // null and statusLink empty.
        DropStatusLink();
        if (!settingsAdapter || !settingsAdapter->Bound())
            return kPicPrinterFailure;
        // Zero-filled, so the first-character tests also catch a call that reports success without
        // writing a name.
        WCHAR modulePath[261] = {}, driver[261] = {};
        if (!settingsAdapter->Settings().GetStatusInfoModuleName(modulePath, 260) || !modulePath[0] ||
            settingsAdapter->GetDeviceNameW(driver, 261) != kPicSuccess || !driver[0])
            return kPicPrinterFailure;
        auto link = std::make_unique<CWlnWrapper>();
        int32_t flags = 0;
        // A successful Init with flags of 0 returns kPicSuccess but keeps no link; the unique_ptr
        // destroys it. Success alone therefore does not mean that statusLink is set.
        if (const int32_t code = link->Init(modulePath, boundPrinterName.c_str(), driver, &flags);
            code != kPicSuccess || flags == 0)
            return code;
        statusLink = link.release();
        PicFillStatusSlots(wideFunctionTable, narrowFunctionTable, flags);
        return kPicSuccess;
    });
}
