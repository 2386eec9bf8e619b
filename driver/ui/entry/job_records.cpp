// CreateStruct and DestroyStruct: the records the job engine hands to the band writer, by kind.
#include "job_records.h"

#include "brs_preparation.h"
#include "c_data.h"
#include "job_parameter_record.h"
#include "page_parameter_record.h"
#include "config/c_flnx.h"

#include <cstring>
#include <new>

namespace {

// The value under which finishRecord stores brsFlags for the printer.
constexpr int kBrsInfoValueId = 259;
// Keys into the module map; kKeyOutPutResource gives the first data module, from which
// fillDataModules derives the names of the others.
constexpr WORD kKeyOutPutResource = 0, kKeyOutputModule = 11, kKeyOutputModuleQrln3 = 12, kKeyRaster = 13,
               kKeyHalftone = 14, kKeyDataModuleCount = 15;
// GetModuleMapPath takes its limit in characters while the blocks are sized in bytes; passing the
// byte count would allow writes past the end.
constexpr size_t kJobRecordsPathChars = kModulePathBytes / sizeof(WCHAR);

// Null if any link of the chain is missing. createStruct tests this once, and the helpers below it
// dereference the result without a test.
CData* settingsOf(MirelInfo* info) {
    return info && info->block ? info->block->settings : nullptr;
}

// The buffer starts zeroed, so a byte the copy does not supply reads as version 0, which
// createStruct refuses for job and page records. Byte 2 is not used.
void readVersions(CData& s, StructBuildState& b) {
    uint8_t v[16] = {};
    s.CopyDataHeaderBytes140(v, sizeof v);
    b.jobVersion = v[0];
    b.pageVersion = v[1];
    b.jobBlock1 = v[3];
    b.jobBlock2 = v[4];
    b.jobBlock3 = v[5];
    b.jobBlock4 = v[6];
    b.jobBlock5 = v[7];
    b.pageBlock3 = v[8];
    b.brsBlock = v[9];
}

// A module path in the system code page; false when it does not fit, so no cut path reaches the band writer.
bool toAnsi(const WCHAR* path, char* out) {
    const int n = WideCharToMultiByte(CP_ACP, 0, path, -1, out, int(kModulePathBytes), nullptr, nullptr);
    // The length of -1 makes n count the terminating null, so at most 259 bytes of path pass; 0
    // means the conversion failed.
    return n > 0 && n <= 260;
}

bool modulePath(CData& s, WORD key, WCHAR* out) {
    return s.GetModuleMapPath(key, out, DWORD(kJobRecordsPathChars)) != 0;
}

// The print-mode switch: the first mode of the current media marked for it becomes current.
void switchPrintMode(CData& s) {
    DriverDevMode& d = *s.GetDevMode();
    int count = 0;
    s.GetPrintModeCount(&count);
    for (int i = 0; i < count; ++i) {
        const WORD w = WORD(i);
        int media = 0, id = 0;
        if (!s.GetPrintModeAt12(w, &media) || media != d.pvMediaTypeId || !s.TestPrintModeAt24(w, 0x400) ||
            !s.GetPrintModeAt0(w, &id))
            continue;
        // The resolution is put back after ApplyPrintModeRules, so the switch changes the mode but
        // keeps the resolution, whatever the rules do to it.
        const int32_t kept[2] = {d.pvResolution[0], d.pvResolution[1]};
        d.pvModeId = int16_t(id);
        s.ApplyPrintModeRules();
        d.pvResolution[0] = kept[0];
        d.pvResolution[1] = kept[1];
        return;
    }
}

// Before a job or page record is filled (pass kind 0 for the job, 2 for the page).
void preparationPass(MirelInfo* info, int passKind) {
    CData& s = *settingsOf(info);
    StructBuildState& b = *info->build;
    DriverDevMode& d = *s.GetDevMode();
    const int mode = s.CurrentPrintModeIndex();
    // Decided from the mode in force at entry, before any step below can change it. When both
    // tests pass, PrepareBrs and the selection by media are skipped and switchPrintMode picks the
    // mode; forced colour applies either way.
    const bool switchOnly = s.TestPaperSourceAt12(WORD(d.pvPaperSourceIndex), 0x2 | 0x4) &&
                            s.TestPrintModeAt24(WORD(mode), 0x200);
    if (!switchOnly)
        PrepareBrs(s, b, passKind);
    if (info->block->flags & kMirelForceColor)
        ForceColorMode(s, DMCOLOR_COLOR);
    // A failed selection trades bit 0x2 for 0x1000, so 0x3 becomes 0x1001, and finishRecord may
    // then store that result.
    if (!switchOnly && (b.brsFlags & 0x2) && !s.SelectPrintModeForMedia())
        b.brsFlags = (b.brsFlags & ~0x2) | 0x1000;
    if (switchOnly)
        switchPrintMode(s);
}

// Flags never read are not written: a record built without the preparation would wipe the printer's.
// A path the job record took over is no longer held here.
void finishRecord(CData& s, StructBuildState& b) {
    if (s.TestHeaderFlagsB(kBrsModelFlag) && b.brsRead)
        s.RegSetById(kBrsInfoValueId, &b.brsFlags, sizeof b.brsFlags, 0);
    FreeLockedBlock(b.brsExtractedPath);
    // The build state outlives this call, so the pointer is cleared to keep a later CreateStruct
    // from freeing the same block again.
    b.brsExtractedPath = nullptr;
    FreeLockedBlock(b.brsResponsePath);
    b.brsResponsePath = nullptr;
}

// Also frees a half-built record, whose later members were never assigned, so it counts on
// BuildAlloc handing out zeroed memory. The data module paths share one block and need one call;
// the record goes last because its members are read first.
void freeModuleRecord(ModuleOutputRecord* r) {
    FreeLockedBlock(r->halftoneModulePath);
    FreeLockedBlock(r->rasterModulePath);
    FreeLockedBlock(r->dataModulePaths);
    FreeLockedBlock(r);
}

// The data modules: the first from its key, each further one with the sixth character of its name one up.
bool fillDataModules(CData& s, StructBuildState& b, ModuleOutputRecord& r, int count) {
    if (count == 0)
        return true;
    WCHAR path[kJobRecordsPathChars] = {};
    if (!modulePath(s, kKeyOutPutResource, path))
        return b.error = kBuildBadRequest, false;
    WCHAR* name = path;
    // Leaves name just after the last separator of either kind, or at the start of the path when
    // there is none.
    for (WCHAR* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/')
            name = p + 1;
    if (std::char_traits<char16_t>::length(name) < 6)
        return b.error = kBuildBadRequest, false;
    // One block holds count pointers followed by count path slots. With two modules and 8-byte
    // pointers the first string starts at byte 16 and the second kModulePathBytes later.
    auto* block = static_cast<char**>(BuildAlloc(&b, size_t(count) * (sizeof(char*) + kModulePathBytes)));
    if (block == nullptr)
        return false;
    // Stored before the paths are converted, so that on a failure below freeModuleRecord finds the
    // block and releases it.
    r.dataModulePaths = block;
    char* strings = reinterpret_cast<char*>(block + count);
    // Kept apart because the loop overwrites name[5]; a first character of '1' and a count of 3
    // give '1', '2' and '3'.
    const WCHAR first = name[5];
    for (int i = 0; i < count; ++i) {
        name[5] = WCHAR(first + i);
        block[i] = strings + size_t(i) * kModulePathBytes;
        if (!toAnsi(path, block[i]))
            return b.error = kBuildBadRequest, false;
    }
    return true;
}

ModuleOutputRecord* buildModuleRecord(MirelInfo* info) {
    CData& s = *settingsOf(info);
    StructBuildState& b = *info->build;
    auto* r = static_cast<ModuleOutputRecord*>(BuildAlloc(&b, sizeof(ModuleOutputRecord)));
    if (r == nullptr)
        return nullptr;
    r->halftoneModulePath = static_cast<char*>(BuildAlloc(&b, kModulePathBytes));
    r->rasterModulePath = static_cast<char*>(BuildAlloc(&b, kModulePathBytes));
    WCHAR path[kJobRecordsPathChars] = {};
    bool ok = r->halftoneModulePath && r->rasterModulePath;
    // A key that is not found is no error here; only a path that was found but does not fit fails
    // the record.
    if (ok && modulePath(s, kKeyHalftone, path) && !toAnsi(path, r->halftoneModulePath))
        ok = false;
    path[0] = 0;
    if (ok && modulePath(s, kKeyRaster, path) && !toAnsi(path, r->rasterModulePath))
        ok = false;
    // The count is read as the module map gives it; only 0 to 8 data modules are made.
    int count = 0;
    if (ok) {
        WCHAR text[32] = {}, dataFile[260] = {};
        if (s.Flnx().GetDataFilePath(dataFile, 260) &&
            ReadModuleMapKey(kKeyDataModuleCount, text, 32, dataFile)) {
            const WCHAR* p = text;
            bool negative = *p == u'-';
            if (negative)
                ++p;
            // Stops at the first non-digit or once the count passes the limit, so a long number
            // cannot overflow: "123" ends at 12 and is refused, while "4x" gives 4.
            for (; *p >= u'0' && *p <= u'9' && count <= kMaxDataModules; ++p)
                count = count * 10 + (*p - u'0');
            // "-3" becomes -1 and is refused below, but "-0" stays 0 and passes.
            if (negative && count != 0)
                count = -1;
        }
        ok = count >= 0 && count <= kMaxDataModules;
    }
    // An error already set, such as by a failed allocation, is kept as the more exact cause.
    if (!ok && b.error == kBuildOk)
        b.error = kBuildBadRequest;
    if (ok) {
        r->count = count;
        ok = fillDataModules(s, b, *r, count);
    }
    if (!ok) {
        freeModuleRecord(r);
        return nullptr;
    }
    r->writeCallback = info->block->writeCallback;
    r->callbackUserData = info->block->callbackUserData;
    return r;
}

WCHAR* buildOutputModuleName(MirelInfo* info) {
    CData& s = *settingsOf(info);
    auto* out = static_cast<WCHAR*>(BuildAlloc(info->build, kModulePathBytes));
    if (out == nullptr)
        return nullptr;
    // A missing key leaves the module map's "Error" in the block: the band writer fails to load by it.
    s.GetModuleMapPath(kKeyOutputModule, out, DWORD(kJobRecordsPathChars));
    // The second lookup writes into the same block, over the result of the first.
    if (s.GetDevMode()->pvFlags452 & 0x20)
        s.GetModuleMapPath(kKeyOutputModuleQrln3, out, DWORD(kJobRecordsPathChars));
    return out;
}

} // namespace

// Maps 2001 to 2000 and 2003 to 2002 for media forms 5 and 6 only: 2003 gives 2002 with form 5 but
// stays 2003 with form 1.
uint32_t JobMediaId(const DriverDevMode& d) {
    uint32_t id = d.dmPublic.dmMediaType;
    if (d.pvMediaForm == 5 || d.pvMediaForm == 6) {
        if (id == 2001)
            id = 2000;
        else if (id == 2003)
            id = 2002;
    }
    return id;
}

void FillJobOptionRecord(const DriverDevMode& d, JobOptionRecord* r) {
    std::memset(r, 0, sizeof *r);
    r->version = 1;
    r->mediaForm = d.pvMediaForm;
    r->labelGapLeft = d.pvLabelGapLeft;
    r->labelGapRight = d.pvLabelGapRight;
    r->dword792 = d.pvDword792;
    const uint32_t f = d.pvFlags488;
    // Bit 0x1 chooses between the A and B members, and the side not chosen stays zero from the
    // memset. The lowest matching bit wins: 0x31 gives mode A 3 with value 1, and 0x180 gives mode
    // B 1.
    if (f & 0x1) {
        if (f & 0x10)
            r->optionModeA = 3, r->optionValueA = 1;
        else if (f & 0x20)
            r->optionModeA = 2;
        else if (f & 0x40)
            r->optionModeA = 3, r->optionValueA = d.pvWord1082;
    } else {
        r->optionModeB = (f & 0x80) ? 1 : (f & 0x100) ? 2 : (f & 0x200) ? 3 : 0;
    }
    r->notify = (d.pvNotify == 1 || d.pvNotify == 2) ? d.pvNotify : 0;
    r->platenVacuum = d.pvPlatenVacuum;
    r->platenVacuum2 = d.pvPlatenVacuum2;
    const uint32_t m = d.pvMediaFlags;
    // Bit 0x400 counts only together with 0x20: 0x420 gives 3, 0x20 gives 2, and 0x400 alone gives
    // 0.
    r->mediaFlagsMode = (m & 0x20) ? ((m & 0x400) ? 3 : 2) : 0;
    r->mediaId = d.pvByte426 == 1 ? d.pvDword428 : JobMediaId(d);
}

namespace {

// Data version and output module are answered at once, even while an error stands in the build
// state. The other four kinds need a clean state, then read the versions, build, and pass through
// finishRecord. A zero result means no record was made.
INT_PTR createStruct(int32_t kind, MirelInfo* info) {
    CData* s = settingsOf(info);
    if (s == nullptr || info->build == nullptr)
        return 0;
    StructBuildState& b = *info->build;
    switch (kind) {
    case kStructDataVersion: {
        int high = 0, low = 0;
        s->GetDataHeaderWord118(&high);
        s->GetDataHeaderWord116(&low);
        // The casts to 16 bits keep a negative word from spilling into the other half; high 2 and
        // low 5 give 131077.
        return INT_PTR(uint32_t(uint16_t(high)) * 65536u + uint16_t(low));
    }
    case kStructOutputModule:
        return reinterpret_cast<INT_PTR>(buildOutputModuleName(info));
    case kStructPage:
    case kStructJob:
    case kStructModules:
    case kStructJobOptions:
        break;
    default:
        return 0;
    }
    if (b.error != kBuildOk)
        return 0;
    readVersions(*s, b);
    void* record = nullptr;
    if (kind == kStructModules) {
        record = buildModuleRecord(info);
    } else if (kind == kStructJobOptions) {
        if (auto* r = static_cast<JobOptionRecord*>(BuildAlloc(&b, sizeof(JobOptionRecord)))) {
            FillJobOptionRecord(*s->GetDevMode(), r);
            record = r;
        }
    } else {
        const bool page = kind == kStructPage;
        const int v = page ? b.pageVersion : b.jobVersion;
        // Page records know versions 1 to 3 and job records 1 to 9. The test comes before
        // preparationPass, so a refused version leaves the print mode untouched.
        if (v < 1 || v > (page ? 3 : 9)) {
            b.error = kBuildBadRequest;
            return 0;
        }
        // Must come before the build, since it can change the mode and colour settings that the
        // record is built from.
        preparationPass(info, page ? 2 : 0);
        record = page ? static_cast<void*>(BuildPageParameterRecord(info))
                      : static_cast<void*>(BuildJobParameterRecord(info));
    }
    // Runs even when the build gave null, so paths still held in the build state are released on
    // failure too.
    finishRecord(*s, b);
    return reinterpret_cast<INT_PTR>(record);
}

// The kind must be the one the record was created with, because it alone decides which nested
// blocks are freed.
int destroyStruct(int32_t kind, void* record, MirelInfo* info) {
    switch (kind) {
    case kStructPage:
    case kStructJob:
    case kStructModules:
    case kStructJobOptions:
        if (record == nullptr) {
            // The error stays in the build state, so later requests for these four kinds return 0
            // while it stands.
            if (info && info->build)
                info->build->error = kBuildBadRequest;
            return 0;
        }
        if (kind == kStructModules)
            freeModuleRecord(static_cast<ModuleOutputRecord*>(record));
        else if (kind == kStructJob)
            FreeJobParameterRecord(static_cast<JobParameterRecord*>(record));
        else if (kind == kStructPage)
            FreePageParameterRecord(static_cast<PageParameterRecord*>(record));
        else
            FreeLockedBlock(record);
        return 1;
    case kStructOutputModule: {
        if (record == nullptr)
            return 0;
        // The caller holds only the locked pointer, so the handle is looked up from it before
        // unlocking and freeing.
        HGLOBAL handle = GlobalHandle(record);
        GlobalUnlock(handle);
        return GlobalFree(handle) == nullptr ? 0 : 1;
    }
    default:
        return 0;
    }
}

} // namespace

// An exception must not cross into the caller, so it ends as 0, the same result as a failed build.
// The last two arguments are ignored.
INT_PTR CreateStruct(int32_t kind, MirelInfo* info, void*, void*) {
    try {
        return createStruct(kind, info);
    } catch (...) {
        return 0;
    }
}

int DestroyStruct(int32_t kind, void* record, MirelInfo* info) {
    try {
        return destroyStruct(kind, record, info);
    } catch (...) {
        return 0;
    }
}
