#pragma once
// The boundary of the library: how the api files mark what they export, and the
// internal forms of the few exports that the bindings call themselves. Bindings call
// these (and Grids) and never an exported name, so that a host's own function of the
// same name cannot take their place.
#include "orvano.h"

// Marks a definition as exported under its plain C name (the library is built with
// hidden visibility: nothing else is visible). Use as `OV_EXPORT int Name(...) {...}`.
#define OV_EXPORT extern "C" ORVANO_API

// Calls f and gives fallback when an exception would leave it: nothing thrown inside
// the library crosses an export.
template <class R, class F>
inline R Guard(R fallback, F f) {
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}
template <class F>
inline void GuardVoid(F f) {
  try {
    f();
  } catch (...) {
  }
}

// FindGridsStrA: the ids found joined by ","; null when none (release with TextFree).
char* OvFindGridsStrA(int Max, const char* Cfg, int Seconds);
// LockLibraryA, LockLibrary and UnlockLibrary (1, 0, -1 as the exports give).
int OvLockLibraryA(const char* Path);
int OvLockLibrary(const wchar_t* Path);
int OvUnlockLibrary();
// SetGridLocale: the wide name narrowed to bytes; -2 for a character beyond one byte or
// a name longer than a locale name can be.
int OvSetGridLocale(int id, const wchar_t* Locale);
// SetDebug, SetDebugA, LastError, LastErrorA of the build (-1 and null without log).
int OvSetDebugA(int Level, const char* Prefix);
int OvSetDebug(int Level, const wchar_t* Prefix);
wchar_t* OvLastError();
char* OvLastErrorA();
