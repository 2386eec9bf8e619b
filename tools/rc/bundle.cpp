// The resource bundle: the sorted directory, the names and the data of every resource.
#include "compiler.h"

namespace vkr::rc {

using detail::Out;

// Packs a list of compiled resources into one byte vector: a header, a directory sorted by type,
// name and language, then the names, then the data. Room for header and directory is reserved
// first and filled in last, since the offsets are known only once names and data have been
// appended. The input is reached through pointers, not copied, so it must stay unchanged during
// the call.
std::vector<uint8_t> writeBundle(const std::vector<Resource>& input) {
    std::vector<const Resource*> order;
    for (const auto& r : input)
        order.push_back(&r);
    std::sort(order.begin(), order.end(), [](const Resource* a, const Resource* b) {
        if (!(a->type == b->type))
            return a->type < b->type;
        if (!(a->name == b->name))
            return a->name < b->name;
        return a->language < b->language;
    });
    Out o;
    o.b.resize(24 + 28 * order.size());
    // Equal names share one copy, whether they serve as type or as name.
    std::map<std::u16string, uint32_t> names;
    auto nameAt = [&](const std::u16string& s) -> uint32_t {
        auto it = names.find(s);
        if (it != names.end())
            return it->second;
        o.align(2);
        uint32_t at = static_cast<uint32_t>(o.b.size());
        o.wstr(s);
        names.emplace(s, at);
        return at;
    };
    std::vector<std::pair<uint32_t, uint32_t>> nameOffsets;
    for (const Resource* r : order) {
        // Offset 0 lies inside the header, so no name can have it and it can mark a numbered id.
        uint32_t t = r->type.isName() ? nameAt(r->type.text) : 0;
        uint32_t n = r->name.isName() ? nameAt(r->name.text) : 0;
        nameOffsets.emplace_back(t, n);
    }
    std::vector<uint32_t> dataOffsets;
    for (const Resource* r : order) {
        // With two resources the directory ends at 24 + 56 = 80; if AB is the only name it ends at
        // 86, and the first data starts at 88.
        o.align(8);
        dataOffsets.push_back(static_cast<uint32_t>(o.b.size()));
        o.bytes(r->data);
    }
    o.align(8);
    // The offsets were cut to 32 bits above; a total that passes here proves that none of them
    // lost bits.
    if (o.b.size() > 0xFFFFFFFFull)
        throw Error("<bundle>", 0, "resources exceed 4 GB");
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            o.b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    std::memcpy(o.b.data(), "VKRRES01", 8);
    put32(8, 1);
    put32(12, static_cast<uint32_t>(o.b.size()));
    put32(16, static_cast<uint32_t>(order.size()));
    put32(20, 24);
    for (size_t k = 0; k < order.size(); ++k) {
        size_t e = 24 + 28 * k;
        const Resource* r = order[k];
        put32(e, r->type.isName() ? 0 : r->type.number);
        put32(e + 4, nameOffsets[k].first);
        put32(e + 8, r->name.isName() ? 0 : r->name.number);
        put32(e + 12, nameOffsets[k].second);
        put32(e + 16, r->language | (static_cast<uint32_t>(r->memoryFlags) << 16));
        put32(e + 20, dataOffsets[k]);
        put32(e + 24, static_cast<uint32_t>(r->data.size()));
    }
    return o.b;
}

} // namespace vkr::rc
