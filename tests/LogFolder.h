#pragma once
// What the tests of the Windows 64-bit build's log files share: a fresh folder for each
// test's files, a file's bytes, and its lines as the log ends them (CR LF).
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A last line without its CR LF is marked, so that a torn line shows in a comparison.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  if (at < text.size()) lines.push_back(text.substr(at) + "<no line end>");
  return lines;
}

// A new empty folder in the temporary folder, named by stem, the process and a serial.
inline std::string NewLogFolder(const char* stem) {
  static int serial = 0;
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  std::string name = std::string(dir) + stem + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(serial++);
  std::filesystem::remove_all(name);
  std::filesystem::create_directories(name);
  return name;
}

inline void RemoveLogFolder(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
