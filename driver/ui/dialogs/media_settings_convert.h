// Between the user media list of the user data file and the records of the media-settings file.
#pragma once

#include "media_settings_file.h"

class CData;

// Fills `record` (sizes in 0.1 mm) from user medium `index`; 1, or 0 when a value cannot be read, the
// form is outside 0 to 8 or a value does not fit the record.
int UserMediaToMediaSetting(CData* settings, int index, MediaSettingRecord* record);
// Appends a record with the id and name of every user medium, converted unless `namesOnly`. A medium
// that cannot be converted, or has no name, is left out wherever it stands; the answer is 0 when a name
// cannot be read or nothing was appended, else 1.
int CollectUserMediaSettings(HWND dialog, CData* settings, std::vector<MediaSettingRecord>& list,
                             bool namesOnly);
// Adds the medium of a record read from a file under `name`, replacing a medium of that name: 0, -18
// when the list is full, -2 for any other failure.
int MediaSettingToUserMedia(CData* settings, const MediaSettingRecord& record, const WCHAR* name);
