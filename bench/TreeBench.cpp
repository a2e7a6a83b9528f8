// The cost of a browser request's private tree: creating it, parsing a small request
// into it and deleting it, against keeping the same few attributes in a plain std::map.
// Measured beside a loaded grid, as a grid process serves its requests, and through the
// engine's AddCfg, which builds and deletes such a tree per request.
//   build/linux/bench/TreeBench [rows of the loaded grid] [requests]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "engine/Grid.h"

namespace {

const char* const RequestText = "<Grid><Cfg Sort=\"A\"/><IO Session=\"x\"/></Grid>";
const wchar_t* const RequestWide = L"<Grid><Cfg Sort=\"A\"/><IO Session=\"x\"/></Grid>";

std::wstring MakeGridText(int rows) {
  std::wstring text =
      L"<Grid><Cfg id='Bench' Paging='3' PageLength='50'/>"
      L"<Cols><C Name='A' Type='Int'/><C Name='B' Type='Text'/></Cols><Body><B>";
  wchar_t row[128];
  for (int i = 0; i < rows; i++) {
    std::swprintf(row, 128, L"<I id='r%d' A='%d' B='text %d'/>", i, i, i % 977);
    text += row;
  }
  text += L"</B></Body></Grid>";
  return text;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Microseconds per call of f, the best of a few rounds of count calls.
template <class F>
double PerCall(int count, F f) {
  double best = 1e30;
  for (int round = 0; round < 5; round++) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++) f();
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  return best * 1e6 / count;
}

// Keeps the optimiser from dropping the work of a round.
volatile long Sink = 0;

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int count = argc > 2 ? std::atoi(argv[2]) : 20000;

  // A loaded grid, so that the allocator is in the state of a grid process.
  TGrid* grid = new TGrid();
  const std::wstring data = MakeGridText(rows);
  const wchar_t* sources[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, data.c_str()};
  if (grid->Load(sources, 6) < 0) {
    std::fprintf(stderr, "load failed\n");
    return 1;
  }
  grid->Update();

  const double reference = PerCall(count, [] {
    std::map<std::wstring, std::map<std::wstring, std::wstring>> request;
    request[L"Cfg"][L"Sort"] = L"A";
    request[L"IO"][L"Session"] = L"x";
    Sink += static_cast<long>(request.size());
  });
  const double empty = PerCall(count, [] {
    TTree* tree = new TTree(nullptr);
    Sink += tree->Names.Count();
    delete tree;
  });
  const double built = PerCall(count, [] {
    TTree* tree = new TTree(L"Grid");
    TNode* cfg = tree->CreateElement(L"Cfg");
    cfg->SetString(cfg->GetIndex(L"Sort", 1), L"A");
    tree->Root->AppendChild(cfg);
    TNode* io = tree->CreateElement(L"IO");
    io->SetString(io->GetIndex(L"Session", 1), L"x");
    tree->Root->AppendChild(io);
    Sink += tree->Names.Count();
    delete tree;
  });
  const double parsed = PerCall(count, [] {
    TTree* tree = new TTree(nullptr);
    Sink += tree->SetXml(RequestText) != nullptr;
    delete tree;
  });
  const double addCfg = PerCall(count, [grid] { Sink += grid->AddCfg(RequestWide); });
  delete grid;

  std::printf("loaded grid of %d rows, %d requests a round, best of 5\n", rows, count);
  std::printf("%-44s %9.2f us\n", "reference: std::map of the attributes", reference);
  std::printf("%-44s %9.2f us  ratio %7.1f\n", "create + delete an empty TTree", empty, empty / reference);
  std::printf("%-44s %9.2f us  ratio %7.1f\n", "create + CreateElement x2 + delete", built, built / reference);
  std::printf("%-44s %9.2f us  ratio %7.1f\n", "create + SetXml(request) + delete", parsed, parsed / reference);
  std::printf("%-44s %9.2f us  ratio %7.1f\n", "TGrid::AddCfg(request)", addCfg, addCfg / reference);
  return 0;
}
