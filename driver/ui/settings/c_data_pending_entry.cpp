// Operations of the settings object that the driver entry points call and whose bodies come with the
// lists, defaults, favourites, colour profiles and driver files of the settings model. Until then each
// answers what "nothing found" answers.
#include "c_data.h"

int CData::GetPaperSourceIds(WORD*) {
    return 0;
}
int CData::GetPaperSourceNames(WCHAR*, HMODULE) {
    return 0;
}
int CData::GetAllowedPaperIds(WORD*) {
    return 0;
}
int CData::GetAllowedPaperNames(WCHAR*, HMODULE) {
    return 0;
}
int CData::GetAllowedPaperSizes(POINT*) {
    return 0;
}
int CData::GetMediaTypeIds(DWORD*) {
    return 0;
}
int CData::GetMediaTypeNames(WCHAR*, HMODULE) {
    return 0;
}
int CData::GetCurrentPaperName(WCHAR*, HMODULE) {
    return 0;
}
int CData::SetUiLanguageWord() {
    return 0;
}
int CData::ImportSettingsFileForNewQueue(const WCHAR*) {
    return 1; // nothing imported, nothing failed
}
int CData::GetIcmProfilePath(WCHAR*, DWORD*) {
    return 2; // no profile entry
}
int CData::WriteDefaultDevModeFile() {
    return 0;
}
int CData::EnsureImageLogIni() {
    return 0;
}
int CData::RegisterElevationPolicy(int) {
    return 0;
}
