// The device-data exports over records of any content: the caller's record header (header size, the
// two names, the session field) and the data record of a command come from the input, behind them the
// driver's default DEVMODE of an installed queue. Every block is exactly as long as the caller says, so
// a read past it is caught; pointer fields of the data records point at blocks of the room they state.
#include "devdata/oxdd_records.h"
#include "settings/dev_mode_record.h"

#include "vkr/testing/machine.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
int32_t OXDD_Open(void* record);
int32_t OXDD_Close(void* record);
int32_t OXDD_GetOrgDevMode(void* record, void* devMode);
int32_t OXDD_GetDrivInfo(void* record, void* info);
int32_t OXDD_SetData(void* record, int32_t id, void* data);
int32_t OXDD_GetData(void* record, int32_t id, void* data);
int32_t OXDD_GetRange(void* record, int32_t id, void* data);
int32_t OXDD_AddData(void* record, int32_t id, void* data);
int32_t OXDD_DeleteData(void* record, int32_t id, void* data);
int32_t OXDD_ImportData(void* record, int32_t id, void* data);
int32_t OXDD_ExportData(void* record, int32_t id, void* data);
}

namespace {

constexpr size_t kDevModeBytes = kDevModePublicSize + kDevModeDriverExtra;
constexpr int32_t kIds[] = {0, 60, 61, 213, 351, 500, 501, 502, 503, 504, 505, 506, 507, 508, 600, 1024, 9999};

struct Queue {
    vkr::testing::Machine machine;
    std::vector<uint8_t> devMode = std::vector<uint8_t>(kDevModeBytes);
    Queue() {
        const auto vkctl = vkr::testing::outDir() / "vkctl";
        if (std::filesystem::exists(vkctl)) {
            const std::string cmd = vkctl.string() + " setup --printer Labels --port FILE:" +
                                    (machine.root() / "out.prn").string() + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) == 0) {
                std::vector<uint8_t> record(1184);
                std::memcpy(record.data() + 136, "VK-R2200", 9);
                std::memcpy(record.data() + 646, "Labels", 7);
                OXDD_GetOrgDevMode(record.data(), devMode.data());
            }
        }
    }
};

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    void fill(uint8_t* out, size_t n) {
        const size_t take = std::min(n, size - std::min(at, size));
        if (take == 0)
            return;
        std::memcpy(out, data + at, take);
        at += take;
    }
};

// Pointer fields of the data records of the command at their offsets, each pointed at a block of the
// room its record states (or of the most the command writes).
void pointFields(int32_t id, uint8_t* data, size_t size, std::vector<std::unique_ptr<uint8_t[]>>& blocks,
                 bool null) {
    const auto point = [&](size_t offset, size_t bytes) {
        if (offset + sizeof(void*) > size)
            return;
        void* target = nullptr;
        if (!null) {
            blocks.emplace_back(new uint8_t[bytes ? bytes : 1]());
            target = blocks.back().get();
        }
        std::memcpy(data + offset, &target, sizeof target);
    };
    int16_t room = 0;
    if (size >= 2)
        std::memcpy(&room, data, sizeof room);
    switch (id) {
    case 213:
    case 1024:
        point(20, 512);
        break;
    case 500:
    case 502:
        if (size >= 10)
            std::memcpy(&room, data + 8, sizeof room);
        point(12, static_cast<size_t>(std::max<int16_t>(room, 0)) * 2);
        break;
    case 60:
        point(8, static_cast<size_t>(std::max<int16_t>(room, 0)) * 2);
        break;
    case 61:
        point(8, static_cast<size_t>(std::max<int16_t>(room, 0)) * sizeof(OxddMediaTypeEntry));
        break;
    case 508:
        point(8, 512); // the range's values, which the maintenance library writes
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static Queue queue;
    Input in{bytes, size};
    const uint8_t choice = in.byte();
    const int32_t id = kIds[in.byte() % std::size(kIds)];
    const uint8_t flags = in.byte();
    // Header sizes around the session limit, the bridge's and beyond what callers pass, some putting
    // the DEVMODE off its alignment.
    const uint16_t header = static_cast<uint16_t>(flags & 1 ? in.word() : 1184 + in.word() % 2000);
    const size_t headerBytes = std::max<size_t>(header, 920);
    std::vector<uint8_t> record(headerBytes + kDevModeBytes);
    std::memcpy(record.data() + 130, &header, sizeof header);
    if (flags & 2) {
        in.fill(record.data() + 136, 32);
        in.fill(record.data() + 646, 260);
    } else {
        std::memcpy(record.data() + 136, "VK-R2200", 9);
        std::memcpy(record.data() + 646, "Labels", 7);
    }
    std::memcpy(record.data() + header, queue.devMode.data(), kDevModeBytes);
    // A short header puts the DEVMODE over the header's own fields: the size field still says what the
    // record holds.
    std::memcpy(record.data() + 130, &header, sizeof header);

    // The data block: at least a value list, and as long as a versioned record declares (the caller's
    // word), so that reads past the declared size are caught.
    std::vector<uint8_t> given(in.word() % 1200);
    in.fill(given.data(), given.size());
    // A short block is read as zero-filled, so its declared size too.
    uint8_t head[8] = {};
    if (!given.empty())
        std::memcpy(head, given.data(), std::min(given.size(), sizeof head));
    int32_t declared = 0;
    std::memcpy(&declared, head + 4, sizeof declared);
    const size_t dataSize = std::max<size_t>({given.size(), 16, declared > 0 && declared <= 2048 ? size_t(declared) : 0});
    std::unique_ptr<uint8_t[]> data(new uint8_t[dataSize]());
    if (!given.empty())
        std::memcpy(data.get(), given.data(), given.size());
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    pointFields(id, data.get(), dataSize, blocks, flags & 4);
    // A missing data block is a caller's case the exports answer; an address that is no block is not.
    void* argument = flags & 8 && choice % 7 == 0 ? nullptr : data.get();
    if (id == 600)
        argument = nullptr; // paths of files the run would write

    const bool session = flags & 16;
    if (session)
        OXDD_Open(record.data());
    else
        std::memset(record.data() + 912, 0, 8);
    uint8_t info[34];
    OXDD_GetDrivInfo(record.data(), info);
    using Export = int32_t (*)(void*, int32_t, void*);
    constexpr Export kExports[] = {OXDD_SetData,    OXDD_GetData,    OXDD_GetRange,  OXDD_AddData,
                                   OXDD_DeleteData, OXDD_ImportData, OXDD_ExportData};
    kExports[choice % std::size(kExports)](record.data(), id, argument);
    OXDD_Close(record.data());
    return 0;
}
