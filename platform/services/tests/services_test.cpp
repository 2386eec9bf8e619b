// The machine's service records as the service control manager shows them: scripted transitions,
// refusals, access rights, and the spooler that stops answering while its service is stopped.
#include "vkr/service_records.h"
#include "vkr/testing/machine.h"
#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum class Op { Stop, Start, Query };

// One call and what it must give. Zero can stand for an unchecked state because the Windows
// service states begin at 1.
struct Step {
    Op op;
    DWORD state; // the state reported (0: not looked at)
    DWORD error; // ERROR_SUCCESS when the call succeeds
};

// Each case gets a service of its own, named after the case, and its steps run in order on one
// handle, so each step builds on the state left by the one before.
struct Case {
    const char* name;
    const char* script;
    bool running; // the state the service starts from
    std::vector<Step> steps;
};

// With stop-pending=2 the stop itself reports the pending state, two queries use up the count and
// the third finds the service stopped. In the bounce case the first stop reports pending but
// leaves the record running, so the query sees it running, and the second stop is a real one. The
// stuck case has no end to its pending state, so a second stop is refused as not acceptable
// instead of as not active.
const Case kCases[] = {
    {"two-pending-stops",
     "stop-pending=2",
     true,
     {{Op::Stop, SERVICE_STOP_PENDING, ERROR_SUCCESS},
      {Op::Query, SERVICE_STOP_PENDING, ERROR_SUCCESS},
      {Op::Query, SERVICE_STOP_PENDING, ERROR_SUCCESS},
      {Op::Query, SERVICE_STOPPED, ERROR_SUCCESS},
      {Op::Stop, 0, ERROR_SERVICE_NOT_ACTIVE}}},
    {"refused-stop",
     "refuse-stop",
     true,
     {{Op::Stop, 0, ERROR_INVALID_SERVICE_CONTROL}, {Op::Query, SERVICE_RUNNING, ERROR_SUCCESS}}},
    {"bounce",
     "bounce",
     true,
     {{Op::Stop, SERVICE_STOP_PENDING, ERROR_SUCCESS},
      {Op::Query, SERVICE_RUNNING, ERROR_SUCCESS},
      {Op::Stop, SERVICE_STOPPED, ERROR_SUCCESS},
      {Op::Query, SERVICE_STOPPED, ERROR_SUCCESS}}},
    {"failed-start",
     "fail-start",
     false,
     {{Op::Start, 0, ERROR_SERVICE_REQUEST_TIMEOUT}, {Op::Query, SERVICE_STOPPED, ERROR_SUCCESS}}},
    {"pending-start",
     "start-pending=1, stop-pending=0",
     false,
     {{Op::Start, 0, ERROR_SUCCESS},
      {Op::Query, SERVICE_START_PENDING, ERROR_SUCCESS},
      {Op::Query, SERVICE_RUNNING, ERROR_SUCCESS},
      {Op::Start, 0, ERROR_SERVICE_ALREADY_RUNNING},
      {Op::Stop, SERVICE_STOPPED, ERROR_SUCCESS}}},
    {"stuck",
     "stuck",
     true,
     {{Op::Stop, SERVICE_STOP_PENDING, ERROR_SUCCESS},
      {Op::Query, SERVICE_STOP_PENDING, ERROR_SUCCESS},
      {Op::Query, SERVICE_STOP_PENDING, ERROR_SUCCESS},
      {Op::Stop, 0, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {Op::Query, SERVICE_STOP_PENDING, ERROR_SUCCESS}}},
};

// Closes the handles when a failed ASSERT leaves the test early, too. A test that closes one
// itself must set it to null.
struct Handles {
    SC_HANDLE manager = nullptr, service = nullptr;
    ~Handles() {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
    }
};

} // namespace

TEST(Services, ScriptedTransitionsGiveTheStatesAndErrorsOfWindows) {
    vkr::testing::Machine machine;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(vkr::services::add(c.name, c.script, error)) << error;
        // add leaves the service running, so the cases that begin with a start need it stopped
        // first.
        ASSERT_TRUE(vkr::services::setState(c.name, c.running, error)) << error;
        Handles h;
        // GENERIC_EXECUTE gives the manager handle the right to connect, which suffices for
        // opening services.
        h.manager = OpenSCManagerA(nullptr, nullptr, GENERIC_EXECUTE);
        ASSERT_NE(h.manager, nullptr);
        h.service = OpenServiceA(h.manager, c.name, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
        ASSERT_NE(h.service, nullptr);
        int index = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            SERVICE_STATUS status{};
            // Clears the error of the step before, so that a call which fails without setting one
            // is noticed.
            SetLastError(0);
            BOOL ok = s.op == Op::Stop    ? ControlService(h.service, SERVICE_CONTROL_STOP, &status)
                      : s.op == Op::Start ? StartServiceA(h.service, 0, nullptr)
                                          : QueryServiceStatus(h.service, &status);
            EXPECT_EQ(ok != FALSE, s.error == ERROR_SUCCESS);
            if (s.error != ERROR_SUCCESS) {
                EXPECT_EQ(GetLastError(), s.error);
            }
            // Start steps leave this at 0, since StartServiceA has no status to fill.
            if (s.state) {
                EXPECT_EQ(status.dwCurrentState, s.state);
                // A stop is accepted just while the service runs, and not under refuse-stop, even
                // though that service does run.
                EXPECT_EQ(status.dwControlsAccepted,
                          s.state == SERVICE_RUNNING && std::string(c.script) != "refuse-stop" ? DWORD{SERVICE_ACCEPT_STOP}
                                                                                             : DWORD{0});
            }
        }
    }
    std::string error;
    // The bounce case above took this name; an empty script is good in itself, so the name alone
    // causes the failure.
    EXPECT_FALSE(vkr::services::add("bounce", "", error)) << "a name is taken once";
    EXPECT_FALSE(vkr::services::add("other", "stop-pending=x", error));
    EXPECT_FALSE(vkr::services::add("other", "sometimes", error));
}

TEST(Services, OnlyThisMachinesManagerAnswersAndRightsAreChecked) {
    vkr::testing::Machine machine;
    // The leading backslashes are stripped before the comparison, so it is the name ELSEWHERE that
    // fails to match this machine.
    EXPECT_EQ(OpenSCManagerW(u"\\\\ELSEWHERE", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(OpenSCManagerW(nullptr, u"Other", SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DATABASE_DOES_NOT_EXIST));
    Handles h;
    h.manager = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT);
    ASSERT_NE(h.manager, nullptr);
    EXPECT_EQ(OpenServiceW(h.manager, u"NoSuchService", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    h.service = OpenServiceW(h.manager, u"Spooler", SERVICE_QUERY_STATUS);
    ASSERT_NE(h.service, nullptr) << "the spooler is always there, in any case";
    SERVICE_STATUS status{};
    // The handle was opened with SERVICE_QUERY_STATUS alone. Opening gave no complaint; the
    // missing right shows at the first call that needs it, and the query further down still works.
    EXPECT_FALSE(ControlService(h.service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(StartServiceW(h.service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(QueryServiceStatus(h.service, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD{SERVICE_RUNNING});
    EXPECT_FALSE(QueryServiceStatus(h.manager, &status)) << "a manager handle is no service";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseServiceHandle(h.service));
    // The first close removed the handle and its value is not used again, so the second finds
    // nothing.
    EXPECT_FALSE(CloseServiceHandle(h.service));
    // Keeps the destructor of Handles from closing it once more.
    h.service = nullptr;
}

TEST(Services, StoppedSpoolerAnswersNoPrinterCallUntilItIsStarted) {
    vkr::testing::Machine machine;
    Handles h;
    h.manager = OpenSCManagerA(nullptr, nullptr, GENERIC_EXECUTE);
    ASSERT_NE(h.manager, nullptr);
    h.service = OpenServiceA(h.manager, "spooler", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    ASSERT_NE(h.service, nullptr);
    SERVICE_STATUS status{};
    // The spooler has no pending count to wait for here: the printer calls right below already
    // find it stopped.
    ASSERT_TRUE(ControlService(h.service, SERVICE_CONTROL_STOP, &status));
    HANDLE printer = nullptr;
    WCHAR name[] = u"Any";
    EXPECT_FALSE(OpenPrinterW(name, &printer, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    DWORD needed = 0, count = 0;
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    ASSERT_TRUE(StartServiceA(h.service, 0, nullptr));
    EXPECT_FALSE(OpenPrinterW(name, &printer, nullptr));
    // The call still fails, but with a different error: the spooler now runs and looks for the
    // printer, which does not exist.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME)) << "answered again";
    // Success without a buffer means that there is no printer to list.
    EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count));
    HMODULE advapi = LoadLibraryA("ADVAPI32.DLL");
    ASSERT_NE(advapi, nullptr);
    // A program that looks the function up at run time must get the same one as a program linked
    // against it.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(advapi, "ControlService")),
              reinterpret_cast<void*>(&ControlService));
}

// Each printer call asks whether the spooler runs; the answer a process read before is not kept past a
// stop or start by another process of the machine.
TEST(Services, AnotherProcessesStopAndStartReachThePrinterCalls) {
    vkr::testing::Machine machine;
    // Runs the stop or start in a child process, so the change reaches the parent through the
    // machine's shared state and not through this process's memory.
    auto control = [](bool start) {
        pid_t child = fork();
        if (child == 0) {
            SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, GENERIC_EXECUTE);
            SC_HANDLE service = OpenServiceA(manager, "spooler", SERVICE_START | SERVICE_STOP);
            SERVICE_STATUS status{};
            // _exit skips the destructors and exit handlers copied from the parent, so the child
            // cannot tear down the parent's test machine. The exit code carries the result: 0 for
            // success, 1 when the open or the control failed.
            _exit(service && (start ? StartServiceA(service, 0, nullptr)
                                    : ControlService(service, SERVICE_CONTROL_STOP, &status))
                      ? 0
                      : 1);
        }
        int code = -1;
        // Waiting for the child makes sure that the change and its count are complete before the
        // parent asks again. A child killed by a signal counts as a failure.
        return child > 0 && waitpid(child, &code, 0) == child && WIFEXITED(code) && WEXITSTATUS(code) == 0;
    };
    DWORD needed = 0, count = 0;
    // The second round begins after a start by the child, so it shows that a kept "not running" is
    // dropped just as a kept "running" is.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count)) << round;
        // Asked twice so that the second call can be served from the kept answer, which is the one
        // that the child's stop must make invalid.
        EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count)) << round;
        ASSERT_TRUE(control(false)) << round;
        EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count)) << round;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE)) << round;
        EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count)) << round;
        ASSERT_TRUE(control(true)) << round;
    }
    EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count));
}

TEST(Services, CreatedServicesAreListedAndGoWhenDeletedStoppedAndClosed) {
    vkr::testing::Machine machine;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    ASSERT_NE(manager, nullptr);
    auto create = [&](const char16_t* name) {
        return CreateServiceW(manager, name, u"Shown", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, u"\"C:\\Windows\\System32\\srv.exe\"", nullptr, nullptr, nullptr,
                              nullptr, nullptr);
    };
    SC_HANDLE service = create(u"Srv");
    ASSERT_NE(service, nullptr);
    // Names are compared without regard to case, so "srv" meets the "Srv" made above.
    EXPECT_EQ(create(u"srv"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_EXISTS));
    bool listed = false;
    for (const auto& r : vkr::services::list())
        if (r.name == "Srv") {
            listed = true;
            EXPECT_EQ(r.imagePath, "\"C:\\Windows\\System32\\srv.exe\"");
            EXPECT_EQ(r.displayName, "Shown");
            EXPECT_EQ(r.startType, uint32_t(SERVICE_AUTO_START));
            EXPECT_EQ(r.state, uint32_t(SERVICE_STOPPED));
        }
    EXPECT_TRUE(listed);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    // Running: marked, and still there while it runs and a handle holds it.
    ASSERT_TRUE(DeleteService(service));
    // The first delete set the mark without removing the service, since it runs and this handle
    // holds it; the second finds the mark.
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
    // A marked service can still be opened, which gives it a second holder for the steps below.
    SC_HANDLE again = OpenServiceW(manager, u"Srv", SERVICE_STOP);
    ASSERT_NE(again, nullptr);
    // This close tries the removal, but the service is running and the other handle still names
    // it.
    ASSERT_TRUE(CloseServiceHandle(service));
    SERVICE_STATUS status{};
    // Now the service is stopped and marked, and the open handle is all that keeps it; stopping
    // does not itself remove it.
    ASSERT_TRUE(ControlService(again, SERVICE_CONTROL_STOP, &status));
    SC_HANDLE probe = OpenServiceW(manager, u"Srv", SERVICE_QUERY_STATUS);
    EXPECT_NE(probe, nullptr) << "a handle still holds it";
    if (probe)
        CloseServiceHandle(probe);
    // The last holder goes while the service is stopped and marked, so this close deletes both of
    // its rows.
    ASSERT_TRUE(CloseServiceHandle(again));
    for (const auto& r : vkr::services::list())
        EXPECT_NE(r.name, "Srv") << "the last handle is closed";

    // No administrator: neither made nor deleted.
    machine.setSetting("user_admin", "0");
    // The manager handle still has SC_MANAGER_CREATE_SERVICE; the setting is read at each call, so
    // it takes effect on handles opened before.
    EXPECT_EQ(create(u"Other"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    machine.setSetting("user_admin", "1");
    SC_HANDLE other = create(u"Other");
    ASSERT_NE(other, nullptr);
    machine.setSetting("user_admin", "0");
    // The handle was opened with all rights, DELETE among them, so the refusal comes from the user
    // and not from the handle.
    EXPECT_FALSE(DeleteService(other));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseServiceHandle(other);
    CloseServiceHandle(manager);
}
