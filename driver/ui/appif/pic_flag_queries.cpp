// The per-value flag queries, the position searches and the quality scan of the adapter.
#include "c_data_wrapper_for_pic.h"

#include "pic_item_rules.h"
#include "pic_result.h"

#include <algorithm>

namespace {

// Raises kPicNotReady while nothing is bound. The position and flag queries run this before
// needOut, so an unbound adapter answers kPicNotReady even when the output pointer is null too.
CData& bound(const CDataWrapperForPic& a) {
    if (!a.Bound())
        throw PicAdapterError{kPicNotReady};
    return a.Settings();
}

void needOut(const void* out) {
    if (!out)
        throw PicAdapterError{kPicBadArgument};
}

// First position of an id in a model table; 5 when absent.
template <class Read> int32_t firstPosition(int count, int32_t id, Read idAt) {
    // Duplicates resolve to the lowest position. A count of 0 skips the loop and ends in the
    // throw, which leaves the caller before it assigns its output, so *index keeps its old value.
    for (int i = 0; i < count; ++i)
        if (idAt(i) == id)
            return i;
    throw PicAdapterError{kPicBadArgument};
}

// A failed read ends the whole search with kPicPrinterFailure instead of passing over the entry,
// so an unreadable table is not mistaken for a missing id.
int32_t userPaperId(CData& s, int j) {
    int id = 0;
    if (!s.GetUserMediaId(static_cast<WORD>(j), &id))
        throw PicAdapterError{kPicPrinterFailure};
    return id;
}

// The first entry of the id that the current source allows, else (unless exact) the last of the id.
template <class IdAt, class Allowed>
int32_t paperPosition(int count, int32_t id, bool exact, IdAt idAt, Allowed allowed) {
    // With ids {9, 11, 9} and id 9, an allowed position 0 gives 0. If neither 9 is allowed, last
    // ends at 2, which is returned, or kPicBadArgument is raised when exact is set. An id that
    // never occurs leaves last at -1 and fails either way.
    int32_t last = -1;
    for (int i = 0; i < count; ++i) {
        if (idAt(i) != id)
            continue;
        if (allowed(i))
            return i;
        last = i;
    }
    if (exact || last < 0)
        throw PicAdapterError{kPicBadArgument};
    return last;
}

} // namespace

int32_t CDataWrapperForPic::FindPaperSourceIndex(int32_t id, int32_t* index) {
    return picAdapterGuard([&] {
        PicModel model(bound(*this));
        needOut(index);
        *index = firstPosition(model.SourceCount(), id, [&](int k) { return model.Source(k).id; });
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::FindMediaTypeIndex(int32_t id, int32_t* index) {
    return picAdapterGuard([&] {
        PicModel model(bound(*this));
        needOut(index);
        *index = firstPosition(model.MediaCount(), id, [&](int i) { return model.Media(i).id; });
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::FindUserSettingIndex(int32_t id, int32_t* index) {
    return picAdapterGuard([&] {
        CData& s = bound(*this);
        needOut(index);
        // Starts at 0, so if the call leaves it unwritten the search finds nothing and ends in
        // kPicBadArgument.
        int count = 0;
        s.GetFavoriteCount(&count);
        *index = firstPosition(count, id, [&](int i) {
            int v = 0;
            if (!s.GetFavoriteId(static_cast<WORD>(i), &v))
                throw PicAdapterError{kPicPrinterFailure};
            return static_cast<int32_t>(v);
        });
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::FindPaperSizeIndex(int32_t id, int exact, int32_t* index) {
    return picAdapterGuard([&] {
        CData& s = bound(*this);
        needOut(index);
        PicModel model(s);
        // The bits come from the source selected now, so the same paper id can give another
        // position after the source changes.
        const uint32_t bits = cdata::sourcePair(s.GetPaperSourceIndex());
        *index = paperPosition(
            model.PaperCount(), id, exact != 0, [&](int i) { return model.Paper(i).id; },
            [&](int i) { return s.IsPaperSizeAllowed(static_cast<WORD>(i), bits) != 0; });
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::FindUserPaperIndex(int32_t id, int exact, int32_t* index) {
    return picAdapterGuard([&] {
        CData& s = bound(*this);
        needOut(index);
        int count = 0;
        s.GetUserMediaCount(&count);
        const uint32_t bits = cdata::sourcePair(s.GetPaperSourceIndex());
        *index = paperPosition(
            count, id, exact != 0, [&](int j) { return userPaperId(s, j); },
            [&](int j) { return s.IsUserPaperAllowed(static_cast<WORD>(j), bits) != 0; });
        return kPicSuccess;
    });
}

// Finds the record of the source id, looks for another source it may be combined with, then
// translates record bits into the caller's flags. Both outputs are written together at the end, so
// an unknown id changes neither.
int32_t CDataWrapperForPic::GetPaperSourceFlags(int32_t sourceId, int32_t* partnerId, uint32_t* flags) {
    return picAdapterGuard([&] {
        CData& s = bound(*this);
        needOut(partnerId);
        needOut(flags);
        PicModel model(s);
        const int sources = model.SourceCount();
        const int k = firstPosition(sources, sourceId, [&](int j) { return model.Source(j).id; });
        // Stays -1 when no other source is allowed with this one. The loop has no break, so with
        // several partners the one at the highest position is reported.
        int32_t partner = -1;
        for (int j = 0; j < sources; ++j)
            if (j != k && s.IsSourceAllowedWith(k, j))
                partner = model.Source(j).id;
        const PicSourceRecord r = model.Source(k);
        // Exactly one of 0x1 and 0x2 is set; the later bits are added to it. Record flags of
        // 0x404000 give 0x2 | 0x4 = 0x6.
        uint32_t f = r.flags & 0x4000 ? 0x2 : 0x1;
        if (r.flags & 0x400000)
            f |= 0x4;
        if (r.flags & 0x40000)
            f |= 0x8;
        if (r.flags2 & 1024)
            f |= 0x400;
        // The margin bits are reported only under this header flag. Without it 0x100 and 0x200
        // stay clear whatever marginCode holds.
        if (s.TestHeaderFlagsC(512)) {
            if (r.marginCode & 0xC)
                f |= 0x100;
            if (r.marginCode & 0x600)
                f |= 0x200;
        }
        *partnerId = partner;
        *flags = f;
        return kPicSuccess;
    });
}

// Looks the id up among the model's papers first and among the user papers only when that fails,
// so a model paper wins over a user paper with the same id.
int32_t CDataWrapperForPic::GetPaperSizeFlags(int32_t paperId, uint32_t* flags) {
    return picAdapterGuard([&] {
        CData& s = bound(*this);
        needOut(flags);
        PicModel model(s);
        const int papers = model.PaperCount();
        // Returns -1 instead of throwing as firstPosition does, because a miss here only sends the
        // query on to the user papers.
        auto modelPaper = [&](int32_t id) {
            for (int i = 0; i < papers; ++i)
                if (model.Paper(i).id == id)
                    return i;
            return -1;
        };
        uint32_t f = paperId == 256 ? 0x800u : 0u;
        int recordOf = modelPaper(paperId);
        if (recordOf >= 0) {
            const uint32_t bits = model.Paper(recordOf).sourceBits;
            // 0x5555 picks the even bits of the source mask and 0xAAAA the odd ones. Id 256 with
            // sourceBits 0x2 gives 0x800 | 0x400 = 0xC00, before the 0x100 test below.
            f |= (bits & 0x5555 ? 0x200u : 0u) | (bits & 0xAAAA ? 0x400u : 0u);
        } else {
            int users = 0;
            s.GetUserMediaCount(&users);
            int j = 0;
            while (j < users && userPaperId(s, j) != paperId)
                ++j;
            // Neither table holds the id. The throw comes before *flags is assigned.
            if (j == users)
                throw PicAdapterError{kPicBadArgument};
            const WORD w = static_cast<WORD>(j);
            f |= (s.TestUserMediaSourceMask(w, 0x5555) ? 0x200u : 0u) |
                 (s.TestUserMediaSourceMask(w, 0xAAAA) ? 0x400u : 0u);
            // A user paper answers the record flags of the user-defined size.
            f |= 0x1000;
            recordOf = modelPaper(256);
        }
        // recordOf can still be -1 here, when a user paper was found but the model has no size
        // 256; the 0x100 bit then stays clear.
        if (recordOf >= 0 && (model.Paper(recordOf).flags & 0x4000))
            f |= 0x100;
        *flags = f;
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::GetMediaFlags(int32_t mediaId, uint32_t* flags) {
    return picAdapterGuard([&] {
        PicModel model(bound(*this));
        needOut(flags);
        const int i = firstPosition(model.MediaCount(), mediaId, [&](int j) { return model.Media(j).id; });
        if (model.Media(i).flags & 0x10000000)
            *flags |= 0x100;
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::GetQualityId(int32_t colorKind, int32_t printModeIndex, int32_t* id) {
    return picAdapterGuard([&] {
        CData& s = bound(*this);
        needOut(id);
        const int slot = PicModel::KindSlot(colorKind);
        // A colour kind without a slot and a negative print mode index both fail here, before the
        // index is narrowed to WORD, where -1 would become 65535.
        if (slot < 0 || printModeIndex < 0)
            throw PicAdapterError{kPicPrinterFailure};
        PicModel model(s);
        *id = static_cast<int32_t>(
            model.PrintMode(s.GetColorVariantMode(colorKind, static_cast<WORD>(printModeIndex)))
                .quality[slot]);
        return kPicSuccess;
    });
}

// Walks the print settings and collects distinct quality ids in scan_, in order of first
// appearance. A full scan drops the media, colour and source filter but keeps the tests on kind
// and offer.
void CDataWrapperForPic::ScanQualities(bool full) {
    scan_.qualities.clear();
    scan_.markedQualities.clear();
    try {
        CData& s = bound(*this);
        scan_.scanAll = full ? 1 : 0;
        // A full scan leaves the wanted fields at their earlier values, which is harmless because
        // the filter below tests them only when full is false.
        if (!full) {
            scan_.wantedColorKind = s.GetColorKind();
            scan_.wantedMediaId = s.GetMediaType();
            scan_.wantedSourceBit = static_cast<int32_t>(s.GetSourceBit());
        }
        PicModel model(s);
        const int count = model.PrintSettingCount();
        for (int i = 0; i < count; ++i) {
            const PicPrintSettingRecord r = model.PrintSetting(i);
            // Stored before any filter, so after the loop these two fields describe the last
            // record read, not the last one accepted.
            scan_.recordMediaId = r.mediaId;
            scan_.recordColorKind = r.colorKind;
            if (!full && (r.mediaId != scan_.wantedMediaId || r.colorKind != scan_.wantedColorKind ||
                          !(r.sourceBits & static_cast<uint32_t>(scan_.wantedSourceBit))))
                continue;
            if (r.kind != 0 && r.kind != 6)
                continue;
            // A record with a nonzero offered passes. One with 0 passes only when optionOne_ is
            // clear and offeredFlag is set.
            if (r.offered == 0 && (optionOne_ || !r.offeredFlag))
                continue;
            int32_t quality = 0;
            const int32_t code = GetQualityId(r.colorKind, s.FindPrintMode(r.mediaId, r.modeId), &quality);
            // One unresolved quality fails the whole scan: the code is rethrown and the handler
            // below empties both lists.
            if (code != kPicSuccess)
                throw PicAdapterError{code};
            if (std::find(scan_.qualities.begin(), scan_.qualities.end(), quality) == scan_.qualities.end())
                scan_.qualities.push_back(quality);
            // There is no break, so the last accepted record of the searched quality decides the
            // text. An offered of 0 with qualityTextIndex 7 gives 1907, 1 gives 2200 and other
            // values give 2201.
            if (scan_.textSearch && quality == scan_.searchedQualityId)
                scan_.foundTextId = r.offered == 0 ? 1900 + r.qualityTextIndex : r.offered == 1 ? 2200 : 2201;
            // The marked list is a subset of qualities. Accepted records of quality 4 (offered 0),
            // 4 (offered 1) and 6 (offered 0) give qualities {4, 6} and marked {4}.
            if (r.offered != 0 && std::find(scan_.markedQualities.begin(), scan_.markedQualities.end(),
                                            quality) == scan_.markedQualities.end())
                scan_.markedQualities.push_back(quality);
        }
    } catch (...) {
        // A failed scan leaves no half list for the text search.
        scan_.qualities.clear();
        scan_.markedQualities.clear();
        throw;
    }
}

int32_t CDataWrapperForPic::GetSecondQualityList(PicList* list) {
    // Cleared outside the guarded body, so the caller sees an empty list after a failure too.
    if (list)
        list->clear();
    return picAdapterGuard([&] {
        needOut(list);
        // This replaces both lists kept in scan_, not just the one copied out.
        ScanQualities(false);
        *list = scan_.markedQualities;
        return kPicSuccess;
    });
}
