// Runs a libFuzzer entry point where libFuzzer itself is not available (gcc builds under the
// sanitizers): seeded mutations of the given inputs for a fixed time, reproducible from the seed.
// Accepts the libFuzzer options the tests use: -max_total_time=S, -runs=N, -seed=N, -max_len=N, and
// files or folders of seed inputs.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<uint8_t>;

void addSeed(const std::filesystem::path& p, std::vector<Bytes>& seeds) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
            if (e.is_regular_file(ec))
                addSeed(e.path(), seeds);
        return;
    }
    std::ifstream in(p, std::ios::binary);
    if (in)
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void mutate(Bytes& b, const std::vector<Bytes>& seeds, std::mt19937_64& rng, size_t maxLen) {
    auto pick = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
    static constexpr uint32_t interesting[] = {0, 1, 2, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0x8000, 0xffff,
                                               0x10000, 0x7fffffff, 0x80000000u, 0xffffffffu};
    int steps = 1 + int(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 8) {
        case 0: // flip a bit
            if (!b.empty())
                b[pick(b.size())] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1: // random byte
            if (!b.empty())
                b[pick(b.size())] = uint8_t(rng());
            break;
        case 2: { // interesting little-endian value
            if (b.size() < 4)
                break;
            uint32_t v = interesting[pick(std::size(interesting))];
            size_t at = pick(b.size() - 3);
            size_t width = size_t(1) << (rng() % 3);
            for (size_t i = 0; i < width; ++i)
                b[at + i] = uint8_t(v >> (8 * i));
            break;
        }
        case 3: // cut
            if (!b.empty())
                b.resize(pick(b.size()));
            break;
        case 4: { // insert random bytes
            size_t n = 1 + pick(16);
            size_t at = pick(b.size() + 1);
            Bytes extra(n);
            for (auto& x : extra)
                x = uint8_t(rng());
            b.insert(b.begin() + std::ptrdiff_t(at), extra.begin(), extra.end());
            break;
        }
        case 5: { // erase a run
            if (b.empty())
                break;
            size_t at = pick(b.size());
            size_t n = 1 + pick(std::min<size_t>(16, b.size() - at));
            b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
            break;
        }
        case 6: { // repeat a chunk
            if (b.empty())
                break;
            size_t at = pick(b.size());
            size_t n = 1 + pick(std::min<size_t>(64, b.size() - at));
            Bytes chunk(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
            b.insert(b.begin() + std::ptrdiff_t(pick(b.size() + 1)), chunk.begin(), chunk.end());
            break;
        }
        default: { // splice with another seed
            if (seeds.empty())
                break;
            const Bytes& other = seeds[pick(seeds.size())];
            size_t keep = pick(b.size() + 1);
            size_t from = pick(other.size() + 1);
            b.resize(keep);
            b.insert(b.end(), other.begin() + std::ptrdiff_t(from), other.end());
            break;
        }
        }
    }
    if (b.size() > maxLen)
        b.resize(maxLen);
}

} // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    double seconds = 10;
    long long runs = -1;
    uint64_t seed = 12345;
    size_t maxLen = 1 << 16;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("-max_total_time=", 0) == 0)
            seconds = std::atof(a.c_str() + 16);
        else if (a.rfind("-runs=", 0) == 0)
            runs = std::atoll(a.c_str() + 6);
        else if (a.rfind("-seed=", 0) == 0)
            seed = std::strtoull(a.c_str() + 6, nullptr, 10);
        else if (a.rfind("-max_len=", 0) == 0)
            maxLen = size_t(std::atoll(a.c_str() + 9));
        else if (!a.empty() && a[0] != '-')
            addSeed(a, seeds);
    }
    std::mt19937_64 rng(seed);
    if (seeds.empty()) {
        seeds.emplace_back();
        for (int i = 0; i < 8; ++i) {
            Bytes b(size_t(1) << (2 * i % 12));
            for (auto& x : b)
                x = uint8_t(rng());
            seeds.push_back(std::move(b));
        }
    }
    for (const auto& s : seeds)
        LLVMFuzzerTestOneInput(s.data(), s.size());

    auto start = std::chrono::steady_clock::now();
    long long done = 0;
    for (;; ++done) {
        if (runs >= 0 ? done >= runs
                      : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
            break;
        Bytes b = seeds[size_t(rng() % seeds.size())];
        mutate(b, seeds, rng, maxLen);
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    std::printf("fuzz driver: %lld inputs from %zu seeds (seed %llu)\n", done, seeds.size(),
                static_cast<unsigned long long>(seed));
    return 0;
}
