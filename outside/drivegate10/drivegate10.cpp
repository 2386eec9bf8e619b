// Drivegate10 stand-in: drive-control objects over the disc-drive node, which take the emulator's
// drive-control codes. The machine setting drivegate_fail=<slot> makes that slot fail; every call is
// written to <machine>/log/outside/Drivegate10.log.
#include "drive_control.h"

#include "../../tools/printer-sim/drive_control_codes.h"

#include <windows.h>

#include <vkr/machine.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Creates drive-control objects, carries their calls to the device and logs them.
// CreateDriveControl opens the path and hands the handle to a Control; the prepare, state and
// switch slots all pass through Control::call, which applies the scripted failure, sends the
// control code and records the result. Callers release the object through DeleteDriveControl,
// which closes the handle.
void record(const std::string& line) {
    const std::filesystem::path folder = vkr::machine::root() / "log" / "outside";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream(folder / "Drivegate10.log", std::ios::app) << line << '\n';
}

// The setting is read afresh at each call and compared as text, so "3" matches slot 3 but "03"
// does not. Slot 0 stands for creation.
bool scriptedFailure(int slot) {
    return vkr::machine::setting("drivegate_fail") == std::to_string(slot);
}

class Control final : public drivegate::DriveControl {
public:
    explicit Control(HANDLE drive) : drive_(drive) {}
    ~Control() {
        if (drive_ != INVALID_HANDLE_VALUE)
            CloseHandle(drive_);
    }
    int32_t Unused0() override { return 1; }
    int32_t Unused2() override { return 1; }
    int32_t Unused4() override { return 1; }
    int32_t Prepare() override { return call(1, "prepare", drivecontrol::kPrepare, nullptr, 0, nullptr, 0); }
    int32_t GetState(uint32_t* state) override {
        if (!state)
            return 1;
        *state = drivecontrol::kStateNeedsNothing;
        // The state is preset because call leaves it alone when there is no drive; with a drive,
        // the device's answer overwrites it.
        return call(3, "state", drivecontrol::kState, nullptr, 0, state, sizeof *state);
    }
    int32_t Switch(int32_t value) override {
        return call(5, "switch " + std::to_string(value), drivecontrol::kRelease, &value, sizeof value,
                    nullptr, 0);
    }

private:
    int32_t call(int slot, const std::string& what, DWORD code, void* in, DWORD inSize, void* out,
                 DWORD outSize) {
        int32_t r = 0;
        // The scripted failure comes first, so it also works on an object without a drive. Without
        // a handle and without a script, the call succeeds.
        if (scriptedFailure(slot))
            r = 1;
        else if (drive_ != INVALID_HANDLE_VALUE) {
            DWORD got = 0;
            r = DeviceIoControl(drive_, code, in, inSize, out, outSize, &got, nullptr) ? 0 : 1;
        }
        record(what + " " + std::to_string(r));
        return r;
    }
    HANDLE drive_;
};

} // namespace

VKR_API int32_t CreateDriveControl(const char16_t* devicePath, drivegate::DriveControl** object) {
    if (!object)
        return 1;
    *object = nullptr;
    std::u16string path = devicePath ? devicePath : u"";
    record("create " + std::string(path.begin(), path.end()));
    if (scriptedFailure(0))
        return 1;
    HANDLE h = INVALID_HANDLE_VALUE;
    // An empty path stands for a drive that is not there: its state asks for nothing.
    if (!path.empty()) {
        h = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return 1;
    }
    *object = new Control(h);
    return 0;
}

VKR_API void DeleteDriveControl(drivegate::DriveControl* object) {
    record("delete");
    // The cast is needed because DriveControl has no virtual destructor; deleting through the base
    // would be undefined and could leave the handle open.
    delete static_cast<Control*>(object);
}
