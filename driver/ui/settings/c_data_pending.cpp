// Operations of the settings object that the merges, the re-derivation and the defaults call and whose
// rules come with the later groups of the settings model. Until then each changes nothing and answers
// what "nothing found" answers.
#include "c_data.h"

int CData::UpdateOptionFlag8() {
    return 0;
}
int CData::ResolveGamma(int, int, int) {
    return m_pDevMode->pvGamma;
}
int CData::LocateCurrentPaper(int* modelIndex, int* userIndex) {
    if (modelIndex != nullptr)
        *modelIndex = -1;
    if (userIndex != nullptr)
        *userIndex = -1;
    return 0;
}
int CData::IsPrinterWsd(HANDLE) {
    return 0;
}
int CData::ApplyDefaultColorMode() {
    return 0;
}
int CData::RecalcPrintGeometry(int) {
    return 0;
}
int CData::ApplyDuplexRules() {
    return 0;
}
// The binding margin's clamp to the source's range comes with the duplex rules.
int CData::ChangeBindingMargin(int value) {
    m_pDevMode->pvBindingMargin = static_cast<uint16_t>(value);
    return 1;
}
int CData::GetSourceSizeLimits(SourceSize* out) {
    if (out != nullptr)
        *out = SourceSize{};
    return 0;
}
int CData::GetSourceSizeRange(SourceSize* out) {
    if (out != nullptr)
        *out = SourceSize{};
    return 0;
}
int CData::GetAllSourcesSizeRange(int* low, int* high) {
    if (low != nullptr)
        *low = 0;
    if (high != nullptr)
        *high = 0;
    return 0;
}
int CData::GetDefaultMediaIndex() {
    return 0;
}
int CData::ApplyLabelGaps() {
    return 0;
}
int CData::SetCollateBySourceKind(int) {
    return 0;
}
int CData::SetRotate180(int) {
    return 0;
}
int CData::WatermarkOffInBannerMode() {
    return 0;
}
int CData::WatermarkOffIfSaveRollPaper() {
    return 0;
}
int CData::SelectPrintModeForMedia() {
    return 0;
}
int CData::ApplyPrintModeRules() {
    return 0;
}
int CData::ApplySelectionStateRule() {
    return 0;
}
int CData::ApplyColorRule() {
    return 0;
}
int CData::GetIccProfileFileName(WCHAR* out, DWORD size) {
    if (out != nullptr && size != 0)
        out[0] = 0;
    return 0;
}
int CData::FindProfileClass(const WCHAR*, int*) {
    return 0;
}
int CData::GetLayoutCode() {
    return 0;
}
int CData::GetAreaIndexForMargin(int) {
    return -1;
}
int CData::GetPaperSizeArea() {
    return -1;
}
int CData::IsPaperAllowedForSource(WORD) {
    return 1;
}
int CData::IsDefaultMediaAndPaper() {
    return 0;
}
int CData::IsPaperOrMediaExcluded() {
    return 0;
}
int CData::GetGamma(int, int, int) {
    return m_pDevMode->pvWord350;
}
int CData::IsIccProfileSelected() {
    return 0;
}
int CData::GetSelectedProfileClass() {
    return 99;
}
int CData::IsIndirectColorMode() {
    return 0;
}
int CData::ChangeMultiPage(int) {
    return 0;
}
int CData::ApplyOrientationBinding() {
    return 0;
}
