/*
 * Holds a flash's contents as a byte image in memory, addressed from the layout's base, and turns
 * it into S-record text and back. The layout is worked out from the device model and fixes the
 * image's size, its erased value and where the version and board id texts lie. Writing goes
 * unchecked, so a caller asks for the range first, as the loader does. Saved text leaves out
 * erased bytes, and loading starts from an erased image, so the two together restore the same
 * contents.
 */
#include "flash.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace sim {

// A zero size or length in the model leaves the layout's own defaults standing for that group.
FlashLayout flashLayout(const DeviceModel& m) {
    FlashLayout l;
    if (m.flashSize) {
        l.base = m.flashBase;
        l.size = m.flashSize;
    }
    if (m.versionLength) {
        l.versionAddress = m.versionAddress;
        l.versionLength = m.versionLength;
    }
    if (m.boardIdLength) {
        l.boardIdAddress = m.boardIdAddress;
        l.boardIdLength = m.boardIdLength;
    } else {
        // Needs the final base and size, so it comes after they are set: base 0 and size 0x100000
        // give 0xFFF00.
        l.boardIdAddress = l.base + l.size - 256;
    }
    return l;
}

int hexDigit(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The value is inverted on entry and exit, so passing an earlier result as `crc` continues it over
// the next piece; 0 starts afresh.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

Flash::Flash(FlashLayout layout) : layout_(layout), image_(layout.size, layout.erased) {}

// Testing `n` against the size first keeps the last subtraction from wrapping. With size 0x1000
// and n 0x10, the highest offset accepted is 0xFF0.
bool Flash::inside(uint64_t address, uint64_t n) const {
    return address >= layout_.base && n <= layout_.size && address - layout_.base <= layout_.size - n;
}

void Flash::erase() {
    std::fill(image_.begin(), image_.end(), layout_.erased);
}

// Does no range check: the caller must have had `inside` say yes, or the copy runs past the image.
void Flash::write(uint32_t address, const uint8_t* p, size_t n) {
    std::copy(p, p + n, image_.begin() + (address - layout_.base));
}

std::string Flash::textAt(uint32_t address, uint32_t length) const {
    if (!inside(address, length))
        return {};
    std::string t;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = image_[address - layout_.base + i];
        // The text ends at a zero or at the first erased byte, so an unprogrammed field reads as
        // empty.
        if (c == 0 || c == layout_.erased)
            break;
        t += static_cast<char>(c);
    }
    return t;
}

std::string Flash::version() const {
    std::string t = textAt(layout_.versionAddress, layout_.versionLength);
    return t.empty() ? "00000000" : t;
}

std::string Flash::boardId() const {
    return textAt(layout_.boardIdAddress, layout_.boardIdLength);
}

std::string Flash::digest() const {
    char t[16];
    // Covers erased bytes too, so the layout's size and erased value also affect the result.
    std::snprintf(t, sizeof t, "crc32:%08x", crc32(image_.data(), image_.size()));
    return t;
}

namespace {

void record(std::string& out, char type, uint32_t address, const uint8_t* p, size_t n) {
    // Counts four address bytes, the data and the checksum: 32 data bytes give 37, written 25. The
    // field is one byte, so `n` may be at most 250.
    uint8_t count = static_cast<uint8_t>(n + 5);
    uint32_t sum = count;
    char t[8];
    std::snprintf(t, sizeof t, "S%c%02X", type, count);
    out += t;
    for (int k = 3; k >= 0; --k) {
        uint8_t b = static_cast<uint8_t>(address >> (8 * k));
        sum += b;
        std::snprintf(t, sizeof t, "%02X", b);
        out += t;
    }
    for (size_t i = 0; i < n; ++i) {
        sum += p[i];
        std::snprintf(t, sizeof t, "%02X", p[i]);
        out += t;
    }
    // The checksum is the inverted low byte of the sum over count, address and data. The closing
    // record sums to 5 and so ends in FA.
    std::snprintf(t, sizeof t, "%02X\n", static_cast<uint8_t>(~sum));
    out += t;
}

} // namespace

std::string Flash::srec() const {
    std::string out;
    size_t i = 0;
    while (i < image_.size()) {
        if (image_[i] == layout_.erased) {
            ++i;
            continue;
        }
        size_t end = i;
        // A run stops at 32 bytes or at the first erased byte, so 40 programmed bytes make records
        // of 32 and 8.
        while (end < image_.size() && end - i < 32 && image_[end] != layout_.erased)
            ++end;
        record(out, '3', layout_.base + static_cast<uint32_t>(i), image_.data() + i, end - i);
        i = end;
    }
    record(out, '7', 0, nullptr, 0);
    return out;
}

bool Flash::loadSrec(const std::string& text, std::string& error) {
    // Records go into a copy, so a fault halfway leaves the present image untouched.
    Flash copy(layout_);
    size_t at = 0;
    bool ended = false;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at = eol == std::string::npos ? text.size() : eol + 1;
        if (line.empty())
            continue;
        if (line.size() < 4 || line[0] != 'S' || (line[1] != '3' && line[1] != '7') || line.size() % 2) {
            error = "not an S3 record: " + line.substr(0, 16);
            return false;
        }
        Bytes b;
        for (size_t k = 2; k + 1 < line.size(); k += 2) {
            int hi = hexDigit(static_cast<uint8_t>(line[k])),
                lo = hexDigit(static_cast<uint8_t>(line[k + 1]));
            if (hi < 0 || lo < 0) {
                error = "bad digit in " + line.substr(0, 16);
                return false;
            }
            b.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        uint32_t sum = 0;
        for (size_t k = 0; k + 1 < b.size(); ++k)
            sum += b[k];
        // The count byte leaves itself out, hence the size less one; six bytes are the least, a
        // record without data.
        if (b.size() < 6 || b[0] != b.size() - 1 || static_cast<uint8_t>(~sum) != b.back()) {
            error = "bad count or checksum in " + line.substr(0, 16);
            return false;
        }
        // Whatever follows the closing record is ignored.
        if (line[1] == '7') {
            ended = true;
            break;
        }
        uint32_t address = static_cast<uint32_t>(b[1]) << 24 | b[2] << 16 | b[3] << 8 | b[4];
        size_t n = b.size() - 6;
        if (!copy.inside(address, n)) {
            error = "record outside the flash";
            return false;
        }
        copy.write(address, b.data() + 5, n);
    }
    // Text cut off before its closing record is refused, even when each record read so far was
    // good.
    if (!ended) {
        error = "no S7 record";
        return false;
    }
    image_ = std::move(copy.image_);
    return true;
}

} // namespace sim
