// The record size checks against the sizes callers lay out, and the record structs against the same.
#include "devdata/oxdd_records.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

struct KnownSize {
    int kind, version, size;
};

// The sizes as callers with 8-byte pointers lay the records out.
constexpr KnownSize kKnownSizes[] = {
    {0, 1, 28},   {1, 1, 28},   {2, 1, 552},  {2, 3, 544},  {3, 1, 552},  {3, 3, 544},  {4, 1, 28},
    {5, 1, 780},  {6, 1, 1036}, {7, 1, 32},   {7, 2, 32},   {7, 3, 48},   {9, 1, 32},   {9, 2, 32},
    {9, 3, 24},   {10, 1, 300}, {10, 2, 300}, {10, 3, 316}, {11, 1, 556}, {11, 2, 556}, {11, 3, 572},
    {12, 1, 272}, {13, 1, 532}, {14, 2, 12},  {15, 2, 288}, {16, 2, 548},
};

TEST(OxddRecords, FieldSizesByCode) {
    const int pointer = static_cast<int>(sizeof(void*));
    const std::pair<int, int> cases[] = {{0, 1},  {1, 2},       {2, 4},       {3, 4},       {4, pointer},
                                         {5, 4},  {6, pointer}, {7, pointer}, {8, pointer}, {9, 16},
                                         {10, 0}, {-1, 0},      {255, 0}};
    for (auto [code, size] : cases)
        EXPECT_EQ(OxddFieldSize(code), size) << "code " << code;
}

TEST(OxddRecords, EveryKindAcceptsExactlyItsVersionsAndSizes) {
    if (sizeof(void*) != 8)
        GTEST_SKIP() << "the sizes below are those of 8-byte pointers";
    std::set<std::pair<int, int>> listed;
    for (const KnownSize& known : kKnownSizes) {
        listed.insert({known.kind, known.version});
        EXPECT_EQ(CheckOxddRecordSize(known.kind, known.version, known.size), 0)
            << "kind " << known.kind << " version " << known.version;
        EXPECT_EQ(CheckOxddRecordSize(known.kind, known.version, known.size - 1), -2) << known.kind;
        EXPECT_EQ(CheckOxddRecordSize(known.kind, known.version, known.size + 1), -2) << known.kind;
    }
    // Every unlisted version of every kind, kind 8 and the kinds outside the table, is refused at
    // any size a listed record has.
    for (int kind = -2; kind <= 18; ++kind) {
        for (int version : {-1, 0, 1, 2, 3, 4, 5, 48, 0x7fffffff}) {
            if (listed.contains({kind, version}))
                continue;
            for (const KnownSize& known : kKnownSizes)
                EXPECT_EQ(CheckOxddRecordSize(kind, version, known.size), -2)
                    << "kind " << kind << " version " << version << " size " << known.size;
        }
    }
    EXPECT_EQ(std::size(kOxddKindLayouts), std::size(kKnownSizes));
}

TEST(OxddRecords, StructsHaveTheSizesTheTableSums) {
    const std::pair<size_t, std::pair<int, int>> cases[] = {
        {sizeof(OxddStringRequest), {0, 1}},
        {sizeof(OxddFavoriteInfo), {2, 3}},
        {sizeof(OxddFavoriteInfoW), {3, 3}},
        {sizeof(OxddFavoriteRange), {4, 1}},
        {sizeof(OxddMediaLayout), {7, 3}},
        {sizeof(OxddMediaLayoutRange), {9, 3}},
        {sizeof(OxddMediaLayoutAdd), {10, 3}},
        {sizeof(OxddMediaLayoutAddW), {11, 3}},
        {sizeof(OxddSettingsFileRequest), {12, 1}},
        {sizeof(OxddSettingsFileRequestW), {13, 1}},
        {sizeof(OxddCalibrixsValues), {14, 2}},
        {sizeof(OxddCalibrixsFileRequest), {15, 2}},
        {sizeof(OxddCalibrixsFileRequestW), {16, 2}},
    };
    for (auto [size, kindVersion] : cases)
        EXPECT_EQ(CheckOxddRecordSize(kindVersion.first, kindVersion.second, static_cast<int>(size)), 0)
            << "kind " << kindVersion.first;
    // A layout embedded in an add record may be of version 1, whose 32 bytes pass the check.
    EXPECT_EQ(CheckOxddRecordSize(7, 1, 32), 0);
    EXPECT_EQ(CheckOxddRecordSize(7, 1, 48), -2);
}

} // namespace
