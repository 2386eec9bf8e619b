// Printer data written by hand for the emulator's tests: commands as bytes, flush points and control
// frames, and the framed form built the way the band writer's output buffer builds it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Keeps the bytes of all adds in one run and remembers beside them where each add ended and where
// flushes and control frames fall. unframed() gives the plain bytes; framed() replays the same
// record through a model of the output buffer. Nothing is framed while the stream is being built,
// so one Stream can serve a test of either form, and framed() can be called again after more adds.
class Stream {
public:
    // Each add is one append to the output buffer.
    Stream& add(const Bytes& b) {
        data_.insert(data_.end(), b.begin(), b.end());
        // The end offset is kept because block boundaries depend on how the data was appended, not
        // just on the bytes. An empty add repeats the last offset and changes nothing in the
        // output.
        appends_.push_back(data_.size());
        return *this;
    }
    Stream& add(std::initializer_list<uint8_t> b) { return add(Bytes(b)); }
    Stream& text(const std::string& s) { return add(Bytes(s.begin(), s.end())); }
    // -1 marks a plain flush, as framed() writes a control frame just for codes of zero and up.
    Stream& flush() { return mark(-1); }
    Stream& frame(int code) { return mark(code); }

    const Bytes& unframed() const { return data_; }

    // Walks appends_ and marks_ together in order of offset, with `from` as the end of the data
    // already taken. Bytes collect in `block` until it overflows or a mark flushes it; the
    // leftover is flushed at the end.
    Bytes framed() const {
        Bytes out, block;
        constexpr size_t cap = 0x7FFD;
        size_t from = 0, mark = 0, append = 0;
        auto header = [&](size_t w) {
            out.push_back(static_cast<uint8_t>(w));
            out.push_back(static_cast<uint8_t>(w >> 8));
        };
        auto doFlush = [&] {
            if (block.empty())
                return;
            // A flushed block has the top bit set in its size word, sent low byte first: 5 bytes
            // give 0x8005, so 05 80. The cap of 0x7FFD keeps the size clear of that bit. An empty
            // block writes nothing, so repeated flushes leave no trace.
            header(block.size() + 0x8000);
            out.insert(out.end(), block.begin(), block.end());
            block.clear();
        };
        auto doAppend = [&](size_t to) {
            const uint8_t* p = data_.data() + from;
            size_t n = to - from;
            from = to;
            if (n <= cap - block.size()) {
                block.insert(block.end(), p, p + n);
                return;
            }
            // On overflow the block is topped up to the cap and sent without the top bit. From an
            // empty block, 70000 bytes go out as 32765 and 32765, and 4470 stay behind; a flush
            // then writes them under 0x9176.
            size_t first = cap - block.size();
            block.insert(block.end(), p, p + first);
            header(cap);
            out.insert(out.end(), block.begin(), block.end());
            block.clear();
            p += first;
            n -= first;
            // Strictly greater, so a rest of exactly the cap stays in the block and can still go
            // out as a flushed one.
            while (n > cap) {
                header(cap);
                out.insert(out.end(), p, p + cap);
                p += cap;
                n -= cap;
            }
            block.assign(p, p + n);
        };
        while (append < appends_.size() || mark < marks_.size()) {
            // On a tie the mark goes first and pulls in the data up to its own offset. The append
            // ending there then has zero bytes left and does nothing, so no byte is written twice.
            if (mark < marks_.size() && (append >= appends_.size() || marks_[mark].at <= appends_[append])) {
                if (marks_[mark].at > from)
                    doAppend(marks_[mark].at);
                doFlush();
                // The pending block has been flushed by now, so a control frame comes after the
                // data added before it. Its zero size word tells it from a data block; the code
                // follows, then a zero.
                if (marks_[mark].code >= 0) {
                    Bytes f = {0, 0, static_cast<uint8_t>(marks_[mark].code), 0};
                    out.insert(out.end(), f.begin(), f.end());
                }
                ++mark;
            } else
                doAppend(appends_[append++]);
        }
        if (from < data_.size())
            doAppend(data_.size());
        doFlush();
        return out;
    }

private:
    struct Mark {
        size_t at;
        int code;
    };
    Stream& mark(int code) {
        marks_.push_back({data_.size(), code});
        return *this;
    }
    Bytes data_;
    std::vector<size_t> appends_;
    std::vector<Mark> marks_;
};

inline Bytes le16(int v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
// Going through uint32_t gives negative values their two's complement bytes: -20 becomes EC FF FF
// FF.
inline Bytes le32(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// 1B 28 X len16 params.
inline Bytes esc(char letter, const Bytes& params) {
    return cat({{0x1B, 0x28, static_cast<uint8_t>(letter)}, le16(static_cast<int>(params.size())), params});
}
// A remote command: two letters, len16, params.
inline Bytes remote(const char* name, const Bytes& params) {
    return cat({{static_cast<uint8_t>(name[0]), static_cast<uint8_t>(name[1])},
                le16(static_cast<int>(params.size())),
                params});
}
inline Bytes remoteEntry() {
    // The length of 8 covers the zero byte after it and the seven letters of REMOTE1.
    return cat({{0x1B, 0x28, 0x52, 0x08, 0x00, 0x00}, {'R', 'E', 'M', 'O', 'T', 'E', '1'}});
}
inline Bytes remoteExit() {
    return {0x1B, 0x00, 0x00, 0x00};
}

// The "SN" block with its sum; `breakSum` spoils it.
inline Bytes snCommand(bool breakSum = false) {
    // Bytes left at 0xFF count in the sum too. The first 22 bytes add up to 510 + 72 + 3570 =
    // 4152, or 0x1038, stored low byte first as 38 10; with breakSum it is 39 10.
    Bytes block(24, 0xFF);
    block[2] = 0x10;
    block[3] = 0x04;
    block[4] = 0x20;
    block[5] = 0x03;
    block[6] = 0x11;
    block[7] = 0x00;
    unsigned sum = 0;
    for (int i = 0; i < 22; ++i)
        sum += block[i];
    sum += breakSum ? 1 : 0;
    block[22] = static_cast<uint8_t>(sum);
    block[23] = static_cast<uint8_t>(sum >> 8);
    return remote("SN", cat({{0x00, 0x00}, block}));
}

// A raster command and its lines, unpacked.
inline Bytes raster(int colour, int bits, int bytes, const std::vector<Bytes>& lines) {
    // `bytes` goes into the header as given and is not checked against the size of the lines. The
    // zero after the colour marks unpacked data; packedRaster writes 1 there.
    Bytes out = cat({{0x1B, 0x69, static_cast<uint8_t>(colour), 0, static_cast<uint8_t>(bits)},
                     le16(bytes),
                     le16(static_cast<int>(lines.size()))});
    for (const auto& l : lines)
        out.insert(out.end(), l.begin(), l.end());
    out.push_back(0x0D);
    return out;
}

// PackBits of one line, the simple way: repeats of 3 and more, literals otherwise.
inline Bytes pack(const Bytes& line) {
    Bytes out;
    size_t i = 0;
    while (i < line.size()) {
        size_t run = 1;
        while (i + run < line.size() && run < 128 && line[i + run] == line[i])
            ++run;
        if (run >= 3) {
            // A run of 3 gives 254 and one of 128 gives 129, so 5 5 7 7 7 packs to 01 05 05 FE 07.
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(line[i]);
            i += run;
            continue;
        }
        // Literals stop just before a repeat of 3, which the outer loop then packs. The run at `i`
        // is shorter than 3 here, so at least one byte is taken and k - 1 cannot wrap.
        size_t start = i, k = 0;
        while (i < line.size() && k < 127) {
            size_t r = 1;
            while (i + r < line.size() && r < 3 && line[i + r] == line[i])
                ++r;
            if (r >= 3)
                break;
            ++i;
            ++k;
        }
        out.push_back(static_cast<uint8_t>(k - 1));
        out.insert(out.end(), line.begin() + static_cast<long>(start), line.begin() + static_cast<long>(i));
    }
    return out;
}

inline Bytes packedRaster(int colour, int bits, int bytes, const std::vector<Bytes>& lines) {
    // The header still carries the unpacked width. Each line is packed on its own, so no run
    // crosses from one line into the next.
    Bytes out = cat({{0x1B, 0x69, static_cast<uint8_t>(colour), 1, static_cast<uint8_t>(bits)},
                     le16(bytes),
                     le16(static_cast<int>(lines.size()))});
    for (const auto& l : lines) {
        Bytes p = pack(l);
        out.insert(out.end(), p.begin(), p.end());
    }
    out.push_back(0x0D);
    return out;
}

// A small whole job: header, one page with a dot of each ink, job end.
inline Bytes smallJob() {
    Stream s;
    s.frame(9)
        .add({0x1B, 0x40})
        .add({0x1B, 0x40})
        .add(remoteEntry())
        .add(remote("PM", {0, 0}))
        .add(snCommand());
    s.add(remoteExit())
        .add(esc('G', {1}))
        .add(esc('U', {4, 4, 2, 0xA0, 0x05}))
        .add({0x1B, 0x55, 0x00})
        .frame(10);
    s.add(esc('C', le32(90))).add(esc('S', cat({le32(180), le32(90)}))).add(esc('l', le32(0)));
    s.add(esc('c', cat({le32(-20), le32(100)}))).add(esc('D', {0x40, 0x38, 0x50, 0x28})).add(esc('m', {65}));
    s.add(esc('e', {0, 20})).add(esc('v', le32(61))).add(esc('d', {0})).flush();
    // 0xC0 sets the top two bits of a four-byte line, which at 2 bits is a single dot. Each colour
    // is flushed by itself and so ends in a block of its own.
    for (int code : {0, 1, 2, 4})
        s.add(raster(code, 2, 4, {Bytes{0xC0, 0, 0, 0}})).flush();
    s.frame(3).add({0x0C}).frame(4);
    s.frame(1).add({0x1B, 0x40}).add(remoteEntry()).add(remote("JE", {0})).add(remoteExit()).frame(2);
    return s.framed();
}

} // namespace simtest
