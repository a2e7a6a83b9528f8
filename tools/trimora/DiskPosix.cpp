#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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

namespace {

// Writes all of data, going on after partial writes and interruptions.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (wrote == 0) return false;
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

bool TOutputFile::Open(const std::string& path) {
  Abandon();
  Failed = false;
  Target = path;
  // Through a symbolic link the file it names is replaced, not the link.
  struct stat st;
  bool exists = stat(path.c_str(), &st) == 0;
  struct stat link;
  if (exists && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      Target = real;
      std::free(real);
    }
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe: written where it is. A directory cannot be opened for writing.
    Handle = ::open(Target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    return Handle >= 0;
  }
  if (exists && access(Target.c_str(), W_OK) != 0) return false;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    Temporary = Target + "." + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
    Handle = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Handle >= 0) break;
    if (errno != EEXIST) break;
  }
  if (Handle < 0) {
    Temporary.clear();
    return false;
  }
  // The new file keeps the permissions of the one it replaces.
  if (exists) fchmod(Handle, st.st_mode & 07777);
  return true;
}

bool TOutputFile::Write(const char* data, size_t size) {
  if (Handle < 0 || Failed) return false;
  if (!WriteAll(Handle, data, size)) Failed = true;
  return !Failed;
}

bool TOutputFile::Commit() {
  if (Handle < 0) return false;
  const bool closed = ::close(Handle) == 0;
  Handle = -1;
  if (Failed || !closed) {
    Abandon();
    return false;
  }
  if (Temporary.empty()) return true;
  if (std::rename(Temporary.c_str(), Target.c_str()) != 0) {
    Abandon();
    return false;
  }
  Temporary.clear();
  return true;
}

void TOutputFile::Abandon() {
  if (Handle >= 0) ::close(Handle);
  Handle = -1;
  if (!Temporary.empty()) std::remove(Temporary.c_str());
  Temporary.clear();
}
