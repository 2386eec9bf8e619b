// Text scenes for the render module: one call a line, played through the entries bound by ordinal, with
// the delivered units collected into one page picture. Used by immd-replay and the tests.
#pragma once

#include "immd_abi.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace immd {

// The 65 entry points in table order.
struct Entries {
    void* fn[65] = {};
    // Binds each ordinal through lookup; false when one is missing.
    bool bind(const std::function<void*(uint16_t ordinal)>& lookup);
    void* at(uint16_t ordinal) const;
};

// The page as the band callback delivered it: pixels 0x00BBGGRR (the bytes red, green, blue, 0).
struct DeliveredPage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    std::vector<uint16_t> units; // indices in the order they arrived
    std::vector<uint16_t> kinds; // band kind of each
    bool rectsRight = true;      // every reported rectangle was the unit's
    bool unitsWhiteBelow = true; // a short last unit's buffer was white below the page's last line
    bool failNext = false;       // answer 0 to the next unit
    bool writePng(const std::filesystem::path& path) const;
};

// Lines: "surface W H", "page MODE", "band N", "end", "abort", "destroy", or an ordinal and its values:
//   points as x y pairs (1203, 1204, 1207, 1208; 1216 and 1217 take the run first), lists (1301
//   lengths, 1702 colours as hexadecimal 0xRRGGBB), "1306 MODE [CODE W H HEX]", "1700 X Y W H CODE W H
//   HEX", "1701 X Y W LINES HEX" (HEX: the rows at their least bytes per line), other entries their
//   values in order. "#" starts a comment.
class Scene {
public:
    explicit Scene(const Entries& entries) : entries_(entries) {}
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The call's result (0 success); 0xFFFF when the line cannot be read or made no context.
    uint16_t run(std::string_view line);
    // Every line; stops at the first failure and names it in error.
    bool runAll(std::string_view text, std::string* error = nullptr);

    void* context() const { return context_; }
    DeliveredPage page;

private:
    static int sink(uint16_t kind, uint16_t index, const uint8_t* bits, uint32_t value, void* user,
                    const ImmdBandRect* rect);
    const Entries& entries_;
    void* context_ = nullptr;
    uint32_t stride_ = 0;
};

} // namespace immd
