// Streams over movable global blocks.
#include "vkr/win/com.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The block is shared by a stream and its clones; each has its own position.
struct Block {
    HGLOBAL handle = nullptr;
    bool deleteOnRelease = false;
    ULONGLONG size = 0;
    ~Block() {
        if (deleteOnRelease && handle)
            GlobalFree(handle);
    }
};

class MemoryStream final : public IStream {
public:
    explicit MemoryStream(std::shared_ptr<Block> b) : block_(std::move(b)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        ULONG n = 0;
        if (pos_ < block_->size)
            n = ULONG(std::min<ULONGLONG>(cb, block_->size - pos_));
        if (n) {
            auto* p = static_cast<BYTE*>(GlobalLock(block_->handle));
            if (!p)
                return E_FAIL;
            std::memcpy(pv, p + pos_, n);
            GlobalUnlock(block_->handle);
        }
        pos_ += n;
        if (pcbRead)
            *pcbRead = n;
        return S_OK;
    }

    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        if (cb == 0)
            return S_OK;
        if (pos_ + cb > block_->size) {
            if (HRESULT hr = resize(pos_ + cb); FAILED(hr))
                return hr;
        }
        auto* p = static_cast<BYTE*>(GlobalLock(block_->handle));
        if (!p)
            return E_FAIL;
        std::memcpy(p + pos_, pv, cb);
        GlobalUnlock(block_->handle);
        pos_ += cb;
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }

    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        LONGLONG base;
        switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = LONGLONG(pos_);
            break;
        case STREAM_SEEK_END:
            base = LONGLONG(block_->size);
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        LONGLONG target = base + move.QuadPart;
        if (target < 0)
            return STG_E_INVALIDFUNCTION;
        pos_ = ULONGLONG(target);
        if (newPos)
            newPos->QuadPart = pos_;
        return S_OK;
    }

    STDMETHODIMP SetSize(ULARGE_INTEGER size) override { return resize(size.QuadPart); }

    STDMETHODIMP CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override {
        if (!to)
            return STG_E_INVALIDPOINTER;
        ULONGLONG read = 0, written = 0;
        BYTE buf[4096];
        while (read < cb.QuadPart) {
            ULONG n = 0;
            Read(buf, ULONG(std::min<ULONGLONG>(sizeof buf, cb.QuadPart - read)), &n);
            if (n == 0)
                break;
            read += n;
            ULONG w = 0;
            HRESULT hr = to->Write(buf, n, &w);
            written += w;
            if (FAILED(hr))
                return hr;
        }
        if (pcbRead)
            pcbRead->QuadPart = read;
        if (pcbWritten)
            pcbWritten->QuadPart = written;
        return S_OK;
    }

    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

    STDMETHODIMP Stat(STATSTG* st, DWORD) override {
        if (!st)
            return STG_E_INVALIDPOINTER;
        std::memset(st, 0, sizeof *st);
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = block_->size;
        return S_OK;
    }

    STDMETHODIMP Clone(IStream** out) override {
        if (!out)
            return STG_E_INVALIDPOINTER;
        auto* s = new (std::nothrow) MemoryStream(block_);
        if (!s)
            return E_OUTOFMEMORY;
        s->pos_ = pos_;
        *out = s;
        return S_OK;
    }

    HGLOBAL handle() const { return block_->handle; }

private:
    HRESULT resize(ULONGLONG size) {
        if (size > 0xFFFFFFFFull)
            return STG_E_MEDIUMFULL;
        SIZE_T have = GlobalSize(block_->handle);
        if (size > have) {
            // Grow in steps so that a stream written in small pieces does not copy on every write.
            SIZE_T want = std::max<SIZE_T>(SIZE_T(size), have + have / 2);
            HGLOBAL h = GlobalReAlloc(block_->handle, want, GMEM_MOVEABLE);
            if (!h)
                return E_OUTOFMEMORY;
            block_->handle = h;
        }
        block_->size = size;
        return S_OK;
    }

    std::shared_ptr<Block> block_;
    ULONGLONG pos_ = 0;
    std::atomic<ULONG> refs_{1};
};

} // namespace

VKR_API HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
    if (!ppstm)
        return E_INVALIDARG;
    *ppstm = nullptr;
    auto block = std::make_shared<Block>();
    if (hGlobal) {
        block->handle = hGlobal;
        block->size = GlobalSize(hGlobal);
    } else {
        block->handle = GlobalAlloc(GMEM_MOVEABLE, 256);
        if (!block->handle)
            return E_OUTOFMEMORY;
        block->size = 0;
    }
    block->deleteOnRelease = fDeleteOnRelease != FALSE;
    auto* s = new (std::nothrow) MemoryStream(block);
    if (!s)
        return E_OUTOFMEMORY;
    *ppstm = s;
    return S_OK;
}

VKR_API HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
    if (!pstm || !phglobal)
        return E_INVALIDARG;
    auto* s = dynamic_cast<MemoryStream*>(pstm);
    if (!s)
        return E_INVALIDARG;
    *phglobal = s->handle();
    return S_OK;
}
