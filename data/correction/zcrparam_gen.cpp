// Writes the shipped correction parameter file from its readable source. A line that names an unknown
// tag, a wrong number of values or a value or key out of range stops the build: the reader would drop it.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "qc_param_writer.h"

namespace {

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool fail(int line, const std::string& why) {
    std::fprintf(stderr, "zcrparam.txt:%d: %s\n", line, why.c_str());
    return false;
}

bool parseLine(const std::string& text, int line, QCParamWriterEntry& e) {
    const size_t bar1 = text.find('|'), bar2 = text.find('|', bar1 == std::string::npos ? 0 : bar1 + 1);
    if (bar1 == std::string::npos || bar2 == std::string::npos || trim(text.substr(bar2 + 1)).empty())
        return fail(line, "want: tag and seven keys | values | why");
    std::istringstream keys(text.substr(0, bar1)), values(text.substr(bar1 + 1, bar2 - bar1 - 1));
    std::string token;
    keys >> token;
    e.tag = uint16_t(std::stoul(token, nullptr, 16));
    const int index = QCParamFile_TagIndex(e.tag);
    if (index < 0 || QCParamFile_TagDesc(index).isList)
        return fail(line, "unknown or list tag " + token);
    static constexpr int limits[7] = {512, 512, 256, 256, 2, 256, 256};
    for (int k = 0; k < 7; ++k) {
        if (!(keys >> token))
            return fail(line, "seven keys expected");
        e.keys[k] = token == "*" ? -1 : std::stoi(token);
        if (token != "*" && (e.keys[k] < 0 || e.keys[k] >= limits[k]))
            return fail(line, "key " + std::to_string(k + 1) + " out of range");
    }
    const QCParamTagDesc& d = QCParamFile_TagDesc(index);
    for (int32_t v; values >> v;) {
        const size_t i = e.values.size();
        if (i >= d.fieldCount || v < d.fields[i].minimum || v > d.fields[i].maximum)
            return fail(line, "value " + std::to_string(i + 1) + " out of range or one too many");
        e.values.push_back(v);
    }
    if (e.values.size() != d.fieldCount)
        return fail(line, std::to_string(d.fieldCount) + " values expected");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zcrparam_gen SOURCE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in)
        return std::fprintf(stderr, "cannot read %s\n", argv[1]), 1;
    QCParamFileImage image;
    image.version = "0121";
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (trim(text).empty() || trim(text)[0] == '#')
            continue;
        QCParamWriterEntry e;
        e.headerLength = 18;
        try {
            if (!parseLine(text, line, e))
                return 1;
        } catch (const std::exception&) {
            return fail(line, "not a number"), 1;
        }
        image.entries.push_back(e);
    }
    const std::vector<uint8_t> bytes = QCParamFile_Write(image);
    const std::string tmp = std::string(argv[2]) + ".tmp";
    std::ofstream out(tmp, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out || std::rename(tmp.c_str(), argv[2]) != 0)
        return std::fprintf(stderr, "cannot write %s\n", argv[2]), 1;
    return 0;
}
