// The spreadsheet export of a grid of 100,000 rows (ten columns of every common kind)
// against the data answer of the same grid, GetData, which writes the same rows as XML:
// the ratio is what the export's cell rules cost beyond writing the rows out.
//   build/linux/bench/ExportBench [rows] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/Grid.h"
#include "store/System.h"

namespace {

std::wstring MakeGridText(int rows) {
  std::wstring text =
      L"<Grid><Cfg id='Bench' MainCol='B'/>"
      L"<Def><D Name='C' Visible='1' CanExport='1' Width='80'/><D Name='R' Visible='1' CanExport='1' Expanded='1'/></Def>"
      L"<Cols><C Name='A' Type='Int'/><C Name='B' Type='Text'/><C Name='C' Type='Float'/>"
      L"<C Name='D' Type='Date' Format='M/d/yyyy'/><C Name='E' Type='Enum' Enum='|x|y|z'/><C Name='F' Type='Int'/>"
      L"<C Name='G' Type='Text'/><C Name='H' Type='Float'/><C Name='I' Type='Bool'/><C Name='J' Type='Text'/></Cols>"
      L"<Header CanExport='1' A='Number' B='Name'/><Body><B>";
  wchar_t row[512];
  for (int i = 0; i < rows; i++) {
    std::swprintf(row, sizeof row / sizeof row[0],
                  L"<I id='r%d' A='%d' B='text &amp; %d' C='%d.25' D='%d000' E='%d' F='%d' G='g%d' H='-%d.5' "
                  L"I='%d' J='Žluťoučký %d'/>",
                  i, i, i % 977, i % 100000, 1500000 + i, i % 3, i * 7, i % 13, i % 1000, i % 2, i);
    text += row;
  }
  text += L"</B></Body></Grid>";
  return text;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
void Time(double& best, F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  best = std::min(best, Ms(std::chrono::steady_clock::now() - start));
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::wstring text = MakeGridText(rows);
  TGrid grid;
  const wchar_t* sources[1] = {text.c_str()};
  if (grid.Load(sources, 1) != 0) {
    std::fprintf(stderr, "cannot load the grid\n");
    return 1;
  }
  grid.Update();
  // The grid's own export flags (none), and the strings flag, which writes every text
  // twice, as a second step.
  const std::wstring cols =
      L"<Cols><C Name='A'/><C Name='B'/><C Name='C'/><C Name='D'/><C Name='E'/>"
      L"<C Name='F'/><C Name='G'/><C Name='H'/><C Name='I'/><C Name='J'/></Cols></Grid>";
  const std::wstring request = L"<Grid>" + cols;
  const std::wstring strings = L"<Grid><Cfg ExportType='strings'/>" + cols;

  int exportLength = 0, stringsLength = 0, dataLength = 0;
  // The best of each, the steps taken in turn, so that a busy moment of the machine
  // does not fall on one step alone.
  double data = 1e300, ours = 1e300, withStrings = 1e300;
  for (int r = 0; r < runs; r++) {
    Time(data, [&] { TextFree(grid.GetData(0, &dataLength)); });
    Time(ours, [&] { TextFree(grid.GetExport(request.c_str(), &exportLength)); });
    Time(withStrings, [&] { TextFree(grid.GetExport(strings.c_str(), &stringsLength)); });
  }
  std::printf("rows %d: characters: export %d, with strings %d, data %d\n", rows, exportLength, stringsLength,
              dataLength);
  std::printf("export  ours %.1f ms  data %.1f ms  ratio %.2f\n", ours, data, ours / data);
  std::printf("export strings  ours %.1f ms  data %.1f ms  ratio %.2f\n", withStrings, data, withStrings / data);
  return 0;
}
