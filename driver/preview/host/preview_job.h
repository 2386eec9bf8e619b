// What a previewed print job and its preview program share: the 60-byte control block, the page
// header and page item records, and how their kernel objects are named.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#pragma pack(push, 1)

struct PreviewJobControl {
    uint32_t reserved0;
    uint32_t reserved4;
    uint32_t headerCount;  // "%s_DD%d" items 1..n exist
    uint32_t previewState; // 1 print the job, 2 cancel it; under the control mutex
    int32_t jobState;      // 2 or 3: the job has ended; -1 written with every preview state
    uint32_t itemCount;    // "%s_PD%d" items 1..n exist
    uint32_t spoolDone;    // non-zero: no further page item comes
    uint32_t pagesOutput;
    uint32_t keptWord;
    uint32_t pagePartDone;
    uint32_t pagePartTotal;
    int32_t command; // 1 hold, 3 stop, anything else go on; under the command mutex
    uint8_t reserved48[12];
};
static_assert(sizeof(PreviewJobControl) == 60);
static_assert(offsetof(PreviewJobControl, previewState) == 12 && offsetof(PreviewJobControl, jobState) == 16);
static_assert(offsetof(PreviewJobControl, itemCount) == 20 && offsetof(PreviewJobControl, spoolDone) == 24);
static_assert(offsetof(PreviewJobControl, pagesOutput) == 28 && offsetof(PreviewJobControl, command) == 44);

struct PreviewPageHeader {
    uint32_t size;
    uint8_t reserved4[4];
    int32_t copies;
    int32_t resolution;
    int32_t pagesPerSheet; // N > 0: N items make a preview page; -K: one item makes K pages; 0 invalid
    uint8_t orderFlags;    // bit 0 reverse order, bit 2 the label has a flap
    uint8_t reserved21[3];
    WCHAR documentName[780];
    WCHAR printerName[780];
    int32_t columnFlags;
    uint8_t reserved3148[4];
    int32_t greyPage;
    int32_t mirror;
    int32_t mediaFlags; // bit 0: continuous media
    int32_t noWatermark;
};
static_assert(sizeof(PreviewPageHeader) == 3168);
static_assert(offsetof(PreviewPageHeader, documentName) == 24 &&
              offsetof(PreviewPageHeader, printerName) == 1584);
static_assert(offsetof(PreviewPageHeader, columnFlags) == 3144 &&
              offsetof(PreviewPageHeader, greyPage) == 3152);
static_assert(offsetof(PreviewPageHeader, mediaFlags) == 3160 &&
              offsetof(PreviewPageHeader, noWatermark) == 3164);

struct PreviewPageItem {
    uint32_t size;
    uint32_t newHeader; // non-zero: this page starts the next page header
    WCHAR spoolPath[260];
};
static_assert(sizeof(PreviewPageItem) == 528);

#pragma pack(pop)

inline constexpr char16_t kPreviewJobBase[] = u"ORVEXPPEXESMNAME";
inline constexpr char16_t kPreviewGlobalPrefix[] = u"Global\\";
inline constexpr char16_t kControlMutexSuffix[] = u"_PRSM";
inline constexpr char16_t kCommandMutexSuffix[] = u"_PMSM";
inline constexpr char16_t kRunningSuffix[] = u"_PRAM";
inline constexpr char16_t kHeaderFormat[] = u"_DD";
inline constexpr char16_t kItemFormat[] = u"_PD";

// Whether names go into the global namespace: NT 5.0 and later, or NT 4.0 with the Terminal Server
// product suite.
bool PreviewUsesGlobalNames();
// The job's name, the base and the job id: the first token of the preview's command line.
std::u16string PreviewJobName(uint32_t jobId);
// The name every object of the job is formed from: "Global\" in front unless plain or the rule says no.
std::u16string PreviewFullName(const std::u16string& jobName, bool plain);
// The name of page header or page item n of a job.
std::u16string PreviewHeaderName(const std::u16string& job, uint32_t n);
std::u16string PreviewItemName(const std::u16string& job, uint32_t n);

// Security attributes of the objects the preview creates or opens: an inheritable handle, and access for
// the current user only.
class PreviewUserSecurity {
public:
    PreviewUserSecurity();
    PreviewUserSecurity(const PreviewUserSecurity&) = delete;
    PreviewUserSecurity& operator=(const PreviewUserSecurity&) = delete;
    SECURITY_ATTRIBUTES* get() { return ok_ ? &sa_ : nullptr; }

private:
    std::vector<BYTE> user_, acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES sa_{};
    bool ok_ = false;
};
