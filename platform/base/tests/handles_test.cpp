/*
 * Drives the Win32 handle calls against an object whose constructor and destructor move a counter
 * held by the test. The counter tells when the last handle has let go of the object, which return
 * values alone could not show. Error codes are read straight after each failing call, before
 * another call can replace them.
 */
#include "base/handles.h"
#include "vkr/win/error.h"
#include "vkr/win/handle.h"

#include <gtest/gtest.h>

namespace {
struct Probe : vkr::KernelObject {
    explicit Probe(int* alive) : alive(alive) { ++*alive; }
    ~Probe() override { --*alive; }
    const char* kindName() const override { return "probe"; }
    // Points at a local of the test, so that local must outlive the last handle.
    int* alive;
};
} // namespace

TEST(Handles, CloseDuplicateAndProtect) {
    int alive = 0;
    HANDLE h = vkr::handles::insert(std::make_shared<Probe>(&alive));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 4, 0u);

    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS));
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(dup, &flags));
    EXPECT_EQ(flags, DWORD{HANDLE_FLAG_INHERIT});

    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(alive, 1); // the duplicate keeps the object
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});

    // The second argument selects the bits to change and the third gives their values, so passing
    // 0 later clears the protection.
    ASSERT_TRUE(SetHandleInformation(dup, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE));
    EXPECT_FALSE(CloseHandle(dup));
    ASSERT_TRUE(SetHandleInformation(dup, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0));
    EXPECT_TRUE(CloseHandle(dup));
    EXPECT_EQ(alive, 0);
}

TEST(Handles, BadArgumentsFailWithWindowsErrors) {
    SetLastError(0);
    // The null output pointer is reported even though the handle is bad too, so the pointer check
    // comes first.
    EXPECT_FALSE(GetHandleInformation(reinterpret_cast<HANDLE>(0x12344), nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    DWORD flags;
    EXPECT_FALSE(GetHandleInformation(reinterpret_cast<HANDLE>(0x12344), &flags));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    EXPECT_FALSE(CloseHandle(nullptr));
}
