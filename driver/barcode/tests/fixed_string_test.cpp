// The fixed element strings of types 14 and 15.
#include "barcode_fixture.h"
#include "barcode_job.h"
#include "c_base_barcode.h"

#include <gtest/gtest.h>

#include <string>

using namespace barcode;
using namespace barcode::testing;

namespace {

int check(CBaseBarcode&& converter, const std::string& s) {
    converter.SetInput(0, 0, static_cast<int32_t>(s.size()),
                       reinterpret_cast<const unsigned char*>(s.data()));
    if (int r = converter.FindElements())
        return r;
    return converter.CheckElements();
}

// The data the job goes on with after the converter.
std::string converted(int type, const std::string& s, int* result) {
    BarcodeJob job(0);
    job.type = type;
    BarcodeRequest q{};
    q.data = reinterpret_cast<const unsigned char*>(s.data());
    q.dataLength = static_cast<int32_t>(s.size());
    *result = ConvertFixedElementString(job, q, 0, 0);
    EXPECT_EQ(job.type, type == 14 ? 9 : 13);
    return std::string(job.data.begin(), job.data.begin() + job.dataLength);
}

} // namespace

TEST(FixedElementString, FncOneGoesBeforeTheFourthElement) {
    int r = 0;
    EXPECT_EQ(converted(15, "(01)09501101530003(17)250101(30)123(10)ABC123", &r),
              "(01)09501101530003(17)250101(30)123{1(10)ABC123");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(converted(15, "(01)09501101530003(17)250101(30)123{1(10)ABC123", &r),
              "(01)09501101530003(17)250101(30)123{1(10)ABC123");
    EXPECT_EQ(converted(14, "(01)0950110153000*(17)250101(30)8(21)X1", &r),
              "(01)0950110153000*(17)250101(30)8{1(21)X1");
    EXPECT_EQ(r, 0);
}

TEST(FixedElementString, FieldRules) {
    const std::string head = "(01)09501101530003(17)250101";
    struct Row {
        std::string data;
        int gs1128, expanded;
    };
    const Row rows[] = {
        {head + "(30)123(21)ABC", 0, 0},
        {head + "(30)123(10)ABC(21)DEF", -5, -5},
        {"(01)0950110153000*(17)250101(30)1(10)A", 0, -5}, // the star counts as nothing in DataBar
        {"(01)095011015300*(17)250101(30)1(10)A", -5, -5}, // 13 bytes with the star: (17) at offset 17
        {head + "(30)123456789(10)A", -5, -5},
        {head + "(30)12345678(10)A", 0, 0},
        {head + "(30)12345678{1(10)A", 0, 0},
        {head + "(30){1(10)A", 0, -5}, // no digits left in (30)
        {head + "(30)1(10)" + std::string(21, 'A'), -5, -5},
        {head + "(30)1(10)" + std::string(20, 'A'), 0, 0},
        {head + "(30)1(10)AB-C", -5, -5},
        {head + "(30)1(21)AB*C", -5, 0}, // the star counts as nothing in the fourth field as well
        {head + "(30)1(21)" + std::string(20, 'A') + "*", -5, 0},
        {head + "(30)1(21)*", -5, -5},
        {head + "(30)1", -5, -5},
        {"(17)250101(01)09501101530003(30)1(10)A", -5, -5},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(check(CUccEan128M(), row.data), row.gs1128) << row.data;
        EXPECT_EQ(check(CRssExpandM(), row.data), row.expanded) << row.data;
    }
}

TEST(FixedElementString, Gs1128IsDrawn) {
    Request r;
    r.type = BarcodeType::Gs1128Fixed;
    r.data = "(01)0950110153000*(17)250101(30)8(21)X1";
    r.width = 1000;
    const Outcome o = make(r);
    EXPECT_EQ(o.result, 0);
    r.data = "(01)0950110153000(17)250101(30)8(21)X1";
    EXPECT_EQ(make(r).result, -5);
}
