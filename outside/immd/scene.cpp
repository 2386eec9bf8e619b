/*
 * Turns lines of text into calls on the render module and gathers what the module draws.
 * Scene::run splits a line into Words, finds the entry by ordinal, and lets the entry's function
 * type choose the invoke overload that reads the arguments. A "surface" line has to come first,
 * because it creates the context handed to the other entries and sizes the page. The module
 * answers through Scene::sink, which copies each delivered unit into that page and records whether
 * it arrived as expected. DeliveredPage::writePng then turns the collected pixels into a PNG.
 */
#include "scene.h"

#include "vkr/png.h"

#include <charconv>
#include <cstring>
#include <sstream>

namespace immd {

namespace {

// Travels in the same return value as the module's own results, so it marks lines that run itself
// turned down.
constexpr uint16_t kUnreadable = 0xFFFF;

// The position found here also indexes Entries::fn, because bind fills that array in table order.
int indexOf(uint16_t ordinal) {
    for (int i = 0; i < 65; ++i)
        if (ImmdOrdinalTable[i] == ordinal)
            return i;
    return -1;
}

// The words of a line after its first.
struct Words {
    std::vector<std::string> w;
    size_t at = 0;
    // Once false it stays false, so a caller can read several values and test it a single time at
    // the end.
    bool ok = true;
    bool more() const { return at < w.size(); }
    // Reads "0x1F" as 31 and "-5" as -5. A word with trailing characters, such as "12a", or one
    // too large for 64 bits clears ok, as does a missing word, which reads as 0.
    int64_t integer() {
        if (!more()) {
            ok = false;
            return 0;
        }
        const std::string& s = w[at++];
        int64_t v = 0;
        int base = s.rfind("0x", 0) == 0 ? 16 : 10;
        const char* b = s.data() + (base == 16 ? 2 : 0);
        auto r = std::from_chars(b, s.data() + s.size(), v, base);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size())
            ok = false;
        return v;
    }
    double real() {
        if (!more()) {
            ok = false;
            return 0;
        }
        try {
            // stod throws when the word does not start with a number or is out of range; the catch
            // turns that into ok = false.
            return std::stod(w[at++]);
        } catch (...) {
            ok = false;
            return 0;
        }
    }
    // Two digits make a byte, so "0aff" gives 0x0A, 0xFF. An odd digit at the end yields no byte
    // and clears ok.
    std::vector<uint8_t> hex() {
        std::vector<uint8_t> out;
        if (!more()) {
            ok = false;
            return out;
        }
        const std::string& s = w[at++];
        if (s.size() % 2)
            ok = false;
        for (size_t i = 0; i + 1 < s.size(); i += 2) {
            unsigned v = 0;
            auto r = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
            if (r.ec != std::errc())
                ok = false;
            out.push_back(uint8_t(v));
        }
        return out;
    }
    // Takes everything left on the line, so fixed values such as a run have to be read before it.
    std::vector<int32_t> rest() {
        std::vector<int32_t> v;
        while (more())
            v.push_back(int32_t(integer()));
        return v;
    }
};

// A bitmap whose hex rows are checked against its size, so a scene cannot make the module read past them.
bool readBitmap(Words& in, ImmdBitmap& bm, std::vector<uint8_t>& data) {
    bm.bitCode = uint32_t(in.integer());
    bm.width = uint32_t(in.integer());
    bm.height = uint32_t(in.integer());
    data = in.hex();
    bm.bytesPerLine = uint32_t(ImmdLeastBytesPerLine(bm.width, bm.bitCode));
    // Points into the caller's vector, which must stay alive and unchanged until the module call
    // has returned.
    bm.bits = data.data();
    // The product is formed in 64 bits; in 32 bits, 65536 bytes by 65536 rows would wrap to 0 and
    // pass the check.
    return in.ok && uint64_t(bm.bytesPerLine) * bm.height <= data.size();
}

// Needed only so that the switch in run compiles for every table row; run turns ordinal 1000 away
// before reaching it.
uint16_t invoke(ImmdCreateContextFn, Words&, void*) {
    return kUnreadable; // made by "surface"
}

// Defines one overload per entry type. Entries sharing a type share its argument reading, and a
// new type in the table needs an overload here.
#define IMMD_SIMPLE(type) uint16_t invoke(type f, [[maybe_unused]] Words& in, [[maybe_unused]] void* c)

IMMD_SIMPLE(ImmdContextFn) {
    return f(c);
}
IMMD_SIMPLE(ImmdValueFn) {
    return f(uint32_t(in.integer()), c);
}
IMMD_SIMPLE(ImmdPointFn) {
    // Reads into variables first because declarators run left to right, whereas the order of
    // function arguments is unspecified and could swap x and y.
    int32_t x = int32_t(in.integer()), y = int32_t(in.integer());
    return f(x, y, c);
}
IMMD_SIMPLE(ImmdPoint16Fn) {
    int16_t x = int16_t(in.integer()), y = int16_t(in.integer());
    return f(x, y, c);
}
IMMD_SIMPLE(ImmdPointsFn) {
    auto v = in.rest();
    // The count is in points, not values: five numbers pass a count of 2, and the fifth is not
    // counted.
    return f(v.data(), uint32_t(v.size() / 2), c);
}
IMMD_SIMPLE(ImmdPoints16Fn) {
    auto v = in.rest();
    // Each value is cut to 16 bits, so 70000 arrives as 4464.
    std::vector<int16_t> s(v.begin(), v.end());
    return f(s.data(), uint32_t(s.size() / 2), c);
}
IMMD_SIMPLE(ImmdShapeFn) {
    auto v = in.rest();
    // Short lists are filled up with zeros without clearing ok, and values after the fifth are
    // dropped.
    v.resize(5);
    return f(v.data(), c);
}
IMMD_SIMPLE(ImmdRectFn) {
    int32_t v[4];
    for (auto& x : v)
        x = int32_t(in.integer());
    return f(v[0], v[1], v[2], v[3], c);
}
IMMD_SIMPLE(ImmdRoundRectFn) {
    int32_t v[6];
    for (auto& x : v)
        x = int32_t(in.integer());
    return f(v[0], v[1], v[2], v[3], v[4], v[5], c);
}
IMMD_SIMPLE(ImmdLineRunFn) {
    uint32_t run = uint32_t(in.integer());
    auto v = in.rest();
    return f(v.data(), uint32_t(v.size() / 2), run, c);
}
IMMD_SIMPLE(ImmdLineRun16Fn) {
    uint32_t run = uint32_t(in.integer());
    auto v = in.rest();
    std::vector<int16_t> s(v.begin(), v.end());
    return f(s.data(), uint32_t(s.size() / 2), run, c);
}
// Same type as a line run: told apart by ordinal.
uint16_t invokeDash(ImmdDashFn f, Words& in, void* c) {
    auto v = in.rest();
    // Counts single lengths, not pairs; the third argument is fixed at 0 and cannot be set from a
    // scene.
    return f(v.data(), uint32_t(v.size()), 0, c);
}
IMMD_SIMPLE(ImmdColorFn) {
    int64_t r = in.integer(), g = in.integer(), b = in.integer();
    // The fourth value may be left out and then counts as 0.
    uint32_t which = in.more() ? uint32_t(in.integer()) : 0;
    return f(uint8_t(r), uint8_t(g), uint8_t(b), which, c);
}
IMMD_SIMPLE(ImmdBrushFn) {
    uint32_t mode = uint32_t(in.integer());
    // A line holding only the mode passes a null pattern; anything after the mode must be a
    // complete bitmap.
    if (!in.more())
        return f(nullptr, mode, c);
    ImmdBitmap bm{};
    std::vector<uint8_t> data;
    if (!readBitmap(in, bm, data))
        return kUnreadable;
    return f(&bm, mode, c);
}
IMMD_SIMPLE(ImmdTransformFn) {
    PageTransform t{};
    int32_t* v[] = {&t.m11, &t.m12, &t.m21, &t.m22, &t.dx, &t.dy};
    for (auto* p : v)
        *p = int32_t(in.integer());
    return f(&t, c);
}
IMMD_SIMPLE(ImmdScaleFn) {
    return f(float(in.real()), c);
}
IMMD_SIMPLE(ImmdClipPathFn) {
    return f(uint32_t(in.integer()), 0, c);
}
IMMD_SIMPLE(ImmdStretchFn) {
    int32_t v[4];
    for (auto& x : v)
        x = int32_t(in.integer());
    ImmdBitmap bm{};
    std::vector<uint8_t> data;
    if (!readBitmap(in, bm, data))
        return kUnreadable;
    return f(&bm, v[0], v[1], v[2], v[3], c);
}
IMMD_SIMPLE(ImmdBitBlockFn) {
    int32_t x = int32_t(in.integer()), y = int32_t(in.integer());
    ImmdBitBlock b{};
    b.width = uint32_t(in.integer());
    b.lines = uint32_t(in.integer());
    std::vector<uint8_t> data = in.hex();
    // One bit a pixel, rounded up to whole bytes: a width of 9 takes 2 bytes a row.
    b.bytesPerLine = (b.width + 7) / 8;
    b.bitCode = 1;
    b.bits = data.data();
    if (!in.ok || uint64_t(b.bytesPerLine) * b.lines > data.size())
        return kUnreadable;
    return f(&b, x, y, 0, c);
}
IMMD_SIMPLE(ImmdPaletteFn) {
    std::vector<uint32_t> entries;
    while (in.more()) {
        uint32_t rgb = uint32_t(in.integer());
        // Bitmap-block order: blue, green, red, 0 in memory.
        uint8_t q[4] = {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0};
        uint32_t e;
        // Copying the bytes fixes their order in memory whatever the host's byte order: 0x112233
        // is stored as 33 22 11 00.
        std::memcpy(&e, q, 4);
        entries.push_back(e);
    }
    return f(entries.data(), uint32_t(entries.size()), c);
}
IMMD_SIMPLE(ImmdUnsupportedFn) {
    return f();
}
#undef IMMD_SIMPLE

} // namespace

bool Entries::bind(const std::function<void*(uint16_t)>& lookup) {
    bool all = true;
    for (int i = 0; i < 65; ++i) {
        // Goes on after a miss, so fn holds every entry that was found and null for the rest.
        fn[i] = lookup(ImmdOrdinalTable[i]);
        all = all && fn[i];
    }
    return all;
}

void* Entries::at(uint16_t ordinal) const {
    int i = indexOf(ordinal);
    return i < 0 ? nullptr : fn[i];
}

bool DeliveredPage::writePng(const std::filesystem::path& path) const {
    std::vector<uint32_t> argb(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        uint32_t p = pixels[i];
        // Swaps red and blue and makes the pixel opaque: 0x00112233 becomes 0xFF332211.
        argb[i] = 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
    }
    return vkr::png::write(path, width, height, argb);
}

Scene::~Scene() {
    // Ends a context that no "destroy" line has ended; the Entries object and the module behind it
    // must outlive the Scene.
    if (context_)
        reinterpret_cast<ImmdContextFn>(entries_.at(1001))(context_);
}

int Scene::sink(uint16_t kind, uint16_t index, const uint8_t* bits, uint32_t value, void* user,
                const ImmdBandRect* rect) {
    auto* s = static_cast<Scene*>(user);
    DeliveredPage& p = s->page;
    // The refused unit is neither recorded nor copied, and the flag resets itself, so only one
    // unit is refused.
    if (p.failNext) {
        p.failNext = false;
        return 0;
    }
    p.units.push_back(index);
    p.kinds.push_back(kind);
    // Units are 64 rows high, so unit 2 starts at page row 128; value is the number of page rows
    // this unit holds.
    int top = int(index) * 64;
    // Right and bottom are inclusive: a full unit of a page 100 wide reports 99 and 63.
    if (!rect || rect->left != 0 || rect->top != 0 || rect->right != p.width - 1 ||
        rect->bottom != int(value) - 1 || top + int(value) > p.height)
        p.rectsRight = false;
    // Source rows are stride_ bytes apart but only width pixels are copied; the height test keeps
    // a wrong index or value from writing below the page.
    for (uint32_t y = 0; y < value && top + int(y) < p.height; ++y)
        std::memcpy(&p.pixels[size_t(top + y) * p.width], bits + size_t(y) * s->stride_, size_t(p.width) * 4);
    // Readers may take the unit's 64 lines whole.
    for (uint32_t y = value; y < 64; ++y)
        for (uint32_t x = 0; x < s->stride_ / 4; ++x) {
            uint32_t v;
            std::memcpy(&v, bits + size_t(y) * s->stride_ + x * 4, 4);
            if (v != 0x00FFFFFF)
                p.unitsWhiteBelow = false;
        }
    return 1;
}

uint16_t Scene::run(std::string_view line) {
    if (auto hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    Words in;
    std::istringstream split{std::string(line)};
    // Splitting on white space also drops the carriage return of a Windows line ending.
    for (std::string w; split >> w;)
        in.w.push_back(w);
    if (in.w.empty())
        return ImmdOk;
    const std::string verb = in.w[0];
    in.at = 1;
    if (verb == "surface") {
        RenderContextRequest req{};
        req.callback = &Scene::sink;
        req.user = this;
        req.bytesPerPixel = 4;
        req.flags = 0x4003F;
        req.resolution = 720;
        RenderSurfaceSize size{uint32_t(in.integer()), uint32_t(in.integer()), 64};
        // A scene holds one context at a time; another "surface" is accepted only after a
        // successful "destroy".
        if (!in.ok || context_)
            return kUnreadable;
        context_ = reinterpret_cast<ImmdCreateContextFn>(entries_.at(1000))(&req, &size);
        if (!context_)
            return kUnreadable;
        stride_ = uint32_t(ImmdBytesPerLine(size.width));
        page.width = int(size.width);
        page.height = int(size.height);
        // Starts white, so rows that are never delivered come out white.
        page.pixels.assign(size_t(size.width) * size.height, 0x00FFFFFF);
        return ImmdOk;
    }
    uint16_t ordinal = 0;
    if (verb == "page")
        ordinal = 1100;
    else if (verb == "band")
        ordinal = 1103;
    else if (verb == "end")
        ordinal = 1101;
    else if (verb == "abort")
        ordinal = 1102;
    else if (verb == "destroy")
        ordinal = 1001;
    else {
        // Not a verb, so the first word is read again as the ordinal, which leaves the position on
        // the first argument.
        in.at = 0;
        ordinal = uint16_t(in.integer());
        if (!in.ok)
            return kUnreadable;
    }
    if (ordinal == 1000)
        return kUnreadable;
    // Only the arrival records restart; pixels and the check flags carry over from the previous
    // page.
    if (ordinal == 1100)
        page.units.clear(), page.kinds.clear();
    void* f = entries_.at(ordinal);
    if (!f)
        return kUnreadable;
    uint16_t r = kUnreadable;
    // Kept out of the switch, where the line-run overload would read "1301 10 5" as run 10 with no
    // points.
    if (ordinal == 1301)
        r = invokeDash(reinterpret_cast<ImmdDashFn>(f), in, context_);
    else
        switch (ordinal) {
#define IMMD_CASE(n, name, type)                                                                             \
    case n:                                                                                                  \
        r = invoke(reinterpret_cast<type>(f), in, context_);                                                 \
        break;
            IMMD_ORDINALS(IMMD_CASE)
#undef IMMD_CASE
        }
    if (!in.ok)
        return kUnreadable;
    // Forgotten only on success, so the destructor does not end the same context twice.
    if (ordinal == 1001 && r == ImmdOk)
        context_ = nullptr;
    return r;
}

bool Scene::runAll(std::string_view text, std::string* error) {
    size_t lineNo = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline still runs, and a newline at the very end adds no extra
        // line.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++lineNo;
        uint16_t r = run(line);
        if (r != ImmdOk) {
            if (error)
                *error = "line " + std::to_string(lineNo) + " (" + std::string(line) + ") answered " +
                         std::to_string(r);
            return false;
        }
    }
    return true;
}

} // namespace immd
