// The functions of poppler that vkctl print uses, in a module of their own (vkctl_pdf.so beside the
// program): loaded when a PDF document is first opened, so that no other command or file kind pays for
// loading poppler and its libraries at the program's start.
#pragma once

#include <cstddef>

extern "C" {

struct VkctlPdfFunctions {
    // Where poppler's messages go: each one, as it says it.
    void (*setMessages)(void (*message)(const char* text));
    // A document, or null when poppler cannot read one from the file.
    void* (*load)(const char* path);
    void (*close)(void* document);
    bool (*locked)(void* document);
    int (*pages)(void* document);
    // A page of the document, or null when there is no such page.
    void* (*page)(void* document, int index);
    void (*closePage)(void* page);
    // The page's size in points as poppler gives it, and whether it is turned a quarter either way.
    void (*pageSize)(void* page, double* width, double* height, bool* turned);
    // Rows [top, top + rows) of the page at the resolution, blue-green-red: when poppler renders
    // exactly `rows` rows of `width` pixels `stride` bytes apart, `rendered` is handed them in poppler's
    // own memory, which they stay in until it returns, and the answer is true; false otherwise.
    bool (*render)(void* page, double dpiX, double dpiY, long width, long top, long rows, size_t stride,
                   void (*rendered)(const void* rows, void* context), void* context);
};

// The module's only export.
const VkctlPdfFunctions* VkctlPdf();
}
