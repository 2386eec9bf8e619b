// The lists the spooler's device capabilities and the application interface ask for: paper sources,
// the papers of the current source (ids, names, sizes), the media types and the current paper's name.
#include "c_data.h"

#include "config/safe_string.h"

#include <cstring>
#include <vector>

namespace {

// Builds the lists of paper sources, papers and media types by walking the settings object's
// tables. Several methods accept a null buffer and then return the count, so a caller can size the
// buffer and call again; both calls must see the same settings. Source restrictions are tested
// with a mask in which source index i owns bits 2i and 2i+1. Names come from a resource module,
// the caller's or one loaded for the call, and are shortened to fit fixed-size slots.
constexpr UINT kSourceNameBase = 1530, kMediaNameBase = 1100;
constexpr int kCustomPaperId = 2000;

// Bit n of a source mask; a source index beyond the mask's 32 bits has none.
DWORD bitAt(int n) {
    // Shifting a 32-bit value by 32 or more, or by a negative amount, is undefined, so such an
    // index yields an empty mask instead.
    return n >= 0 && n < 32 ? 1u << n : 0;
}

// Converts 1/360 inch to tenths of a millimetre: an inch has 254 of them, and adding 180, half the
// divisor, rounds to nearest. A width of 2976 gives 756084 / 360 = 2100, that is 210 mm.
int tenthMmFrom360(int v) {
    return (v * 254 + 180) / 360;
}
// The same rounding for hundredths of an inch: 850 gives 215950 / 100 = 2159, that is 215.9 mm.
int tenthMmFromHundredthInch(int v) {
    return (v * 254 + 50) / 100;
}

// The resource module of a name list: the caller's, or the user-interface module loaded for the call.
class NameModule {
public:
    // A module passed in is borrowed and never freed here; only the one loaded below is owned. If
    // the path or the load fails, get() stays null and the name methods return 0.
    NameModule(CData& data, HMODULE given) : module_(given) {
        if (module_ != nullptr)
            return;
        WCHAR path[260] = {};
        if (data.GetUiResourceModuleName(path, 260))
            module_ = owned_ = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    ~NameModule() {
        if (owned_ != nullptr)
            FreeLibrary(owned_);
    }
    // A copy would free the same owned module a second time.
    NameModule(const NameModule&) = delete;
    NameModule& operator=(const NameModule&) = delete;
    HMODULE get() const { return module_; }

private:
    HMODULE module_ = nullptr;
    HMODULE owned_ = nullptr;
};

// Loads a string, shortens it for the slot's ANSI bytes and copies it into the slot.
void putName(WCHAR* slot, DWORD slotChars, const WCHAR* text) {
    // The text is shortened in a local buffer, so the caller's string stays untouched and the slot
    // receives the final form in one copy.
    WCHAR name[260] = {};
    SafeStrCopyW(name, 260, text);
    CData::TruncateForAnsi(name, 260, slotChars);
    SafeStrCopyW(slot, slotChars, name);
}
// A string id the module lacks leaves the zeroed buffer empty, so the slot gets an empty name
// rather than stale data.
void putString(HMODULE module, UINT id, WCHAR* slot, DWORD slotChars) {
    WCHAR text[261] = {};
    LoadStringW(module, id, text, 260);
    putName(slot, slotChars, text);
}

} // namespace

// Source index 3 gives bit 6 (0x40), plus bit 7 (0x80) unless the source has flag 8192, so 0xC0 in
// the usual two-bit case. From index 16 on both bits fall outside the mask and the result is 0.
DWORD CData::CurrentSourceMask() {
    const int index = FindSourceIndexById(m_pDevMode->dmPublic.dmDefaultSource);
    DWORD mask = bitAt(2 * index);
    if (!TestPaperSourceAt8(static_cast<WORD>(index), 8192))
        mask |= bitAt(2 * index + 1);
    return mask;
}

// An unknown id also gives 0, which callers cannot tell from a match on the first source.
int CData::FindSourceIndexById(int id) {
    int count = 0;
    GetPaperSourceCount(&count);
    for (int i = 0; i < count; ++i) {
        int sourceId = 0;
        if (GetPaperSourceAt0(static_cast<WORD>(i), &sourceId) && sourceId == id)
            return i;
    }
    return 0;
}

// The sources the lists show, in table order: a source of the PP option only when the printer has it.
static std::vector<WORD> listedSources(CData& data) {
    // Ids and names are both built from this list, which keeps slot k of one list on the same
    // source as slot k of the other.
    int count = 0;
    data.GetPaperSourceCount(&count);
    const int pp = data.IsHeadIdOptionSet();
    std::vector<WORD> listed;
    for (int i = 0; i < count; ++i)
        if (pp || !data.TestPaperSourceAt8(static_cast<WORD>(i), 0x8000))
            listed.push_back(static_cast<WORD>(i));
    return listed;
}

// A source whose id cannot be read still uses up its slot, which keeps its old content; the
// returned count includes it.
int CData::GetPaperSourceIds(WORD* out) {
    const std::vector<WORD> sources = listedSources(*this);
    for (size_t k = 0; out != nullptr && k < sources.size(); ++k) {
        int id = 0;
        if (GetPaperSourceAt0(sources[k], &id))
            out[k] = static_cast<WORD>(id);
    }
    return static_cast<int>(sources.size());
}

// The module is needed even when only the count is asked: without one the result is 0.
int CData::GetPaperSourceNames(WCHAR* out, HMODULE resources) {
    NameModule module(*this, resources);
    if (module.get() == nullptr)
        return 0;
    const std::vector<WORD> sources = listedSources(*this);
    for (size_t k = 0; out != nullptr && k < sources.size(); ++k) {
        int offset = 0;
        if (GetPaperSourceAt2(sources[k], &offset))
            putString(module.get(), kSourceNameBase + offset, out + k * kSourceNameSlot, kSourceNameSlot);
    }
    return static_cast<int>(sources.size());
}

// User media are counted only when includeUser is exactly 1. The tests match those of
// walkAllowedPapers, which relies on this count for its null-buffer answer.
int CData::CountAllowedPapers(DWORD mask, int includeUser) {
    int papers = 0, users = 0, n = 0;
    GetPaperSizeCount(&papers);
    for (int j = 0; j < papers; ++j)
        n += IsPaperSizeAllowed(static_cast<WORD>(j), mask) ? 1 : 0;
    if (includeUser == 1) {
        GetUserMediaCount(&users);
        for (int j = 0; j < users; ++j)
            n += IsUserPaperAllowed(static_cast<WORD>(j), mask) ? 1 : 0;
    }
    return n;
}

namespace {
enum class PaperList { Ids, Names, Sizes };
} // namespace

// One walk for the three lists of the current source's papers: model papers, then user media.
static int walkAllowedPapers(CData& data, PaperList kind, void* out, HMODULE module) {
    const DWORD mask = data.CurrentSourceMask();
    // User media join the list only when this test answers 1. The flag feeds both the count and
    // the fill, so the two agree on the number of slots.
    const int withUser =
        data.HasAllowedPaperForSource(data.GetDevMode()->dmPublic.dmDefaultSource) == 1 ? 1 : 0;
    if (out == nullptr)
        return data.CountAllowedPapers(mask, withUser);
    // Three typed views of one buffer; kind decides which of them is written through.
    auto* ids = static_cast<WORD*>(out);
    auto* names = static_cast<WCHAR*>(out);
    auto* sizes = static_cast<int32_t*>(out);
    int n = 0, papers = 0;
    data.GetPaperSizeCount(&papers);
    for (int j = 0; j < papers; ++j) {
        const WORD w = static_cast<WORD>(j);
        if (!data.IsPaperSizeAllowed(w, mask))
            continue;
        int id = 0;
        data.GetPaperSizeAt0(w, &id);
        if (kind == PaperList::Ids) {
            ids[n] = static_cast<WORD>(id);
        } else if (kind == PaperList::Names) {
            // For model papers the paper id itself is the string id of the name, without the base
            // offset that sources and media types use.
            putString(module, static_cast<UINT>(id), names + n * CData::kPaperNameSlot,
                      CData::kPaperNameSlot);
        } else {
            int32_t size[2] = {};
            data.GetPaperSizeQword8(w, size, sizeof size);
            // Sizes take two values per paper, so paper n fills elements 2n and 2n+1 and the
            // buffer needs twice the returned count.
            sizes[2 * n] = tenthMmFrom360(size[0]);
            sizes[2 * n + 1] = tenthMmFrom360(size[1]);
        }
        ++n;
    }
    if (withUser) {
        int users = 0;
        data.GetUserMediaCount(&users);
        for (int j = 0; j < users; ++j) {
            const WORD w = static_cast<WORD>(j);
            if (!data.IsUserPaperAllowed(w, mask))
                continue;
            if (kind == PaperList::Ids) {
                int id = 0;
                data.GetUserMediaId(w, &id);
                ids[n] = static_cast<WORD>(id);
            } else if (kind == PaperList::Names) {
                WCHAR name[65] = {};
                data.GetUserMediaName(w, name, 64);
                // A user paper carries its own name, so no string is loaded; it still passes
                // through the same shortening as the resource names.
                putName(names + n * CData::kPaperNameSlot, CData::kPaperNameSlot, name);
            } else {
                int32_t size[2] = {};
                data.GetUserMediaSize(w, size, sizeof size);
                // Flag 1 marks a size already in tenths of a millimetre; otherwise it is in
                // hundredths of an inch and is converted. Model papers use 1/360 inch instead.
                const bool tenth = data.TestUserMediaUnit(w, 1) != 0;
                sizes[2 * n] = tenth ? size[0] : tenthMmFromHundredthInch(size[0]);
                sizes[2 * n + 1] = tenth ? size[1] : tenthMmFromHundredthInch(size[1]);
            }
            ++n;
        }
    }
    return n;
}

int CData::GetAllowedPaperIds(WORD* out) {
    return walkAllowedPapers(*this, PaperList::Ids, out, nullptr);
}

int CData::GetAllowedPaperNames(WCHAR* out, HMODULE resources) {
    NameModule module(*this, resources);
    if (module.get() == nullptr)
        return 0;
    return walkAllowedPapers(*this, PaperList::Names, out, module.get());
}

int CData::GetAllowedPaperSizes(int32_t* out) {
    return walkAllowedPapers(*this, PaperList::Sizes, out, nullptr);
}

// An id that cannot be read is stored as 0, so the positions of the list stay those of the media
// table.
int CData::GetMediaTypeIds(DWORD* out) {
    int count = 0;
    GetMediaTypeCount(&count);
    if (out != nullptr)
        for (int i = 0; i < count; ++i) {
            int id = 0;
            GetMediaTypeAt0(static_cast<WORD>(i), &id);
            out[i] = static_cast<DWORD>(id);
        }
    return count;
}

// Unlike the paper lists, a null buffer gives 0 here and not a count. Types without a readable
// name offset are skipped and the names close up, so the slot number can be lower than the table
// index.
int CData::GetMediaTypeNames(WCHAR* out, HMODULE resources) {
    if (out == nullptr)
        return 0;
    NameModule module(*this, resources);
    if (module.get() == nullptr)
        return 0;
    int count = 0, n = 0;
    GetMediaTypeCount(&count);
    for (int i = 0; i < count; ++i) {
        int offset = 0;
        if (!GetMediaTypeAt16(static_cast<WORD>(i), &offset))
            continue;
        putString(module.get(), kMediaNameBase + offset, out + n * kPaperNameSlot, kPaperNameSlot);
        ++n;
    }
    return n;
}

// Looks for the public paper size among the model papers first and then among the user media. An
// id found in neither returns 0 with the buffer untouched.
int CData::GetCurrentPaperName(WCHAR* out, HMODULE resources) {
    if (out == nullptr)
        return 0;
    NameModule module(*this, resources);
    if (module.get() == nullptr)
        return 0;
    const int paper = m_pDevMode->dmPublic.dmPaperSize;
    int papers = 0;
    GetPaperSizeCount(&papers);
    for (int j = 0; j < papers; ++j) {
        int id = 0;
        if (GetPaperSizeAt0(static_cast<WORD>(j), &id) && id == paper) {
            putString(module.get(), static_cast<UINT>(id), out, kPaperNameSlot);
            return 1;
        }
    }
    int users = 0;
    GetUserMediaCount(&users);
    for (int j = 0; j < users; ++j) {
        int id = 0;
        if (GetUserMediaId(static_cast<WORD>(j), &id) && id == paper) {
            WCHAR name[65] = {};
            GetUserMediaName(static_cast<WORD>(j), name, 64);
            putName(out, kPaperNameSlot, name);
            return 1;
        }
    }
    return 0;
}

// Works from the private source index and tests only the first of that source's two bits, unlike
// CurrentSourceMask. User media are not part of this list.
int CData::GetPapersForSourceIndex(WORD* out) {
    const DWORD mask = bitAt(2 * m_pDevMode->pvPaperSourceIndex);
    int papers = 0, n = 0;
    GetPaperSizeCount(&papers);
    for (int j = 0; j < papers; ++j) {
        const WORD w = static_cast<WORD>(j);
        if (!IsPaperSizeAllowed(w, mask))
            continue;
        int id = 0;
        if (out != nullptr && GetPaperSizeAt0(w, &id))
            out[n] = static_cast<WORD>(id);
        ++n;
    }
    return n;
}

// Differs from GetPapersForSourceIndex: the custom paper is left out, user media are appended, and
// an unreadable id aborts with 0. On such an abort count is not written, though part of the buffer
// may be.
int CData::GetPaperIdsForSourceIndex(WORD* out, int* count) {
    const DWORD mask = bitAt(2 * m_pDevMode->pvPaperSourceIndex);
    int papers = 0, users = 0, n = 0;
    if (!GetPaperSizeCount(&papers))
        return 0;
    for (int j = 0; j < papers; ++j) {
        const WORD w = static_cast<WORD>(j);
        int id = 0;
        if (!GetPaperSizeAt0(w, &id))
            return 0;
        if (id == kCustomPaperId || !IsPaperSizeAllowed(w, mask))
            continue;
        if (out != nullptr)
            out[n] = static_cast<WORD>(id);
        ++n;
    }
    GetUserMediaCount(&users);
    for (int j = 0; j < users; ++j) {
        const WORD w = static_cast<WORD>(j);
        if (!IsUserPaperAllowed(w, mask))
            continue;
        int id = 0;
        if (!GetUserMediaId(w, &id))
            return 0;
        if (out != nullptr)
            out[n] = static_cast<WORD>(id);
        ++n;
    }
    if (count != nullptr)
        *count = n;
    return 1;
}

// Maps a position in the joined list to an id: with 20 model papers, position 21 reads user medium
// 1. An unreadable position gives 0.
int CData::GetPaperIdAtPosition(int position) {
    int papers = 0, id = 0;
    GetPaperSizeCount(&papers);
    if (position < papers)
        return GetPaperSizeAt0(static_cast<WORD>(position), &id) ? id : 0;
    return GetUserMediaId(static_cast<WORD>(position - papers), &id) ? id : 0;
}

int CData::IsKnownMediaTypeId(int id) {
    int count = 0;
    GetMediaTypeCount(&count);
    for (int i = 0; i < count; ++i) {
        int mediaId = 0;
        if (GetMediaTypeAt0(static_cast<WORD>(i), &mediaId) && mediaId == id)
            return 1;
    }
    return 0;
}
