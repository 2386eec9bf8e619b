// What the barcode tests of the job share: font entries, barcode text records as the graphics module
// writes them, and the job's debug log read back line by line.
#pragma once

#include "job_record.h"
#include "test_bytes.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace jobtest {

struct Entry {
    BarcodeFontEntry e{};
    Entry(uint16_t kind, int32_t type, int16_t font = 1024) {
        put16(0, kind), put32(4, type), put16(128, uint16_t(font));
    }
    Entry& put16(size_t at, uint16_t v) {
        std::memcpy(e.bytes + at, &v, 2);
        return *this;
    }
    Entry& put32(size_t at, int32_t v) {
        std::memcpy(e.bytes + at, &v, 4);
        return *this;
    }
    Entry& p(int i, int32_t v) { return put32(88 + 4 * size_t(i), v); }
};

// A text record with a glyph run of the given units and kind bytes.
inline Bytes textRecord(bool wide, uint16_t font, std::vector<int32_t> box, std::u16string units,
                        std::vector<uint8_t> kinds = {}) {
    Bytes r(wide ? 32 : 20, 0);
    r[0] = wide ? 0x22 : 0x21, r[1] = 0x4;
    put(r, 2, font);
    for (size_t i = 0; i < 4; ++i)
        wide ? put(r, 8 + 4 * i, box[i]) : put(r, 8 + 2 * i, int16_t(box[i]));
    put(r, r.size(), int32_t(units.size()));
    r.resize(r.size() + (wide ? 8 : 4));
    for (size_t i = 0; i < units.size(); ++i) {
        size_t at = r.size();
        r.resize(at + (wide ? 12 : 8));
        put(r, at, uint16_t(units[i]));
        r[at + 2] = i < kinds.size() ? kinds[i] : 0;
    }
    return r;
}

// What a command writes to its standard output, line ends at the end left off.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Lines of a file, which is emptied; with cut, the time and queue name of log lines are left off
// ("JBC,TAG,message").
inline std::vector<std::string> takeLines(const std::filesystem::path& file, bool cut) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(cut ? line.substr(line.find(',', line.find(',') + 1) + 1) : line);
    }
    in.close();
    std::ofstream(file, std::ios::trunc);
    return out;
}

// Turns the job's debug log on, in the common data folder where a log may live; answers its host path.
inline std::filesystem::path jobLogOn(const vkr::testing::Machine& machine, LogSettings& s) {
    WCHAR common[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common), S_OK);
    const std::u16string path = std::u16string(common) + u"\\Orvex\\log\\job.log";
    const std::filesystem::path file = machine.path(path);
    std::filesystem::create_directories(file.parent_path());
    s.logOn = 1, s.largestLogSize = 1 << 20;
    std::copy(path.begin(), path.end(), s.logPath);
    s.logName[0] = u'Q';
    return file;
}

} // namespace jobtest
