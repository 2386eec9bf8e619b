// The emulator's own description of one printer model: what the commands leave to the printer.
#pragma once

#include "device_state.h"
#include "head_state.h"
#include "maintenance.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Ink {
    std::string name;
    std::array<double, 3> rgb{}; // sRGB, 0..1
};

// What one colour code of the raster command drives.
struct CodeTarget {
    int ink = -1; // index into Model::inks
    int row = 0;
};

struct Model {
    std::string name;
    int nozzlesPerRow = 180;
    double maxWidthInches = 0; // the largest paper
    double maxLengthInches = 0;
    std::map<int, int> headStart;    // mode key -> paper position of nozzle 0 at page start
    std::map<int, CodeTarget> codes; // raster colour code -> ink plane and nozzle row
    std::vector<Ink> inks;
    std::array<double, 4> coverage{0, 0.4, 0.7, 1.0}; // share of a cell that dot values 0-3 cover
    DeviceModel device; // [usb], [firmware]
    int snmpEnterprise = 0; // the enterprise number of the SNMP agent's arcs; 0 when not given
    uint8_t tpGuard[2] = {0x9E, 0x7B}; // tp-guard: the pair the settings "tp" commands must carry
    int cleaningReads = 3;  // status reads that see a head cleaning running (status 7)
    int cleaningSeconds = 12; // the TC value a head cleaning reports while it runs
    NozzleCheckLayout nozzleCheck;
    MaintenanceVocabulary maintenance; // models/maintenance.ini beside the model file
};

// Reads the INI-style description; an unknown section or key, or a bad value, is refused with its
// line number in `error`.
std::optional<Model> parseModel(const std::string& text, std::string& error);
std::optional<Model> loadModel(const std::string& path, std::string& error);

} // namespace sim
