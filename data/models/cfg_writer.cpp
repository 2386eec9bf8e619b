// Lays a model out in the file format and checks it before anything is written.
#include "model_data.h"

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
