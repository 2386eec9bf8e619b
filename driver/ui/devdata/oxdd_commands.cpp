#include "devdata/oxdd_commands.h"

#include "config/safe_string.h"
#include "devdata/oxdd_records.h"
#include "settings/c_data.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// A value passed in place of the data pointer: its low 16 bits.
int16_t passedValue(void* data) {
    return static_cast<int16_t>(reinterpret_cast<uintptr_t>(data) & 0xFFFF);
}

template <class T> T* make(uint8_t* record) {
    return new (std::nothrow) T(record);
}

// The text kinds of commands 213 and 1024: buffer length in bytes (single-byte / wide), the first text
// number and the value range of the kinds that map a value straight to a text.
struct TextKind {
    int32_t kind;
    int32_t narrowBytes, wideBytes;
    UINT firstText;
    int32_t low, high;
};
inline constexpr TextKind kTextKinds[] = {
    {3, 128, 256, 1100, 0, 0},         {15, 256, 512, 0, 0, 0},
    {16, 64, 128, 0, 0, 0},            {17, 128, 256, 9000, 0, 0},
    {18, 128, 256, 0, 0, 0},           {19, 128, 256, 14222, 0, 3},
    {20, 128, 256, 14226, 0, 1},       {21, 128, 256, 14229, 1, 6},
};
constexpr UINT kCurrentSettingsText = 2207;
// Texts that load their whole length; the others load 128 characters.
constexpr int kFixedTextChars = 128;

const TextKind* findTextKind(int32_t kind) {
    for (const TextKind& row : kTextKinds)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

} // namespace

CCommand* CreateOxddCommand(uint8_t* record, int32_t id) {
    switch (id) {
    case 60:
        return make<CCmMedia>(record);
    case 61:
        return make<CCmMediaType>(record);
    case 213:
        return make<CCmStrng>(record);
    case 1024:
        return make<CCmStrgW>(record);
    case 351:
        return make<CCmUIUnit>(record);
    case 500:
        return make<CCmFavorite>(record);
    case 501:
        return make<CCmFavoriteW>(record);
    case 508:
        return make<CCmHeadCleaning>(record);
    case 600:
        return make<CCmDriverSettings>(record);
    case 601:
        return make<CCmDriverSettingsW>(record);
    case 502:
        return make<CCmMediaLayout>(record);
    case 503:
        return make<CCmMediaLayoutW>(record);
    case 602:
        return make<CCmCalibrixs>(record);
    case 603:
        return make<CCmCalibrixsW>(record);
    default:
        return OxddCommandLevel(id) > 0 ? make<CCmNoOperation>(record) : nullptr;
    }
}

int32_t OxddCommandLevel(int32_t id) {
    for (const OxddCommandRow& row : kOxddCommands)
        if (row.id == id)
            return row.level;
    return -1;
}

// ---- 351 ----

int32_t CCmUIUnit::DoSetData(void* data) {
    const int16_t value = passedValue(data);
    if (value != 0 && value != 1)
        return kOxddBadArgument;
    data_->SetMetric(value == 0 ? 1 : 0);
    return kOxddOk;
}

int32_t CCmUIUnit::DoGetData(void* data) {
    if (!data)
        return kOxddBadArgument;
    const int16_t unit = data_->IsMetric() ? 0 : 1;
    std::memcpy(data, &unit, sizeof unit);
    return kOxddOk;
}

// ---- 508 ----

int32_t CCmHeadCleaning::DoGetData(void* data) {
    if (!data)
        return kOxddBadArgument;
    return CallUtilityEntry(kUtilityGet, kHeadCleaning, reinterpret_cast<intptr_t>(data));
}

int32_t CCmHeadCleaning::DoGetRange(void* data) {
    if (!data)
        return kOxddBadArgument;
    return CallUtilityEntry(kUtilityRange, kHeadCleaning, reinterpret_cast<intptr_t>(data));
}

int32_t CCmHeadCleaning::DoSetData(void* data) {
    const int16_t value = passedValue(data);
    OxddValueList list{};
    if (CallUtilityEntry(kUtilityRange, kHeadCleaning, reinterpret_cast<intptr_t>(&list)) != 0 ||
        list.count <= 0 || list.elementSize <= 0)
        return kOxddUnavailable;
    // The module writes elements of its own size; room for whole elements of that size.
    const size_t count = static_cast<size_t>(list.count);
    const size_t elementSize = static_cast<size_t>(list.elementSize);
    std::vector<uint8_t> values;
    try {
        values.resize(count * elementSize);
    } catch (const std::bad_alloc&) {
        return kOxddUnavailable;
    }
    list.elements = values.data();
    if (CallUtilityEntry(kUtilityRange, kHeadCleaning, reinterpret_cast<intptr_t>(&list)) != 0)
        return kOxddUnavailable;
    const size_t written = std::min(count, static_cast<size_t>(list.count > 0 ? list.count : 0));
    bool listed = false;
    for (size_t i = 0; i < written && !listed; ++i) {
        int16_t allowed = 0;
        std::memcpy(&allowed, values.data() + i * elementSize, std::min(elementSize, sizeof allowed));
        listed = allowed == value;
    }
    if (!listed)
        return kOxddBadArgument;
    return CallUtilityEntry(kUtilitySet, kHeadCleaning, value);
}

// ---- 60 ----

int32_t CCmMedia::DoGetData(void* data) {
    if (!data)
        return kOxddBadArgument;
    const int16_t mediaType = static_cast<int16_t>(data_->GetMediaType());
    std::memcpy(data, &mediaType, sizeof mediaType);
    return kOxddOk;
}

int32_t CCmMedia::DoGetRange(void* data) {
    if (!data)
        return kOxddBadArgument;
    OxddValueList list;
    std::memcpy(&list, data, sizeof list);
    const int room = list.elements ? std::max<int>(list.count, 0) : 0;
    const int index = oxdd_settings::GetMediaAvailabilityIndex(*data_);
    int count = 0, listed = 0;
    data_->GetMediaTypeCount(&count);
    for (int i = 0; i < count; ++i) {
        uint32_t mask[8] = {};
        if (!oxdd_settings::GetMediaTypeAvailability(*data_, static_cast<WORD>(i), mask))
            continue;
        const uint32_t word = mask[(index / 16) % 8];
        if (index < 0 || !(word & (1u << ((2 * index) % 32))))
            continue;
        if (list.elements) {
            if (listed >= room)
                break;
            int id = 0;
            data_->GetMediaTypeAt0(static_cast<WORD>(i), &id);
            static_cast<int16_t*>(list.elements)[listed] = static_cast<int16_t>(id);
        }
        ++listed;
    }
    const int16_t written = static_cast<int16_t>(listed), elementSize = 2;
    auto* out = static_cast<uint8_t*>(data);
    std::memcpy(out + offsetof(OxddValueList, count), &written, sizeof written);
    std::memcpy(out + offsetof(OxddValueList, elementSize), &elementSize, sizeof elementSize);
    return kOxddOk;
}

// ---- 213, 1024 ----

int32_t CCmStrng::ResolveText(int32_t kind, int32_t value, UINT* id, int32_t* chars, std::u16string* direct) {
    const TextKind* row = findTextKind(kind);
    *chars = kFixedTextChars;
    switch (kind) {
    case 3: {
        if (value == 0)
            value = data_->GetMediaType();
        int count = 0, number = 0;
        if (data_->GetMediaTypeCount(&count)) {
            for (int i = 0; i < count; ++i) {
                int entryId = 0;
                if (data_->GetMediaTypeAt0(static_cast<WORD>(i), &entryId) && entryId == value) {
                    data_->GetMediaTypeNameIndex(static_cast<WORD>(i), &number);
                    break;
                }
            }
        }
        *id = row->firstText + static_cast<UINT>(number);
        return kOxddOk;
    }
    case 15: {
        *chars = (Wide() ? row->wideBytes : row->narrowBytes) / (Wide() ? 2 : 1);
        if (value == 0) {
            const int state = oxdd_settings::GetSavedSettingState(*data_);
            if (state == 0 || state == 5) {
                *id = kCurrentSettingsText;
                return kOxddOk;
            }
            if (state != 2 && state != 7)
                return kOxddUnavailable;
            value = static_cast<int32_t>(data_->GetDevMode()->pvFavoriteId);
            if (data_->FindFavoriteById(static_cast<DWORD>(value)) < 0)
                return kOxddUnavailable;
        }
        int count = 0;
        if (!data_->EnsureLoaded() || !data_->GetFavoriteCount(&count) || count <= 0)
            return kOxddUnavailable;
        const int position = data_->FindFavoriteById(static_cast<DWORD>(value));
        if (position < 0)
            return kOxddBadArgument;
        WCHAR name[256] = {};
        if (!data_->GetFavoriteName(static_cast<WORD>(position), name, 256))
            return kOxddUnavailable;
        direct->assign(name, SafeStrLenW(name, 256));
        return kOxddOk;
    }
    case 16: {
        if (value == 0)
            value = data_->GetPaperSize();
        *chars = (Wide() ? row->wideBytes : row->narrowBytes) / (Wide() ? 2 : 1);
        int count = 0;
        data_->GetPaperSizeCount(&count);
        for (int i = 0; i < count; ++i) {
            int paper = 0;
            if (data_->GetPaperSizeId(static_cast<WORD>(i), &paper) && paper == value) {
                *id = static_cast<UINT>(value);
                return kOxddOk;
            }
        }
        int users = 0;
        data_->GetUserMediaCount(&users);
        for (int i = 0; i < users; ++i) {
            int paper = 0;
            if (data_->GetUserMediaId(static_cast<WORD>(i), &paper) && paper == value) {
                WCHAR name[64] = {};
                if (!data_->GetUserMediaName(static_cast<WORD>(i), name, 64))
                    return kOxddUnavailable;
                // The single-byte form takes at most 63 characters.
                direct->assign(name, SafeStrLenW(name, Wide() ? 64 : 63));
                return kOxddOk;
            }
        }
        return kOxddBadArgument;
    }
    case 17: {
        int count = 0;
        if (!data_->GetMediaFormCount(&count) || count <= 0)
            return kOxddUnavailable;
        for (int i = 0; i < count; ++i) {
            int form = -1, label = 0;
            if (data_->GetMediaFormEntry(static_cast<WORD>(i), &form) && form == value &&
                data_->GetMediaFormLabel(static_cast<WORD>(i), &label)) {
                *id = row->firstText + static_cast<UINT>(label);
                *chars = (Wide() ? row->wideBytes : row->narrowBytes) / (Wide() ? 2 : 1);
                return kOxddOk;
            }
        }
        return kOxddBadArgument;
    }
    case 18: {
        if (value == 0) {
            if (data_->TestPaperHandlingFlags(1))
                value = data_->TestPaperHandlingFlags(16) ? 1 : data_->TestPaperHandlingFlags(32) ? 2 : 4;
            else
                value = data_->TestPaperHandlingFlags(128) ? 256 : data_->TestPaperHandlingFlags(256) ? 512 : 1024;
        }
        const bool autoCut = value == 1 || value == 2 || value == 4;
        const bool noCut = value == 256 || value == 512 || value == 1024;
        if (!autoCut && !noCut)
            return kOxddBadArgument;
        const int position = value == 1 || value == 256 ? 0 : value == 2 || value == 512 ? 1 : 2;
        int count = 0, label = 0;
        const bool listed = autoCut ? data_->GetAutoCutModeCount(&count) : data_->GetNoCutModeCount(&count);
        // A handling the model's table has no row for has no text.
        if (!listed || position >= count)
            return kOxddBadArgument;
        if (!(autoCut ? data_->GetAutoCutModeLabel(static_cast<WORD>(position), &label)
                      : data_->GetNoCutModeLabel(static_cast<WORD>(position), &label)))
            return kOxddUnavailable;
        *id = (autoCut ? 9030u : 9040u) + static_cast<UINT>(label);
        *chars = (Wide() ? row->wideBytes : row->narrowBytes) / (Wide() ? 2 : 1);
        return kOxddOk;
    }
    case 21:
        // The wide command numbers the modes from 0, the single-byte one from 1.
        if (Wide()) {
            if (value < row->low - 1 || value > row->high - 1)
                return kOxddBadArgument;
            *id = row->firstText + 1 + static_cast<UINT>(value);
            return kOxddOk;
        }
        [[fallthrough]];
    case 19:
    case 20:
        if (value < row->low || value > row->high)
            return kOxddBadArgument;
        *id = row->firstText + static_cast<UINT>(value);
        return kOxddOk;
    default:
        return kOxddBadArgument;
    }
}

int32_t CCmStrng::DoGetData(void* data) {
    if (!data)
        return kOxddBadArgument;
    // The header first: the rest is read only from a record that says it has it.
    int32_t header[2];
    std::memcpy(header, data, sizeof header);
    if (header[0] != 1 || header[1] != static_cast<int32_t>(sizeof(OxddStringRequest)))
        return kOxddBadArgument;
    OxddStringRequest request;
    std::memcpy(&request, data, sizeof request);
    const TextKind* row = findTextKind(request.textKind);
    if (!row)
        return kOxddBadArgument;
    // The length field is the caller's buffer size in bytes.
    const int32_t bytes = Wide() ? row->wideBytes : row->narrowBytes;
    std::memcpy(static_cast<uint8_t*>(data) + offsetof(OxddStringRequest, bufferLength), &bytes, sizeof bytes);
    if (!request.buffer)
        return kOxddOk;
    if (Wide())
        static_cast<WCHAR*>(request.buffer)[0] = 0;
    else
        static_cast<char*>(request.buffer)[0] = 0;
    UINT id = 0;
    int32_t chars = 0;
    std::u16string direct;
    const int32_t resolved = ResolveText(request.textKind, request.value, &id, &chars, &direct);
    if (resolved != kOxddOk)
        return resolved;
    if (!direct.empty()) {
        if (Wide()) {
            SafeStrCopyW(static_cast<WCHAR*>(request.buffer), static_cast<size_t>(bytes / 2), direct.c_str());
            return kOxddOk;
        }
        char* narrow = WideToAnsiAlloc(direct.c_str());
        if (!narrow)
            return kOxddNoMemory;
        SafeStrCopyA(static_cast<char*>(request.buffer), static_cast<size_t>(bytes), narrow);
        GlobalFree(narrow);
        return kOxddOk;
    }
    if (Wide())
        return LoadTextW(id, static_cast<WCHAR*>(request.buffer), std::min(chars, bytes / 2));
    return LoadText(id, static_cast<char*>(request.buffer), bytes, chars);
}

// ---- 500, 501 ----

int32_t CCmFavorite::DoGetData(void* data) {
    if (!data)
        return kOxddBadArgument;
    int32_t header[2];
    std::memcpy(header, data, sizeof header);
    // Only the current layout (3) is served; every other version is refused.
    if (header[0] != 3 || CheckOxddRecordSize(Wide() ? 3 : 2, 3, header[1]) != 0)
        return kOxddBadArgument;
    const int state = oxdd_settings::GetSavedSettingState(*data_);
    if (state == 0 || state == 5)
        return kOxddNoFile;
    if (state != 2 && state != 7)
        return kOxddUnavailable;
    const int position = data_->FindFavoriteById(data_->GetDevMode()->pvFavoriteId);
    FavoriteRecord* favorite = position >= 0 ? data_->FavoriteAt(static_cast<WORD>(position)) : nullptr;
    if (!favorite)
        return kOxddUnavailable;
    auto* bytes = static_cast<uint8_t*>(data);
    if (Wide()) {
        auto* record = reinterpret_cast<OxddFavoriteInfoW*>(bytes);
        WCHAR comment[256] = {};
        SafeStrNCopyW(comment, 256, favorite->comment, 255);
        std::memcpy(record->comment, comment, sizeof comment);
    } else {
        char* narrow = WideToAnsiAlloc(favorite->comment);
        if (!narrow)
            return kOxddNoMemory;
        char comment[512] = {};
        SafeStrCopyA(comment, sizeof comment, narrow);
        GlobalFree(narrow);
        std::memcpy(bytes + offsetof(OxddFavoriteInfo, comment), comment, sizeof comment);
    }
    static_assert(sizeof favorite->stored == 16);
    std::memcpy(bytes + offsetof(OxddFavoriteInfo, timeStamp), &favorite->stored, 16);
    const int32_t id = static_cast<int32_t>(favorite->id);
    std::memcpy(bytes + offsetof(OxddFavoriteInfo, id), &id, sizeof id);
    return kOxddOk;
}

int32_t CCmFavorite::DoGetRange(void* data) {
    if (!data)
        return kOxddBadArgument;
    int32_t header[2];
    std::memcpy(header, data, sizeof header);
    if (header[0] != 1 || CheckOxddRecordSize(4, 1, header[1]) != 0)
        return kOxddBadArgument;
    OxddFavoriteRange range;
    std::memcpy(&range, data, sizeof range);
    int count = 0, maximum = 0;
    if (!data_->EnsureLoaded() || !data_->GetFavoriteCount(&count) || !data_->GetMaxFavorites(&maximum))
        return kOxddUnavailable;
    // With an array the count field is its room; saved setting i (the newest is 0) goes to count - 1 - i,
    // so the list reads from the oldest and a short room keeps the oldest.
    int16_t written = static_cast<int16_t>(count);
    if (range.ids) {
        const int room = range.count > 0 ? range.count : 0;
        written = 0;
        for (int i = 0; i < count; ++i) {
            const int position = count - 1 - i;
            FavoriteRecord* favorite = data_->FavoriteAt(static_cast<WORD>(i));
            if (!favorite)
                return kOxddUnavailable;
            if (position >= room)
                continue;
            range.ids[position] = static_cast<int16_t>(favorite->id);
            ++written;
        }
    }
    range.count = written;
    range.fixed31 = 31;
    range.fixed255 = 255;
    range.maxFavorites = static_cast<int16_t>(maximum);
    std::memcpy(data, &range, sizeof range);
    return kOxddOk;
}

// ---- 61 ----

int32_t CCmMediaType::DoGetRange(void* data) {
    if (!data)
        return kOxddBadArgument;
    OxddValueList list;
    std::memcpy(&list, data, sizeof list);
    int count = 0;
    if (!data_->GetMediaFormCount(&count) || count <= 0)
        return kOxddUnavailable;
    // With an array the count field is its room.
    const int room = list.elements ? std::max<int>(list.count, 0) : 0;
    const int16_t total = static_cast<int16_t>(count);
    const int16_t elementSize = static_cast<int16_t>(sizeof(OxddMediaTypeEntry));
    auto* out = static_cast<uint8_t*>(data);
    std::memcpy(out + offsetof(OxddValueList, count), &total, sizeof total);
    std::memcpy(out + offsetof(OxddValueList, elementSize), &elementSize, sizeof elementSize);
    if (!list.elements)
        return kOxddOk;
    // Limits in 0.1 mm: the settings are metric while they are asked.
    const bool wasMetric = data_->IsMetric() != 0;
    if (!wasMetric)
        data_->SetMetric(1);
    int32_t result = kOxddOk;
    int written = 0;
    for (int i = 0; i < count && written < room; ++i) {
        int form = -1;
        if (!data_->GetMediaFormEntry(static_cast<WORD>(i), &form) || form < 0 || form > 8) {
            result = kOxddUnavailable;
            break;
        }
        SourceSize limits{};
        if (!data_->GetSourceSizeLimits(&limits)) {
            result = kOxddUnavailable;
            break;
        }
        if (form == 5 || form == 6) {
            SourceSize continuous{};
            if (!data_->GetContinuousSizeLimits(&continuous)) {
                result = kOxddUnavailable;
                break;
            }
            limits.minWidth = continuous.minWidth;
            limits.minLength = continuous.minLength;
            limits.maxLength = continuous.maxLength;
        }
        const OxddMediaTypeEntry entry{3, 8, limits.maxWidth, limits.maxLength, limits.minWidth, limits.minLength, form};
        std::memcpy(static_cast<uint8_t*>(list.elements) + static_cast<size_t>(written) * sizeof entry, &entry,
                    sizeof entry);
        ++written;
    }
    if (!wasMetric)
        data_->SetMetric(0);
    const int16_t count16 = static_cast<int16_t>(written);
    std::memcpy(out + offsetof(OxddValueList, count), &count16, sizeof count16);
    return result;
}
