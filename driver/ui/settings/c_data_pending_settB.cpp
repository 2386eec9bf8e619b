// Operations of the page geometry, the setting rules, the print-mode option rules, the paper and duplex
// rules and the colour profiles that the paper, media and print-mode groups call. Until those groups
// come each changes nothing and answers what "nothing found" answers.
#include "c_data.h"

int CData::LoadProfiles(int) {
    return 0;
}
int CData::SelectMediaProfiles(int) {
    return 0;
}
