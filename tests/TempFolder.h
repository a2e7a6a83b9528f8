#pragma once
// A folder of one test's own under the system's temporary folder, removed with all it
// holds at the end, so that a test sees everything a save leaves in it.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

struct TempFolder {
  TempFolder() {
    static int serial = 0;
    Dir = std::filesystem::temp_directory_path() /
          ("ovtest_" + std::to_string(std::random_device{}()) + "_" + std::to_string(serial++));
    std::filesystem::create_directories(Dir);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string Path(const char* name) const { return (Dir / name).string(); }
  std::wstring WPath(const char* name) const { return (Dir / name).wstring(); }
  // The names of what the folder holds, in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path Dir;
};
