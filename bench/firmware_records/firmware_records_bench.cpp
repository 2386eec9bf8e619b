// A 4 MiB record file of S2 text: the reader writes the part 1 and the part 2 file and builds a record
// set for a 16 KB printer; srec_cat converting the same S-record text to binary is the floor.
#include "scx_record_file.h"
#include "vkr/testing/machine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string hex2(unsigned v) {
    char t[4];
    std::snprintf(t, sizeof t, "%02X", v & 0xFF);
    return t;
}

struct Files {
    vkr::testing::Machine machine;
    fs::path text = machine.root() / "image.srec", record = machine.root() / "image.rcc",
             copy = machine.root() / "work.rcc";
    std::string bytes;
    Files() {
        std::string s = "S00600004844521B\r\n"; // a header record, as srec_cat wants one
        uint32_t address = 0x010000;
        unsigned seed = 7;
        while (s.size() < (4u << 20) - 64) {
            unsigned count = 3 + 32 + 1, sum = count;
            std::string line = "S2" + hex2(count);
            for (int k = 2; k >= 0; --k)
                sum += address >> (8 * k) & 0xFF, line += hex2(address >> (8 * k));
            for (int i = 0; i < 32; ++i) {
                seed = seed * 1103515245u + 12345u;
                unsigned b = (seed >> 16) % 7 == 0 ? 0xFF : (seed >> 8) & 0xFF; // some erased bytes
                sum += b, line += hex2(b);
            }
            s += line + hex2(~sum) + "\r\n";
            address += 32;
        }
        s += "S804000000FB\r\n";
        std::ofstream(text, std::ios::binary) << s;
        bytes = std::string("\x1B\x01@OJL ENTER LANGUAGE = RCC") + "\x1B\x1D\x55" "1;2;" + std::to_string(s.size()) +
                ";0}" + s + "\x1B\x01\x1B\x01@OJL \r\n@OJL PRINTERRESET EXEC\r\n";
        std::ofstream(record, std::ios::binary) << bytes;
    }
    // A fresh copy for a reader, whose destructor removes the record file it converted.
    std::string fresh() {
        std::ofstream(copy, std::ios::binary) << bytes;
        return copy.string();
    }
};

Files& files() {
    static Files f;
    return f;
}

template <class Step> void run(benchmark::State& state, Step step) {
    Files& f = files();
    for (auto _ : state) {
        state.PauseTiming();
        std::string path = f.fresh();
        state.ResumeTiming();
        romwriter::CScxRecordFile r;
        if (step(r, path) != 0)
            state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}

void PartOneFile(benchmark::State& state) {
    run(state, [](romwriter::CScxRecordFile& r, const std::string& p) { return r.WritePacketFile(p); });
}
BENCHMARK(PartOneFile)->Unit(benchmark::kMillisecond);

void PartTwoFile(benchmark::State& state) {
    run(state, [](romwriter::CScxRecordFile& r, const std::string& p) { return r.WriteBinaryRecordFile(p); });
}
BENCHMARK(PartTwoFile)->Unit(benchmark::kMillisecond);

void RecordSet16K(benchmark::State& state) {
    run(state, [](romwriter::CScxRecordFile& r, const std::string& p) { return r.PrepareRecordSet(p.c_str(), 16384); });
}
BENCHMARK(RecordSet16K)->Unit(benchmark::kMillisecond);

// The floor: srec_cat reading the same S-record text and writing the binary image.
void SrecCatBinary(benchmark::State& state) {
    Files& f = files();
    const std::string cmd =
        "srec_cat " + f.text.string() + " -o " + (f.machine.root() / "image.bin").string() + " -binary 2>/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("srec_cat failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(f.text)));
}
BENCHMARK(SrecCatBinary)->Unit(benchmark::kMillisecond);

} // namespace
