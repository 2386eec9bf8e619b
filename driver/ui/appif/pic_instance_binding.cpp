// Binding an instance to one printer: open it, attach the settings adapter, fill the images and the
// printer description, and the rule for keeping a binding.
#include "c_data_wrapper_for_pic.h"
#include "pic_instance.h"
#include "pic_result.h"

#include "c_data.h"
#include "vkr/clock.h"

#include <winspool.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int kDefaultDeviceChars = 260;
constexpr int kOpenAttempts = 3;
constexpr uint64_t kOpenRetryMs = 200;
constexpr int32_t kModelCodeWhenUnset = 2005;

// A null name and an empty one both come out as the empty string, which InitForPrinter takes as a
// request for the default printer.
std::u16string wideName(const WCHAR* name) {
    return name ? std::u16string(name) : std::u16string();
}

} // namespace

// Leaves the pointer null as well as freed, so a second call does nothing and tests such as the
// one in SetItem see that no settings are attached.
void PicInstance::ReleaseSettingsAdapter() {
    delete settingsAdapter;
    settingsAdapter = nullptr;
}

// Takes down whatever part of a binding exists, so BindPrinter can also call it after
// InitForPrinter stopped halfway. It does not touch boundMarker: whoever gives the binding up has
// to clear or set that itself.
void PicInstance::Unbind() {
    listCache.clear();
    detailItems.clear();
    functionTableStatus = 0;
    DropStatusLink();
    itemValues.clear();
    itemRanges.clear();
    // The adapter was attached with this printer handle, so it has to go before ClosePrinter ends
    // the handle.
    ReleaseSettingsAdapter();
    if (printer)
        ClosePrinter(printer);
    printer = nullptr;
}

// The profile entry reads "name,driver,port": "Office,winspool,Ne00:" gives "Office". Without an
// entry the fallback ",,," is returned and the name comes out empty, which OpenPrinterWithRetry
// then refuses. Only an entry that is present but blank reaches the throw.
std::u16string PicInstance::GetDefaultPrinterName() {
    WCHAR device[kDefaultDeviceChars] = {};
    GetProfileStringW(u"windows", u"device", u",,,", device, kDefaultDeviceChars);
    if (!device[0])
        throw CPicException{kPicPrinterFailure};
    std::u16string name(device);
    return name.substr(0, name.find(u','));
}

// On success the handle in *out belongs to the caller; InitForPrinter passes the printer member,
// which Unbind closes. On failure *out is null, so nothing is left to close.
int32_t PicInstance::OpenPrinterWithRetry(const std::u16string& name, HANDLE* out) {
    *out = nullptr;
    // An empty name would open the print server, which is no printer.
    if (name.empty())
        return kPicPrinterFailure;
    // OpenPrinterW takes a pointer to non-const characters, hence the writable, terminated copy.
    std::vector<WCHAR> buffer(name.begin(), name.end());
    buffer.push_back(0);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (OpenPrinterW(buffer.data(), out, nullptr))
            return kPicSuccess;
        *out = nullptr;
        // The pause follows the last failed attempt too, so a printer that cannot be opened costs
        // 3 * 200 = 600 ms on top of the calls themselves.
        vkr::clock::sleepMs(kOpenRetryMs);
    }
    return kPicPrinterFailure;
}

// Makes up to two attempts. If attaching with a reset to defaults fails, a new adapter is attached
// without it, and the binding goes on with defaultsInUse at 0. That flag therefore says whether
// the reset took effect, not whether it was asked for, and FillPrinterSpec reports it to the
// application.
int32_t PicInstance::AttachSettingsAdapter(HANDLE printerHandle) {
    if (!printerHandle)
        return kPicBadArgument;
    ReleaseSettingsAdapter();
    defaultsInUse = 0;
    const bool reset = ResetsDefaults();
    settingsAdapter = new CDataWrapperForPic;
    int32_t code = settingsAdapter->Attach(nullptr, nullptr, boundPrinterName.c_str(), printerHandle, reset);
    if (code != kPicSuccess && reset) {
        // The second attempt starts from a fresh object, so no state of the failed Attach carries
        // over.
        ReleaseSettingsAdapter();
        settingsAdapter = new CDataWrapperForPic;
        code = settingsAdapter->Attach(nullptr, nullptr, boundPrinterName.c_str(), printerHandle, 0);
    } else if (code == kPicSuccess && reset) {
        defaultsInUse = 1;
    }
    if (code != kPicSuccess) {
        ReleaseSettingsAdapter();
        return code == kPicOutOfMemory ? kPicOutOfMemory : kPicPrinterFailure;
    }
    return kPicSuccess;
}

// Reads the model data through the attached adapter, so AttachSettingsAdapter has to come first.
// Any result but success makes BindPrinter drop the whole binding, including one from the optional
// features further down.
int32_t PicInstance::FillPrinterSpec() {
    if (!settingsAdapter || !settingsAdapter->Bound())
        return kPicPrinterFailure;
    CData& s = settingsAdapter->Settings();
    PicPrinterSpecW& d = Desc();
    if (!s.CCfgDat::EnsureLoaded())
        return kPicPrinterFailure;
    d.kind = 3;
    d.printerClass = s.HeaderByte(181);
    if (d.printerClass != 1 && d.printerClass != 2)
        return kPicPrinterFailure;
    d.flagWordKind = s.TestDataHeaderFlags(0x0001) ? 2 : 1;
    int records = 0;
    if (!s.GetRecordTable2Count(&records))
        return kPicPrinterFailure;
    // One record with flag 0x400 is enough to set this; an empty table leaves it 0.
    d.specialRecord = 0;
    for (int k = 0; k < records; ++k)
        if (s.TestRecordTable2Flags(static_cast<WORD>(k), 0x400))
            d.specialRecord = 1;
    // Low byte first: 0x10 at 184 and 0x27 at 185 give 0x2710 = 10000. Two zero bytes give code 0,
    // which is replaced by 2005.
    const int32_t code = s.HeaderByte(184) | s.HeaderByte(185) << 8;
    d.modelCode = code ? code : kModelCodeWhenUnset;
    d.one20 = 1;
    int32_t modelKind = 0;
    settingsAdapter->GetModelKind(&modelKind);
    d.modelKind = modelKind;
    d.headerFlag = s.HeaderByte(180) == 1 ? 1 : 0;
    d.one44 = 1;
    d.kindWord48 = 0;
    d.effectiveFeatures = 0;
    // The basic version gets no optional features, so effectiveFeatures stays 0.
    if (Feature(kPicVersionBasic))
        return kPicSuccess;

    int32_t result = kPicSuccess;
    // From here the word is narrowed from what the version asks for to what this binding really
    // offers.
    uint32_t effective = featureWord & kPicVersionAlternativeItems;
    if (Feature(kPicVersionQueryItem50)) {
        int32_t value = 0, auxiliary = 0;
        // This is a trial question: the answer itself is dropped, and only its success lets the
        // feature bit through. The arguments -1 and 0 for the extended form are the ones the
        // catalogue accepts for item 50.
        const int32_t asked = settingsAdapter->GetItemValue(50, &value, &auxiliary, -1, 0, 0);
        if (asked == kPicSuccess)
            effective |= kPicVersionQueryItem50;
        else
            result = asked;
    }
    if (Feature(kPicVersionFunctionTable)) {
        effective |= kPicVersionFunctionTable;
        d.functionTable = wideFunctionTable;
    }
    effective |= featureWord & (kPicVersionExtendedItems | kPicVersionOptionOne | kPicVersionOptionTwo);
    if (defaultsInUse)
        effective |= kPicVersionResetToDefaults;
    d.effectiveFeatures = effective;
    return result;
}

// Returns 0 only when the same non-empty name is asked for again and a temporary adapter on the
// open handle still reports the stored model id. The probe leaves settingsAdapter alone, so a kept
// binding keeps its current item values.
int32_t PicInstance::NeedsRebind(const WCHAR* name) {
    const std::u16string wanted = wideName(name);
    // The comparison uses the requested name, not the resolved one. A binding made with an empty
    // name is renewed each time, because the default printer may have changed in between.
    if (ResetsDefaults() || wanted.empty() || requestedPrinterName.empty() || wanted != requestedPrinterName)
        return 1;
    try {
        CDataWrapperForPic probe;
        if (probe.Attach(nullptr, nullptr, boundPrinterName.c_str(), printer, 0) != kPicSuccess ||
            !probe.Bound())
            return 1;
        uint32_t id = 0;
        if (probe.GetModelId(&id) != kPicSuccess || id != modelId)
            return 1;
    } catch (...) {
        // A probe that throws counts as a changed printer; the new binding then reports its own
        // error.
        return 1;
    }
    return 0;
}

// Builds the binding step by step, each step using the results before it: names, handle, adapter,
// model id, description, function tables, ranges, values. Exceptions leave as result codes.
// Nothing is undone here on failure; BindPrinter does that with Unbind.
int32_t PicInstance::InitForPrinter(const WCHAR* name) {
    try {
        std::memset(printerDesc, 0, sizeof printerDesc);
        std::memset(rangeImage, 0, sizeof rangeImage);
        std::memset(dataImage, 0, sizeof dataImage);
        // -1 marks an item without a value. Item 3 keeps the 0 from the memset, which writeLength
        // in writeToSettings takes as no length to write.
        for (const PicItemPlace& p : kPicItemPlaces)
            if (p.item != 3)
                reinterpret_cast<PicValueEntry*>(dataImage + p.valueAt)->value = -1;
        // Reserved entries lie 60 bytes apart, so entry 2 starts at kPicReservedAt + 120.
        for (int k = 0; k < kPicReservedEntries; ++k)
            reinterpret_cast<PicValueEntry*>(dataImage + kPicReservedAt + 60 * k)->value = -1;
        operationFlags = 0;
        fourAsEight = sixAsNine = 0;
        featureWord = PicFeatureWord(version);
        reservedGroupSelector = 0xFFFF;

        requestedPrinterName = wideName(name);
        boundPrinterName = requestedPrinterName.empty() ? GetDefaultPrinterName() : requestedPrinterName;
        if (const int32_t code = OpenPrinterWithRetry(boundPrinterName, &printer); code != kPicSuccess)
            return code;
        if (const int32_t code = AttachSettingsAdapter(printer); code != kPicSuccess)
            return code;
        if (!settingsAdapter)
            return kPicNotReady;
        if (!settingsAdapter->Bound())
            return kPicPrinterFailure;
        settingsAdapter->SetOptions(Feature(kPicVersionOptionOne) ? 1 : 0, Feature(kPicVersionOptionTwo) ? 1 : 0);
        // Kept as the reference that NeedsRebind later compares with the id from its probe.
        if (const int32_t code = settingsAdapter->GetModelId(&modelId); code != kPicSuccess)
            return code == kPicOutOfMemory ? kPicOutOfMemory : kPicPrinterFailure;

        int32_t result = FillPrinterSpec();
        if (result == kPicSuccess)
            result = InitFunctionTables();
        if (result == kPicSuccess)
            result = RefreshAllRanges();
        if (result == kPicSuccess)
            result = RefreshData();
        CreateStatusLink();
        return result;
    } catch (const std::bad_alloc&) {
        return kPicOutOfMemory;
    } catch (const CPicException& e) {
        return e.code;
    } catch (...) {
        return kPicUnexpected;
    }
}

// The caller must pass a non-null out with room for all of printerDesc. It is filled only on
// success; a repeated call that keeps the binding merely copies the stored description again.
int32_t PicInstance::BindPrinter(const WCHAR* name, PicPrinterSpecW* out) {
    if (!boundMarker || NeedsRebind(name)) {
        Unbind();
        boundMarker = this;
        if (const int32_t code = InitForPrinter(name); code != kPicSuccess) {
            Unbind();
            boundMarker = nullptr;
            return code;
        }
    }
    std::memcpy(out, printerDesc, sizeof printerDesc);
    return kPicSuccess;
}

namespace {

// Out of memory or anything else thrown while binding leaves the instance unbound; the worker maps the rest.
template <class F> int32_t unbindingOnThrow(PicInstance& in, F bind) {
    // InitForPrinter already turns its own exceptions into codes. What arrives here comes from
    // around it, such as the name copy in NeedsRebind or the allocation in DescribePrinterA.
    try {
        return bind();
    } catch (const std::bad_alloc&) {
        in.Unbind();
        in.boundMarker = nullptr;
        return kPicOutOfMemory;
    } catch (...) {
        in.Unbind();
        in.boundMarker = nullptr;
        throw;
    }
}

// A preset description renews the preset state: none while binding, a fresh one after a binding.
template <class F> int32_t withPresetState(PicInstance& in, bool presetState, F bind) {
    if (presetState) {
        delete in.presetState;
        in.presetState = nullptr;
    }
    const int32_t code = unbindingOnThrow(in, bind);
    if (presetState && code == kPicSuccess) {
        // The instance owns this object. After a failed binding presetState stays null, since the
        // old one was deleted beforehand.
        in.presetState = new PicPresetState;
        in.presetState->owner = &in;
        in.presetState->boundMarker = in.boundMarker;
    }
    return code;
}

} // namespace

int32_t PicInstance::DescribePrinter(PicPrinterSpecW* desc, const WCHAR* printerName, bool presetState) {
    // Tested before withPresetState, so a call with a null description leaves the preset state and
    // the binding as they were.
    if (!desc)
        return kPicBadArgument;
    return withPresetState(*this, presetState, [&]() -> int32_t { return BindPrinter(printerName, desc); });
}

// Binds through a temporary wide description and derives the narrow one from it, so both forms
// share BindPrinter's rules. The caller's structure is not touched until the binding has
// succeeded.
int32_t PicInstance::DescribePrinterA(PicPrinterSpecA* desc, const WCHAR* printerName, bool presetState) {
    if (!desc)
        return kPicBadArgument;
    return withPresetState(*this, presetState, [&]() -> int32_t {
        auto wide = std::make_unique<PicPrinterSpecW>();
        const int32_t code = BindPrinter(printerName, wide.get());
        if (code != kPicSuccess)
            return code;
        std::memset(desc, 0, sizeof *desc);
        std::memcpy(desc->head, wide.get(), sizeof desc->head);
        // The head was copied byte for byte and so carries the wide table's pointer. It is
        // overwritten at the same offset with the narrow table, while a null pointer stays null.
        if (wide->functionTable) {
            void* narrow = narrowFunctionTable;
            std::memcpy(desc->head + offsetof(PicPrinterSpecW, functionTable), &narrow, sizeof narrow);
        }
        desc->effectiveFeatures = wide->effectiveFeatures;
        desc->zero124 = wide->zero236;
        return kPicSuccess;
    });
}
