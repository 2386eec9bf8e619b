// The printer's status reply, in its binary ("@BDC ST2") and text ("@BDC ST") forms, read into one
// fixed record. Every walk stays inside the bytes received.
#pragma once

#include "ut_string.h"

#include <windows.h>

struct UtInkEntry {
    int colour = 0, state = 0, level = 0;
};

struct UtStatusRecord {
    int form = -1; // 1 binary, 0 text, -1 none
    int status = -1;
    int error = 0;
    UtInkEntry inks[10];
    int tp = -1;
    int tc = 0;
    int variant = -1;
    int rc = 0;
    int warning20 = 0;
    BYTE warnings[32];
    int field2F = 0;
    CUtString text08; // kept until a reply carries field 0x08 again
};

// Where a reply's text ends: its first NUL or form feed, else its length.
int UtReplyTextEnd(const BYTE* data, int length);

class CStatusReply {
public:
    CStatusReply() { reset(); }
    // 1 when one of the two headers was found (the record is then filled), else 0.
    int Parse(const BYTE* data, int length);
    const UtStatusRecord& Record() const { return record_; }

private:
    void reset();
    bool parseBinary(const BYTE* data, int length);
    bool parseText(const BYTE* data, int length);

    UtStatusRecord record_;
};
