#include "chartype.h"
#include "vkr/win/strings.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace vkr::text {

namespace {

locale_t utf8() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

bool hostClass(char16_t c, int (*fn)(wint_t, locale_t)) {
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    locale_t loc = utf8();
    return loc && fn(static_cast<wint_t>(c), loc) != 0;
}

} // namespace

bool isSpace(char16_t c) {
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D))
        return true;
    if (c < 0x80)
        return false;
    // The no-break spaces count as space on Windows.
    if (c == 0x85 || c == 0xA0 || c == 0x2007 || c == 0x202F)
        return true;
    return hostClass(c, iswspace_l);
}

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool isAlpha(char16_t c) {
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    return hostClass(c, iswalpha_l);
}

bool isUpper(char16_t c) {
    if (c < 0x80)
        return c >= u'A' && c <= u'Z';
    return hostClass(c, iswupper_l);
}

bool isLower(char16_t c) {
    if (c < 0x80)
        return c >= u'a' && c <= u'z';
    return hostClass(c, iswlower_l);
}

bool isPunct(char16_t c) {
    if (c < 0x80)
        return c > 0x20 && c < 0x7F && !isAlpha(c) && !isDigit(c);
    return hostClass(c, iswpunct_l);
}

bool isCntrl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

bool isCombining(char16_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x3099 && c <= 0x309A);
}

bool isRightToLeft(char16_t c) {
    // Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan, Mandaic and their presentation forms.
    if (c >= 0x0591 && c <= 0x05C7)
        return false; // Hebrew points are non-spacing marks
    if (c >= 0x0610 && c <= 0x061A)
        return false;
    if (c >= 0x064B && c <= 0x065F)
        return false;
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

uint16_t ctype1(char16_t c) {
    uint16_t t = C1_DEFINED;
    if (isUpper(c))
        t |= C1_UPPER;
    if (isLower(c))
        t |= C1_LOWER;
    if (isDigit(c))
        t |= C1_DIGIT;
    if (isSpace(c))
        t |= C1_SPACE;
    if (isPunct(c))
        t |= C1_PUNCT;
    if (isCntrl(c))
        t |= C1_CNTRL;
    if (c == u' ' || c == u'\t' || c == 0xA0 || c == 0x3000)
        t |= C1_BLANK;
    if (isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))
        t |= C1_XDIGIT;
    if (isAlpha(c))
        t |= C1_ALPHA;
    return t;
}

uint16_t ctype2(char16_t c) {
    if (isRightToLeft(c))
        return C2_RIGHTTOLEFT;
    if (isDigit(c))
        return C2_EUROPENUMBER;
    if (c == u'+' || c == u'-')
        return C2_EUROPESEPARATOR;
    if (c == u'#' || c == u'$' || c == u'%')
        return C2_EUROPETERMINATOR;
    if (c == u',' || c == u'.' || c == u'/' || c == u':')
        return C2_COMMONSEPARATOR;
    if (c == u'\n' || c == u'\r' || c == 0x2029)
        return C2_BLOCKSEPARATOR;
    if (c == u'\t' || c == 0x0B || c == 0x1F)
        return C2_SEGMENTSEPARATOR;
    if (isSpace(c))
        return C2_WHITESPACE;
    if (isAlpha(c))
        return C2_LEFTTORIGHT;
    if (isPunct(c))
        return C2_OTHERNEUTRAL;
    return C2_NOTAPPLICABLE;
}

uint16_t ctype3(char16_t c) {
    uint16_t t = 0;
    if (isCombining(c))
        t |= C3_NONSPACING;
    if (c >= 0x3041 && c <= 0x309F)
        t |= C3_HIRAGANA;
    if ((c >= 0x30A0 && c <= 0x30FF) || (c >= 0xFF66 && c <= 0xFF9F))
        t |= C3_KATAKANA;
    if (c >= 0xFF61 && c <= 0xFFDC)
        t |= C3_HALFWIDTH;
    if (c >= 0xFF01 && c <= 0xFF5E)
        t |= C3_FULLWIDTH;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF))
        t |= C3_IDEOGRAPH;
    if (isAlpha(c))
        t |= C3_ALPHA;
    return t;
}

} // namespace vkr::text
