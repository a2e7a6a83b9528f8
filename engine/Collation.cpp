// Building collation tables from a locale object of the library's own: the process
// locale, which hosts and other threads rely on, is never switched.
#include "engine/Collation.h"

#include <clocale>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <wchar.h>
#if defined(_WIN32)
#include <string.h>
#endif

#include "store/Alloc.h"

namespace {

// The one platform difference: how a locale object is made, used and freed.
#if defined(_WIN32)
typedef _locale_t TLocale;
TLocale OpenLocale(const char* name) { return _create_locale(LC_ALL, name); }
void CloseLocale(TLocale loc) { _free_locale(loc); }
size_t Transform(wchar_t* dest, const wchar_t* source, size_t size, TLocale loc) {
  return _wcsxfrm_l(dest, source, size, loc);
}
#else
typedef locale_t TLocale;
TLocale OpenLocale(const char* name) { return newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0)); }
void CloseLocale(TLocale loc) { freelocale(loc); }
size_t Transform(wchar_t* dest, const wchar_t* source, size_t size, TLocale loc) {
  return wcsxfrm_l(dest, source, size, loc);
}
#endif

// Room for the transformation of a character and a space. Sort keys of two characters
// are far shorter; the room is ample so that the units read are always the runtime's
// complete output, never a cut one.
constexpr size_t OutputSize = 256;
// A longer transformation is taken from a heap buffer up to this size, else read as
// empty (no runtime gives so long a key for two characters).
constexpr size_t MaxOutputSize = 65536;

// The transformation of source with its length: into fixed when it fits, else into
// heap (grown as needed and freed by the caller). An empty text when it cannot be had.
const wchar_t* TransformText(const wchar_t* source, TLocale loc, wchar_t* fixed, wchar_t*& heap, size_t& heapSize,
                             size_t& length) {
  length = Transform(fixed, source, OutputSize, loc);
  if (length < OutputSize) return fixed;
  if (length < MaxOutputSize) {
    if (length + 1 > heapSize) {
      OvFree(heap);
      heap = static_cast<wchar_t*>(OvMalloc((length + 1) * sizeof(wchar_t)));
      heapSize = heap ? length + 1 : 0;
    }
    if (heap && Transform(heap, source, heapSize, loc) < heapSize) return heap;
  }
  length = 0;
  return L"";
}

}  // namespace

int64_t* NewCollation(const char* localeName) {
  if (!localeName || !localeName[0]) return nullptr;
  TLocale loc = OpenLocale(localeName);
  if (!loc) return nullptr;
  int64_t* table = static_cast<int64_t*>(OvMalloc(sizeof(int64_t) * CollationSize));
  if (!table) {
    CloseLocale(loc);
    return nullptr;
  }
  wchar_t fixed[OutputSize];
  wchar_t* heap = nullptr;
  size_t heapSize = 0;
  size_t length = 0;

  // The first unit of a space's transformation separates a character's weights from
  // the space's in the transformation of both.
  const wchar_t* out = TransformText(L" ", loc, fixed, heap, heapSize, length);
  const wchar_t separator = length ? out[0] : 0;

  table[0] = 0;  // the empty text has no weights
  for (int c = 1; c < CollationSize; c++) {
    const wchar_t input[3] = {static_cast<wchar_t>(c), L' ', 0};
    out = TransformText(input, loc, fixed, heap, heapSize, length);
    // The low 16 bits of up to four units before the first unit equal to the separator,
    // the first in the top bits; units past the end count as 0.
    uint64_t entry = 0;
    size_t pos = 0;
    for (int i = 0; i < 4; i++) {
      entry <<= 16;
      const wchar_t unit = pos < length ? out[pos] : 0;
      if (unit != separator) {
        entry += static_cast<uint64_t>(unit) & 0xFFFF;
        pos++;
      }
    }
    table[c] = static_cast<int64_t>(entry);
  }
  OvFree(heap);
  CloseLocale(loc);
  return table;
}
