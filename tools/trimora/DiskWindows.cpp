#include <direct.h>
#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include "Disk.h"

const char PathSeparator[2] = "\\";

int MakeOneDirectory(const std::string& path) {
  if (_mkdir(path.c_str()) == 0) return 0;
  return errno;
}

bool IsDirectory(const std::string& path) {
  struct _stat st;
  return _stat(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

bool IsRegularFile(const std::string& path) {
  struct _stat st;
  return _stat(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

namespace {

// The volume and file index of an existing file; false when it cannot be opened.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  return ok != 0;
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!FileIdentity(a, ia) || !FileIdentity(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}
