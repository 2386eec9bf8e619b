/*
 * Turns published page items into analyzePage calls on the newest layout and tells the frame how
 * many preview pages exist. Pass drives it: take handles one item at a time, opening a layout when
 * the item carries a new header, and complete fills a partial sheet with empty analyses. The
 * counters are plain members, so passes must not overlap.
 */
#include "page_feeder.h"

#include <string_view>

namespace {

// Only an absolute path to a file that is there goes to the job engine.
bool usableSpoolPath(const WCHAR* path) {
    std::u16string_view p(path);
    const bool drive = p.size() > 3 && ((p[0] | 0x20) >= u'a' && (p[0] | 0x20) <= u'z') && p[1] == u':' &&
                       (p[2] == u'\\' || p[2] == u'/');
    const bool unc = p.size() > 2 && p[0] == u'\\' && p[1] == u'\\';
    if (!drive && !unc)
        return false;
    const DWORD a = GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

void PreviewPageFeeder::announce(int32_t times) {
    for (int32_t i = 0; i < times; ++i)
        post_(++pages_, 0);
}

bool PreviewPageFeeder::complete(int32_t calls) {
    JcpFunctionTable* t = host_.table.load();
    JcpHandle h = host_.LayoutCount() ? host_.Layout(host_.LayoutCount() - 1) : nullptr;
    if (!t || !t->analyzePage || !h || calls <= 0)
        return false;
    int32_t last = 0;
    for (int32_t i = 0; i < calls; ++i)
        last = t->analyzePage(h, nullptr);
    return last != 0;
}

void PreviewPageFeeder::take(uint32_t n) {
    // Counted before the read, so an unreadable item is passed over rather than retried.
    ++consumed_;
    ++pending_;
    PreviewPageItem item;
    uint32_t size = sizeof item;
    if (!host_.memory.ReadPageItem(n, &item, &size))
        return;
    JcpFunctionTable* t = host_.table.load();
    if (item.newHeader) {
        // pending_ already includes this item. At 4 per sheet with 2 items left over it is 3, so 4
        // - 3 + 1 = 2 empty analyses fill the sheet, and pending_ restarts at 1 for this item.
        if (pending_ > 1 && t && host_.LayoutCount()) {
            // The page the last layout left half-filled is shown before the new layout's.
            if (pending_ <= perSheet_ && complete(perSheet_ - pending_ + 1)) {
                announce(1);
                pending_ = 1;
            }
        }
        if (t && t->init) {
            if (JcpHandle h = t->init(initRecord_)) {
                host_.AddLayout(h);
                PreviewPageHeader header;
                if (host_.ReadHeader(uint32_t(host_.LayoutCount()), &header))
                    perSheet_ = header.pagesPerSheet;
            }
        }
    }
    if (!t || !t->analyzePage || !host_.LayoutCount() || !usableSpoolPath(item.spoolPath))
        return;
    if (t->analyzePage(host_.Layout(host_.LayoutCount() - 1), item.spoolPath)) {
        // A negative value means one item spreads over several preview pages: -4 announces four.
        announce(perSheet_ >= 0 ? 1 : -perSheet_);
        pending_ = 0;
    }
}

void PreviewPageFeeder::Pass(bool frameKnown) {
    const uint32_t n = host_.memory.GetPageItemCount();
    while (frameKnown && consumed_ < n)
        take(consumed_ + 1);
    host_.ConsumedItems(consumed_, ended_);
    // The count is read afresh, so items published during this pass put off the end.
    if (ended_ || consumed_ < host_.memory.GetPageItemCount() || !host_.memory.IsSpoolComplete() ||
        !host_.table.load() || !host_.LayoutCount())
        return;
    if (pending_ > 0 && pending_ < perSheet_) {
        if (!complete(perSheet_ - pending_))
            return; // the next pass tries again
        announce(1);
    }
    post_(-1, -1);
    ended_ = true;
    pending_ = 0;
    host_.ConsumedItems(consumed_, ended_);
}
