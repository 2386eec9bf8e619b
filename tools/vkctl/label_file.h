// Label files: the small text format `vkctl print` draws (see README). UTF-8 lines, `#` comments, the
// first line "vk-label 1", then `size W H` and the items. Lengths carry their unit: mm, in, pt or d
// (printer dots); positions count from the printable area's top left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vkr::vkctl {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

inline constexpr size_t kLabelFileLimit = 1 << 20;

struct Length {
    enum Unit { Mm, In, Pt, Dots };
    double value = 0;
    Unit unit = Mm;
    // In dots at the given resolution (dots stay as they are).
    long dots(int dpi) const;
};

struct LabelItem {
    enum Kind { Text, Barcode, Image, Line, Box };
    Kind kind = Text;
    int line = 0;      // where it stands in the file
    Length x, y, w, h; // line: x, y to w, h
    std::string text;  // text and barcode data; image: the file
    std::string font = "Arial";
    Length size{10, Length::Pt};
    bool bold = false, italic = false;
    double angle = 0;
    uint32_t colour = 0; // 0xRRGGBB
    enum Align { Left, Centre, Right } align = Left;
    std::string face; // barcode font of the queue
    std::string fit = "fit";
    std::optional<uint32_t> fill;
    Length width{0.25, Length::Mm}; // pen of lines and boxes
};

struct Label {
    Length width, height;
    std::vector<LabelItem> items;
};

struct LabelError {
    int line = 0, column = 0;
    std::string message;
};

// Parses a whole file; false with the first error's line and column (both from 1).
bool ParseLabel(std::string_view text, Label& out, LabelError& error);

} // namespace vkr::vkctl
