// Lays a model out in the file format and checks it before anything is written.
#include "model_data.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace models {
namespace {

void put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void append(std::vector<uint8_t>& out, const Record& r) {
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
}

// What the settings model relies on beyond the references: presets, qualities, source use, classes,
// flags and the job record versions.
void validateReaders(const ModelData& m, const std::function<void(const std::string&)>& fail) {
    using namespace flags;
    const Record& h = m.dataHeader;
    const uint32_t headerA = static_cast<uint32_t>(h.s32(cfgfmt::kDhFlagsA));
    const uint32_t headerB = static_cast<uint32_t>(h.s32(cfgfmt::kDhFlagsB));
    const uint32_t headerD = static_cast<uint32_t>(h.s32(cfgfmt::kDhFlagsD));
    auto modeOf = [&](int media, int id) -> const Record* {
        for (const Record& pm : m.table(8))
            if (pm.s32(12) == media && pm.s16(0) == id)
                return &pm;
        return nullptr;
    };
    auto qualityOf = [](const Record& pm, int kind) {
        return static_cast<int>(pm.w16(kind == 1 ? 116 : 204));
    };
    auto kindMask = [](int kind) { return kind == 1 ? kKindMask1 : kind == 2 ? kKindMask2 : kKindMask0; };

    // Group A: every visible mode of every media for each colour kind it serves; the scans over the
    // first B records see all of it.
    for (const Record& pm : m.table(8)) {
        if (pm.s32(24) & kModeHidden)
            continue;
        for (int kind : {0, 1, 2}) {
            if ((pm.w16(48) & kindMask(kind)) == 0)
                continue;
            const bool found = std::any_of(m.groupA.begin(), m.groupA.end(), [&](const Record& ps) {
                return ps.s32(8) == pm.s32(12) && ps.s16(6) == pm.s16(0) && ps.s16(12) == kind;
            });
            if (!found)
                fail("no group A preset for media " + std::to_string(pm.s32(12)) + " mode " +
                     std::to_string(pm.s16(0)) + " colour kind " + std::to_string(kind));
        }
    }
    if (m.groupB.size() < m.groupA.size())
        fail("group B is shorter than group A");
    for (int preset : {6, 7})
        if (std::none_of(m.groupC.begin(), m.groupC.end(),
                         [&](const Record& ps) { return ps.s16(0) == preset; }))
            fail("group C lacks preset " + std::to_string(preset));
    std::vector<const Record*> all;
    for (const auto* group : {&m.groupA, &m.groupB, &m.groupC})
        for (const Record& ps : *group)
            all.push_back(&ps);

    // The default quality of a media, for colour and for the other kinds, is that of one of its presets.
    for (const Record& t : m.table(6))
        for (int kind : {1, 0}) {
            const int want = t.bytes.at(kind == 1 ? 44 : 45);
            const bool offered = std::any_of(all.begin(), all.end(), [&](const Record* ps) {
                const Record* pm = modeOf(ps->s32(8), ps->s16(6));
                return ps->s32(8) == t.s32(0) && (ps->s16(12) == 1) == (kind == 1) && pm != nullptr &&
                       qualityOf(*pm, kind) == want;
            });
            if (!offered)
                fail("media " + std::to_string(t.s32(0)) + " defaults to a quality no preset offers");
        }

    // Paper sizes: the source-use bits are those of the sources' size limits and name one at least; the
    // locale's default papers are marked by their class and taken by the default source.
    bool metric = false, inch = false;
    for (const Record& p : m.table(1)) {
        const uint32_t use = static_cast<uint32_t>(p.s32(16));
        if (use != sourceUseBits(m, p.s32(8), p.s32(12)))
            fail("paper " + std::to_string(p.s16(0)) + " has source-use bits its size does not give");
        if (use == 0)
            fail("paper " + std::to_string(p.s16(0)) + " fits no paper source");
        const uint32_t cls = p.w16(4);
        metric |= (cls & kPaperClassMetric) != 0;
        inch |= (cls & kPaperClassInch) != 0;
        if (cls != 0 && (use & 3u) == 0)
            fail("default paper " + std::to_string(p.s16(0)) + " is not taken by the default source");
        if (p.w16(6) > 1)
            fail("paper " + std::to_string(p.s16(0)) + " has a wide flag other than 0 or 1");
    }
    if (!metric || !inch)
        fail("no metric or no inch default paper");

    // Photo correction is offered by the colour modes that carry it when the header advertises it.
    bool photo = false;
    for (const Record& pm : m.table(8))
        if (pm.s32(24) & kModePhotoCorrection) {
            photo = true;
            if ((pm.w16(48) & kKindMask1) == 0)
                fail("photo-correction mode " + std::to_string(pm.s16(0)) + " without colour");
        }
    if (((headerB & kHeaderPhotoCorrection) != 0) != photo)
        fail("the header's photo correction and the modes' disagree");

    // One media of each default kind; exclusions only of the paper-handling classes the model offers.
    const std::pair<uint32_t, size_t> defaults[] = {
        {kMediaDefaultKindFirst, 8}, {kMediaDefaultKindSecond, 8}, {kMediaBDefault, 12}};
    for (const auto& [bit, at] : defaults) {
        const auto n = std::count_if(m.table(6).begin(), m.table(6).end(), [&](const Record& t) {
            return (static_cast<uint32_t>(t.s32(at)) & bit) != 0;
        });
        if (n != 1)
            fail("not exactly one media with flag " + std::to_string(bit));
    }
    for (const Record& t : m.table(6)) {
        const uint32_t a = static_cast<uint32_t>(t.s32(8)), b = static_cast<uint32_t>(t.s32(12));
        if (((a & kMediaNotSourceKind1) && !(headerA & kHeaderSourceKind1)) ||
            ((a & kMediaNotSourceKind2) && !(headerD & kHeaderSourceKind2)) ||
            ((b & (kMediaBNotKind3Variant1 | kMediaBNotKind3Variant2)) && !(headerD & kHeaderSourceKind3)))
            fail("media " + std::to_string(t.s32(0)) + " excludes a paper-handling class the model lacks");
    }

    for (int k = 0; k < 10; ++k)
        if (k != 2 && h.bytes.at(140 + k) != kJobRecordVersions[k])
            fail("job record version byte " + std::to_string(140 + k));
}

} // namespace

// File order: header, data header, ink variants, table area, count block with the print settings, LFP
// block with its records, extension descriptor with its records.
std::vector<uint8_t> layOut(const ModelData& m) {
    std::vector<uint8_t> out(cfgfmt::kFileHeaderMax, 0);
    put16(out, 0, cfgfmt::kFileHeaderMax);

    put32(out, cfgfmt::kFileHeaderDataHeader, static_cast<uint32_t>(out.size()));
    Record header = m.dataHeader;
    for (int t = 1; t <= cfgfmt::kTableCount; ++t)
        header.u16(cfgfmt::tableCountOffset(t), m.table(t).size());
    header.u16(cfgfmt::kDhInkVariantCount, m.inkVariants.size());
    append(out, header);
    for (const Record& r : m.inkVariants)
        append(out, r);
    for (int t = 1; t <= cfgfmt::kTableCount; ++t)
        for (const Record& r : m.table(t))
            append(out, r);

    put32(out, cfgfmt::kFileHeaderCountBlock, static_cast<uint32_t>(out.size()));
    Record counts(cfgfmt::kCountBlockSize);
    counts.u16(0, cfgfmt::kVersion).u16(2, m.groupA.size()).u16(4, m.groupB.size()).u16(6, m.groupC.size());
    counts.u16(8, m.capacityD).u16(10, m.capacityE).u16(12, m.capacityF).u16(14, m.capacityG);
    append(out, counts);
    for (const auto* group : {&m.groupA, &m.groupB, &m.groupC})
        for (const Record& r : *group)
            append(out, r);

    if (!m.lfpRecords.empty()) {
        put32(out, cfgfmt::kFileHeaderLfpBlock, static_cast<uint32_t>(out.size()));
        append(out, m.lfpBlock);
        for (const Record& r : m.lfpRecords)
            append(out, r);
    }
    put32(out, cfgfmt::kFileHeaderExtension, static_cast<uint32_t>(out.size()));
    Record descriptor(cfgfmt::kExtDescriptorSize);
    descriptor.u16(0, cfgfmt::kExtDescriptorSize).u16(2, m.extRecords.size());
    append(out, descriptor);
    for (const Record& r : m.extRecords)
        append(out, r);
    return out;
}

std::vector<std::string> validate(const ModelData& m) {
    std::vector<std::string> problems;
    auto fail = [&](const std::string& what) { problems.push_back(m.name + ": " + what); };

    for (int t = 1; t <= cfgfmt::kTableCount; ++t) {
        if (m.table(t).size() > 0xFFFF)
            fail("table " + std::to_string(t) + " has more records than a count holds");
        for (const Record& r : m.table(t))
            if (r.bytes.size() != cfgfmt::kTableRecordSize[t - 1])
                fail("table " + std::to_string(t) + " has a record of the wrong size");
    }
    const size_t settings = m.groupA.size() + m.groupB.size() + m.groupC.size();
    if (settings + m.capacityD > 0xFFFF)
        fail("too many print settings");
    if (m.inkVariants.empty() || m.inkVariants.size() > 0xFFFF)
        fail("ink-variant count out of range");
    if (m.dataHeader.w16(cfgfmt::kDhCurrentInkVariant) >= m.inkVariants.size() ||
        m.dataHeader.w16(cfgfmt::kDhDefaultInkVariant) >= m.inkVariants.size())
        fail("current or default ink variant past the list");
    if (cfgfmt::inkPositions(m.dataHeader.s32(cfgfmt::kDhInkCount)) > 16)
        fail("more than 16 ink positions");
    std::set<std::vector<uint8_t>> keys;
    for (const Record& v : m.inkVariants)
        if (!keys.insert(std::vector<uint8_t>(v.bytes.begin() + 8, v.bytes.begin() + 24)).second)
            fail("two ink variants share a key");

    const size_t areas = m.table(2).size(), sources = m.table(3).size(), qualities = m.table(5).size();
    const uint32_t sourceBits = sources >= 16 ? 0xFFFFFFFFu : (1u << (2 * sources)) - 1;
    std::set<int> paperIds, sourceIds, mediaIds, forms;
    for (const Record& f : m.table(14))
        forms.insert(f.w16(0));
    for (const Record& p : m.table(1)) {
        if (!paperIds.insert(p.s16(0)).second)
            fail("paper id " + std::to_string(p.s16(0)) + " twice");
        if (p.s16(0) >= 3000)
            fail("model paper id in the user range");
        for (size_t at : {28, 30, 48})
            if (p.s16(at) < 0 || static_cast<size_t>(p.s16(at)) >= areas)
                fail("paper " + std::to_string(p.s16(0)) + " names a missing printable area");
        if (p.s32(16) & ~sourceBits)
            fail("paper " + std::to_string(p.s16(0)) + " names a missing paper source");
        if (!forms.count(p.s16(64)))
            fail("paper " + std::to_string(p.s16(0)) + " has a media form the form table lacks");
        if (p.s32(8) <= 0 || p.s32(12) <= 0)
            fail("paper " + std::to_string(p.s16(0)) + " has no size");
    }
    if (!paperIds.count(256) || !paperIds.count(2000))
        fail("the custom size 256 or the user definition 2000 is missing");
    for (const Record& s : m.table(3)) {
        if (!sourceIds.insert(s.s16(0)).second)
            fail("paper source " + std::to_string(s.s16(0)) + " twice");
        if (s.s32(60) > s.s32(56) || s.s32(68) > s.s32(64))
            fail("paper source " + std::to_string(s.s16(0)) + " has inverted size limits");
    }
    for (const Record& t : m.table(6)) {
        if (!mediaIds.insert(t.s32(0)).second)
            fail("media type " + std::to_string(t.s32(0)) + " twice");
        if (t.s16(40) < 0 || static_cast<size_t>(t.s16(40)) >= sources)
            fail("media type " + std::to_string(t.s32(0)) + " names a missing paper source");
        if (t.w16(38) >> sources)
            fail("media type " + std::to_string(t.s32(0)) + " allows a missing paper source");
    }
    std::map<int, std::set<int>> modesByMedia;
    for (const Record& pm : m.table(8)) {
        if (!mediaIds.count(pm.s32(12)))
            fail("print mode " + std::to_string(pm.s16(0)) + " names a missing media type");
        if (pm.s16(4) < 0 || static_cast<size_t>(pm.s16(4)) >= qualities)
            fail("print mode " + std::to_string(pm.s16(0)) + " names a missing quality");
        if (!modesByMedia[pm.s32(12)].insert(pm.s16(0)).second)
            fail("print mode " + std::to_string(pm.s16(0)) + " twice for one media type");
        const int x = pm.w16(40), y = pm.w16(42);
        if (!((x == 360 && y == 360) || (x == 720 && y == 360) || (x == 720 && y == 720)))
            fail("print mode " + std::to_string(pm.s16(0)) + " at a resolution the halftone tables lack");
    }
    for (int id : mediaIds)
        if (modesByMedia[id].empty())
            fail("media type " + std::to_string(id) + " has no print mode");
    for (const auto* group : {&m.groupA, &m.groupB, &m.groupC})
        for (const Record& ps : *group)
            if (!modesByMedia[ps.s32(8)].count(ps.s16(6)))
                fail("print setting " + std::to_string(ps.s16(0)) + " names a print mode its media lacks");
    for (const Record& e : m.table(29))
        if (e.w16(2) >= m.table(28).size())
            fail("symbology " + std::to_string(e.w16(0)) + " names a missing size record");
    if (m.table(15).empty())
        fail("no defaults record");
    else if (m.table(15)[0].s32(36) > m.table(15)[0].s32(32) ||
             m.table(15)[0].s32(32) > m.table(15)[0].s32(40))
        fail("the default log size lies outside its bounds");
    for (const Record& r : m.lfpRecords)
        if (r.s32(4) <= 0)
            fail("LFP record without a length");
    if ((m.dataHeader.s32(cfgfmt::kDhFlagsC) & 0x300) && m.lfpRecords.empty())
        fail("sources take their length from LFP records that are missing");
    validateReaders(m, fail);
    return problems;
}

// The models differ in paper sizes, paper sources, model flags, ink variants and LFP records only.
std::vector<std::string> validateFamily(const std::vector<ModelData>& models) {
    std::vector<std::string> problems;
    const int shared[] = {2,  4,  5,  7,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                          19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    for (size_t i = 1; i < models.size(); ++i) {
        for (int t : shared) {
            const auto& a = models[0].table(t);
            const auto& b = models[i].table(t);
            bool same = a.size() == b.size();
            for (size_t r = 0; same && r < a.size(); ++r)
                same = a[r].bytes == b[r].bytes;
            if (!same)
                problems.push_back(models[i].name + ": table " + std::to_string(t) + " differs from " +
                                   models[0].name);
        }
        if (models[0].table(6).size() != models[i].table(6).size())
            problems.push_back(models[i].name + ": media types differ");
    }
    return problems;
}

} // namespace models
