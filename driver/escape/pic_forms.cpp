/*
 * Describes, as constant tables, how twelve native printing records map onto their escape forms.
 * Small field and text lists are grouped into runs, and the runs into one layout per slot; the
 * ANSI and wide layouts share lists wherever their offsets agree. The range layouts are computed
 * at compile time from group counts and entry sizes, the others are written out. Offsets within a
 * run are relative to its start, so a change in a record's layout has to be made on the record and
 * form sides together.
 */
#include "pic_forms.h"

namespace escape {

namespace {

// A signed 32-bit integer. The form gives it an int64, which is why neighbouring fields step by 4
// in the record and by 8 in the form.
constexpr FormField I32(const char* name, uint32_t record, uint32_t form) {
    return {name, record, 32, true, form};
}
// The 16-bit counterpart, also signed: a record value of 0xFFFF stands for -1, not 65535. It still
// takes 8 bytes in the form.
constexpr FormField I16(const char* name, uint32_t record, uint32_t form) {
    return {name, record, 16, true, form};
}
// A single run starting at offset 0 of record and form, so its fields carry absolute offsets. The
// strides are 0 because nothing repeats.
constexpr FormRun Once(const char* name, std::span<const FormField> fields, std::span<const FormText> texts = {}) {
    return {name, 0, 0, 1, 0, 0, fields, texts};
}

// Printer description: the same values in both forms, the last two at the form's own place.
constexpr FormField kDescHead[] = {I32("kind", 0, 0),          I32("printerClass", 4, 8), I32("flagWordKind", 8, 16),
                                   I32("specialRecord", 12, 24), I32("modelCode", 16, 32), I32("word20", 20, 40),
                                   I32("modelKind", 24, 48),     I32("headerFlag", 40, 1272), I32("word44", 44, 1280),
                                   I32("word48", 48, 1288),      I32("word52", 52, 1296)};
// The tails are separate because their offsets depend on the character form: the same two values
// lie at 120 and 124 here, at 232 and 236 in the wide record.
constexpr FormField kDescTailA[] = {I32("effectiveFeatures", 120, 1560), I32("word124", 124, 1568)};
constexpr FormField kDescTailW[] = {I32("effectiveFeatures", 232, 1816), I32("word236", 236, 1824)};
constexpr FormRun kDescA[] = {Once("", kDescHead), Once("", kDescTailA)};
constexpr FormRun kDescW[] = {Once("", kDescHead), Once("", kDescTailW)};

// Printing information: the integers lie alike in both records; texts and the tail differ.
constexpr FormField kInfoHead[] = {
    I32("orientation", 0, 0),       I32("paperSize0", 4, 8),         I32("paperSize1", 8, 16),
    I32("printableSize0", 12, 24),  I32("printableSize1", 16, 32),   I32("resolution0", 20, 40),
    I32("resolution1", 24, 48),     I32("physicalSize0", 28, 56),    I32("physicalSize1", 32, 64),
    I32("outputResolution0", 36, 72), I32("outputResolution1", 40, 80), I16("printableOrigin1", 44, 88),
    I16("printableOrigin0", 46, 96), I16("cutOffset", 48, 104),      I16("cutCompanion", 50, 112),
    I32("colourModeIs3", 52, 120),  I32("takesRollLength", 56, 128)};
// Starts where the texts end. In the ANSI record the name runs from 60 to 572 and the model id
// from 572 to 828; in the form they run from 136 to 648 and from 648 to 904.
constexpr FormField kInfoTailA[] = {I32("mediaType", 828, 904),     I32("optionalArea0", 832, 912),
                                    I32("optionalArea1", 836, 920), I32("item50", 840, 928),
                                    I32("colourModeIs7", 844, 936), I32("sourceStatus", 848, 944)};
// The wide texts take twice the bytes, 512 more for the name and 256 more for the model id, so
// each offset is the ANSI one plus 768, in record and form alike.
constexpr FormField kInfoTailW[] = {I32("mediaType", 1596, 1672),     I32("optionalArea0", 1600, 1680),
                                    I32("optionalArea1", 1604, 1688), I32("item50", 1608, 1696),
                                    I32("colourModeIs7", 1612, 1704), I32("sourceStatus", 1616, 1712)};
// The device name first, then the model id as text.
constexpr FormText kInfoTextsA[] = {{"deviceName", 60, 512, 136, false}, {"modelId", 572, 256, 648, false}};
// Lengths count characters while offsets count bytes: 512 UTF-16 units from 60 end at 60 + 1024 =
// 1084, where the model id begins.
constexpr FormText kInfoTextsW[] = {{"deviceName", 60, 512, 136, true}, {"modelId", 1084, 256, 1160, true}};
constexpr FormRun kInfoA[] = {Once("", kInfoHead, kInfoTextsA), Once("", kInfoTailA)};
constexpr FormRun kInfoW[] = {Once("", kInfoHead, kInfoTextsW), Once("", kInfoTailW)};

// Data: the first 19 entries, the same fields in both forms.
constexpr uint32_t kDataEntries = 19;
constexpr FormField kDataEntry[] = {I32("value", 0, 0),       I32("changeRequest", 4, 8), I32("hold", 8, 16),
                                    I32("sourceFlags", 12, 24), I32("state", 16, 32),       I16("aux0", 20, 40),
                                    I16("aux1", 22, 48),        I32("pair0", 24, 56),       I32("pair1", 28, 64)};
// The strides are larger than the 32 record bytes and 72 form bytes the fields use, so part of
// every entry is not carried. Entry 1 starts at 40 in the record and 104 in the form.
constexpr FormRun kDataA[] = {{"entry", 0, 0, kDataEntries, 40, 104, kDataEntry}};
constexpr FormRun kDataW[] = {{"entry", 0, 0, kDataEntries, 60, 136, kDataEntry}};

// Range: every group a header run and an entry run, group 10 after its prefix.
constexpr FormField kRangeHeader[] = {I32("value0", 0, 0), I32("count", 4, 8),   I16("short0", 8, 16),
                                      I16("short1", 10, 24), I32("value1", 12, 32), I32("value2", 16, 40)};
// The last group has a shorter header, without value1 and value2, and two-value entries, so it
// needs lists of its own.
constexpr FormField kRangeLastHeader[] = {I32("value0", 0, 0), I32("count", 4, 8), I16("short0", 8, 16)};
constexpr FormField kRangeEntry[] = {I32("value0", 0, 0),   I32("value1", 4, 8),   I32("value2", 8, 16),
                                     I32("value3", 12, 24), I32("value4", 16, 32), I32("value5", 20, 40)};
constexpr FormField kRangeLastEntry[] = {I32("value0", 0, 0), I32("value1", 4, 8)};
constexpr FormField kRangePrefix[] = {I32("value0", 0, 0), I32("value1", 4, 8), I32("value2", 8, 16),
                                      I32("value3", 12, 24)};
constexpr const char* kGroupNames[kRangeGroups] = {"group0", "group1", "group2",  "group3",  "group4",
                                                   "group5", "group6", "group7",  "group8",  "group9",
                                                   "group10", "group11", "group12", "group13"};

// A header run and an entry run for each of the 14 groups, plus the prefix of group 10: 29 runs.
constexpr size_t kRangeRuns = 2 * kRangeGroups + 1;
// Builds the runs for one character form. Record and form offsets come from the same derivation
// with different sizes, so both sides follow the same group order and counts.
constexpr std::array<FormRun, kRangeRuns> RangeRuns(const RangeSizes& rec, const RangeSizes& form) {
    const RangeOffsets r = DeriveRangeOffsets(rec), f = DeriveRangeOffsets(form);
    std::array<FormRun, kRangeRuns> runs{};
    size_t n = 0;
    for (size_t g = 0; g < kRangeGroups; ++g) {
        const bool last = g + 1 == kRangeGroups;
        // The prefix run goes in just before the header of its group, the same place
        // DeriveRangeOffsets reserves for it.
        if (g == kRangePrefixGroup)
            runs[n++] = {"group10.prefix", r.prefix, f.prefix, 1, 0, 0, kRangePrefix};
        runs[n++] = {kGroupNames[g], r.header[g], f.header[g], 1, 0, 0,
                     last ? std::span<const FormField>(kRangeLastHeader) : std::span<const FormField>(kRangeHeader)};
        // Entries begin directly after their header. For ANSI, group 0 has them at record 28 and
        // form 56; its 60 entries end at 28 + 60 * 28 = 1708 and 56 + 60 * 112 = 6776, where group
        // 1 starts.
        runs[n++] = {kGroupNames[g],
                     r.header[g] + (last ? rec.lastHeader : rec.header),
                     f.header[g] + (last ? form.lastHeader : form.header),
                     kRangeCounts[g],
                     last ? rec.lastEntry : rec.entry,
                     last ? form.lastEntry : form.entry,
                     last ? std::span<const FormField>(kRangeLastEntry) : std::span<const FormField>(kRangeEntry)};
    }
    return runs;
}
// Kept as named constants because the layout table stores only spans, which need the arrays to
// live as long as the program.
constexpr auto kRangeA = RangeRuns(kRangeRecordA, kRangeFormA);
constexpr auto kRangeW = RangeRuns(kRangeRecordW, kRangeFormW);

// Preset selection: six values; the rest of the record stays zero.
constexpr FormField kSelect[] = {I32("mode", 0, 0),  I32("value1", 4, 8),  I32("value2", 8, 16),
                                 I32("value3", 12, 24), I32("kind", 16, 32), I32("emptyPathAllowed", 20, 40)};
// One list serves both character forms, since the six values lie at the same offsets; only the
// form sizes differ.
constexpr FormRun kSelectRuns[] = {Once("", kSelect)};

constexpr FormField kPresetHead[] = {I32("value0", 0, 0)};
constexpr FormText kPresetTextsA[] = {{"name", 4, 256, 8, false}, {"description", 260, 1024, 264, false}};
// The wide name takes 512 bytes from 4, so the description starts at 516, against 260 in the ANSI
// record.
constexpr FormText kPresetTextsW[] = {{"name", 4, 256, 8, true}, {"description", 516, 1024, 520, true}};
constexpr FormRun kPresetA[] = {Once("", kPresetHead, kPresetTextsA)};
constexpr FormRun kPresetW[] = {Once("", kPresetHead, kPresetTextsW)};

} // namespace

// The position is the slot number, so the order must match the slot constants in
// pic_command_object.cpp. After the name come record size, form size, the reply and request flags
// and the runs. Both sizes may exceed what the runs cover: the ANSI range runs end at 10144 of
// 10336 record bytes.
const std::array<FormLayout, kPicFormCount> kPicForms = {{
    {"PicPrinterSpecFormA", 144, 1608, true, false, kDescA, 56},
    {"PicPrinterSpecFormW", 272, 1896, true, false, kDescW, 56},
    {"PicPrintingInfoFormA", 960, 1208, true, false, kInfoA},
    {"PicPrintingInfoFormW", 1848, 2232, true, false, kInfoW},
    {"PicDataFormA", 2036, 3000, true, true, kDataA},
    {"PicDataFormW", 3368, 4632, true, true, kDataW},
    {"PicRangeFormA", 10336, 41776, true, false, kRangeA},
    {"PicRangeFormW", 18000, 66496, true, false, kRangeW},
    {"PicPresetSelectFormA", 152, 304, false, true, kSelectRuns},
    {"PicPresetSelectFormW", 152, 560, false, true, kSelectRuns},
    {"PicPresetFormA", 1304, 1352, true, false, kPresetA},
    {"PicPresetFormW", 2604, 2696, true, false, kPresetW},
}};

} // namespace escape
