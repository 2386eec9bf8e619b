/*
 * Holds the pages of the preview and their objects in lists that own them. Lookups go through the
 * document's list lock, while deleting pages that a render pass may be reading also waits for the
 * render lock. A page found here is returned as a bare pointer after the list lock is released, so
 * it lasts only until the page is replaced or deleted.
 */
#include "page_model.h"

#include <cstring>

namespace {

class Locked {
public:
    // A null section makes the guard do nothing, as when no render lock was set.
    explicit Locked(CRITICAL_SECTION* cs) : cs_(cs) {
        if (cs_)
            EnterCriticalSection(cs_);
    }
    ~Locked() {
        if (cs_)
            LeaveCriticalSection(cs_);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

} // namespace

// ---- CPage ----

CPage::CPage(int32_t number, const uint8_t data[kPageDataSize], int32_t objectCount)
    : number_(number), objectCount_(objectCount) {
    if (data)
        std::memcpy(data_, data, kPageDataSize);
    else
        std::memset(data_, 0, kPageDataSize);
}

CPage::~CPage() {
    // GetNext moves the position on before the object is deleted, so the walk does not touch a
    // freed entry.
    for (POSITION p = objects_.GetHeadPosition(); p;)
        delete objects_.GetNext(p);
    objects_.RemoveAll();
}

CPageObject* CPage::FindObject(int32_t kind, int32_t identifier) {
    for (POSITION p = objects_.GetHeadPosition(); p;) {
        CPageObject* o = objects_.GetNext(p);
        if (o->GetKind() == kind && o->GetIdentifier() == identifier)
            return o;
    }
    return nullptr;
}

void CPage::GetPageData(uint8_t out[kPageDataSize]) const {
    std::memcpy(out, data_, kPageDataSize);
}

RECT CPage::rectAt(size_t offset) const {
    RECT r;
    std::memcpy(&r, data_ + offset, sizeof r);
    return r;
}

RECT CPage::GetPaperRect() const {
    int32_t size[2];
    std::memcpy(size, data_, sizeof size);
    return RECT{0, 0, size[0], size[1]};
}

int32_t CPage::GetPrintFlag() const {
    int32_t v;
    std::memcpy(&v, data_ + 152, 4);
    return v;
}

// ---- CPageDoc ----

CPageDoc::CPageDoc() {
    InitializeCriticalSection(&lock_);
}

// Takes no lock, so no other thread may still be using the document.
CPageDoc::~CPageDoc() {
    for (POSITION p = pages_.GetHeadPosition(); p;)
        delete pages_.GetNext(p);
    pages_.RemoveAll();
    DeleteCriticalSection(&lock_);
}

// The pages live on; whoever still holds their pointers has to delete them.
void CPageDoc::Reset() {
    Locked g(&lock_);
    pageCount_ = 0;
    pages_.RemoveAll();
}

void CPageDoc::DeleteAll() {
    // Not while a render pass reads a page.
    Locked render(renderLock_);
    // The list lock is taken second. A render pass that looks up a page takes them in this order
    // too, and the reverse could deadlock.
    Locked g(&lock_);
    for (POSITION p = pages_.GetHeadPosition(); p;)
        delete pages_.GetNext(p);
    pages_.RemoveAll();
    pageCount_ = 0;
}

void CPageDoc::AddPage(CPage* page) {
    Locked g(&lock_);
    ++pageCount_;
    pages_.AddTail(page);
}

// The caller must hold the list lock. If a number occurs twice, the page that arrived first is
// found.
CPage* CPageDoc::find(int32_t n, POSITION* at) {
    for (POSITION p = pages_.GetHeadPosition(); p;) {
        const POSITION here = p;
        CPage* page = pages_.GetNext(p);
        if (page->GetPageNumber() == n) {
            if (at)
                *at = here;
            return page;
        }
    }
    return nullptr;
}

int32_t CPageDoc::ReplacePage(int32_t n, CPage* page) {
    CPage* old = nullptr;
    {
        // The list lock is released before the wait for the render lock. From here on lookups find
        // the new page, so only a pass already running can still hold the old one.
        Locked g(&lock_);
        POSITION at = nullptr;
        if (!(old = find(n, &at)))
            return 0;
        pages_.SetAt(at, page);
    }
    // The render thread may still draw the old page in its current pass.
    Locked render(renderLock_);
    delete old;
    return 1;
}

CPage* CPageDoc::FindPage(int32_t n) {
    Locked g(&lock_);
    return find(n, nullptr);
}

CPage* CPageDoc::NextPage(int32_t n) {
    Locked g(&lock_);
    POSITION at = nullptr;
    if (!find(n, &at))
        return nullptr;
    // The first GetNext steps past page n itself, leaving the position of its successor, or null
    // at the tail.
    pages_.GetNext(at);
    return at ? pages_.GetAt(at) : nullptr;
}

CPage* CPageDoc::PreviousPage(int32_t n) {
    Locked g(&lock_);
    for (POSITION p = pages_.GetTailPosition(); p;) {
        CPage* page = pages_.GetPrev(p);
        // GetPrev has already moved p to the page before n.
        if (page->GetPageNumber() == n)
            return p ? pages_.GetAt(p) : nullptr;
    }
    return nullptr;
}

int32_t CPageDoc::GetObjectCount(int32_t n) {
    CPage* page = FindPage(n);
    return page ? page->GetObjectCount() : -1;
}

// The arrays need room for each object in the list; each of the three outputs may be null.
void CPageDoc::GetPageObjects(int32_t n, int32_t* kinds, int32_t* identifiers, uint8_t data[kPageDataSize]) {
    CPage* page = FindPage(n);
    if (!page)
        return;
    size_t i = 0;
    auto& objects = page->Objects();
    for (POSITION p = objects.GetHeadPosition(); p; ++i) {
        CPageObject* o = objects.GetNext(p);
        if (kinds)
            kinds[i] = o->GetKind();
        if (identifiers)
            identifiers[i] = o->GetIdentifier();
    }
    if (data)
        page->GetPageData(data);
}

RECT CPageDoc::GetCellRect(int32_t n, int i) {
    CPage* page = FindPage(n);
    return page ? page->GetCellRect2(i) : RECT{};
}

int32_t CPageDoc::GetPageCount() {
    Locked g(&lock_);
    return pageCount_;
}
