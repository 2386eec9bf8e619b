/*
 * Implements the two string classes over reference-counted blocks, with the object holding only a
 * pointer to the characters and the header lying just before them. Copies normally share a block;
 * code that changes characters first makes sure the block is unshared and large enough, through
 * CopyBeforeWrite, GetBuffer or a fresh allocation. Empty strings point at one shared block that
 * must never be written or counted. Code that fills a buffer directly must end with ReleaseBuffer,
 * which brings the stored length back in line with the terminator.
 */
#include "c_ref_string.h"

#include "bounded_format.h"
#include "format_measure.h"
#include "ref_block.h"
#include "resource_modules.h"

#include <algorithm>
#include <cstring>

using Wide = watch::detail::RefBlock<WCHAR>;
using Ansi = watch::detail::RefBlock<char>;

namespace {

// Null passes this test too, so a caller has to rule it out first, as the constructor does.
bool isResourceId(const WCHAR* text) {
    return reinterpret_cast<uintptr_t>(text) < 0x10000;
}

} // namespace

// --- CRefString: construction and release ---

CRefString::CRefString() : m_pchData(Wide::empty()) {}

// An empty source is not counted as shared: AssignCopy finds nothing to do and the new string
// stays on the empty block.
CRefString::CRefString(const CRefString& source) : m_pchData(Wide::empty()) {
    if (Wide::isEmptyBlock(source.data())) {
        AssignCopy(source.GetLength(), source.m_pchData);
        return;
    }
    m_pchData = source.m_pchData;
    Wide::share(data());
}

CRefString::CRefString(const WCHAR* text) : m_pchData(Wide::empty()) {
    if (!text)
        return;
    if (isResourceId(text)) {
        UINT id = UINT(reinterpret_cast<uintptr_t>(text));
        // A failed load leaves the string empty and only tells the debugger; the constructor
        // itself reports nothing to its caller.
        if (!LoadString(id)) {
            WCHAR message[64];
            FormatToBuffer(message, 64, u"Warning: implicit LoadString(%u) failed\n", id);
            OutputDebugStringW(message);
        }
        return;
    }
    AssignCopy(lstrlenW(text), text);
}

CRefString::CRefString(const char* text) : m_pchData(Wide::empty()) {
    AssignAnsi(text);
}

CRefString::~CRefString() {
    Wide::drop(data());
}

void CRefString::Release() {
    Wide::drop(data());
    m_pchData = Wide::empty();
}

void CRefString::FreeData(CRefStringData* data) {
    Wide::drop(data);
}

void CRefString::Empty() {
    if (GetLength() == 0)
        return;
    Release();
}

bool CRefString::AllocBuffer(int64_t capacity) {
    WCHAR* text = Wide::alloc(capacity);
    if (!text)
        return false;
    m_pchData = text;
    return true;
}

// --- Assignment and concatenation ---

void CRefString::AssignCopy(int64_t n, const WCHAR* text) {
    // A sole owner with enough room is overwritten in place, and memmove is used because text may
    // be a part of this same block. The empty block has a count of -1, so it never takes this
    // path.
    CRefStringData* d = data();
    if (d->refs == 1 && d->capacity >= n) {
        std::memmove(m_pchData, text, size_t(n) * sizeof(WCHAR));
        Wide::setLength(m_pchData, n);
        return;
    }
    if (n == 0 && Wide::isEmptyBlock(d))
        return;
    // The source may lie in the block being released.
    WCHAR* fresh = Wide::alloc(n);
    if (fresh && n)
        std::memcpy(fresh, text, size_t(n) * sizeof(WCHAR));
    // Released only after the copy is made. If the allocation failed, the string ends up empty
    // rather than keeping its old text.
    Release();
    if (fresh)
        m_pchData = fresh;
}

CRefString& CRefString::operator=(const CRefString& source) {
    if (m_pchData == source.m_pchData)
        return *this;
    // Sharing happens only when both sides hold real blocks. Assigning a five-character string to
    // an empty one therefore copies it into a new block instead of raising the source's count.
    if (Wide::isEmptyBlock(data()) || Wide::isEmptyBlock(source.data())) {
        AssignCopy(source.GetLength(), source.m_pchData);
        return *this;
    }
    Wide::share(source.data());
    Release();
    m_pchData = source.m_pchData;
    return *this;
}

// Null assigns an empty text. Unlike the constructor, this does not treat small values as string
// ids.
CRefString& CRefString::operator=(const WCHAR* text) {
    AssignCopy(lstrlenW(text), text ? text : u"");
    return *this;
}

CRefString& CRefString::operator=(const char* text) {
    AssignAnsi(text);
    return *this;
}

void CRefString::AssignAnsi(const char* text) {
    int n = lstrlenA(text);
    if (n == 0) {
        if (GetLength())
            AssignCopy(0, u"");
        return;
    }
    // n bytes never convert to more than n UTF-16 units, so a capacity of n is enough. If the
    // allocation fails, the old text is already gone and the string is empty.
    CRefStringData* d = data();
    if (d->refs != 1 || d->capacity < n) {
        WCHAR* fresh = Wide::alloc(n);
        Release();
        if (!fresh)
            return;
        m_pchData = fresh;
    }
    int converted = MultiByteToWideChar(CP_ACP, 0, text, -1, m_pchData, n + 1);
    // The converted count includes the terminator: "abc" gives 4, clamped to index 3. A failed
    // conversion gives 0 and so an empty text. Double-byte input may end earlier, which is why
    // ReleaseBuffer measures the real length.
    m_pchData[std::clamp(converted, 0, n)] = 0;
    ReleaseBuffer();
}

void CRefString::ConcatCopy(int64_t n1, const WCHAR* t1, int64_t n2, const WCHAR* t2) {
    Wide::replace(m_pchData, Wide::concat(n1, t1, n2, t2));
}

CRefString operator+(const CRefString& a, const CRefString& b) {
    CRefString result;
    result.ConcatCopy(a.GetLength(), a.m_pchData, b.GetLength(), b.m_pchData);
    return result;
}

CRefString operator+(const CRefString& a, const WCHAR* b) {
    CRefString result;
    result.ConcatCopy(a.GetLength(), a.m_pchData, lstrlenW(b), b);
    return result;
}

void CRefString::ConcatInPlace(int64_t n, const WCHAR* text) {
    Wide::append(m_pchData, n, text);
}

CRefString& CRefString::operator+=(const WCHAR* text) {
    ConcatInPlace(lstrlenW(text), text);
    return *this;
}

// --- Buffer access ---

WCHAR* CRefString::GetBuffer(int64_t minLength) {
    // Hands out a block that this string alone owns, keeping the present text. The larger of the
    // two lengths is allocated, so a shared text of 10 characters asked for 4 still gets room for
    // 10. After writing, the caller must call ReleaseBuffer.
    CRefStringData* d = data();
    if (d->refs > 1 || d->capacity < minLength) {
        int64_t length = d->length;
        WCHAR* fresh = Wide::alloc(std::max(minLength, length));
        if (!fresh)
            return nullptr;
        // The shared empty block must not be written, so the text and its terminator are copied
        // only into a real block.
        if (!Wide::isEmptyBlock(Wide::header(fresh))) {
            std::memcpy(fresh, m_pchData, size_t(length + 1) * sizeof(WCHAR));
            Wide::header(fresh)->length = length;
        }
        Release();
        m_pchData = fresh;
    }
    return m_pchData;
}

void CRefString::ReleaseBuffer(int) {
    // The argument is ignored: the length comes from the first terminator within the capacity, so
    // the buffer must be terminated before this call. Unsharing comes first because setting the
    // length changes the block.
    CopyBeforeWrite();
    Wide::setLength(m_pchData, Wide::count(m_pchData, data()->capacity));
}

void CRefString::CopyBeforeWrite() {
    Wide::unshare(m_pchData);
}

// --- Extraction and search ---

void CRefString::AllocCopy(CRefString& dest, uint64_t count, uint64_t start) const {
    // The range must already lie inside this string; the callers clip it. A zero count or failed
    // allocation leaves dest as it was, which for the callers is a new empty string. Length and
    // terminator are not set here, so they depend on alloc.
    if (count == 0)
        return;
    WCHAR* fresh = Wide::alloc(int64_t(count));
    if (!fresh)
        return;
    std::memcpy(fresh, m_pchData + start, size_t(count) * sizeof(WCHAR));
    dest.Release();
    dest.m_pchData = fresh;
}

CRefString CRefString::Mid(uint64_t pos, uint64_t count) const {
    CRefString result;
    uint64_t length = uint64_t(GetLength());
    if (pos > length)
        return result;
    // The count is cut to what remains: position 4 and count 10 in "abcdef" give "ef". A position
    // equal to the length gives an empty string.
    AllocCopy(result, std::min(count, length - pos), pos);
    return result;
}

CRefString CRefString::Mid(uint64_t pos) const {
    // With pos past the end the unsigned subtraction wraps to a huge count, but the other overload
    // rejects that pos before using it.
    return Mid(pos, uint64_t(GetLength()) - pos);
}

CRefString CRefString::Left(uint64_t n) const {
    CRefString result;
    AllocCopy(result, std::min(n, uint64_t(GetLength())), 0);
    return result;
}

CRefString CRefString::Right1() const {
    CRefString result;
    if (GetLength())
        AllocCopy(result, 1, uint64_t(GetLength()) - 1);
    return result;
}

// Gives an index from the start, or -1 without a backslash; for C:\dir\file it is 6.
int64_t CRefString::ReverseFindBackslash() const {
    for (int64_t i = GetLength() - 1; i >= 0; --i)
        if (m_pchData[i] == u'\\')
            return i;
    return -1;
}

void CRefString::TrimRight() {
    // The block is unshared even when there turns out to be nothing to trim.
    CopyBeforeWrite();
    int64_t end = GetLength();
    while (end > 0 && iswspace(m_pchData[end - 1]))
        --end;
    if (end != GetLength())
        Wide::setLength(m_pchData, end);
}

void CRefString::TrimLeft() {
    CopyBeforeWrite();
    int64_t length = GetLength();
    int64_t skipped = 0;
    while (skipped < length && iswspace(m_pchData[skipped]))
        ++skipped;
    if (skipped == 0)
        return;
    // The extra character moves the terminator along: for two blanks and "ab", three characters
    // move and the length becomes 2. A text of blanks alone moves just the terminator.
    std::memmove(m_pchData, m_pchData + skipped, size_t(length - skipped + 1) * sizeof(WCHAR));
    data()->length = length - skipped;
}

// --- Resources and formatting ---

BOOL CRefString::LoadString(UINT id, HMODULE module) {
    if (!module)
        module = GetCurrentStringModule();
    WCHAR local[512];
    int read = LoadStringW(module, id, local, 512);
    // LoadStringW cuts silently, so a result that fills the buffer is not trusted: 510 characters
    // are accepted, 511 are read again. A missing string reads as 0, which empties this string and
    // returns FALSE.
    if (512 - read > 1) {
        AssignCopy(std::max(read, 0), local);
        return read > 0;
    }
    // The text may have been cut: read again into a growing buffer until it leaves room to spare.
    int size = 768;
    for (;;) {
        WCHAR* buffer = GetBuffer(size - 1);
        if (!buffer)
            return FALSE;
        read = LoadStringW(module, id, buffer, size);
        if (size - read > 1)
            break;
        size += 256;
    }
    ReleaseBuffer();
    return read > 0;
}

void CRefString::FormatV(const WCHAR* format, va_list arguments) {
    // A null format leaves the present text alone, whereas the failures further down empty it.
    if (!format)
        return;
    // Measuring consumes an argument list, so it walks a copy and leaves the original for the
    // actual formatting.
    va_list walk;
    va_copy(walk, arguments);
    int64_t measure = watch::MeasureFormat(format, walk);
    va_end(walk);
    // Nothing fits in a measure of 0, and the shared empty block is never written.
    if (measure == 0 || measure + 1 > STRSAFE_MAX_CCH) {
        Empty();
        return;
    }
    // A format that lies in this string's own block stays alive in the copy while the block is replaced.
    const bool ownText = format >= m_pchData && format <= m_pchData + GetLength();
    // The copy raises the block's count to 2, which forces GetBuffer to take a new block instead
    // of handing out the one the format is in.
    const CRefString keep = ownText ? CRefString(*this) : CRefString();
    WCHAR* buffer = GetBuffer(measure);
    if (!buffer) {
        Empty();
        return;
    }
    // Running out of room counts as a failure as well, so a cut result is dropped and the string
    // becomes empty.
    if (FAILED(StringCchVPrintfW(buffer, size_t(measure + 1), format, arguments)))
        buffer[0] = 0;
    ReleaseBuffer();
}

void CRefString::Format(const WCHAR* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormatV(format, arguments);
    va_end(arguments);
}

void CRefString::Format(UINT formatId, ...) {
    // The template is loaded into its own string, so it does not depend on the block being
    // rewritten. If it cannot be loaded, the old text is cleared.
    CRefString format;
    if (!format.LoadString(formatId)) {
        Empty();
        return;
    }
    va_list arguments;
    va_start(arguments, formatId);
    FormatV(format, arguments);
    va_end(arguments);
}

// --- CRefStringA ---

CRefStringA::CRefStringA() : m_pchData(Ansi::empty()) {}

CRefStringA::CRefStringA(const CRefStringA& source) : m_pchData(Ansi::empty()) {
    if (Ansi::isEmptyBlock(source.data())) {
        ConcatCopy(source.GetLength(), source.m_pchData, 0, "");
        return;
    }
    m_pchData = source.m_pchData;
    Ansi::share(data());
}

CRefStringA::CRefStringA(const WCHAR* text) : m_pchData(Ansi::empty()) {
    ConvertFrom(text, false);
}

CRefStringA::~CRefStringA() {
    Ansi::drop(data());
}

CRefStringA& CRefStringA::operator=(const CRefStringA& source) {
    if (m_pchData == source.m_pchData)
        return *this;
    if (Ansi::isEmptyBlock(source.data())) {
        Release();
        ConcatCopy(source.GetLength(), source.m_pchData, 0, "");
        return *this;
    }
    Ansi::share(source.data());
    Release();
    m_pchData = source.m_pchData;
    return *this;
}

CRefStringA& CRefStringA::operator=(const WCHAR* text) {
    ConvertFrom(text, true);
    return *this;
}

void CRefStringA::ConvertFrom(const WCHAR* text, bool reuse) {
    int64_t n = lstrlenW(text);
    if (n == 0) {
        Release();
        return;
    }
    CRefStringData* d = data();
    // Two bytes are reserved per UTF-16 unit, so 10 units get a capacity of 20 plus the
    // terminator. The old block is reused only on assignment, when it is unshared and large
    // enough; a failed allocation leaves the string empty.
    if (!reuse || d->refs != 1 || d->capacity < 2 * n) {
        Release();
        if (!AllocBuffer(2 * n))
            return;
    }
    int converted = WideCharToMultiByte(CP_ACP, 0, text, -1, m_pchData, int(2 * n + 1), nullptr, nullptr);
    // On failure the count is 0 and the text becomes empty. On success the converter has already
    // placed a terminator before this index, and ReleaseBuffer takes the length from that one.
    m_pchData[std::clamp<int64_t>(converted, 0, data()->capacity)] = 0;
    ReleaseBuffer();
}

bool CRefStringA::AllocBuffer(int64_t capacity) {
    // The current pointer is overwritten without being dropped, so the string must be released
    // beforehand, as ConvertFrom does.
    char* text = Ansi::alloc(capacity);
    if (!text)
        return false;
    m_pchData = text;
    return true;
}

void CRefStringA::Release() {
    Ansi::drop(data());
    m_pchData = Ansi::empty();
}

void CRefStringA::FreeData(CRefStringData* data) {
    Ansi::drop(data);
}

void CRefStringA::CopyBeforeWrite() {
    Ansi::unshare(m_pchData);
}

void CRefStringA::ConcatCopy(int64_t n1, const char* t1, int64_t n2, const char* t2) {
    Ansi::replace(m_pchData, Ansi::concat(n1, t1, n2, t2));
}

void CRefStringA::ConcatInPlace(int64_t n, const char* bytes) {
    Ansi::append(m_pchData, n, bytes);
}

void CRefStringA::ReleaseBuffer(int) {
    CopyBeforeWrite();
    Ansi::setLength(m_pchData, Ansi::count(m_pchData, data()->capacity));
}
