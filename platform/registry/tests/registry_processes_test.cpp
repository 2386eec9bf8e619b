// Several processes on one registry. A killed worker reports each committed value on descriptor 3.
// Workers are this test program started again with VKR_REG_WORKER
// set, so that no database connection ever crosses a fork.
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/registry.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using vkr::testing::Machine;

namespace {

// Parent and workers are the same binary, so both sides share these constants: ids 0 to 3, and the
// totals that the parent expects at the end.
constexpr int kWorkers = 4;
// Must stay at or below 1000, because a writer stores id * 1000 + j and the ranges of two ids
// would otherwise overlap.
constexpr int kValuesPerWorker = 150;

// Returns the child's pid, which the caller has to reap, or -1 when the pipe or the fork fails.
// With `readFd` the caller also gets the read end of a pipe for the worker's reports and must
// close it.
pid_t startWorker(const std::string& role, int* readFd = nullptr) {
    int fds[2] = {-1, -1};
    if (readFd && pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (readFd) {
            dup2(fds[1], 3);
            close(fds[0]);
            close(fds[1]);
        }
        // Set in the child only, so the parent's own environment never names a role; execl hands
        // the changed environment on.
        setenv("VKR_REG_WORKER", role.c_str(), 1);
        execl("/proc/self/exe", "worker", "--gtest_filter=RegistryWorker.Run", "--gtest_brief=1", nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 shows up in waitExit as a failure.
        _exit(127);
    }
    if (readFd) {
        // The parent must drop its copy of the write end: read() reports end of file only once no
        // writer is left, and the drain after a kill relies on that.
        close(fds[1]);
        *readFd = fds[0];
    }
    return pid;
}

// A failed assertion in a worker makes its test program exit nonzero, so comparing with 0 carries
// the worker's result to the parent. Death by a signal gives -1.
int waitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::u16string valueName(const std::string& prefix, int n) {
    return vkr::toUtf16(prefix + std::to_string(n));
}

// The type filter makes a value of another type fail just like a missing one, so true means that a
// REG_DWORD was read.
bool readDword(HKEY root, const char16_t* path, const std::u16string& name, DWORD* out) {
    DWORD size = sizeof *out;
    return RegGetValueW(root, path, name.c_str(), RRF_RT_REG_DWORD, nullptr, out, &size) == ERROR_SUCCESS;
}

} // namespace

// The worker side; does nothing in a normal run.
TEST(RegistryWorker, Run) {
    const char* role = std::getenv("VKR_REG_WORKER");
    if (!role)
        GTEST_SKIP() << "only runs as a worker process";
    std::string r(role);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    if (r.rfind("writer:", 0) == 0) {
        // Skips the seven characters of "writer:", so "writer:2" gives id 2.
        int id = std::atoi(r.c_str() + 7);
        HKEY key = nullptr;
        // The writers race to this call: one creates the key and the others open it, and both
        // count as success.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Shared", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (int j = 0; j < kValuesPerWorker; ++j) {
            // The value encodes writer and index: id 2 with j 7 stores 2007 under "w2-7", which
            // the parent recomputes.
            DWORD v = static_cast<DWORD>(id * 1000 + j);
            auto name = valueName("w" + std::to_string(id) + "-", j);
            ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
                      ERROR_SUCCESS);
            // Read back a neighbour's value now and then: readers run beside writers.
            DWORD seen = 0;
            // The result is ignored on purpose, since writer 0 may not have reached j yet and a
            // missing value is no error here.
            readDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Shared", valueName("w0-", j), &seen);
            HKEY own = nullptr;
            auto sub = u"Sub" + vkr::toUtf16(std::to_string(id));
            // The first pass creates the subkey and later passes open it again, so each writer
            // adds one subkey however often it loops.
            ASSERT_EQ(
                RegCreateKeyExW(key, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &own, nullptr),
                ERROR_SUCCESS);
            RegCloseKey(own);
        }
        RegCloseKey(key);
    } else if (r == "changer") {
        // Changes what the test process has read and keeps: a value, a missing key, a value and a key
        // that it has handles to.
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\Kept", 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        DWORD v = 2;
        ASSERT_EQ(RegSetValueExW(key, u"Changed", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteValueW(key, u"Gone"), ERROR_SUCCESS);
        HKEY made = nullptr;
        ASSERT_EQ(RegCreateKeyExW(key, u"Made", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(made);
        ASSERT_EQ(RegDeleteKeyW(key, u"Deleted"), ERROR_SUCCESS);
        RegCloseKey(key);
    } else if (r.rfind("killed:", 0) == 0) {
        int start = std::atoi(r.c_str() + 7);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\Killed", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        std::vector<BYTE> blob(3000);
        // Has no end of its own: the loop runs until the parent kills the process or an assertion
        // fails.
        for (int j = start;; ++j) {
            // The bytes depend on both position and j, so a blob that is cut short or mixed with
            // another number's content does not match. For j = 5, byte 499 is 3498 mod 256 = 170.
            for (size_t i = 0; i < blob.size(); ++i)
                blob[i] = static_cast<BYTE>(i * 7 + j);
            auto name = valueName("k", j);
            ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, blob.data(),
                                     static_cast<DWORD>(blob.size())),
                      ERROR_SUCCESS);
            // Reported only once committed.
            dprintf(3, "%d\n", j);
        }
    }
}

TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
    Machine m;
    std::vector<pid_t> pids;
    // Start the whole group before waiting for any of them, or the writers would run one after
    // another.
    for (int i = 0; i < kWorkers; ++i)
        pids.push_back(startWorker("writer:" + std::to_string(i)));
    for (pid_t pid : pids)
        EXPECT_EQ(waitExit(pid), 0);
    for (int i = 0; i < kWorkers; ++i)
        for (int j = 0; j < kValuesPerWorker; ++j) {
            DWORD v = 0;
            ASSERT_TRUE(readDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Shared",
                                  valueName("w" + std::to_string(i) + "-", j), &v))
                << i << " " << j;
            EXPECT_EQ(v, static_cast<DWORD>(i * 1000 + j));
        }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvex\\Shared", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD subKeys = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // 4 subkeys and 4 * 150 = 600 values: the exact counts also catch entries that should not
    // exist, which the look-ups above cannot.
    EXPECT_EQ(subKeys, static_cast<DWORD>(kWorkers));
    EXPECT_EQ(values, static_cast<DWORD>(kWorkers * kValuesPerWorker));
    RegCloseKey(key);
}

// Eight rounds each start a writer, collect the numbers it reports and kill it at an arbitrary
// point. The set of reported numbers grows across the rounds on one database, and each must be
// readable at the end.
TEST(RegistryProcesses, WriterKilledMidWriteLeavesEveryCommittedValue) {
    Machine m;
    std::set<int> committed;
    int next = 0;
    for (int round = 0; round < 8; ++round) {
        int fd = -1;
        pid_t pid = startWorker("killed:" + std::to_string(next), &fd);
        ASSERT_GT(pid, 0);
        // Let it commit a varying number of values, then kill it wherever it is.
        int want = 5 + round * 7;
        std::string pending;
        int got = 0;
        while (got < want) {
            pollfd p{fd, POLLIN, 0};
            ASSERT_GT(poll(&p, 1, 20000), 0) << "worker stalled";
            char buf[256];
            ssize_t n = read(fd, buf, sizeof buf);
            ASSERT_GT(n, 0) << "worker ended early";
            // A read may end inside a line, so the unfinished rest stays in `pending`: "12\n1"
            // followed by "3\n" yields 12 and 13.
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                committed.insert(std::atoi(pending.substr(0, nl).c_str()));
                pending.erase(0, nl + 1);
                ++got;
            }
        }
        kill(pid, SIGKILL);
        // Once the worker is reaped its end of the pipe is closed, so the loop below drains what
        // is buffered and then stops at end of file.
        waitpid(pid, nullptr, 0);
        // Lines that arrived before the kill name committed values too.
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            pending.append(buf, static_cast<size_t>(n));
        close(fd);
        size_t nl;
        // Only lines with their newline count; a fragment left by the kill is dropped with the
        // round.
        while ((nl = pending.find('\n')) != std::string::npos) {
            committed.insert(std::atoi(pending.substr(0, nl).c_str()));
            pending.erase(0, nl + 1);
        }
        // The worker reports j before it starts j + 1, so at most one number is in doubt. If 11
        // was the last reported, 12 may or may not exist and the next round starts at 13. The set
        // cannot be empty here, as the round collected at least five numbers.
        next = *committed.rbegin() + 2; // one number may have been mid-write
    }
    // The database opens, passes sqlite3's own check and holds every committed value whole.
    std::string cmd = "sqlite3 '" + (m.root() / "system.db").string() + "' 'PRAGMA integrity_check'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::string(line), "ok\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\Killed", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<BYTE> blob(3000);
    // Checks reported numbers only: a value committed just before the kill but not reported may
    // exist as well, and that is no error.
    for (int j : committed) {
        // Set anew for each value, because the call takes the buffer's capacity in `size` and
        // overwrites it with the stored length.
        DWORD size = static_cast<DWORD>(blob.size());
        auto name = valueName("k", j);
        ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr, blob.data(), &size), ERROR_SUCCESS)
            << j;
        ASSERT_EQ(size, 3000u);
        // Samples seven offsets, 0 to 2994, spread over the whole blob.
        for (size_t i = 0; i < blob.size(); i += 499)
            ASSERT_EQ(blob[i], static_cast<BYTE>(i * 7 + j));
    }
    RegCloseKey(key);
}

// Another process holds the database's write lock: a write waits for it instead of failing.
TEST(RegistryProcesses, WriterWaitsForAnotherProcessHoldingTheDatabase) {
    Machine m;
    // The key is made before the lock is taken, so the only write that meets the lock is the one
    // under test.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\Held", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // One sqlite3 process runs these arguments in order on one connection, so the transaction
    // stays open during the sleep. The printed words tell the test how far it has got.
    std::string cmd = "sqlite3 '" + (m.root() / "system.db").string() +
                      "' 'BEGIN IMMEDIATE;' '.print locked' '.shell sleep 0.7' 'COMMIT;' '.print released'";
    FILE* holder = popen(cmd.c_str(), "r");
    ASSERT_NE(holder, nullptr);
    char line[64] = {};
    // Blocks until the holder has printed, which it does only after its BEGIN IMMEDIATE.
    ASSERT_NE(fgets(line, sizeof line, holder), nullptr);
    ASSERT_EQ(std::string(line), "locked\n");
    DWORD v = 42;
    EXPECT_EQ(RegSetValueExW(key, u"After", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    ASSERT_NE(fgets(line, sizeof line, holder), nullptr);
    EXPECT_EQ(std::string(line), "released\n");
    EXPECT_EQ(pclose(holder), 0);
    DWORD got = 0;
    EXPECT_TRUE(readDword(HKEY_CURRENT_USER, u"Software\\Orvex\\Held", u"After", &got));
    EXPECT_EQ(got, 42u);
    RegCloseKey(key);
}

// What a process has read of the registry, asked again, gives what another process has written since.
TEST(RegistryProcesses, AnswersAskedAgainFollowAnotherProcessesChanges) {
    Machine m;
    // `deleted` stays open while the other process removes its key, to show what an old handle
    // answers afterwards.
    HKEY key = nullptr, deleted = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\Kept", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(key, u"Changed", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Gone", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(key, u"Deleted", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deleted, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(deleted, u"In", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    const auto query = [](HKEY k, const char16_t* name, DWORD* out) {
        DWORD size = sizeof *out;
        return RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size);
    };
    // Looks the key up by name each time, unlike `query`, which goes through a handle that is
    // already open.
    const auto opens = [&](const char16_t* sub) {
        HKEY h = nullptr;
        const LSTATUS rc = RegOpenKeyExW(key, sub, 0, KEY_READ, &h);
        if (h)
            RegCloseKey(h);
        return rc;
    };
    // Each asked twice, so that the second answer is one the process kept.
    const auto expectAnswers = [&](DWORD changed, LSTATUS gone, LSTATUS in, LSTATUS made, LSTATUS removed) {
        // An ASSERT in here leaves only this lambda, not the test around it.
        for (int i = 0; i < 2; ++i) {
            DWORD v = 0;
            ASSERT_EQ(query(key, u"Changed", &v), ERROR_SUCCESS);
            EXPECT_EQ(v, changed);
            EXPECT_EQ(query(key, u"Gone", &v), gone);
            EXPECT_EQ(query(deleted, u"In", &v), in);
            EXPECT_EQ(opens(u"Made"), made);
            EXPECT_EQ(opens(u"Deleted"), removed);
        }
    };
    expectAnswers(1, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS);
    // Waiting for the worker's exit puts its changes before the second round of questions.
    EXPECT_EQ(waitExit(startWorker("changer")), 0);
    // The same questions now give the new value, a missing value, a deleted key behind the old
    // handle, a key that has appeared and one that is gone by name. The handle reports
    // ERROR_KEY_DELETED, while opening by name reports ERROR_FILE_NOT_FOUND.
    expectAnswers(2, ERROR_FILE_NOT_FOUND, ERROR_KEY_DELETED, ERROR_SUCCESS, ERROR_FILE_NOT_FOUND);
    RegCloseKey(deleted);
    RegCloseKey(key);
}
