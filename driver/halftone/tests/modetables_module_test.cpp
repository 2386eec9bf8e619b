// Halftoner over the built Modetables module, loaded as a data file through the platform's module and
// resource calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ht_engine.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/modules.h"
#include "vkr/win/resources.h"
#include "ht_test_support.h"

using namespace halftone;
using namespace halftone::testing;

VKR_API int32_t OxhtInit(HalftoneHandle** handleOut, int32_t version, const HalftoneInitRecord* record);
VKR_API int32_t OxhtEnd(HalftoneHandle* handle);

namespace {

TEST(ModetablesModule, ServesTheTablesToOxhtInit) {
    vkr::testing::Machine machine;
    std::u16string path = vkr::toUtf16(std::string(VKR_OUT_DIR) + "/Modetables.so");
    HMODULE module =
        LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    for (int docType : {4, 0, 12}) {
        Job job(module, 46, 720, docType, 1);
        HalftoneHandle* handle = nullptr;
        ASSERT_EQ(OxhtInit(&handle, 2, &job.record), 0) << docType;
        EXPECT_EQ((*handle->engineCell)->row.cmmId, 43 + (docType == 0 ? 100 : docType == 12 ? 500 : 0));
        EXPECT_EQ(OxhtEnd(handle), 0);
    }
    // Every resource matches the generated file byte for byte.
    FakeModule files = shippedTables();
    for (const auto& [id, bytes] : files.resources) {
        HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2000));
        ASSERT_NE(info, nullptr) << id;
        ASSERT_EQ(SizeofResource(module, info), bytes.size()) << id;
        const void* data = LockResource(LoadResource(module, info));
        EXPECT_EQ(std::memcmp(data, bytes.data(), bytes.size()), 0) << id;
    }
    Job none(nullptr);
    HalftoneHandle* handle = nullptr;
    EXPECT_EQ(OxhtInit(&handle, 2, &none.record), HT_NO_RESOURCE);
    FreeLibrary(module);
}

} // namespace
