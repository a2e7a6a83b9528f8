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

bool IsReadableSource(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode));
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string FileKey(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEntry LookAt(const std::string& path) {
  TEntry entry;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return entry;
  // A link is looked through once more; anything else was seen whole by the first look.
  entry.Link = S_ISLNK(st.st_mode);
  if (entry.Link && stat(path.c_str(), &st) != 0) return entry;
  entry.Regular = S_ISREG(st.st_mode);
  entry.Names = static_cast<unsigned long>(st.st_nlink);
  entry.Key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  return entry;
}

bool NamesNothing(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
  std::string result;
  if (char* real = realpath(path.empty() ? "." : path.c_str(), nullptr)) {
    result = real;
    std::free(real);
  }
  return result;
}

std::string FinalName(const std::string& path) {
  // As many hops as the system itself follows before it calls the chain a loop.
  const int MaxHops = 40;
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (hops == MaxHops) return "";
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t got = readlink(current.c_str(), &link[0], link.size());
    if (got <= 0 || static_cast<size_t>(got) >= link.size()) return "";
    link.resize(static_cast<size_t>(got));
    if (link[0] == '/') {
      current = link;
    } else {
      const size_t last = current.rfind('/');
      current = (last == std::string::npos ? std::string() : current.substr(0, last + 1)) + link;
    }
  }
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

// Opens a file for writing without waiting for a reader: a pipe that nobody reads fails at once
// instead of holding the run for ever. Writes block again as usual once it is open.
int OpenForWriting(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | flags);
  if (fd < 0) return -1;
  const int status = fcntl(fd, F_GETFL);
  if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Gives the new file the owner, group and permissions of the one it replaces. False when the
// process may not set them: the replacement would then belong to someone else than the old file.
bool KeepOwnerAndMode(int fd, const struct stat& old) {
  struct stat made;
  if (fstat(fd, &made) != 0) return false;
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0)
    return false;
  return fchmod(fd, old.st_mode & 07777) == 0;
}

// The whole content of a file, for writing it elsewhere. False when it cannot be read.
bool ReadWhole(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      return got == 0;
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

bool TOutputFile::Open(const std::string& path) {
  Abandon();
  Failed = false;
  Held = false;
  Pending.clear();
  // Through a symbolic link the file it names is written, not the link; a loop is no output.
  Target = FinalName(path);
  if (Target.empty()) return false;
  struct stat st;
  const bool exists = stat(Target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return false;
  // A directory cannot be written.
  if (exists && S_ISDIR(st.st_mode)) return false;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe: written where it is, as the bytes come.
    Handle = OpenForWriting(Target, O_TRUNC);
    return Handle >= 0;
  }
  if (exists && access(Target.c_str(), W_OK) != 0) return false;
  // A file of several names would lose all but this one to a replacement.
  if (exists && st.st_nlink > 1) return OpenInPlace();
  // The new file's name is short whatever the output's: a long output name plus a suffix would
  // pass the system's limit on one name.
  const size_t slash = Target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : Target.substr(0, slash + 1);
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    Temporary = folder + ".trimora-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
    Handle = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (Handle >= 0) break;
    if (errno != EEXIST) break;
  }
  if (Handle < 0) {
    Temporary.clear();
    // A folder the process may not write may still hold a file it may write.
    return exists && OpenInPlace();
  }
  if (exists && !KeepOwnerAndMode(Handle, st)) {
    Abandon();
    return OpenInPlace();
  }
  return true;
}

bool TOutputFile::OpenInPlace() {
  Handle = OpenForWriting(Target, 0);
  Held = Handle >= 0;
  return Held;
}

bool TOutputFile::WriteInPlace() {
  const bool wrote = lseek(Handle, 0, SEEK_SET) == 0 && WriteAll(Handle, Pending.data(), Pending.size()) &&
                     ftruncate(Handle, static_cast<off_t>(Pending.size())) == 0;
  const bool closed = ::close(Handle) == 0;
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
  const bool closed = ::close(Handle) == 0;
  Handle = -1;
  if (Failed || !closed) {
    Abandon();
    return false;
  }
  if (Temporary.empty()) return true;
  if (std::rename(Temporary.c_str(), Target.c_str()) == 0) {
    Temporary.clear();
    return true;
  }
  // The system refused the replacement (a sticky folder, a mounted file, another device): the
  // whole text is in the new file, and goes into the old one as a plain write would put it.
  std::string text;
  const bool read = ReadWhole(Temporary, text);
  Abandon();
  if (!read || !OpenInPlace()) return false;
  Pending.swap(text);
  return WriteInPlace();
}

void TOutputFile::Abandon() {
  if (Handle >= 0) ::close(Handle);
  Handle = -1;
  Held = false;
  Pending.clear();
  if (!Temporary.empty()) std::remove(Temporary.c_str());
  Temporary.clear();
}
