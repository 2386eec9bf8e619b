/*
 * Fills the preview's callback table with lambdas that answer from pages held in memory and log
 * what they were asked. The lambdas capture nothing and reach the object through the static
 * `current`, which the constructor sets, so one host at a time answers. A test sets the public
 * script fields, runs the preview code and then reads the logs. lock_ guards just the call log and
 * the render log; the other fields are used without it, so change them while no callback is
 * running, except the two atomics.
 */
#include "scripted_host.h"

#include "vkr/clock.h"

#include <algorithm>
#include <cstring>

ScriptedHost* ScriptedHost::current = nullptr;

namespace {

// Dereferences `current` unchecked, so a host must stay alive for as long as the preview may still
// call back.
ScriptedHost& host() {
    return *ScriptedHost::current;
}

// Page numbers start at 1: with two pages, 2 gives pages[1], while 0 and 3 give null. The pointer
// holds only until `pages` grows.
const ScriptedPage* scriptedPage(int32_t n) {
    auto& pages = host().pages;
    return n >= 1 && size_t(n) <= pages.size() ? &pages[size_t(n) - 1] : nullptr;
}

void putInt(uint8_t* data, size_t offset, int32_t v) {
    std::memcpy(data + offset, &v, sizeof v);
}

} // namespace

// Bytes not written here stay zero. For 720 dpi and 7344 x 1424 dots the margin is 72, so the
// printable area runs from 72, 72 to 7272, 1352, which is 7200 x 1280.
ScriptedPage MakeScriptedPage(int32_t dpi, int32_t width, int32_t height, int32_t print) {
    ScriptedPage p;
    p.header.size = sizeof(PreviewPageHeader);
    p.header.copies = 1;
    p.header.resolution = dpi;
    p.header.pagesPerSheet = 1;
    putInt(p.data, 0, width);
    putInt(p.data, 4, height);
    // The printable area a tenth of an inch inside the paper.
    putInt(p.data, 8, dpi / 10);
    putInt(p.data, 12, dpi / 10);
    putInt(p.data, 16, width - dpi / 10);
    putInt(p.data, 20, height - dpi / 10);
    putInt(p.data, 152, print);
    // Both offsets start with the same resolution; a test that needs them to differ overwrites one
    // afterwards.
    putInt(p.data, 180, dpi);
    putInt(p.data, 184, dpi);
    // Keep `identifiers` as long as `kinds`: getObjectCount reports only the size of `kinds`, yet
    // getObjectList copies both.
    p.kinds = {0};
    p.identifiers = {7};
    return p;
}

// Each table holds 16 bytes per cell and the tables lie 64 bytes apart, so i runs from 0 to 3.
// Cell 1 goes to offsets 40 and 104; an i of 4 would run from the first table into the second, and
// from the second into the print flag at 152.
void SetScriptedCell(ScriptedPage& scriptedPage, int i, RECT cell) {
    for (size_t table : {size_t(24), size_t(88)}) {
        const size_t at = table + 16 * size_t(i);
        putInt(scriptedPage.data, at, cell.left);
        putInt(scriptedPage.data, at + 4, cell.top);
        putInt(scriptedPage.data, at + 8, cell.right);
        putInt(scriptedPage.data, at + 12, cell.bottom);
    }
}

ScriptedHost::ScriptedHost() {
    current = this;
    table_.setPreviewState = [](HostContext c, int32_t choice) {
        host().context = c;
        host().states.push_back(choice);
        host().record("setPreviewState(" + std::to_string(choice) + ")");
    };
    // Writes slots 0, 2 and 3; slot 1 keeps what the caller had in it.
    table_.getJobPaths = [](HostContext, WCHAR (*paths)[260]) -> int32_t {
        host().record("getJobPaths");
        if (host().jobPathsMissing)
            return 0;
        // Copies the terminator along with a short text: 11 characters take 12 units. A text of
        // 260 or more fills all 260 units, and the zero written at index 259 then cuts it.
        auto put = [&](int i, const std::u16string& text) {
            std::memcpy(paths[i], text.c_str(), (std::min<size_t>(text.size(), 259) + 1) * sizeof(char16_t));
            paths[i][259] = 0;
        };
        put(0, host().watermarkFile);
        put(2, host().dialogLibrary);
        const std::u16string& help = host().helpFile;
        std::memcpy(paths[3], help.c_str(), (std::min<size_t>(help.size(), 259) + 1) * sizeof(char16_t));
        paths[3][259] = 0;
        return 1;
    };
    table_.getPageData = [](HostContext, int32_t n, void* out) -> int32_t {
        host().record("getPageData(" + std::to_string(n) + ")");
        const ScriptedPage* p = scriptedPage(n);
        if (!p || !out)
            return 0;
        // Checked after the page lookup, so asking for a page that does not exist does not use up
        // a scripted failure.
        if (host().pageDataFailures > 0) {
            --host().pageDataFailures;
            return 0;
        }
        std::memcpy(out, p->data, sizeof p->data);
        return 1;
    };
    // Only logs the flag. The page's own data is unchanged, so a later getPageData still returns
    // the old flag.
    table_.setPagePrint = [](HostContext, int32_t n, int32_t flag) -> int32_t {
        host().pagePrints.emplace_back(n, flag);
        host().record("setPagePrint");
        return 1;
    };
    table_.getObjectCount = [](HostContext, int32_t n) -> int32_t {
        host().record("getObjectCount");
        const ScriptedPage* p = scriptedPage(n);
        return p ? int32_t(p->kinds.size()) : 0;
    };
    table_.getObjectList = [](HostContext, int32_t n, uint32_t* kinds, uint32_t* ids) -> int32_t {
        host().record("getObjectList");
        const ScriptedPage* p = scriptedPage(n);
        if (!p)
            return 0;
        // Four bytes per entry with no length passed in: both arrays must have room for the number
        // getObjectCount gave.
        std::memcpy(kinds, p->kinds.data(), p->kinds.size() * 4);
        std::memcpy(ids, p->identifiers.data(), p->identifiers.size() * 4);
        return 1;
    };
    // The first rectangle is the same for all objects; the identifier comes back as the first
    // number of the second, which lets a test tell whose answer it holds.
    table_.getPageRect = [](HostContext, int32_t n, int32_t, uint32_t id, PreviewPageRect* out) -> int32_t {
        host().record("getPageRect");
        if (!scriptedPage(n) || !out)
            return 0;
        *out = PreviewPageRect{1, {10, 20, 110, 220}, {int32_t(id), 0, 0, 0}};
        return 1;
    };
    table_.abandonPreview = [](HostContext, int32_t a, int32_t b, int32_t c, int32_t d) -> int32_t {
        host().abandoned = {a, b, c, d};
        host().record("abandonPreview");
        return 1;
    };
    table_.cancelRender = [](HostContext) {
        ++host().cancels;
        host().record("cancelRender");
    };
    // Not logged, so header reads never show up in calls() or count().
    table_.getPageHeader = [](HostContext, int32_t n, void* out) -> int32_t {
        const ScriptedPage* p = scriptedPage(n);
        if (!p || !out)
            return 0;
        std::memcpy(out, &p->header, sizeof p->header);
        return 1;
    };
    table_.getWatermark = [](HostContext, WatermarkRecord* out) -> int32_t {
        host().record("getWatermark");
        if (!host().hasWatermark || !out)
            return 0;
        *out = host().watermark;
        return 1;
    };
    table_.setWatermark = [](HostContext, const WatermarkRecord* r) -> int32_t {
        host().record("setWatermark");
        if (r)
            host().watermarksSet.push_back(*r);
        return 1;
    };
    // The host's own address serves as the set's handle. pageSets is back at 0 once each set made
    // has been destroyed.
    table_.createPageArray = [](HostContext, void** set) -> int32_t {
        host().record("createPageArray");
        ++host().pageSets;
        if (set)
            *set = &host();
        return 1;
    };
    table_.destroyPageArray = [](HostContext) -> int32_t {
        host().record("destroyPageArray");
        --host().pageSets;
        return 1;
    };
    // With a total of 0 it answers 0 and leaves `out` untouched.
    table_.getRenderProgress = [](HostContext, int32_t out[2]) -> int32_t {
        if (host().progress[1] == 0)
            return 0;
        out[0] = host().progress[0];
        out[1] = host().progress[1];
        return 1;
    };
    // The time and the call are logged before the refusal check, so refused calls count as well.
    table_.setLineScale = [](HostContext, int32_t value) -> int32_t {
        host().lineScaleTimes.push_back(vkr::clock::nowMs());
        host().record("setLineScale(" + std::to_string(value) + ")");
        if (host().lineScaleRefusals > 0) {
            --host().lineScaleRefusals;
            return 0;
        }
        return 1;
    };
    table_.renderRectEx = [](HostContext, int32_t n, int32_t count, const RenderTarget* targets,
                             const int32_t rect[4], int32_t factor, int32_t value) -> int32_t {
        // Blocks the calling thread, looking again every 5 ms, and logs nothing until released. A
        // test must clear holdRenders before it waits for that thread to end.
        while (host().holdRenders)
            Sleep(5);
        Render r{n, count, 0, 0, 0, {}, {rect[0], rect[1], rect[2], rect[3]}, factor, value};
        if (count > 0 && targets[0].bitmap) {
            BITMAPINFOHEADER h;
            std::memcpy(&h, targets[0].bitmap, sizeof h);
            r.width = h.biWidth;
            r.height = h.biHeight;
            r.size = targets[0].size;
            r.identifiers.assign(targets[0].identifiers, targets[0].identifiers + targets[0].identifierCount);
            // The pixels start after the 40-byte header and three 4-byte colour masks, 52 bytes
            // in.
            auto* rows = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(targets[0].bitmap) + 52);
            // A negative height means a top-down bitmap, so its sign is dropped. 720 x 128 gives
            // 92160 pixels, and the fill needs 368640 bytes after the first 52; a smaller block is
            // left unpainted.
            const size_t pixels = size_t(h.biWidth) * size_t(h.biHeight > 0 ? h.biHeight : -h.biHeight);
            if (h.biBitCount == 32 && 52 + pixels * 4 <= targets[0].size)
                std::fill(rows, rows + pixels, host().renderColour);
        }
        ScriptedHost& self = host();
        {
            // The scope ends before record(), which takes the same non-recursive mutex and would
            // otherwise deadlock.
            std::lock_guard g(self.lock_);
            self.renders_.push_back(r);
        }
        self.record("renderRectEx(" + std::to_string(n) + ")");
        // A refused render has already been painted and logged. With 4 refusals set, five tries
        // leave five entries and only the last answers 1; a negative count is never changed and
        // refuses for good.
        if (self.renderRefusals != 0) {
            if (self.renderRefusals > 0)
                --self.renderRefusals;
            return 0;
        }
        return 1;
    };
    // Expects a 32-bit bitmap with a positive height, and writes no entry to the call log; `bands`
    // shows which rectangles were rendered.
    table_.renderRectUnscaled = [](HostContext, int32_t n, int32_t count, const RenderTarget* targets,
                                   const int32_t rect[4]) -> int32_t {
        if (!host().unscaledRenders || !scriptedPage(n) || count != 1 || !targets[0].bitmap)
            return 0;
        BITMAPINFOHEADER h;
        std::memcpy(&h, targets[0].bitmap, sizeof h);
        auto* bits = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(targets[0].bitmap) + 52);
        const int32_t w = h.biWidth, ht = h.biHeight;
        std::fill(bits, bits + size_t(w) * size_t(ht), 0x00FFFFFFu);
        // Ink rows are in page dots and the bitmap starts at rect[1]: row 130 in a band from 128
        // blackens bitmap row 2. Rows outside the band are skipped.
        for (int32_t row : host().inkRows)
            if (row >= rect[1] && row - rect[1] < ht)
                std::fill(bits + size_t(row - rect[1]) * size_t(w), bits + size_t(row - rect[1] + 1) * size_t(w), 0u);
        for (int32_t column : host().inkColumns)
            if (column >= rect[0] && column - rect[0] < w)
                for (int32_t y = 0; y < ht; ++y)
                    bits[size_t(y) * size_t(w) + size_t(column - rect[0])] = 0;
        host().bands.push_back({rect[0], rect[1], rect[2], rect[3]});
        return 1;
    };
    // Reads the number of positions at offset 0, the along-height at 4 and a pointer to the
    // positions at 8. The positions are copied at once, so the log does not depend on the caller's
    // array.
    table_.setPrevLineInfo = [](HostContext c, int32_t n, const void* info) -> int32_t {
        int32_t head[2];
        std::memcpy(head, info, sizeof head);
        const uint32_t* positions;
        std::memcpy(&positions, static_cast<const uint8_t*>(info) + 8, sizeof positions);
        host().lineInfos.push_back({c, n, head[1], std::vector<uint32_t>(positions, positions + head[0])});
        host().record("setPrevLineInfo(" + std::to_string(n) + ")");
        return 1;
    };
}

// Returns a copy, so a test can walk it while further renders are being added.
std::vector<ScriptedHost::Render> ScriptedHost::renders() {
    std::lock_guard g(lock_);
    return renders_;
}

// A newer host may have taken over `current`; only the one still registered clears it.
ScriptedHost::~ScriptedHost() {
    if (current == this)
        current = nullptr;
}

// Takes lock_, so it must not be called with the lock held.
void ScriptedHost::record(const std::string& call) {
    std::lock_guard g(lock_);
    calls_.push_back(call);
}

std::vector<std::string> ScriptedHost::calls() {
    std::lock_guard g(lock_);
    return calls_;
}

// Compares the whole text: "setLineScale(1)" does not match "setLineScale(0)", and a bare
// "setLineScale" matches neither.
size_t ScriptedHost::count(const std::string& name) {
    std::lock_guard g(lock_);
    size_t n = 0;
    for (const auto& c : calls_)
        n += c == name;
    return n;
}
