// Operations the merges call whose rules come with the paper, source and media lookups, the page geometry
// and setting rules, and the favourites and registry values. Until then each changes nothing and answers
// what "nothing found" answers.
#include "c_data.h"


// Page geometry and the setting rules.
void CData::ChangeOrientation(int) {}
int CData::CanSelectSource(int) {
    return 0;
}
void CData::ChangeDefaultSource(int, int) {}
int CData::RecalcAndRefreshExtent(int kind) {
    RecalcPrintGeometry(kind);
    return 0;
}
void CData::ApplySourceMultiPageLimit(int) {}
void CData::ApplyPaperDirectionFlags() {}
void CData::ChangePaperSize(int) {}
void CData::ApplyPaperSizeRestrictions(int) {}
void CData::SetPaperFitMode(int) {}
void CData::ChangePaperIndex(int) {}
void CData::ApplyPaperSizeDimensions(int) {}
// The duplex rules come later; the value is stored as the DEVMODE's setter stores it.
void CData::ChangeDuplex(int kind) {
    SetDuplexMode(kind);
}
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
