// The printer's status replies as the firmware writer reads them (text "@BDC ST" and binary "@BDC ST2"
// form), and the item lists of device id fields.
#pragma once

#include <cstddef>
#include <cstdint>

namespace romwriter {

enum StatusReplyForm : int32_t { kStatusNone = 0, kStatusText = 1, kStatusBinary = 2 };

// Splits a reply into its status, error and revision values: the field texts of the text form, the item
// bytes of the binary one (types 1, 2 and 8), each NUL-terminated within its size (a null output is
// skipped). Returns the form, or 0 for anything else, also for a binary reply whose items run past its
// length field or past the bytes received.
int32_t ParseStatusReply(const uint8_t* reply, size_t length, char* status, size_t statusSize, char* error,
                         size_t errorSize, char* revision, size_t revisionSize);

// Copies at most size - 1 data bytes of the binary reply's first item of the type and a NUL; the item's
// length, or -1 when there is none (or the reply is not a sound binary one).
int32_t FindStatusItem(const uint8_t* reply, size_t length, uint8_t type, char* out, size_t size);

// Item n of a list parted by "," and ";"; 1 when it is not empty.
int32_t GetListItem(const char* text, int32_t n, char* buffer, size_t size);

// The value of a "KEY:" field up to the next ";" (at most size - 1 characters); false when absent.
bool FindField(const char* text, const char* key, char* out, size_t size);

} // namespace romwriter
