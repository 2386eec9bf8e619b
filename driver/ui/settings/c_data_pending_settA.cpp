// Operations the merges call whose rules come with the paper, source and media lookups, the page geometry
// and setting rules, and the favourites and registry values. Until then each changes nothing and answers
// what "nothing found" answers.
#include "c_data.h"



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
