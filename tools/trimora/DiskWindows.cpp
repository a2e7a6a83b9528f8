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

bool NamesNothing(const std::string& path) {
  struct _stat st;
  if (_stat(path.c_str(), &st) == 0) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool PathExists(const std::string& path) {
  struct _stat st;
  return _stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
  const std::string name = path.empty() ? "." : path;
  HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string result(1024, '\0');
  DWORD got = GetFinalPathNameByHandleA(h, &result[0], static_cast<DWORD>(result.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got >= result.size()) {
    result.assign(got + 1, '\0');
    got = GetFinalPathNameByHandleA(h, &result[0], static_cast<DWORD>(result.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (got > 0 && got < result.size()) {
    result.resize(got);
    if (result.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + result.substr(8);
    if (result.compare(0, 4, "\\\\?\\") == 0) return result.substr(4);
    return result;
  }
  // Without the final name the full name stands in: the entry exists, its links unresolved.
  char full[_MAX_PATH * 4];
  return _fullpath(full, name.c_str(), sizeof full) != nullptr ? std::string(full) : std::string();
}

std::string FinalName(const std::string& path) { return path; }

bool TOutputFile::Open(const std::string& path) {
  Abandon();
  Failed = false;
  Held = false;
  Pending.clear();
  Target = path;
  struct _stat st;
  const bool exists = _stat(path.c_str(), &st) == 0;
  if (exists && (st.st_mode & _S_IFMT) == _S_IFDIR) return false;
  if (exists && (st.st_mode & _S_IFMT) != _S_IFREG) {
    // A device: written where it is, as the bytes come.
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
    // A folder the process may not write may still hold a file it may write.
    return exists && OpenInPlace();
  }
  return true;
}

bool TOutputFile::OpenInPlace() {
  Handle = _open(Target.c_str(), _O_WRONLY | _O_BINARY);
  Held = Handle >= 0;
  return Held;
}

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const unsigned part = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    const int wrote = _write(fd, data, part);
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return false;
  bytes.clear();
  char buffer[1 << 16];
  for (;;) {
    const int got = _read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      _close(fd);
      return got == 0;
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

bool TOutputFile::WriteInPlace() {
  const bool wrote = _lseeki64(Handle, 0, SEEK_SET) == 0 && WriteAll(Handle, Pending.data(), Pending.size()) &&
                     _chsize_s(Handle, static_cast<long long>(Pending.size())) == 0;
  const bool closed = _close(Handle) == 0;
  Handle = -1;
  Held = false;
  Pending.clear();
  return wrote && closed;
}

bool TOutputFile::Write(const char* data, size_t size) {
  if (Handle < 0 || Failed) return false;
  if (Held) {
    Pending.append(data, size);
    return true;
  }
  if (!WriteAll(Handle, data, size)) Failed = true;
  return !Failed;
}

bool TOutputFile::Commit() {
  if (Handle < 0) return false;
  if (Held) return WriteInPlace();
  const bool closed = _close(Handle) == 0;
  Handle = -1;
  if (Failed || !closed) {
    Abandon();
    return false;
  }
  if (Temporary.empty()) return true;
  if (MoveFileExA(Temporary.c_str(), Target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Temporary.clear();
    return true;
  }
  // The system refused the replacement: the whole text is in the new file, and goes into the
  // old one as a plain write would put it.
  std::string text;
  const bool read = ReadWhole(Temporary, text);
  Abandon();
  if (!read || !OpenInPlace()) return false;
  Pending.swap(text);
  return WriteInPlace();
}

void TOutputFile::Abandon() {
  if (Handle >= 0) _close(Handle);
  Handle = -1;
  Held = false;
  Pending.clear();
  if (!Temporary.empty()) std::remove(Temporary.c_str());
  Temporary.clear();
}
