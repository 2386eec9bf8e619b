#include "pic_forms.h"

namespace escape {

namespace {

constexpr FormField I32(const char* name, uint32_t record, uint32_t form) {
    return {name, record, 32, true, form};
}
constexpr FormField I16(const char* name, uint32_t record, uint32_t form) {
    return {name, record, 16, true, form};
}
constexpr FormRun Once(const char* name, std::span<const FormField> fields, std::span<const FormText> texts = {}) {
    return {name, 0, 0, 1, 0, 0, fields, texts};
}

// Printer description: the same values in both forms, the last two at the form's own place.
constexpr FormField kSpecHead[] = {I32("value0", 0, 0),   I32("value1", 4, 8),   I32("value2", 8, 16),
                                   I32("value3", 12, 24), I32("value4", 16, 32), I32("value5", 20, 40),
                                   I32("deviceCode", 24, 48), I32("value10", 40, 1272), I32("value11", 44, 1280),
                                   I32("value12", 48, 1288), I32("value13", 52, 1296)};
constexpr FormField kSpecTailA[] = {I32("value30", 120, 1560), I32("value31", 124, 1568)};
constexpr FormField kSpecTailW[] = {I32("value30", 232, 1816), I32("value31", 236, 1824)};
constexpr FormRun kSpecA[] = {Once("", kSpecHead), Once("", kSpecTailA)};
constexpr FormRun kSpecW[] = {Once("", kSpecHead), Once("", kSpecTailW)};

// Printing information: the integers lie alike in both records; texts and the tail differ.
constexpr FormField kInfoHead[] = {
    I32("value0", 0, 0),     I32("value1", 4, 8),     I32("value2", 8, 16),    I32("value3", 12, 24),
    I32("value4", 16, 32),   I32("value5", 20, 40),   I32("value6", 24, 48),   I32("value7", 28, 56),
    I32("value8", 32, 64),   I32("value9", 36, 72),   I32("value10", 40, 80),  I16("short0", 44, 88),
    I16("short1", 46, 96),   I16("short2", 48, 104),  I16("short3", 50, 112),  I32("value11", 52, 120),
    I32("value12", 56, 128)};
constexpr FormField kInfoTailA[] = {I32("tail0", 828, 904),  I32("tail1", 832, 912),  I32("tail2", 836, 920),
                                    I32("tail3", 840, 928),  I32("tail4", 844, 936),  I32("tail5", 848, 944)};
constexpr FormField kInfoTailW[] = {I32("tail0", 1596, 1672), I32("tail1", 1600, 1680), I32("tail2", 1604, 1688),
                                    I32("tail3", 1608, 1696), I32("tail4", 1612, 1704), I32("tail5", 1616, 1712)};
constexpr FormText kInfoTextsA[] = {{"text", 60, 512, 136, false}, {"deviceName", 572, 256, 648, false}};
constexpr FormText kInfoTextsW[] = {{"text", 60, 512, 136, true}, {"deviceName", 1084, 256, 1160, true}};
constexpr FormRun kInfoA[] = {Once("", kInfoHead, kInfoTextsA), Once("", kInfoTailA)};
constexpr FormRun kInfoW[] = {Once("", kInfoHead, kInfoTextsW), Once("", kInfoTailW)};

// Data: the first 19 entries, the same fields in both forms.
constexpr uint32_t kDataEntries = 19;
constexpr FormField kDataEntry[] = {I32("value0", 0, 0),   I32("value1", 4, 8),   I32("value2", 8, 16),
                                    I32("value3", 12, 24), I32("value4", 16, 32), I16("short0", 20, 40),
                                    I16("short1", 22, 48), I32("value5", 24, 56), I32("value6", 28, 64)};
constexpr FormRun kDataA[] = {{"entry", 0, 0, kDataEntries, 40, 104, kDataEntry}};
constexpr FormRun kDataW[] = {{"entry", 0, 0, kDataEntries, 60, 136, kDataEntry}};

// Range: every group a header run and an entry run, group 10 after its prefix.
constexpr FormField kRangeHeader[] = {I32("value0", 0, 0), I32("count", 4, 8),   I16("short0", 8, 16),
                                      I16("short1", 10, 24), I32("value1", 12, 32), I32("value2", 16, 40)};
constexpr FormField kRangeLastHeader[] = {I32("value0", 0, 0), I32("count", 4, 8), I16("short0", 8, 16)};
constexpr FormField kRangeEntry[] = {I32("value0", 0, 0),   I32("value1", 4, 8),   I32("value2", 8, 16),
                                     I32("value3", 12, 24), I32("value4", 16, 32), I32("value5", 20, 40)};
constexpr FormField kRangeLastEntry[] = {I32("value0", 0, 0), I32("value1", 4, 8)};
constexpr FormField kRangePrefix[] = {I32("value0", 0, 0), I32("value1", 4, 8), I32("value2", 8, 16),
                                      I32("value3", 12, 24)};
constexpr const char* kGroupNames[kRangeGroups] = {"group0", "group1", "group2",  "group3",  "group4",
                                                   "group5", "group6", "group7",  "group8",  "group9",
                                                   "group10", "group11", "group12", "group13"};

constexpr size_t kRangeRuns = 2 * kRangeGroups + 1;
constexpr std::array<FormRun, kRangeRuns> RangeRuns(const RangeSizes& rec, const RangeSizes& form) {
    const RangeOffsets r = DeriveRangeOffsets(rec), f = DeriveRangeOffsets(form);
    std::array<FormRun, kRangeRuns> runs{};
    size_t n = 0;
    for (size_t g = 0; g < kRangeGroups; ++g) {
        const bool last = g + 1 == kRangeGroups;
        if (g == kRangePrefixGroup)
            runs[n++] = {"group10.prefix", r.prefix, f.prefix, 1, 0, 0, kRangePrefix};
        runs[n++] = {kGroupNames[g], r.header[g], f.header[g], 1, 0, 0,
                     last ? std::span<const FormField>(kRangeLastHeader) : std::span<const FormField>(kRangeHeader)};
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
constexpr auto kRangeA = RangeRuns(kRangeRecordA, kRangeFormA);
constexpr auto kRangeW = RangeRuns(kRangeRecordW, kRangeFormW);

// Preset selection: six values; the rest of the record stays zero.
constexpr FormField kSelect[] = {I32("mode", 0, 0),  I32("value1", 4, 8),  I32("value2", 8, 16),
                                 I32("value3", 12, 24), I32("kind", 16, 32), I32("emptyPathAllowed", 20, 40)};
constexpr FormRun kSelectRuns[] = {Once("", kSelect)};

constexpr FormField kPresetHead[] = {I32("value0", 0, 0)};
constexpr FormText kPresetTextsA[] = {{"name", 4, 256, 8, false}, {"description", 260, 1024, 264, false}};
constexpr FormText kPresetTextsW[] = {{"name", 4, 256, 8, true}, {"description", 516, 1024, 520, true}};
constexpr FormRun kPresetA[] = {Once("", kPresetHead, kPresetTextsA)};
constexpr FormRun kPresetW[] = {Once("", kPresetHead, kPresetTextsW)};

} // namespace

const std::array<FormLayout, kPicFormCount> kPicForms = {{
    {"PicPrinterSpecFormA", 144, 1608, true, false, kSpecA, 56},
    {"PicPrinterSpecFormW", 272, 1896, true, false, kSpecW, 56},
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
