// GS1 DataBar rows: widths, module counts, the element-string forms and the failure codes.
#include "databar.h"

#include <gtest/gtest.h>

#include <string>

using namespace barcode;

namespace {
ModuleRowList rowsOf(int kind, const std::string& element, int* failure = nullptr) {
    ModuleRowList list;
    const int f = EncodeDataBarRow(kind, reinterpret_cast<const uint8_t*>(element.data()),
                                   static_cast<int>(element.size()), list);
    if (failure)
        *failure = f;
    return list;
}
} // namespace

TEST(DataBar, OmnidirectionalAndTruncatedShareTheirRow) {
    const ModuleRowList a = rowsOf(10, "010950110153000"), b = rowsOf(11, "010950110153000");
    ASSERT_EQ(a.size(), 2u + 96u);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 96);
    EXPECT_EQ(a, b);
}

TEST(DataBar, ExpandedMethodOneAlone) {
    int failure = -1;
    const ModuleRowList a = rowsOf(13, "0109501101530003", &failure);
    EXPECT_EQ(failure, 0);
    // 4 data characters and the check character: 5 characters, 3 finders
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[1], 2 + 17 * 5 + 15 * 3 + 2);
}
