// Shared by the band writer's tests: authored resources and the ones generated for Modetables.
#pragma once

#include "band_records.h"
#include "mode_select.h"

#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bandout::testing_support {

using Bytes = std::vector<uint8_t>;

inline Bytes words(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) {
        b.push_back(static_cast<uint8_t>(v & 255));
        b.push_back(static_cast<uint8_t>((v >> 8) & 255));
    }
    return b;
}

struct Resources {
    std::map<int, Bytes> byId;
    ModeResourceFinder Finder() const {
        return [this](int id) -> std::span<const uint8_t> {
            auto it = byId.find(id);
            return it == byId.end() ? std::span<const uint8_t>() : std::span<const uint8_t>(it->second);
        };
    }
};

// The type-3000 resources the generator wrote for Modetables, read through its resource script.
inline const Resources& generated() {
    static const Resources r = [] {
        Resources res;
        const std::string dir = VKR_MODETABLES_DIR;
        std::ifstream rc(dir + "/Modetables.rc");
        std::string line;
        while (std::getline(rc, line)) {
            std::istringstream in(line);
            int id = 0, type = 0;
            std::string name;
            if (!(in >> id >> type >> name) || type != 3000)
                continue;
            std::ifstream f(dir + "/" + name.substr(1, name.size() - 2), std::ios::binary);
            res.byId[id] = Bytes(std::istreambuf_iterator<char>(f), {});
        }
        return res;
    }();
    return r;
}

// Records every write and refuses the k-th one (1-based; 0 refuses none).
struct Sink {
    Bytes all;
    std::vector<Bytes> writes;
    int refuse = 0, calls = 0;
    static int Write(void* user, const void* bytes, int32_t length) {
        auto* s = static_cast<Sink*>(user);
        if (++s->calls == s->refuse)
            return 0;
        auto p = static_cast<const uint8_t*>(bytes);
        s->writes.emplace_back(p, p + length);
        s->all.insert(s->all.end(), p, p + length);
        return 1;
    }
};

// The colour job of the worked example: media value 52, 720 x 360, 2 bits per dot, the second dot
// variant, a page length of class 1.
inline BandJobRecord exampleJob() {
    BandJobRecord j{};
    j.version = 11;
    j.colourMode = 1;
    j.imageXRes = j.imageYRes = 360;
    j.printXRes = 720;
    j.printYRes = 360;
    j.printableLength = 500;
    j.mediaId = 2002;
    j.paperCode = 9;
    j.bitsPerDot = 2;
    j.flags1 = 1u << 1;
    j.flags2 = 1u << 31;
    return j;
}

} // namespace bandout::testing_support
