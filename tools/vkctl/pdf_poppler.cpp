#include "pdf_poppler.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <string>

namespace {

void (*gMessage)(const char*) = nullptr;

void onMessage(const std::string& text, void*) {
    if (gMessage)
        gMessage(text.c_str());
}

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
        poppler::image img = r.render_page(static_cast<poppler::page*>(page), dpiX, dpiY, 0, int(top),
                                           int(width), int(rows));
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
