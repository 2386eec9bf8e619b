/*
 * Renders the simulated USB bus as indented text and gives a machine its starting topology.
 * describeBus loads one snapshot, goes through its host controllers and has hub recurse from the
 * root hub over the ports; a device that isn't a hub goes to interfacesOf, which adds what it
 * offers. They append to one shared string, and node numbers are indexes into that one Bus, so
 * they mean nothing in another snapshot. writeDefaultTopology stands apart and works on the file
 * system alone.
 */
#include "devices/bus.h"
#include "vkr/machine.h"
#include "vkr/usb_bus.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace vkr::usb {

using namespace vkr::devices;

namespace {

// Writes 0 to 35 as one character, so 10 gives 'a' and 35 gives 'z'. Other values give '-', which
// keeps a location field one character wide.
char digit(int v) {
    return v >= 0 && v <= 9 ? char('0' + v) : v >= 10 && v <= 35 ? char('a' + v - 10) : '-';
}

// The location id a caller computes from the root hub table (the controllers in number order) and the
// hub ports from the root down.
std::string locationId(const Bus& bus, int node) {
    std::string id;
    // Climbs towards the controller and puts a port and port count pair in front at each hub, so
    // the root ends up leftmost. Port 2 of a four-port root hub on the sole controller gives "24",
    // then "1124".
    for (int n = node; n >= 0;) {
        int parent = bus.nodes[n].parent;
        // A chain that ends before a controller is reached has no location; the part gathered so
        // far is dropped.
        if (parent < 0)
            return {};
        const BusNode& p = bus.nodes[parent];
        if (p.controller >= 0) {
            // The position is a rank, not the controller's number: with controllers 0 and 2, the
            // second one is written as "22".
            int position = 0, count = 0;
            for (const auto& c : bus.nodes)
                if (c.controller >= 0) {
                    ++count;
                    if (c.controller <= p.controller)
                        ++position;
                }
            return std::string{digit(position), digit(count)} + id;
        }
        if (p.ports > 0) {
            for (int port = 1; port <= p.ports; ++port)
                if (p.portChild[port - 1] == n)
                    id = std::string{digit(port), digit(p.ports)} + id;
        }
        n = parent;
    }
    return id;
}

const char* className(InterfaceClass c) {
    switch (c) {
    case InterfaceClass::printer:
        return "printer";
    case InterfaceClass::hub:
        return "hub";
    case InterfaceClass::hid:
        return "hid";
    case InterfaceClass::vkusb:
        return "vkusb";
    case InterfaceClass::disc:
        return "disc";
    }
    return "?";
}

void interfacesOf(const Bus& bus, int node, const std::string& indent, std::string& out) {
    for (const auto& i : bus.interfaces) {
        if (i.cls == InterfaceClass::hub)
            continue;
        // Takes interfaces of the device itself and of its direct children, but none from deeper
        // down.
        if (i.node != node && bus.nodes[i.node].parent != node)
            continue;
        out += indent + className(i.cls);
        if (!i.deviceNode.empty())
            out += "  node " + i.deviceNode + (i.cls == InterfaceClass::vkusb ? " (VK, DM)" : "");
        if (i.cls == InterfaceClass::printer) {
            char number[16];
            // Three digits at least: port 1 without a base name reads USB001.
            std::snprintf(number, sizeof number, "%03u", i.portNumber);
            out += "  port " + (i.hasBaseName ? i.baseName : std::string("USB")) + number;
        }
        out += "\n" + indent + "  " + i.path + "\n";
    }
}

void hub(const Bus& bus, int node, const std::string& indent, std::string& out) {
    const BusNode& h = bus.nodes[node];
    for (int port = 1; port <= h.ports; ++port) {
        int child = h.portChild[port - 1];
        out += indent + "port " + std::to_string(port) + ": ";
        if (child < 0) {
            out += "-\n";
            continue;
        }
        const BusNode& c = bus.nodes[child];
        out += c.instanceId + "  location " + locationId(bus, child);
        if (c.ports > 0) {
            out += "  hub " + c.location + ", " + std::to_string(c.ports) + " ports (" + c.service + ")\n";
            hub(bus, child, indent + "  ", out);
        } else {
            out += "\n";
            interfacesOf(bus, child, indent + "    ", out);
        }
    }
}

} // namespace

void writeDefaultTopology(const fs::path& root) {
    fs::path dir = root / "dev" / "usb";
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path file = dir / "topology.ini";
    // An existing topology is left untouched, so calling this again does not undo edits.
    if (fs::exists(file, ec))
        return;
    std::ofstream(file)
        << "; The simulated USB bus: host controllers with their root hubs, and further hubs.\n"
           "[HCD0]\nRootPorts=4\n";
}

std::string describeBus() {
    Bus bus = loadBus();
    std::string out;
    for (size_t n = 0; n < bus.nodes.size(); ++n) {
        const BusNode& c = bus.nodes[n];
        if (c.controller < 0)
            continue;
        int root = bus.rootHubOf(static_cast<int>(n));
        out += "HCD" + std::to_string(c.controller) + "  root hub " + std::to_string(bus.nodes[root].ports) +
               " ports, hub location " + bus.nodes[root].location + "\n";
        hub(bus, root, "  ", out);
    }
    if (out.empty())
        out =
            "no USB host controllers (" + (machine::root() / "dev" / "usb" / "topology.ini").string() + ")\n";
    return out;
}

} // namespace vkr::usb
