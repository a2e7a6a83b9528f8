#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <cerrno>
#include <climits>
#include <cstdio>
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

bool TOutputFile::Open(const std::string& path) {
  Abandon();
  Failed = false;
  Target = path;
  struct _stat st;
  const bool exists = _stat(path.c_str(), &st) == 0;
  if (exists && (st.st_mode & _S_IFMT) != _S_IFREG) {
    // A device: written where it is. A directory cannot be opened for writing.
    Handle = _open(path.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
    return Handle >= 0;
  }
  if (exists && _access(path.c_str(), 2) != 0) return false;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    Temporary = path + "." + std::to_string(_getpid()) + "-" + std::to_string(counter++) + ".tmp";
    Handle = _open(Temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
    if (Handle >= 0) break;
    if (errno != EEXIST) break;
  }
  if (Handle < 0) {
    Temporary.clear();
    return false;
  }
  return true;
}

bool TOutputFile::Write(const char* data, size_t size) {
  if (Handle < 0 || Failed) return false;
  while (size > 0) {
    const unsigned part = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    const int wrote = _write(Handle, data, part);
    if (wrote <= 0) {
      Failed = true;
      return false;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

bool TOutputFile::Commit() {
  if (Handle < 0) return false;
  const bool closed = _close(Handle) == 0;
  Handle = -1;
  if (Failed || !closed) {
    Abandon();
    return false;
  }
  if (Temporary.empty()) return true;
  if (!MoveFileExA(Temporary.c_str(), Target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Abandon();
    return false;
  }
  Temporary.clear();
  return true;
}

void TOutputFile::Abandon() {
  if (Handle >= 0) _close(Handle);
  Handle = -1;
  if (!Temporary.empty()) std::remove(Temporary.c_str());
  Temporary.clear();
}
