#include "kernel_test_util.h"

#include "../shared.h"

#include "vkr/clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

using namespace kerneltest;

namespace {

class Sync : public ::testing::Test {
protected:
    vkr::testing::Machine machine;
};

struct Closer {
    HANDLE h;
    ~Closer() {
        if (h)
            CloseHandle(h);
    }
};

} // namespace

TEST_F(Sync, NamesShareOneNamespaceAcrossKinds) {
    std::u16string name = uniqueName("Names");
    Closer m{CreateMutexW(nullptr, FALSE, name.c_str())};
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});

    Closer again{CreateMutexW(nullptr, FALSE, name.c_str())};
    ASSERT_NE(again.h, nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
    Closer local{CreateMutexW(nullptr, FALSE, (u"Local\\" + name).c_str())};
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
    // Printer names keep their slashes inside object names; they never reach a path.
    Closer slashes{CreateSemaphoreW(nullptr, 1, 1, (u"WLN_UtyCall_OBJ_/../" + name).c_str())};
    EXPECT_NE(slashes.h, nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});

    std::u16string lower = name;
    lower[0] = u'n';
    std::u16string global = u"Global\\" + name;
    struct Case {
        const char* what;
        std::function<HANDLE()> call;
        DWORD error;
    };
    const Case cases[] = {
        {"event over a mutex", [&] { return CreateEventW(nullptr, FALSE, FALSE, name.c_str()); },
         ERROR_INVALID_HANDLE},
        {"semaphore over a mutex", [&] { return CreateSemaphoreW(nullptr, 1, 1, name.c_str()); },
         ERROR_INVALID_HANDLE},
        {"mapping over a mutex",
         [&] {
             return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name.c_str());
         },
         ERROR_INVALID_HANDLE},
        {"open as event", [&] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()); },
         ERROR_INVALID_HANDLE},
        {"other case", [&] { return OpenMutexW(SYNCHRONIZE, FALSE, lower.c_str()); }, ERROR_FILE_NOT_FOUND},
        {"Global namespace", [&] { return OpenMutexW(SYNCHRONIZE, FALSE, global.c_str()); },
         ERROR_FILE_NOT_FOUND},
        {"backslash", [&] { return CreateMutexW(nullptr, FALSE, u"a\\b"); }, ERROR_PATH_NOT_FOUND},
        {"no name", [&] { return OpenMutexW(SYNCHRONIZE, FALSE, nullptr); }, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        HANDLE h = c.call();
        DWORD error = GetLastError();
        EXPECT_EQ(h, nullptr) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(SyncMachines, TwoMachinesNeverMeetAndSegmentsAreOwnerOnly) {
    std::u16string name = uniqueName("Machine");
    // Only this test's own machines' segments are judged: a parallel test plants a foreign, writable one.
    auto ownerOnly = [](const std::string& base) {
        int seen = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            if (("/" + entry.path().filename().string()).rfind(base, 0) != 0)
                continue;
            ++seen;
            EXPECT_EQ(std::filesystem::status(entry.path()).permissions() &
                          (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                      std::filesystem::perms::none)
                << entry.path();
        }
        return seen;
    };
    HANDLE a = nullptr;
    {
        vkr::testing::Machine first;
        a = CreateMutexW(nullptr, FALSE, name.c_str());
        ASSERT_NE(a, nullptr);
        std::string base = vkr::kernel::segmentBase(std::filesystem::canonical(first.root()).string());
        EXPECT_TRUE(std::filesystem::exists("/dev/shm" + base + "-k"))
            << "the machine's segment is named by its root";
        EXPECT_GT(ownerOnly(base), 0);
        vkr::testing::Machine second;
        EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
        HANDLE b = CreateMutexW(nullptr, FALSE, name.c_str());
        EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS}) << "a mutex of its own on the second machine";
        EXPECT_GT(ownerOnly(vkr::kernel::segmentBase(std::filesystem::canonical(second.root()).string())), 0);
        CloseHandle(b);
    }
    CloseHandle(a);
}

TEST(SyncMachines, SegmentThatOthersCouldWriteIsNeverUsed) {
    vkr::testing::Machine machine;
    std::string base = vkr::kernel::segmentBase(std::filesystem::canonical(machine.root()).string());
    std::string name = base + "-k";
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0666);
    auto segments = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
            if (("/" + entry.path().filename().string()).rfind(base, 0) == 0)
                names.insert(entry.path().filename().string());
        return names;
    };
    auto before = segments();
    HANDLE m = CreateMutexW(nullptr, TRUE, uniqueName("Squat").c_str());
    EXPECT_EQ(segments(), before) << "no other segment was made for the machine";
    EXPECT_NE(m, nullptr) << "objects still work inside the process";
    struct stat st {};
    fstat(fd, &st);
    EXPECT_EQ(st.st_size, 0) << "the foreign segment is left alone";
    CloseHandle(m);
    close(fd);
    shm_unlink(name.c_str());
}

TEST(SyncMachines, SegmentLeftHalfMadeIsSetUpAgain) {
    vkr::testing::Machine machine;
    std::string name = vkr::kernel::segmentBase(std::filesystem::canonical(machine.root()).string()) + "-k";
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, sizeof(vkr::kernel::Header)), 0); // its maker died before setting it up
    HANDLE m = CreateMutexW(nullptr, FALSE, uniqueName("Half").c_str());
    EXPECT_NE(m, nullptr);
    uint32_t magic = 0;
    ASSERT_EQ(pread(fd, &magic, sizeof magic, 0), static_cast<ssize_t>(sizeof magic));
    EXPECT_NE(magic, 0u) << "the shared segment was set up and is in use";
    CloseHandle(m);
    close(fd);
}

TEST_F(Sync, NamedObjectGoesWithItsLastHandle) {
    std::u16string name = uniqueName("Last");
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    HANDLE b = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_TRUE(a && b);
    HANDLE dup = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), a, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(a);
    CloseHandle(b);
    Closer still{OpenEventW(SYNCHRONIZE, FALSE, name.c_str())};
    EXPECT_NE(still.h, nullptr) << "the duplicate keeps the event";
    CloseHandle(still.h);
    still.h = nullptr;
    CloseHandle(dup);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    // A new object of another kind may take the name now.
    Closer s{CreateSemaphoreW(nullptr, 0, 1, name.c_str())};
    EXPECT_NE(s.h, nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});
}

TEST_F(Sync, MutexRecursionAndOwnership) {
    Closer m{CreateMutexW(nullptr, TRUE, nullptr)};
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0); // recursion
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(m.h));
        EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_OWNER});
    }).join();
    EXPECT_TRUE(ReleaseMutex(m.h));
    EXPECT_TRUE(ReleaseMutex(m.h));
    EXPECT_FALSE(ReleaseMutex(m.h));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_OWNER});
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m.h));
    }).join();
}

TEST_F(Sync, MutexOfAnEndedThreadIsAbandoned) {
    Closer m{CreateMutexW(nullptr, FALSE, uniqueName("Abandon").c_str())};
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m.h)) << "an abandoned wait owns the mutex";
    EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m.h));
}

TEST_F(Sync, EventsAutoAndManualReset) {
    Closer autoEvent{CreateEventW(nullptr, FALSE, TRUE, nullptr)};
    Closer manual{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    EXPECT_EQ(WaitForSingleObject(autoEvent.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent.h, 0), WAIT_TIMEOUT) << "an auto-reset event releases one wait";
    EXPECT_TRUE(SetEvent(manual.h));
    EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual.h));
    EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(PulseEvent(manual.h));
    EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_TIMEOUT) << "a pulse with no waiter leaves it reset";

    std::atomic<DWORD> got{0};
    std::thread waiter([&] { got = WaitForSingleObject(autoEvent.h, INFINITE); });
    EXPECT_TRUE(SetEvent(autoEvent.h));
    waiter.join();
    EXPECT_EQ(got.load(), WAIT_OBJECT_0);
}

TEST_F(Sync, SemaphoreCounts) {
    Closer s{CreateSemaphoreW(nullptr, 1, 3, nullptr)};
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s.h, 2, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(s.h, 1, &previous));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_TOO_MANY_POSTS});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingleObject(s.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s.h, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseSemaphore(s.h, 0, nullptr));
    EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

TEST_F(Sync, WaitForAllTakesAllOrNothing) {
    Closer m{CreateMutexW(nullptr, FALSE, nullptr)};
    Closer e{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    Closer s{CreateSemaphoreW(nullptr, 1, 1, nullptr)};
    HANDLE all[] = {m.h, e.h, s.h};
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_TIMEOUT);
    // Nothing was taken by the failed wait: the semaphore still has its count, the mutex is free.
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m.h));
    }).join();
    LONG previous = -1;
    EXPECT_FALSE(ReleaseSemaphore(s.h, 1, &previous)) << "count still at its maximum";

    SetEvent(e.h);
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(s.h, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m.h));

    std::u16string name = uniqueName("Twice");
    Closer named{CreateEventW(nullptr, TRUE, TRUE, name.c_str())};
    Closer again{OpenEventW(SYNCHRONIZE, FALSE, name.c_str())};
    for (auto pair : {std::pair{e.h, e.h}, std::pair{named.h, again.h}}) {
        HANDLE twice[] = {pair.first, pair.second};
        EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED)
            << "one object twice in a wait for all";
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    }
    HANDLE bad[] = {e.h, reinterpret_cast<HANDLE>(0x7777770)};
    EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
}

TEST_F(Sync, TimeoutsFollowTheVirtualClock) {
    Closer e{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    vkr::clock::setVirtual(true);
    std::atomic<bool> done{false};
    std::atomic<DWORD> result{0};
    std::thread waiter([&] {
        result = WaitForSingleObject(e.h, 60000);
        done = true;
    });
    // A minute of virtual time passes in steps; the wait ends without a minute of real time.
    for (int i = 0; i < 2000 && !done; ++i) {
        vkr::clock::advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waiter.join();
    vkr::clock::setVirtual(false);
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

// Two processes.

TEST_F(Sync, MutexOfAKilledProcessIsAbandoned) {
    std::u16string name = uniqueName("Held");
    Closer held{CreateEventW(nullptr, TRUE, FALSE, (name + u"-held").c_str())};
    Child child;
    startChild(child, "hold-mutex", name);
    ASSERT_EQ(WaitForSingleObject(held.h, 20000), WAIT_OBJECT_0);
    Closer m{OpenMutexW(SYNCHRONIZE, FALSE, name.c_str())};
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(TerminateProcess(child.pi.hProcess, 9));
    EXPECT_EQ(WaitForSingleObject(m.h, 20000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m.h));
    EXPECT_EQ(child.waitExit(), 9u);
}

TEST_F(Sync, EventsAndSemaphoresSignalAcrossProcesses) {
    std::u16string name = uniqueName("Ev");
    Closer e{CreateEventW(nullptr, FALSE, FALSE, name.c_str())};
    {
        Child child;
        startChild(child, "set-event", name);
        EXPECT_EQ(WaitForSingleObject(e.h, 20000), WAIT_OBJECT_0);
        EXPECT_EQ(child.waitExit(), 0u);
    }
    {
        Child child;
        startChild(child, "wait-event", name);
        EXPECT_TRUE(SetEvent(e.h));
        EXPECT_EQ(child.waitExit(), 3u);
    }
    std::u16string semName = uniqueName("Sem");
    Closer s{CreateSemaphoreW(nullptr, 0, 5, semName.c_str())};
    Child child;
    startChild(child, "release-semaphore", semName);
    EXPECT_EQ(child.waitExit(), 0u) << "previous count seen by the child";
    EXPECT_EQ(WaitForSingleObject(s.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s.h, 0), WAIT_TIMEOUT);
}

TEST_F(Sync, EveryoneDescriptorIsAcceptedAndWellFormed) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    ASSERT_EQ(GetLengthSid(everyone), 12u);
    const DWORD aceSize = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(everyone);
    alignas(4) BYTE buffer[64] = {};
    auto* acl = reinterpret_cast<PACL>(buffer);
    ASSERT_TRUE(InitializeAcl(acl, sizeof(ACL) + aceSize + 4, ACL_REVISION)) << "room for one entry only";
    ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE, 0x1F01FF, everyone));
    EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE, 0x1F01FF, everyone));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ALLOTTED_SPACE_EXCEEDED});
    ASSERT_TRUE(InitializeAcl(acl, sizeof(ACL) + 2 * aceSize, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE, 0x1F01FF, everyone));
    ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE, 0x1F01FF, everyone));
    EXPECT_EQ(acl->AceCount, 2);
    auto* second = reinterpret_cast<ACCESS_ALLOWED_ACE*>(buffer + sizeof(ACL) + aceSize);
    EXPECT_EQ(second->Header.AceSize, aceSize);
    EXPECT_EQ(second->Header.AceFlags, OBJECT_INHERIT_ACE);
    EXPECT_EQ(second->Mask, 0x1F01FFu);
    EXPECT_EQ(std::memcmp(&second->SidStart, everyone, 12), 0);

    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    EXPECT_TRUE(IsValidSecurityDescriptor(&sd));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    Closer m{CreateMutexW(&sa, FALSE, uniqueName("Everyone").c_str())};
    EXPECT_NE(m.h, nullptr);
    EXPECT_EQ(FreeSid(everyone), nullptr);
}
