/*
 * Turns a binary template into printer commands and writes them to a spooler job. Expand splits
 * the template into entries of code, flags and parameter, and ExpandEntries runs them one by one,
 * calling itself for repeat blocks. Entries often name resources that hold command bytes or
 * tables, and the tables are consulted with the current item or sub-item. These counters, the
 * stored patch positions and the step count are members, so a nested block changes them for the
 * outer level too; the pass count and the skip state belong to one level.
 */
#include "command_template.h"

#include "remote_command.h"

#include <cstring>
#include <string>

namespace {

// Returned when there is nothing to run: no module, a count of 0 or no entries. Stopping at one of
// the bounds below still gives 0.
constexpr WORD kNotExpanded = 10;
// Bounds against a malformed template: nested blocks, and the entries one expansion may run.
constexpr int kMaxDepth = 16;
constexpr unsigned long kMaxSteps = 1u << 20;

// A code that has neither a case in ExpandEntries nor a row in kFixed reaches the default branch,
// where the entry's flags decide what is sent.
enum Op : WORD {
    kEnd = 0,
    kEnterRemote = 256,
    kExitRemote = 257,
    kResetTwice = 258,
    kFormFeed = 259,
    kExitPacket = 260,
    kJobStart = 261,
    kTime = 262,
    kReset = 263,
    kLineFeed = 264,
    kReturn = 265,
    kVi = 266,
    kLd = 267,
    kNc = 268,
    kCh = 269,
    kRepeat = 512,
    kBlockEnd = 513,
    kItemNumber = 514,
    kNumber = 515,
    kLastPassCut = 516,
    kItemsOp = 517,
    kNextItem = 518,
    kSubCount = 519,
    kNextSub = 520,
    kPageEnd = 521,
    kPositionA = 522,
    kPatch = 523,
    kJobHeader = 529,
    kNoJobEnd = 530,
    kByteCommand = 531,
    kRawResource = 532,
    kPositionB = 533,
    kPositionC = 534,
};

// The fixed commands the template names by operation.
struct Fixed {
    WORD code;
    BYTE bytes[6];
    // The number of bytes to send. It cannot be found from the array, because zeros at the end
    // belong to some commands: kLd sends 4 bytes, the last two of them zero.
    BYTE length;
};
constexpr Fixed kFixed[] = {
    {kResetTwice, {0x1B, 0x40, 0x1B, 0x40}, 4},
    {kFormFeed, {0x0C}, 1},
    {kReset, {0x1B, 0x40}, 2},
    {kLineFeed, {0x0A}, 1},
    {kReturn, {0x0D}, 1},
    {kVi, {0x56, 0x49, 0x02, 0x00, 0x00, 0x00}, 6},
    {kLd, {0x4C, 0x44, 0x00, 0x00}, 4},
    {kNc, {0x4E, 0x43, 0x02, 0x00, 0x00, 0x00}, 6},
    {kCh, {0x43, 0x48, 0x02, 0x00, 0x00, 0x00}, 6},
};

// The operations that act while the rest of a pass is cut.
constexpr WORD kActWhileSkipping[] = {kEnd,     kBlockEnd, kLastPassCut, kItemsOp,    kNextItem,
                                      kSubCount, kNextSub, kPositionA,   kNoJobEnd, kPositionB, kPositionC};

// Codes in the list keep counters, positions and block ends working while output is dropped.
// kRepeat is not among them, so a nested block in the cut part is not entered; its entries are
// passed one by one.
bool actsWhileSkipping(WORD code) {
    for (WORD c : kActWhileSkipping)
        if (c == code)
            return true;
    return false;
}

// Puts a value's low byte at a position inside the command; positions 0 and outside are ignored.
void put(std::vector<BYTE>& command, unsigned position, WORD value, bool zeroIsNone) {
    // Position 0 is refused only with zeroIsNone, which the patch rows of stringCommand use; other
    // callers can overwrite the first byte. A value of 0x0123 stores 0x23.
    if ((zeroIsNone && position == 0) || position >= command.size())
        return;
    command[position] = BYTE(value);
}

} // namespace

WORD CCommandTemplate::Table::at(DWORD i) const {
    // Reading past the end gives 0, so a short or absent table looks like one with a count of 0
    // and callers need no check of their own.
    if (i >= words)
        return 0;
    WORD w;
    std::memcpy(&w, data + 2 * i, 2);
    return w;
}

CCommandTemplate::CCommandTemplate(CUtContext& context, CSpoolerJob& job, const UtTemplateExtras& extras)
    : currentItem(extras.currentItem), context_(context), job_(job), list_(extras.list),
      module_(context.resourceModule), keyValue_(extras.keyValue), rawResource_(extras.rawResource),
      byteValue_(extras.byteValue) {
    // The parameters are copied, but the selection list is kept as a pointer and must stay valid
    // through the expansion.
    std::memcpy(parameters_, extras.parameters, sizeof parameters_);
}

// An id of 0, a missing module or a missing resource all give an empty table, which reads as zeros
// and writes nothing. The data belongs to the module and is not freed.
CCommandTemplate::Table CCommandTemplate::resource(UINT id) const {
    Table t;
    HRSRC found = module_ && id ? FindResourceW(module_, MAKEINTRESOURCEW(id), RT_RCDATA) : nullptr;
    HGLOBAL loaded = found ? LoadResource(module_, found) : nullptr;
    t.data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    t.bytes = t.data ? SizeofResource(module_, found) : 0;
    t.words = t.bytes / 2;
    return t;
}

void CCommandTemplate::write(const BYTE* bytes, DWORD length) {
    if (bytes && length)
        job_.Write(bytes, length);
}

// Item k counts when the list has it and it is absent or selected.
bool CCommandTemplate::selected(int item) const {
    // Items are numbered from 1, the array from 0. Without a list no item is selected.
    if (!list_ || item <= 0 || item > 15 || list_->count < item)
        return false;
    const UtSelectionItem& i = list_->items[item - 1];
    return i.present == 0 || i.selected == 1;
}

// Up to three sources, the later one winning: the flags without bit 0x1000, so 0x1003 means 3; a
// table named by the next entry and indexed by the current item; and, if bit 0x1000 is clear and
// there is a list, the number of items present and selected.
int CCommandTemplate::repeatCount(const Entry* entries, int count, int index) const {
    const Entry& e = entries[index];
    int repeat = e.flags & ~0x1000;
    if ((e.flags & 0x0100) && index + 1 < count && entries[index + 1].flags == 0) {
        const Table values = resource(entries[index + 1].parameter);
        const WORD n = values.at(0);
        if (values.words > 0 && n >= itemCount && currentItem >= 1 && currentItem <= n)
            repeat = values.at(currentItem);
    }
    if (!(e.flags & 0x1000) && list_) {
        repeat = 0;
        for (const UtSelectionItem& i : list_->items)
            if (i.present != 0 && i.selected == 1)
                ++repeat;
    }
    return repeat;
}

void CCommandTemplate::writeNumber(unsigned value, unsigned limit) {
    // A value at or above the limit writes nothing instead of a shortened number.
    if (value >= limit)
        return;
    const std::string digits = std::to_string(value);
    write(reinterpret_cast<const BYTE*>(digits.data()), DWORD(digits.size()));
}

// Sends a byte string, optionally patched from a table named by the next entry. In that case index
// moves on to that entry, so the caller must continue from the changed index.
void CCommandTemplate::stringCommand(const Entry* entries, int count, int& index) {
    const Entry& e = entries[index];
    std::vector<BYTE> command = UtReadByteList(module_, e.parameter);
    if (!(e.flags & 0x0100)) {
        write(command);
        return;
    }
    // Without a following entry of the same code there is no patch table, and the command is not
    // sent.
    if (index + 1 >= count || entries[index + 1].code != e.code)
        return;
    ++index;
    const Table patch = resource(entries[index].parameter);
    // The table holds three header words, the list of positions, then rows of key, sub-key and one
    // value per position. With 2 positions the rows start at word 5 and take 4 words each, so the
    // second begins at word 9 and its values at 11.
    const WORD positions = patch.at(0), rows = patch.at(1), subKeyed = patch.at(2);
    const DWORD rowWords = DWORD(positions) + 2;
    auto apply = [&](DWORD row) {
        const DWORD at = 3 + DWORD(positions) + row * rowWords;
        for (WORD p = 0; p < positions; ++p)
            put(command, patch.at(3 + p), patch.at(at + 2 + p), true);
    };
    const DWORD firstRow = 3 + DWORD(positions);
    const DWORD rowsThere = patch.words > firstRow ? (patch.words - firstRow) / rowWords : 0;
    // The stated row count is cut to the complete rows that the resource really holds.
    const DWORD rowCount = rows < rowsThere ? rows : rowsThere;
    // In this mode the first row whose second word equals keyValue_ patches the command. It is
    // sent once, unpatched if no row matches.
    if (e.flags & 0x1000) {
        for (DWORD r = 0; r < rowCount; ++r)
            if (patch.at(firstRow + r * rowWords + 1) == keyValue_) {
                apply(r);
                break;
            }
        write(command);
        return;
    }
    // Here each matching row sends the command once. The same buffer is used throughout, so bytes
    // patched by one row stay in place for the next unless overwritten.
    WORD lastKey = 0;
    for (DWORD r = 0; r < rowCount; ++r) {
        const WORD key = patch.at(firstRow + r * rowWords), subKey = patch.at(firstRow + r * rowWords + 1);
        const bool explicitKey = key != 0 && key != 0xFFFF;
        // Key 0 fits every item, and 0xFFFF repeats the last explicit key, even that of a row
        // which was passed over. With item 2 current, the keys 2, 0xFFFF, 3 send two commands.
        const WORD effective = key == 0xFFFF ? lastKey : key;
        if (explicitKey)
            lastKey = key;
        if (effective != 0 && effective != currentItem)
            continue;
        if (subKeyed && subKey != 0 && subKey != currentSub)
            continue;
        apply(r);
        if (explicitKey) {
            put(command, positionA_, parameter(currentItem), false);
            put(command, positionB_, parameter(currentItem), false);
            put(command, positionC_, parameter(currentItem + 1u), false);
        }
        write(command);
    }
}

void CCommandTemplate::resourceCommand(const Entry& e) {
    UINT id = e.parameter;
    if (e.flags & 0x0100) {
        const Table pick = resource(e.parameter);
        const WORD n = pick.at(0);
        id = 0;
        // Pairs of key and resource start at word 2. A key of 0 in the first pair fits every item
        // and ends the search at once; if no key fits, id stays 0 and nothing is written.
        for (DWORD k = 0; k < n && 2 + 2 * k + 1 < pick.words; ++k) {
            const WORD key = pick.at(2 + 2 * k), resourceId = pick.at(3 + 2 * k);
            if ((k == 0 && key == 0) || key == currentItem) {
                id = resourceId;
                break;
            }
        }
    }
    const Table whole = resource(id);
    write(whole.data, whole.bytes);
}

// The descriptor names a byte list and a patch table. Patches are triples of position, kind and
// value: kind 0 stores the value itself, kind 1 uses the value as the id of a lookup table, and
// other kinds change nothing.
void CCommandTemplate::patchedCommand(WORD descriptorId) {
    const Table descriptor = resource(descriptorId);
    if (descriptor.words < 2)
        return;
    std::vector<BYTE> command = UtReadByteList(module_, descriptor.at(0));
    const Table patches = resource(descriptor.at(1));
    const WORD n = patches.at(0);
    for (DWORD k = 0; k < n && 1 + 3 * k + 2 < patches.words; ++k) {
        const WORD position = patches.at(1 + 3 * k), kind = patches.at(2 + 3 * k), value = patches.at(3 + 3 * k);
        if (kind == 0) {
            put(command, position, value, false);
        } else if (kind == 1) {
            // A lookup table without rows leaves the command unsent.
            const Table lookup = resource(value);
            const WORD rows = lookup.at(0);
            if (rows == 0 || lookup.words < 4)
                return;
            // Row 0 also serves as the default when no row matches the device variant.
            DWORD row = 0;
            for (DWORD r = 0; r < rows && 1 + 3 * r + 2 < lookup.words; ++r)
                if (lookup.at(1 + 3 * r) == context_.statusRecord.deviceVariant) {
                    row = r;
                    break;
                }
            // The two low bytes are added and the sum is cut to a byte again by put: F0 and 20
            // give 10.
            put(command, position, WORD(BYTE(lookup.at(2 + 3 * row)) + BYTE(lookup.at(3 + 3 * row))), false);
        }
    }
    write(command);
}

WORD CCommandTemplate::Expand(const BYTE* data, DWORD size) {
    // Both counts must be set before the call, although the template may change them later.
    if (!module_ || itemCount == 0 || subCount == 0)
        return kNotExpanded;
    std::vector<Entry> entries;
    if (data && size >= 2) {
        WORD n;
        std::memcpy(&n, data, 2);
        // An entry takes 6 bytes after the 2-byte count. A template of 20 bytes yields at most 3
        // entries, even if its count says 5.
        const DWORD there = (size - 2) / 6;
        for (DWORD i = 0; i < n && i < there; ++i) {
            Entry e;
            std::memcpy(&e.code, data + 2 + 6 * i, 2);
            std::memcpy(&e.flags, data + 4 + 6 * i, 2);
            std::memcpy(&e.parameter, data + 6 + 6 * i, 2);
            entries.push_back(e);
        }
    }
    int end = 0;
    // The outermost level runs with marker 0 and repeat 0, so a block end with parameter 0
    // finishes the whole template there.
    const WORD result = ExpandEntries(entries.data(), int(entries.size()), 0, 0, 0, &end);
    // The job end follows a successful expansion unless the template ran kNoJobEnd.
    if (result == 0 && !noJobEnd_) {
        CJobEndCommand jobEnd;
        jobEnd.Load(module_);
        DWORD length = 0;
        const BYTE* bytes = jobEnd.GetBytes(&length);
        write(bytes, length);
    }
    return result;
}

// Runs entries from start until kEnd, the matching block end or the end of the array, and hands
// back through outIndex where the caller goes on.
WORD CCommandTemplate::ExpandEntries(const Entry* entries, int count, int start, WORD marker, int repeat,
                                     int* outIndex) {
    if (!entries || count <= 0) {
        *outIndex = start;
        return kNotExpanded;
    }
    bool skip = false;
    int passes = 0;
    int i = start;
    while (i < count) {
        // The count covers all nesting levels, so once it is exceeded each outer level stops at
        // its next entry too.
        if (++steps_ > kMaxSteps)
            break;
        const Entry& e = entries[i];
        int next = i + 1;
        if (skip && !actsWhileSkipping(e.code)) {
            i = next;
            continue;
        }
        auto remote = [&](CRemoteCommand&& command) {
            command.Load(module_);
            DWORD length = 0;
            const BYTE* bytes = command.GetBytes(&length);
            write(bytes, length);
        };
        switch (e.code) {
        // Ends this level only: from inside a block, the outer level goes on two entries further.
        case kEnd:
            *outIndex = i + 2;
            return 0;
        case kEnterRemote:
            remote(CEnterRemoteModeCommand());
            break;
        case kExitRemote:
            remote(CExitRemoteModeCommand());
            break;
        case kExitPacket:
            remote(CExitPacketModeCommand());
            break;
        case kJobStart:
            remote(CJobStartCommand());
            break;
        case kTime:
            remote(CTimeCommand());
            break;
        case kJobHeader:
            remote(CJobHeaderCommand(job_.Printer(), job_.JobId()));
            break;
        case kRepeat: {
            // At the depth limit the block is not entered; its entries then run at the current
            // level.
            if (depth_ >= kMaxDepth)
                break;
            const int times = repeatCount(entries, count, i);
            ++depth_;
            // The block sets next to the entry behind its own end, so the outer level does not run
            // it again.
            ExpandEntries(entries, count, i + 1, e.parameter, times, &next);
            --depth_;
            break;
        }
        case kBlockEnd:
            // The marker ties a block end to its kRepeat; an end with another marker is passed
            // over.
            if (e.parameter != marker)
                break;
            // Passes are counted at the end of the block, so the entries run at least once, even
            // with repeat 0. With repeat 3, the first two ends jump back to start and the third
            // leaves.
            if (++passes >= repeat) {
                *outIndex = i + 1;
                return 0;
            }
            next = start;
            break;
        case kItemNumber: {
            // Parameter 0 stands for the current item. From 100 on, the number sign is left out
            // along with the number.
            const unsigned value = e.parameter ? e.parameter : currentItem;
            if (value < 100) {
                write(reinterpret_cast<const BYTE*>("#"), 1);
                writeNumber(value, 100);
            }
            break;
        }
        case kNumber: {
            if (e.flags & 0x0200) {
                writeNumber(currentSub, 1000);
            } else if (e.flags & 0x0100) {
                if (i + 1 < count) {
                    const Table values = resource(entries[i + 1].parameter);
                    if (values.words > 0 && currentSub >= 1 && values.at(0) >= currentSub)
                        writeNumber(values.at(currentSub), 1000);
                    // The next entry only names the table, so it is stepped over even if the table
                    // has no value for the current sub-item.
                    next = i + 2;
                }
            } else {
                writeNumber(e.parameter, 1000);
            }
            break;
        }
        case kLastPassCut:
            // In the last pass, passes equals repeat - 1; with repeat 3 the cut happens when
            // passes is 2. Output between here and the block end thus appears between passes but
            // not after the last.
            if (e.parameter == marker && passes >= repeat - 1)
                skip = true;
            break;
        case kItemsOp:
            itemCount = e.parameter;
            currentItem = 1;
            for (int k = 1; k < itemCount; ++k)
                if (selected(k)) {
                    currentItem = WORD(k);
                    break;
                }
            break;
        case kNextItem:
            // Moves on by one, never beyond itemCount, then looks for a selected item from there.
            // With itemCount 5, item 2 present but unselected and item 3 selected, item 1 is
            // followed by 3. If the search finds none, the plain step stands.
            if (currentItem < itemCount)
                ++currentItem;
            for (int k = currentItem; list_ && k < itemCount; ++k)
                if (selected(k)) {
                    currentItem = WORD(k);
                    break;
                }
            break;
        case kSubCount:
            subCount = e.parameter;
            currentSub = 1;
            break;
        case kNextSub:
            // Stays at the last sub-item instead of running past the count.
            if (currentSub < subCount)
                ++currentSub;
            break;
        case kPageEnd:
            if (context_.exCapability == 1)
                write(reinterpret_cast<const BYTE*>("\n\n"), 2);
            else
                write(reinterpret_cast<const BYTE*>("\f"), 1);
            break;
        case kPositionA:
            // Stored for later string commands, which put item parameters at these positions for
            // rows with an explicit key.
            positionA_ = e.parameter;
            break;
        case kPositionB:
            positionB_ = e.parameter;
            break;
        case kPositionC:
            positionC_ = e.parameter;
            break;
        case kPatch:
            patchedCommand(e.parameter);
            break;
        case kNoJobEnd:
            noJobEnd_ = true;
            break;
        case kByteCommand: {
            std::vector<BYTE> command = UtReadByteList(module_, e.parameter);
            // The flags word is a byte position here, not a set of bits. Position 0 or one outside
            // the command means that nothing is sent.
            if (e.flags != 0 && e.flags < command.size()) {
                command[e.flags] = byteValue_;
                write(command);
            }
            break;
        }
        case kRawResource:
            if (rawResource_) {
                const Table whole = resource(rawResource_);
                write(whole.data, whole.bytes);
            }
            break;
        default: {
            bool fixed = false;
            for (const Fixed& f : kFixed)
                if (f.code == e.code) {
                    write(f.bytes, f.length);
                    fixed = true;
                }
            if (fixed)
                break;
            // Bit 0x0001 takes precedence if both are set; with neither, the entry has no effect.
            if (e.flags & 0x0001) {
                stringCommand(entries, count, i); // may take the next entry with it
                next = i + 1;
            } else if (e.flags & 0x0002) {
                resourceCommand(e);
            }
            break;
        }
        }
        i = next;
    }
    *outIndex = count;
    // Running out of entries without kEnd also counts as success.
    return 0;
}
