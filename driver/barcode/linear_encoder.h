// The linear encoder: one row of dots, the human-readable text and the symbol values of UPC-A, UPC-E,
// EAN-13, EAN-8, Code 39, ITF, Codabar, Code 93 and Code 128. Its state lives in the object, one per
// call, so that concurrent jobs never share it.
#pragma once

#include <array>
#include <cstdint>

namespace barcode {

class LinearEncoder {
public:
    enum Flags : uint8_t { LengthGiven = 1, BadLength = 2, BadCharacter = 4, TooLong = 8 };
    static constexpr int kRowBytes = 533;
    static constexpr int kMaxValues = 131;
    static constexpr int kMaxText = 210;

    // Set by the job before EncodeLinearSymbol.
    const unsigned char* data = nullptr;
    int32_t dataLength = 0;
    int32_t moduleWidth = 1; // X, dots, at full width for high resolutions
    int32_t wideWidth = 3;

    static int32_t wideFor(int32_t x) { return static_cast<int32_t>(x * 13.0 / 5.0 + 0.5); }

    void EncodeLinearSymbol(int type);

    uint8_t flags() const { return flags_; }
    int rowLength() const { return rowLength_; }
    const uint8_t* row() const { return row_.data(); }
    const uint8_t* text() const { return text_.data(); }
    int textLength() const { return textLength_; }
    const uint8_t* values() const { return values_.data(); }
    int valueCount() const { return valueCount_; }

private:
    void reset();
    int dataByte(int i) const;
    int parseLength() const;
    void addValue(int v);
    void addText(int c);

    void ParseEanUpc();
    void ParseCode39();
    void ParseItf();
    void ParseCodabar();
    void ParseCode93();
    void ParseCode128();
    void ParseGs1128();
    void ParseDataBar13();       // databar_linear.cpp
    void ParseDataBarExpanded(); // databar_linear.cpp
    void PatternDataBar();       // databar_linear.cpp
    void PatternUpcA();
    void PatternUpcE();
    void PatternEan13();
    void PatternEan8();
    void PatternCode39();
    void PatternItf();
    void PatternCodabar();
    void PatternCode93();
    void PatternCode128();

    void emitDots(int count, bool bar);
    void EmitModules(uint32_t bits, uint32_t mask);
    void EmitWideNarrow(uint32_t bits, uint32_t mask);
    void emitWidths(uint32_t widths, int elements); // decimal digits, bar first
    void eanDigit(int digit, char set);

    int type_ = 0;
    uint8_t flags_ = 0;
    std::array<uint8_t, kMaxValues + 8> values_{};
    int valueCount_ = 0;
    std::array<uint8_t, kMaxText + 8> text_{};
    int textLength_ = 0;
    std::array<uint8_t, kRowBytes> row_{};
    int rowLength_ = 0;
};

} // namespace barcode
