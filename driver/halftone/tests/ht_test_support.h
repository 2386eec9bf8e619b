// Test support: in-memory data modules served through the loader's resource access, fault injection.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ht_memory.h"
#include "ht_records.h"
#include "ht_resource.h"

namespace halftone::testing {

using Bytes = std::vector<uint8_t>;

// A data module: resources of type 2000 by id. Its address is the module handle the records carry.
struct FakeModule {
    std::map<int, Bytes> resources;
    HMODULE handle() { return reinterpret_cast<HMODULE>(this); }
};

inline bool fakeFind(HMODULE module, int id, const uint8_t** data, size_t* size, void** token) {
    auto* m = reinterpret_cast<FakeModule*>(module);
    auto it = m->resources.find(id);
    if (it == m->resources.end())
        return false;
    *data = it->second.data();
    *size = it->second.size();
    *token = &it->second;
    return true;
}
inline void fakeRelease(void*) {}
inline const HtResourceAccess kFakeAccess = {fakeFind, fakeRelease};

// Installs the in-memory access for the life of the object.
struct FakeResources {
    FakeResources() { HtSetResourceAccess(&kFakeAccess); }
    ~FakeResources() { HtSetResourceAccess(nullptr); }
};

// Counts system memory calls and makes the chosen one fail, for the life of the object.
struct InjectedFaults {
    HtSysFaults faults;
    explicit InjectedFaults(long failAlloc = 0, long failFree = 0) {
        faults.failAlloc = failAlloc;
        faults.failFree = failFree;
        HtSysSetFaults(&faults);
    }
    ~InjectedFaults() { HtSysSetFaults(nullptr); }
};

inline Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The generated Modetables resources, as the resource script names them.
inline const FakeModule& shippedTables() {
    static const FakeModule module = [] {
        FakeModule m;
        std::ifstream rc(std::string(VKR_MODETABLES_DIR) + "/Modetables.rc");
        std::string line;
        while (std::getline(rc, line)) {
            int id = 0, type = 0;
            char name[128] = {};
            if (std::sscanf(line.c_str(), "%d %d \"%127[^\"]\"", &id, &type, name) == 3 && type == 2000)
                m.resources[id] = readFile(std::string(VKR_MODETABLES_DIR) + "/" + name);
        }
        return m;
    }();
    return module;
}

// An extension list of N entries, laid out as the band writer passes it.
template <int N> struct ExtensionList {
    int32_t count = N;
    HalftoneExtensionEntry entries[N];
    const HalftoneExtensionList* get() const { return reinterpret_cast<const HalftoneExtensionList*>(this); }
};

// A job with every field that a test does not name at the band writer's usual value.
struct Job {
    HalftoneSourceDesc source{};
    HalftoneSourceDesc secondary{};
    HalftoneOutputDesc output{};
    HalftoneInitRecord record{};
    explicit Job(HMODULE module, int media = 0, int hRes = 360, int docType = 4, int inkConfig = 1) {
        source.media = media;
        source.docType = docType;
        output.method = 3;
        output.inkConfig = inkConfig;
        output.hRes = hRes;
        output.vRes = 360;
        output.outBits = 2;
        output.maxPixels = 2952;
        record.primary = &source;
        record.output = &output;
        record.dataModule = module;
    }
    Job(const Job&) = delete;
};

} // namespace halftone::testing
