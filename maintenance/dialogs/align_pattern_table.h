// The tables that drive the gap and cutter alignment walks, read in place from the resource module
// (little-endian 16-bit words), and the page navigation over them.
#pragma once

#include "ut_context.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

// One locked RT_RCDATA resource as words; every walk over it stays inside its size.
struct CAlignRcTable {
    const WORD* words = nullptr;
    size_t count = 0;

    bool Load(HMODULE module, UINT id);
    bool Present() const { return words && count; }
    WORD At(size_t i) const { return i < count ? words[i] : 0; }
    // Records of a fixed width up to the first whose first word is 0, or the resource's end.
    size_t Records(size_t width) const;
    // A table that opens with its record count: the count, bounded by the records the resource holds.
    size_t Counted(size_t width) const {
        const size_t fits = count && width ? (count - 1) / width : 0;
        return At(0) < fits ? At(0) : fits;
    }
    const WORD* Record(size_t index, size_t width) const {
        return index < Records(width) ? words + index * width : nullptr;
    }
};

namespace align {
// Resource ids of the walks.
constexpr UINT kGapPatterns = 1805, kGapPages = 1806, kGapPagesFallback = 1807, kGapCommands = 1808,
               kPictures = 1809, kItems = 1880, kFormats = 1896, kRadios = 8153, kCutterPatterns = 7000,
               kCutterPages = 7001, kCutterPagesFallback = 7002, kCutterCommands = 7003, kCutterMedia = 7015,
               kCutterMediaValues = 7016, kClosingTemplate = 1859;
constexpr size_t kPageWords = 17, kPatternWords = 4, kCommandWords = 4, kItemWords = 5, kPictureWords = 4,
                 kRadioWords = 3, kMediaWords = 12;
enum Action { kNextPage = 1, kCancel = 2, kNextPattern = 3, kPrint = 4, kSendAndBack = 5, kSendAndNext = 6 };
enum CommandKind { kPrintCommand = 1, kValuesCommand = 2, kClosingCommand = 3 };

inline int PatternNumber(int id) { return id < 100 ? id : id / 100; }

// The text switches of the resource module.
bool AllowsAutomatic(HMODULE res);      // 5024 "YES"
bool SimplifiedGapAdjust(HMODULE res);  // 5058 present
bool CutterAlignEnabled(HMODULE res);   // 5004 present
bool ShowsValueCheckBoxes(HMODULE res); // 5026 "YES"
bool HoldsClosing(HMODULE res, int patternNumber); // listed in 5027
bool PrintsOneByOne(HMODULE res, int patternId);   // listed in 2108
bool ShowsGapNote(HMODULE res);         // 5011 present
bool UsesRadioTable(HMODULE res);       // 4400 present

// The process-wide item index counter of one run's page dialogs; -1 at rest.
int& ItemIndexCounter();
} // namespace align

class CAlignValueTable {
public:
    struct Item {
        int32_t selected = 0;
        int32_t controlId = 0;
    };
    static constexpr int kItems = 15;

    virtual ~CAlignValueTable() = default;
    void Reset();
    // The next selected item after the current one (from 0 when none), or count when there is none.
    int NextSelected();
    int SelectedCount() const;

    HWND window = nullptr;
    SHORT count = 0;
    SHORT calls = 0;
    SHORT current = -1;
    Item items[kItems];
    int32_t checkBoxMode = 0;
    int32_t filled = 0;
};

class CAlignPictureTable;

class CAlignPatternTable {
public:
    CAlignPatternTable();
    virtual ~CAlignPatternTable();
    CAlignPatternTable(const CAlignPatternTable&) = delete;
    CAlignPatternTable& operator=(const CAlignPatternTable&) = delete;

    virtual int Load(CUtContext* context);
    // 1 with the item record's entry count, preselection and value parameter for item index k of the
    // current pattern; only the first n records of the item table are looked at (n patterns).
    virtual int GetItemInfo(int index, int* entries, int* preselect, int* valueParam);

    // Page navigation; each answers the new page number (0: the walk ended).
    int ResetPages();
    int NextPage(int toNextPattern);
    int NextInGroup(int itemIndex);
    int BackToPatternStart();
    bool IsValuePage() const { return HasAction(align::kSendAndNext); }
    bool IsPrintPage() const { return HasAction(align::kPrint); }
    bool GroupContinues() const;
    bool HasAction(int action) const;
    // The record the current page shows (within a group, the one of the item index).
    const WORD* CurrentRecord() const;
    const WORD* FindPage(int page) const;

    // The pattern table's record of the current pattern, and its fields (0 without one).
    const WORD* PatternRecord() const;
    int PatternCount() const;
    int EntriesPerBox() const;
    int Preselection() const;
    // The command table's record of a kind for the current pattern id.
    const WORD* CommandRecord(int kind) const;
    int CommandTemplate(int kind) const;
    // The format table's number kind of a text id; 0 when it is not listed.
    int FormatKind(WORD textId);
    const CAlignPictureTable* Pictures() const { return pictures_; }
    bool Loaded() const { return pages_.Present() && patterns_.Present() && commands_.Present(); }

    // Tables set directly (tests; the loaders use them as well).
    void SetTables(CAlignRcTable pages, CAlignRcTable patterns, CAlignRcTable commands, CAlignRcTable items);

    HMODULE resourceModule = nullptr;
    CUtContext* context = nullptr;
    int32_t gap = 0;
    SHORT page = 0;
    WORD pattern = 0;
    WORD group = 0;
    WORD savedGroup = 0;
    CAlignValueTable* values = nullptr;
    int32_t itemIndex = -1;
    int32_t closingHeld = 0;

protected:
    // Moves to a page number and lets the pattern and the group follow it.
    int moveTo(int newPage);
    int indexOfPage(int page) const;
    int currentIndex() const { return indexOfPage(page); }
    bool loadItemsOnce();

    CAlignRcTable pages_, patterns_, commands_, items_, formats_;
    bool itemsRead_ = false, formatsRead_ = false;
    CAlignPictureTable* pictures_ = nullptr;
};

class CAlignPictureTable : public CAlignPatternTable {
public:
    int Load(CUtContext* context) override;
    // The bitmap ids for controls 540, 541 and 542 of a pattern id; false without a record.
    bool Find(int patternId, WORD out[3]) const;
    void SetTable(CAlignRcTable table) { table_ = table; }

private:
    CAlignRcTable table_;
};

class CGapPatternTable : public CAlignPatternTable {
public:
    CGapPatternTable() { gap = 1; }
    int Load(CUtContext* context) override;
};

class CCutterPatternTable : public CAlignPatternTable {
public:
    int Load(CUtContext* context) override;
};
