// The packet path of the 1284.4 layer (credits granted eight at a time) against plain writes of the
// same 4 MiB to the same node, in one run. Allocations are counted per packet and per plain write; the
// platform's own transfer frames are in both.
#include "cbt_opt.h"
#include "process.h"

#include <benchmark/benchmark.h>
#include <vkr/testing/fake_usb_device.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// Compares throughput and heap use of the packet layer with plain writes on one port. Both
// benchmarks share a static Printer, which starts an emulator and opens its port on first use. The
// replaced operator new at the end raises this counter for the whole process, and each benchmark
// adds up the difference across its sends. It is atomic because several threads may allocate at
// once.
std::atomic<long> allocations{0};

constexpr int32_t kTotal = 4 * 1024 * 1024;
constexpr int32_t kPlainPiece = 60 * 1024; // the largest transfer a device node takes at once

struct Printer {
    vkr::testing::Machine m;
    std::unique_ptr<simtest::Emulator> sim;
    HANDLE port = INVALID_HANDLE_VALUE;
    Printer() {
        vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
        // The temporary stream closes at the end of this statement, so the state file is fully
        // written before the emulator is started with its path.
        std::ofstream(m.root() / "state.ini") << "[status]\nstatus = 4\n";
        sim = std::make_unique<simtest::Emulator>(std::vector<std::string>{
            "--model", "VK-R2200", "--machine", m.root().string(), "--name", "vk1", "--out",
            (m.root() / "out").string(), "--state", (m.root() / "state.ini").string(), "--usb"});
        sim->line();
        port = CreateFileA("\\\\.\\USB001", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // Both multipliers are 0, so the limits do not grow with length: 50 ms in total for a
        // read, 5000 ms for a write.
        COMMTIMEOUTS t{MAXDWORD, 0, 50, 0, 5000};
        SetCommTimeouts(port, &t);
    }
    // Runs before the members are destroyed, so the port is closed while the emulator and the
    // machine still exist.
    ~Printer() { CloseHandle(port); }
};

Printer& printer() {
    static Printer p;
    return p;
}

void SendDataChannel(benchmark::State& state) {
    HANDLE port = printer().port;
    std::vector<uint8_t> data(kTotal, 0);
    vkccc::CCBTOpt d4;
    vkccc::D4Param p;
    p.dataCreditRequest = 8;
    p.readWait = 10;
    d4.SetD4Param(&p);
    if (d4.D4Initialize(port) != 1) {
        state.SkipWithError("packet mode did not start");
        return;
    }
    long packets = 0, allocated = 0;
    for (auto _ : state) {
        int32_t written = 0;
        long before = allocations.load();
        if (d4.SendDataChannel(data.data(), kTotal, &written) != 1 || written != kTotal) {
            // Leaves by break, not return, so that D4Termination still runs on the port that
            // PlainWrite uses too.
            state.SkipWithError("the data channel failed");
            break;
        }
        allocated += allocations.load() - before;
        // Rounds up at 4090 data bytes a packet: 4194304 bytes make 1026 packets, the last one
        // partly filled.
        packets += (kTotal + 4089) / 4090;
    }
    d4.D4Termination();
    state.SetBytesProcessed(state.iterations() * kTotal);
    state.counters["allocations per packet"] = packets ? static_cast<double>(allocated) / packets : 0;
}

void PlainWrite(benchmark::State& state) {
    HANDLE port = printer().port;
    std::vector<uint8_t> data(kTotal, 0);
    long writes = 0, allocated = 0;
    for (auto _ : state) {
        long before = allocations.load();
        for (int32_t at = 0; at < kTotal; at += kPlainPiece) {
            DWORD done = 0;
            // The last piece is shorter: 68 pieces of 61440 bytes leave 16384, so one pass takes
            // 69 writes.
            DWORD n = static_cast<DWORD>(std::min(kPlainPiece, kTotal - at));
            if (!WriteFile(port, data.data() + at, n, &done, nullptr) || done != n) {
                state.SkipWithError("the plain write failed");
                return;
            }
            ++writes;
        }
        allocated += allocations.load() - before;
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
    state.counters["allocations per write"] = writes ? static_cast<double>(allocated) / writes : 0;
}

BENCHMARK(SendDataChannel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// The counting allocator: GCC takes the replaced pair for a mismatch once it inlines both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    // malloc(0) may return null, which would look like exhausted memory here, so a request for 0
    // bytes becomes 1.
    ++allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must hand it to
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
