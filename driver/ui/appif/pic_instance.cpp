/*
 * Creates and destroys the instance behind a caller's handle. Creation clears the handle, builds
 * the instance, whose constructor fills the slots that need no printer, and turns exceptions into
 * result codes. Disposal deletes the instance and clears the handle, so a second disposal is
 * harmless.
 */
#include "pic_instance.h"

#include "pic_function_table.h"
#include "pic_result.h"

#include <winspool.h>

#include <new>

PicInstance::PicInstance(int32_t givenVersion)
    : version(PicKeptVersion(static_cast<uint32_t>(givenVersion))),
      featureWord(PicFeatureWord(static_cast<uint32_t>(givenVersion))) {
    FillFixedSlots();
}

PicInstance::~PicInstance() {
    // Unbinding keeps the preset state, so it is deleted separately afterwards.
    Unbind();
    delete presetState;
    delete tableCaches;
}

PicTableCaches& PicInstance::TableCaches() {
    if (!tableCaches)
        tableCaches = new PicTableCaches;
    return *tableCaches;
}

int32_t PicCreateInstance(PicHandle* handle, int32_t version, PicHandleKind kind) {
    if (!handle)
        return kPicBadArgument;
    handle->kind = kPicNoInstance;
    handle->instance = nullptr;
    PicInstance* instance = nullptr;
    try {
        instance = new PicInstance(version);
    } catch (const std::bad_alloc&) {
        return kPicOutOfMemory;
    } catch (...) {
        return kPicUnexpected;
    }
    // The kind goes in last: a handle is never seen half made.
    handle->instance = instance;
    handle->kind = kind;
    return kPicSuccess;
}

void PicDisposeInstance(PicHandle* handle) {
    if (!handle)
        return;
    delete handle->instance;
    handle->kind = kPicNoInstance;
    handle->instance = nullptr;
}
