#pragma once
// Building the collation table of a locale: the weights by which sorting, filtering,
// grouping and cell lists compare texts in a language's order (see TCollation in
// engine/NodeSort.h).
#include <cstdint>

// Number of entries of a collation table: one per 16-bit character code.
constexpr int CollationSize = 65536;

// The collation table of the locale of that name (as the system's locale functions
// know it, for example "en_US.UTF-8"): CollationSize entries, each holding up to four
// 16-bit weights of its character code, the first in the top 16 bits, a zero weight
// ending them. The table is made through a locale object of its own, so the process
// locale and other threads are untouched. Allocated with OvMalloc and owned by the
// caller, who frees it with OvFree. Null for a null or empty name, a name the system
// cannot make a locale of, or when memory cannot be had.
int64_t* NewCollation(const char* localeName);
