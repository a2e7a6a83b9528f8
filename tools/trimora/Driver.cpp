#include "Driver.h"

#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <vector>

#include "Config.h"
#include "Log.h"
#include "Minifier.h"
#include "Paths.h"

namespace {

const char* const SettingsFile = "trimora.ini";

// The values of one run that every entry shares.
struct TRun {
  TConfig Config;
  std::string Src, Dest, OutPrefix, OutPostfix, Title, Eol;
};

// The copy step for one reference path: the file goes to the same place relative to the output
// file as it has relative to the source file.
void CopyReference(const TRun& run, std::string reference, const std::string& sourceDir,
                   const std::string& destDir) {
  if (sourceDir == destDir) return;
  std::string target;
  // Only the leading source directory is exchanged; a reference outside it stays where it is.
  if (sourceDir.empty())
    target = destDir + reference;
  else if (reference.compare(0, sourceDir.size(), sourceDir) == 0)
    target = destDir + reference.substr(sourceDir.size());
  else
    target = reference;
  if (PathSeparator[0] == '\\') {
    for (char& c : reference)
      if (c == '/') c = '\\';
    for (char& c : target)
      if (c == '/') c = '\\';
  }
  // Copying a file onto itself would empty it: the same text, or the same file by another path.
  if (target == reference || IsSameFile(reference, target)) return;
  // The target must stay inside the destination tree.
  const std::string& dest = run.Dest;
  const bool insideDest = target.compare(0, dest.size(), dest) == 0 &&
                          !ClimbsAbove(target.substr(dest.size())) &&
                          (IsAbsolutePath(dest) || !IsAbsolutePath(target));
  if (!insideDest) {
    LogWarn("Writing to '" + target + "' failed.");
    return;
  }
  // A reference that names no readable file (a web address, a data URI) makes no directories.
  if (!IsRegularFile(reference)) {
    LogWarn("Reading '" + reference + "' failed.");
    return;
  }
  const std::string directory = GetDirectory(target);
  if (!directory.empty() && !MakeDirectories(directory)) return;
  if (CopyBinaryFile(reference, target)) LogDebug("Copied " + reference + " -> " + target);
}

void MinifyEntry(TRun& run, const std::string& entry) {
  const size_t eq = entry.find('=');
  const std::string outName = eq == std::string::npos ? entry : entry.substr(0, eq);
  const std::string sourceName = eq == std::string::npos ? entry : entry.substr(eq + 1);
  const std::string sourcePath = run.Src + sourceName;

  // A directory is no source file.
  std::ifstream in;
  if (IsRegularFile(sourcePath)) in.open(sourcePath);
  if (!in.is_open() || !in.good()) {
    LogWarn("File '" + sourcePath + "' does not exist.");
    return;
  }

  const std::string outDir = PathGroup(outName, 2);
  const std::string outBase = PathGroup(outName, 3);
  const std::string rest = outDir + run.OutPrefix + outBase + run.OutPostfix;
  const std::string outPath = run.Dest + rest;
  // Outputs stay under dest, and never replace their own source.
  const bool refused = ClimbsAbove(rest) || (IsAbsolutePath(outPath) && !IsAbsolutePath(run.Dest)) ||
                       outPath == sourcePath || IsSameFile(sourcePath, outPath);
  if (!refused) {
    const size_t last = outPath.rfind(PathSeparator[0]);
    if (last != std::string::npos) MakeDirectories(outPath.substr(0, last));
  }
  std::ofstream out;
  if (!refused) out.open(outPath, std::ios::out | std::ios::trunc);
  if (refused || !out.is_open() || !out.good()) {
    LogWarn("Could not open file '" + outPath + "' for writing.");
    return;
  }

  // A byte-order mark stays the first thing in the file: behind the title comment a browser reads
  // it as part of the first selector.
  std::string line;
  bool more = static_cast<bool>(std::getline(in, line));
  const char* const ByteOrderMark = "\xEF\xBB\xBF";
  if (more && line.compare(0, 3, ByteOrderMark) == 0) {
    out << ByteOrderMark;
    line.erase(0, 3);
  }
  if (!run.Title.empty()) out << "/* " << run.Title << " */" << run.Eol;

  const std::string sourceDir = run.Src + PathGroup(sourceName, 2);
  const std::string destDir = run.Dest + outDir;
  TMinifier minifier(run.Config, sourcePath);
  std::string chunk;
  std::vector<std::string> copies;
  auto flush = [&]() {
    out << minifier.Minify(std::move(chunk), copies);
    chunk.clear();
    for (const std::string& reference : copies) CopyReference(run, reference, sourceDir, destDir);
    copies.clear();
  };
  for (; more; more = static_cast<bool>(std::getline(in, line))) {
    chunk += line;
    chunk += '\n';
    if (!minifier.NeedsMore(line)) flush();
  }
  if (!chunk.empty()) flush();
  in.close();
  out.close();
  LogInfo(sourcePath + " -> " + outPath);
}

}  // namespace

bool ParseLogMask(const std::string& argument, int& mask) {
  std::istringstream stream(argument);
  stream.imbue(std::locale::classic());
  int value = 0;
  if (!(stream >> value)) return false;
  mask = value;
  return true;
}

int TrimoraMain(int argc, char** argv) {
  if (argc > 1 && argv[1] != nullptr) {
    int mask = 0;
    if (ParseLogMask(argv[1], mask)) {
      SetLogMask(mask);
      LogInfo("Setting log level: " + std::to_string(mask));
    } else {
      std::cerr << "Argument 1 must be a number, has '" << argv[1] << "'" << std::endl;
    }
  }
  return MinifyFiles();
}

int MinifyFiles() {
  TRun run;
  run.Config = TConfig(SettingsFile);
  run.Src = run.Config.Get("src");
  run.Dest = run.Config.Get("dest");
  run.OutPrefix = run.Config.Get("outprefix");
  run.OutPostfix = run.Config.Get("outpostfix");
  run.Title = run.Config.Get("title");
  run.Eol = run.Config.GetEol();
  for (const std::string& entry : run.Config.GetFiles()) MinifyEntry(run, entry);
  return 0;
}
