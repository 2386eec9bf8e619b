#include "vkr/eventlog.h"
#include "registry/systemdb.h"
#include "vkr/testing/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/eventlog.h"
#include "vkr/win/handle.h"
#include "vkr/win/registry.h"
#include "vkr/win/system.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vkr::testing::Machine;

namespace {

// One warning as the halftoning retry reports it: the thread's user, three strings.
bool reportRetry(int id, const char* module) {
    HANDLE source = RegisterEventSourceA(nullptr, "PRINT");
    if (!source)
        return false;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "\nID:%d\n[Driver Setting] Color:%d, Intent1:%d, Intent2:%d, Media:%d, Resolution:%d,%d\n"
                  "[Retry Setting] Color:%d, Intent1:%d, Intent2:%d, Media:%d, Resolution:%d,%d",
                  id, 1, 0, -1, 3, 720, 720, 1, id, -1, 3, 720, 720);
    char user[257];
    DWORD userSize = sizeof user;
    std::vector<BYTE> sid;
    if (GetUserNameA(user, &userSize)) {
        DWORD sidSize = 0, domainSize = 0;
        SID_NAME_USE use;
        LookupAccountNameA(nullptr, user, nullptr, &sidSize, nullptr, &domainSize, &use);
        sid.resize(sidSize);
        std::string domain(domainSize, '\0');
        if (!LookupAccountNameA(nullptr, user, sid.data(), &sidSize, domain.data(), &domainSize, &use))
            sid.clear();
    }
    LPCSTR strings[] = {"Halftone", module, text};
    BOOL ok = ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 0xC000003A, sid.empty() ? nullptr : sid.data(),
                           3, 0, strings, nullptr);
    DeregisterEventSource(source);
    return ok;
}

} // namespace

TEST(EventLog, TheRetrySequenceReadsBackInOrder) {
    Machine m;
    ASSERT_TRUE(reportRetry(12, "Halftoner.dll"));
    ASSERT_TRUE(reportRetry(12, "Halftoner.dll"));
    ASSERT_TRUE(reportRetry(11, ""));
    auto events = vkr::eventlog::readAll();
    ASSERT_EQ(events.size(), 3u);
    const int ids[] = {12, 12, 11};
    for (size_t i = 0; i < 3; ++i) {
        const auto& e = events[i];
        EXPECT_EQ(e.source, "PRINT");
        EXPECT_EQ(e.type, static_cast<unsigned>(EVENTLOG_WARNING_TYPE));
        EXPECT_EQ(e.eventId, 0xC000003Au);
        EXPECT_EQ(e.sid, vkr::toUtf8(vkr::systemdb::userSid()));
        ASSERT_EQ(e.strings.size(), 3u);
        EXPECT_EQ(e.strings[0], u"Halftone");
        EXPECT_EQ(e.strings[1], i < 2 ? u"Halftoner.dll" : u"");
        EXPECT_EQ(vkr::toUtf8(e.strings[2]).rfind("\nID:" + std::to_string(ids[i]) + "\n[Driver Setting]", 0),
                  0u);
        if (i) {
            EXPECT_GT(e.record, events[i - 1].record);
        }
    }
}

TEST(EventLog, RefusesWhatItCannotKeep) {
    Machine m;
    EXPECT_EQ(RegisterEventSourceW(u"\\\\elsewhere", u"PRINT"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
    HANDLE source = RegisterEventSourceW(nullptr, u"Wide");
    ASSERT_NE(source, nullptr);
    BYTE badSid[8] = {9, 0};
    LPCWSTR one[] = {u"x"};
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 2, 7, badSid, 1, 0, one, nullptr));
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 2, 7, nullptr, 1, 0, nullptr, nullptr));
    BYTE data[3] = {1, 2, 3};
    EXPECT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 2, 7, nullptr, 1, 3, one, data));
    EXPECT_TRUE(DeregisterEventSource(source));
    EXPECT_FALSE(DeregisterEventSource(source));
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 2, 7, nullptr, 1, 0, one, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    auto events = vkr::eventlog::readAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(events[0].category, 2u);
    EXPECT_EQ(events[0].sid, "");
}

TEST(EventLog, OldestRecordsGoOnceTheLogPassesItsSize) {
    Machine m;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD bound = 8192;
    ASSERT_EQ(RegSetValueExW(key, u"MaxSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bound), sizeof bound),
              ERROR_SUCCESS);
    RegCloseKey(key);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(reportRetry(i % 2 ? 11 : 12, "Halftoner.dll")) << i;
    const auto events = vkr::eventlog::readAll();
    // A record of this size is well over 300 bytes: the bound keeps a few dozen, give or take the check's
    // interval, and always the newest; record numbers go on from where they were.
    ASSERT_FALSE(events.empty());
    EXPECT_LT(events.size(), 8192u / 300 + 16);
    EXPECT_GT(events.size(), 8u);
    EXPECT_EQ(events.back().record, 300);
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_EQ(events[i].record, events[i - 1].record + 1);
}
