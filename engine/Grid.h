#pragma once
// One grid of the server: the last link of the grid chain. The registry creates,
// locks, touches and deletes grids; it reads Tree, Cfg, IO, Locale, Time, Lock,
// SessionLock and Session directly.
#include <atomic>
#include <cstdint>
#include <ctime>
#include "engine/Export.h"
#include "store/Threads.h"

class TGrid final : public TGridExport {
public:
  // Longest session text kept; longer ones are cut to this length.
  static const int MaxSession = 1024;

  // Time of the last access, set and read by the registry.
  time_t Time;
  // One operation on the grid's contents at a time. Taken before SessionLock when
  // both are held.
  TCrit Lock;
  // Guards Session alone, so that the session can be answered while the grid is busy.
  TCrit SessionLock;
  // The registry's count of calls that have found the grid and not yet given it back
  // (a call counts before it waits for Lock), with a flag bit added once the grid has
  // left its slot. The grid is freed only when no call counts.
  std::atomic<int> Users{0};
  // The session text, always terminated.
  wchar_t Session[MaxSession + 1];

  // An empty grid: no root until Load and Update have run.
  TGrid() : Time(0) { Session[0] = 0; }
  ~TGrid() {}

  // Copies the IO Session attribute (the empty text when there is none, or no IO)
  // into Session under SessionLock, cut to MaxSession characters.
  void CopySession() override {
    const wchar_t* text = IO ? IO->GetString(L"Session") : L"";
    SessionLock.Enter();
    int n = 0;
    for (; n < MaxSession && text[n]; n++) Session[n] = text[n];
    // A cut never splits a UTF-16 surrogate pair (16-bit wide characters).
    if (n == MaxSession && text[n] && (static_cast<uint32_t>(Session[n - 1]) & 0xFFFFFC00u) == 0xD800) n--;
    Session[n] = 0;
    SessionLock.Leave();
  }
};
