// 502 and 503: the user media layouts of the driver through the device-data interface.
#include "devdata/oxdd_commands.h"

#include "c_data.h"
#include "config/safe_string.h"
#include "devdata/media_layout_map.h"
#include "entry/c_ox_res.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace media_layout;

constexpr int kUserPaperSize = 2000;
constexpr int kNameChars = 63;
constexpr DWORD kAutomaticFit = 0x80000;
// Reduced output onto another media size: the selection then leaves the paper rules alone.
constexpr uint32_t kReducedOutput = 0x2 | 0x8;
constexpr DWORD kModelHandlingFlag = 1024;
constexpr DWORD kTwoSidedFeatures = 36;
// The colour preset of the model's own colour management, and the print-mode bits of bidirectional
// printing and banding reduction.
constexpr uint16_t kModelColorPreset = 4;
constexpr uint32_t kBidirectionalBit = 4, kBandingReductionBit = 2;

int16_t layoutPassedValue(void* data) {
    return static_cast<int16_t>(reinterpret_cast<uintptr_t>(data) & 0xFFFF);
}

int mediaLayoutModelPaperCount(CData& s) {
    int n = 0;
    s.GetPaperSizeCount(&n);
    return n;
}

bool reducedOutput(CData& s) {
    return (s.GetDevMode()->pvPaperFlags & kReducedOutput) != 0;
}

bool userMediaIds(CData& s, std::vector<int16_t>& ids) {
    int16_t count = 0;
    if (!s.GetUserMediaIds(nullptr, &count) || count < 1)
        return false;
    ids.assign(static_cast<size_t>(count), 0);
    if (!s.GetUserMediaIds(ids.data(), &count) || count < 1)
        return false;
    ids.resize(static_cast<size_t>(count));
    return true;
}

int mediaLayoutTenthMmFrom360(int v) {
    return (v * 254 + 180) / 360;
}

// A user media's stored size in 0.1 mm; the stored unit flag says 0.1 mm, else 1/100 inch.
void userMediaSize(const UserMediaRecord& u, int* width, int* length) {
    *width = u.unit ? u.width : (u.width * 254 + 50) / 100;
    *length = u.unit ? u.length : (u.length * 254 + 50) / 100;
}

// Width and length of a paper-size entry in 0.1 mm.
bool entrySize(CData& s, int entry, int* width, int* length) {
    const int n = mediaLayoutModelPaperCount(s);
    if (entry < n) {
        int32_t size[2] = {};
        if (!s.GetPaperSizeQword8(static_cast<WORD>(entry), size, sizeof size))
            return false;
        *width = mediaLayoutTenthMmFrom360(size[0]);
        *length = mediaLayoutTenthMmFrom360(size[1]);
        return true;
    }
    UserMediaRecord u{};
    if (!s.GetUserMediaRecord(static_cast<WORD>(entry - n), &u, sizeof u))
        return false;
    userMediaSize(u, width, length);
    return true;
}

// The user media in use, or -1: a paper size of the user list, or the user-defined size naming one.
int currentUserMediaId(const DriverDevMode& d) {
    if (d.dmPublic.dmPaperSize == kUserPaperSize)
        return d.pvOutputPaperSize >= 3000 ? d.pvOutputPaperSize : -1;
    return d.dmPublic.dmPaperSize >= 3000 ? static_cast<uint16_t>(d.dmPublic.dmPaperSize) : -1;
}

bool selects(const DriverDevMode& d, int id) {
    return d.dmPublic.dmPaperSize == id ||
           (d.dmPublic.dmPaperSize == kUserPaperSize && d.pvOutputPaperSize == id);
}

bool blank(const std::u16string& name) {
    return std::all_of(name.begin(), name.end(), [](char16_t c) { return c == u' ' || c == u'\t'; });
}

// The settings' unit is millimetres while sizes are checked, and goes back after.
class MetricScope {
public:
    explicit MetricScope(CData& s) : s_(s), was_(s.IsMetric() != 0) {
        if (!was_)
            s_.SetMetric(1);
    }
    ~MetricScope() {
        if (!was_)
            s_.SetMetric(0);
    }
    MetricScope(const MetricScope&) = delete;
    MetricScope& operator=(const MetricScope&) = delete;

private:
    CData& s_;
    bool was_;
};

// Each saved setting's DEVMODE is looked at in the settings object; the session's own DEVMODE is put
// back whatever the look finds.
class DevModeScope {
public:
    explicit DevModeScope(CData& s) : s_(s) { std::memcpy(&kept_, s.GetDevMode(), sizeof kept_); }
    ~DevModeScope() { std::memcpy(s_.GetDevMode(), &kept_, sizeof kept_); }
    DevModeScope(const DevModeScope&) = delete;
    DevModeScope& operator=(const DevModeScope&) = delete;

private:
    CData& s_;
    DriverDevMode kept_;
};

bool inUseBySavedSetting(CData& s, int id) {
    int count = 0;
    if (!s.EnsureLoaded() || !s.GetFavoriteCount(&count))
        return false;
    auto scope = std::unique_ptr<DevModeScope>(new (std::nothrow) DevModeScope(s));
    if (!scope)
        return true; // cannot look: the layout is kept
    for (int i = 0; i < count; ++i) {
        FavoriteRecord* favorite = s.FavoriteAt(static_cast<WORD>(i));
        if (!favorite)
            continue;
        std::memcpy(s.GetDevMode(), &favorite->devMode, sizeof favorite->devMode);
        if (selects(*s.GetDevMode(), id))
            return true;
    }
    return false;
}

bool headerIs(const void* data, int32_t* version, int32_t* size) {
    int32_t header[2];
    std::memcpy(header, data, sizeof header);
    *version = header[0];
    *size = header[1];
    return true;
}

} // namespace

// ---- SetData ----

int32_t CCmMediaLayout::DoSetData(void* data) {
    CData& s = *data_;
    const int16_t id = layoutPassedValue(data);
    std::vector<int16_t> ids;
    if (!userMediaIds(s, ids))
        return kOxddUnavailable;
    const auto listedAt = std::find(ids.begin(), ids.end(), id);
    if (listedAt == ids.end())
        return kOxddUnavailable;
    const int n = mediaLayoutModelPaperCount(s);
    int entry = -1;
    const DWORD filter = s.GetSourceBit();
    for (int i = 0; i < n && entry < 0; ++i)
        if (s.PaperEntryHasId(id, static_cast<WORD>(i)) &&
            s.IsPaperEntryAllowed(static_cast<WORD>(i), filter))
            entry = i;
    if (entry < 0) {
        WORD position = 0;
        if (!s.FindUserMediaById(id, &position))
            return kOxddBadArgument;
        entry = n + position;
    }
    if (s.CheckPaperIndex(entry, 1, 0))
        return kOxddNameClash;

    int paperId = 0;
    if (entry < n)
        s.GetPaperSizeId(static_cast<WORD>(entry), &paperId);
    if (paperId != kUserPaperSize && entry == s.GetDevMode()->pvPaperIndex)
        return kOxddOk;
    if (s.TestFlag(kAutomaticFit)) {
        s.ApplyPaperSizeDimensions(id);
    } else {
        int width = 0, length = 0;
        if (entrySize(s, entry, &width, &length)) {
            s.SetCustomPaperWidth(width, width, 180);
            s.SetCustomPaperLength(length);
        }
    }
    SelectionPaperRecord request{};
    const DWORD sourceBit = s.GetSourceBit();
    const bool available = entry < n ? s.IsPaperSizeAllowed(static_cast<WORD>(entry), sourceBit) != 0
                                     : s.IsUserPaperAllowed(static_cast<WORD>(entry - n), sourceBit) != 0;
    if (reducedOutput(s) || available) {
        request.flags = 0x100;
        request.paperSize = id;
    } else {
        request.flags = 0x80;
        request.outputPaperSize = id;
    }
    s.CheckLayoutRequest(&request);

    s.SelectPaperSizeIndex(entry);
    ApplyPaperHandling();
    if (!reducedOutput(s))
        ApplyFollowUpRule(entry);
    s.ReapplyRules();
    s.MarkSettingsChanged();
    return kOxddOk;
}

void CCmMediaLayout::ApplyPaperHandling() {
    CData& s = *data_;
    int entry = -1, flags = 0;
    if (s.GetHandlingEntry(&entry) && !(s.GetPaperSizeAt20(static_cast<WORD>(entry), &flags) &&
                                        (static_cast<DWORD>(flags) & kModelHandlingFlag))) {
        entry = -1;
    }
    if (entry < 0) {
        const int n = mediaLayoutModelPaperCount(s);
        WORD position = 0;
        int userFlags = 0;
        const int id = currentUserMediaId(*s.GetDevMode());
        if (n > 0 && id >= 0 && s.FindUserMediaById(id, &position) &&
            s.GetUserMediaFlags20(position, &userFlags) &&
            (static_cast<DWORD>(userFlags) & kModelHandlingFlag))
            entry = n - 1;
    }
    int code = 0;
    if (entry < 0 || !s.GetPaperSizeHandlingCode(static_cast<WORD>(entry), &code))
        return;
    if (code == 1)
        s.ChangeMarginMode(3);
    else if (code == 2 || code == 3)
        s.ChangeMarginMode(2);
}

void CCmMediaLayout::ApplyFollowUpRule(int entry) {
    CData& s = *data_;
    for (int kind : {2, 3}) {
        if (!s.HasDuplexCapability(kind) || !s.IsDuplexActive())
            continue;
        const int n = mediaLayoutModelPaperCount(s);
        const bool keeps = entry < n ? s.IsPaperAllowedForDuplex(static_cast<WORD>(entry), kind) != 0
                                     : s.IsUserPaperAllowedForDuplex(static_cast<WORD>(entry - n), kind) != 0;
        if (!keeps) {
            s.SetFeatureFlag(kTwoSidedFeatures, 0);
            s.ApplyDuplexMode(1);
        }
        return;
    }
}

// ---- GetData ----

int32_t CCmMediaLayout::DoGetData(void* data) {
    if (!data)
        return kOxddBadArgument;
    int32_t version = 0, size = 0;
    headerIs(data, &version, &size);
    // Only the current record is served; an unknown version gets no answer that looks like one.
    if (version != 3 || CheckOxddRecordSize(7, 3, size) != 0)
        return kOxddBadArgument;
    OxddMediaLayout layout;
    std::memcpy(&layout, data, sizeof layout);
    const int32_t result = describeCurrent(&layout);
    if (result == kOxddOk)
        std::memcpy(data, &layout, sizeof layout);
    return result;
}

int32_t CCmMediaLayout::describeCurrent(OxddMediaLayout* layout) {
    CData& s = *data_;
    DriverDevMode& d = *s.GetDevMode();
    OxddMediaLayout& l = *layout;
    const int userId = currentUserMediaId(d);
    l.mediaId = static_cast<int16_t>(userId >= 0 ? userId : d.dmPublic.dmPaperSize);
    const int n = mediaLayoutModelPaperCount(s);
    WORD position = 0;
    const bool user = userId >= 0 && s.FindUserMediaById(userId, &position);
    const int entry = user ? n + position : d.pvPaperIndex;
    int width = 0, length = 0;
    if (entry < 0 || !entrySize(s, entry, &width, &length) || (!user && d.pvMediaForm == 4))
        return kOxddUnavailable;
    const bool portrait = d.dmPublic.dmOrientation == DMORIENT_PORTRAIT;
    l.width = static_cast<int16_t>(portrait ? width : length);
    l.length = static_cast<int16_t>(portrait ? length : width);
    if (user) {
        UserMediaRecord u{};
        if (!s.GetUserMediaRecord(position, &u, sizeof u))
            return kOxddUnavailable;
        FromUserMedia(u, &l);
        return kOxddOk;
    }
    // A model paper: the settings' own values.
    l.form = static_cast<int16_t>(d.pvMediaForm);
    l.mediaSaving = (d.pvMediaFlags & 32) ? ((d.pvMediaFlags & 1024) ? 2 : 1) : 0;
    l.coating = static_cast<int16_t>(s.GetMediaType());
    const uint32_t h = d.pvFlags488;
    if (h & 1)
        l.paperHandling = (h & 64) ? 4 : (h & 32) ? 2 : (h & 16) ? 1 : 0;
    else
        l.paperHandling = (h & 128) ? 256 : (h & 256) ? 512 : (h & 512) ? 1024 : 0;
    if (l.paperHandling == 0)
        return kOxddBadArgument;
    // The print mode's quality level: the standard level prints for speed, fine and photo for quality;
    // a level of neither kind leaves the rest of the caller's record as it was.
    if (d.pvQualityLevel == 2)
        l.printQuality = 1;
    else if (d.pvQualityLevel == 3 || d.pvQualityLevel == 4)
        l.printQuality = 2;
    else
        return kOxddOk;
    l.cutInterval = static_cast<int16_t>(s.GetCutInterval(l.paperHandling));
    // The colour fields as a user media record carries them, filled from the settings' own values the
    // way selecting such a record writes them into the settings.
    UserMediaRecord u{};
    u.user228 = static_cast<uint32_t>(l.coating);
    u.user232 = static_cast<uint32_t>(d.pvQualityLevel);
    u.user244 = d.pvSelectionState;
    u.user272 = d.pvColorPreset == kModelColorPreset ? 1 : 0;
    u.user248 = d.pvColorMode;
    u.user252 = d.pvWord350;
    u.user256 = d.pvByte426;
    u.user264 = d.pvDword18824;
    u.user268 = d.pvDword18828;
    u.user260 = static_cast<uint32_t>(static_cast<int32_t>(d.pvBrightness));
    u.user276 = (d.pvFlags444 & kBidirectionalBit) ? 1 : 0;
    u.user280 = (d.pvFlags444 & kBandingReductionBit) ? 1 : 0;
    OxddMediaLayout colours = l;
    FromUserMedia(u, &colours);
    l.colorManagement = colours.colorManagement;
    l.colorMode = colours.colorMode;
    l.gamma = colours.gamma;
    l.inkProfileAndBrightness = colours.inkProfileAndBrightness;
    l.inkProfileBkCmy = colours.inkProfileBkCmy;
    l.inkProfileBk = colours.inkProfileBk;
    l.brightness = colours.brightness;
    l.bidirectional = colours.bidirectional;
    l.bandingReduction = colours.bandingReduction;
    return kOxddOk;
}

// ---- GetRange ----

int32_t CCmMediaLayout::DoGetRange(void* data) {
    if (!data)
        return kOxddBadArgument;
    int32_t version = 0, size = 0;
    headerIs(data, &version, &size);
    if (version != 3 || CheckOxddRecordSize(9, 3, size) != 0)
        return kOxddBadArgument;
    OxddMediaLayoutRange range;
    std::memcpy(&range, data, sizeof range);
    CData& s = *data_;
    std::vector<int16_t> ids;
    if (!userMediaIds(s, ids))
        return kOxddUnavailable;
    int maximum = 0;
    if (!s.GetMaxUserMedia(&maximum) || maximum <= 0)
        return kOxddUnavailable;
    // With an array the count field is its room.
    int16_t written = static_cast<int16_t>(ids.size());
    if (range.ids) {
        const size_t room = range.count > 0 ? static_cast<size_t>(range.count) : 0;
        written = static_cast<int16_t>(std::min(room, ids.size()));
        std::memcpy(range.ids, ids.data(), static_cast<size_t>(written) * sizeof(int16_t));
    }
    range.count = written;
    range.nameLimit = kNameChars;
    range.maxLayouts = static_cast<int16_t>(maximum);
    std::memcpy(data, &range, sizeof range);
    return kOxddOk;
}

// ---- AddData ----

int32_t CCmMediaLayout::DoAddData(void* data) {
    if (!data)
        return kOxddBadArgument;
    int32_t version = 0, size = 0;
    headerIs(data, &version, &size);
    if (version != 3)
        return kOxddBadArgument;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::u16string name;
    if (Wide()) {
        // A name too long is told before a wrong size, from the characters the declared size covers.
        const size_t nameAt = offsetof(OxddMediaLayoutAddW, name);
        // A size beyond the record's is refused below without reading: the block may be no longer
        // than the record.
        const size_t room = size > int32_t(nameAt) && size_t(size) <= sizeof(OxddMediaLayoutAddW)
                                ? std::min<size_t>((size_t(size) - nameAt) / 2, 256)
                                : 0;
        WCHAR wide[256] = {};
        std::memcpy(wide, bytes + nameAt, room * sizeof(WCHAR));
        if (room > kNameChars && SafeStrLenW(wide, room) > kNameChars)
            return kOxddNameTooLong;
    }
    if (CheckOxddRecordSize(Wide() ? 11 : 10, 3, size) != 0)
        return kOxddBadArgument;
    const size_t layoutAt =
        Wide() ? offsetof(OxddMediaLayoutAddW, layout) : offsetof(OxddMediaLayoutAdd, layout);
    const size_t replaceAt =
        Wide() ? offsetof(OxddMediaLayoutAddW, replace) : offsetof(OxddMediaLayoutAdd, replace);
    OxddMediaLayout layout;
    std::memcpy(&layout, bytes + layoutAt, sizeof layout);
    // Versions 1 and 2 are read at the offsets of version 3 all the same.
    if (CheckOxddRecordSize(7, layout.version, layout.size) != 0)
        return kOxddBadArgument;
    int32_t replace = 0;
    std::memcpy(&replace, bytes + replaceAt, sizeof replace);

    CData& s = *data_;
    if (Wide()) {
        WCHAR wide[256];
        std::memcpy(wide, bytes + offsetof(OxddMediaLayoutAddW, name), sizeof wide);
        name.assign(wide, SafeStrLenW(wide, 256));
    } else {
        char narrow[257] = {};
        std::memcpy(narrow, bytes + offsetof(OxddMediaLayoutAdd, name), 256);
        WCHAR wide[257] = {};
        if (narrow[0] != 0 && MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, 257) == 0)
            return kOxddUnavailable;
        name = wide;
    }
    {
        std::unique_ptr<COXRes> holder(
            new (std::nothrow) COXRes(s.GetPrinterName(), s.GetDevMode()->pvModelName, s.GetPrinterHandle()));
        if (!holder)
            return kOxddNoMemory;
        if (HINSTANCE language = holder->LanguageModule()) {
            const int n = mediaLayoutModelPaperCount(s);
            for (int i = 0; i < n; ++i) {
                int id = 0;
                WCHAR text[256] = {};
                if (s.GetPaperSizeId(static_cast<WORD>(i), &id) &&
                    LoadStringW(language, static_cast<UINT>(id), text, 256) > 0 && name == text)
                    return kOxddNameClash;
            }
        }
    }
    if (name.empty() || blank(name))
        return kOxddBadArgument;
    if (layout.form < 0 || layout.form > 8)
        return kOxddUnavailable;
    {
        MetricScope metric(s);
        int minWidth = 0, maxWidth = 0, minLength = 0, maxLength = 0;
        if (!s.GetMediaSizeLimits(&minWidth, &maxWidth, &minLength, &maxLength))
            return kOxddUnavailable;
        if (layout.width < minWidth || layout.width > maxWidth || layout.length < minLength ||
            layout.length > maxLength)
            return kOxddBadArgument;
    }
    if (layout.coating == 2001 && (layout.printQuality == 2 || layout.bandingReduction == 1))
        return kOxddBadArgument;
    if (layout.coating == 2011 && layout.printQuality == 2) {
        if (layout.bandingReduction == 1)
            return kOxddBadArgument;
        if (layout.bandingReduction == kNone)
            layout.bandingReduction = 0;
    }
    UserMediaRecord u{};
    if (!ToUserMedia(layout, &u))
        return kOxddBadArgument;
    SafeStrNCopyW(u.name, 64, name.c_str(), kNameChars);
    u.width = layout.width;
    u.length = layout.length;
    u.storedSize[0] = layout.width;
    u.storedSize[1] = layout.length;
    u.storedLabelLength = static_cast<uint32_t>(layout.length);
    u.unit = kFixedUnit;
    u.storedLabelGap = kFixedLabelGap;
    u.baseId = kFixedBaseId;
    switch (s.AddUserMedia(&u, replace == 1 ? CUcf::kFlagReplace : 0)) {
    case CUcf::kAddStored:
        return kOxddOk;
    case CUcf::kAddNameExists:
        return kOxddExists;
    case CUcf::kAddNoRoom:
        return kOxddListFull;
    default:
        return kOxddBadArgument;
    }
}

// ---- DeleteData ----

int32_t CCmMediaLayout::DoDeleteData(void* data) {
    CData& s = *data_;
    const int16_t id = layoutPassedValue(data);
    std::vector<int16_t> ids;
    if (!userMediaIds(s, ids) || std::find(ids.begin(), ids.end(), id) == ids.end())
        return kOxddUnavailable;
    int removed = 0, offset = 0;
    if (!s.FindPaperIndex(0, id, &removed, &offset))
        return kOxddNameClash;
    if (selects(*s.GetDevMode(), id) || inUseBySavedSetting(s, id))
        return kOxddNameClash;
    if (!s.DeleteUserMedia(id))
        return kOxddUnavailable;
    if (!reducedOutput(s)) {
        const int current = s.GetDevMode()->pvPaperIndex;
        if (removed <= current - 2) {
            s.SelectPaperSizeIndex(current - 1);
        } else if (removed == current - 1) {
            s.SelectPaperSizeIndex(s.GetFallbackPaperSizeIndex());
            s.MarkSettingsChanged();
        }
    }
    return kOxddOk;
}
