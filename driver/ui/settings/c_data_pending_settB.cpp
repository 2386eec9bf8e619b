// Operations of the page geometry, the setting rules, the print-mode option rules, the paper and duplex
// rules and the colour profiles that the paper, media and print-mode groups call. Until those groups
// come each changes nothing and answers what "nothing found" answers.
#include "c_data.h"

int CData::ComputePaperMargins(int32_t margins[4], int, int) {
    if (margins != nullptr)
        margins[0] = margins[1] = margins[2] = margins[3] = 0;
    return 0;
}
int CData::GetPaperExtentForLayout(int paperId, int32_t size[2], int) {
    return GetPaperExtent(paperId, size);
}
int CData::ApplyModeOptionFlags() {
    return 0;
}
int CData::ApplyPrintModeOptionFlags(int) {
    return 0;
}
int CData::ApplyPrintModeOption4(int) {
    return 0;
}
int CData::ApplyPrintModeOptionDefaults() {
    return 0;
}
int CData::ApplyOptionRecordToFlags() {
    return 0;
}
int CData::GetPrintModeOptions(PrintModeOptionRecord*) {
    return 0;
}
int CData::ApplyColorPresetIcm() {
    return 0;
}
void CData::GetPaperSizeTenthMm(int32_t size[2]) {
    if (size != nullptr)
        size[0] = size[1] = 0;
}
int CData::GetCurrentPaperSizeKind() {
    return 0;
}
int CData::GetOutputPaperSizeKind() {
    return 0;
}
int CData::LoadProfiles(int) {
    return 0;
}
int CData::SelectMediaProfiles(int) {
    return 0;
}
