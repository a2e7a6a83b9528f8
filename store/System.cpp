// Portable wide-text and number helpers. Numbers go through std::to_chars and
// std::from_chars, which follow the "C" conventions whatever the process locale.
#include "store/System.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "store/Alloc.h"

// ---- integers ------------------------------------------------------------------------

wchar_t* PutInt64(wchar_t* at, long long value) {
    char digits[IntTextSize];
    auto res = std::to_chars(digits, digits + sizeof digits, value);
    for (const char* p = digits; p < res.ptr; p++) *at++ = static_cast<wchar_t>(*p);
    *at = 0;
    // Returns the position of the terminating zero, not the start, so a caller can append more
    // text there; each ASCII digit or minus sign is widened one to one.
    return at;
}

// Unlike PutInt64, returns the start of buffer.
wchar_t* Int64ToW(long long value, wchar_t* buffer) {
    PutInt64(buffer, value);
    return buffer;
}

wchar_t* IntToW(int value, wchar_t* buffer) {
    PutInt64(buffer, value);
    return buffer;
}

namespace {

// Space and the controls from tab to carriage return (0x09 to 0x0D).
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsHexDigit(wchar_t c) {
    return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}
// Only ASCII letters change; every other character is returned unchanged.
wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c + 32 : c; }

// True when text starts with word (ASCII lower case), whatever the case of text.
bool StartsNoCase(const wchar_t* text, const char* word) {
    // A text shorter than word fails at its terminator, because zero never equals a character of
    // word.
    for (; *word; word++, text++)
        if (AsciiLower(*text) != *word) return false;
    return true;
}

}  // namespace

// Optional blanks, an optional sign, then decimal digits. With no digit, or a null text, the
// result is 0 and end gets text itself, not the position after the blanks.
long long TextToInt64(const wchar_t* text, const wchar_t** end) {
    if (!text) {
        if (end) *end = text;
        return 0;
    }
    const wchar_t* p = text;
    while (IsBlank(*p)) p++;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
    if (!IsDigit(*p)) {
        if (end) *end = text;
        return 0;
    }
    // Accumulated as a negative number, whose range holds LLONG_MIN.
    long long value = 0;
    bool overflow = false;
    for (; IsDigit(*p); p++) {
        int digit = *p - L'0';
        // True exactly when value * 10 - digit would fall below LLONG_MIN. After an overflow the
        // loop still runs to the last digit, so end lies past every digit.
        if (value < (LLONG_MIN + digit) / 10) overflow = true;
        else value = value * 10 - digit;
    }
    if (end) *end = p;
    if (overflow) return negative ? LLONG_MIN : LLONG_MAX;
    if (negative) return value;
    // Only "9223372036854775808" accumulates to LLONG_MIN without the sign. It is clamped to
    // LLONG_MAX here, but gives LLONG_MIN when negative.
    return value == LLONG_MIN ? LLONG_MAX : -value;
}

// Clamped rather than cut: "3000000000" gives INT_MAX. end is set as TextToInt64 sets it.
int TextToInt(const wchar_t* text, const wchar_t** end) {
    long long v = TextToInt64(text, end);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// ---- doubles -------------------------------------------------------------------------

namespace {

// Decides whether a number that std::from_chars found out of range is too large
// (true) or too small (false), from its digits and exponent: the power of its
// first significant digit is compared with zero.
bool OutOfRangeIsLarge(const char* digits, const char* last, bool hex) {
    // Worked numbers: "123.4e5" gives before 3, lead 2 and exp 5, so 7 > 0 is large. "0.0012e-400"
    // gives 2 zeros after the point, lead -3, so -403 is small.
    long long lead = 0;   // position of the first significant digit relative to the point
    bool seenPoint = false, seenSignificant = false;
    long long before = 0, zerosAfter = 0;
    const char* p = digits;
    char expMark = hex ? 'p' : 'e';
    for (; p < last && (*p | 32) != expMark; p++) {
        if (*p == '.') { seenPoint = true; continue; }
        bool zero = *p == '0';
        if (!seenSignificant && zero) {
            if (seenPoint) zerosAfter++;
            continue;
        }
        seenSignificant = true;
        if (!seenPoint) before++;
    }
    // A text of zeros alone is never taken as too large.
    if (!seenSignificant) return false;
    lead = before > 0 ? before - 1 : -(zerosAfter + 1);
    long long exp = 0;
    if (p < last) {
        p++;
        bool neg = false;
        if (p < last && (*p == '+' || *p == '-')) neg = *p++ == '-';
        for (; p < last; p++)
            if (exp < 1000000000) exp = exp * 10 + (*p - '0');
        if (neg) exp = -exp;
    }
    // A hexadecimal digit holds four bits; its exponent counts bits.
    return (hex ? lead * 4 : lead) + exp > 0;
}

}  // namespace

double TextToDouble(const wchar_t* text, const wchar_t** end) {
    // end stays at text on every early return: a null text, no digits, or a failed allocation.
    if (end) *end = text;
    if (!text) return 0;
    const wchar_t* p = text;
    while (IsBlank(*p)) p++;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';

    double value = 0;
    const wchar_t* stop = nullptr;
    // "inf", "infinity" and "nan" match in any case. The sign is applied by negation at the end,
    // for infinity and NaN as well.
    if (StartsNoCase(p, "inf")) {
        stop = StartsNoCase(p, "infinity") ? p + 8 : p + 3;
        value = HUGE_VAL;
    } else if (StartsNoCase(p, "nan")) {
        stop = p + 3;
        // The parenthesised NaN suffix of letters, digits and underscores is taken only when a ")"
        // closes it; otherwise end stays after "nan".
        if (*stop == L'(') {
            const wchar_t* q = stop + 1;
            while (IsHexDigit(*q) || (*q >= L'g' && *q <= L'z') || (*q >= L'G' && *q <= L'Z') || *q == L'_') q++;
            if (*q == L')') stop = q + 1;
        }
        value = std::nan("");
    } else {
        // Hexadecimal needs "0x" followed by a hex digit or by "." and a hex digit. "0xg" is read
        // as decimal 0, with end after the "0".
        bool hex = p[0] == L'0' && (p[1] == L'x' || p[1] == L'X') &&
                   (IsHexDigit(p[2]) || (p[2] == L'.' && IsHexDigit(p[3])));
        const wchar_t* start = hex ? p + 2 : p;
        auto isDigit = hex ? IsHexDigit : IsDigit;
        const wchar_t* q = start;
        bool any = false;
        while (isDigit(*q)) q++, any = true;
        // A point counts only when a digit appears on either side. "5." and ".5" are read, and "."
        // alone returns 0.
        if (*q == L'.') {
            const wchar_t* r = q + 1;
            while (isDigit(*r)) r++, any = true;
            if (any) q = r;
        }
        if (!any) return 0;
        wchar_t mark = hex ? L'p' : L'e';
        // The exponent is taken only when a digit follows its mark and optional sign. "2e+x" gives
        // 2 with end at the "e".
        if (AsciiLower(*q) == mark) {
            const wchar_t* r = q + 1;
            if (*r == L'+' || *r == L'-') r++;
            if (IsDigit(*r)) {
                while (IsDigit(*r)) r++;
                q = r;
            }
        }
        stop = q;
        // The scanned text is plain ASCII: narrow it for from_chars.
        std::size_t len = static_cast<std::size_t>(q - start);
        char local[128];
        // Scans longer than the local buffer are copied to the heap. Only the digits after "0x"
        // are passed, because the hex format of from_chars takes no prefix.
        char* narrow = len <= sizeof local ? local : static_cast<char*>(OvMalloc(len));
        if (!narrow) return 0;
        for (std::size_t i = 0; i < len; i++) narrow[i] = static_cast<char>(start[i]);
        auto res = std::from_chars(narrow, narrow + len, value,
                                   hex ? std::chars_format::hex : std::chars_format::general);
        // On a range error from_chars leaves value as it was, so the size is decided from the
        // digits. An underflow gives 0, which the sign may still make -0.
        if (res.ec == std::errc::result_out_of_range)
            value = OutOfRangeIsLarge(narrow, narrow + len, hex) ? HUGE_VAL : 0.0;
        else if (res.ec != std::errc())
            value = 0;
        if (narrow != local) OvFree(narrow);
    }
    if (end) *end = stop;
    return negative ? -value : value;
}

// Works like snprintf for a single double. It counts every character it would write, stores at
// most size - 1 of them plus a terminator, and returns the full count capped at INT_MAX. A null
// buffer only measures.
int FormatDouble(wchar_t* buffer, std::size_t size, const wchar_t* format, double value) {
    std::size_t total = 0;
    auto put = [&](wchar_t c) {
        if (buffer && total + 1 < size) buffer[total] = c;
        total++;
    };
    bool converted = false;
    for (const wchar_t* f = format ? format : L""; *f;) {
        if (*f != L'%') {
            put(*f++);
            continue;
        }
        if (f[1] == L'%') {
            put(L'%');
            f += 2;
            continue;
        }
        // "#" is accepted and ignored. Width and precision stop growing at 100000, and length
        // modifiers are skipped.
        const wchar_t* spec = f++;
        bool left = false, plus = false, space = false, zero = false;
        for (;; f++) {
            if (*f == L'-') left = true;
            else if (*f == L'+') plus = true;
            else if (*f == L' ') space = true;
            else if (*f == L'0') zero = true;
            else if (*f != L'#') break;
        }
        long width = 0, precision = -1;
        for (; IsDigit(*f); f++)
            if (width < 100000) width = width * 10 + (*f - L'0');
        if (*f == L'.') {
            precision = 0;
            for (f++; IsDigit(*f); f++)
                if (precision < 100000) precision = precision * 10 + (*f - L'0');
        }
        while (*f == L'l' || *f == L'L' || *f == L'h') f++;
        wchar_t conv = *f;
        wchar_t kind = AsciiLower(conv);
        // Only the first e, f or g conversion is made. Later ones, other conversions and a spec
        // cut off by the end of format are copied as written, so "%5d" stays "%5d".
        if (converted || (kind != L'e' && kind != L'f' && kind != L'g')) {
            // Not a conversion this helper makes: written as it stands.
            const wchar_t* stopAt = conv ? f + 1 : f;
            while (spec < stopAt) put(*spec++);
            f = stopAt;
            continue;
        }
        f++;
        converted = true;
        if (precision < 0) precision = 6;
        // Fixed notation of the largest double with the largest precision kept here.
        constexpr long MaxPrecision = 400;
        // The cap keeps the result in text: 309 integer digits, a point and 400 decimals fit in
        // 730 characters.
        if (precision > MaxPrecision) precision = MaxPrecision;
        char text[330 + MaxPrecision];
        double magnitude = std::fabs(value);
        std::to_chars_result res;
        if (kind == L'e')
            res = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, static_cast<int>(precision));
        else if (kind == L'f')
            res = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed, static_cast<int>(precision));
        else
            res = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::general,
                                precision == 0 ? 1 : static_cast<int>(precision));
        std::size_t len = res.ec == std::errc() ? static_cast<std::size_t>(res.ptr - text) : 0;
        // The magnitude is formatted and the sign is added apart from it, so -0.0 prints "-0" and
        // zeros go after the sign. "%08.2f" of -3.14159 gives "-0003.14".
        char sign = std::signbit(value) ? '-' : plus ? '+' : space ? ' ' : 0;
        bool finite = std::isfinite(value);
        std::size_t body = len + (sign ? 1 : 0);
        std::size_t pad = static_cast<std::size_t>(width) > body ? static_cast<std::size_t>(width) - body : 0;
        // E, F and G upper-case every letter, including those of "inf" and "nan".
        bool upper = conv != kind;
        // Zero padding applies only to finite values and never with "-". Infinity and NaN are
        // padded with spaces.
        if (!left && !(zero && finite))
            for (std::size_t i = 0; i < pad; i++) put(L' ');
        if (sign) put(static_cast<wchar_t>(sign));
        if (!left && zero && finite)
            for (std::size_t i = 0; i < pad; i++) put(L'0');
        for (std::size_t i = 0; i < len; i++) {
            char c = text[i];
            if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            put(static_cast<wchar_t>(c));
        }
        if (left)
            for (std::size_t i = 0; i < pad; i++) put(L' ');
    }
    // With size 0 nothing is stored. A cut text ends at size - 1.
    if (buffer && size > 0) buffer[total < size ? total : size - 1] = 0;
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

// ---- wide strings --------------------------------------------------------------------

wchar_t* WcsPCpy(wchar_t* dest, const wchar_t* src) {
    while ((*dest = *src++) != 0) dest++;
    // Returns the position of dest's terminator, ready for appending.
    return dest;
}

wchar_t* WcsLower(wchar_t* text) {
    // Changed in place, one character at a time through LowerChar. A null text returns null.
    if (text)
        for (wchar_t* p = text; *p; p++) *p = LowerChar(*p);
    return text;
}

wchar_t* WcsUpper(wchar_t* text) {
    if (text)
        for (wchar_t* p = text; *p; p++) *p = UpperChar(*p);
    return text;
}

// ---- files -----------------------------------------------------------------------------

TFile* FileOpenW(const wchar_t* name, const wchar_t* mode) {
    if (!mode || !mode[0]) return nullptr;
    // "+" counts at index 1 or 2, as in "r+" or "rb+". Index 2 is read only when index 1 is not
    // the terminator. Other letters such as "b" are not passed on.
    bool plus = mode[1] == L'+' || (mode[1] != 0 && mode[2] == L'+');
    return FileOpen(nullptr, name, mode[0], plus);
}
