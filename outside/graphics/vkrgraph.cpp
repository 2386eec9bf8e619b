// The graphics-module interface of the printer DC: thin shims over the device, no exception leaves.
#include "escape_route.h"
#include "graph_device.h"

#include "vkr/ddi.h"

#include <memory>
#include <new>

// Puts a plain C function table in front of a C++ GraphDevice. The handle callers hold is a
// VkrDevice, made by enable, reconfigured by reset and destroyed by disable. The other entries
// check their pointers, then run the matching device call, most of them inside guarded, which
// turns exceptions into FALSE plus a last error. Drawing entries fetch the device's current
// PageRecorder on each call and fail when there is none, so they need an open page.
struct VkrDevice {
    VkrDevice(HANDLE printer, std::u16string name) : device(printer, std::move(name)) {}
    GraphDevice device;
};

namespace {

// Runs f and folds its outcome into a BOOL. Exceptions stop here because the caller sits behind a
// C-style table. A plain false from f sets no last error here; whatever the device left stays in
// place.
template <typename F> BOOL guarded(F&& f) {
    try {
        return f() ? TRUE : FALSE;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        SetLastError(ERROR_GEN_FAILURE);
    }
    return FALSE;
}

// Shared answer for a null handle and also for missing required pointers, so both report
// ERROR_INVALID_HANDLE.
BOOL badDevice() {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL enable(const DEVMODEW* devmode, HANDLE printer, LPCWSTR device, VKRDEV* out, VkrDeviceInfo* info) {
    if (!out || !info)
        return badDevice();
    *out = nullptr;
    // The unique_ptr owns the new device until Configure succeeds. On false or an exception it is
    // destroyed and *out keeps the null written above, so the caller never receives a
    // half-configured handle.
    return guarded([&] {
        auto d = std::make_unique<VkrDevice>(printer, device ? device : u"");
        if (!d->device.Configure(devmode, info))
            return false;
        *out = d.release();
        return true;
    });
}

// Reconfigures in place. A failure does not free the device: the handle still belongs to the
// caller and still needs disable.
BOOL reset(VKRDEV dev, const DEVMODEW* devmode, VkrDeviceInfo* info) {
    return dev ? guarded([&] { return dev->device.Configure(devmode, info); }) : badDevice();
}

BOOL disable(VKRDEV dev) {
    if (!dev)
        return badDevice();
    // The document is aborted before the delete, while the device still exists. AbortDoc's result
    // is not consulted, so a false from it does not keep the handle alive.
    return guarded([&] {
        dev->device.AbortDoc();
        delete dev;
        return true;
    });
}

BOOL startDoc(VKRDEV dev, HANDLE printer, DWORD jobId, LPCWSTR docName) {
    return dev ? guarded([&] { return dev->device.StartDoc(printer, jobId, docName); }) : badDevice();
}
BOOL startPage(VKRDEV dev) {
    return dev ? guarded([&] { return dev->device.StartPage(); }) : badDevice();
}
BOOL endPage(VKRDEV dev) {
    return dev ? guarded([&] { return dev->device.EndPage(); }) : badDevice();
}
BOOL endDoc(VKRDEV dev) {
    return dev ? guarded([&] { return dev->device.EndDoc(); }) : badDevice();
}
// Since disable also calls AbortDoc, the device may see it twice for one document, or with no
// document started.
BOOL abortDoc(VKRDEV dev) {
    return dev ? guarded([&] { return dev->device.AbortDoc(); }) : badDevice();
}

// Only dst is required, as it is dereferenced here. The source, mask and brush pointers go on as
// given, null included, for the recorder to interpret along with rop4.
BOOL blt(VKRDEV dev, const RECT* dst, const VkrBitmap* src, const RECT* srcRect, const VkrBitmap* mask,
         const POINT* maskOrigin, const VkrBrush* brush, DWORD rop4) {
    if (!dev || !dst)
        return badDevice();
    return guarded([&] {
        PageRecorder* p = dev->device.Page();
        return p && p->Blt(*dst, src, srcRect, mask, maskOrigin, brush, rop4);
    });
}

BOOL path(VKRDEV dev, const VkrPathPoint* points, DWORD count, DWORD flags, const VkrPen* pen,
          const VkrBrush* brush, int fillMode, int rop2) {
    // Null points are accepted only with count 0, so an empty path still reaches the recorder. The
    // text and clip entries apply the same rule to their arrays.
    if (!dev || (count && !points))
        return badDevice();
    return guarded([&] {
        PageRecorder* p = dev->device.Page();
        return p && p->Path(points, count, flags, pen, brush, fillMode, rop2);
    });
}

// The background of opaque text reaches the module before the run, as a filled path of the DC's
// background colour over the text's cells; the run itself carries only ink.
BOOL text(VKRDEV dev, const VkrFontInfo* font, COLORREF textColor, COLORREF, int, const VkrGlyph* glyphs,
          DWORD count) {
    if (!dev || !font || (count && !glyphs))
        return badDevice();
    return guarded([&] {
        PageRecorder* p = dev->device.Page();
        return p && p->Text(*font, textColor, glyphs, count);
    });
}

// A count of 0 is forwarded rather than treated as a no-op, so the recorder decides what an empty
// list means.
BOOL clip(VKRDEV dev, const RECT* rects, DWORD count) {
    if (!dev || (count && !rects))
        return badDevice();
    return guarded([&] {
        PageRecorder* p = dev->device.Page();
        return p && p->Clip(rects, count);
    });
}

// Only the escape bridge's codes and the query for them are known; every other escape is unsupported.
BOOL escape(VKRDEV dev, int code, DWORD cbIn, LPCVOID in, DWORD cbOut, LPVOID out, int* result) {
    if (!dev)
        return badDevice();
    // Cleared before routing, so a failed escape leaves 0 in *result. The real answer is collected
    // in a local and copied out only on success.
    if (result)
        *result = 0;
    int answer = 0;
    bool routed = false;
    // Uses its own try instead of guarded: an exception must end as ERROR_NOT_SUPPORTED, like an
    // unknown code, not as a memory or general failure. A null result pointer takes the same way
    // out without calling RouteEscape.
    try {
        routed = result && RouteEscape(dev->device.Printer(), code, cbIn, in, cbOut, out, &answer);
    } catch (...) {
        routed = false;
    }
    if (!routed) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *result = answer;
    return TRUE;
}

// Designated initialisers must follow the member order of VkrDdiInterface, and a member left out
// would be a null pointer. The table has static storage, so the pointer handed out needs no
// freeing.
constexpr VkrDdiInterface kInterface = {.cbSize = sizeof(VkrDdiInterface),
                                        .version = VKR_DDI_VERSION,
                                        .enable = enable,
                                        .reset = reset,
                                        .disable = disable,
                                        .startDoc = startDoc,
                                        .startPage = startPage,
                                        .endPage = endPage,
                                        .endDoc = endDoc,
                                        .abortDoc = abortDoc,
                                        .blt = blt,
                                        .path = path,
                                        .text = text,
                                        .clip = clip,
                                        .escape = escape};

} // namespace

// The match is exact: a newer or older version gets null, not a nearest table.
VKR_API const VkrDdiInterface* VkrDdiGetInterface(DWORD version) {
    return version == VKR_DDI_VERSION ? &kInterface : nullptr;
}
