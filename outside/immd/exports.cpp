// The module's entry points: find the context, check pointers and counts, hand over to it.
#include "immd_abi.h"
#include "render_context.h"

#include <new>
#include <type_traits>
#include <vector>

// Exposes the render module as C functions that forward to a RenderContext. Nearly every entry
// goes through with, which resolves the opaque context pointer and converts exceptions to result
// codes. Point lists pass through withPoints first, which turns 16- and 32-bit coordinates into
// one format so both widths share the same context methods. Creation and destruction instead deal
// with the immd registry directly. At the end, macros over IMMD_ORDINALS generate the entries that
// do nothing and check each export's type against the contract.
#define IMMD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using immd::Pt;
using immd::RenderContext;

// Largest accepted count, 16,777,216 points. It also keeps the index arithmetic in points inside
// 32 bits: the last coordinate read is 2 * 16,777,215 + 1 = 33,554,431.
constexpr uint32_t kMaxPoints = 1u << 24;

// The context is resolved before f runs, so a bad context is reported ahead of any bad argument
// that f would find. Exceptions must not cross the C boundary: running out of memory becomes
// ImmdNoMemory and anything else ImmdBadState.
template <class F> uint16_t with(void* context, F&& f) {
    RenderContext* c = immd::lookup(context);
    if (!c)
        return ImmdBadContext;
    try {
        return f(*c);
    } catch (const std::bad_alloc&) {
        return ImmdNoMemory;
    } catch (...) {
        return ImmdBadState;
    }
}

// Copies count x, y pairs into out as doubles, which hold every int16_t and int32_t value exactly.
// For xy = {1, 2, 3, 4} and count 2 the result is (1, 2), (3, 4). Count 0 succeeds even with a
// null pointer; a null pointer with a count, or a count over the limit, fails before any memory is
// reserved.
template <class T> bool points(const T* xy, uint32_t count, std::vector<Pt>& out) {
    if (count > kMaxPoints || (count && !xy))
        return false;
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = {double(xy[2 * i]), double(xy[2 * i + 1])};
    return true;
}

// Conversion happens inside with, so a failed allocation of the point list is answered as
// ImmdNoMemory. The explicit return type is needed because one return gives an enumerator and the
// other whatever f returns. The list lives only until f returns, so f must not keep the pointer.
template <class T, class F> uint16_t withPoints(const T* xy, uint32_t count, void* context, F&& f) {
    return with(context, [&](RenderContext& c) -> uint16_t {
        std::vector<Pt> pts;
        if (!points(xy, count, pts))
            return ImmdBadArgument;
        return f(c, pts.data(), count);
    });
}

} // namespace

// Null pointers, a refused request and an exception all end as null, so the caller cannot tell
// them apart. On success the context is moved into adopt, and the returned pointer is what later
// calls pass to lookup and release.
IMMD_EXPORT void* ImmdCreateContext(const RenderContextRequest* request, const RenderSurfaceSize* size) {
    if (!request || !size)
        return nullptr;
    try {
        auto c = RenderContext::create(*request, *size);
        return c ? immd::adopt(std::move(c)) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Ending no context at all is a success: the job engine ends its context also when no page made one.
IMMD_EXPORT uint16_t ImmdDestroyContext(void* context) {
    if (!context)
        return ImmdOk;
    // Goes to release directly instead of through with, since the context is to be ended, not
    // used. A pointer release does not accept is reported as ImmdBadContext.
    return immd::release(context) ? ImmdOk : ImmdBadContext;
}

IMMD_EXPORT uint16_t ImmdStartPage(uint32_t mode, void* context) {
    return with(context, [&](RenderContext& c) { return c.startPage(mode); });
}
IMMD_EXPORT uint16_t ImmdEndPage(void* context) {
    return with(context, [&](RenderContext& c) { return c.endPage(); });
}
IMMD_EXPORT uint16_t ImmdAbortPage(void* context) {
    return with(context, [&](RenderContext& c) { return c.abortPage(); });
}
IMMD_EXPORT uint16_t ImmdNextBand(uint32_t units, void* context) {
    return with(context, [&](RenderContext& c) { return c.nextBand(units); });
}
// The value is ignored, but the context is still looked up, so a bad one gets ImmdBadContext
// rather than success.
IMMD_EXPORT uint16_t ImmdPageOption(uint32_t, void* context) {
    return with(context, [](RenderContext&) { return uint16_t(ImmdOk); });
}

IMMD_EXPORT uint16_t ImmdBeginPath(void* context) {
    return with(context, [&](RenderContext& c) { return c.beginPath(); });
}
IMMD_EXPORT uint16_t ImmdMoveTo(int32_t x, int32_t y, void* context) {
    return with(context, [&](RenderContext& c) { return c.moveTo(x, y); });
}
// The 16-bit coordinates widen on the call, so this behaves exactly like ImmdMoveTo for the same
// values.
IMMD_EXPORT uint16_t ImmdMoveTo16(int16_t x, int16_t y, void* context) {
    return with(context, [&](RenderContext& c) { return c.moveTo(x, y); });
}
// The count is in points, not coordinates: count 3 reads six integers from xy.
IMMD_EXPORT uint16_t ImmdLineTo(const int32_t* xy, uint32_t count, void* context) {
    return withPoints(xy, count, context,
                      [](RenderContext& c, const Pt* p, uint32_t n) { return c.lineTo(p, n); });
}
IMMD_EXPORT uint16_t ImmdLineTo16(const int16_t* xy, uint32_t count, void* context) {
    return withPoints(xy, count, context,
                      [](RenderContext& c, const Pt* p, uint32_t n) { return c.lineTo(p, n); });
}
// The grouping of points into curves is not checked here; c.bezierTo receives the count as given
// and answers for it.
IMMD_EXPORT uint16_t ImmdBezierTo(const int32_t* xy, uint32_t count, void* context) {
    return withPoints(xy, count, context,
                      [](RenderContext& c, const Pt* p, uint32_t n) { return c.bezierTo(p, n); });
}
IMMD_EXPORT uint16_t ImmdBezierTo16(const int16_t* xy, uint32_t count, void* context) {
    return withPoints(xy, count, context,
                      [](RenderContext& c, const Pt* p, uint32_t n) { return c.bezierTo(p, n); });
}

namespace {
// Shared body of the four figure entries; corners picks between a rectangle from two opposite
// corners and an ellipse. No count comes with values, so the caller must supply as many integers
// as the contract gives that figure. Only null is caught here, and only after the context has been
// found.
uint16_t shape(const int32_t* values, void* context, bool corners) {
    return with(context, [&](RenderContext& c) -> uint16_t {
        if (!values)
            return ImmdBadArgument;
        return corners ? c.corners(values) : c.ellipse(values);
    });
}
} // namespace

IMMD_EXPORT uint16_t ImmdFigure3(const int32_t* values, void* context) {
    return shape(values, context, false);
}
// The one figure entry that passes true: its values are two corner points, while the other three
// describe an ellipse.
IMMD_EXPORT uint16_t ImmdFigure7(const int32_t* values, void* context) {
    return shape(values, context, true);
}
IMMD_EXPORT uint16_t ImmdFigure23(const int32_t* values, void* context) {
    return shape(values, context, false);
}
IMMD_EXPORT uint16_t ImmdFigure39(const int32_t* values, void* context) {
    return shape(values, context, false);
}
IMMD_EXPORT uint16_t ImmdCloseFigure(void* context) {
    return with(context, [&](RenderContext& c) { return c.closeFigure(); });
}
IMMD_EXPORT uint16_t ImmdRectangle(int32_t x, int32_t y, int32_t w, int32_t h, void* context) {
    return with(context, [&](RenderContext& c) { return c.rectangle(x, y, w, h); });
}
IMMD_EXPORT uint16_t ImmdRoundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rx, int32_t ry,
                                   void* context) {
    return with(context, [&](RenderContext& c) { return c.roundRect(x, y, w, h, rx, ry); });
}
// The list and the run length are separate: all count points are converted, and run says how many
// after the first are joined. With 4 points, run can be at most 3. The value is captured and
// forwarded without a check at this level.
IMMD_EXPORT uint16_t ImmdLineRun(const int32_t* xy, uint32_t count, uint32_t run, void* context) {
    return withPoints(xy, count, context,
                      [run](RenderContext& c, const Pt* p, uint32_t n) { return c.lineRun(p, n, run); });
}
IMMD_EXPORT uint16_t ImmdLineRun16(const int16_t* xy, uint32_t count, uint32_t run, void* context) {
    return withPoints(xy, count, context,
                      [run](RenderContext& c, const Pt* p, uint32_t n) { return c.lineRun(p, n, run); });
}
// Changes what a later call does, so its place in the sequence matters: it has to come just before
// the stroke, fill or clip that should leave the path intact.
IMMD_EXPORT uint16_t ImmdKeepPath(void* context) {
    return with(context, [&](RenderContext& c) { return c.keepPath(); });
}

IMMD_EXPORT uint16_t ImmdSetLineWidth(uint32_t width, void* context) {
    return with(context, [&](RenderContext& c) { return c.setLineWidth(width); });
}
// The lengths stay integers and skip the points helper, so pointer and count reach setDash as
// given. The third argument is ignored.
IMMD_EXPORT uint16_t ImmdSetDash(const int32_t* lengths, uint32_t count, uint32_t, void* context) {
    return with(context, [&](RenderContext& c) { return c.setDash(lengths, count); });
}
IMMD_EXPORT uint16_t ImmdSetEndCap(uint32_t cap, void* context) {
    return with(context, [&](RenderContext& c) { return c.setEndCap(cap); });
}
IMMD_EXPORT uint16_t ImmdSetJoin(uint32_t join, void* context) {
    return with(context, [&](RenderContext& c) { return c.setJoin(join); });
}
IMMD_EXPORT uint16_t ImmdSetMiterLimit(uint32_t limit, void* context) {
    return with(context, [&](RenderContext& c) { return c.setMiterLimit(limit); });
}
IMMD_EXPORT uint16_t ImmdSetColor(uint8_t r, uint8_t g, uint8_t b, uint32_t which, void* context) {
    return with(context, [&](RenderContext& c) { return c.setColor(r, g, b, which); });
}
// A null pattern is legal here and selects a solid or hollow brush by mode, so it is forwarded
// instead of refused. The bitmap entries below answer ImmdBadArgument for null.
IMMD_EXPORT uint16_t ImmdSetBrush(const ImmdBitmap* pattern, uint32_t mode, void* context) {
    return with(context, [&](RenderContext& c) { return c.setBrush(pattern, mode); });
}
IMMD_EXPORT uint16_t ImmdSetRop(uint32_t rop, void* context) {
    return with(context, [&](RenderContext& c) { return c.setRop(rop); });
}
// The null test sits inside the lambda because setTransform takes a reference, and so that a bad
// context is still reported first.
IMMD_EXPORT uint16_t ImmdSetTransform(const PageTransform* t, void* context) {
    return with(context,
                [&](RenderContext& c) { return t ? c.setTransform(*t) : uint16_t(ImmdBadArgument); });
}
IMMD_EXPORT uint16_t ImmdMoveOrigin(int32_t dx, int32_t dy, void* context) {
    return with(context, [&](RenderContext& c) { return c.moveOrigin(dx, dy); });
}
IMMD_EXPORT uint16_t ImmdSetScale(float scale, void* context) {
    return with(context, [&](RenderContext& c) { return c.setScale(scale); });
}

// Only the fill rule is used; the second integer exists to match the entry type and is ignored.
IMMD_EXPORT uint16_t ImmdClipPath(uint32_t fillRule, uint32_t, void* context) {
    return with(context, [&](RenderContext& c) { return c.clipPath(fillRule); });
}
IMMD_EXPORT uint16_t ImmdPushClip(void* context) {
    return with(context, [&](RenderContext& c) { return c.pushClip(); });
}
IMMD_EXPORT uint16_t ImmdPopClip(void* context) {
    return with(context, [&](RenderContext& c) { return c.popClip(); });
}

IMMD_EXPORT uint16_t ImmdStrokePath(void* context) {
    return with(context, [&](RenderContext& c) { return c.strokePath(); });
}
IMMD_EXPORT uint16_t ImmdFillPath(uint32_t fillRule, void* context) {
    return with(context, [&](RenderContext& c) { return c.fillPath(fillRule); });
}
IMMD_EXPORT uint16_t ImmdSetPixel(int32_t x, int32_t y, void* context) {
    return with(context, [&](RenderContext& c) { return c.setPixel(x, y); });
}
// Width and height go on with their sign, because a negative value means a mirrored picture and
// must not be rejected or made positive here.
IMMD_EXPORT uint16_t ImmdStretchBitmap(const ImmdBitmap* bitmap, int32_t x, int32_t y, int32_t w, int32_t h,
                                       void* context) {
    return with(context, [&](RenderContext& c) {
        return bitmap ? c.stretchBitmap(*bitmap, x, y, w, h) : uint16_t(ImmdBadArgument);
    });
}
// The unnamed integer before the context is ignored. Only a null block is refused at this level;
// its dimensions and bit code go to bitBlock unchecked.
IMMD_EXPORT uint16_t ImmdBitBlockOut(const ImmdBitBlock* block, int32_t x, int32_t y, uint32_t,
                                     void* context) {
    return with(context, [&](RenderContext& c) {
        return block ? c.bitBlock(*block, x, y) : uint16_t(ImmdBadArgument);
    });
}
IMMD_EXPORT uint16_t ImmdSetPalette(const uint32_t* entries, uint32_t count, void* context) {
    return with(context, [&](RenderContext& c) { return c.setPalette(entries, count); });
}

// The bound entries the job engine never calls: they change nothing and say so.
#define IMMD_UNSUPPORTED_ImmdUnsupportedFn(name)                                                             \
    IMMD_EXPORT uint16_t name() {                                                                            \
        return ImmdNotSupported;                                                                             \
    }
// Pastes the row's entry type onto IMMD_PICK_ to choose a macro. The row for 1105 becomes
// IMMD_PICK_ImmdUnsupportedFn(ImmdUnused1105) and defines that function, while the row for 1200
// becomes IMMD_PICK_ImmdContextFn(ImmdBeginPath) and expands to nothing, as that entry is written
// by hand above.
#define IMMD_PICK(n, name, type) IMMD_PICK_##type(name)
#define IMMD_PICK_ImmdUnsupportedFn(name) IMMD_UNSUPPORTED_ImmdUnsupportedFn(name)
// From here on each entry type with handwritten functions needs its own empty macro. A new type in
// IMMD_ORDINALS without one would leave an unexpanded name behind and stop the build.
#define IMMD_PICK_ImmdCreateContextFn(name)
#define IMMD_PICK_ImmdContextFn(name)
#define IMMD_PICK_ImmdValueFn(name)
#define IMMD_PICK_ImmdPointFn(name)
#define IMMD_PICK_ImmdPoint16Fn(name)
#define IMMD_PICK_ImmdPointsFn(name)
#define IMMD_PICK_ImmdPoints16Fn(name)
#define IMMD_PICK_ImmdShapeFn(name)
#define IMMD_PICK_ImmdRectFn(name)
#define IMMD_PICK_ImmdRoundRectFn(name)
#define IMMD_PICK_ImmdLineRunFn(name)
#define IMMD_PICK_ImmdLineRun16Fn(name)
#define IMMD_PICK_ImmdDashFn(name)
#define IMMD_PICK_ImmdColorFn(name)
#define IMMD_PICK_ImmdBrushFn(name)
#define IMMD_PICK_ImmdTransformFn(name)
#define IMMD_PICK_ImmdScaleFn(name)
#define IMMD_PICK_ImmdClipPathFn(name)
#define IMMD_PICK_ImmdStretchFn(name)
#define IMMD_PICK_ImmdBitBlockFn(name)
#define IMMD_PICK_ImmdPaletteFn(name)
// Must come before the type check that follows, which takes the address of every listed name and
// so needs the generated functions declared. A row whose handwritten function is absent fails
// there too.
IMMD_ORDINALS(IMMD_PICK)

// Every export has the type the contract gives its ordinal.
#define IMMD_CHECK_TYPE(n, name, type) static_assert(std::is_same_v<decltype(&name), type>, #name);
IMMD_ORDINALS(IMMD_CHECK_TYPE)
