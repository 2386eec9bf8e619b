// The preview's picture of the job: one document with a page per previewed page and each page's
// movable objects, with the geometry the views lay out and hit-test against. No bitmaps live here.
#pragma once

#include <afxtempl.h>
#include <afxwin.h>

#include <cstdint>

inline constexpr size_t kPageDataSize = 192;

class CPageObject : public CObject {
public:
    CPageObject(int32_t kind, int32_t identifier, const RECT& rect, const RECT& second)
        : kind_(kind), identifier_(identifier), rect_(rect), delivered_(rect), second_(second) {}
    int32_t GetKind() const { return kind_; }
    int32_t GetIdentifier() const { return identifier_; }
    RECT GetRect() const { return rect_; }
    // The page view moves an object the user drags.
    void SetRect(const RECT& r) { rect_ = r; }
    RECT GetDeliveredRect() const { return delivered_; }
    RECT GetSecondRect() const { return second_; }

private:
    int32_t kind_, identifier_;
    RECT rect_, delivered_, second_;
};

// One page: its number, the object count the host reported, the first 192 bytes of its page data
// (rectangles already in points, the paper size in dots) and its objects.
class CPage : public CObject {
public:
    CPage(int32_t number, const uint8_t data[kPageDataSize], int32_t objectCount);
    ~CPage() override;
    CPage(const CPage&) = delete;
    CPage& operator=(const CPage&) = delete;

    int32_t GetPageNumber() const { return number_; }
    int32_t GetObjectCount() const { return objectCount_; }
    void AddObject(CPageObject* object) { objects_.AddTail(object); }
    // The first object of this kind and identifier, null when there is none.
    CPageObject* FindObject(int32_t kind, int32_t identifier);
    CTypedPtrList<CObList, CPageObject*>& Objects() { return objects_; }
    void GetPageData(uint8_t out[kPageDataSize]) const;
    RECT GetPaperRect() const;
    RECT GetPrintableRect() const { return rectAt(8); }
    // Cell i (0-3) of the first and second cell tables.
    RECT GetCellRect1(int i) const { return rectAt(24 + 16 * clampCell(i)); }
    RECT GetCellRect2(int i) const { return rectAt(88 + 16 * clampCell(i)); }
    int32_t GetPrintFlag() const;
    RECT GetExtraRect() const { return rectAt(156); }

private:
    static size_t clampCell(int i) { return i < 0 ? 0 : i > 3 ? 3 : size_t(i); }
    RECT rectAt(size_t offset) const;

    int32_t number_, objectCount_;
    uint8_t data_[kPageDataSize];
    CTypedPtrList<CObList, CPageObject*> objects_;
};

// The pages in arrival order. Pages are added and replaced on the UI thread while the render thread
// looks them up, so the list itself is guarded, a page goes in only complete, and a replaced page is
// deleted under the render lock (once the render thread has left its pass).
class CPageDoc : public CObject {
public:
    CPageDoc();
    ~CPageDoc() override;
    CPageDoc(const CPageDoc&) = delete;
    CPageDoc& operator=(const CPageDoc&) = delete;

    // The application's render lock; without one a replaced page is deleted at once.
    void SetRenderLock(CRITICAL_SECTION* lock) { renderLock_ = lock; }
    // Empties the list without deleting its pages.
    void Reset();
    // Deletes every page and empties the list.
    void DeleteAll();
    void AddPage(CPage* page);
    // Puts page in the place of page n and deletes the old one: 1; 0 when n is absent, page then
    // stays the caller's.
    int32_t ReplacePage(int32_t n, CPage* page);
    CPage* FindPage(int32_t n);
    // The page after (before) page n in the list; null when n is last (first) or absent.
    CPage* NextPage(int32_t n);
    CPage* PreviousPage(int32_t n);
    // -1 when page n is absent.
    int32_t GetObjectCount(int32_t n);
    // Kinds and identifiers of page n's objects in list order and its page data; nothing when absent.
    void GetPageObjects(int32_t n, int32_t* kinds, int32_t* identifiers, uint8_t data[kPageDataSize]);
    // Rectangle i of page n's second cell table; an empty one when page n is absent.
    RECT GetCellRect(int32_t n, int i);
    int32_t GetPageCount();

private:
    // The page and its position, under the list lock.
    CPage* find(int32_t n, POSITION* at);

    CRITICAL_SECTION lock_;
    CRITICAL_SECTION* renderLock_ = nullptr;
    int32_t pageCount_ = 0;
    CTypedPtrList<CObList, CPage*> pages_;
};
