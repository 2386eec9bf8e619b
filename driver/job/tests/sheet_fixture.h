// A job that prints sheets through the page driver: its heaps, renderers over memory pages built with
// the spool page writer, and the records of a page as the graphics module writes them.
#pragma once

#include "bridge_fixture.h"
#include "page_renderer.h"
#include "sheet_driver.h"
#include "spool_page_writer.h"
#include "test_bytes.h"

#include "vkr/png.h"

#include <cstring>
#include <vector>

namespace jobtest {

using Rec = Bytes;

inline void append(Rec& to, const std::vector<uint8_t>& bytes) {
    const size_t at = to.size();
    to.resize(at + bytes.size());
    if (!bytes.empty())
        std::memcpy(to.data() + at, bytes.data(), bytes.size());
}

inline Rec colourRecord(uint8_t red, uint8_t green, uint8_t blue) {
    return {0x63, red, green, blue};
}
// A solid brush of colour (red | green << 8 | blue << 16).
inline Rec brushRecord(uint32_t colour, uint8_t style = 0, uint8_t flags = 0) {
    Rec r(12);
    r[0] = 0x62, r[1] = flags, r[2] = style;
    put(r, 4, colour);
    return r;
}
inline Rec penRecord(uint16_t width, uint16_t miter, uint32_t colour, uint32_t background = 0) {
    Rec r(16);
    r[0] = 0x61;
    put<uint16_t>(r, 4, miter);
    put<uint16_t>(r, 6, width);
    put(r, 8, colour);
    put(r, 12, background);
    return r;
}
// Path begin with a 32-bit bounding rectangle; fresh marks a path that starts afresh.
inline Rec pathBegin(int32_t l, int32_t t, int32_t r, int32_t b, bool fresh = true) {
    Rec rec(20);
    rec[0] = 0x31, rec[1] = uint8_t(0x81 | (fresh ? 0x40 : 0));
    put(rec, 4, l), put(rec, 8, t), put(rec, 12, r), put(rec, 16, b);
    return rec;
}
inline Rec figure(uint16_t kind, const std::vector<int32_t>& points, uint8_t flags = 0) {
    Rec r(8);
    r[0] = 0x32, r[1] = uint8_t(flags | 0x80);
    put(r, 2, kind);
    put(r, 4, uint32_t(points.size() / 2));
    for (int32_t p : points)
        put(r, r.size(), p);
    return r;
}
// Path end: 0x08 fills, 0x04 strokes.
inline Rec pathEnd(uint8_t flags) {
    return {0x33, flags, 0, 0};
}
inline Rec clipRecord(int32_t l, int32_t t, int32_t r, int32_t b) {
    Rec rec(20);
    rec[0] = 0x51, rec[1] = 0x81;
    put(rec, 4, l), put(rec, 8, t), put(rec, 12, r), put(rec, 16, b);
    return rec;
}
// A filled rectangle [l, r) x [t, b) in one path.
inline void addBox(SpoolPageWriter& w, int32_t l, int32_t t, int32_t r, int32_t b) {
    w.Add(pathBegin(l, t, r, b));
    w.Add(figure(6, {l, t, r, b}));
    w.Add(pathEnd(0x08));
}

// A bitmap block of an image record: 8-bit grey (kind 3) rows or indexed (kind 2) with a table.
inline Rec bitmapBlock(uint16_t kind, uint32_t width, uint32_t height, const std::vector<uint32_t>& table,
                       const std::vector<uint8_t>& pixels) {
    const uint32_t row = (width * (kind == 5 ? 3 : 1) + 3) / 4 * 4;
    Rec b(28);
    put(b, 0, kind);
    put(b, 4, width), put(b, 8, height), put(b, 12, row);
    put(b, 16, uint32_t(table.size() * 4)), put(b, 20, row * height);
    for (uint32_t e : table)
        put(b, b.size(), e);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < row; ++x)
            b.push_back(x < width * (kind == 5 ? 3 : 1) ? pixels[y * width * (kind == 5 ? 3 : 1) + x] : 0);
    return b;
}
// An image record (0x42) drawing the whole block into the destination rectangle.
inline Rec imageRecord(const Rec& block, int32_t l, int32_t t, int32_t r, int32_t b, uint8_t rop = 0xCC,
                       uint8_t flags = 0x01) {
    Rec rec(20);
    rec[0] = 0x42, rec[1] = flags, rec[2] = rop, rec[3] = rop;
    put(rec, 4, l), put(rec, 8, t), put(rec, 12, r), put(rec, 16, b);
    uint32_t w, h;
    std::memcpy(&w, block.data() + 4, 4);
    std::memcpy(&h, block.data() + 8, 4);
    put(rec, 20, int32_t(0)), put(rec, 24, int32_t(0)), put(rec, 28, int32_t(w)), put(rec, 32, int32_t(h));
    put(rec, 36, uint32_t(block.size()));
    append(rec, block);
    return rec;
}
// A 32-bit bit-block record carrying a one-bit bitmap (long form) with cache id id.
inline Rec blitRecord(int32_t x, int32_t y, uint32_t width, uint32_t height, uint16_t id,
                      const std::vector<uint8_t>& bits) {
    Rec bm(16);
    put(bm, 0, id);
    put(bm, 4, uint32_t(bits.size()));
    put(bm, 8, width), put(bm, 12, height);
    append(bm, bits);
    while (bm.size() % 4)
        bm.push_back(0);
    Rec r(16);
    r[0] = 0x24;
    put(r, 4, int32_t(bm.size()));
    put(r, 8, x), put(r, 12, y);
    append(r, bm);
    return r;
}
// A bit-block record naming an earlier bitmap of the table.
inline Rec blitReference(int32_t x, int32_t y, uint16_t id) {
    Rec r(16);
    r[0] = 0x24;
    put(r, 4, -int32_t(id));
    put(r, 8, x), put(r, 12, y);
    return r;
}

class SheetJob : public BridgeJob {
protected:
    void SetUp() override {
        BridgeJob::SetUp();
        setenv("VKR_DOUBLE_PNG", machine.root().c_str(), 1);
        record->logicalWidth = 300;
        record->logicalHeight = 200;
    }
    void TearDown() override {
        if (job) {
            ResetOutputTables(job, 2);
            for (PageRenderer*& r : job->renderers) {
                if (r) {
                    PageRenderer_Release(r);
                    JobHeapFree(r);
                    r = nullptr;
                }
            }
            for (HANDLE* h : {&job->objectHeap, &job->bitmapHeap})
                if (*h)
                    HeapDestroy(*h);
        }
        BridgeJob::TearDown();
    }
    JobContext* start(uint32_t jobFlags = 0) {
        makeJob();
        job->jobFlags = jobFlags;
        job->rendererHeap = HeapCreate(0, 0, 0);
        job->bitmapHeap = HeapCreate(0, 0, 0);
        return job;
    }
    // Builds the job's output table now, with 64-line bands, in the entry a colour sheet uses.
    OutputOpsTable* smallBands() {
        job->currentOutput = 0;
        if (!OutCreateTable(job))
            return nullptr;
        OutputOpsTable* t = OutTable(job);
        t->slots.startPage = [](JobContext* j, uint32_t out[2]) {
            int32_t r = OutStartPage(j, out);
            out[1] = 1;
            return r;
        };
        return t;
    }
    PageRenderer* place(uint32_t slot, const std::vector<uint8_t>& block) {
        auto* r = static_cast<PageRenderer*>(JobRendererAlloc(job));
        PageRenderer_Create(r, job, const_cast<uint8_t*>(block.data()), int32_t(block.size()), nullptr, 0,
                            &job->spoolStores[slot], nullptr);
        job->renderers[slot] = r;
        return r;
    }
    int32_t print(const std::vector<uint8_t>& block) {
        pages.push_back(block);
        place(0, pages.back());
        return RenderSheet(job, 1, 0, -1);
    }
    // Page n as the band writer double assembled it, 0xRRGGBB, border included.
    std::vector<uint32_t> image(int n, int& w, int& h) const {
        std::vector<uint32_t> px;
        if (!vkr::png::read(machine.root() / ("page" + std::to_string(n) + ".png"), w, h, px))
            return {};
        for (uint32_t& p : px)
            p &= 0xFFFFFF;
        return px;
    }
    std::vector<std::vector<uint8_t>> pages;
};

} // namespace jobtest
