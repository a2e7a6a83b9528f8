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
#include <aclapi.h>
#include <cstring>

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

bool IsReadableSource(const std::string& path) {
  // A pipe of the system's pipe folder is not opened to be looked at: a server's instance would
  // go to that look, and the reader after it would find none.
  static const char PipeFolder[] = "\\\\.\\pipe\\";
  const size_t prefix = sizeof(PipeFolder) - 1;
  if (path.size() > prefix && _strnicmp(path.c_str(), PipeFolder, prefix) == 0) return true;
  struct _stat st;
  if (_stat(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG) return true;
  if (IsDirectory(path)) return false;
  // Device names (NUL, CON, also with an extension, and under wine the Linux devices) the run-time
  // cannot tell: the system says what the name opens, without reading or writing it.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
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

std::string FileKey(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!FileIdentity(path, info)) return "";
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
}

TEntry LookAt(const std::string& path) {
  // The system follows links as it opens a name: there is no link to tell apart.
  TEntry entry;
  BY_HANDLE_FILE_INFORMATION info;
  if (!FileIdentity(path, info)) return entry;
  entry.Regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsRegularFile(path);
  entry.Names = info.nNumberOfLinks;
  entry.Key = std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
              std::to_string(info.nFileIndexLow);
  return entry;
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

namespace {

// The system's final name of an open file, links and "." or ".." steps resolved, with its long
// form prefix (\\?\); empty text when the system does not give it.
std::wstring FinalPathOf(HANDLE h) {
  std::wstring result(1024, L'\0');
  DWORD got = GetFinalPathNameByHandleW(h, &result[0], static_cast<DWORD>(result.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got >= result.size()) {
    result.assign(got + 1, L'\0');
    got = GetFinalPathNameByHandleW(h, &result[0], static_cast<DWORD>(result.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (got == 0 || got >= result.size()) return L"";
  result.resize(got);
  return result;
}

// A name in the code page that narrow names use, and back; empty text for one that does not
// convert whole.
std::wstring Widen(const std::string& text) {
  if (text.empty()) return L"";
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n <= 0 || MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n) != n)
    return L"";
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return "";
  BOOL lost = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, &lost);
  std::string narrow(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n <= 0 || lost ||
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n, nullptr,
                          nullptr) != n)
    return "";
  return narrow;
}

}  // namespace

std::string RealPath(const std::string& path) {
  const std::string name = path.empty() ? "." : path;
  HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  const std::string result = Narrow(FinalPathOf(h));
  CloseHandle(h);
  if (!result.empty()) {
    if (result.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + result.substr(8);
    if (result.compare(0, 4, "\\\\?\\") == 0) return result.substr(4);
    return result;
  }
  // Without the final name the full name stands in: the entry exists, its links unresolved.
  char full[_MAX_PATH * 4];
  return _fullpath(full, name.c_str(), sizeof full) != nullptr ? std::string(full) : std::string();
}

std::string FinalName(const std::string& path) { return path; }

namespace {

// The attributes a replacement takes over from the file it replaces; a read-only file is refused
// before, and compression or encryption follow the folder.
const DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                             FILE_ATTRIBUTE_TEMPORARY;

// The owner and access list of an open file, as one descriptor to be given back with LocalFree,
// or null.
PSECURITY_DESCRIPTOR Security(HANDLE file, PSID& owner, PACL& dacl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  owner = nullptr;
  dacl = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return nullptr;
  return sd;
}

// True when two access lists grant the same: both absent, or the same entries in the same order.
bool SameAccess(PACL a, PACL b) {
  if (!a || !b) return a == b;
  ACL_SIZE_INFORMATION sa{}, sb{};
  if (!GetAclInformation(a, &sa, sizeof sa, AclSizeInformation) ||
      !GetAclInformation(b, &sb, sizeof sb, AclSizeInformation) || sa.AceCount != sb.AceCount)
    return false;
  for (DWORD i = 0; i < sa.AceCount; i++) {
    void* ea = nullptr;
    void* eb = nullptr;
    if (!GetAce(a, i, &ea) || !GetAce(b, i, &eb)) return false;
    const ACE_HEADER* ha = static_cast<const ACE_HEADER*>(ea);
    const ACE_HEADER* hb = static_cast<const ACE_HEADER*>(eb);
    if (ha->AceSize != hb->AceSize || std::memcmp(ea, eb, ha->AceSize) != 0) return false;
  }
  return true;
}

// Gives the new file the attributes of the old one at path, and tells whether the new file
// already has the old one's owner and access list, as it has where the old file's list is the one
// the folder gives every new file. No list is copied: a copied list comes back with its inherited
// part made anew, and an emulator maps it onto other rights (a 0600 file's onto 0644), both of
// which may grant more. False (the old file is then written in place) when anything differs.
bool KeepAttributesAndAccess(HANDLE made, const std::wstring& path, DWORD attributes) {
  FILE_BASIC_INFO basic;
  std::memset(&basic, 0, sizeof basic);  // zero times stay as they are
  basic.FileAttributes = (attributes & KeptAttributes) ? (attributes & KeptAttributes) : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(made, FileBasicInfo, &basic, sizeof basic)) return false;
  HANDLE old = CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (old == INVALID_HANDLE_VALUE) return false;
  PSID oldOwner = nullptr, madeOwner = nullptr;
  PACL oldDacl = nullptr, madeDacl = nullptr;
  PSECURITY_DESCRIPTOR oldSd = Security(old, oldOwner, oldDacl);
  CloseHandle(old);
  PSECURITY_DESCRIPTOR madeSd = oldSd ? Security(made, madeOwner, madeDacl) : nullptr;
  SECURITY_DESCRIPTOR_CONTROL oldControl = 0, madeControl = 0;
  DWORD revision = 0;
  const bool same = madeSd && GetSecurityDescriptorControl(oldSd, &oldControl, &revision) &&
                    GetSecurityDescriptorControl(madeSd, &madeControl, &revision) &&
                    (oldControl & SE_DACL_PROTECTED) == (madeControl & SE_DACL_PROTECTED) && oldOwner &&
                    madeOwner && EqualSid(oldOwner, madeOwner) && SameAccess(oldDacl, madeDacl);
  if (madeSd) LocalFree(madeSd);
  if (oldSd) LocalFree(oldSd);
  return same;
}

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

bool ReadWhole(const std::wstring& path, std::string& bytes) {
  const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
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

bool TOutputFile::Open(const std::string& path) {
  Abandon();
  Failed = false;
  Held = false;
  Pending.clear();
  Target = Widen(path);
  if (Target.empty()) return false;
  struct _stat st;
  const bool exists = _wstat(Target.c_str(), &st) == 0;
  if (exists && (st.st_mode & _S_IFMT) == _S_IFDIR) return false;
  if (exists && (st.st_mode & _S_IFMT) != _S_IFREG) {
    // A device: written where it is, as the bytes come.
    Handle = _wopen(Target.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
    return Handle >= 0;
  }
  if (exists && _waccess(Target.c_str(), 2) != 0) return false;
  DWORD attributes = 0;
  if (exists) {
    // The file the system opens under the name is the one replaced: through a link (one the
    // system follows without showing it too, as an emulator does with the host's links) the
    // file it names, and the link stays.
    HANDLE h = CreateFileW(Target.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    const std::wstring final = known ? FinalPathOf(h) : std::wstring();
    CloseHandle(h);
    // A file that cannot be named, or has several names (a replacement would keep the old text
    // under all but this one), is written in place, through its links.
    if (final.empty() || info.nNumberOfLinks > 1) return OpenInPlace();
    Target = final;
    attributes = info.dwFileAttributes;
  }
  // The new file's name is short whatever the output's: a long output name plus a suffix would
  // pass the system's limit on one name.
  size_t folder = 0;
  for (size_t k = 0; k < Target.size(); ++k)
    if (Target[k] == L'\\' || Target[k] == L'/' || (k == 1 && Target[1] == L':')) folder = k + 1;
  static unsigned counter = 0;
  HANDLE made = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string tail = ".trimora-" + std::to_string(_getpid()) + "-" + std::to_string(counter++) + ".tmp";
    Temporary = Target.substr(0, folder) + std::wstring(tail.begin(), tail.end());
    made = CreateFileW(Temporary.c_str(), GENERIC_WRITE | READ_CONTROL, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (made != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (made != INVALID_HANDLE_VALUE) {
    Handle = _open_osfhandle(reinterpret_cast<intptr_t>(made), _O_WRONLY | _O_BINARY);
    if (Handle < 0) {
      CloseHandle(made);
      DeleteFileW(Temporary.c_str());
    }
  }
  if (Handle < 0) {
    Temporary.clear();
    // A folder the process may not write may still hold a file it may write.
    return exists && OpenInPlace();
  }
  // Replaced only where the new file grants no more than the old one and loses nothing of it.
  if (exists && !KeepAttributesAndAccess(made, Target, attributes)) {
    Abandon();
    return OpenInPlace();
  }
  return true;
}

bool TOutputFile::OpenInPlace() {
  Handle = _wopen(Target.c_str(), _O_WRONLY | _O_BINARY);
  Held = Handle >= 0;
  return Held;
}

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
  if (MoveFileExW(Temporary.c_str(), Target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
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
  if (!Temporary.empty()) DeleteFileW(Temporary.c_str());
  Temporary.clear();
}
