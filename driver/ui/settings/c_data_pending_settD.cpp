// Operations of the settings object that the defaults, lists and favourites call and whose rules come
// with other groups of the settings model. Until then each changes nothing and answers what "nothing
// found" answers.
#include "c_data.h"

// The bodies here read no member of the settings object and hold no state, so they can be called
// in whatever order. Where a result goes back through a pointer it is zeroed first, which leaves a
// caller that reads it with a defined value, and a null pointer is accepted there.
int CData::ApplyUserSetting(int, int* applied) {
    if (applied != nullptr)
        *applied = 0;
    return 0;
}
int CData::ApplySourceOptionFlagAll() {
    return 0;
}
int CData::ApplyPrintSettingKeepingOptions(int) {
    return 0;
}
// 0 is also a real index, so a caller such as FindPrintSettingForPreset then matches only records
// whose media index is 0.
int CData::GetCurrentMediaTypeIndex() {
    return 0;
}
// 1 is DMCOLOR_MONOCHROME in the Windows DEVMODE; 0 would not be a valid dmColor value.
int CData::ColorKindToDmColor(int) {
    return 1;
}
// An empty mask: ANDed with a record's source mask it gives 0, which validateCommon reports as
// refused.
DWORD CData::GetSourceBitForIndex(int) {
    return 0;
}
void CData::SetKind1Intent(DWORD) {}
void CData::SetKind2Intent(DWORD) {}
void CData::SetKind3Intent(DWORD) {}
int CData::SyncMediaTypeAndColor() {
    return 0;
}
int CData::FindMediaTypeWithFlag(int) {
    return 0;
}
int CData::IsPaperSizeAllowed(WORD, DWORD) {
    return 0;
}
int CData::IsUserPaperAllowed(WORD, DWORD) {
    return 0;
}
int CData::HasAllowedPaperForSource(int) {
    return 0;
}
int CData::FindFirstMediaTypeWithFlag16() {
    return 0;
}
int CData::FindFirstPaperSizeWithFlag40000() {
    return 0;
}
int CData::UpdatePaperClass() {
    return 0;
}
int CData::ApplyPaperSizeFromModel() {
    return 0;
}
int CData::ChangeOrientation(int) {
    return 0;
}
int CData::ChangeDefaultSource(int) {
    return 0;
}
int CData::FindAllowedPaperForLocale(DWORD) {
    return 0;
}
int CData::ChangePaperSize(int) {
    return 0;
}
int CData::ChangePaperIndex(int) {
    return 0;
}
// The two outputs are tested separately, so a caller may ask for one dimension and pass null for
// the other.
int CData::GetPaperSizeTenthMm(int* width, int* length) {
    if (width != nullptr)
        *width = 0;
    if (length != nullptr)
        *length = 0;
    return 0;
}
int CData::RecalcAndRefreshExtent(int) {
    return 0;
}
int CData::ApplySourceMediaFlags() {
    return 0;
}
int CData::SetPaperFitMode(int) {
    return 0;
}
int CData::ChangeOutputPaperSize(int) {
    return 0;
}
int CData::SetPosterOptions(int) {
    return 0;
}
int CData::ChangeDuplex(int) {
    return 0;
}
int CData::ApplyPrintModeResolution() {
    return 0;
}
int CData::ApplyMediaGeometry() {
    return 0;
}
int CData::ApplySourceRollOptions(int) {
    return 0;
}
int CData::ApplyMediaColorTables() {
    return 0;
}
