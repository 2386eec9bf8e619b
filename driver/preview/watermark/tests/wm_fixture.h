// Shared by the watermark tests: a machine with a watermark folder, the test resource module and
// Previewpane loaded by name, and small bitmap-file builders.
#pragma once

#include "vkr/testing/machine.h"
#include "watermark/watermark_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wmtest {

namespace fs = std::filesystem;

// Widens byte by byte, which is right for ASCII alone; no UTF-8 is decoded.
inline std::u16string wide(const std::string& s) {
    return {s.begin(), s.end()};
}

// Output of a shell command (the outside checkers).
inline std::string run(const std::string& command) {
    std::string out;
    // If the pipe cannot be opened the result is empty, like that of a command that prints
    // nothing. The exit status is not passed on.
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

// A missing file gives an empty vector just as an empty file does, so existence needs its own
// check where it matters.
inline std::vector<uint8_t> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// when the call returns. An old file is replaced; the folder must exist.
inline void writeAll(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

template <typename T> void put(std::vector<uint8_t>& b, size_t at, T v) {
    if (b.size() < at + sizeof v)
        b.resize(at + sizeof v);
    // Copied bytewise because header fields sit at unaligned offsets, such as the four-byte width
    // at 18.
    std::memcpy(b.data() + at, &v, sizeof v);
}

// A bitmap file: info header of `headerSize` (40 or 108) or a core header (12), `entries` colours
// (grey ramp), masks for compression 3, bits filled with a pattern.
inline std::vector<uint8_t> makeBmp(int32_t w, int32_t h, uint16_t bpp, uint32_t headerSize = 40,
                                    uint32_t compression = 0, uint32_t entries = 0) {
    std::vector<uint8_t> b;
    // Rows are padded to 4 bytes: 50 pixels of 24 bits are 1200 bits, and (1200 + 31) / 32 * 4 =
    // 152 bytes, 150 of colour and 2 of padding.
    const uint32_t stride = (uint32_t(w) * bpp + 31) / 32 * 4;
    const uint32_t image = stride * uint32_t(h < 0 ? -h : h);
    if (entries == 0 && bpp <= 8)
        entries = 1u << bpp;
    const uint32_t entrySize = headerSize == 12 ? 3 : 4;
    // With a 40-byte header the three masks are 12 extra bytes that push palette and bits back; a
    // 108-byte header contains them.
    const uint32_t masks = headerSize == 40 && compression == 3 ? 12 : 0;
    const uint32_t off = 14 + headerSize + masks + entries * entrySize;
    b.resize(off + image);
    b[0] = 'B';
    b[1] = 'M';
    put<uint32_t>(b, 2, uint32_t(b.size()));
    put<uint32_t>(b, 10, off);
    put<uint32_t>(b, 14, headerSize);
    if (headerSize == 12) {
        put<uint16_t>(b, 18, uint16_t(w));
        put<uint16_t>(b, 20, uint16_t(h));
        put<uint16_t>(b, 22, 1);
        put<uint16_t>(b, 24, bpp);
    } else {
        put<int32_t>(b, 18, w);
        put<int32_t>(b, 22, h);
        put<uint16_t>(b, 26, 1);
        put<uint16_t>(b, 28, bpp);
        put<uint32_t>(b, 30, compression);
        put<uint32_t>(b, 34, image);
        put<uint32_t>(b, 46, bpp <= 8 ? 0 : entries);
        if (compression == 3) {
            const size_t at = headerSize == 40 ? 54 : 54; // v4 masks sit at the same place
            put<uint32_t>(b, at, 0xFF0000);
            put<uint32_t>(b, at + 4, 0xFF00);
            put<uint32_t>(b, at + 8, 0xFF);
        }
    }
    // The bytes are blue, green, red: the first of 16 entries is 0, 0, 255 and the last 255, 127,
    // 0. A single entry is handled apart to avoid dividing by zero.
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t v = uint8_t(entries > 1 ? i * 255 / (entries - 1) : 0);
        const size_t at = 14 + headerSize + masks + i * entrySize;
        b[at] = v;
        b[at + 1] = uint8_t(v / 2);
        b[at + 2] = uint8_t(255 - v);
    }
    for (uint32_t i = 0; i < image; ++i)
        b[off + i] = uint8_t(i * 7 + 3);
    return b;
}

// The English driver texts, as a data module.
inline HMODULE loadUiTexts() {
    return LoadLibraryExW(wide((vkr::testing::outDir() / "UitextE.so").string()).c_str(), nullptr,
                          LOAD_LIBRARY_AS_DATAFILE);
}

// A help callback table that notes every call.
struct HelpCall {
    // slot is the position of the called function in RecordingHelp, 1 for showTopic and 2 for
    // showContextHelp. topics is the caller's own pointer, not a copy of the table.
    int slot;
    HWND target;
    std::u16string file;
    int value;
    const int32_t* topics;
};
// Nothing here empties the list, so a test that counts calls has to clear it first.
inline std::vector<HelpCall> gHelpCalls;
struct RecordingHelp {
    void* context;
    HWND (*showTopic)(void*, HWND, const WCHAR*, int, const WCHAR*);
    int (*showContextHelp)(void*, HWND, HWND, const WCHAR*, int, const int32_t*);
    void (*setMenuText)(void*, const WCHAR*);
    int32_t (*isAvailable)(void*);
};
inline RecordingHelp recordingHelp() {
    // setMenuText stays null, and isAvailable answers 1 without being noted.
    return {nullptr,
            [](void*, HWND owner, const WCHAR* file, int topic, const WCHAR*) -> HWND {
                gHelpCalls.push_back({1, owner, file, topic, nullptr});
                return nullptr;
            },
            [](void*, HWND, HWND target, const WCHAR* file, int command, const int32_t* topics) {
                gHelpCalls.push_back({2, target, file, command, topics});
                return 1;
            },
            nullptr, [](void*) -> int32_t { return 1; }};
}

inline int topicOf(const int32_t* table, int control) {
    // The table holds pairs of control and topic and ends at a control of 0. A null table or an
    // unlisted control gives 0.
    for (; table != nullptr && table[0] != 0; table += 2)
        if (table[0] == control)
            return table[1];
    return 0;
}

class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(machine.path(u"C:\\WM"));
        const auto out = vkr::testing::outDir();
        resources =
            LoadLibraryExW(wide((out / "Wmtestres.so").string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(resources, nullptr);
        preview = LoadLibraryW(wide((out / "Previewpane.so").string()).c_str());
        ASSERT_NE(preview, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after an ASSERT has left SetUp early, so either handle may still be
        // null.
        if (preview)
            FreeLibrary(preview);
        if (resources)
            FreeLibrary(resources);
    }
    // The cast is unchecked: F must match the exported signature exactly. A name that is not
    // exported gives null.
    template <typename F> F entry(const char* name) {
        return reinterpret_cast<F>(GetProcAddress(preview, name));
    }
    fs::path host(const std::u16string& p) const { return machine.path(p); }
    // The directory order is unspecified, so sort the names before comparing them with a list.
    std::vector<std::string> folderFiles() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(machine.path(u"C:\\WM")))
            names.push_back(e.path().filename().string());
        return names;
    }

    vkr::testing::Machine machine;
    HMODULE resources = nullptr;
    HMODULE preview = nullptr;
};

} // namespace wmtest
