// The printer's serial port: the emulator holds a pseudo-terminal's master and links its slave as
// <machine>/dev/COMn. The slave's termios are the host's line settings; bytes that arrive while its
// speed or stop bits differ from the emulator's own are line noise.
#pragma once

#include "status_state.h"

#include <filesystem>
#include <string>
#include <termios.h>

namespace sim {

struct LineSettings {
    speed_t speed = B9600;
    int dataBits = 8;
    char parity = 'N'; // N, O, E
    int stopBits = 1;
    bool operator==(const LineSettings&) const = default;
};

// The four "SR:" characters (speed, data bits, parity, stop bits) as line settings; false when one is
// not known.
bool settingsFromSr(const std::string& sr, LineSettings& out);
std::string settingsText(const LineSettings& s); // "9600 8N1"

class SerialLine {
public:
    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens the pair with the slave at `initial` and links it as `link` (inside <machine>/dev/).
    bool open(const std::filesystem::path& link, const LineSettings& initial, std::string& error);
    int fd() const { return master_; }
    // What arrived; `garbled` is set when the host's settings differ from the emulator's (the bytes
    // are then counted as noise).
    bool read(Bytes& bytes, bool& garbled);
    // Sends to the host, with XON/XOFF bytes among the answer when asked to.
    void write(const Bytes& bytes, bool xonNoise);
    void use(const LineSettings& s) { mine_ = s; }
    const LineSettings& mine() const { return mine_; }
    LineSettings host() const;
    long noise() const { return noise_; }

private:
    int master_ = -1, slave_ = -1;
    std::filesystem::path link_;
    LineSettings mine_;
    long noise_ = 0;
};

} // namespace sim
