// The field accessors of the user data lists: every one loads the file first and checks the position
// against its list's count.
#include "c_ucf.h"

#include "entry/debug_hook.h"

#include <cstring>
#include <type_traits>

namespace {

template <class T> int getField(const uint8_t* record, size_t offset, int* out) {
    if (record == nullptr || out == nullptr)
        return 0;
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    if constexpr (std::is_signed_v<T>)
        *out = static_cast<int>(v);
    else
        *out = static_cast<int>(static_cast<uint32_t>(v));
    return 1;
}

template <class T, class O> int getNarrow(const uint8_t* record, size_t offset, O* out) {
    static_assert(sizeof(T) == sizeof(O));
    if (record == nullptr || out == nullptr)
        return 0;
    std::memcpy(out, record + offset, sizeof(T));
    return 1;
}

template <class T> int testField(const uint8_t* record, size_t offset, DWORD mask) {
    if (record == nullptr)
        return 0;
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return (static_cast<uint32_t>(v) & mask) != 0 ? 1 : 0;
}

template <class T> int setField(uint8_t* record, size_t offset, const T* value) {
    if (record == nullptr || value == nullptr)
        return 0;
    std::memcpy(record + offset, value, sizeof(T));
    return 1;
}

int setFrom16(uint8_t* record, size_t offset, const WORD* value) {
    if (record == nullptr || value == nullptr)
        return 0;
    const uint32_t v = *value;
    std::memcpy(record + offset, &v, sizeof v);
    return 1;
}

// Bounded copy of a text field; 0 when the text had to be cut.
int textGet(const uint8_t* record, size_t offset, size_t chars, WCHAR* buffer, DWORD size, bool strict) {
    if (record == nullptr || buffer == nullptr || size == 0)
        return 0;
    WCHAR field[260];
    std::memcpy(field, record + offset, chars * sizeof(WCHAR));
    field[chars - 1] = 0;
    size_t n = 0;
    while (field[n] != 0)
        ++n;
    const bool fits = n < size;
    const size_t copy = fits ? n : size - 1;
    std::memcpy(buffer, field, copy * sizeof(WCHAR));
    buffer[copy] = 0;
    if (!fits)
        DebugHook();
    return fits || !strict ? 1 : 0;
}

int textSet(uint8_t* record, size_t offset, size_t chars, const WCHAR* text) {
    if (record == nullptr || text == nullptr)
        return 0;
    auto* field = reinterpret_cast<WCHAR*>(record + offset);
    size_t n = 0;
    while (n + 1 < chars && text[n] != 0) {
        std::memcpy(field + n, text + n, sizeof(WCHAR));
        ++n;
    }
    const WCHAR zero = 0;
    std::memcpy(field + n, &zero, sizeof zero);
    if (text[n] != 0)
        DebugHook();
    return 1;
}

int copyOut(const uint8_t* record, size_t offset, size_t bytes, void* out, DWORD size) {
    if (record == nullptr || out == nullptr || size != bytes)
        return 0;
    std::memcpy(out, record + offset, bytes);
    return 1;
}

int copyIn(uint8_t* record, size_t offset, size_t bytes, const void* in, DWORD size) {
    if (record == nullptr || in == nullptr || size != bytes)
        return 0;
    std::memcpy(record + offset, in, bytes);
    return 1;
}

constexpr bool strictText(char list) {
    return list == 'F';
}

} // namespace

uint8_t* CUcf::recordF(WORD position) {
    return EnsureLoaded() ? reinterpret_cast<uint8_t*>(FavoriteAt(position)) : nullptr;
}
uint8_t* CUcf::recordU(WORD position) {
    return EnsureLoaded() ? reinterpret_cast<uint8_t*>(UserMediaAt(position)) : nullptr;
}
uint8_t* CUcf::recordB(WORD position) {
    return EnsureLoaded() ? reinterpret_cast<uint8_t*>(BarcodeFontAt(position)) : nullptr;
}
uint8_t* CUcf::recordR(WORD position) {
    return EnsureLoaded() ? reinterpret_cast<uint8_t*>(FontReplacementAt(position)) : nullptr;
}

#define VKR_UCF_DEF_GET(Name, L, off, T)                                                                     \
    int CUcf::Name(WORD position, int* out) {                                                                \
        return getField<T>(record##L(position), off, out);                                                   \
    }
#define VKR_UCF_DEF_GET16(Name, L, off, T)                                                                   \
    int CUcf::Name(WORD position, WORD* out) {                                                               \
        return getNarrow<T>(record##L(position), off, out);                                                  \
    }
#define VKR_UCF_DEF_GET8(Name, L, off, T)                                                                    \
    int CUcf::Name(WORD position, BYTE* out) {                                                               \
        return getNarrow<T>(record##L(position), off, out);                                                  \
    }
#define VKR_UCF_DEF_TEST(Name, L, off, T)                                                                    \
    int CUcf::Name(WORD position, DWORD mask) {                                                              \
        return testField<T>(record##L(position), off, mask);                                                 \
    }
#define VKR_UCF_DEF_SET(Name, L, off, T)                                                                     \
    int CUcf::Name(WORD position, const T* value) {                                                          \
        return setField<T>(record##L(position), off, value);                                                 \
    }
#define VKR_UCF_DEF_SET16(Name, L, off)                                                                      \
    int CUcf::Name(WORD position, const WORD* value) {                                                       \
        return setFrom16(record##L(position), off, value);                                                   \
    }
#define VKR_UCF_DEF_TEXTGET(Name, L, off, n)                                                                 \
    int CUcf::Name(WORD position, WCHAR* buffer, DWORD size) {                                               \
        return textGet(record##L(position), off, n, buffer, size, strictText(#L[0]));                        \
    }
#define VKR_UCF_DEF_TEXTSET(Name, L, off, n)                                                                 \
    int CUcf::Name(WORD position, const WCHAR* text) {                                                       \
        return textSet(record##L(position), off, n, text);                                                   \
    }
#define VKR_UCF_DEF_COPYOUT(Name, L, off, n)                                                                 \
    int CUcf::Name(WORD position, void* out, DWORD size) {                                                   \
        return copyOut(record##L(position), off, n, out, size);                                              \
    }
#define VKR_UCF_DEF_COPYIN(Name, L, off, n)                                                                  \
    int CUcf::Name(WORD position, const void* in, DWORD size) {                                              \
        return copyIn(record##L(position), off, n, in, size);                                                \
    }
#define VKR_UCF_DEF_COUNT(Name, member)                                                                      \
    int CUcf::Name(int* out) {                                                                               \
        if (out == nullptr || !EnsureLoaded())                                                               \
            return 0;                                                                                        \
        *out = member;                                                                                       \
        return 1;                                                                                            \
    }
#define VKR_UCF_DEF_COUNTSET(Name, member)                                                                   \
    int CUcf::Name(const WORD* value) {                                                                      \
        if (value == nullptr || !EnsureLoaded())                                                             \
            return 0;                                                                                        \
        member = *value;                                                                                     \
        return 1;                                                                                            \
    }

VKR_UCF_ACCESSORS(VKR_UCF_DEF_GET, VKR_UCF_DEF_GET16, VKR_UCF_DEF_GET8, VKR_UCF_DEF_TEST, VKR_UCF_DEF_SET,
                  VKR_UCF_DEF_SET16, VKR_UCF_DEF_TEXTGET, VKR_UCF_DEF_TEXTSET, VKR_UCF_DEF_COPYOUT,
                  VKR_UCF_DEF_COPYIN, VKR_UCF_DEF_COUNT, VKR_UCF_DEF_COUNTSET)
VKR_UCF_PLAIN_ACCESSORS(VKR_UCF_DEF_GET, VKR_UCF_DEF_TEST, VKR_UCF_DEF_TEXTGET, VKR_UCF_DEF_COPYOUT)

int CUcf::IsFavoriteDevModeEqual(WORD position, const void* devMode, DWORD size) {
    const uint8_t* r = recordF(position);
    return r != nullptr && devMode != nullptr && size == kDevModeSize && std::memcmp(r, devMode, size) == 0;
}

int CUcf::TestFavoriteFlags952(WORD position, int* out, DWORD mask) {
    const uint8_t* r = recordF(position);
    if (r == nullptr || out == nullptr)
        return 0;
    *out = testField<uint32_t>(r, 952, mask);
    return 1;
}

int CUcf::GetFavoritePair9816(WORD position, int32_t out[2]) {
    if (out == nullptr)
        return 0;
    return GetFavoriteDword9816(position, &out[0]) && GetFavoriteDword9820(position, &out[1]) ? 1 : 0;
}

int CUcf::GetBarcodeFontParameters(WORD position, void* out) {
    return copyOut(recordB(position), 88, 40, out, 40);
}

int CUcf::GetBarcodeFontList(BarcodeFontEntry** out) {
    if (out == nullptr || barcodeFonts_.empty())
        return 0;
    *out = barcodeFonts_.data();
    return 1;
}

int CUcf::GetFontReplacementList(FontReplacementEntry** out) {
    if (out == nullptr || replacements_.empty())
        return 0;
    *out = replacements_.data();
    return 1;
}

int CUcf::FindBarcodeFontByName(const WCHAR* name, WORD* position) {
    if (name == nullptr || !EnsureLoaded())
        return 0;
    for (WORD i = 0; i < barcodeCount_; ++i) {
        const WCHAR* n = barcodeFonts_[i].name;
        size_t k = 0;
        while (k < 32 && n[k] == name[k] && n[k] != 0)
            ++k;
        if (k == 32 || n[k] == name[k]) {
            if (position != nullptr)
                *position = i;
            return 1;
        }
    }
    return 0;
}

int CUcf::GetBarcodeFontAt(WORD position, BarcodeFontEntry* out) {
    if (out == nullptr || !EnsureLoaded() || position >= barcodeFonts_.size())
        return 0;
    *out = barcodeFonts_[position];
    return out->kind != 0 ? 1 : 0;
}

int CUcf::GetBarcodeFontByName(const WCHAR* name, BarcodeFontEntry* out) {
    WORD position = 0;
    if (out == nullptr || !FindBarcodeFontByName(name, &position))
        return 0;
    *out = barcodeFonts_[position];
    return 1;
}

int CUcf::GetBarcodeFontById(int id, BarcodeFontEntry* out) {
    if (out == nullptr || !EnsureLoaded())
        return 0;
    for (WORD i = 0; i < barcodeCount_; ++i)
        if (barcodeFonts_[i].id == id) {
            *out = barcodeFonts_[i];
            return 1;
        }
    return 0;
}

int CUcf::GetBarcodeFontKindByName(const WCHAR* name) {
    WORD position = 0;
    return FindBarcodeFontByName(name, &position) ? barcodeFonts_[position].kind : 0;
}

int CUcf::GetLastBarcodeFontName(WCHAR* name) {
    if (name == nullptr || !EnsureLoaded())
        return 0;
    for (size_t i = barcodeCount_; i > 0; --i)
        if (barcodeFonts_[i - 1].kind == 1) {
            std::memcpy(name, barcodeFonts_[i - 1].name, sizeof barcodeFonts_[i - 1].name);
            return 1;
        }
    return 0;
}
