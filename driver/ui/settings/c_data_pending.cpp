// Operations of the settings object that the merges, the re-derivation and the defaults call and whose
// rules come with the later groups of the settings model. Until then each changes nothing and answers
// what "nothing found" answers.
#include "c_data.h"

int CData::BuildDefaultDevMode(const WCHAR*, int) {
    return 0; // no factory defaults yet: an object without a stored DEVMODE is not made
}
int CData::UpdateOptionFlag8() {
    return 0;
}
int CData::BuildMonitorCommand(int, WCHAR*, DWORD) {
    return 0;
}
int CData::IsPrinterWsd(HANDLE) {
    return 0;
}
int CData::LoadLogSettings() {
    return 0;
}
int CData::LoadPrinterUtilityButtonEnable() {
    return 0;
}
int CData::LoadRearFanTypeEnable() {
    return 0;
}
int CData::AddDefaultFavorite() {
    return 0;
}
int CData::ApplyModelTripleRecords() {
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
int CData::IsIccProfileSelected() {
    return 0;
}
int CData::GetSelectedProfileClass() {
    return 99;
}
int CData::ChangeMultiPage(int) {
    return 0;
}
int CData::ApplyOrientationBinding() {
    return 0;
}
