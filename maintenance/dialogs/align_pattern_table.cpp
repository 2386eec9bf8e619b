/*
 * Reads the alignment tables in place from a resource module and steps through their page records.
 * The walk's state is page, pattern, group and itemIndex: page selects a record, the record
 * supplies the pattern id, and that id selects the pattern, command and item records. Load has to
 * succeed first and leaves page at 0, so ResetPages must follow to put the walk on page 1. Later
 * moves look up the target record and change pattern and group together with page; page 0 means
 * the walk has ended. Pattern ids from 100 up belong to a group, and their hundreds give the
 * pattern number.
 */
#include "align_pattern_table.h"

#include "ut_string.h"

// The words point into the module's own resource data, so they stay valid only while the module is
// loaded. A failed load also drops whatever the table held before, and a resource too short for
// one word counts as absent.
bool CAlignRcTable::Load(HMODULE module, UINT id) {
    words = nullptr;
    count = 0;
    HRSRC found = module && id ? FindResourceW(module, MAKEINTRESOURCEW(id), RT_RCDATA) : nullptr;
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return false;
    words = static_cast<const WORD*>(data);
    count = SizeofResource(module, found) / sizeof(WORD);
    if (!count)
        words = nullptr;
    return Present();
}

// A partial record at the end is ignored: 40 words at width 17 hold at most 2 records, and only 1
// if word 17 is 0.
size_t CAlignRcTable::Records(size_t width) const {
    if (!words || !width)
        return 0;
    const size_t whole = count / width;
    for (size_t i = 0; i < whole; ++i)
        if (words[i * width] == 0)
            return i;
    return whole;
}

namespace align {
namespace {

bool hasText(HMODULE res, UINT id, CUtResString& s) { return res && s.LoadString(res, id) && s.Get(); }
bool present(HMODULE res, UINT id) {
    CUtResString s;
    return hasText(res, id, s);
}
bool yes(HMODULE res, UINT id) {
    CUtResString s;
    return hasText(res, id, s) && lstrcmpiW(s.Get(), u"YES") == 0;
}
// A hex byte list of the resource module, ended by a 0 byte or the text's end.
bool listed(HMODULE res, UINT id, int value) {
    CUtResString s;
    // 0 ends the list and so can never be a listed value; a value above 255 never matches a byte
    // either.
    if (!hasText(res, id, s) || value <= 0)
        return false;
    for (int field = 0; field <= s.GetLength(); ++field) {
        const BYTE b = s.GetHexByte(field);
        if (!b)
            return false;
        if (b == value)
            return true;
    }
    return false;
}

} // namespace

bool AllowsAutomatic(HMODULE res) { return yes(res, 5024); }
bool SimplifiedGapAdjust(HMODULE res) { return present(res, 5058); }
bool CutterAlignEnabled(HMODULE res) { return present(res, 5004); }
bool ShowsValueCheckBoxes(HMODULE res) { return yes(res, 5026); }
bool HoldsClosing(HMODULE res, int patternNumber) { return listed(res, 5027, patternNumber); }
bool PrintsOneByOne(HMODULE res, int patternId) { return listed(res, 2108, patternId); }
bool ShowsGapNote(HMODULE res) { return present(res, 5011); }
bool UsesRadioTable(HMODULE res) { return present(res, 4400); }

// Callers get a reference to the one counter and write through it, so a change is seen by every
// later caller.
int& ItemIndexCounter() {
    static int counter = -1;
    return counter;
}

} // namespace align

// --- value table ---

void CAlignValueTable::Reset() {
    window = nullptr;
    count = 0;
    calls = 0;
    current = -1;
    for (Item& i : items)
        i = {};
    checkBoxMode = 0;
    filled = 0;
}

// The result is also stored in current, so repeated calls step through the selection. With count 3
// and items 0 and 2 selected, a reset table answers 0, 2, then 3, and stays at 3.
int CAlignValueTable::NextSelected() {
    ++calls;
    const int used = count < 0 ? 0 : (count > kItems ? kItems : count);
    for (int i = current < 0 ? 0 : current + 1; i < used; ++i)
        if (items[i].selected == 1)
            return current = SHORT(i);
    return current = count;
}

int CAlignValueTable::SelectedCount() const {
    int n = 0;
    for (int i = 0; i < count && i < kItems; ++i)
        n += items[i].selected == 1;
    return n;
}

// --- pattern table ---

using namespace align;

CAlignPatternTable::CAlignPatternTable() = default;
// The picture table is owned here; it is created by the gap table's Load and stays null in the
// other tables.
CAlignPatternTable::~CAlignPatternTable() { delete pictures_; }

int CAlignPatternTable::Load(CUtContext*) { return 0; }

void CAlignPatternTable::SetTables(CAlignRcTable pages, CAlignRcTable patterns, CAlignRcTable commands,
                                   CAlignRcTable items) {
    pages_ = pages;
    patterns_ = patterns;
    commands_ = commands;
    items_ = items;
    // Without an item table given here, the first GetItemInfo that needs one still tries the
    // resource module.
    itemsRead_ = items.Present();
}

bool CAlignPatternTable::loadItemsOnce() {
    if (!itemsRead_) {
        // Set before loading, so a missing resource is searched for only once.
        itemsRead_ = true;
        items_.Load(resourceModule, kItems);
    }
    return items_.Present();
}

int CAlignPatternTable::GetItemInfo(int index, int* entries, int* preselect, int* valueParam) {
    const int n = PatternCount();
    if (index < 0 || index >= n || !loadItemsOnce())
        return 0;
    const size_t records = items_.Records(kItemWords);
    for (size_t i = 0; i < size_t(n) && i < records; ++i) {
        const WORD* r = items_.Record(i, kItemWords);
        // Records carry the full pattern id and a 1-based item number, while index counts from 0.
        if (r[0] != pattern || r[1] != index + 1)
            continue;
        if (entries)
            *entries = r[2];
        // A stored 0 means the middle entry: 7 entries give 7 / 2 + 1 = 4, and 8 give 5.
        if (preselect)
            *preselect = r[3] ? r[3] : r[2] / 2 + 1;
        if (valueParam)
            *valueParam = r[4];
        return 1;
    }
    return 0;
}

int CAlignPatternTable::indexOfPage(int number) const {
    if (number <= 0)
        return -1;
    const size_t n = pages_.Records(kPageWords);
    for (size_t i = 0; i < n; ++i)
        if (pages_.Record(i, kPageWords)[0] == number)
            return int(i);
    return -1;
}

const WORD* CAlignPatternTable::FindPage(int number) const {
    const int i = indexOfPage(number);
    return i < 0 ? nullptr : pages_.Record(size_t(i), kPageWords);
}

// An unknown page ends the walk but leaves pattern and group as they were. The group is the id of
// the first grouped page entered: moving from pattern 1 to 201 sets it to 201, 202 keeps it, and a
// following pattern 3 clears it.
int CAlignPatternTable::moveTo(int newPage) {
    const WORD* r = FindPage(newPage);
    if (!r)
        return page = 0;
    page = SHORT(newPage);
    pattern = r[1];
    if (pattern < 100)
        group = 0;
    else if (!group)
        group = pattern;
    return page;
}

int CAlignPatternTable::ResetPages() {
    group = 0;
    itemIndex = -1;
    const WORD* r = FindPage(1);
    pattern = r ? r[1] : 0;
    page = r ? 1 : 0;
    if (pattern >= 100)
        group = pattern;
    return page;
}

// Without the flag this is simply the next page number. With it, the rest of the current pattern
// is skipped: from id 201, number 2, a record with 202 is passed over and one with 3 is taken.
int CAlignPatternTable::NextPage(int toNextPattern) {
    if (!toNextPattern)
        return moveTo(page + 1);
    const int ci = currentIndex();
    if (ci < 0)
        return page = 0;
    const int current = PatternNumber(pages_.Record(size_t(ci), kPageWords)[1]);
    const size_t n = pages_.Records(kPageWords);
    for (size_t j = size_t(ci) + 1; j < n; ++j) {
        const WORD* r = pages_.Record(j, kPageWords);
        if (PatternNumber(r[1]) > current)
            return moveTo(r[0]);
    }
    return page = 0;
}

// Counts k records from the group's first record, but not beyond the next record that has a
// send-and-next action. With the group starting at record 3 and that action at record 6, k = 1
// goes to record 4 and k = 5 to record 6. With no group, k = -1 or no such record, it is the plain
// next page.
int CAlignPatternTable::NextInGroup(int k) {
    if (group && k != -1) {
        const size_t n = pages_.Records(kPageWords);
        size_t start = n;
        for (size_t i = 0; i < n && start == n; ++i)
            if (pages_.Record(i, kPageWords)[1] == group)
                start = i;
        for (size_t v = start + 1; v < n; ++v) {
            const WORD* r = pages_.Record(v, kPageWords);
            if (r[5] == kSendAndNext || r[8] == kSendAndNext || r[11] == kSendAndNext) {
                const size_t step = size_t(k) < v - start ? size_t(k) : v - start;
                return moveTo(pages_.Record(start + step, kPageWords)[0]);
            }
        }
    }
    return moveTo(page + 1);
}

// Walks back while the preceding record's pattern number is not lower. Numbers 1, 1, 2, 2 seen
// from the last record give index 2, thus page 3, which relies on pages being numbered from 1 in
// record order. If the walk reaches the first record, the answer is -1 and the page stays.
int CAlignPatternTable::BackToPatternStart() {
    const int ci = currentIndex();
    if (ci < 0)
        return -1;
    const int current = PatternNumber(pages_.Record(size_t(ci), kPageWords)[1]);
    int s = ci;
    while (s > 0 && PatternNumber(pages_.Record(size_t(s - 1), kPageWords)[1]) >= current)
        --s;
    if (s == 0)
        return -1;
    return moveTo(s + 1);
}

// With group 201 and itemIndex 2 the record of pattern 203 is used, whatever page says; HasAction
// and the page kind tests follow it. If no such record exists, the page decides.
const WORD* CAlignPatternTable::CurrentRecord() const {
    if (group && itemIndex != -1) {
        const size_t n = pages_.Records(kPageWords);
        for (size_t i = 0; i < n; ++i) {
            const WORD* r = pages_.Record(i, kPageWords);
            if (r[1] == group + itemIndex)
                return r;
        }
    }
    return FindPage(page);
}

bool CAlignPatternTable::HasAction(int action) const {
    const WORD* r = CurrentRecord();
    return r && (r[5] == action || r[8] == action || r[11] == action);
}

bool CAlignPatternTable::GroupContinues() const {
    if (IsPrintPage())
        return pattern >= 100;
    const WORD* r = CurrentRecord();
    // The first record has no predecessor, and the test below reads the one before.
    if (!r || r == pages_.words)
        return false;
    return (r - kPageWords)[1] >= 100;
}

const WORD* CAlignPatternTable::PatternRecord() const {
    const int number = PatternNumber(pattern);
    const size_t n = patterns_.Records(kPatternWords);
    for (size_t i = 0; i < n; ++i) {
        const WORD* r = patterns_.Record(i, kPatternWords);
        if (r[0] == number)
            return r;
    }
    return nullptr;
}
int CAlignPatternTable::PatternCount() const {
    const WORD* r = PatternRecord();
    return r ? r[1] : 0;
}
int CAlignPatternTable::EntriesPerBox() const {
    const WORD* r = PatternRecord();
    return r ? r[2] : 0;
}
int CAlignPatternTable::Preselection() const {
    const WORD* r = PatternRecord();
    return r ? r[3] : 0;
}

const WORD* CAlignPatternTable::CommandRecord(int kind) const {
    // Ids from 100 up are looked up by their last two digits, so 203 uses key 3, whereas
    // PatternRecord uses its hundreds, 2.
    const int key = pattern < 100 ? pattern : pattern % 100;
    const size_t n = commands_.Records(kCommandWords);
    for (size_t i = 0; i < n; ++i) {
        const WORD* r = commands_.Record(i, kCommandWords);
        if (r[0] == key && r[1] == kind)
            return r;
    }
    return nullptr;
}
int CAlignPatternTable::CommandTemplate(int kind) const {
    const WORD* r = CommandRecord(kind);
    return r ? r[2] : 0;
}

int CAlignPatternTable::FormatKind(WORD textId) {
    if (!formatsRead_) {
        formatsRead_ = true;
        formats_.Load(resourceModule, kFormats);
    }
    const size_t n = formats_.Records(2);
    for (size_t i = 0; i < n; ++i)
        if (formats_.Record(i, 2)[0] == textId)
            return formats_.Record(i, 2)[1];
    return 0;
}

// --- loaders ---

int CAlignPictureTable::Load(CUtContext* c) {
    return table_.Load(c ? c->resourceModule : nullptr, kPictures) ? 1 : 0;
}

// Leaves out untouched when the pattern id has no record.
bool CAlignPictureTable::Find(int patternId, WORD out[3]) const {
    const size_t n = table_.Records(kPictureWords);
    for (size_t i = 0; i < n; ++i) {
        const WORD* r = table_.Record(i, kPictureWords);
        if (r[0] == patternId) {
            out[0] = r[1];
            out[1] = r[2];
            out[2] = r[3];
            return true;
        }
    }
    return false;
}

namespace {

// The page table of the fallback language when the user reads the second language module and it exists.
bool loadPages(CAlignRcTable& t, CUtContext* c, UINT plain, UINT fallback) {
    return (c->languageFallback && t.Load(c->resourceModule, fallback)) || t.Load(c->resourceModule, plain);
}

template <class Table> int loadTables(Table& table, CUtContext* c, UINT plain, UINT fallback, UINT patterns,
                                      UINT commands, CAlignRcTable& p, CAlignRcTable& q, CAlignRcTable& r) {
    if (!c || !c->resourceModule)
        return 0;
    table.context = c;
    table.resourceModule = c->resourceModule;
    if (!loadPages(p, c, plain, fallback) || !q.Load(c->resourceModule, patterns) || !r.Load(c->resourceModule, commands)) {
        // All three or none: clearing them keeps Loaded() false, so a later Load tries again
        // instead of walking half a set.
        p = q = r = {};
        return 0;
    }
    return 1;
}

} // namespace

// Even a table that is already loaded goes back to page 0, but it keeps its earlier context and
// module. The result of loading the pictures is not checked, so their absence does not fail the
// gap table.
int CGapPatternTable::Load(CUtContext* c) {
    page = 0;
    if (Loaded())
        return 1;
    if (!loadTables(*this, c, kGapPages, kGapPagesFallback, kGapPatterns, kGapCommands, pages_, patterns_, commands_))
        return 0;
    delete pictures_;
    pictures_ = new CAlignPictureTable;
    pictures_->Load(c);
    return 1;
}

int CCutterPatternTable::Load(CUtContext* c) {
    page = 0;
    if (Loaded())
        return 1;
    return loadTables(*this, c, kCutterPages, kCutterPagesFallback, kCutterPatterns, kCutterCommands, pages_,
                      patterns_, commands_);
}
