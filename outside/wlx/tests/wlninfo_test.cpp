/*
 * Loads the built Wlninfo.so as a Windows module and checks the answer blocks of its wide and ANSI
 * entry points. Each test runs against its own Machine, whose settings script what the module
 * answers. A request takes two calls, one for the size and one for the data; the names are then
 * read through 64-bit addresses stored at fixed offsets in the block. Those addresses point into
 * the buffer itself, so it must stay alive while they are read.
 */
#include <windows.h>
#include <vkr/testing/machine.h>
#include <vkr/unicode.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using GetInfoW = LONG (*)(LPCWSTR, LPCWSTR, WORD, BYTE*, DWORD, DWORD*);
using GetInfoA = LONG (*)(LPCSTR, LPCSTR, WORD, BYTE*, DWORD, DWORD*);

class Wlninfo : public ::testing::Test {
protected:
    void SetUp() override {
        const std::u16string path = vkr::toUtf16((vkr::testing::outDir() / "Wlninfo.so").string());
        module = LoadLibraryW(path.c_str());
        ASSERT_NE(module, nullptr);
        wide = reinterpret_cast<GetInfoW>(GetProcAddress(module, "WLX_GetInfoW"));
        narrow = reinterpret_cast<GetInfoA>(GetProcAddress(module, "WLX_GetInfo"));
        ASSERT_TRUE(wide && narrow);
    }
    void TearDown() override {
        if (module)
            FreeLibrary(module);
    }
    // The callers' two calls; the answer's result in *result.
    std::vector<BYTE> ask(WORD request, LONG* result) {
        DWORD size = 0;
        // Only the size matters here, so the return value is dropped. The module keeps its pending
        // result until a large enough buffer comes, so both calls make one answer.
        wide(u"Label", u"VK-R2200", request, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        *result = wide(u"Label", u"VK-R2200", request, buffer.data(), size, &size);
        // The vector is handed over without copying its storage; a copy would leave the addresses
        // pointing into the old buffer.
        return buffer;
    }
    static const BYTE* at(const std::vector<BYTE>& answer, size_t offset) {
        UINT64 address;
        // Copied bytewise because the wide offsets 52 and 60 are not multiples of 8.
        std::memcpy(&address, answer.data() + offset, sizeof address);
        return reinterpret_cast<const BYTE*>(UINT_PTR(address));
    }
    static std::u16string wideAt(const std::vector<BYTE>& answer, size_t offset) {
        const BYTE* p = at(answer, offset);
        // 72 is the header's size: a name must begin behind it and before the buffer's end.
        EXPECT_GE(p, answer.data() + 72);
        EXPECT_LT(p, answer.data() + answer.size());
        return std::u16string(reinterpret_cast<const char16_t*>(p));
    }

    vkr::testing::Machine machine;
    HMODULE module = nullptr;
    GetInfoW wide = nullptr;
    GetInfoA narrow = nullptr;
};

} // namespace

TEST_F(Wlninfo, NamesTheProgramsOfThisBuild) {
    LONG result = 0;
    const std::vector<BYTE> three = ask(3, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(wideAt(three, 8), u"Watchlaunch.exe");
    EXPECT_EQ(wideAt(three, 24), u"Watchloop.exe");
    EXPECT_EQ(wideAt(three, 32), u"Watchtray.exe");
    EXPECT_EQ(wideAt(three, 60), u"Watchcore.dll");
    EXPECT_EQ(wideAt(three, 52), u"BDAPI.DLL");
    DWORD generation;
    std::memcpy(&generation, three.data() + 48, 4);
    EXPECT_EQ(generation, 2u);
    const std::vector<BYTE> four = ask(4, &result);
    EXPECT_EQ(wideAt(four, 8), u"Watchlaunch.exe");

    DWORD size = 0;
    EXPECT_EQ(narrow("Label", "VK-R2200", 3, nullptr, 0, &size), -1);
    std::vector<BYTE> buffer(size);
    ASSERT_EQ(narrow("Label", "VK-R2200", 3, buffer.data(), size, &size), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(at(buffer, 8)), "Watchlaunch.exe");
    EXPECT_STREQ(reinterpret_cast<const char*>(at(buffer, 56)), "BDAPI.DLL");
    EXPECT_STREQ(reinterpret_cast<const char*>(at(buffer, 64)), "Watchcore.dll");

    // The ANSI request 4 carries the status library's name itself from byte 64.
    EXPECT_EQ(narrow("Label", "VK-R2200", 4, nullptr, 0, &size), -1);
    // The filling shows that the text's terminator comes from the module and not from a zeroed
    // vector.
    buffer.assign(size, 0xCC);
    ASSERT_EQ(narrow("Label", "VK-R2200", 4, buffer.data(), size, &size), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + 64), "Watchcore.dll");
    EXPECT_STREQ(reinterpret_cast<const char*>(at(buffer, 8)), "Watchlaunch.exe");
    EXPECT_STREQ(reinterpret_cast<const char*>(at(buffer, 56)), "BDAPI.DLL");
    machine.setSetting("wlx_result", "0");
    // Starts at 99 so that the 0 below must have been written by the call.
    size = 99;
    EXPECT_EQ(narrow("Label", "VK-R2200", 4, nullptr, 0, &size), 0);
    EXPECT_EQ(size, 0u);
}

TEST_F(Wlninfo, ScriptedAnswersAndSmallBuffers) {
    machine.setSetting("wlx_result", "2");
    machine.setSetting("wlx_generation", "1");
    machine.setSetting("wlx_status_library", "Other.dll");
    machine.setSetting("wlx_bdapi_library", "BDAPI3.DLL");
    LONG result = 0;
    std::vector<BYTE> answer = ask(3, &result);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(wideAt(answer, 60), u"Other.dll");
    EXPECT_EQ(wideAt(answer, 52), u"BDAPI3.DLL");
    // The low byte of the little-endian u32 at 48.
    EXPECT_EQ(answer[48], 1);

    machine.setSetting("wlx_result", "0");
    answer = ask(4, &result);
    EXPECT_EQ(result, 0);
    // With result 0 the wide form still fills the buffer, but only with zeros, so the address is
    // null.
    EXPECT_EQ(at(answer, 8), nullptr);

    DWORD size = 0;
    BYTE small[16] = {};
    // 16 bytes cannot even hold the header, so only the size is answered.
    EXPECT_EQ(wide(u"Label", u"VK-R2200", 3, small, sizeof small, &size), -1);
    EXPECT_GT(size, sizeof small);
    EXPECT_EQ(wide(u"Label", u"VK-R2200", 9, nullptr, 0, &size), 0);
    EXPECT_EQ(size, 0u);
}
