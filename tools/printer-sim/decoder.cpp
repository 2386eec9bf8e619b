#include "align_pages.h"
#include "decoder.h"

#include "head_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace sim {

namespace {

constexpr size_t kMaxCollisions = 16;
// Bounds on what one job may make the emulator hold.
constexpr size_t kMaxCommands = 200000;
constexpr size_t kMaxPlanes = 16;
constexpr uint32_t kRasterLimit = 32767;
constexpr uint8_t kOjl[] = {0x1B, 0x01, '@', 'O', 'J', 'L', ' ', '1', '2', '8', '4', '.',
                            '4',  0x0A, '@', 'O', 'J', 'L', ' ', ' ', ' ', ' ', ' ', 0x0A};

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
int32_t le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

std::string hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string jsonText(const uint8_t* p, size_t n) {
    std::string s = "\"";
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F)
            s += static_cast<char>(c);
        else {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            s += b;
        }
    }
    return s + "\"";
}

// A JSON object assembled field by field.
class Obj {
public:
    Obj& num(const char* k, int64_t v) { return raw(k, std::to_string(v)); }
    Obj& str(const char* k, const std::string& v) {
        return raw(k, jsonText(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
    }
    Obj& text(const char* k, const uint8_t* p, size_t n) { return raw(k, jsonText(p, n)); }
    Obj& bytes(const char* k, const uint8_t* p, size_t n) { return raw(k, "\"" + hex(p, n) + "\""); }
    Obj& boolean(const char* k, bool v) { return raw(k, v ? "true" : "false"); }
    Obj& raw(const char* k, const std::string& v) {
        if (!s_.empty())
            s_ += ",";
        s_ += "\"" + std::string(k) + "\":" + v;
        return *this;
    }
    std::string done() const { return "{" + s_ + "}"; }

private:
    std::string s_;
};

// Remote-mode commands and the shortest parameter block each is read from.
struct RemoteRow {
    char name[3];
    uint16_t minLength;
};
constexpr RemoteRow kRemote[] = {
    {"TI", 8}, {"JS", 2}, {"JH", 6}, {"JU", 2}, {"HD", 2}, {"MI", 4},  {"PM", 2}, {"EX", 6},
    {"DP", 2}, {"DN", 5}, {"PN", 2}, {"CB", 2}, {"IR", 2}, {"SN", 26}, {"US", 3}, {"NS", 2},
    {"FP", 3}, {"DR", 4}, {"IK", 2}, {"AC", 2}, {"PH", 2}, {"PC", 2},  {"MT", 3}, {"MS", 8},
    {"CS", 2}, {"CO", 8}, {"BB", 5}, {"BC", 4}, {"CE", 1}, {"CG", 3},  {"LD", 0}, {"JE", 1},
    {"AI", 3},
};

// The media codes of the remote "MS" command and the media number each stands for.
struct MediaCode {
    int media;
    uint8_t e, f;
};
constexpr MediaCode kMediaCodes[] = {
    {1, 8, 0},    {5, 10, 0},  {7, 28, 0},  {8, 1, 0},   {9, 3, 0},    {11, 5, 0},   {12, 2, 0},
    {13, 4, 0},   {20, 35, 0}, {27, 39, 0}, {28, 42, 0}, {31, 43, 0},  {258, 32, 0}, {260, 12, 0},
    {262, 45, 0}, {263, 6, 0}, {264, 7, 0}, {266, 9, 0}, {267, 47, 0}, {268, 48, 0}, {269, 51, 0},
    {270, 52, 0}, {288, 3, 1}, {292, 4, 1}, {293, 8, 1},
};

// The codes of the remote "EX" command and the length each comes with.
constexpr struct {
    uint8_t code;
    uint16_t length;
} kExCodes[] = {{0x2D, 6}, {0x05, 6}, {0x1A, 13}, {0x14, 6}, {0x17, 6}, {0x25, 6}, {0x02, 6}, {0x24, 6},
                {0x27, 7}, {0x28, 6}, {0x29, 7}, {0x2A, 6}, {0x2C, 7}, {0x34, 7}, {0x35, 6}};

// The short commands of one parameter byte: direction, black only, line spacing.
struct ThreeByte {
    uint8_t code;
    const char* name;
    const char* value;
};
constexpr ThreeByte kThreeByte[] = {
    {0x55, "ESC U", "direction"}, {0x72, "ESC r", "colour"}, {0x2B, "ESC +", "n"}};

enum class Step { Done, NeedMore };

// The order in which a job header and a page start send their commands; optional ones may be left out.
struct Expected {
    const char* name;
    bool optional;
};
constexpr Expected kJobHeader[] = {
    {"ESC @", false},   {"ESC @", false}, {"ESC ( R", true}, {"remote exit", true}, {"ESC ( G", false},
    {"ESC ( U", false}, {"ESC U", false}, {"ESC ( i", true}, {"ESC ( e", true},     {"ESC ( s", true},
    {"ESC ( K", true},  {"ESC r", true},  {"ESC ( K", true}, {"ESC ( i", true},     {"ESC ( e", true},
};
constexpr Expected kPageStart[] = {
    {"ESC ( C", false}, {"ESC ( S", true},  {"ESC ( l", false}, {"ESC ( c", false},     {"ESC ( K", true},
    {"ESC r", true},    {"ESC ( K", true},  {"ESC ( j", true},  {"ESC ( D", false},     {"ESC ( m", false},
    {"ESC ( f", true},  {"ESC ( e", false}, {"feed", true},     {"start marker", true},
};

// Walks one of the lists above; a command that is not the next one (optional ones skipped) is reported once.
class OrderCheck {
public:
    template <size_t N> void start(const Expected (&list)[N]) {
        list_ = list;
        size_ = N;
        next_ = 0;
        reported_ = false;
    }
    void stop() { list_ = nullptr; }
    bool active() const { return list_ != nullptr; }
    // Every command the list requires has been seen: what is left of it may be left out.
    bool whole() const {
        for (size_t i = next_; i < size_; ++i)
            if (!list_[i].optional)
                return false;
        return true;
    }
    // Returns the expected name when `name` is out of order, else null.
    const char* see(const std::string& name) {
        if (!list_)
            return nullptr;
        for (size_t i = next_; i < size_; ++i) {
            if (name == list_[i].name) {
                next_ = i + 1;
                return nullptr;
            }
            if (!list_[i].optional)
                break;
        }
        if (reported_)
            return nullptr;
        reported_ = true;
        size_t i = next_;
        while (i < size_ && list_[i].optional)
            ++i;
        return i < size_ ? list_[i].name : "nothing more";
    }

private:
    const Expected* list_ = nullptr;
    size_t size_ = 0, next_ = 0;
    bool reported_ = false;
};

} // namespace

bool unpackLine(const uint8_t* in, size_t avail, size_t bytes, std::vector<uint8_t>& out, size_t& consumed,
                bool& overshoot, bool& reserved) {
    out.assign(bytes, 0);
    size_t i = 0, o = 0, reservedCodes = 0;
    overshoot = reserved = false;
    while (o < bytes) {
        if (i >= avail)
            return false;
        uint8_t c = in[i];
        if (c == 0x80) {
            // Read as nothing; a line that is little else ends, so that no line is held without bound.
            reserved = true;
            ++i;
            if (++reservedCodes > 128) {
                consumed = i;
                return true;
            }
            continue;
        }
        if (c < 0x80) {
            size_t k = c + 1u;
            if (i + 1 + k > avail)
                return false;
            size_t take = std::min(k, bytes - o);
            if (take < k)
                overshoot = true;
            std::memcpy(out.data() + o, in + i + 1, take);
            o += take;
            i += 1 + k;
        } else {
            size_t k = 257u - c;
            if (i + 2 > avail)
                return false;
            size_t take = std::min(k, bytes - o);
            if (take < k)
                overshoot = true;
            std::memset(out.data() + o, in[i + 1], take);
            o += take;
            i += 2;
        }
    }
    consumed = i;
    return true;
}

struct Decoder::Impl {
    const Model& model;
    Framing framing;
    PageSink* sink;
    JobSummary job;
    const std::map<int, int>* settings = nullptr;
    const Head* head = nullptr;
    const AlignView* align = nullptr;
    int cutterMedia = -1; // the media of this job's CM

    // Framing.
    enum class FrameState { Detect, Header, Block, Code, Raw } frameState = FrameState::Detect;
    std::vector<uint8_t> detect;
    uint8_t word[2] = {0, 0};
    int wordFill = 0;
    uint32_t blockLeft = 0;
    uint64_t rawOffset = 0;
    uint64_t wordOffset = 0;

    // Data bytes not yet read, with the stream offsets they came from.
    std::vector<uint8_t> buf;
    size_t pos = 0;
    uint64_t dataBase = 0;                               // data offset of buf[0]
    std::vector<std::pair<uint64_t, uint64_t>> segments; // (data offset, raw offset) where each run starts

    // Printer state.
    bool remote = false;
    uint64_t remoteOffset = 0;
    int pageUnit = 0, vUnit = 0, hUnit = 0;
    int dVert = 0, dHoriz = 0;
    bool haveD = false, haveMode = false, haveGraphics = false;
    int modeKey = -1;
    int headStart = 0;
    int64_t left = 0, top = 0;
    int64_t feeds = 0;
    int64_t x = 0;
    int pass = 0;
    std::unique_ptr<Page> page;
    bool rasterOnPage = false;
    int lastPageIndex = -1;
    bool sawReset = false, jobEnded = false;
    bool resetAfterPages = false; // a reset since the last page: the job end has begun
    std::vector<int> openFrames;
    OrderCheck order;
    // A stream of only resets and remote blocks (a settings delivery) follows no job header: the order
    // problems it raises are held until a command of a print job shows it is one.
    bool remoteOnly = true;
    std::vector<std::pair<uint64_t, std::string>> heldOrder;

    // The settings sheet: asked for by "AI" commands; its second reset begins the job's end.
    bool sheetResetAfter = false;
    std::string lastTime = "null"; // the last "TI" values
    bool finishing = false;

    // Garbage run and raster command in progress.
    bool inGarbage = false;
    uint64_t garbageOffset = 0, garbageBytes = 0;
    struct Raster {
        bool active = false;
        uint64_t offset = 0;
        int code = 0, bits = 2;
        bool packed = false;
        uint32_t bytes = 0, lines = 0, line = 0;
        int plane = -1, row = 0;
        bool place = false, overshootReported = false, beyondReported = false;
    } raster;
    std::vector<uint8_t> lineBuf;

    Impl(const Model& m, Framing f, PageSink* s) : model(m), framing(f), sink(s) { order.start(kJobHeader); }

    // ---- offsets and reports ----

    uint64_t rawOf(uint64_t dataOffset) const {
        auto it = std::upper_bound(segments.begin(), segments.end(), std::make_pair(dataOffset, UINT64_MAX));
        if (it == segments.begin())
            return dataOffset;
        --it;
        return it->second + (dataOffset - it->first);
    }
    uint64_t here() const { return rawOf(dataBase + pos); }

    void problem(uint64_t offset, const char* kind, const std::string& text) {
        if (job.problems.size() < 10000)
            job.problems.push_back({offset, kind, text});
        else if (job.problems.size() == 10000)
            job.problems.push_back({offset, "limit", "further problems left out"});
    }
    void entry(uint64_t offset, const std::string& name, const std::string& values = "{}") {
        if (job.commands.size() < kMaxCommands)
            job.commands.push_back({offset, name, values});
        else
            ++job.commandsLeftOut;
        if (name == "frame" || name == "text" || (remote && name.size() == 2))
            return;
        const bool remoteFrame = name == "ESC @" || name == "ESC ( R" || name == "remote exit";
        if (remoteOnly && !remoteFrame) {
            remoteOnly = false;
            for (const auto& [at, text] : heldOrder)
                problem(at, "order", text);
            heldOrder.clear();
        }
        if (const char* want = order.see(name)) {
            std::string text = name + " where " + want + " belongs";
            if (remoteOnly)
                heldOrder.emplace_back(offset, std::move(text));
            else
                problem(offset, "order", std::move(text));
        }
    }
    void endGarbage() {
        if (!inGarbage)
            return;
        problem(garbageOffset, "garbage",
                std::to_string(garbageBytes) + " bytes that are no command skipped");
        inGarbage = false;
    }
    void garbage(size_t n) {
        if (!inGarbage) {
            inGarbage = true;
            garbageOffset = here();
            garbageBytes = 0;
        }
        garbageBytes += n;
        pos += n;
    }

    // ---- framing ----

    void data(const uint8_t* p, size_t n, uint64_t raw) {
        if (!n)
            return;
        uint64_t dataEnd = dataBase + buf.size();
        if (segments.empty() || rawOf(dataEnd) != raw)
            segments.push_back({dataEnd, raw});
        buf.insert(buf.end(), p, p + n);
        parse();
    }

    void controlFrame(uint16_t code, uint64_t offset) {
        static constexpr int kOpen[] = {9, 13, 3, 1};
        static constexpr int kClose[] = {10, 14, 4, 2};
        entry(offset, "frame", Obj().num("code", code).done());
        for (size_t i = 0; i < 4; ++i) {
            if (code == kOpen[i]) {
                if (!openFrames.empty())
                    problem(offset, "order",
                            "control frame " + std::to_string(code) + " inside frame " +
                                std::to_string(openFrames.back()));
                openFrames.push_back(code);
                if (code == 1 && page)
                    endPage("job end");
                return;
            }
            if (code == kClose[i]) {
                if (code == 2)
                    jobEnded = true;
                if (openFrames.empty() || openFrames.back() != kOpen[i])
                    problem(offset, "order",
                            "control frame " + std::to_string(code) + " without its frame " +
                                std::to_string(kOpen[i]));
                else
                    openFrames.pop_back();
                return;
            }
        }
        problem(offset, "framing", "unknown control frame code " + std::to_string(code));
    }

    void decideFraming(bool atEnd) {
        const auto& d = detect;
        auto startsWith = [&](std::initializer_list<uint8_t> s) {
            return d.size() >= s.size() && std::equal(s.begin(), s.end(), d.begin());
        };
        bool framed;
        if (framing != Framing::Auto)
            framed = framing == Framing::Framed;
        else if (startsWith({0x1B, 0x40}) || startsWith({0x00, 0x00, 0x00, 0x1B, 0x01}) || startsWith({0x11}))
            framed = false;
        else if (startsWith({0x00, 0x00, 0x09, 0x00}))
            framed = true;
        else if (d.size() >= 2 &&
                 (le16(d.data()) == 0x7FFD || (le16(d.data()) >= 0x8001 && le16(d.data()) <= 0xFFFD)))
            framed = true;
        else {
            if (!d.empty() || !atEnd)
                problem(0, "framing",
                        "the stream begins with neither a frame nor a printer command; read unframed");
            framed = false;
        }
        job.framing = framed ? "framed" : "unframed";
        frameState = framed ? FrameState::Header : FrameState::Raw;
        std::vector<uint8_t> held;
        held.swap(detect);
        rawOffset = 0;
        feedRaw(held.data(), held.size());
    }

    void feed(const uint8_t* p, size_t n) {
        job.bytes += n;
        if (frameState == FrameState::Detect) {
            size_t take = std::min(n, size_t(5) - detect.size());
            detect.insert(detect.end(), p, p + take);
            p += take;
            n -= take;
            if (detect.size() < 5)
                return;
            decideFraming(false);
        }
        feedRaw(p, n);
    }

    void feedRaw(const uint8_t* p, size_t n) {
        while (n) {
            switch (frameState) {
            case FrameState::Detect:
                return;
            case FrameState::Raw:
                data(p, n, rawOffset);
                rawOffset += n;
                return;
            case FrameState::Block: {
                size_t take = std::min<size_t>(n, blockLeft);
                data(p, take, rawOffset);
                rawOffset += take;
                p += take;
                n -= take;
                blockLeft -= static_cast<uint32_t>(take);
                if (!blockLeft)
                    frameState = FrameState::Header;
                break;
            }
            case FrameState::Header:
            case FrameState::Code: {
                if (wordFill == 0)
                    wordOffset = rawOffset;
                word[wordFill++] = *p++;
                --n;
                ++rawOffset;
                if (wordFill < 2)
                    break;
                wordFill = 0;
                uint16_t w = le16(word);
                if (frameState == FrameState::Code) {
                    controlFrame(w, wordOffset - 2);
                    frameState = FrameState::Header;
                } else if (w == 0) {
                    frameState = FrameState::Code;
                } else if (w == 0x7FFD || (w >= 0x8001 && w <= 0xFFFD)) {
                    blockLeft = w == 0x7FFD ? 0x7FFD : w - 0x8000u;
                    frameState = FrameState::Block;
                } else {
                    char b[80];
                    std::snprintf(b, sizeof b, "impossible block header %04X; the rest is read unframed", w);
                    problem(wordOffset, "framing", b);
                    job.framing += ", then unframed";
                    frameState = FrameState::Raw;
                    data(word, 2, wordOffset);
                }
                break;
            }
            }
        }
    }

    // ---- parsing ----

    void parse() {
        while (pos < buf.size()) {
            if (parseOne() == Step::NeedMore)
                break;
        }
        // Keep the buffer short: drop what has been read.
        if (pos > 65536 && pos * 2 > buf.size()) {
            uint64_t newBase = dataBase + pos;
            uint64_t keepRaw = rawOf(newBase);
            buf.erase(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(pos));
            dataBase = newBase;
            pos = 0;
            auto it = std::upper_bound(segments.begin(), segments.end(), std::make_pair(newBase, UINT64_MAX));
            segments.erase(segments.begin(), it);
            segments.insert(segments.begin(), {newBase, keepRaw});
        }
    }

    size_t avail() const { return buf.size() - pos; }
    const uint8_t* at() const { return buf.data() + pos; }

    // A lower-case letter that begins a maintenance command ("tp").
    bool startsMaintenance(uint8_t c) const {
        for (const auto& m : model.maintenance.commands)
            if (uint8_t(m.name[0]) == c)
                return true;
        return false;
    }

    bool startsCommand(uint8_t c) const {
        if (remote)
            return c == 0x1B || (c >= 'A' && c <= 'Z') || startsMaintenance(c);
        return c == 0x1B || c == 0x0D || c == 0x0A || c == 0x0C || c == 0x00 || c == 0x11;
    }

    // A line of text outside a page ended by CR LF NUL, as the settings sheet starts with: the job's
    // text, printed as it stands. Anything else of printable bytes stays garbage.
    static constexpr size_t kMaxTextLine = 256;
    Step textLine(bool& taken) {
        taken = false;
        size_t n = 0;
        while (n < avail() && n < kMaxTextLine && at()[n] >= 0x20 && at()[n] < 0x7F)
            ++n;
        static constexpr uint8_t kEnd[] = {0x0D, 0x0A, 0x00};
        for (size_t k = 0; k < 3; ++k) {
            if (n + k >= avail())
                return n < kMaxTextLine && !finishing ? Step::NeedMore : Step::Done;
            if (at()[n + k] != kEnd[k])
                return Step::Done;
        }
        endGarbage();
        entry(here(), "text", Obj().text("text", at(), n).done());
        if (job.text.empty())
            job.text.assign(reinterpret_cast<const char*>(at()), n);
        pos += n + 3;
        taken = true;
        return Step::Done;
    }

    Step parseOne() {
        if (raster.active)
            return rasterLine();
        uint8_t c = *at();
        if (!remote && !page && c >= 0x20 && c < 0x7F) {
            bool taken = false;
            if (textLine(taken) == Step::NeedMore)
                return Step::NeedMore;
            if (taken)
                return Step::Done;
        }
        if (!startsCommand(c)) {
            size_t n = 1;
            while (n < avail() && !startsCommand(at()[n]))
                ++n;
            garbage(n);
            return Step::Done;
        }
        if (remote && c != 0x1B)
            return remoteCommand();
        switch (c) {
        case 0x00:
        case 0x11: {
            size_t n = 1;
            while (n < avail() && at()[n] == c)
                ++n;
            endGarbage();
            (c ? job.fillers.xon : job.fillers.zeros) += n;
            pos += n;
            return Step::Done;
        }
        case 0x0D:
            endGarbage();
            x = 0;
            ++pos;
            return Step::Done;
        case 0x0A:
            endGarbage();
            entry(here(), "LF");
            ++pos;
            return Step::Done;
        case 0x0C:
            endGarbage();
            // A page start followed by its form feed is a blank page fed out: the page end may come
            // before any raster data.
            if (order.active() && order.whole() && page)
                order.stop();
            entry(here(), "FF");
            // Outside a page it feeds blank paper, as the line feed runs of a page end do.
            if (page) {
                page->ejected = true;
                endPage("form feed");
            }
            ++pos;
            return Step::Done;
        default:
            return escape();
        }
    }

    Step escape() {
        if (avail() < 2)
            return Step::NeedMore;
        uint8_t c = at()[1];
        uint64_t off = here();
        auto shortCommand = [&](size_t n) {
            if (avail() < n)
                return false;
            endGarbage();
            return true;
        };
        switch (c) {
        case 0x40:
            endGarbage();
            entry(off, "ESC @");
            if (remote) {
                problem(off, "order", "reset inside remote mode");
                remote = false;
            }
            if (page)
                endPage("reset");
            if (job.sheet.asked)
                sheetResetAfter = true;
            sawReset = true;
            resetAfterPages = !job.pages.empty();
            pos += 2;
            return Step::Done;
        case 0x55:
        case 0x72:
        case 0x2B: {
            if (!shortCommand(3))
                return Step::NeedMore;
            const auto* c3 = std::find_if(std::begin(kThreeByte), std::end(kThreeByte),
                                          [&](const ThreeByte& t) { return t.code == c; });
            entry(off, c3->name, Obj().num(c3->value, at()[2]).done());
            if (c == 0x72 && at()[2] != 0)
                problem(off, "malformed", "ESC r with " + std::to_string(at()[2]) + " (only 0, black only)");
            pos += 3;
            return Step::Done;
        }
        case 0x00:
            if (!shortCommand(4))
                return Step::NeedMore;
            if (at()[2] != 0 || at()[3] != 0) {
                garbage(1);
                return Step::Done;
            }
            // Outside remote mode it is the end of a header padded with zeros.
            entry(off, "remote exit");
            if (remote && (resetAfterPages || sheetResetAfter))
                jobEnded = true;
            remote = false;
            pos += 4;
            return Step::Done;
        case 0x01:
            if (avail() < sizeof kOjl)
                return Step::NeedMore;
            if (std::memcmp(at(), kOjl, sizeof kOjl) != 0) {
                garbage(1);
                return Step::Done;
            }
            endGarbage();
            ++job.fillers.ojl;
            pos += sizeof kOjl;
            return Step::Done;
        case 0x69:
            if (avail() < 9)
                return Step::NeedMore;
            endGarbage();
            return rasterHeader();
        case 0x28: {
            if (avail() < 5)
                return Step::NeedMore;
            size_t len = le16(at() + 3);
            if (avail() < 5 + len)
                return Step::NeedMore;
            endGarbage();
            extended(at()[2], at() + 5, len, off);
            pos += 5 + len;
            return Step::Done;
        }
        default:
            if (remote) {
                problem(off, "order", "remote mode left without its exit command");
                remote = false;
                return Step::Done;
            }
            garbage(1);
            return Step::Done;
        }
    }

    // ---- 1B 28 commands ----

    void malformed(uint64_t off, char letter, size_t len) {
        problem(off, "malformed",
                std::string("ESC ( ") + letter + " with " + std::to_string(len) + " parameter bytes");
    }

    void extended(uint8_t letter, const uint8_t* p, size_t len, uint64_t off) {
        char l = static_cast<char>(letter);
        std::string name =
            std::string("ESC ( ") + (letter >= 0x20 && letter < 0x7F ? std::string(1, l) : hex(&letter, 1));
        auto want = [&](size_t n) {
            if (len == n)
                return true;
            malformed(off, l, len);
            entry(off, name, Obj().num("size", static_cast<int64_t>(len)).bytes("params", p, len).done());
            return false;
        };
        switch (letter) {
        case 'R':
            if (len == 8 && p[0] == 0 && std::memcmp(p + 1, "REMOTE1", 7) == 0) {
                entry(off, name, Obj().text("mode", p + 1, 7).done());
                if (remote)
                    problem(off, "order", "remote entry inside remote mode");
                remote = true;
                remoteOffset = off;
            } else
                want(SIZE_MAX);
            return;
        case 'G':
            if (want(1)) {
                entry(off, name, Obj().num("mode", p[0]).done());
                haveGraphics = true;
            }
            return;
        case 'U':
            if (len == 1) {
                if (!p[0]) {
                    malformed(off, l, len);
                    return;
                }
                pageUnit = vUnit = hUnit = 3600 / p[0];
                entry(off, name, Obj().num("n", p[0]).num("unit", pageUnit).done());
            } else if (len == 5) {
                int m = le16(p + 3);
                // Each unit must come out as at least one per inch.
                if (!p[0] || !p[1] || !p[2] || m < p[0] || m < p[1] || m < p[2]) {
                    malformed(off, l, len);
                    return;
                }
                pageUnit = m / p[0];
                vUnit = m / p[1];
                hUnit = m / p[2];
                entry(off, name,
                      Obj()
                          .num("base", m)
                          .num("page", pageUnit)
                          .num("vertical", vUnit)
                          .num("horizontal", hUnit)
                          .done());
            } else
                want(SIZE_MAX);
            return;
        case 'i':
            if (len == 1)
                entry(off, name, Obj().num("n", p[0]).done());
            else if (len == 3)
                entry(off, name, Obj().num("a", p[0]).num("b", p[1]).num("c", p[2]).done());
            else
                want(SIZE_MAX);
            return;
        case 'e':
            if (want(2))
                entry(off, name, Obj().num("dot_size", p[1]).done());
            return;
        case 's':
            if (want(1))
                entry(off, name, Obj().num("n", p[0]).done());
            return;
        case 'K':
            if (want(2)) {
                bool edge = rasterOnPage && p[0] == 0;
                entry(off, edge ? "ESC ( K edge" : name, Obj().num("selector", p[0]).num("n", p[1]).done());
                if (edge && p[1] != 1 && p[1] != 2)
                    problem(off, "malformed", "edge command with " + std::to_string(p[1]) + " (1 or 2)");
            }
            return;
        case 'C':
            if (want(4)) {
                int32_t v = le32(p);
                order.start(kPageStart);
                entry(off, name, Obj().num("length", v).done());
                startPage(off, v);
            }
            return;
        case 'S':
            if (want(8)) {
                int32_t w = le32(p), h = le32(p + 4);
                entry(off, name, Obj().num("width", w).num("length", h).done());
                if (!page)
                    problem(off, "order", "paper size outside a page");
                else
                    setPageSize(off, w, h);
            }
            return;
        case 'l':
            if (want(4)) {
                left = le32(p);
                entry(off, name, Obj().num("left", left).done());
            }
            return;
        case 'c':
            if (want(8)) {
                top = le32(p);
                entry(off, name, Obj().num("top", top).num("bottom", le32(p + 4)).done());
            }
            return;
        case 'j':
            if (want(1))
                entry(off, name, Obj().num("n", p[0]).done());
            return;
        case 'D':
            if (want(4)) {
                int base = le16(p);
                entry(off, name,
                      Obj()
                          .num("base", base)
                          .num("vertical", p[2] ? base / p[2] : 0)
                          .num("horizontal", p[3] ? base / p[3] : 0)
                          .done());
                if (!p[2] || !p[3] || !base) {
                    problem(off, "malformed", "resolution with a zero divisor");
                    return;
                }
                dVert = base / p[2];
                dHoriz = base / p[3];
                haveD = true;
            }
            return;
        case 'm':
            if (want(1)) {
                modeKey = p[0];
                entry(off, name, Obj().num("method", modeKey).done());
                haveMode = true;
                auto it = model.headStart.find(modeKey);
                if (it == model.headStart.end()) {
                    problem(off, "malformed",
                            "print method " + std::to_string(modeKey) +
                                " has no head start in the model; 0 taken");
                    headStart = 0;
                } else
                    headStart = it->second;
            }
            return;
        case 'f':
            if (len >= 1 && p[0] == 1)
                entry(off, name,
                      Obj()
                          .num("entries", static_cast<int64_t>(len - 1))
                          .bytes("table", p + 1, len - 1)
                          .done());
            else
                want(SIZE_MAX);
            return;
        case 'd':
            if (len == 0x7FFF && std::all_of(p, p + len, [](uint8_t b) { return b == 0; })) {
                ++job.fillers.pads;
                return;
            }
            if (want(1)) {
                entry(off, "start marker", Obj().num("n", p[0]).done());
                if (p[0] != 0)
                    problem(off, "malformed", "start marker with " + std::to_string(p[0]));
            }
            return;
        case 'v':
            if (want(4)) {
                int32_t v = le32(p);
                entry(off, v ? "feed" : "repeat feed", Obj().num("feed", v).done());
                feeds += v;
                ++pass;
                if (!page)
                    problem(off, "order", "feed outside a page");
            }
            return;
        case '$':
            if (want(4)) {
                int32_t v = le32(p);
                order.stop();
                entry(off, "position", Obj().num("x", v).done());
                if (v <= 0)
                    problem(off, "malformed", "position " + std::to_string(v) + " (never sent below 1)");
                x = v;
            }
            return;
        default:
            entry(off, name,
                  Obj()
                      .num("size", static_cast<int64_t>(len))
                      .bytes("params", p, std::min<size_t>(len, 64))
                      .done());
            problem(off, "unknown",
                    "unknown command " + name + " with " + std::to_string(len) + " parameter bytes");
            return;
        }
    }

    // ---- remote mode ----

    Step remoteCommand() {
        if (avail() < 4)
            return Step::NeedMore;
        const uint8_t* p = at();
        uint64_t off = here();
        // Maintenance commands may have a lower-case second letter ("tp").
        if (!(p[1] >= 'A' && p[1] <= 'Z') && !model.maintenance.find(std::string(reinterpret_cast<const char*>(p), 2))) {
            garbage(1);
            return Step::Done;
        }
        size_t len = le16(p + 2);
        if (avail() < 4 + len)
            return Step::NeedMore;
        endGarbage();
        std::string name(reinterpret_cast<const char*>(p), 2);
        remoteValues(name, p + 4, len, off);
        pos += 4 + len;
        return Step::Done;
    }

    void remoteValues(const std::string& name, const uint8_t* p, size_t len, uint64_t off) {
        // "AI" of three parameter bytes asks for the settings sheet; of two it is the AID nozzle check.
        const MaintenanceCommand* m = name == "AI" && len == 3 ? nullptr : model.maintenance.find(name);
        if (m != nullptr) {
            MaintenanceEntry e;
            e.offset = off;
            e.name = name;
            std::string problemText;
            const std::string values = maintenanceValues(*m, p, len, e, problemText);
            if (values.empty()) {
                entry(off, name, Obj().bytes("params", p, len).done());
                problem(off, "malformed", "remote " + problemText);
                return;
            }
            entry(off, name, values);
            if (name == "PS" && len == 2)
                patternPage(off, p[1]);
            if (name == "NC" && len == 2)
                nozzlePage(off, p[1]);
            if (name == "BP" && len == 3)
                alignPage(off, p[1], p[2], -1);
            if (name == "CM" && len == 2)
                cutterMedia = p[1];
            if (name == "CP" && len == 2)
                alignPage(off, 0, 0, p[1]);
            job.maintenance.push_back(std::move(e));
            return;
        }
        // The settings manager's "EX" settings are kept beside the maintenance commands the served
        // printer applies; the vocabulary does not name them, so nothing counts them.
        if (name == "EX") {
            MaintenanceEntry e;
            e.offset = off;
            e.name = name;
            e.parameters.assign(p, p + len);
            job.maintenance.push_back(std::move(e));
        }
        const RemoteRow* row = nullptr;
        for (const auto& s : kRemote)
            if (name == s.name)
                row = &s;
        Obj o;
        o.num("size", static_cast<int64_t>(len));
        if (!row) {
            entry(off, name, o.done());
            problem(off, "unknown",
                    "unknown remote command " + name + " with " + std::to_string(len) + " bytes");
            return;
        }
        if (len < row->minLength) {
            entry(off, name, o.bytes("params", p, len).done());
            problem(off, "malformed", "remote " + name + " with " + std::to_string(len) + " parameter bytes");
            return;
        }
        auto textUpToNul = [](const uint8_t* s, size_t n) {
            size_t k = 0;
            while (k < n && s[k])
                ++k;
            return k;
        };
        if (name == "TI") {
            o.num("year", p[1] << 8 | p[2])
                .num("month", p[3])
                .num("day", p[4])
                .num("hour", p[5])
                .num("minute", p[6])
                .num("second", p[7]);
            lastTime = Obj()
                           .num("year", p[1] << 8 | p[2])
                           .num("month", p[3])
                           .num("day", p[4])
                           .num("hour", p[5])
                           .num("minute", p[6])
                           .num("second", p[7])
                           .done();
        } else if (name == "AI") {
            // The settings sheet with this kind of values: 0 the printer ID, 1-3 option information.
            o.num("kind", p[2]);
            if (!job.sheet.asked) {
                // A sheet job has no print job header to check.
                job.sheet.asked = true;
                order.stop();
                heldOrder.clear();
            }
            job.sheet.kinds.push_back(p[2]);
        } else if (name == "JS" || name == "JU") {
            o.text("name", p + 2, textUpToNul(p + 2, len - 2));
        } else if (name == "JH") {
            o.num("kind", p[1]).num("value", le32(p + 2)).text("text", p + 6, textUpToNul(p + 6, len - 6));
        } else if (name == "HD") {
            o.num("kind", p[1]).text("text", p + 2, len - 2);
        } else if (name == "MI") {
            o.num("n", p[1]);
            if (len >= 4)
                o.num("p", p[2]).num("q", p[3]);
        } else if (name == "EX") {
            uint8_t code = p[4];
            bool known = false;
            for (const auto& e : kExCodes)
                if (e.code == code) {
                    known = true;
                    if (len != e.length)
                        problem(off, "malformed",
                                "remote EX " + hex(&code, 1) + " with " + std::to_string(len) + " bytes");
                }
            o.raw("code", "\"" + hex(&code, 1) + "\"");
            // The settings codes of two value bytes are listed with both.
            if (code == 0x1A || len == 7)
                o.bytes("values", p + 5, len - 5);
            else
                o.num("n", p[5]);
            if (!known)
                problem(off, "unknown", "remote EX with code " + hex(&code, 1));
        } else if (name == "DN") {
            int copies = le16(p + 1);
            o.num("copies", copies);
            job.copies = copies;
        } else if (name == "SN") {
            const uint8_t* b = p + 2;
            unsigned sum = 0;
            for (int i = 0; i < 22; ++i)
                sum += b[i];
            sum &= 0xFFFF;
            unsigned sent = le16(b + 22);
            o.num("s", p[1]).bytes("block", b, 24).num("sum", sent).boolean("sum_ok", sum == sent);
            if (sum != sent)
                problem(off, "malformed",
                        "remote SN sum " + std::to_string(sent) + " where the block adds up to " +
                            std::to_string(sum));
        } else if (name == "US") {
            o.num("a", p[1]).num("b", p[2]);
        } else if (name == "FP") {
            o.num("h", p[1]).num("l", p[2]);
        } else if (name == "DR") {
            o.num("code", p[1]).num("value", le16(p + 2));
        } else if (name == "MT") {
            o.num("n", p[2]);
        } else if (name == "MS") {
            o.num("e", p[2]).num("f", p[3]).num("width", le16(p + 4)).num("length", le16(p + 6));
            const auto* media = std::find_if(std::begin(kMediaCodes), std::end(kMediaCodes),
                                             [&](const MediaCode& c) { return c.e == p[2] && c.f == p[3]; });
            o.raw("media", media == std::end(kMediaCodes) ? "null" : std::to_string(media->media));
        } else if (name == "CO") {
            o.num("kind", p[2]).num("resolution", p[3]).num("value", le32(p + 4));
        } else if (name == "BB") {
            o.num("a", p[1]).num("b", p[3]);
        } else if (name == "BC") {
            o.num("selector", p[1]).num("n", p[2]);
        } else if (name == "CG") {
            int further = le16(p + 1);
            o.num("copies", further);
            if (lastPageIndex >= 0)
                job.pages[static_cast<size_t>(lastPageIndex)].copies = further + 1;
            else
                problem(off, "order", "remote CG before any page");
        } else if (name == "CE" || name == "LD" || name == "JE") {
            if (name == "JE")
                jobEnded = true;
        } else {
            // Commands of one value byte after the leading zero.
            o.num("n", p[1]);
        }
        if (len > row->minLength && name != "JS" && name != "JU" && name != "JH" && name != "HD" &&
            name != "EX")
            o.bytes("extra", p + row->minLength, len - row->minLength);
        entry(off, name, o.done());
    }

    // ---- pages ----

    // The print start pattern: numbered marks 40 dots apart, mark s (the stored start position, item
    // 10 + pattern) on the first printed line, the marks before it cut off. Marks are bars across the
    // page (the vertical start) or down it (the horizontal start), each with its number in 7-dot
    // digits scaled by 4 beside it.
    void patternPage(uint64_t off, int pattern) {
        if (pattern > 4)
            return;
        if (page)
            endPage("print start pattern");
        const bool vertical = pattern < 3;
        const int marks = vertical ? 13 : 7;
        int stored = vertical ? 7 : 4;
        if (settings)
            if (auto it = settings->find(10 + pattern); it != settings->end() && it->second >= 1)
                stored = it->second;
        page = std::make_unique<Page>();
        page->number = static_cast<int>(job.pages.size()) + 1;
        page->offset = off;
        page->pageUnit = page->hUnit = page->vUnit = 360;
        page->widthDots = 720, page->lengthDots = 720;
        size_t black = 0;
        for (size_t i = 0; i < model.inks.size(); ++i) {
            page->planes.push_back({model.inks[i].name, static_cast<int>(i), {}, {}});
            if (model.inks[i].name == "black")
                black = i;
        }
        if (page->planes.empty())
            page->planes.push_back({"K", -1, {}, {}});
        Plane& pl = page->planes[black];
        pl.rows.assign(720, std::vector<uint8_t>(720, 0));
        auto dot = [&](int64_t px, int64_t py) {
            if (px >= 0 && py >= 0 && px < 720 && py < 720 && !pl.rows[size_t(py)][size_t(px)]) {
                pl.rows[size_t(py)][size_t(px)] = 3;
                ++pl.dots[3];
            }
        };
        // 3 x 5 digits, rows top first, bit 2 the left column.
        static constexpr uint8_t kDigits[10][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7},
                                                   {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1},
                                                   {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
        auto digit = [&](int d, int64_t left, int64_t top) {
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 3; ++c)
                    if (kDigits[d][r] >> (2 - c) & 1)
                        for (int k = 0; k < 16; ++k)
                            vertical ? dot(left + c * 4 + k % 4, top + r * 4 + k / 4)
                                     : dot(top + r * 4 + k / 4, left + c * 4 + k % 4);
        };
        for (int m = 1; m <= marks; ++m) {
            const int64_t at = 8 + int64_t(m - stored) * 40; // along the paper
            for (int64_t along = at; along < at + 4; ++along)
                for (int64_t across = 80; across < 400; ++across)
                    vertical ? dot(across, along) : dot(along, across);
            if (m >= 10)
                digit(m / 10, 8, at - 8);
            digit(m % 10, 24, at - 8);
        }
        page->ejected = true;
        endPage("print start pattern");
    }

    // The nozzle check page: a line per nozzle, the clogged ones left blank (head_state.h).
    void nozzlePage(uint64_t off, int pattern) {
        if (pattern > 1)
            return;
        if (page)
            endPage("nozzle check");
        page = std::make_unique<Page>();
        page->number = static_cast<int>(job.pages.size()) + 1;
        page->offset = off;
        nozzleCheckPage(model, model.nozzleCheck, head, pattern, *page, job.nozzleCheck);
        endPage("nozzle check");
    }

    // The alignment pages (align_pages.h): a gap pattern, or (step >= 0) the cutter's marks.
    void alignPage(uint64_t off, int pattern, int block, int step) {
        static const AlignView none;
        const AlignView& view = align ? *align : none;
        auto next = std::make_unique<Page>();
        if (step >= 0) {
            const int media = cutterMedia >= 0 ? cutterMedia : view.kept ? view.kept->media() : 0;
            cutterPatternPage(model, view, media, step, *next, job.alignment);
        } else if (!gapPatternPage(model, view, pattern, block, *next, job.alignment)) {
            problem(off, "malformed", "no gap pattern " + std::to_string(pattern) + " block " + std::to_string(block));
            return;
        }
        if (page)
            endPage("alignment pattern");
        page = std::move(next);
        page->number = static_cast<int>(job.pages.size()) + 1;
        page->offset = off;
        endPage("alignment pattern");
    }

    void startPage(uint64_t off, int32_t length) {
        if (page)
            endPage("next page");
        page = std::make_unique<Page>();
        resetAfterPages = false;
        jobEnded = false;
        page->number = static_cast<int>(job.pages.size()) + 1;
        page->offset = off;
        if (!pageUnit) {
            problem(off, "order", "page before any unit command; 360 per inch taken");
            pageUnit = vUnit = hUnit = 360;
        }
        if (!haveGraphics)
            problem(off, "order", "page before the graphics mode command");
        page->pageUnit = pageUnit;
        page->hUnit = hUnit;
        page->vUnit = vUnit;
        page->lengthDots = static_cast<int64_t>(length) * vUnit / pageUnit;
        feeds = 0;
        x = 0;
        pass = 0;
        rasterOnPage = false;
        haveD = haveMode = false;
        for (size_t i = 0; i < model.inks.size(); ++i)
            page->planes.push_back({model.inks[i].name, static_cast<int>(i), {}, {}});
        if (length <= 0) {
            problem(off, "page", "page length " + std::to_string(length));
            page->lengthDots = 0;
        }
        checkPaper(off, 0, length);
    }

    void setPageSize(uint64_t off, int32_t w, int32_t h) {
        if (w <= 0 || h <= 0) {
            problem(off, "page", "paper size " + std::to_string(w) + " x " + std::to_string(h));
            return;
        }
        page->widthDots = static_cast<int64_t>(w) * hUnit / pageUnit;
        page->lengthDots = static_cast<int64_t>(h) * vUnit / pageUnit;
        checkPaper(off, w, h);
    }

    void checkPaper(uint64_t off, int64_t w, int64_t h) {
        if (w > model.maxWidthInches * pageUnit || h > model.maxLengthInches * pageUnit) {
            if (!page->refused)
                problem(off, "page", "page larger than the model's largest paper: refused");
            page->refused = true;
        }
    }

    int64_t maxWidthDots() const { return static_cast<int64_t>(model.maxWidthInches * hUnit); }
    int64_t maxLengthDots() const { return static_cast<int64_t>(model.maxLengthInches * vUnit); }

    void endPage(const char* why) {
        Page& pg = *page;
        if (!pg.ejected && rasterOnPage)
            problem(pg.offset, "order", std::string("page ended by ") + why + " without a form feed");
        if (pg.widthDots <= 0) {
            int64_t widest = 0;
            for (const auto& pl : pg.planes)
                for (const auto& r : pl.rows)
                    widest = std::max<int64_t>(widest, static_cast<int64_t>(r.size()));
            pg.widthDots = widest;
        }
        // Dots past the page's edges that lay inside the largest paper.
        for (const auto& pl : pg.planes)
            for (size_t y = 0; y < pl.rows.size(); ++y) {
                const auto& r = pl.rows[y];
                for (size_t xx = 0; xx < r.size(); ++xx)
                    if (r[xx] && (static_cast<int64_t>(y) >= pg.lengthDots ||
                                  static_cast<int64_t>(xx) >= pg.widthDots))
                        ++pg.outside;
            }
        if (sink && !pg.refused)
            sink->page(pg);
        for (auto& pl : pg.planes)
            pl.rows.clear();
        job.pages.push_back(std::move(pg));
        lastPageIndex = static_cast<int>(job.pages.size()) - 1;
        page.reset();
        rasterOnPage = false;
        raster.place = false; // a control frame can end the page inside a raster command
    }

    // ---- raster ----

    Step rasterHeader() {
        const uint8_t* p = at();
        uint64_t off = here();
        Raster r;
        r.offset = off;
        r.code = p[2];
        r.packed = p[3] != 0;
        r.bits = p[4];
        r.bytes = le16(p + 5);
        r.lines = le16(p + 7);
        order.stop();
        entry(off, "raster",
              Obj()
                  .num("colour", r.code)
                  .num("packed", p[3])
                  .num("bits", r.bits)
                  .num("bytes", r.bytes)
                  .num("lines", r.lines)
                  .num("pass", pass)
                  .num("x", x)
                  .done());
        pos += 9;
        if (p[3] > 1 || (r.bits != 1 && r.bits != 2 && r.bits != 3)) {
            problem(off, "raster",
                    "raster command with packed flag " + std::to_string(p[3]) + " and bits " +
                        std::to_string(r.bits) + ": skipped");
            return Step::Done;
        }
        if (r.bytes > kRasterLimit || r.lines > kRasterLimit) {
            problem(off, "raster", "raster size above 32767: skipped");
            return Step::Done;
        }
        r.active = r.lines > 0;
        if (!page)
            problem(off, "raster", "raster data outside a page");
        else if (!haveD || !haveMode)
            problem(off, "order", "raster data before the resolution and print method of the page");
        r.place = page && !page->refused;
        auto it = model.codes.find(r.code);
        if (page) {
            if (it != model.codes.end()) {
                r.plane = it->second.ink;
                r.row = it->second.row;
            } else {
                std::string nm = "code-" + std::to_string(r.code);
                int found = -1;
                for (size_t i = 0; i < page->planes.size(); ++i)
                    if (page->planes[i].name == nm)
                        found = static_cast<int>(i);
                if (found < 0 && page->planes.size() >= kMaxPlanes) {
                    problem(off, "raster",
                            "colour code " + std::to_string(r.code) +
                                " is no ink of the model, and too many such codes: not printed");
                    r.place = false;
                    found = 0;
                } else if (found < 0) {
                    problem(off, "raster",
                            "colour code " + std::to_string(r.code) + " is no ink of the model");
                    page->planes.push_back({nm, -1, {}, {}});
                    found = static_cast<int>(page->planes.size()) - 1;
                }
                r.plane = found;
                r.row = 0;
            }
            rasterOnPage = true;
        }
        if (r.lines > static_cast<uint32_t>(model.nozzlesPerRow))
            problem(off, "raster",
                    std::to_string(r.lines) + " lines for a row of " + std::to_string(model.nozzlesPerRow) +
                        " nozzles; the rest is not printed");
        raster = r;
        if (!raster.active)
            return closeRaster();
        return Step::Done;
    }

    Step closeRaster() {
        raster.active = false; // no lines: the carriage return is read as one
        return Step::Done;
    }

    Step rasterLine() {
        Raster& r = raster;
        if (r.line >= r.lines) {
            // Every line is in: the carriage return must follow.
            if (*at() == 0x0D) {
                ++pos;
                x = 0;
            } else
                problem(here(), "raster", "raster command without its closing carriage return");
            r.active = false;
            return Step::Done;
        }
        size_t consumed = 0;
        bool overshoot = false, reserved = false;
        if (r.packed) {
            if (!unpackLine(at(), avail(), r.bytes, lineBuf, consumed, overshoot, reserved))
                return Step::NeedMore;
        } else {
            if (avail() < r.bytes)
                return Step::NeedMore;
            lineBuf.assign(at(), at() + r.bytes);
            consumed = r.bytes;
        }
        if ((overshoot || reserved) && !r.overshootReported) {
            problem(here(), "raster", overshoot ? "packed line runs past its length" : "packed code 0x80");
            r.overshootReported = true;
        }
        uint64_t lineOffset = here();
        pos += consumed;
        if (r.place && r.line < static_cast<uint32_t>(model.nozzlesPerRow))
            placeLine(lineOffset);
        ++r.line;
        if (r.line >= r.lines && avail() == 0)
            return Step::NeedMore;
        return Step::Done;
    }

    void placeLine(uint64_t lineOffset) {
        Raster& r = raster;
        Page& pg = *page;
        Plane& pl = pg.planes[static_cast<size_t>(r.plane)];
        int n = dHoriz > 0 && hUnit >= dHoriz ? hUnit / dHoriz : 1;
        int s = dVert > 0 && vUnit >= dVert ? vUnit / dVert : 1;
        // Lines count from the paper's top edge. The top margin (c) only says how far above the edge the
        // head may print: the encoder sends minus its margin adjustment there and a bottom margin of the
        // page's own length, so a page's first line belongs at the edge, not at the margin.
        int64_t y = headStart + feeds + r.row + static_cast<int64_t>(r.line) * s;
        int64_t x0 = left * hUnit / pageUnit + x;
        int perByte = r.bits == 1 ? 8 : 4;
        int64_t maxW = maxWidthDots(), maxL = maxLengthDots();
        for (size_t b = 0; b < lineBuf.size(); ++b) {
            uint8_t byte = lineBuf[b];
            if (!byte)
                continue;
            for (int k = 0; k < perByte; ++k) {
                int v = r.bits == 1 ? (byte >> (7 - k) & 1) * 3 : byte >> (6 - 2 * k) & 3;
                if (!v)
                    continue;
                int64_t dx = x0 + (static_cast<int64_t>(b) * perByte + k) * n;
                ++pl.dots[v];
                if (y < 0 || dx < 0 || y >= maxL || dx >= maxW) {
                    ++pg.outside;
                    continue;
                }
                auto yy = static_cast<size_t>(y), xx = static_cast<size_t>(dx);
                if (pl.rows.size() <= yy)
                    pl.rows.resize(yy + 1);
                auto& row = pl.rows[yy];
                if (row.size() <= xx)
                    row.resize(xx + 1);
                if (row[xx]) {
                    if (pg.firstCollisions.size() < kMaxCollisions)
                        pg.firstCollisions.push_back({pl.name, dx, y, pass, lineOffset});
                    ++pg.collisions;
                }
                row[xx] = static_cast<uint8_t>(row[xx] | v);
            }
        }
    }

    // ---- end of stream ----

    void finish(bool whole) {
        finishing = true;
        if (frameState == FrameState::Detect)
            decideFraming(true);
        parse();
        if (frameState == FrameState::Block || frameState == FrameState::Code || wordFill)
            problem(rawOffset, "truncated", "the stream ends inside a block or frame");
        if (raster.active) {
            problem(raster.offset, "truncated", "the stream ends inside a raster command");
            raster.active = false;
        }
        endGarbage();
        if (pos < buf.size())
            problem(here(), "truncated",
                    "the stream ends inside a command (" + std::to_string(buf.size() - pos) + " bytes left)");
        if (remote)
            problem(remoteOffset, "truncated", "remote mode is not left");
        if (page)
            endPage("the end of the stream");
        for (int f : openFrames)
            problem(rawOffset, "order", "control frame " + std::to_string(f) + " is not closed");
        if (!sawReset)
            problem(0, "order", "no reset command in the stream");
        if (job.sheet.asked)
            job.sheet.time = lastTime;
        job.complete = whole && !remote && jobEnded;
        if (whole && !jobEnded)
            problem(rawOffset, "order", "the job ends without its job end command");
    }
};

Decoder::Decoder(const Model& model, Framing framing, PageSink* sink)
    : impl_(new Impl(model, framing, sink)) {}
Decoder::~Decoder() {
    delete impl_;
}
void Decoder::settings(const std::map<int, int>* items) {
    impl_->settings = items;
}
void Decoder::alignment(const AlignView* view) { impl_->align = view; }

void Decoder::head(const Head* h) {
    impl_->head = h;
}
void Decoder::feed(const uint8_t* data, size_t size) {
    impl_->feed(data, size);
}
void Decoder::finish(bool whole) {
    impl_->finish(whole);
}
const JobSummary& Decoder::summary() const {
    return impl_->job;
}

} // namespace sim
