// Lookups that the page geometry and the setting rules call and that come with the paper, source and
// media lookups, the per-printer values and the colour profiles of the settings object. Until then each
// changes nothing and answers what "nothing found" answers.
#include "c_data.h"

int CData::FindPaperSize(int, int, WORD* index) {
    if (index != nullptr)
        *index = 0;
    return 0;
}
int CData::FindUserPaper(int, int, WORD* index) {
    if (index != nullptr)
        *index = 0;
    return 0;
}
int CData::GetPaperListPosition(int) {
    return 0;
}
int CData::IsOutputPaperAspectUnderTwo() {
    return 0;
}
void CData::SetCustomSizeUnit(int) {}
int CData::GetPrintableAreaIndex(int* out, WORD, int) {
    if (out != nullptr)
        *out = 0;
    return 0;
}
int CData::FindPrintModeIndex(int, int) {
    return 0;
}
int CData::TestCurrentSourceOptionFlags() {
    return 0;
}
int CData::TestCurrentSourceFlags() {
    return 0;
}
void CData::ResetMultiPageIfForbidden() {}
// The default range, what an output paper without margins answers.
void CData::GetBindingMarginRange(int16_t out[2]) {
    const bool metric = (m_pDevMode->pvFlags964 & 16) != 0;
    out[0] = metric ? 30 : 12;
    out[1] = metric ? 300 : 118;
}
int CData::IsPaperSquare(int) {
    return 0;
}
int CData::IsSourceIdFlaggedFeed(int) {
    return 0;
}
int CData::IsSourceIdFlag4000And40000(int) {
    return 0;
}
int CData::IsSourceIdFlag4000Any(int) {
    return 0;
}
int CData::IsSourceIdFlaggedA40000(int) {
    return 0;
}
int CData::GetMediaRequiredSource() {
    return 0;
}
int CData::GetDefaultGamma(int*, int, int) {
    return m_pDevMode->pvWord350;
}
int CData::GetDuplexKind() {
    return 0;
}
int CData::IsDuplexKindSupported(int) {
    return 0;
}
int CData::ResolveMediaSelection(int, int, int, int, int, int, int*) {
    return 0;
}
int CData::IsPaperSourceAllowedForSourceKind(int, int) {
    return 0;
}
int CData::IsSelectionAllowedForSourceKind(int) {
    return 0;
}
int CData::IsMediaAllowedForSource(int, int) {
    return 0;
}
void CData::CancelDuplex() {}
int CData::GetPaperClass() {
    return 0;
}
int CData::GetPrintSettingMediaIndex(int) {
    return 0;
}
void CData::ApplyPrintSettingKeepingOptions(int) {}
int CData::FindSourceIndexById(int) {
    return 0;
}
int CData::IsDuplexInfoOne() {
    return 0;
}
void CData::ResetIcm() {}
int CData::LoadProfiles(int) {
    return 0;
}
void CData::SelectMediaProfiles(int) {}
