// The user-defined paper size and the user paper list of the adapter.
#include "c_data_wrapper_for_pic.h"

#include "ox_util.h"
#include "pic_item_rules.h"
#include "pic_result.h"

#include <algorithm>
#include <vector>

namespace {

// Reads and sets paper sizes and adds papers to the user list. A size is a {length, width} pair,
// and a paper is one of three kinds told apart by its flags: the user-defined size (0x800), a user
// paper (0x1000) or a model paper. GetPaperSizeInUnit fetches the size in the unit of its kind,
// and GetPaperSizePair turns that into 0.1 mm. The limits come from the current paper source, so
// the same size can be clamped differently after the source changes. Helpers raise PicAdapterError
// and rely on the guard of the calling method.
CData& adapterPaperBound(const CDataWrapperForPic& a) {
    if (!a.Bound())
        throw PicAdapterError{kPicNotReady};
    return a.Settings();
}

constexpr int32_t kUserDefinedSize = 256;
constexpr DWORD kPaperLengthAndWidth = 0xC; // DM_PAPERLENGTH | DM_PAPERWIDTH
// The public length and width are signed 16-bit fields in 0.1 mm, so they end at 3276.7 mm.
constexpr int32_t kLargestPublicSize = 32767;

// {length, width} pairs of the current source's limits; zero unless the source takes the size.
void userSizeLimits(CData& s, int32_t minimum[2], int32_t maximum[2]) {
    // Zeroed first, because callers take zeros as "no limits here": clampIntoLimits then leaves
    // the pair alone, while SetUserDefinedSize refuses anything but {0, 0}.
    minimum[0] = minimum[1] = maximum[0] = maximum[1] = 0;
    if (!s.IsUserSizeSource(s.GetDefaultSource()))
        return;
    size_t size = 0;
    const uint8_t* r = s.RecordBytes(cdata::kPaperSources, static_cast<WORD>(s.GetPaperSourceIndex()), &size);
    // The last value read starts at byte 44 and takes 4 bytes, hence at least 48.
    if (!r || size < 48)
        throw PicAdapterError{kPicPrinterFailure};
    // The record stores width before length and the pairs are the other way round, so the indexes
    // cross.
    maximum[1] = cdata::s32(r, 32);
    maximum[0] = cdata::s32(r, 36);
    minimum[1] = cdata::s32(r, 40);
    minimum[0] = cdata::s32(r, 44);
}

// A {length, width} pair in 0.1 mm into the current source's limits; a source without limits leaves it.
void clampIntoLimits(CData& s, int32_t pair[2]) {
    // All four limits must be non-zero before anything is clamped. With limits 900 to 3000, a
    // value of 500 becomes 900 and 3200 becomes 3000.
    int32_t minimum[2], maximum[2];
    userSizeLimits(s, minimum, maximum);
    if (minimum[0] && minimum[1] && maximum[0] && maximum[1])
        for (int i = 0; i < 2; ++i)
            pair[i] = std::min(std::max(pair[i], minimum[i]), maximum[i]);
}

// A paper whose flags cannot be read counts as not being a user paper, so AddUserPaperW still
// guards its name.
bool userPaperFlag(CDataWrapperForPic& a, int32_t id) {
    uint32_t flags = 0;
    return a.GetPaperSizeFlags(id, &flags) == kPicSuccess && (flags & 0x1000);
}

} // namespace

int32_t CDataWrapperForPic::GetUserSizeLimits(int32_t minimum[2], int32_t maximum[2]) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = adapterPaperBound(*this);
        if (!minimum || !maximum)
            throw PicAdapterError{kPicBadArgument};
        userSizeLimits(s, minimum, maximum);
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::SetUserDefinedSize(const int32_t pair[2]) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = adapterPaperBound(*this);
        if (!pair)
            throw PicAdapterError{kPicBadArgument};
        int32_t minimum[2], maximum[2];
        userSizeLimits(s, minimum, maximum);
        const int32_t length = pair[0], width = pair[1];
        // Checked before the first change, so a refused size leaves the settings as they were.
        if (width < minimum[1] || width > maximum[1] || length < minimum[0] || length > maximum[0])
            throw PicAdapterError{kPicBadArgument};
        s.SetCustomUnit(1);
        s.ChangePaperSize(kUserDefinedSize);
        DEVMODEW& dm = *s.GetPublicDevMode();
        if (length > kLargestPublicSize || width > kLargestPublicSize) {
            // Beyond the public fields' range the size lives in the private pair only.
            dm.dmPaperLength = 0;
            dm.dmPaperWidth = 0;
            dm.dmFields &= ~kPaperLengthAndWidth;
        } else {
            // The branch above keeps both values within 16 bits, so the casts lose nothing.
            // Setting the dmFields bits marks the two values as valid; the other branch clears
            // them.
            dm.dmPaperLength = static_cast<int16_t>(length);
            dm.dmPaperWidth = static_cast<int16_t>(width);
            dm.dmFields |= kPaperLengthAndWidth;
        }
        // {0, 0} can pass the limit check of a source without limits; the private pair then keeps
        // its former values.
        if (width > 0 && length > 0) {
            s.SetCustomWidth(width);
            s.SetCustomLength(length);
        }
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::GetPaperSizeInUnit(int32_t paperId, int32_t pair[2], int32_t* unit, uint32_t* flags) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = adapterPaperBound(*this);
        if (!pair || !unit || !flags)
            throw PicAdapterError{kPicBadArgument};
        // -1 stands for the paper now selected.
        const int32_t id = paperId == -1 ? static_cast<int32_t>(s.GetPaperSize()) : paperId;
        // The flags are stored before the size is looked up, so after a failure they may be filled
        // although the pair is not.
        if (const int32_t code = GetPaperSizeFlags(id, flags); code != kPicSuccess)
            throw PicAdapterError{code};
        *unit = 360;
        // The unit is a count per inch: 254 for 0.1 mm, 100 for 1/100 inch, 360 for model papers.
        // Size divided by unit gives inches.
        if (*flags & 0x800) {
            pair[0] = static_cast<int32_t>(s.GetCustomLength());
            pair[1] = static_cast<int32_t>(s.GetCustomWidth());
            *unit = 254;
        } else if (*flags & 0x1000) {
            // User papers are addressed by their position in the list, so the id is turned into
            // one first.
            int32_t position = 0;
            if (const int32_t code = FindUserPaperIndex(id, 0, &position); code != kPicSuccess)
                throw PicAdapterError{code};
            const UserMediaRecord* u = s.UserMediaAt(static_cast<WORD>(position));
            if (!u)
                throw PicAdapterError{kPicPrinterFailure};
            pair[0] = u->length;
            pair[1] = u->width;
            *unit = (u->unit & 0x1) ? 254 : 100;
        } else {
            int32_t index = 0;
            if (const int32_t code = FindPaperSizeIndex(id, 0, &index); code != kPicSuccess)
                throw PicAdapterError{code};
            const PicPaperRecord p = PicModel(s).Paper(index);
            pair[0] = p.length;
            pair[1] = p.width;
        }
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::GetPaperSizePair(int32_t paperId, int32_t pair[2]) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = adapterPaperBound(*this);
        if (!pair)
            throw PicAdapterError{kPicBadArgument};
        int32_t size[2] = {}, unit = 0; // {length, width}
        uint32_t flags = 0;
        if (const int32_t code = GetPaperSizeInUnit(paperId, size, &unit, &flags); code != kPicSuccess)
            throw PicAdapterError{code};
        int32_t out[2] = {};
        // A model width of 3060 gives 3060 * 254 / 360 = 2159, that is 215.9 mm; a user paper of
        // 850 in 1/100 inch gives the same 2159.
        for (int i = 0; i < 2; ++i)
            if (MulDivNearest(&out[i], size[i], 254, unit) != 0)
                throw PicAdapterError{kPicProfileSyntax};
        // Only the user-defined size is held to the source's limits; other papers report their
        // true size.
        if (flags & 0x800)
            clampIntoLimits(s, out);
        pair[0] = out[0];
        pair[1] = out[1];
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::GetClampedPaperSize(int32_t pair[2], int full) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = adapterPaperBound(*this);
        if (!pair)
            throw PicAdapterError{kPicBadArgument};
        if (full)
            throw PicAdapterError{kPicWrongHandleKind};
        PrintingInfo info{};
        if (const int32_t code = GetPrintingInfo(&info); code != kPicSuccess)
            throw PicAdapterError{code};
        // GetPrintingInfo fills physicalSize only when there is an output resolution. Without one
        // the paper size at device resolution is used.
        const bool device = info.outputResolution[1] == 0;
        const int32_t* size = device ? info.paperSize : info.physicalSize;
        const int32_t* resolution = device ? info.deviceResolution : info.outputResolution;
        int32_t out[2] = {};
        // Dots to 0.1 mm: 7016 dots at 600 per inch give 2970.
        for (int i = 0; i < 2; ++i)
            if (MulDivNearest(&out[i], size[i], 254, resolution[i]) != 0)
                throw PicAdapterError{kPicProfileSyntax};
        // The printing information is turned with the orientation while the limits are for the
        // upright sheet, so the pair is turned back before it is clamped.
        if (s.GetOrientation() != 1)
            std::swap(out[0], out[1]);
        clampIntoLimits(s, out);
        pair[0] = out[0];
        pair[1] = out[1];
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::AddUserPaperW(const WCHAR* name, const int32_t pair[2], int replace, int32_t* id) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = adapterPaperBound(*this);
        if (!name || !name[0] || !pair || !id)
            throw PicAdapterError{kPicBadArgument};
        // Cut to 63 characters, which leaves the terminator in the 64-character record. The cut
        // name is also the one compared below, so two long names that differ only later count as
        // equal.
        const std::u16string wanted(name, std::find(name, name + 63, WCHAR{0}));
        PicList papers;
        if (const int32_t code = GetItemList(20, &papers, nullptr, 1); code != kPicSuccess)
            throw PicAdapterError{code};
        // A model paper's name is not a user paper's.
        for (int32_t paper : papers) {
            // This clash is refused even with replace set. A clash with another user paper is left
            // to AddUserMedia, where replace decides.
            std::u16string text;
            if (!userPaperFlag(*this, paper) && GetValueTextW(2, paper, &text) == kPicSuccess && text == wanted)
                throw PicAdapterError{kPicNameTaken};
        }
        // Zero-initialised, so the copied name ends in a zero. Unit 1 marks the size as 0.1 mm,
        // which GetPaperSizeInUnit reads back as 254 per inch.
        UserMediaRecord record{};
        std::copy(wanted.begin(), wanted.end(), record.name);
        record.width = pair[1];
        record.length = pair[0];
        record.unit = 1;
        record.mediaForm = 1;
        record.baseId = kUserDefinedSize;
        switch (s.AddUserMedia(&record, replace ? CUcf::kFlagReplace : 0)) {
        case CUcf::kAddStored:
            break;
        case CUcf::kAddFailed:
            throw PicAdapterError{kPicPrinterFailure};
        case CUcf::kAddNameExists:
            throw PicAdapterError{kPicNameTaken};
        case CUcf::kAddNoRoom:
            // Nothing was stored: a full list is a failure, not an adjusted success.
            throw PicAdapterError{kPicPrinterFailure};
        default:
            throw PicAdapterError{kPicUnexpected};
        }
        // The list is fetched again to include the new paper. Its id is then found by name among
        // the user papers and accepted only if this list offers it too.
        if (const int32_t code = GetItemList(20, &papers, nullptr, 1); code != kPicSuccess)
            throw PicAdapterError{code};
        int users = 0;
        s.GetUserMediaCount(&users);
        for (int j = 0; j < users; ++j) {
            const UserMediaRecord* u = s.UserMediaAt(static_cast<WORD>(j));
            if (u && std::u16string(u->name, std::find(u->name, u->name + 64, WCHAR{0})) == wanted &&
                std::find(papers.begin(), papers.end(), u->id) != papers.end()) {
                *id = u->id;
                return kPicSuccess;
            }
        }
        // Reached when the paper was stored but cannot be found again under its name and in the
        // list.
        throw PicAdapterError{kPicPrinterFailure};
    });
}

int32_t CDataWrapperForPic::AddUserPaperA(const char* name, const int32_t pair[2], int replace, int32_t* id) {
    return picAdapterGuard([&]() -> int32_t {
        if (!name)
            throw PicAdapterError{kPicBadArgument};
        // The count includes the terminator, so an empty name gives 1 and passes here;
        // AddUserPaperW refuses it.
        const int chars = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
        if (chars <= 0)
            throw PicAdapterError{kPicProfileSyntax};
        std::vector<WCHAR> wide(static_cast<size_t>(chars), 0);
        if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), chars) <= 0)
            throw PicAdapterError{kPicProfileSyntax};
        return AddUserPaperW(wide.data(), pair, replace, id);
    });
}
