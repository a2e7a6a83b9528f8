// Loading and normalising a grid of 100,000 rows, against reading the same file alone
// with the XML reader: the ratio is what the engine's loading adds.
//   build/linux/bench/LoadBench [rows]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/Grid.h"

namespace {

// Narrow text, since it is written to the file byte for byte.
std::string MakeGridText(int rows) {
  std::string text =
      "<Grid><Cfg id='Bench' Paging='3' PageLength='50'/>"
      "<Def><D Name='R' CDef='Child'/><D Name='Child' Def='R'/></Def>"
      "<Cols><C Name='A' Type='Int'/><C Name='B' Type='Text'/><C Name='C' Type='Float' Format='0.00'/>"
      "<C Name='D' Type='Date' Format='d'/><C Name='E' Type='Enum' Enum='|x|y|z'/></Cols>"
      "<Head><I Kind='Filter'/></Head><Body><B>";
  char row[256];
  for (int i = 0; i < rows; i++) {
    // Every tenth row (i % 10 == 0, so r0, r10, ...) gets one child row and closes after it; the
    // others close at once.
    std::snprintf(row, sizeof row,
                  "<I id='r%d' A='%d' B='text %d' C='%d.25' D='%d000' E='%d'>%s", i, i, i % 977,
                  i % 100000, 1500000 + i, i % 3, i % 10 == 0 ? "<I B='child'/></I>" : "</I>");
    text += row;
  }
  text += "</B></Body></Grid>";
  return text;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::string text = MakeGridText(rows);
  // In the temporary directory, so that a run from the source tree leaves nothing there.
  const std::string pathText = (std::filesystem::temp_directory_path() / "LoadBench.xml").string();
  const char* path = pathText.c_str();
  // Binary mode keeps the bytes as built, so the file holds exactly text.size() bytes.
  FILE* file = std::fopen(path, "wb");
  if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  std::fclose(file);
  // Each byte of the path becomes one wchar_t for the wide-string loaders.
  const std::wstring name(path, path + std::strlen(path));

  const int rounds = 5;
  // Best times in seconds; 1e9 is above any round, so the first round replaces it.
  double readBest = 1e9, loadBest = 1e9;
  for (int round = 0; round < rounds; round++) {
    auto start = std::chrono::steady_clock::now();
    TTree* tree = new TTree(nullptr);
    int read = tree->LoadXml(name.c_str());
    // end is taken before delete, so freeing the tree is not timed; the grid below is timed the
    // same way.
    auto end = std::chrono::steady_clock::now();
    delete tree;
    if (read < 0) {
      std::fprintf(stderr, "read failed: %d\n", read);
      return 1;
    }
    readBest = std::min(readBest, Seconds(end - start));

    start = std::chrono::steady_clock::now();
    TGrid* grid = new TGrid();
    // The file name goes in the last of six source slots; the others stay null.
    const wchar_t* sources[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, name.c_str()};
    int loaded = grid->Load(sources, 6);
    // Update is timed together with Load, as the normalising step.
    grid->Update();
    end = std::chrono::steady_clock::now();
    delete grid;
    if (loaded < 0) {
      std::fprintf(stderr, "load failed: %d\n", loaded);
      return 1;
    }
    loadBest = std::min(loadBest, Seconds(end - start));
  }
  // The temporary file is removed after all rounds.
  std::remove(path);
  std::printf("rows %d, file %zu bytes, best of %d\n", rows, text.size(), rounds);
  std::printf("read alone (TTree::LoadXml)      %8.1f ms\n", readBest * 1000);
  std::printf("load and normalise (TGrid)        %8.1f ms\n", loadBest * 1000);
  // For example, a 300 ms load against a 100 ms read prints 3.00.
  std::printf("ratio load+normalise / read       %8.2f\n", loadBest / readBest);
  return 0;
}
