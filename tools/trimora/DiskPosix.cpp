#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>

#include "Disk.h"

const char PathSeparator[2] = "/";

int MakeOneDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return 0;
  return errno;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
