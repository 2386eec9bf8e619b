// The main loop's share of the preview: new page items go to the job engine as they are published, one
// preview handle per layout, and each completed preview page (and the end of spooling) is announced to
// the preview frame.
#pragma once

#include "host_callbacks.h"

#include <cstdint>
#include <functional>

class PreviewPageFeeder {
public:
    // post(count, 0) announces that count preview pages can be shown; post(-1, -1) that no more come.
    using Post = std::function<void(int32_t, int32_t)>;
    PreviewPageFeeder(PreviewHostState& host, const void* initRecord, Post post)
        : host_(host), initRecord_(initRecord), post_(std::move(post)) {}

    // One pass: the items published since the last one (only while the frame is known), then the end
    // of spooling.
    void Pass(bool frameKnown);
    int32_t PagesAnnounced() const { return pages_; }
    bool EndAnnounced() const { return ended_; }

private:
    void take(uint32_t n);
    // Completes the last layout's partial sheet with calls' empty analyses; true when the last one
    // completed it.
    bool complete(int32_t calls);
    void announce(int32_t times);

    PreviewHostState& host_;
    const void* initRecord_;
    Post post_;
    uint32_t consumed_ = 0;
    int32_t pending_ = 0;
    int32_t perSheet_ = 0;
    int32_t pages_ = 0;
    bool ended_ = false;
};
