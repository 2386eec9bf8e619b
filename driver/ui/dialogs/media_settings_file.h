// The media-settings file: the user-defined media of the driver as an XML document, for moving them
// between computers. The media definition dialog exports the user media list into one and imports a
// file's media back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One medium as the file holds it. Absent fields hold kAbsent (the switches and choices) or
// kAbsentNumber (the cut interval and the ink and brightness steps).
struct MediaSettingRecord {
    static constexpr int16_t kAbsent = -1;
    static constexpr int16_t kAbsentNumber = -32768;

    int16_t form = kAbsent; // 0, 1, 3, 5, 6
    int16_t coating =
        kAbsent; // 2001 plain, 2003 matte, 2007/2008 synthetic, 2010/2011 wristband, 2012 glossy
    int16_t width = 0, length = 0;   // 0.1 mm
    int16_t paperHandling = kAbsent; // 1, 2, 4, 256, 512, 1024
    int16_t cutInterval = kAbsentNumber;
    int16_t saving = kAbsent;  // 0, 1, 2
    int16_t quality = kAbsent; // 1 speed, 2 quality
    int16_t colorManagement = kAbsent;
    int16_t mode = kAbsent;  // 0 preferred colour, 1 standard
    int16_t gamma = kAbsent; // 18, 22
    int16_t inkProfileAndBrightness = kAbsent;
    int16_t bkcmyLevel = kAbsentNumber, bkLevel = kAbsentNumber; // -6 .. 0
    int16_t brightness = kAbsentNumber;                          // -2 .. 2
    int16_t bidirectional = kAbsent;
    // For matte, synthetic and glossy media at quality 2 also the quality mode: 0 mode 1, 1 mode 2.
    int16_t bandingReduction = kAbsent;
    // The user medium's id, or the 1-based position in the file it was read from; never written.
    int16_t id = 0;
    std::u16string name;

    bool operator==(const MediaSettingRecord&) const = default;
};

inline constexpr size_t kMediaSettingNameLimit = 255;

enum : int {
    kMediaSettingsOk = 0,
    kMediaSettingsBadMedium = -2, // a medium with a missing or bad value: the media before it are kept
    kMediaSettingsRejected = -14, // not a media-settings file of these printers: nothing appended
};

// Writes the list to `path` through a temporary file beside it, flushed and then renamed over the
// target: false, with any earlier file at `path` left whole, when anything fails or a name holds a
// character XML cannot carry.
bool WriteMediaSettingFile(const std::vector<MediaSettingRecord>& list, const WCHAR* path);
// The document text WriteMediaSettingFile writes (before its UTF-8 conversion); false for a name XML
// cannot carry.
bool MediaSettingDocument(const std::vector<MediaSettingRecord>& list, std::u16string* text);

// Appends the media of the file at `path` to `list`; one of the results above.
int ReadMediaSettingFile(std::vector<MediaSettingRecord>& list, const WCHAR* path);
// The same over a document held as text.
int ReadMediaSettingText(std::vector<MediaSettingRecord>& list, std::u16string_view xml);
