// Slots 7 to 9: user-defined paper sizes, and item 12 written into both stores.
#include "c_data.h"
#include "c_data_wrapper_for_pic.h"
#include "pic_function_table.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Adds and deletes user-defined paper sizes and writes item 12, each operation running inside
// PicSlotBody on the instance behind the context. A paper change goes to the settings adapter
// first and the instance's paper sizes are refreshed afterwards, so the refresh result is the
// final answer of a change the adapter has already accepted. PicFillPaperSlots places the
// functions in both tables.
constexpr int32_t kUserDefinedPaper = 256, kFirstUserPaper = 768, kUserPaperList = 20;
constexpr size_t kTablePapersNameChars = 64, kPapersNarrowValueBytes = 40;

// Counting stops one past the limit: a name of 64 characters gives 64 and any longer one 65, which
// addPaper rejects. At most 65 characters are read, even when no terminator follows.
template <class Char> size_t nameLength(const Char* name) {
    size_t n = 0;
    while (n <= kTablePapersNameChars && name[n])
        ++n;
    return n;
}

template <class Char>
int32_t addPaper(void* context, const Char* name, const int32_t* pair, int32_t* outId, int32_t option) {
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        if (!name || !pair)
            return kPicBadArgument;
        if (!in.settingsAdapter)
            return kPicNotReady;
        const size_t length = nameLength(name);
        if (length < 1 || length > kTablePapersNameChars)
            return kPicBadArgument;
        int32_t size[2] = {pair[0], pair[1]};
        if (!in.IsPaperSizeValid(kUserDefinedPaper, size))
            return kPicBadArgument;
        int32_t id = 0;
        int32_t code;
        if constexpr (sizeof(Char) == 1)
            code = in.settingsAdapter->AddUserPaperA(reinterpret_cast<const char*>(name), size, option, &id);
        else
            code = in.settingsAdapter->AddUserPaperW(reinterpret_cast<const WCHAR*>(name), size, option, &id);
        if (code != kPicSuccess)
            return PicTableAdapterFailure(code);
        // The new id is written only once the refresh has succeeded too, and outId may be null.
        const int32_t refreshed = in.RefreshPaperSizes(true);
        if (refreshed == kPicSuccess && outId)
            *outId = id;
        return refreshed;
    });
}

int32_t deletePaper(void* context, int32_t id) {
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        if (!in.settingsAdapter)
            return kPicNotReady;
        if (id < kFirstUserPaper)
            return kPicBadArgument;
        const std::vector<int32_t> papers = in.AdapterList(kUserPaperList, true);
        if (std::find(papers.begin(), papers.end(), id) == papers.end())
            return kPicBadArgument;
        // DeleteUserMedia answers 1 for success, so its result must not be compared with
        // kPicSuccess, which is 0.
        if (in.settingsAdapter->Settings().DeleteUserMedia(id) != 1)
            return kPicPrinterFailure;
        return in.RefreshPaperSizes(true);
    });
}

int32_t setItem12(void* context, int32_t kind, const void* record) {
    return PicSlotBody(context, [&](PicInstance& in) -> int32_t {
        if (kind != 1 || !record)
            return kPicBadArgument;
        PicValueEntry e{};
        // Only the first 40 bytes of the caller's record are read; the rest of the entry stays
        // zero.
        std::memcpy(&e, record, kPapersNarrowValueBytes);
        return in.WithReason(in.applyInProgress, [&]() -> int32_t {
            // The second write runs only when the first succeeded, and the first failure met is
            // the answer.
            if (const int32_t code = in.SetItemDirect(12, e, true); code != kPicSuccess)
                return code;
            return in.SetItemDirect(12, e, false);
        });
    });
}

} // namespace

// Without userPapers, slots 7 and 8 are set to null in both tables while slot 9 stays filled. Only
// addPaper needs a function per table, because the name's character type differs.
void PicFillPaperSlots(void** wide, void** narrow, bool userPapers) {
    wide[9] = narrow[9] = PicSlotPointer(&setItem12);
    wide[7] = userPapers ? PicSlotPointer(&addPaper<char16_t>) : nullptr;
    narrow[7] = userPapers ? PicSlotPointer(&addPaper<char>) : nullptr;
    wide[8] = narrow[8] = userPapers ? PicSlotPointer(&deletePaper) : nullptr;
}
