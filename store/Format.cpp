#include "store/Format.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "store/Date.h"
#include "store/System.h"
#include "store/Tree.h"

namespace {

const wchar_t EmptyText[] = L"";

// A scratch block holding a copy of the len characters at text. A scratch block never
// overlaps the block handed out just before it, so text may be that block. The empty
// text when len is 0 or no block can be had.
const wchar_t* TmpCopy(const TData* rec, const wchar_t* text, std::size_t len) {
  if (!len || len > static_cast<std::size_t>(INT_MAX - 1)) return EmptyText;
  wchar_t* block = rec->GetTmp(static_cast<int>(len));
  if (!block) return EmptyText;
  std::memmove(block, text, len * sizeof(wchar_t));
  block[len] = 0;
  return block;
}

// A scratch block holding the text of a private buffer.
const wchar_t* TmpFromBuffer(const TData* rec, const TWideBuffer& buffer) {
  const std::size_t len = buffer.Length();
  if (!len || buffer.Failed() || len > static_cast<std::size_t>(INT_MAX - 1)) return EmptyText;
  wchar_t* block = rec->GetTmp(static_cast<int>(len));
  if (!block) return EmptyText;
  std::memcpy(block, buffer.Text(), (len + 1) * sizeof(wchar_t));
  return block;
}

// Item i of a list; i is 64-bit so that computed item numbers cannot wrap.
const wchar_t* ListItem(const TData* rec, const wchar_t* list, long long i, wchar_t separator) {
  const wchar_t* item;
  std::size_t len;
  if (!FindListItem(list, i, separator, &item, &len)) return EmptyText;
  return TmpCopy(rec, item, len);
}

const wchar_t* ListItemFirst(const TData* rec, const wchar_t* list, long long i) {
  if (!list || !list[0]) return EmptyText;
  return ListItem(rec, list + 1, i, list[0]);
}

// Simple case mapping of the letters beyond U+FFFF, which the 16-bit units of the
// Windows builds carry as surrogate pairs and no unit-wise mapping reaches: every
// letter of such a pair maps to another beyond U+FFFF, so the pair stays a pair.
struct TCaseRun {
  char32_t First, Last;
  int Delta;
};
const TCaseRun WideLower[] = {
    {0x10400, 0x10427, 40}, {0x104B0, 0x104D3, 40}, {0x10570, 0x1057A, 39}, {0x1057C, 0x1058A, 39},
    {0x1058C, 0x10592, 39}, {0x10594, 0x10595, 39}, {0x10C80, 0x10CB2, 64}, {0x118A0, 0x118BF, 32},
    {0x16E40, 0x16E5F, 32}, {0x1E900, 0x1E921, 34},
};
const TCaseRun WideUpper[] = {
    {0x10428, 0x1044F, -40}, {0x104D8, 0x104FB, -40}, {0x10597, 0x105A1, -39}, {0x105A3, 0x105B1, -39},
    {0x105B3, 0x105B9, -39}, {0x105BB, 0x105BC, -39}, {0x10CC0, 0x10CF2, -64}, {0x118C0, 0x118DF, -32},
    {0x16E60, 0x16E7F, -32}, {0x1E922, 0x1E943, -34},
};

char32_t MapWide(char32_t c, const TCaseRun* runs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (c >= runs[i].First && c <= runs[i].Last) return static_cast<char32_t>(static_cast<int>(c) + runs[i].Delta);
  return c;
}

// Writes the len units of text to out in lower (caseOption 1) or upper (2) case, or
// unchanged, character by character with the library's own mapping. Characters beyond
// U+FFFF are mapped the same whether they come as one unit or as a surrogate pair, so
// every build gives the same text.
void CopyCased(wchar_t* out, const wchar_t* text, std::size_t len, int caseOption) {
  if (caseOption != 1 && caseOption != 2) {
    std::memcpy(out, text, len * sizeof(wchar_t));
    return;
  }
  const bool lower = caseOption == 1;
  const TCaseRun* runs = lower ? WideLower : WideUpper;
  const std::size_t runCount = lower ? std::size(WideLower) : std::size(WideUpper);
  for (std::size_t i = 0; i < len; ++i) {
    const char32_t u = static_cast<char32_t>(text[i]);
    if (u < 0x10000) {
      const std::size_t pair = FirstCharLength(text + i);
      if (pair == 2 && i + 1 < len) {
        const char32_t c = 0x10000 + ((u - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
        const char32_t m = MapWide(c, runs, runCount);
        out[i] = static_cast<wchar_t>(0xD800 + ((m - 0x10000) >> 10));
        out[i + 1] = static_cast<wchar_t>(0xDC00 + ((m - 0x10000) & 0x3FF));
        ++i;
      } else {
        out[i] = lower ? LowerChar(text[i]) : UpperChar(text[i]);
      }
    } else {
      out[i] = static_cast<wchar_t>(MapWide(u, runs, runCount));
    }
  }
}

bool StartsWith(const wchar_t* text, const wchar_t* letters) {
  return std::wcsncmp(text, letters, std::wcslen(letters)) == 0;
}

// The Enum list of column col: col "Enum", or, with col "Related", the attribute named
// col "Enum" and the values of the related attributes joined by "_". The name is built
// whole, however long: a cut name would address another attribute.
const wchar_t* EnumList(const TData* rec, const wchar_t* col) {
  const wchar_t* related = rec->GetString(col, L"Related");
  if (!related[0]) return rec->GetString(col, L"Enum");
  TWideBuffer name;
  name.Add(col);
  name.Add(L"Enum");
  TWideBuffer item;
  bool first = true;
  for (const wchar_t* p = related;;) {
    const wchar_t* end = p;
    while (*end && *end != L',') ++end;
    if (end == p) break;  // the first empty item ends the list
    item.Clear();
    item.Add(p, static_cast<std::size_t>(end - p));
    if (!first) name.Add(L'_');
    first = false;
    name.AddNumber(rec->GetInt(item.Text()), 1);
    if (!*end) break;
    p = end + 1;
  }
  if (name.Failed() || item.Failed()) return EmptyText;
  return rec->GetString(name.Text());
}

}  // namespace

const wchar_t* TDataFormat::GetStringFormat(const wchar_t* col, int idx) const {
  if (idx == -1) {
    if (!col) return EmptyText;
    idx = GetIndex(col, 0);
    if (idx == -1) return EmptyText;
  }
  if (!col) {
    col = OwnerTree ? OwnerTree->GetName(idx, 0) : nullptr;
    if (!col) return GetString(idx);  // a nameless index has no column settings
  }
  const wchar_t* type = GetString(col, L"Type");
  if (StartsWith(type, L"Bool")) {
    const wchar_t* format = GetString(col, L"Format");
    if (format[0]) return ListItemFirst(this, format, GetInt(idx));
    wchar_t* block = GetTmp(1);
    if (!block) return EmptyText;
    block[0] = GetInt(idx) ? L'1' : L'0';
    block[1] = 0;
    return block;
  }
  if (StartsWith(type, L"Int")) {
    wchar_t* block = GetTmp(IntTextSize);
    return block ? IntToW(GetInt(idx), block) : EmptyText;
  }
  if (StartsWith(type, L"Float")) {
    wchar_t* block = GetTmp(ToStringSize);
    if (!block) return EmptyText;
    ToString(GetDouble(idx), block, OwnerTree->Precision);
    return block;
  }
  if (StartsWith(type, L"Date")) return DateToString(GetDouble(idx), GetString(col, L"Format"));
  if (StartsWith(type, L"Enum")) return ListItemFirst(this, EnumList(this, col), GetInt(idx));
  if (StartsWith(type, L"Radi")) {
    // Radio's display texts start at item 6 of its Format list.
    return ListItemFirst(this, GetString(col, L"Format"), static_cast<long long>(GetInt(idx)) + 6);
  }
  if (StartsWith(type, L"Text") || StartsWith(type, L"Lines")) {
    const wchar_t* text = GetString(idx);
    const wchar_t* format = GetString(col, L"Format");
    return format[0] ? FormatString(text, format) : text;
  }
  return GetString(idx);
}

const wchar_t* TDataFormat::FormatString(const wchar_t* text, const wchar_t* format) const {
  if (!text) text = EmptyText;
  if (!format || !format[0]) return text;
  const wchar_t separator = format[0];
  const int caseOption = TextToInt(format + 1);
  const wchar_t* prefix = nullptr;
  const wchar_t* suffix = nullptr;
  std::size_t prefixLen = 0, suffixLen = 0;
  const wchar_t* p = format + 1;
  while (*p && *p != separator) ++p;
  if (*p) {
    prefix = ++p;
    while (*p && *p != separator) ++p;
    prefixLen = static_cast<std::size_t>(p - prefix);
    if (*p) {
      suffix = ++p;
      while (*p && *p != separator) ++p;
      suffixLen = static_cast<std::size_t>(p - suffix);
    }
  }
  const std::size_t textLen = std::wcslen(text);
  const std::size_t total = prefixLen + textLen + suffixLen;
  if (total > static_cast<std::size_t>(INT_MAX - 1)) return EmptyText;
  wchar_t* block = GetTmp(static_cast<int>(total));
  if (!block) return EmptyText;
  wchar_t* out = block;
  if (prefixLen) std::memcpy(out, prefix, prefixLen * sizeof(wchar_t));
  out += prefixLen;
  CopyCased(out, text, textLen, caseOption);
  out += textLen;
  if (suffixLen) std::memcpy(out, suffix, suffixLen * sizeof(wchar_t));
  out += suffixLen;
  *out = 0;
  return block;
}

const wchar_t* TDataFormat::GetArrayItem(const wchar_t* list, int i, wchar_t separator) const {
  return ListItem(this, list, i, separator);
}

const wchar_t* TDataFormat::GetArrayItemFirst(const wchar_t* list, int i) const { return ListItemFirst(this, list, i); }

int TDataFormat::GetArrayIndex(const wchar_t* list, const wchar_t* item, wchar_t separator) {
  if (!list || !item || !item[0]) return -1;
  const std::size_t itemLen = std::wcslen(item);
  const wchar_t* p = list;
  for (int n = 0;; ++n) {
    const wchar_t* end = p;
    while (*end && *end != separator) ++end;
    if (static_cast<std::size_t>(end - p) == itemLen && std::wmemcmp(p, item, itemLen) == 0) return n;
    if (!*end || n == INT_MAX) return -1;
    p = end + 1;
  }
}

bool TDataFormat::WCmp(const wchar_t* pattern, const wchar_t* text) {
  if (!pattern) pattern = EmptyText;
  if (!text) text = EmptyText;
  // "?" and the steps of "*" take whole characters: a surrogate pair (a character beyond
  // U+FFFF in the 16-bit units of the Windows builds) is one, as on Linux.
  while (*text && *pattern != L'*') {
    if (*pattern == L'?') {
      text += FirstCharLength(text);
    } else {
      if (*pattern != *text) return false;
      ++text;
    }
    ++pattern;
  }
  // From here on the pattern stands at a "*" or the text has ended. On a mismatch the
  // pattern restarts behind the last "*" and the text at retry, which moves one
  // character further each time: the "*" swallows one character more.
  const wchar_t* restart = pattern;
  const wchar_t* retry = text;
  while (*text) {
    if (*pattern == L'*') {
      if (!*++pattern) return true;
      restart = pattern;
      retry = text + FirstCharLength(text);
    } else if (*pattern == L'?') {
      ++pattern;
      text += FirstCharLength(text);
    } else if (*pattern == *text) {
      ++pattern;
      ++text;
    } else {
      pattern = restart;
      text = retry;
      retry += FirstCharLength(retry);
    }
  }
  while (*pattern == L'*') ++pattern;
  return !*pattern;
}

const wchar_t* TDataFormat::DateToString(double value, const wchar_t* format) const {
  const TNode* node = OwnerTree ? OwnerTree->Format : nullptr;
  if (!format || !format[0]) format = L"g";
  // A format of one character (a surrogate pair counts as one) names a locale text.
  if (!format[FirstCharLength(format)]) {
    const wchar_t* named = node ? node->GetString(format) : EmptyText;
    format = named[0] && named[FirstCharLength(named)] ? named : L"M/d/yyyy";
  }
  TDateFields fields;
  if (value == 0 || !DateToFields(value, &fields)) return EmptyText;
  if (OwnerTree && OwnerTree->Hirji)
    HirjiFromGregorian(fields.Year, fields.Month, fields.Day, &fields.Year, &fields.Month, &fields.Day);
  TDateLocale locale;
  if (node) {
    // Only the texts that the format's characters can use are looked up: dates are
    // formatted for every row of an export or a text sort.
    auto lookup = [&](const wchar_t* used, const wchar_t* name) {
      return std::wcsstr(format, used) ? node->GetString(name) : EmptyText;
    };
    locale.DateSeparator = lookup(L"/", L"DateSeparator");
    locale.TimeSeparator = lookup(L":", L"TimeSeparator");
    locale.ShortDayNames = lookup(L"ddd", L"ShortDayNames");
    locale.LongDayNames = lookup(L"dddd", L"LongDayNames");
    locale.ShortMonthNames = lookup(L"MMM", L"ShortMonthNames");
    locale.LongMonthNames = lookup(L"MMMM", L"LongMonthNames");
    locale.AMDesignator = lookup(L"t", L"AMDesignator");
    locale.PMDesignator = lookup(L"t", L"PMDesignator");
  }
  TWideBuffer text;
  FormatDateFields(fields, format, node ? &locale : nullptr, text);
  return TmpFromBuffer(this, text);
}

void TDataFormat::GregorianToHirji(int year, int month, int day, int& outYear, int& outMonth, int& outDay) {
  HirjiFromGregorian(year, month, day, &outYear, &outMonth, &outDay);
}
