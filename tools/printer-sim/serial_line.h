// The printer's serial port: the emulator holds a pseudo-terminal's master and links its slave as
// <machine>/dev/COMn. The slave's termios are the host's line settings; bytes sent while its speed or
// stop bits differ from the emulator's own are line noise.
#pragma once

#include "status_state.h"

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>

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
    // Readable while bytes that arrived wait for read().
    int fd() const { return arrived_; }
    // What arrived, oldest first; `garbled` is set when the host's settings as the bytes came differ
    // from the emulator's (the bytes are then counted as noise).
    bool read(Bytes& bytes, bool& garbled);
    // Sends to the host, with XON/XOFF bytes among the answer when asked to.
    void write(const Bytes& bytes, bool xonNoise);
    void use(const LineSettings& s) { mine_ = s; }
    const LineSettings& mine() const { return mine_; }
    LineSettings host() const;
    long noise() const { return noise_; }

private:
    // Bytes as they came off the line, with the host's settings of that moment.
    struct Arrival {
        Bytes bytes;
        LineSettings host;
    };
    void takeArrivals();

    int master_ = -1, slave_ = -1;
    std::filesystem::path link_;
    LineSettings mine_;
    long noise_ = 0;
    // A write of the host completes once its bytes are in the pseudo-terminal, however long the emulator
    // takes to read them, and the host may change its settings meanwhile (as it puts the line back after
    // a transfer); a thread of its own takes the bytes at once and notes the settings they were sent at.
    std::thread taker_;
    int arrived_ = -1, stop_ = -1; // eventfds: one count per arrival; the taker's end
    std::mutex arrivalsLock_;
    std::deque<Arrival> arrivals_;
};

} // namespace sim
