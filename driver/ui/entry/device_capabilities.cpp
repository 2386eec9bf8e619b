#include "device_capabilities.h"

#include "c_data.h"
#include "config/safe_string.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr LONG kExtentCap = 32767;
constexpr int kContinuousFormA = 5, kContinuousFormB = 6;

DWORD pack(LONG low, LONG high) {
    return (DWORD(low) & 0xFFFF) | (DWORD(high) << 16);
}

// The size range read in 0.1 mm: settings in inches are switched to millimetres for the read.
template <class Read> void readMetric(CData& s, Read read) {
    const DWORD units = s.GetMetricUnits();
    if (units == 0)
        s.SetMetricUnits(1);
    read();
    if (units == 0)
        s.SetMetricUnits(0);
}

} // namespace

int EnumerateResolutions(CData& s, LONG* out) {
    int count = 0;
    int16_t pair[2];
    while (count < 0xFFFF && s.CopyPrintModeAt40(WORD(count), pair, sizeof pair))
        ++count;
    if (count == 0)
        return -1;
    std::vector<std::pair<LONG, LONG>> seen;
    try {
        seen.reserve(size_t(count));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    for (int n = 0; n < count; ++n) {
        if (!s.CopyPrintModeAt40(WORD(n), pair, sizeof pair))
            break;
        const std::pair<LONG, LONG> p{pair[0], pair[1]};
        if (std::find(seen.begin(), seen.end(), p) == seen.end())
            seen.push_back(p);
    }
    if (out)
        for (size_t i = 0; i < seen.size(); ++i) {
            out[2 * i] = seen[i].first;
            out[2 * i + 1] = seen[i].second;
        }
    return int(seen.size());
}

DWORD AnswerCapability(CData& s, WORD index, void* output) {
    const CapRow* row = nullptr;
    for (const CapRow& r : kCapabilityRows)
        if (r.index == index)
            row = &r;
    if (!row)
        return kCapabilityFailure;
    const DEVMODEW& pub = s.GetDevMode()->dmPublic;
    auto* words = static_cast<WORD*>(output);
    auto* text = static_cast<WCHAR*>(output);
    switch (row->answer) {
    case CapAnswer::Constant:
        return row->value;
    case CapAnswer::Fields:
        return pub.dmFields;
    case CapAnswer::FieldBit:
        return (pub.dmFields & row->value) ? 1 : 0;
    case CapAnswer::Size:
        return pub.dmSize;
    case CapAnswer::Extra:
        return pub.dmDriverExtra;
    case CapAnswer::SpecVersion:
        return pub.dmSpecVersion;
    case CapAnswer::DriverVersion:
        return pub.dmDriverVersion;
    case CapAnswer::Papers:
        return DWORD(s.GetAllowedPaperIds(words));
    case CapAnswer::PaperSizes: // the caller's POINTs are the list's x, y pairs
        return DWORD(output ? s.GetAllowedPaperSizes(static_cast<int32_t*>(output))
                            : s.GetAllowedPaperIds(nullptr));
    case CapAnswer::PaperNames:
        return DWORD(output ? s.GetAllowedPaperNames(text, nullptr) : s.GetAllowedPaperIds(nullptr));
    case CapAnswer::Bins:
        return DWORD(s.GetPaperSourceIds(words));
    case CapAnswer::BinNames:
        return DWORD(output ? s.GetPaperSourceNames(text, nullptr) : s.GetPaperSourceIds(nullptr));
    case CapAnswer::MediaTypes:
        return DWORD(s.GetMediaTypeIds(static_cast<DWORD*>(output)));
    case CapAnswer::MediaTypeNames:
        return DWORD(output ? s.GetMediaTypeNames(text, nullptr) : s.GetMediaTypeIds(nullptr));
    case CapAnswer::MinExtent: {
        SourceSize limits{}, continuous{};
        readMetric(s, [&] {
            s.GetSourceSizeLimits(&limits);
            const int form = int(s.GetMediaForm());
            if (form == kContinuousFormA || form == kContinuousFormB) {
                s.GetSourceSizeRange(&continuous);
                limits.minWidth = continuous.minWidth;
            }
        });
        return pack(limits.minWidth, limits.minLength);
    }
    case CapAnswer::MaxExtent: {
        SourceSize limits{};
        readMetric(s, [&] { s.GetSourceSizeLimits(&limits); });
        return pack(std::min<LONG>(limits.maxWidth, kExtentCap),
                    std::min<LONG>(limits.maxLength, kExtentCap));
    }
    case CapAnswer::Resolutions:
        return DWORD(EnumerateResolutions(s, static_cast<LONG*>(output)));
    case CapAnswer::FileDependencies:
        if (text)
            text[0] = 0;
        return 0;
    case CapAnswer::Personality:
        if (text)
            SafeStrCopyW(text, 32, kPersonality);
        return 1;
    case CapAnswer::MediaReady:
        if (text)
            s.GetCurrentPaperName(text, nullptr);
        return 1;
    }
    return kCapabilityFailure;
}
