#include "Engine/DecimalText.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// An exponent far beyond any float's, with the digits kept or not.
const double EXPONENT_BOUND = 100000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal numeral at `text` (after blanks and a sign) longer than
// DECIMAL_DIGITS_READ characters, written into `shortened` as "0.DIGITS" and
// its exponent; its end in `text`. Null for any other text, which the library
// reads as it is in time linear in its length: a short numeral, a
// hexadecimal one, "inf", "nan", or no numeral.
const char *ShortenLongNumeral(const char *text, std::string &shortened) {
    std::string digits;
    bool sticky = false, significant = false, afterPoint = false;
    double point = 0;   // where the point stands after the first digit kept
    while (IsBlank(*text))
        ++text;
    std::string sign;
    if (*text == '-' || *text == '+')
        sign = *text++;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return nullptr;
    const char *const start = text;
    for (;; ++text) {
        if (*text == '.' && !afterPoint) {
            afterPoint = true;
            continue;
        }
        if (!IsDigit(*text))
            break;
        if (!significant && *text == '0') {
            if (afterPoint)
                --point;
            continue;
        }
        significant = true;
        if (!afterPoint)
            ++point;
        if (digits.size() < DECIMAL_DIGITS_READ)
            digits += *text;
        else if (*text != '0')
            sticky = true;
    }
    if (text == start || (text == start + 1 && afterPoint))
        return nullptr;
    double exponent = 0;
    if (*text == 'e' || *text == 'E') {
        const char *at = text + 1;
        const bool negative = *at == '-';
        if (*at == '-' || *at == '+')
            ++at;
        if (IsDigit(*at)) {
            for (; IsDigit(*at); ++at) {
                if (exponent < EXPONENT_BOUND)
                    exponent = exponent * 10 + (*at - '0');
            }
            if (negative)
                exponent = -exponent;
            text = at;
        }
    }
    if (size_t(text - start) <= DECIMAL_DIGITS_READ)
        return nullptr;
    exponent += point;
    if (exponent > EXPONENT_BOUND)
        exponent = EXPONENT_BOUND;
    else if (exponent < -EXPONENT_BOUND)
        exponent = -EXPONENT_BOUND;
    char exponentText[16];
    std::snprintf(exponentText, sizeof(exponentText), "e%d", int(exponent));
    shortened = sign + "0." + digits + (sticky ? "1" : "") + exponentText;
    return text;
}

} // namespace

bool ReadDecimalFloat(const char *text, float &value, const char **end) {
    std::string shortened;
    const char *numeralEnd = ShortenLongNumeral(text, shortened);
    if (numeralEnd) {
        value = std::strtof(shortened.c_str(), nullptr);
    } else {
        char *stop = nullptr;
        value = std::strtof(text, &stop);
        numeralEnd = stop;
    }
    if (end)
        *end = numeralEnd;
    return numeralEnd != text;
}
