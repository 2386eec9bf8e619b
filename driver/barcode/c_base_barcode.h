// The fixed GS1 element strings of types 14 and 15: (01) item, (17) date, (30) count, then (10) batch or
// (21) serial, checked field by field before they go on as GS1-128 or GS1 DataBar Expanded data.
#pragma once

#include <array>
#include <cstdint>

namespace barcode {

class CBaseBarcode {
public:
    virtual ~CBaseBarcode() = default;
    virtual int GetType() const { return type_; }
    virtual void SetInput(int32_t width, int32_t height, int32_t length, const unsigned char* data) {
        SetWidth(width), SetHeight(height), SetLength(length), SetData(data);
    }
    virtual int FindElements() { return 0; }
    virtual int CheckElements() { return 0; }
    virtual int GetElementPosition(int) const { return 0; }
    virtual void SetType(int32_t type) { type_ = type; }
    virtual void SetWidth(int32_t width) { width_ = width; }
    virtual void SetHeight(int32_t height) { height_ = height; }
    virtual void SetFirst(int32_t value) { first_ = value; }
    virtual void SetSecond(int32_t value) { second_ = value; }
    virtual void SetData(const unsigned char* data) { data_ = data; }
    virtual void SetLength(int32_t length) { length_ = length; }

protected:
    int32_t type_ = 0;
    int32_t width_ = 0, height_ = 0;
    int32_t first_ = 0, second_ = 0;
    int32_t length_ = 0;
    const unsigned char* data_ = nullptr;
    std::array<int32_t, 4> positions_{};
};

class CUccEan128M : public CBaseBarcode {
public:
    CUccEan128M() { type_ = 9; }
    void SetInput(int32_t width, int32_t height, int32_t length, const unsigned char* data) override;
    int FindElements() override;
    int CheckElements() override;
    int GetElementPosition(int index) const override;
};

class CRssExpandM : public CUccEan128M {
public:
    CRssExpandM() { type_ = 13; }
};

} // namespace barcode
