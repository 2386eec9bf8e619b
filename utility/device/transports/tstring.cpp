/*
 * Keeps narrow text in process-heap blocks and supplies the allocation helpers, single-block
 * holders and a seconds timer. An empty string has a null buffer_ and length_ 0, which GetBuffer
 * turns into "". Assign, Append and FormatV build the new block first and then call Empty, so
 * their source may lie inside the string being changed. Formatting takes two passes: FormatBound
 * walks the format to size the block, then vsprintf_s fills it. Blocks come from HeapAllocZeroed
 * and go back through HeapFreeIfAny, so a block handed to a holder must belong to the process
 * heap.
 */
#include "tstring.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vkccc {

void TString::Empty() {
    HeapFreeIfAny(buffer_);
    buffer_ = nullptr;
    length_ = 0;
}

void TString::Assign(const char* text) {
    if (text == buffer_ && text)
        return;
    // Null and "" both end as the empty state. A failed allocation does too, so the old text is
    // lost in that case.
    size_t n = text ? std::strlen(text) : 0;
    char* copy = n ? static_cast<char*>(HeapAllocZeroed(n + 1)) : nullptr;
    if (copy)
        std::memcpy(copy, text, n);
    Empty();
    buffer_ = copy;
    length_ = copy ? static_cast<int64_t>(n) : 0;
}

// Unlike Assign, a failed allocation leaves the string as it was. Appending "12" to "COM"
// allocates 3 + 2 + 1 = 6 bytes, and the zeroed last byte is the terminator.
void TString::Append(const char* text) {
    if (!text || !*text)
        return;
    size_t n = std::strlen(text);
    auto* grown = static_cast<char*>(HeapAllocZeroed(static_cast<size_t>(length_) + n + 1));
    if (!grown)
        return;
    std::memcpy(grown, GetBuffer(), static_cast<size_t>(length_));
    std::memcpy(grown + length_, text, n);
    int64_t length = length_ + static_cast<int64_t>(n);
    Empty();
    buffer_ = grown;
    length_ = length;
}

// Consumes the arguments in step with the conversions and adds a generous size for each. "COM%d"
// gives 3 + 32 = 35. The walk uses its own va_copy, so the caller can still format from args.
size_t TString::FormatBound(const char* f, va_list args) {
    va_list a;
    va_copy(a, args);
    size_t bound = 0;
    while (*f) {
        if (*f != '%') {
            ++bound;
            ++f;
            continue;
        }
        ++f;
        if (*f == '%') {
            ++bound;
            ++f;
            continue;
        }
        size_t extra = 0;
        while (*f && std::strchr("-+ #0", *f)) {
            if (*f == '#')
                extra += 2;
            ++f;
        }
        long width = 0, precision = 0;
        if (*f == '*') {
            width = va_arg(a, int);
            ++f;
        } else {
            while (std::isdigit(static_cast<unsigned char>(*f)))
                width = width * 10 + (*f++ - '0');
        }
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                precision = va_arg(a, int);
                ++f;
            } else {
                while (std::isdigit(static_cast<unsigned char>(*f)))
                    precision = precision * 10 + (*f++ - '0');
            }
        }
        width = std::max(width, 0L);
        precision = std::max(precision, 0L);
        int longs = 0;
        bool wide = false;
        // The modifiers decide which type va_arg reads below. A wrong size here would shift every
        // later argument. A single 'l' also marks %s as UTF-16 text.
        for (;;) {
            if (*f == 'l') {
                ++longs;
                wide = true;
                ++f;
            } else if (*f == 'h') {
                ++f;
            } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
                longs = 2;
                f += 3;
            } else if (*f == 'z' || *f == 'j' || *f == 't') {
                longs = 2;
                ++f;
            } else {
                break;
            }
        }
        char c = *f;
        // A format ending in a lone '%' leaves c at 0; not stepping here keeps f on the
        // terminator, so the outer loop stops.
        if (c)
            ++f;
        size_t wp = static_cast<size_t>(width + precision);
        switch (c) {
        case 'c':
            va_arg(a, int);
            bound += 2;
            break;
        // A null pointer counts 6, the length of "(null)". A precision does not shorten the count,
        // and the scan runs to the terminator, so the text must have one even with "%.5s".
        case 's':
        case 'S': {
            if (c == 'S' || wide) {
                const char16_t* s = va_arg(a, const char16_t*);
                size_t n = 6;
                if (s) {
                    n = 0;
                    while (s[n])
                        ++n;
                }
                // A wide character may take two bytes in a double-byte code page.
                bound += std::max<size_t>(std::max(n * 2, wp), 1);
            } else {
                const char* s = va_arg(a, const char*);
                size_t n = s ? std::strlen(s) : 6;
                bound += std::max<size_t>(std::max(n, wp), 1);
            }
            break;
        }
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'p':
            if (c == 'p')
                va_arg(a, void*);
            else if (longs >= 2)
                va_arg(a, long long);
            else if (longs == 1)
                va_arg(a, long);
            else
                va_arg(a, int);
            bound += std::max<size_t>(32, wp) + extra;
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            va_arg(a, double);
            bound += std::max<size_t>(128, wp) + extra;
            break;
        // Writes no characters, but its pointer must still be taken from the list to keep later
        // arguments aligned.
        case 'n':
            va_arg(a, void*);
            break;
        default:
            bound += 2;
            break;
        }
    }
    va_end(a);
    return bound;
}

// A null format, a failed allocation and a result of no characters all leave the string empty.
void TString::FormatV(const char* format, va_list args) {
    if (!format) {
        Empty();
        return;
    }
    size_t bound = FormatBound(format, args) + 1;
    auto* out = static_cast<char*>(HeapAllocZeroed(bound));
    if (!out) {
        Empty();
        return;
    }
    va_list a;
    va_copy(a, args);
    int n = vsprintf_s(out, bound, format, a);
    va_end(a);
    Empty();
    if (n <= 0) {
        HeapFreeIfAny(out);
        return;
    }
    buffer_ = out;
    // Measured again instead of taking n: a zero byte from %c is counted in n, while readers of
    // the buffer stop at it.
    length_ = static_cast<int64_t>(std::strlen(out));
}

void TString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// A count beyond the end is clipped, so Left(10) of a 3-character string gives all 3. A count of 0
// or less, or a failed allocation, gives an empty string.
TString TString::Left(int64_t count) const {
    TString out;
    if (count <= 0 || !buffer_)
        return out;
    int64_t n = std::min(count, length_);
    char* copy = static_cast<char*>(HeapAllocZeroed(static_cast<size_t>(n) + 1));
    if (!copy)
        return out;
    std::memcpy(copy, buffer_, static_cast<size_t>(n));
    out.buffer_ = copy;
    out.length_ = n;
    return out;
}

int64_t TString::ReverseFind(char c) const {
    for (int64_t i = length_ - 1; i >= 0; --i)
        if (buffer_[i] == c)
            return i;
    return -1;
}

// An index outside the text gives 0, so callers can scan without checking the length first.
char TString::GetAt(int64_t index) const {
    return index >= 0 && index < length_ ? buffer_[index] : 0;
}

namespace {

int32_t compare(const TString& s, const char* text, bool noCase) {
    if (!text)
        return s.IsEmpty() ? 0 : 1;
    if (s.IsEmpty())
        return -1;
    // Bytes are compared unsigned, so those from 0x80 up sort after ASCII, and tolower gets values
    // in the range it accepts.
    const auto* a = reinterpret_cast<const unsigned char*>(s.GetBuffer());
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    for (;; ++a, ++b) {
        int x = noCase ? std::tolower(*a) : *a;
        int y = noCase ? std::tolower(*b) : *b;
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

} // namespace

int32_t TString::Compare(const char* text) const { return compare(*this, text, false); }
int32_t TString::CompareNoCase(const char* text) const { return compare(*this, text, true); }

// Size 0 gives null, like a failed allocation. String code relies on the zero fill for its
// terminators.
void* HeapAllocZeroed(SIZE_T size) {
    HANDLE heap = GetProcessHeap();
    if (size == 0 || !heap)
        return nullptr;
    void* p = HeapAlloc(heap, HEAP_ZERO_MEMORY, size);
    if (p)
        std::memset(p, 0, HeapSize(heap, 0, p));
    return p;
}

void HeapFreeIfAny(void* p) {
    if (p)
        HeapFree(GetProcessHeap(), 0, p);
}

// Null and "" both give null, so CStrLoader::Get returns null after either. The caller owns the
// copy and releases it with HeapFreeIfAny.
char* HeapStrDup(const char* text) {
    if (!text || !*text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(HeapAllocZeroed(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

// The old block goes first, so its contents are gone even if the new allocation fails. The holder
// keeps ownership of the returned pointer.
void* CDebgMem::Allocate(SIZE_T size) {
    Free();
    block_ = HeapAllocZeroed(size);
    return block_;
}

void CDebgMem::Free() {
    HeapFreeIfAny(block_);
    block_ = nullptr;
}

SIZE_T CDebgMem::GetSize() const {
    return block_ ? HeapSize(GetProcessHeap(), 0, block_) : 0;
}

void CDebgMem::Clear() {
    if (block_)
        std::memset(block_, 0, GetSize());
}

void CAppMem::Free() {
    HeapFreeIfAny(block_);
    block_ = nullptr;
}

// Accepts 1 to 3599 seconds. Anything else returns -2 and leaves a running wait untouched.
int32_t CWtcLclTime::Start(uint32_t seconds) {
    if (seconds == 0 || seconds >= 3600)
        return -2;
    limit_ = static_cast<uint16_t>(seconds);
    startTick_ = GetTickCount64();
    return 1;
}

// Whole seconds are compared: with a limit of 5, 4999 ms counts as 4 and gives 0, while 5000 ms
// gives 1.
int32_t CWtcLclTime::CheckElapsed() const {
    ULONGLONG elapsed = (GetTickCount64() - startTick_) / 1000;
    return elapsed < limit_ ? 0 : 1;
}

} // namespace vkccc
