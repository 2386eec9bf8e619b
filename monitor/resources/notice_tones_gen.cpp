// Writes the notice sounds 16001 to 16011 as short WAVE tones (8 kHz, 8 bits, mono) into the folder it
// is given: one pitch per sound, the warnings two beeps, the errors three.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Low byte first, as WAVE fields need: 8000 (0x1F40) in four bytes becomes 40 1F 00 00.
void put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> tone(double hz, int beeps) {
    constexpr int kRate = 8000, kBeep = 1200, kGap = 600;
    std::vector<uint8_t> samples;
    for (int b = 0; b < beeps; ++b) {
        for (int i = 0; i < kBeep; ++i) {
            // Ramps over 80 samples (10 ms) at both ends, so that a beep doesn't click: i = 40
            // gives 0.5, i = 80 gives 1.
            const double fade = std::min(1.0, std::min(i, kBeep - i) / 80.0);
            // 8-bit WAVE samples are unsigned with silence at 128; a swing of 90 stays within 38
            // to 218.
            samples.push_back(uint8_t(128 + 90 * fade * std::sin(2 * M_PI * hz * i / kRate)));
        }
        samples.insert(samples.end(), kGap, uint8_t(128));
    }
    std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
    // The size counts what follows this field: 36 header bytes and the samples, 1836 for one beep.
    put(out, uint32_t(36 + samples.size()), 4);
    for (char c : std::string("WAVEfmt "))
        out.push_back(uint8_t(c));
    put(out, 16, 4);
    put(out, 1, 2); // PCM
    put(out, 1, 2);
    put(out, kRate, 4);
    put(out, kRate, 4);
    put(out, 1, 2);
    put(out, 8, 2);
    for (char c : std::string("data"))
        out.push_back(uint8_t(c));
    put(out, uint32_t(samples.size()), 4);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: notice_tones_gen FOLDER\n");
        return 2;
    }
    for (int id = 16001; id <= 16011; ++id) {
        const int n = id - 16001;
        // Each id is a sixth of an octave above the last, so 16007 is at 880 Hz; the beeps cycle
        // 1, 2, 3.
        const std::vector<uint8_t> wave = tone(440.0 * std::pow(2.0, n / 6.0), 1 + n % 3);
        const std::string path = std::string(argv[1]) + "/tone_" + std::to_string(id) + ".wav";
        FILE* f = std::fopen(path.c_str(), "wb");
        const bool ok = f && std::fwrite(wave.data(), 1, wave.size(), f) == wave.size();
        // The file is closed even after a short write, and a failed close counts because buffered
        // data may be written only then.
        if (!f || std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "notice_tones_gen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
