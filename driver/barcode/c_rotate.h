// Turns a DIB by quarter turns (clockwise as seen, for angle 1).
#pragma once

#include "dib.h"

#include <cstdint>

namespace barcode {

class CRotate {
public:
    CRotate() = default;
    CRotate(const CRotate&) = delete;
    CRotate& operator=(const CRotate&) = delete;

    virtual int Rotate(const Dib& source);
    virtual int SetHeight(int32_t value);
    virtual int SetWidth(int32_t value);
    virtual void GetHeight(int32_t* out) const { *out = outHeight_; }
    virtual void GetWidth(int32_t* out) const { *out = outWidth_; }
    virtual int SetAngle(int32_t angle);
    // Gives up the rotated DIB; empty when none was made.
    virtual Dib DetachResult();
    virtual ~CRotate() = default;
    virtual int CheckAngle(int32_t angle) const { return angle >= 0 && angle <= 3 ? 0 : -5; }

private:
    int32_t angle_ = 0;
    int32_t outHeight_ = 0;
    int32_t outWidth_ = 0;
    Dib rotated_;
};

} // namespace barcode
