/*
 * Walks a printf-style format together with its arguments and adds up a character count for sizing
 * a buffer before formatting. Each conversion passes through flags, width, precision, size prefix
 * and letter, in that order, and the letter's table row decides which argument type is taken and
 * how the item is measured. The argument list and the format position must advance together, since
 * one wrongly typed argument would shift every later one.
 */
#include "format_measure.h"

#include <algorithm>
#include <cstdint>

namespace watch {
namespace {

enum class Item { Char, Text, AnsiText, Number, Floating, Count };
enum class Argument { Int, Pointer, Double };

// One row of the table below. The argument type is kept apart from the item because they vary
// independently: "p" is measured as a number but takes a pointer, and "n" takes a pointer but adds
// nothing.
struct Conversion {
    WCHAR letter;
    Item item;
    Argument argument;
};

// Conversion letter -> how its item is measured and what it takes from the arguments. Any other letter
// measures 0 and takes nothing.
constexpr Conversion kConversions[] = {
    {u'c', Item::Char, Argument::Int},        {u'C', Item::Char, Argument::Int},
    {u's', Item::Text, Argument::Pointer},    {u'S', Item::AnsiText, Argument::Pointer},
    {u'd', Item::Number, Argument::Int},      {u'i', Item::Number, Argument::Int},
    {u'o', Item::Number, Argument::Int},      {u'u', Item::Number, Argument::Int},
    {u'x', Item::Number, Argument::Int},      {u'X', Item::Number, Argument::Int},
    {u'p', Item::Number, Argument::Pointer},  {u'e', Item::Floating, Argument::Double},
    {u'f', Item::Floating, Argument::Double}, {u'g', Item::Floating, Argument::Double},
    {u'G', Item::Floating, Argument::Double}, {u'n', Item::Count, Argument::Pointer},
};

enum class Prefix { None, Narrow, Wide };

const Conversion* findConversion(WCHAR c) {
    for (const Conversion& conversion : kConversions)
        if (conversion.letter == c)
            return &conversion;
    return nullptr;
}

bool isDigit(WCHAR c) {
    return c >= u'0' && c <= u'9';
}

// A null text counts 6 without being read, and an empty one counts 1.
int64_t textLength(const void* text, bool ansi) {
    if (!text)
        return 6;
    int64_t n = ansi ? lstrlenA(static_cast<const char*>(text)) : lstrlenW(static_cast<const WCHAR*>(text));
    return std::max<int64_t>(n, 1);
}

} // namespace

int64_t MeasureFormat(const WCHAR* format, va_list arguments) {
    const int64_t length = lstrlenW(format);
    int64_t total = 0;
    int64_t i = 0;
    // Each literal character counts every character from it to the end of the format: generous, and
    // what the buffer has always been sized by.
    auto literal = [&] {
        // For "ab%d" the length is 4, so "a" adds 4, "b" adds 3 and the number 32, which gives 39.
        total += length - i;
        ++i;
    };
    while (i < length) {
        if (format[i] != u'%') {
            literal();
            continue;
        }
        // A format that ends inside a conversion stops the walk here and at the later length
        // checks; what was counted so far is returned.
        if (++i >= length)
            break;
        if (format[i] == u'%') {
            literal();
            continue;
        }

        int64_t width = 0;
        bool starWidth = false;
        // Flags may come in any order and number. A "0" is taken as a flag, so "%08d" leaves "8"
        // for the width reader. A "*" takes its int here, ahead of the precision and the item,
        // which is the order the caller passed them in.
        for (; i < length; ++i) {
            WCHAR c = format[i];
            if (c == u'#')
                total += 2;
            else if (c == u'*') {
                width = va_arg(arguments, int);
                starWidth = true;
            } else if (c != u'-' && c != u'+' && c != u'0' && c != u' ')
                break;
        }
        if (i >= length)
            break;
        if (!starWidth) {
            // Yields 0 when no digits follow, so a conversion without a width needs no separate
            // case.
            width = wcstol(format + i, nullptr, 10);
            // A width at the reader's limits is left in place; its digits then read as the conversion.
            if (width != INT32_MAX && width != INT32_MIN)
                while (i < length && isDigit(format[i]))
                    ++i;
        }
        // A negative "*" width left-aligns the item over the same number of characters.
        width = width < 0 ? -width : width;

        int64_t precision = 0;
        if (i < length && format[i] == u'.') {
            ++i;
            if (i < length && format[i] == u'*') {
                precision = va_arg(arguments, int);
                ++i;
            } else {
                precision = wcstol(format + i, nullptr, 10);
                while (i < length && isDigit(format[i]))
                    ++i;
            }
            // A negative "*" precision becomes 0, which counts as no precision below.
            precision = std::max<int64_t>(precision, 0);
        }
        if (i >= length)
            break;

        Prefix prefix = Prefix::None;
        switch (format[i]) {
        // For the text conversions "h" and "l" choose between narrow and wide characters; "F", "L"
        // and "N" are stepped over without effect.
        case u'h':
            prefix = Prefix::Narrow;
            ++i;
            break;
        case u'l':
            prefix = Prefix::Wide;
            ++i;
            break;
        case u'F':
        case u'L':
        case u'N':
            ++i;
            break;
        default:
            break;
        }
        if (i >= length)
            break;

        const Conversion* conversion = findConversion(format[i++]);
        if (!conversion)
            continue;
        const void* pointer = nullptr;
        // The argument is taken even when its value is not used, to keep the list in step. A float
        // passed through variable arguments arrives as a double.
        switch (conversion->argument) {
        case Argument::Int:
            va_arg(arguments, int);
            break;
        case Argument::Pointer:
            pointer = va_arg(arguments, const void*);
            break;
        case Argument::Double:
            va_arg(arguments, double);
            break;
        }

        int64_t item = 0;
        bool text = true;
        switch (conversion->item) {
        case Item::Char:
            item = 2;
            break;
        case Item::Text:
            // "s" is wide unless "h" precedes it, while "S" is narrow unless "l" does; the wrong
            // choice would look for the terminator in units of the wrong size.
            item = textLength(pointer, prefix == Prefix::Narrow);
            break;
        case Item::AnsiText:
            item = textLength(pointer, prefix != Prefix::Wide);
            break;
        case Item::Number:
            // Width and precision are added, not compared, and 32 is the floor: "%20.30d" counts
            // 50, "%5d" counts 32.
            item = std::max<int64_t>(32, width + precision);
            text = false;
            break;
        case Item::Floating:
            item = std::max<int64_t>(128, width + precision);
            text = false;
            break;
        case Item::Count:
            text = false;
            break;
        }
        if (text) {
            // Precision cuts the text first, then width pads it. "%10.3s" with "abcdef" goes from
            // 6 to 3 and then up to 10; the other way round it would end at 3.
            if (precision > 0)
                item = std::min(item, precision);
            item = std::max(item, width);
        }
        total += item;
    }
    return total;
}

} // namespace watch
