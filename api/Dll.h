#pragma once
// The boundary of the library: how the api files mark what they export, and the
// internal forms of the few exports that the bindings call themselves. Bindings call
// these (and Grids) and never an exported name, so that a host's own function of the
// same name cannot take their place.
#include <cxxabi.h>

#include "orvano.h"

// Marks a definition as exported under its plain C name (the library is built with
// hidden visibility: nothing else is visible). Use as `OV_EXPORT int Name(...) {...}`.
#define OV_EXPORT extern "C" ORVANO_API

// One call of a host inside the library, counted from its start at the boundary to its
// return, so that unloading frees nothing that a call still running may reach (hosts
// such as a JVM unload the library while their threads still call it). A call that
// starts once unloading has begun is not Open: it gives its fallback and touches
// nothing.
class TLibraryCall {
public:
  TLibraryCall();
  ~TLibraryCall();
  TLibraryCall(const TLibraryCall&) = delete;
  TLibraryCall& operator=(const TLibraryCall&) = delete;
  const bool Open;
};

// Calls f and gives fallback when an exception would leave it: nothing thrown inside
// the library crosses an export. The unwinding of a thread the host cancels is no
// exception of the library: it passes through (the holds on its way are given back by
// their owners' destructors), as the thread's end must not become the process's.
template <class R, class F>
inline R Guard(R fallback, F f) {
  TLibraryCall call;
  if (!call.Open) return fallback;
  try {
    return f();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return fallback;
  }
}
template <class F>
inline void GuardVoid(F f) {
  TLibraryCall call;
  if (!call.Open) return;
  try {
    f();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

// FindGridsStrA: the ids found joined by ","; null when none (release with TextFree).
char* OvFindGridsStrA(int Max, const char* Cfg, int Seconds);
// LockLibraryA, LockLibrary and UnlockLibrary (1, 0, -1 as the exports give).
int OvLockLibraryA(const char* Path);
int OvLockLibrary(const wchar_t* Path);
int OvUnlockLibrary();
// The host's own reader-writer lock, which only the functions below take.
class TRWCrit;
extern TRWCrit& RWCrit;

// The host's lock (EnterRead and its sisters), each counted as a call of its own: true
// from the Enter forms when the hold was taken (false: the calling thread holds the write
// hold, or unloading has begun). LeaveOwnWrite gives back the write hold only when the
// calling thread took it.
bool OvEnterRead();
void OvLeaveRead();
bool OvEnterWrite();
void OvLeaveWrite();
void OvLeaveOwnWrite();
// SetGridLocale: the wide name narrowed to bytes; -2 for a character beyond one byte or
// a name longer than a locale name can be.
int OvSetGridLocale(int id, const wchar_t* Locale);
// SetDebug, SetDebugA, LastError, LastErrorA of the build (-1 and null without log).
int OvSetDebugA(int Level, const char* Prefix);
int OvSetDebug(int Level, const wchar_t* Prefix);
wchar_t* OvLastError();
char* OvLastErrorA();
