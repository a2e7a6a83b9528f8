// How grids scale over threads: one grid per thread, each of 100,000 rows by default,
// answering repeated sorted body requests (server paging, the sort direction turned at
// every request so that every request sorts). The reference is the same work on one
// thread, measured in the same run.
//   ParallelBench [rows] [requests per thread] [threads]
// Prints per thread count: "<n> threads  ours <t> ms  1 thread <t> ms  ratio <t/t1>", the
// time of n grids' requests against one grid's, with the share of that time the threads
// ran on a processor (a share well below 100% on a loaded machine means they waited for
// one) and the processor time each thread needed for its requests (which grows only
// when the threads slow each other down, for example on memory), and then
// "parallel <n> threads  speedup <s>  ratio <s/n>" for the most threads.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "api/Grids.h"
#include "store/System.h"

namespace {

std::wstring Data(int rows, int seed) {
  std::wstring s;
  s.reserve(static_cast<std::size_t>(rows) * 64);
  s += L"<Grid><Body><B>";
  unsigned x = 12345u + static_cast<unsigned>(seed);
  for (int i = 1; i <= rows; i++) {
    x = x * 1103515245u + 12345u;
    s += L"<I id='" + std::to_wstring(i) + L"' N='" + std::to_wstring((x >> 8) % 100000) + L"' T='t" +
         std::to_wstring((x >> 4) % 5000) + L"'/>";
  }
  return s + L"</B></Body></Grid>";
}

const wchar_t* const Layout =
    L"<Grid><Cfg Paging='3' PageLength='50'/><Cols><C Name='N' Type='Int'/><C Name='T' Type='Text'/></Cols></Grid>";

// The calling thread's processor time in milliseconds.
double ThreadCpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Runs requests sorted body requests on each grid, one thread per grid, all released at
// once; milliseconds from the release to the last thread's end. busy gets the threads'
// processor time as a share of that time (1: each thread ran all the time; less: the
// threads waited for a processor or for each other).
double Run(const std::vector<int>& ids, int requests, double& busy, double& cpuPerThread) {
  std::atomic<int> ready{0};
  std::vector<double> cpu(ids.size(), 0.0);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < ids.size(); i++) {
    int id = ids[i];
    threads.emplace_back([id, requests, &ready, &go, &cpu, i] {
      ready++;
      while (!go) std::this_thread::yield();
      double start = ThreadCpuMs();
      for (int r = 0; r < requests; r++) {
        const wchar_t* request = r % 2 ? L"<Grid><Cfg Sort='-N' Sorting='1'/></Grid>"
                                       : L"<Grid><Cfg Sort='N' Sorting='1'/></Grid>";
        wchar_t* body = Grids.GetBody(id, request, nullptr);
        if (!body) std::fprintf(stderr, "no body from grid %d\n", id);
        TextFree(body);
      }
      cpu[i] = ThreadCpuMs() - start;
    });
  }
  while (ready < static_cast<int>(ids.size())) std::this_thread::yield();
  auto start = std::chrono::steady_clock::now();
  go = true;
  for (std::thread& t : threads) t.join();
  double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  double total = 0;
  for (double c : cpu) total += c;
  busy = wall > 0 ? total / (wall * static_cast<double>(ids.size())) : 0;
  cpuPerThread = total / static_cast<double>(ids.size());
  return wall;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  int requests = argc > 2 ? std::atoi(argv[2]) : 4;
  int most = argc > 3 ? std::atoi(argv[3]) : static_cast<int>(std::thread::hardware_concurrency());
  if (rows < 1 || requests < 1 || most < 1) {
    std::fprintf(stderr, "usage: ParallelBench [rows] [requests per thread] [threads]\n");
    return 2;
  }
  // The grids are made in parallel too; that is not measured.
  std::vector<int> ids(static_cast<std::size_t>(most), -1);
  {
    std::vector<std::thread> makers;
    for (int t = 0; t < most; t++) {
      makers.emplace_back([&ids, t, rows] {
        std::wstring data = Data(rows, t);
        ids[static_cast<std::size_t>(t)] = Grids.CreateGrid(data.c_str(), Layout, nullptr, nullptr, nullptr, nullptr);
      });
    }
    for (std::thread& t : makers) t.join();
  }
  for (int id : ids) {
    if (id < 0) {
      std::fprintf(stderr, "a grid could not be made (%d)\n", id);
      return 1;
    }
    TextFree(Grids.GetBody(id, L"<Grid><Cfg Sort='N' Sorting='1'/></Grid>", nullptr));  // warm: first pages built
  }
  std::printf("ParallelBench: %d rows per grid, %d sorted body requests per thread\n", rows, requests);
  double busyOne = 0, busy = 0, cpuOne = 0, cpu = 0;
  double one = Run(std::vector<int>(ids.begin(), ids.begin() + 1), requests, busyOne, cpuOne);
  std::vector<int> counts;
  for (int n = 2; n < most; n *= 2) counts.push_back(n);
  if (most > 1) counts.push_back(most);
  double last = one;
  for (int n : counts) {
    last = Run(std::vector<int>(ids.begin(), ids.begin() + n), requests, busy, cpu);
    std::printf("%d threads  ours %.1f ms  1 thread %.1f ms  ratio %.2f  busy %.0f%% (1 thread %.0f%%)  "
                "cpu per thread %.1f ms (1 thread %.1f ms)\n",
                n, last, one, last / one, busy * 100, busyOne * 100, cpu, cpuOne);
  }
  double speedup = most * one / last;
  std::printf("parallel %d threads  speedup %.2f  ratio %.2f\n", most, speedup, speedup / most);
  Grids.Clear();
  return 0;
}
