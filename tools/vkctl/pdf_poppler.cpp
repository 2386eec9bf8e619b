#include "pdf_poppler.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

void (*gMessage)(const char*) = nullptr;

void onMessage(const std::string& text, void*) {
    if (gMessage)
        gMessage(text.c_str());
}

// Poppler's allocator says "Out of memory" on standard error when a block it may do without (a
// transparency group's bitmap, a picture's buffer) cannot be had, and "Bogus memory allocation size"
// when the block is larger than it can ask for at all (a picture scaled far past the page); either
// way it leaves that part out and reports the page drawn. The render listens on standard error for
// both, so such a page is refused, not printed with a hole.
class OutOfMemoryListener {
public:
    OutOfMemoryListener() {
        sink_ = ::memfd_create("vkctl-pdf-stderr", MFD_CLOEXEC);
        kept_ = sink_ >= 0 ? ::dup(2) : -1;
        if (kept_ >= 0 && ::dup2(sink_, 2) < 0)
            restore();
    }
    ~OutOfMemoryListener() {
        restore();
        if (sink_ >= 0)
            ::close(sink_);
    }
    // Why poppler left a part out since the listener was made, or null; ends the listening.
    const char* Heard() {
        if (kept_ < 0)
            return nullptr;
        restore();
        char said[4096];
        const ssize_t n = ::pread(sink_, said, sizeof said - 1, 0);
        said[n > 0 ? n : 0] = 0;
        if (std::strstr(said, "Out of memory"))
            return "out of memory: poppler left part of the page out";
        if (std::strstr(said, "Bogus memory allocation size"))
            return "a part of the page needs a larger block than poppler can allocate: poppler left it out";
        return nullptr;
    }
    OutOfMemoryListener(const OutOfMemoryListener&) = delete;
    OutOfMemoryListener& operator=(const OutOfMemoryListener&) = delete;

private:
    void restore() {
        if (kept_ >= 0) {
            ::dup2(kept_, 2);
            ::close(kept_);
            kept_ = -1;
        }
    }
    int sink_ = -1, kept_ = -1;
};

poppler::document* doc(void* d) {
    return static_cast<poppler::document*>(d);
}

const VkctlPdfFunctions kFunctions = {
    [](void (*message)(const char*)) {
        gMessage = message;
        poppler::set_debug_error_function(onMessage, nullptr);
    },
    [](const char* path) -> void* { return poppler::document::load_from_file(path); },
    [](void* d) { delete doc(d); },
    [](void* d) { return doc(d)->is_locked(); },
    [](void* d) { return doc(d)->pages(); },
    [](void* d, int index) -> void* { return doc(d)->create_page(index); },
    [](void* p) { delete static_cast<poppler::page*>(p); },
    [](void* page, double* width, double* height, bool* turned) {
        const auto* p = static_cast<poppler::page*>(page);
        const poppler::rectf r = p->page_rect();
        *width = r.width();
        *height = r.height();
        const auto o = p->orientation();
        *turned = o == poppler::page::landscape || o == poppler::page::seascape;
    },
    [](void* page, double dpiX, double dpiY, long width, long top, long rows, size_t stride,
       void (*rendered)(const void*, void*), void* context) {
        poppler::page_renderer r;
        r.set_paper_color(0xFFFFFFFF);
        r.set_image_format(poppler::image::format_bgr24);
        OutOfMemoryListener listener;
        poppler::image img = r.render_page(static_cast<poppler::page*>(page), dpiX, dpiY, 0, int(top),
                                           int(width), int(rows));
        if (const char* why = listener.Heard()) {
            if (gMessage)
                gMessage(why);
            return false;
        }
        if (!img.is_valid() || img.width() != width || img.height() != rows || size_t(img.bytes_per_row()) != stride)
            return false;
        rendered(img.const_data(), context);
        return true;
    },
};

} // namespace

extern "C" __attribute__((visibility("default"))) const VkctlPdfFunctions* VkctlPdf() {
    return &kFunctions;
}
