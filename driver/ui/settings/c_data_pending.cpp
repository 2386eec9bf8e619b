// Operations of the settings object that the merges, the re-derivation and the defaults call and whose
// rules come with the later groups of the settings model. Until then each changes nothing and answers
// what "nothing found" answers.
#include "c_data.h"

int CData::IsPrinterWsd(HANDLE) {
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
int CData::IsIccProfileSelected() {
    return 0;
}
int CData::GetSelectedProfileClass() {
    return 99;
}
