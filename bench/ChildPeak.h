// What one call costs in a process of its own: its time and how far the process's resident
// high-water mark rises over it, so that memory freed by earlier steps of a benchmark does
// not hide the call's own peak. Linux only (/proc), as the benchmarks are.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// The resident size or its high-water mark (field "VmRSS:" or "VmHWM:") in MB.
inline double ResidentMb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kb = std::atof(line + n);
  std::fclose(f);
  return kb / 1024;
}

// Resets the high-water mark where the system allows, and returns what a later
// ResidentMb("VmHWM:") is measured from. Free heap pages are given back first: a child
// forked after large steps would otherwise reuse them and its peak would not show.
inline double PeakBase() {
  malloc_trim(0);
  const int reset = open("/proc/self/clear_refs", O_WRONLY);
  if (reset >= 0) {
    (void)!write(reset, "5", 1);
    close(reset);
  }
  return std::max(ResidentMb("VmRSS:"), reset >= 0 ? 0.0 : ResidentMb("VmHWM:"));
}

// Runs body in a child process; body sets out[0] (the time) and out[1] (the peak in MB)
// and leaves out[0] negative when it could not measure. False when nothing was measured.
inline bool InChild(const std::function<void(double out[2])>& body, double& time, double& peakMb) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    double out[2] = {-1, -1};
    body(out);
    (void)!write(pipeEnds[1], out, sizeof out);
    _exit(0);
  }
  close(pipeEnds[1]);
  double in[2] = {-1, -1};
  const bool got = read(pipeEnds[0], in, sizeof in) == static_cast<ssize_t>(sizeof in);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  time = in[0];
  peakMb = in[1];
  return got && in[0] >= 0;
}

// About 1 MB of grid XML: 32,000 change rows to existing rows, each with an attribute
// name of its own, as a hostile browser may send it as an upload or a body request.
inline std::wstring HostileChanges() {
  std::wstring text = L"<Grid><Changes>";
  for (int i = 1; i <= 32000; i++)
    text += L"<I id='" + std::to_wstring(i) + L"' N" + std::to_wstring(i) + L"='1'/>";
  text += L"</Changes></Grid>";
  return text;
}

}  // namespace bench
