// Shared fixtures of the Trimora tests: a scratch directory made the current one, files written
// and read in it, and the console captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "Disk.h"
#include "Log.h"

namespace trimora_test {

namespace fs = std::filesystem;

// A path written with "/" in the native form of the build.
inline std::string Native(std::string path) {
  for (char& c : path)
    if (c == '/') c = PathSeparator[0];
  return path;
}

// The line end that a text stream writes for "\n".
inline std::string TextEol() { return PathSeparator[0] == '\\' ? "\r\n" : "\n"; }

// Every "\n" of the text as a text stream of this build writes it.
inline std::string AsWritten(const std::string& text) {
  if (TextEol() == "\n") return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A Linux path as this build reaches it: under wine the Linux tree is drive Z:, and a path
// without a drive would name the current drive, which the tests change.
inline std::string Reachable(const std::string& path) {
  if (PathSeparator[0] == '\\' && !path.empty() && path[0] == '/') return "Z:" + Native(path);
  return path;
}

// Copies a directory tree into an existing directory.
inline void CopyTree(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory())
      fs::create_directories(target);
    else
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
  }
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes a fresh scratch directory the current one for the test and removes it afterwards.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    Old = fs::current_path();
    Dir = fs::temp_directory_path() / ("trimora-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(Dir);
    fs::current_path(Dir);
    SetLogMask(30);
  }
  void TearDown() override {
    fs::current_path(Old);
    std::error_code ec;
    fs::remove_all(Dir, ec);
    SetLogMask(30);
  }
  fs::path Old, Dir;
};

// Captures standard output and standard error while it lives.
class Console {
 public:
  Console() : OldOut(std::cout.rdbuf(Out.rdbuf())), OldErr(std::cerr.rdbuf(Err.rdbuf())) {}
  ~Console() {
    std::cout.rdbuf(OldOut);
    std::cerr.rdbuf(OldErr);
  }
  std::string Stdout() const { return Out.str(); }
  std::string Stderr() const { return Err.str(); }

 private:
  std::ostringstream Out, Err;
  std::streambuf* OldOut;
  std::streambuf* OldErr;
};

}  // namespace trimora_test
