// The adapter's texts: names of values, fixed texts, the driver's version strings and module paths.
#include "c_data_wrapper_for_pic.h"

#include "c_driver_ui_resource.h"
#include "pic_item_rules.h"
#include "pic_result.h"

#include "dialogs/setting_text.h"
#include "entry/c_ox_res.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// Throws instead of returning a code, so it is called from within a picAdapterGuard body, whose
// int32_t answer each public method returns.
CData& textsBound(const CDataWrapperForPic& a) {
    if (!a.Bound())
        throw PicAdapterError{kPicNotReady};
    return a.Settings();
}

// A query of a bound adapter: the output (a text, map or list) emptied first, then the body's answer.
template <class Out, class Body> int32_t textQuery(const CDataWrapperForPic& a, Out* text, Body body) {
    // Emptying comes before the guard, so a query that fails on its first check leaves no result
    // of an earlier call behind.
    if (text)
        text->clear();
    return picAdapterGuard([&]() -> int32_t {
        CData& s = textsBound(a);
        // Tested after the binding, so an unbound adapter with a null output answers kPicNotReady,
        // not kPicBadArgument.
        if (!text)
            throw PicAdapterError{kPicBadArgument};
        return body(s);
    });
}

// Callers fetch the module before any other lookup, so a missing resource object ends the call
// even on a path that loads no string, such as a user paper's stored name.
HMODULE resourceModule(const CDataWrapperForPic& a) {
    if (!a.Resources())
        throw PicAdapterError{kPicNotReady};
    return a.Resources()->Module();
}

// Turns the returned code of a nested query into a throw, which abandons the rest of the body and
// carries the same code outwards.
void adapterTextsCheck(int32_t code) {
    if (code != kPicSuccess)
        throw PicAdapterError{code};
}

// Runs the wide query into a local string and converts only if it succeeded. The conversion gets a
// bare pointer, so the text counts up to its first null character.
template <class Wide> int32_t ansiOf(std::string* text, Wide wide) {
    if (text)
        text->clear();
    return picAdapterGuard([&]() -> int32_t {
        if (!text)
            throw PicAdapterError{kPicBadArgument};
        std::u16string w;
        adapterTextsCheck(wide(&w));
        return WideToAnsiString(text, w.c_str());
    });
}

// Searched by value for kind 7 of GetValueStringId; a value without a row, such as 3, is a bad
// argument there.
struct ColourName {
    int32_t value, stringId;
};
constexpr ColourName kColourNames[] = {{1, 17018}, {2, 17019}, {4, 17020}};

// Searched by value for kind 9 of GetFixedTextW.
struct FixedText {
    int32_t value, stringId;
};
constexpr FixedText kQualityOptionTexts[] = {{1, 2202}, {2, 5030}, {3, 5031}};

// Level names: 1400 + the first text index of the quality record that the marking print mode names;
// levels 1 to 5 that no print mode marks take their model-wide names.
constexpr int32_t kLevelFallbackNames[] = {1431, 1434, 1437, 1440, 1443};

// The quality record that a print mode's level names come from: {first, second} string ids.
std::pair<int32_t, int32_t> levelNameIds(CData& s, WORD mode) {
    size_t size = 0;
    const uint8_t* r = s.RecordBytes(cdata::kPrintModes, mode, &size);
    // The print mode record holds its quality record's index as a signed word at offset 4. A
    // missing print mode skips the second lookup, and either miss gives {0, 0}, which callers read
    // as no name.
    const uint8_t* quality = r ? s.RecordBytes(cdata::kQualities, static_cast<WORD>(cdata::s16(r, 4)), &size) : nullptr;
    if (!quality)
        return {0, 0};
    // A first word of 31 gives string id 1431, the same id that the fallback table holds for level
    // 1.
    return {1400 + cdata::s16(quality, 0), 1400 + cdata::s16(quality, 2)};
}

// Finds a level's name from the model alone, whatever the current settings are: the first print
// mode and colour kind whose quality equals the level and that yields an id wins, then the
// fallback table. Levels run from 1 to the count in the data header.
int32_t modelLevelNameId(CData& s, int32_t level) {
    int levels = 0;
    if (!s.GetDataHeaderByte138(&levels))
        throw PicAdapterError{kPicPrinterFailure};
    if (level < 1 || level > levels)
        throw PicAdapterError{kPicBadArgument};
    PicModel model(s);
    // The order of the rows is the order of preference, since the first hit returns: a mode with
    // colorKinds 3 is tried as kind 1 before kind 0.
    static constexpr struct {
        uint32_t bit;
        int kind;
    } kKinds[] = {{2, 1}, {1, 0}, {8, 2}};
    const int modes = model.PrintModeCount();
    for (int i = 0; i < modes; ++i) {
        const PicPrintModeRecord p = model.PrintMode(i);
        // Modes carrying flag bit 128 never name a level here.
        if (p.flags2 & 128)
            continue;
        for (const auto& k : kKinds) {
            if (!(p.colorKinds & k.bit))
                continue;
            // The quality is read from the mode's variant for this colour kind, not from mode i
            // itself, and the name must come from that same variant.
            const WORD variant = s.GetColorVariantMode(k.kind, static_cast<WORD>(i));
            if (static_cast<int32_t>(model.PrintMode(variant).quality[PicModel::KindSlot(k.kind)]) != level)
                continue;
            // An id of 0 means a record was missing, so the search goes on instead of returning an
            // empty name.
            if (const int32_t id = levelNameIds(s, variant).first)
                return id;
        }
    }
    // The table has five entries: level 5 takes index 4, id 1443, while level 6 on a model with
    // more levels gets 0.
    if (level <= static_cast<int32_t>(std::size(kLevelFallbackNames)))
        return kLevelFallbackNames[level - 1];
    return 0; // no name: an empty text
}

// Level names of what the current media, colour kind and source offer. A mode whose bidirectional word
// (0 or 1: printing both ways) disagrees with the settings' bidirectional switch names its level by
// the record's second text, unless the level already holds another name.
int32_t currentLevelNameId(CDataWrapperForPic& a, int32_t level) {
    CData& s = a.Settings();
    int levels = 0;
    if (!s.GetDataHeaderByte138(&levels))
        throw PicAdapterError{kPicPrinterFailure};
    if (level < 1 || level > levels)
        throw PicAdapterError{kPicBadArgument};
    static constexpr size_t kBidirectionalWord[] = {64, 152, 240}; // by colour-kind slot
    const int kind = s.GetColorKind();
    const int slot = PicModel::KindSlot(kind);
    // A colour kind without a slot has no entry in the offset table, so the level has no name;
    // this is not an error.
    if (slot < 0)
        return 0;
    // Any answer other than 2 counts as printing both ways.
    const bool bothWays = picrules::Bidirectional(a, nullptr, false) != 2;
    // Indexed directly by level, hence the extra element; element 0 stays unused, and 0 in any
    // other element means not named yet.
    std::vector<int32_t> names(static_cast<size_t>(levels) + 1, 0);
    int named = 0;
    for (int i : picrules::AllowedLevelModes(s)) {
        // Stopping early changes nothing: once a level holds a name, neither branch below replaces
        // it, so later modes matter only to unnamed levels.
        if (named >= levels)
            break;
        int32_t k = 0;
        // The range check also protects the index into names; a mode whose quality id can't be
        // found is passed over, not reported.
        if (a.GetQualityId(kind, i, &k) != kPicSuccess || k < 1 || k > levels)
            continue;
        const WORD variant = s.GetColorVariantMode(kind, static_cast<WORD>(i));
        size_t size = 0;
        const uint8_t* mode = s.RecordBytes(cdata::kPrintModes, variant, &size);
        // A missing variant record fails the whole query, unlike a missing quality record, which
        // merely yields the ids {0, 0}.
        if (!mode)
            throw PicAdapterError{kPicPrinterFailure};
        const int16_t word = cdata::s16(mode, kBidirectionalWord[slot]);
        const auto [first, second] = levelNameIds(s, variant);
        int32_t& held = names[static_cast<size_t>(k)];
        const bool wasEmpty = held == 0;
        // With both-ways printing on, word 0 takes the first text and word 2 the second. With it
        // off, the two swap: word 0 takes the second and word 2 the first.
        if ((word == 0 || word == 1) == bothWays || (held != 0 && held != second)) {
            if (held == 0)
                held = first;
        } else {
            held = second;
        }
        // Counts a level only when it goes from empty to named, so several modes of one level
        // count once and a mode without texts not at all.
        if (wasEmpty && held != 0)
            ++named;
    }
    return names[static_cast<size_t>(level)];
}

// The module-map keys of the module paths, by the interface's key.
constexpr WORD kModuleKeys[] = {56, 43, 29, 23};
constexpr int32_t kModuleKeyWithoutModule = 5;
constexpr WORD kPresetFileKey = 44;
constexpr DWORD kAdapterTextsPathChars = 261;

} // namespace

// Maps a value to a string id by kind: the finders turn the value into a model record index, and
// the record's name index is added to a base for that kind. The caller's id is written only on
// success; kinds without a case are bad arguments.
int32_t CDataWrapperForPic::GetValueStringId(int32_t kind, int32_t value, int32_t* id) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = textsBound(*this);
        if (!id)
            throw PicAdapterError{kPicBadArgument};
        PicModel model(s);
        int32_t index = 0;
        switch (kind) {
        case 1:
            // The finder throws through the check for an unknown source, so index is valid when
            // the record is read. A nameIndex of 3 gives id 1533.
            adapterTextsCheck(FindPaperSourceIndex(value, &index));
            *id = 1530 + model.Source(index).nameIndex;
            return kPicSuccess;
        case 2: {
            adapterTextsCheck(FindPaperSizeIndex(value, 0, &index));
            // A textId of -1 marks a paper whose size value serves as its own string id.
            const int32_t textId = model.Paper(index).textId;
            *id = textId == -1 ? value : textId;
            return kPicSuccess;
        }
        case 3:
            adapterTextsCheck(FindMediaTypeIndex(value, &index));
            *id = 1100 + model.Media(index).nameIndex;
            return kPicSuccess;
        case 4: {
            // The allowed quality scan, searching the text of the id.
            scan_.textSearch = 1;
            scan_.searchedQualityId = value;
            // Zeroed first because scan_ is a member: otherwise a result of an earlier search
            // could pass for a match of this one.
            scan_.foundTextId = 0;
            try {
                ScanQualities(false);
            } catch (...) {
                // The switch must go off on the failing path too, or the next scan through this
                // object would still run as a text search.
                scan_.textSearch = 0;
                throw;
            }
            scan_.textSearch = 0;
            if (!scan_.foundTextId)
                throw PicAdapterError{kPicBadArgument};
            *id = scan_.foundTextId;
            return kPicSuccess;
        }
        case 7:
            for (const ColourName& c : kColourNames)
                if (c.value == value) {
                    *id = c.stringId;
                    return kPicSuccess;
                }
            // Reached only when no colour matched; it leaves the switch for the shared
            // bad-argument throw below.
            break;
        default:
            break;
        }
        throw PicAdapterError{kPicBadArgument};
    });
}

// Loads the string that GetValueStringId names, except for user papers, which have no string
// resource and take their text from the stored record.
int32_t CDataWrapperForPic::GetValueTextW(int32_t kind, int32_t value, std::u16string* text) {
    return textQuery(*this, text, [&](CData& s) -> int32_t {
        const HMODULE module = resourceModule(*this);
        uint32_t paperFlags = 0;
        // If the flags can't be read, the call goes on to GetValueStringId, whose own lookup then
        // decides the error code.
        if (kind == 2 && GetPaperSizeFlags(value, &paperFlags) == kPicSuccess && (paperFlags & 0x1000)) {
            // A user paper is named by its stored name.
            int32_t position = 0;
            adapterTextsCheck(FindUserPaperIndex(value, 0, &position));
            const UserMediaRecord* paper = s.UserMediaAt(static_cast<WORD>(position));
            if (!paper)
                throw PicAdapterError{kPicPrinterFailure};
            const WCHAR* name = paper->name;
            // The name field is searched for 64 characters at most, so a name that fills it
            // without a terminator is still read within bounds.
            text->assign(name, std::find(name, name + 64, WCHAR{0}));
            return kPicSuccess;
        }
        int32_t id = 0;
        adapterTextsCheck(GetValueStringId(kind, value, &id));
        return LoadUiString(module, static_cast<UINT>(id), text);
    });
}

int32_t CDataWrapperForPic::GetValueTextA(int32_t kind, int32_t value, std::string* text) {
    return ansiOf(text, [&](std::u16string* w) { return GetValueTextW(kind, value, w); });
}

// Doesn't go through textQuery, because binding is checked per kind: 6 leaves it to
// GetVersionString, 7 and 8 ask for it here, and 9 needs just the resource module. A value that no
// kind accepts ends at the final throw.
int32_t CDataWrapperForPic::GetFixedTextW(int32_t kind, int32_t value, std::u16string* text) {
    if (text)
        text->clear();
    return picAdapterGuard([&]() -> int32_t {
        const HMODULE module = resourceModule(*this);
        if (!text)
            throw PicAdapterError{kPicBadArgument};
        if (kind == 6 && (value == 1 || value == 2))
            return GetVersionString(value, text);
        if (kind == 7)
            return LoadUiString(module, static_cast<UINT>(modelLevelNameId(textsBound(*this), value)), text);
        if (kind == 8) {
            // Called for its throw alone; currentLevelNameId reads the settings without checking
            // the binding itself.
            textsBound(*this);
            return LoadUiString(module, static_cast<UINT>(currentLevelNameId(*this, value)), text);
        }
        if (kind == 9)
            for (const FixedText& t : kQualityOptionTexts)
                if (t.value == value)
                    return LoadUiString(module, static_cast<UINT>(t.stringId), text);
        throw PicAdapterError{kPicBadArgument};
    });
}

// Checks the binding before anything else, so an unbound adapter answers kPicNotReady for every
// kind, including kind 9, where the wide form doesn't ask for it.
int32_t CDataWrapperForPic::GetFixedTextA(int32_t kind, int32_t value, std::string* text) {
    if (!Bound()) {
        if (text)
            text->clear();
        return kPicNotReady;
    }
    return ansiOf(text, [&](std::u16string* w) { return GetFixedTextW(kind, value, w); });
}

// Builds one map entry per row of SettingTextTable, keyed by row id, either for the current
// settings (-1) or for the saved setting with the given id. Rows that don't apply are left out, so
// callers can't count on an id being present.
int32_t CDataWrapperForPic::GetItemTextsW(int32_t userSettingId,
                                          std::map<int32_t, ItemText<std::u16string>>* texts) {
    return textQuery(*this, texts, [&](CData& s) -> int32_t {
        int32_t index = kCurrentSettings;
        if (userSettingId != -1)
            adapterTextsCheck(FindUserSettingIndex(userSettingId, &index));
        COXRes resources(s.GetPrinterName(), s.GetDevMode()->pvModelName, s.GetPrinterHandle());
        // The context holds pointers to the local resources object and the settings, so it must
        // not outlive this call.
        const SettingTextContext context{&resources, &s};
        for (const SettingTextRow& row : SettingTextTable) {
            // Name, comment and creation date belong to a saved setting only.
            if (row.id <= 2 && index == kCurrentSettings)
                continue;
            WCHAR label[260] = {};
            // A row without a label is dropped even if it has a value, whereas an empty value is
            // kept once formatting succeeds.
            if (!GetSettingLabel(context, row.id, label, 260, nullptr) || !label[0])
                continue;
            WCHAR value[260] = {};
            // Rows up to id 1 are formatted with a limit of 256 characters, less than the 260 the
            // buffer holds.
            if (!FormatSettingValue(context, row.id, index, value, row.id <= 1 ? 256 : 260))
                continue;
            (*texts)[row.id] = {label, value, row.id};
        }
        return kPicSuccess;
    });
}

// Converts into a local map and moves it out at the end, so a conversion that fails halfway leaves
// the caller's map empty rather than partly filled.
int32_t CDataWrapperForPic::GetItemTextsA(int32_t userSettingId, std::map<int32_t, ItemText<std::string>>* texts) {
    if (texts)
        texts->clear();
    return picAdapterGuard([&]() -> int32_t {
        if (!texts)
            throw PicAdapterError{kPicBadArgument};
        std::map<int32_t, ItemText<std::u16string>> wide;
        adapterTextsCheck(GetItemTextsW(userSettingId, &wide));
        std::map<int32_t, ItemText<std::string>> ansi;
        for (const auto& [id, row] : wide) {
            ItemText<std::string>& out = ansi[id];
            out.id = row.id;
            adapterTextsCheck(WideToAnsiString(&out.label, row.label.c_str()));
            adapterTextsCheck(WideToAnsiString(&out.value, row.value.c_str()));
        }
        *texts = std::move(ansi);
        return kPicSuccess;
    });
}

// Reads the version from the VersionInformation section of the driver data file: kind 1 the
// DriverVersion key, kind 2 the DiskRevision key.
int32_t CDataWrapperForPic::GetVersionString(int32_t kind, std::u16string* text) {
    return textQuery(*this, text, [&](CData& s) -> int32_t {
        if (kind != 1 && kind != 2)
            throw PicAdapterError{kPicBadArgument};
        WCHAR dataFile[MAX_PATH] = {};
        if (!s.GetDriverDataFilePath(dataFile, MAX_PATH) || !dataFile[0])
            throw PicAdapterError{kPicPrinterFailure};
        WCHAR value[32] = {};
        // The empty default makes a missing key read as an empty text. The buffer takes 31
        // characters and the terminator; a longer value is cut.
        GetPrivateProfileStringW(u"VersionInformation", kind == 1 ? u"DriverVersion" : u"DiskRevision", u"", value,
                                 32, dataFile);
        text->assign(value);
        // A driver version shorter than two characters, such as "7", counts as a failure, and the
        // text is emptied again before the throw. A disk revision may be empty and still succeed.
        if (kind == 1 && text->size() < 2) {
            text->clear();
            throw PicAdapterError{kPicPrinterFailure};
        }
        return kPicSuccess;
    });
}

namespace {

// An empty path from the module map is treated like a failed lookup, so success always comes with
// a non-empty path.
int32_t moduleMapPath(CData& s, WORD key, std::u16string* path) {
    WCHAR buffer[kAdapterTextsPathChars] = {};
    if (!s.GetModulePath(key, buffer, kAdapterTextsPathChars) || !buffer[0])
        throw PicAdapterError{kPicPrinterFailure};
    path->assign(buffer);
    return kPicSuccess;
}

} // namespace

int32_t CDataWrapperForPic::GetPresetFilePath(std::u16string* path) {
    return textQuery(*this, path, [&](CData& s) { return moduleMapPath(s, kPresetFileKey, path); });
}

int32_t CDataWrapperForPic::GetModulePathW(int32_t key, std::u16string* path) {
    return textQuery(*this, path, [&](CData& s) {
        // Must come before the range test: 5 lies beyond the four mapped keys and would otherwise
        // answer kPicBadArgument instead of kPicPrinterFailure.
        if (key == kModuleKeyWithoutModule)
            throw PicAdapterError{kPicPrinterFailure};
        if (key < 1 || key > static_cast<int32_t>(std::size(kModuleKeys)))
            throw PicAdapterError{kPicBadArgument};
        // Interface keys start at 1, so key 1 maps to 56 and key 4 to 23.
        return moduleMapPath(s, kModuleKeys[key - 1], path);
    });
}

int32_t CDataWrapperForPic::GetModulePathA(int32_t key, std::string* path) {
    return ansiOf(path, [&](std::u16string* w) { return GetModulePathW(key, w); });
}

namespace {

// The messages, and the model's message flags (header word 182) that enable them.
constexpr UINT kPortraitMessage = 2257, kEnvelopeMessage = 2276, kDryingMessage = 2256, kSheetLeadIn = 2262,
               kSheetMessage = 2263, kBottomMarginMessage = 2255;
// Pairs a media type with the header flag that must be set before its drying message is shown.
struct DryingMedia {
    int32_t mediaId;
    DWORD flag;
};
constexpr DryingMedia kDryingMedia[] = {{355, 64}, {335, 16}};

// The one message picked so far; a nonzero mediaId means the text is formatted with that media's
// name.
struct MessageChoice {
    UINT id = 0; // 0: none
    int32_t mediaId = 0;
};

} // namespace

// Picks at most one message by priority: paper, drying, paper source, then bottom margin. Each
// later test runs only while nothing is chosen, so reordering them changes which text appears. No
// message at all is a success with an empty text.
int32_t CDataWrapperForPic::GetMessageTextW(std::u16string* text) {
    return textQuery(*this, text, [&](CData& s) -> int32_t {
        const HMODULE module = resourceModule(*this);
        PicModel model(s);
        auto flagged = [&](DWORD mask) { return s.TestDataHeaderFlags(mask) != 0; };
        MessageChoice choice;

        // The current paper: the paper index word, or the user paper it points to.
        uint32_t paperFlags = 0;
        if (!s.IsPaperIndexOutOfRange()) {
            paperFlags = model.Paper(s.GetPaperIndex()).flags;
        } else {
            int32_t position = 0;
            // A user paper that can't be found leaves the flags at 0, which rules out the paper
            // messages without failing the query.
            if (FindUserPaperIndex(s.GetPaperSize(), 1, &position) == kPicSuccess)
                if (const UserMediaRecord* u = s.UserMediaAt(static_cast<WORD>(position)))
                    paperFlags = u->flags20;
        }
        // Both the paper and the model must carry their flag. A paper with both bits on a model
        // with only flag 128 therefore still gets the envelope message.
        if ((paperFlags & 256) && flagged(32))
            choice.id = kPortraitMessage;
        else if ((paperFlags & 0x8000) && flagged(128))
            choice.id = kEnvelopeMessage;

        if (!choice.id) {
            size_t size = 0;
            const uint8_t* mode = s.RecordBytes(cdata::kPrintModes, s.GetCurrentPrintModeIndex(), &size);
            const int32_t mediaId = s.GetMediaTypeId();
            // The media table is consulted only if the current print mode has this bit; media 355
            // then needs header flag 64, and media 335 needs 16.
            if (mode && (cdata::u32(mode, 20) & 0x8000000))
                for (const DryingMedia& d : kDryingMedia)
                    if (d.mediaId == mediaId && flagged(d.flag))
                        choice = {kDryingMessage, mediaId};
        }
        if (!choice.id) {
            int32_t index = 0;
            adapterTextsCheck(FindPaperSourceIndex(s.GetDefaultSource(), &index));
            const uint32_t sourceFlags = model.Source(index).flags;
            // Ends the query with an empty text, so such a source also suppresses the bottom
            // margin message tested further down.
            if (sourceFlags & 0x4000)
                return kPicSuccess;
            if ((sourceFlags & 0x400000) && flagged(2))
                choice.id = kSheetLeadIn;
        }
        if (!choice.id && flagged(8)) {
            int32_t handling = 0, aux = 0;
            PicList allowed;
            // Needs item 5 to be at 2 and its allowed list to be exactly 1 and 2. A failed lookup
            // here means no message, not an error.
            if (GetItemValue(5, &handling, &aux, -1, 0, 0) == kPicSuccess && handling == 2 &&
                GetItemList(5, &allowed, &aux, 0) == kPicSuccess && allowed == PicList{1, 2})
                choice.id = kBottomMarginMessage;
        }
        if (!choice.id)
            return kPicSuccess;

        // This message is made of two strings, formatted separately and joined without a
        // separator.
        if (choice.id == kSheetLeadIn) {
            std::u16string second;
            adapterTextsCheck(FormatUiStringW(module, kSheetLeadIn, text, nullptr));
            adapterTextsCheck(FormatUiStringW(module, kSheetMessage, &second, nullptr));
            *text += second;
            return kPicSuccess;
        }
        if (choice.mediaId) {
            std::u16string mediaName;
            // Kind 3 looks the media type up by id, so a media the model lacks fails the query
            // instead of giving a message without a name.
            adapterTextsCheck(GetValueTextW(3, choice.mediaId, &mediaName));
            return FormatUiStringW(module, choice.id, text, mediaName.c_str());
        }
        return FormatUiStringW(module, choice.id, text, nullptr);
    });
}

int32_t CDataWrapperForPic::GetMessageText(std::string* text) {
    return ansiOf(text, [&](std::u16string* w) { return GetMessageTextW(w); });
}

namespace {

constexpr int kProfileFound = 0, kProfileNone = 2, kProfileTooSmall = 3;

// The settings' two-call answer: a first try in a path-sized buffer, a second in the size asked for.
template <class Query> int profileQuery(Query query, std::u16string* path) {
    std::vector<WCHAR> buffer(MAX_PATH + 1, 0);
    DWORD size = static_cast<DWORD>(buffer.size());
    int answer = query(buffer.data(), &size);
    // The size passed back sets the second buffer, with one character to spare: an answer of 300
    // gives 301.
    if (answer == kProfileTooSmall) {
        buffer.assign(static_cast<size_t>(size) + 1, 0);
        size = static_cast<DWORD>(buffer.size());
        answer = query(buffer.data(), &size);
    }
    // There is no third try: a size that is still too small is a failure, so the query can't loop.
    if (answer == kProfileTooSmall)
        throw PicAdapterError{kPicPrinterFailure};
    // The path is written only when a profile was found, so the caller can pass the same string to
    // a second query.
    if (answer == kProfileFound)
        path->assign(buffer.data());
    return answer;
}

} // namespace

// On success the list holds exactly one entry: the mode's own profile if there is one, otherwise
// whatever the settings' general profile query finds.
int32_t CDataWrapperForPic::GetColorProfileEntriesW(int32_t modeId,
                                                    std::vector<ColorProfileEntry<std::u16string>>* list) {
    return textQuery(*this, list, [&](CData& s) -> int32_t {
        ColorProfileEntry<std::u16string> entry;
        const int mode = profileQuery(
            [&](WCHAR* out, DWORD* size) { return s.GetIcmProfilePathForMode(modeId, out, size); }, &entry.path);
        // Finding no profile still counts as present; only other answers of the mode query give 0.
        entry.present = mode == kProfileFound || mode == kProfileNone ? 1 : 0;
        if (mode == kProfileFound) {
            // Kind 1 marks a path from the mode query and kind 2 one from the general query, which
            // runs only when the first found nothing. If both fail, the path stays empty and kind
            // keeps its initial value.
            entry.kind = 1;
        } else if (profileQuery([&](WCHAR* out, DWORD* size) { return s.GetIcmProfilePath(out, size); },
                                &entry.path) == kProfileFound) {
            entry.kind = 2;
        }
        list->push_back(std::move(entry));
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::GetColorProfileEntriesA(int32_t modeId,
                                                    std::vector<ColorProfileEntry<std::string>>* list) {
    if (list)
        list->clear();
    return picAdapterGuard([&]() -> int32_t {
        if (!list)
            throw PicAdapterError{kPicBadArgument};
        std::vector<ColorProfileEntry<std::u16string>> wide;
        adapterTextsCheck(GetColorProfileEntriesW(modeId, &wide));
        for (const auto& w : wide) {
            ColorProfileEntry<std::string> a{{}, w.present, w.kind};
            // Converted before the entry is added, so a failed conversion never leaves an entry
            // with an unfinished path in the list.
            adapterTextsCheck(WideToAnsiString(&a.path, w.path.c_str()));
            list->push_back(std::move(a));
        }
        return kPicSuccess;
    });
}
