// The human-readable text font: the fixed-pitch face the text is drawn with, through the platform's font
// mapping, its metrics, and drawing of a line of text onto a pass's canvas.
#pragma once

#include "mono_canvas.h"

#include "vkr/win/types.h"

#include <cstdint>

namespace barcode {

class TextFont {
public:
    // Height and width in dots, as the logical font asks for them.
    TextFont(int height, int width);
    ~TextFont();
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    // False when no device context or font could be made.
    bool ok() const { return dc_ != nullptr && font_ != nullptr; }
    int height() const { return height_; } // text metric height
    int ascent() const { return ascent_; }
    int descent() const { return descent_; }
    int spaceWidth() const { return spaceWidth_; }
    int measure(const uint8_t* text, int length) const;
    // Black text with its baseline at y and extra dots after each character.
    void draw(MonoCanvas& canvas, int x, int baseline, const uint8_t* text, int length, int extra) const;

private:
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    int height_ = 0, ascent_ = 0, descent_ = 0, spaceWidth_ = 0;
};

} // namespace barcode
