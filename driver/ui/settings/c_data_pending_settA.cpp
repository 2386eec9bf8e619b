// Operations the merges call whose rules come with the paper, source and media lookups, the page geometry
// and setting rules, and the favourites and registry values. Until then each changes nothing and answers
// what "nothing found" answers.
#include "c_data.h"

// Paper, source, media lookups and print-mode selection.
int CData::IsDuplexKindSupported(int) {
    return 0;
}
void CData::ApplyIncomingIcmMethod(const CDevMode&, DWORD, HANDLE) {}
void CData::SetKind1Intent(DWORD) {}
int CData::ResolveMediaSelection(int, int, int, int, int, int, WORD*) {
    return 0;
}
int CData::ValidateSelectionPaper(const SelectionPaperRecord*) {
    return 0;
}
int CData::GetMediaRequiredSource() {
    return 0;
}
int CData::IsPaperSourceIdFlagged(int) {
    return 0;
}
void CData::UpdatePaperClass() {}
int CData::TestCurrentSourceOptionFlags() {
    return 0;
}
int CData::IsOutputPaperFlagged1024() {
    return 0;
}
int CData::IsSelectionAllowedForSourceKind(int) {
    return 0;
}
int CData::GetDuplexKind() {
    return 0;
}
WORD CData::GetCurrentMediaTypeIndex() {
    return 0;
}
int CData::IsSourceIdFlaggedB16(int) {
    return 0;
}
int CData::IsSourceIdFlaggedA4000(int) {
    return 0;
}
int CData::IsSourceIdFlaggedB4(int) {
    return 0;
}
int CData::GetSourceLengthLimit(int) {
    return 0;
}
void CData::UpdateOutputPaperLengthFlag(int) {}
int CData::GetModeLevels(int, int* level, int* mask) {
    if (level != nullptr)
        *level = 0;
    if (mask != nullptr)
        *mask = 0;
    return 0;
}
int CData::IsPaperSizeAllowed(WORD, DWORD) {
    return 0;
}

// Page geometry and the setting rules.
void CData::ChangeOrientation(int) {}
int CData::CanSelectSource(int) {
    return 0;
}
void CData::ChangeDefaultSource(int, int) {}
int CData::RecalcAndRefreshExtent(int) {
    return 0;
}
void CData::ApplySourceMultiPageLimit(int) {}
void CData::ApplyPaperDirectionFlags() {}
void CData::ChangePaperSize(int) {}
void CData::ApplyPaperSizeRestrictions(int) {}
void CData::SetPaperFitMode(int) {}
void CData::ChangePaperIndex(int) {}
void CData::ApplyPaperSizeDimensions(int) {}
void CData::ChangeDuplex(int) {}
int CData::CanUseDuplex(int) {
    return 0;
}
void CData::LayoutWatermark() {}
void CData::ApplySourceOptionFlag() {}
void CData::ApplySourceRollOptions(int) {}
void CData::SetPosterOptionBits(DWORD, int) {}
void CData::ChangeColorKind(int) {}
void CData::ApplySettingChange(int, int) {}

// Favourites, lists and registry values.
int CData::FindSourceIndexById(int) {
    return 0;
}
int CData::IsDuplexInfoOne() {
    return 0;
}
int CData::IsHjfkOptionOne() {
    return 0;
}
int CData::CheckFavoriteStillMatches() {
    return 0;
}
int CData::ApplyFavoriteRecord(const FavoriteRecord*, int* out) {
    if (out != nullptr)
        *out = 0;
    return 0;
}
