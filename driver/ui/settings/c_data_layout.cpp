// The settings object's answers to the media layout commands of the device-data interface.
#include "c_data.h"

namespace {
// Turns media layout questions into lookups in the paper tables and into writes to the working
// DEVMODE. A paper index counts the model papers first and continues with the user media, so the
// model paper count is the border between the two tables. The allowed-or-not tests use the bit of
// the current source. The meaning of 0 and 1 differs between the methods.
int modelPaperCount(CData& s) {
    int n = 0;
    s.GetPaperSizeCount(&n);
    return n;
}
} // namespace

// With a null buffer the caller learns the number of user media; with a buffer, count carries the
// capacity in and the number of ids out. A failed id lookup returns 0 and leaves count unchanged.
int CData::GetUserMediaIds(int16_t* out, int16_t* count) {
    int n = 0;
    if (count == nullptr || !EnsureLoaded() || !GetUserMediaCount(&n) || n < 0 || n > 0x7FFF)
        return 0;
    if (out != nullptr) {
        // The caller's buffer holds what it was told on the first call.
        n = n < *count ? n : *count;
        for (int i = 0; i < n; ++i) {
            int id = 0;
            if (!GetUserMediaId(static_cast<WORD>(i), &id))
                return 0;
            out[i] = static_cast<int16_t>(id);
        }
    }
    *count = static_cast<int16_t>(n);
    return 1;
}

// Here 0 means allowed and 1 refused. With 20 model papers, index 22 is tested as user paper 2.
int CData::CheckPaperIndex(int index, int, int) {
    const int n = modelPaperCount(*this);
    const DWORD bit = GetCurrentSourceBit();
    if (index < 0)
        return 1;
    if (index < n)
        return IsPaperSizeAllowed(static_cast<WORD>(index), bit) ? 0 : 1;
    return IsUserPaperAllowed(static_cast<WORD>(index - n), bit) ? 0 : 1;
}

int CData::CheckLayoutRequest(SelectionPaperRecord* request) {
    return request != nullptr && ValidateSelectionPaper(request) == 0 ? 1 : 0;
}

int CData::GetHandlingEntry(int* index) {
    const int current = m_pDevMode->pvPaperIndex;
    if (index == nullptr || current < 0 || current >= modelPaperCount(*this))
        return 0;
    *index = current;
    return 1;
}

// Index runs over both tables, offset only within the table that matched. With 20 model papers,
// the third user medium gives index 22 and offset 2. Model papers are searched first, so they win
// a shared id.
int CData::FindPaperIndex(int, int paperId, int* index, int* offset) {
    const int n = modelPaperCount(*this);
    for (int i = 0; i < n; ++i)
        if (IsPaperSizeIdAt(paperId, static_cast<WORD>(i))) {
            if (index)
                *index = i;
            if (offset)
                *offset = i;
            return 1;
        }
    int users = 0;
    GetUserMediaCount(&users);
    for (int i = 0; i < users; ++i) {
        int id = 0;
        if (GetUserMediaId(static_cast<WORD>(i), &id) && id == paperId) {
            if (index)
                *index = n + i;
            if (offset)
                *offset = i;
            return 1;
        }
    }
    return 0;
}

// Prefers an allowed paper whose id FindPaperSize leads back to the same index; failing that, the
// first allowed one, and 0 when the source allows none.
int CData::GetFallbackPaperSizeIndex() {
    const int n = modelPaperCount(*this);
    const DWORD bit = GetCurrentSourceBit();
    int first = -1;
    for (int i = 0; i < n; ++i) {
        if (!IsPaperSizeAllowed(static_cast<WORD>(i), bit))
            continue;
        if (first < 0)
            first = i;
        int id = 0;
        WORD found = 0;
        // The paper also passes the model's test for the current orientation.
        if (GetPaperSizeAt0(static_cast<WORD>(i), &id) && FindPaperSize(1, id, &found) && found == i)
            return i;
    }
    return first < 0 ? 0 : first;
}

void CData::SetCustomPaperWidth(int width, int, int) {
    m_pDevMode->pvCustomWidth = width;
    m_pDevMode->pvCustomUnit = 1;
}

void CData::SetCustomPaperLength(int length) {
    m_pDevMode->pvCustomLength = length;
    m_pDevMode->pvCustomUnit = 1;
}

// -32768 marks a paper handling without an interval.
int CData::GetCutInterval(int paperHandling) {
    // Only cutting after a given number of pages has an interval.
    return paperHandling == 4 ? static_cast<int16_t>(m_pDevMode->pvWord1082) : -32768;
}

int CData::GetMediaSizeLimits(int* minWidth, int* maxWidth, int* minLength, int* maxLength) {
    SourceSize limits{};
    if (!GetSourceSizeLimits(&limits))
        return 0;
    *minWidth = limits.minWidth;
    *maxWidth = limits.maxWidth;
    *minLength = limits.minLength;
    *maxLength = limits.maxLength;
    return 1;
}
