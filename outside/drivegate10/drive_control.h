// The drive-control object of Drivegate10: six virtual slots in this order, of which the firmware writer
// calls 1 (prepare), 3 (state) and 5 (switch); 0 is success everywhere.
#pragma once

#include <cstdint>

namespace drivegate {

struct DriveControl {
    virtual int32_t Unused0() = 0;
    virtual int32_t Prepare() = 0;
    virtual int32_t Unused2() = 0;
    // Bit 2 (value 4) of the state: the drive needs nothing.
    virtual int32_t GetState(uint32_t* state) = 0;
    virtual int32_t Unused4() = 0;
    virtual int32_t Switch(int32_t value) = 0;
};

} // namespace drivegate

extern "C" {
int32_t CreateDriveControl(const char16_t* devicePath, drivegate::DriveControl** object);
void DeleteDriveControl(drivegate::DriveControl* object);
}
