// CreateMirelInfo and DestroyMirelInfo: the context of one set of record requests of the job engine.
#include "mirel_info.h"

#include "c_data.h"

#include "icc_tags.h"

#include <winspool.h>

#include <cstring>
#include <new>

namespace mirel {

// GHND gives movable, zero-filled memory, so a field not yet written reads as null or 0; the
// cleanup paths rely on this to walk half-built blocks. The lock taken here is held until
// FreeLockedBlock.
void* AllocLockedBlock(SIZE_T bytes) {
    HGLOBAL handle = GlobalAlloc(GHND, bytes);
    if (handle == nullptr)
        return nullptr;
    void* data = GlobalLock(handle);
    if (data == nullptr)
        GlobalFree(handle);
    return data;
}

// Null is accepted, so cleanup can pass pointers that were never filled. GlobalHandle recovers the
// handle from the pointer, which must therefore be the exact one AllocLockedBlock returned.
void FreeLockedBlock(void* block) {
    if (block == nullptr)
        return;
    HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    GlobalFree(handle);
}

} // namespace mirel

// The error is sticky: after one failure later calls return null without trying, so a caller can
// allocate several blocks and check `error` once. A null state also gives null, with nowhere to
// record why.
void* BuildAlloc(StructBuildState* state, SIZE_T bytes) {
    if (state == nullptr || state->error != kBuildOk)
        return nullptr;
    void* block = AllocLockedBlock(bytes);
    if (block == nullptr)
        state->error = kBuildOutOfMemory;
    return block;
}

namespace {

constexpr size_t kMaxJobText = 259;

// J bits copied into the block's flags as they are.
struct FlagRow {
    uint32_t job, block;
};
// Bits need not keep their position: job bit 0x20 becomes block bit 0x10, while the other four
// rows keep their value.
constexpr FlagRow kCopiedFlags[] = {
    {kJobFlag20, kMirelFlag10},   {kJobForceColor, kMirelForceColor}, {kJobFlag100, kMirelFlag100},
    {kJobFlag200, kMirelFlag200}, {kJobFlag400, kMirelFlag400},
};

// Manual duplex is reported only when dmDuplex is 2 or 3 and neither 0x4 nor 0x20 is set in
// pvFlags964. With dmDuplex 2, pvFlags964 0 and j 0x5 the result is 0x1 | 0x2 | 0x8 = 0xB; setting
// 0x4 in pvFlags964 drops the 0x2 and gives 0x9.
uint32_t blockFlags(uint32_t j, const DriverDevMode& d) {
    uint32_t flags = kMirelAlways;
    const bool duplex = d.dmPublic.dmDuplex == 2 || d.dmPublic.dmDuplex == 3;
    const bool automatic = (d.pvFlags964 & (0x4 | 0x20)) != 0;
    if (duplex && !automatic)
        flags |= (j & kJobManualDuplexBack) ? kMirelManualDuplexBack : kMirelManualDuplex;
    if (duplex && (j & kJobDuplexMarker))
        flags |= kMirelDuplexMarker;
    for (const FlagRow& row : kCopiedFlags)
        if (j & row.job)
            flags |= row.block;
    return flags;
}

// A bounded copy of a job text; null and 0 for a null text.
bool copyJobText(const WCHAR* text, WCHAR** out, uint32_t* length) {
    *out = nullptr;
    *length = 0;
    // A missing text counts as success, so false means only that memory ran out.
    if (text == nullptr)
        return true;
    size_t n = 0;
    // A text longer than 259 units is cut there, and nothing beyond that point is read.
    while (n < kMaxJobText && text[n] != 0)
        ++n;
    auto* copy = static_cast<WCHAR*>(AllocLockedBlock((n + 1) * sizeof(WCHAR)));
    if (copy == nullptr)
        return false;
    // The terminator is not copied: the block has one extra unit, already zero.
    std::memcpy(copy, text, n * sizeof(WCHAR));
    *out = copy;
    *length = uint32_t(n);
    return true;
}

// The SB field of the last stored status reply; null when the reply has none.
bool copyStatusText(CData& settings, char** out, uint32_t* length) {
    *out = nullptr;
    *length = 0;
    // No reader, or a reply without the field, still succeeds with a null text; only a failed
    // allocation makes the whole creation fail.
    CStatusReader* reader = settings.CreateStatusReader();
    if (reader == nullptr)
        return true;
    bool ok = true;
    // The parsed field keeps its "SB:" label.
    if (reader->ReadStatusReply() == 0 && reader->sbPresent && reader->sbText) {
        const size_t n = std::strlen(reader->sbText.get());
        auto* text = static_cast<char*>(AllocLockedBlock(n + 1));
        if (text != nullptr) {
            std::memcpy(text, reader->sbText.get(), n);
            *out = text;
            *length = uint32_t(n);
        } else {
            ok = false;
        }
    }
    // sbText is reached through the reader, so the copy has to be finished before this.
    delete reader;
    return ok;
}

} // namespace

// Changes the DEVMODE behind `settings` in place. The selection state is zeroed before its rule
// runs, and that rule is skipped when the state was already 0; the colour rule runs last so that
// it sees the new colour.
void ForceColorMode(CData& settings, short color) {
    DriverDevMode& d = *settings.GetDevMode();
    if (d.pvSelectionState != 0) {
        d.pvSelectionState = 0;
        settings.ApplySelectionStateRule();
    }
    d.pvSettingSource = 5;
    std::memset(d.pvReserved470, 0, sizeof d.pvReserved470);
    settings.SetColor(color);
    settings.ApplyColorRule();
}

// The class of the settings' colour profile and whether one applies: -1 when none does.
int ClassifyColorProfile(CData& settings, const WCHAR* path, bool* applies) {
    *applies = false;
    // Unreadable tags end the search before the class lookup. After that a class found by the
    // lookup wins, and 99 is given only when the lookup misses and the file has the driver tag
    // without being excluded.
    ProfileTags tags{};
    if (!ReadProfileTags(path, &tags))
        return -1;
    int found = 0;
    if (settings.FindProfileClass(path, &found) == 1) {
        *applies = true;
        return found;
    }
    if (tags.driverTag && !tags.excluded) {
        *applies = true;
        return 99;
    }
    return -1;
}

namespace {

int profileClass(CData& settings, bool* applies) {
    *applies = false;
    // Without bit 0x200 no profile name is looked up at all, and the class stays -1.
    if ((settings.GetDevMode()->pvIcmFlags & 0x200) == 0)
        return -1;
    WCHAR name[260] = {}, path[520] = {};
    if (!settings.GetIccProfileFileName(name, 260) || name[0] == 0 || !ColorDirectoryPath(name, path, 520))
        return -1;
    return ClassifyColorProfile(settings, path, applies);
}

// The texts go first because their pointers live in the block. The settings object is not released
// here; both callers do that themselves.
void releaseBlock(MirelBlock* block) {
    if (block == nullptr)
        return;
    FreeLockedBlock(block->statusText);
    FreeLockedBlock(block->jobText1);
    FreeLockedBlock(block->jobText2);
    FreeLockedBlock(block);
}

} // namespace

MirelInfo* CreateMirelInfoImpl(const MirelRequest* request) {
    if (request == nullptr || request->devMode == nullptr || request->printerName == nullptr)
        return nullptr;
    // Only what the incoming header announces is copied; a block too short for the public part is no DEVMODE.
    const auto* pub = static_cast<const DEVMODEW*>(request->devMode);
    // Two 16-bit sizes are added as size_t, so the sum cannot wrap.
    const size_t announced = size_t(pub->dmSize) + pub->dmDriverExtra;
    if (pub->dmSize < kDevModePublicSize)
        return nullptr;
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<WCHAR*>(request->printerName), &printer, nullptr))
        return nullptr;
    auto* copy = static_cast<DriverDevMode*>(AllocLockedBlock(kDevModeSize));
    CData* settings = nullptr;
    if (copy != nullptr) {
        // The smaller size wins: a shorter DEVMODE leaves the zeroed tail of the copy as it is,
        // and a longer one is cut at kDevModeSize.
        std::memcpy(copy, request->devMode, announced < kDevModeSize ? announced : kDevModeSize);
        WCHAR model[33] = {};
        std::memcpy(model, copy->pvModelName, sizeof copy->pvModelName);
        settings = CData::Create(copy, printer, request->printerName, model, 0);
    }
    // Each step runs only if the one before it succeeded, so testing `block` alone later covers
    // the whole chain.
    auto* build =
        settings ? static_cast<StructBuildState*>(AllocLockedBlock(sizeof(StructBuildState))) : nullptr;
    auto* info = build ? static_cast<MirelInfo*>(AllocLockedBlock(sizeof(MirelInfo))) : nullptr;
    auto* block = info ? static_cast<MirelBlock*>(AllocLockedBlock(sizeof(MirelBlock))) : nullptr;
    const uint32_t j = request->jobFlags ? request->jobFlags->flags : 0;
    bool ok = block != nullptr;
    if (ok) {
        // The colour is forced before colorAtCreation is read below, so that field holds the
        // colour after the rules have run.
        if (j & kJobForceMono)
            ForceColorMode(*settings, DMCOLOR_MONOCHROME);
        block->settings = settings;
        block->flags = blockFlags(j, *settings->GetDevMode());
        // The chain stops at the first failure; texts not reached are still null, which
        // releaseBlock accepts.
        ok = copyStatusText(*settings, &block->statusText, &block->statusLength) &&
             copyJobText(request->jobText1, &block->jobText1, &block->jobText1Length) &&
             copyJobText(request->jobText2, &block->jobText2, &block->jobText2Length);
    }
    if (!ok) {
        releaseBlock(block);
        FreeLockedBlock(info);
        FreeLockedBlock(build);
        // The settings were created over `copy`, so they are released before its memory.
        CData::Release(settings);
        FreeLockedBlock(copy);
        ClosePrinter(printer);
        return nullptr;
    }
    block->writeCallback = request->writeCallback;
    block->callbackUserData = request->jobFlags ? request->jobFlags->callbackUserData : nullptr;
    block->colorAtCreation = settings->GetDevMode()->dmPublic.dmColor;
    bool applies = false;
    block->iccClass = profileClass(*settings, &applies);
    if (applies)
        block->flags |= kMirelIccProfile;
    // From here the handle owns everything, and DestroyMirelInfo is what frees it.
    info->build = build;
    info->block = block;
    info->printer = printer;
    return info;
}

int DestroyMirelInfoImpl(MirelInfo* info) {
    if (info == nullptr)
        return 1;
    if (MirelBlock* block = info->block) {
        // The handle keeps no pointer of its own to the DEVMODE copy, so it must be fetched before
        // the settings are released.
        DriverDevMode* copy = block->settings ? block->settings->GetDevMode() : nullptr;
        CData::Release(block->settings);
        FreeLockedBlock(copy);
        releaseBlock(block);
    }
    if (StructBuildState* build = info->build) {
        // These buffers hang off the build state and would be unreachable once it is freed.
        FreeLockedBlock(build->brsResponsePath);
        FreeLockedBlock(build->brsExtractedPath);
        FreeLockedBlock(build);
    }
    if (info->printer)
        ClosePrinter(info->printer);
    FreeLockedBlock(info);
    return 1;
}

MirelInfo* CreateMirelInfo(const MirelRequest* request) {
    // No exception crosses the exported boundary; the job engine sees null, as for any other
    // failure.
    try {
        return CreateMirelInfoImpl(request);
    } catch (...) {
        return nullptr;
    }
}

int DestroyMirelInfo(MirelInfo* info) {
    try {
        return DestroyMirelInfoImpl(info);
    } catch (...) {
        return 1;
    }
}
