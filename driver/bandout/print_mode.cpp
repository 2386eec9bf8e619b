/*
 * Turns a job record into the items that describe its print mode, entirely inside the constructor.
 * Conflicting job flags are refused first, then a selector is filled with keys from the job, and a
 * fixed sequence of table lookups runs against it. Items taken from one table become selector keys
 * for the next, so the order of the steps decides which entries are found. Any refusal throws a
 * TextException, so a settings object that exists has passed each check.
 */
#include "print_mode.h"

#include "band_errors.h"

#include <array>

namespace bandout {

namespace {

constexpr bool bit(uint32_t word, int n) {
    return (word >> n) & 1u;
}

// Planes of each colour mode 0-16.
constexpr std::array<int, 17> kPlanesByColourMode = {1, 4, 3, 6, 7, 0, 7, 7, 6, 8, 8, 6, 7, 6, 8, 8, 10};

// Being noreturn, it lets callers go on as if the refused condition cannot hold, and lets a switch
// case end with it without a break.
[[noreturn]] void refuse(const char* text = kResourceException) {
    throw TextException{text};
}

} // namespace

// Packs four byte items with 11006 at the top, so bits 8 to 15 come from 11008 and bits 0 to 7
// from 11009. Bit 11 of the word, for instance, is bit 3 of item 11008.
uint32_t PrintModeSettings::WordC() const {
    auto byte = [&](int id) { return static_cast<uint32_t>(byteItem(id)); };
    return byte(11006) << 24 | byte(11007) << 16 | byte(11008) << 8 | byte(11009);
}

// An absent item and one stored as -1 look the same to callers, and the checks for mandatory items
// rely on that.
int PrintModeSettings::Item(int id) const {
    auto it = items_.find(id);
    return it == items_.end() ? -1 : it->second;
}

PrintModeSettings::PrintModeSettings(const BandJobRecord& job, const BandAdjustmentRecord* adjustment,
                                     const BandNameRecord* names, const ModeResourceFinder& find)
    : job_(job), find_(find) {
    if (adjustment) {
        adjustment_ = *adjustment;
        hasAdjustment_ = true;
    }
    const uint32_t f1 = job.flags1, f2 = job.flags2;
    // In flags1, bits 5 and 6 each need bit 4, and bit 9 needs bit 7.
    if (((bit(f1, 5) || bit(f1, 6)) && !bit(f1, 4)) || (bit(f1, 9) && !bit(f1, 7)))
        refuse(kParameterException);
    // In flags2, at most one of bits 12, 22 and 28 may be set, 21 excludes 24, 0 excludes 26, and
    // bit 31 is mandatory. Later choices between these bits therefore do not depend on the order
    // of testing.
    if ((bit(f2, 22) && bit(f2, 28)) || (bit(f2, 12) && (bit(f2, 22) || bit(f2, 28))) ||
        (bit(f2, 21) && bit(f2, 24)) || (bit(f2, 0) && bit(f2, 26)) || !bit(f2, 31))
        refuse(kParameterException);
    media279_ = job.mediaCode == 279 && !bit(f2, 4);

    // Selector values are 16 bits wide, so each job value is narrowed here.
    auto s = [&](int key, int value) { selector_.Set(key, static_cast<int16_t>(value)); };
    s(1, job.mediaId);
    s(2, job.paperCode);
    s(3, job.printXRes);
    s(4, job.printYRes);
    s(5, job.mediaCode);
    s(6, job.bitsPerDot);
    s(7, bit(f1, 0));
    s(8, bit(f1, 1));
    s(9, bit(f1, 2));
    s(10, job.colourMode);
    s(11, job.modeKey11);
    s(12, job.modeKey12);
    s(13, bit(f2, 10) || bit(f2, 16));
    s(14, adjustment && bit(adjustment->flags, 5) ? adjustment->modeKey14 : -1);
    if (names && names->keyBytes)
        for (int i = 0; i < names->keyCount && i < 7; ++i)
            s(15 + i, names->keyBytes[i]);
    // Gives 0 without bit 4, 1 with bit 4 alone and 2 with bits 4 and 16 together; bit 16 alone
    // still gives 0.
    s(47, bit(f2, 4) ? 1 + bit(f2, 16) : 0);
    s(48, bit(f2, 21));
    s(49, bit(f2, 12) ? 1 : bit(f2, 22) ? 2 : bit(f2, 28) ? 3 : 0);
    s(50, 1);
    s(51, bit(f2, 24));
    s(52, bit(f1, 3));
    // The two extra words are read only from a version 2 or later adjustment record whose flag bit
    // announces them; otherwise the key is 0.
    s(53, adjustment && adjustment->version >= 2 && bit(adjustment->flags, 7) ? adjustment->w34 : 0);
    s(54, adjustment && adjustment->version >= 2 && bit(adjustment->flags, 8) ? adjustment->w36 : 0);
    s(55, bit(f1, 8));
    s(56, bit(f2, 18));
    s(57, bit(f1, 10));
    const int length = bit(f2, 4) ? job.printableLengthAlt : job.printableLength;
    // Sorts the length into three classes with inclusive upper limits: 310 gives 0, 311 and 720
    // give 1, 721 gives 2.
    s(58, length <= 310 ? 0 : length <= 720 ? 1 : 2);

    // Step by step each lookup sees the items the earlier ones gave.
    takeFirst(lookup(20050, true));
    if (Item(10100) == -1)
        refuse();
    setItemKey(10101);
    takeFirst(lookup(20000, true));
    if (Item(10000) == -1)
        refuse();
    setItemKey(10000);
    setItemKey(10102);
    // Colour mode 0 wins over flags1 bit 7, which only chooses between the two tables for the
    // other modes.
    const int modeTable = job.colourMode == 0 ? 20520 : bit(f1, 7) ? 20540 : 20500;
    takeMode(lookup(modeTable, true));
    // These two keys serve the mode table alone; they go back to -1 so that the command table is
    // not selected by them.
    selector_.Set(10000, -1);
    selector_.Set(10102, -1);

    // Item 11031 overrides the plane count only when 11016 is present too. Otherwise the colour
    // mode decides: mode 4 gives 7 planes, while mode 5 gives 0 and is refused below.
    if (Item(11016) != -1 && Item(11031) != -1)
        planes_ = Item(11031);
    else if (job.colourMode >= 0 && job.colourMode < static_cast<int>(kPlanesByColourMode.size()))
        planes_ = kPlanesByColourMode[job.colourMode];
    if (planes_ <= 0)
        refuse(kParameterException);
    microweave_ = bit(f1, 0) && Item(11001) == 0 ? 1 : 0;

    for (int key : {10100, 11000, 11019, 11021, 11025})
        setItemKey(key);
    // Set apart from the loop above because the item counts only for a job with plane offsets;
    // other jobs select with 0.
    s(11018, job.planeOffsets ? Item(11018) : 0);
    takeCommands(lookup(21000, true));
    for (int key : {11000, 11018, 11019, 11021, 11025})
        selector_.Set(key, -1);
    requireLaterTables();
}

ModeItemList PrintModeSettings::lookup(int table, bool required) {
    ModeItemList items;
    if (!ResolveChain(find_, selector_, table, items) && required)
        refuse();
    return items;
}

// Keeps a fixed set of ids and silently drops the rest. Item 10005 is reduced to 0 or 1, so even
// -1 is stored as 0.
void PrintModeSettings::takeFirst(const ModeItemList& items) {
    for (int i = 0; i < items.Count(); ++i) {
        const auto [id, value] = items.At(i);
        switch (id) {
        case 10000:
        case 10001:
        case 10002:
        case 10003:
        case 10004:
        case 10100:
        case 10101:
        case 10102:
        case 12102:
            take(id, value);
            break;
        case 10005:
            take(id, value == 1 ? 1 : 0);
            break;
        default:
            break;
        }
    }
}

void PrintModeSettings::takeMode(const ModeItemList& items) {
    for (int i = 0; i < items.Count(); ++i) {
        const auto [id, value] = items.At(i);
        if (id < 11000 || id > 11032)
            continue;
        // A -1 for these two means no value, so it must not overwrite what is already held.
        if ((id == 11023 || id == 11024) && value == -1)
            continue;
        if (id == 11018 || id == 11022)
            take(id, value == 1 ? 1 : 0);
        else
            take(id, value);
    }
    if (Item(11002) == -1 || Item(11003) == -1)
        refuse();
    // Keeps bit 14 of WordB apart from bits 11 and 12 of WordC, so the branches of
    // requireLaterTables on them cannot both apply.
    if (bit(WordB(), 14) && (bit(WordC(), 11) || bit(WordC(), 12)))
        refuse();
    if (Item(11022) == 1 && Item(11026) > 1)
        refuse();
    if (Item(11023) != -1)
        scale_ = Item(11023);
}

void PrintModeSettings::takeCommands(const ModeItemList& items) {
    const uint32_t f2 = job_.flags2;
    int exCount = 0;
    for (int i = 0; i < items.Count(); ++i) {
        const auto [id, value] = items.At(i);
        // Items that come in pairs must be followed by their partner.
        auto partner = [&](int second) {
            // Advances the loop's own index past the partner, so the switch never meets a properly
            // paired second item.
            if (i + 1 >= items.Count() || items.At(i + 1).first != second)
                refuse();
            return static_cast<int>(items.At(++i).second);
        };
        switch (id) {
        case 12000:
        case 12001:
        case 12002:
        case 12003:
        case 12101:
        case 12103:
        case 12300:
        case 12301:
        case 12302:
        case 12303:
        case 12304:
        case 12600:
        case 12601:
            take(id, value);
            break;
        case 12004:
        case 12005:
            // Scaled by the image resolution over 360 with integer division: 12 at 720 becomes 24.
            // Negative values, and jobs without flags2 bit 16, give 0.
            take(id, bit(f2, 16) && value >= 0 ? value * job_.imageYRes / 360 : 0);
            break;
        case 12006:
        case 12007:
            take(id, (bit(f2, 16) || bit(f2, 10)) && value >= 0 ? value * job_.imageXRes / 360 : 0);
            break;
        case 12100:
            take(id, bit(f2, 16) ? value * job_.printYRes / 360 : 0);
            break;
        case 12102:
            if (value < 0)
                refuse();
            take(id, value);
            break;
        case 12200: {
            // The partner is consumed before the size test, so pairs beyond the sixteenth are
            // dropped without upsetting the walk.
            const int v = partner(12201);
            if (dr_.size() < 16)
                dr_.emplace_back(value, v);
            break;
        }
        case 12210:
            take(12210, value);
            take(12211, partner(12211));
            break;
        case 12220:
            exCount = value;
            take(id, value);
            break;
        case 12221:
        case 12222:
        case 12223:
        case 12224:
        case 12225:
        case 12226:
        case 12227:
        case 12228:
            take(id, value);
            break;
        case 12240:
            take(12240, value);
            take(12241, partner(12241));
            break;
        case 12250: {
            const int v = partner(12251);
            if (us_.size() < 16)
                us_.emplace_back(value, v);
            break;
        }
        case 12500: {
            const int v = partner(12501);
            codes_.emplace_back(value, v);
            break;
        }
        case 12602:
            // Flags2 bits 21 and 24 force 0 and 1 over the table's value.
            take(id, bit(f2, 21) ? 0 : bit(f2, 24) ? 1 : value);
            break;
        case 12201:
        case 12211:
        case 12241:
        case 12251:
        case 12501:
            refuse(); // a partner without its first item
        default:
            break;
        }
    }
    if (Item(12000) == -1 || Item(12001) == -1 || Item(12002) == -1 || Item(12003) == -1)
        refuse();
    // Runs after the loop because the count may come before or after its values. At most eight are
    // copied, and a missing one is stored as -1.
    for (int n = 0; n < exCount && n < 8; ++n)
        ex_.push_back(Item(12221 + n));
}

// Mainly proves that the tables this mode depends on exist, so that a gap refuses the job now.
// Only items 20000 to 20003 are kept from them.
void PrintModeSettings::requireLaterTables() {
    const uint32_t c = WordC();
    const uint16_t b = WordB();
    // The later tables see the first tables' items and the ink group.
    for (int key : {10002, 10100, 10101, 11020, 20000, 20001, 20002, 20003})
        setItemKey(key);
    selector_.Set(20004, static_cast<int16_t>(Item(12602)));
    selector_.Set(0, static_cast<int16_t>(job_.colourMode == 0 ? 0 : bit(job_.flags1, 7) ? 2 : 1));

    auto table25000 = [&] {
        const ModeItemList items = lookup(25000, true);
        for (int i = 0; i < items.Count(); ++i)
            if (items.At(i).first == 20000 || items.At(i).first == 20003)
                take(items.At(i).first, items.At(i).second);
        setItemKey(20000);
        setItemKey(20003);
    };
    auto inkTable = [&](int table) {
        // Key 5 is set anew on each call because dotTable can put another media code there.
        selector_.Set(5, static_cast<int16_t>(job_.mediaCode));
        const ModeItemList items = lookup(table, true);
        for (int i = 0; i < items.Count(); ++i)
            if (items.At(i).first >= 20001 && items.At(i).first <= 20003)
                take(items.At(i).first, items.At(i).second);
        // Each ink table must leave all three items known, and they then select the next table.
        for (int id : {20001, 20002, 20003}) {
            if (Item(id) == -1)
                refuse();
            setItemKey(id);
        }
    };
    // Checks the dot table without keeping anything: an id outside the three ranges, or a value of
    // -1, refuses the job.
    auto dotTable = [&](int mediaKey) {
        selector_.Set(5, static_cast<int16_t>(mediaKey));
        const ModeItemList items = lookup(26000, true);
        for (int i = 0; i < items.Count(); ++i) {
            const auto [id, value] = items.At(i);
            const bool known =
                (id >= 21000 && id <= 21049) || (id >= 22000 && id <= 22099) || (id >= 23001 && id <= 23025);
            if (!known || value == -1)
                refuse();
        }
    };
    auto inkTables = [&] {
        // Table 25060 is consulted only when 25000 gave no 20003, and it must come first because
        // the other two select by that item.
        if (Item(20003) == -1)
            inkTable(25060);
        inkTable(25020);
        inkTable(25040);
    };
    auto lastTables = [&] {
        // Media code 7 has its dot tables looked up under codes 1 and 2, and both must resolve.
        if (job_.mediaCode == 7) {
            dotTable(1);
            dotTable(2);
        } else {
            dotTable(job_.mediaCode);
        }
        // The items are discarded; only a failed lookup matters. Bit 3 takes precedence over bit
        // 6.
        if (bit(c, 3))
            lookup(27000, true);
        else if (bit(c, 6))
            lookup(27500, true);
    };

    if (bit(b, 14)) {
        const int kind = Item(12600);
        if (kind == -1) {
            // The tables never ask for this: the parameter block is left out.
            take(11004, Item(11004) & ~0x40);
            return;
        }
        table25000();
        inkTables();
        // Kind 0 needs dot tables for ink groups 0 and 1 alike, whatever group the job itself
        // selected above.
        if (kind == 0) {
            selector_.Set(0, 0);
            dotTable(job_.mediaCode);
            selector_.Set(0, 1);
            dotTable(job_.mediaCode);
        } else {
            lastTables();
        }
    } else if (bit(c, 11) || bit(c, 12)) {
        table25000();
        if (Item(10002) == -1 || Item(20000) == -1)
            refuse();
        // Bit 11 alone needs no more than table 25000 with items 10002 and 20000; bit 12 adds item
        // 12600 and the ink and dot tables.
        if (bit(c, 12)) {
            if (Item(12600) == -1)
                refuse();
            inkTables();
            lastTables();
        }
    } else if (bit(c, 15)) {
        table25000();
    }
}

} // namespace bandout
