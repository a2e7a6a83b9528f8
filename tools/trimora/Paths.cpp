#include "Paths.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#endif

#include "Log.h"

namespace {

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Separators as the operating system reads them: the native one, and the slash everywhere.
bool IsOsSeparator(char c) { return c == PathSeparator[0] || c == '/'; }

}  // namespace

std::string PathPattern() {
  const std::string sep = std::string("\\") + PathSeparator;
  return "^((?:\\.\\." + sep + ")+)*(.*[" + sep + "])?(.+?)(\\.[a-zA-Z0-9]*)?(\\?.*)?$";
}

// The groups follow the pattern's backtracking order. A regular-expression engine recurses per
// character and runs out of stack on a long reference such as a data URI; this walks the text
// once. Where the pattern's greedy and lazy choices meet, the first success in the engine's order
// is taken:
//  - group 1 takes every leading "../" run, giving back one run when nothing would remain;
//  - group 2 ends at the last separator that still leaves a character behind;
//  - group 3 is the shortest base after which an extension (ending at the end or at "?"),
//    a query or the end follows.
TPathParts SplitPath(const std::string& s) {
  TPathParts parts;
  const size_t n = s.size();
  if (n == 0) return parts;
  for (char c : s)
    if (c == '\n' || c == '\r') return parts;
  const char sep = PathSeparator[0];

  size_t runs = 0;
  while (3 * runs + 2 < n && s[3 * runs] == '.' && s[3 * runs + 1] == '.' && s[3 * runs + 2] == sep)
    ++runs;
  if (runs > 0 && 3 * runs == n) --runs;
  const size_t q = 3 * runs;
  parts.Parents = s.substr(0, q);

  size_t p = q;
  if (n >= 2) {
    for (size_t i = n - 1; i-- > q;) {
      if (s[i] == sep) {
        parts.Directory = s.substr(q, i + 1 - q);
        p = i + 1;
        break;
      }
    }
  }

  for (size_t r = p + 1; r <= n; ++r) {
    if (r == n) {
      parts.Base = s.substr(p);
      break;
    }
    if (s[r] == '.') {
      size_t e = r + 1;
      while (e < n && IsAlnum(s[e])) ++e;
      if (e == n || s[e] == '?') {
        parts.Base = s.substr(p, r - p);
        parts.Extension = s.substr(r, e - r);
        parts.Query = s.substr(e);
        break;
      }
    }
    if (s[r] == '?') {
      parts.Base = s.substr(p, r - p);
      parts.Query = s.substr(r);
      break;
    }
  }
  parts.Matched = true;
  return parts;
}

std::string PathGroup(const std::string& path, int group) {
  TPathParts parts = SplitPath(path);
  if (!parts.Matched) return path;
  switch (group) {
    case 1: return parts.Parents;
    case 2: return parts.Directory;
    case 3: return parts.Base;
    case 4: return parts.Extension;
    case 5: return parts.Query;
    default: return path;
  }
}

std::string GetExtension(const std::string& path) {
  TPathParts parts = SplitPath(path);
  if (!parts.Matched || parts.Extension.empty()) return "";
  return parts.Extension.substr(1);
}

std::string GetDirectory(const std::string& path) {
  size_t last = path.rfind(PathSeparator[0]);
  return last == std::string::npos ? "" : path.substr(0, last);
}

bool IsAbsolutePath(const std::string& path) {
  if (path.empty()) return false;
  if (IsOsSeparator(path[0])) return true;
  const char c = path[0];
  return path.size() >= 2 && path[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

namespace {

// The end of the name that begins at i: the next separator or the end of the text.
size_t NameEnd(const std::string& path, size_t i) {
  while (i < path.size() && !IsOsSeparator(path[i])) ++i;
  return i;
}

// The length of the root of an absolute path: its leading separators, or a drive letter with
// its colon and separator. 0 for a relative path.
size_t RootLength(const std::string& path) {
  const size_t n = path.size();
  if (n >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return n >= 3 && IsOsSeparator(path[2]) ? 3 : 2;
  size_t k = 0;
  while (k < n && IsOsSeparator(path[k])) ++k;
  return k;
}

// The length of the top an absolute path lies on, below which no folder is shared with another
// top: on Windows a drive ("C:" and its separator) or a network share ("\\server\share"), else its
// root. 0 for a relative path.
size_t TopLength(const std::string& path) {
  const size_t root = RootLength(path);
  if (PathSeparator[0] != '\\' || root != 2 || path[1] == ':') return root;
  // Two separators begin a network name: the server and the share are part of its top.
  size_t end = NameEnd(path, root);
  if (end < path.size()) end = NameEnd(path, end + 1);
  return end;
}

// On Windows a path with one leading separator names a folder of the current drive.
bool IsDriveless(const std::string& path) {
  return PathSeparator[0] == '\\' && RootLength(path) == 1;
}

// On Windows a drive with no separator after it ("Y:node_modules", "Y:") names a folder below
// that drive's current folder.
bool IsDriveRelative(const std::string& path) {
  return PathSeparator[0] == '\\' && RootLength(path) == 2 && path[1] == ':';
}

// The current folder of the drive a path begins with, without a separator at its end ("Y:" for
// its root); empty text when the system does not give it (no such drive). Asked of the system's
// own completion, which knows the current folder of every drive (the run-time's asks only the
// current drive's under wine).
std::string DriveFolder(const std::string& path) {
#ifdef _WIN32
  const std::string drive = path.substr(0, 2);
  if (GetDriveTypeA((drive + "\\").c_str()) == DRIVE_NO_ROOT_DIR) return "";
  char buffer[MAX_PATH];
  const DWORD got = GetFullPathNameA(drive.c_str(), sizeof buffer, buffer, nullptr);
  std::string text;
  if (got > 0 && got < sizeof buffer) {
    text = buffer;
  } else if (got >= sizeof buffer) {
    std::vector<char> longer(got + 1);
    const DWORD again = GetFullPathNameA(drive.c_str(), got + 1, longer.data(), nullptr);
    if (again == 0 || again > got) return "";
    text = longer.data();
  }
  while (!text.empty() && IsOsSeparator(text.back())) text.pop_back();
  // A letter is one drive whatever its case.
  if (text.size() < 2 || text[1] != ':' || (text[0] | 0x20) != (path[0] | 0x20)) return "";
  return text;
#else
  (void)path;
  return "";
#endif
}

// The drive (or network share) of the current directory, as the system completes a path without
// a drive; empty text when the current directory cannot be read or where paths have no drive.
std::string CurrentDrive() {
#ifdef _WIN32
  char* here = _getcwd(nullptr, 0);
  if (here == nullptr) return "";
  std::string text(here);
  std::free(here);
  text.resize(TopLength(text));
  while (!text.empty() && IsOsSeparator(text.back())) text.pop_back();
  return text;
#else
  return "";
#endif
}

bool SameByte(char a, char b) {
  if (PathSeparator[0] != '\\') return a == b;
  if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
  if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
  return a == b || (IsOsSeparator(a) && IsOsSeparator(b));
}

}  // namespace

std::string TidyPath(const std::string& path) {
  const size_t root = RootLength(path);
  std::string out;
  // On Linux a run of leading slashes is the root; a drive or a network share stays as written.
  if (root > 0) out = PathSeparator[0] == '\\' ? path.substr(0, root) : std::string(PathSeparator);
  // What no ".." can take away: the root, or the ".." steps a relative path begins with.
  size_t fixed = out.size();
  // A bare drive ("C:name") names its folder without a separator.
  const bool bareDrive = root == 2 && path[1] == ':';
  const size_t n = path.size();
  for (size_t i = root; i < n;) {
    const size_t j = NameEnd(path, i);
    const size_t len = j - i;
    if (len == 2 && path[i] == '.' && path[i + 1] == '.') {
      if (out.size() > fixed) {
        size_t last = out.size();
        while (last > fixed && !IsOsSeparator(out[last - 1])) --last;
        if (last > fixed) --last;
        out.resize(last);
      } else if (root == 0 || bareDrive) {
        // A drive-relative path climbs above its drive's current folder as a relative one does.
        if (!out.empty() && !(bareDrive && out.size() == 2)) out += PathSeparator;
        out += "..";
        fixed = out.size();
      }
    } else if (len > 0 && !(len == 1 && path[i] == '.')) {
      if (!out.empty() && !IsOsSeparator(out.back()) && !(bareDrive && out.size() == 2))
        out += PathSeparator;
      out.append(path, i, len);
    }
    i = j + 1;
  }
  return out;
}

std::string CompletedPath(const std::string& path) {
  if (!IsDriveRelative(path)) return path;
  const std::string folder = DriveFolder(path);
  if (folder.empty()) return path;
  return folder + PathSeparator + path.substr(2);
}

std::string FolderOf(const std::string& path) {
  const size_t last = path.rfind(PathSeparator[0]);
  if (last != std::string::npos) return path.substr(0, last + 1);
  return IsDriveRelative(path) ? path.substr(0, 2) : std::string();
}

std::string WithoutDrive(const std::string& path) {
  const std::string completed = CompletedPath(path);
  if (PathSeparator[0] != '\\' || RootLength(completed) < 2 || completed[1] != ':') return completed;
  return completed.substr(2);
}

std::string AbsolutePath(const std::string& path, const std::string& workingFolder) {
  std::string full;
  if (IsDriveRelative(path)) {
    // "Y:css" is the folder css below Y:'s current folder: judged as the system opens it.
    full = CompletedPath(path);
    if (IsDriveRelative(full)) return "";
  } else if (IsAbsolutePath(path)) {
    full = path;
  } else {
    const std::string here = workingFolder.empty() ? RealPath("") : workingFolder;
    if (here.empty()) return "";
    full = here + PathSeparator + path;
  }
  // "\proj\w" is the folder that "C:\proj\w" names when C: is the current drive: one text for both,
  // so that the two spellings of one folder are not taken for two.
  if (IsDriveless(full)) {
    const std::string drive = CurrentDrive();
    if (drive.empty()) return "";
    full[0] = PathSeparator[0];
    full.insert(0, drive);
  }
  return TidyPath(full);
}

std::string TopFolder(const std::string& path) { return path.substr(0, TopLength(path)); }

std::string CommonFolder(const std::string& a, const std::string& b) {
  const size_t root = TopLength(a);
  if (root == 0 || TopLength(b) != root) return "";
  for (size_t k = 0; k < root; ++k)
    if (!SameByte(a[k], b[k])) return "";
  size_t common = root;
  size_t i = root;
  // A share's names begin after the separator that follows it.
  if (root > RootLength(a)) {
    if (i >= a.size() || i >= b.size() || !IsOsSeparator(a[i]) || !IsOsSeparator(b[i])) return a.substr(0, root);
    ++i;
  }
  for (; i < a.size() && i < b.size();) {
    const size_t ea = NameEnd(a, i), eb = NameEnd(b, i);
    if (ea != eb || ea == i) break;
    size_t k = i;
    while (k < ea && SameByte(a[k], b[k])) ++k;
    if (k < ea) break;
    common = ea;
    i = ea + 1;
  }
  return a.substr(0, common);
}

bool IsInsideFolder(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  size_t f = folder.size();
  const size_t root = RootLength(folder);
  while (f > root && IsOsSeparator(folder[f - 1])) --f;
  if (path.size() < f) return false;
  for (size_t k = 0; k < f; ++k)
    if (!SameByte(path[k], folder[k])) return false;
  return path.size() == f || IsOsSeparator(path[f]) || IsOsSeparator(folder[f - 1]);
}

bool MakeDirectories(const std::string& path) {
  // Walks up to the first directory that exists or can be made, then makes the missing ones on the
  // way down; a loop, so that a deep path cannot deepen the stack.
  std::vector<std::string> missing;
  std::string current = path;
  for (;;) {
    const int err = MakeOneDirectory(current);
    if (err == 0) break;
    if (err == ENOENT) {
      size_t last = current.rfind(PathSeparator[0]);
      if (last == std::string::npos) return false;
      missing.push_back(current);
      // A doubled separator ("public\css\\proj", a drive's folders put below dest) names no
      // folder of its own: the one before it is made next.
      size_t cut = last;
      while (cut > 0 && current[cut - 1] == PathSeparator[0]) --cut;
      current.resize(cut > 0 ? cut : last);
      continue;
    }
    if (err == EEXIST) {
      if (!IsDirectory(current)) return false;
      break;
    }
    LogDebug("Creating '" + current + "' failed with errno: " + std::to_string(err));
    return false;
  }
  // A ".." step names a folder made on the way down ("build/.." once build/ is made): one that
  // exists is no failure.
  for (size_t k = missing.size(); k-- > 0;) {
    const int err = MakeOneDirectory(missing[k]);
    if (err != 0 && !(err == EEXIST && IsDirectory(missing[k]))) return false;
  }
  return true;
}

TCopyResult CopyFileWhole(const std::string& source, const std::string& target) {
  std::ifstream in;
  if (IsRegularFile(source)) in.open(source, std::ios::in | std::ios::binary);
  if (!in.is_open() || !in.good()) {
    LogWarn("Reading '" + source + "' failed.");
    return TCopyResult::ReadFailed;
  }
  TOutputFile out;
  if (!out.Open(target)) {
    LogWarn("Writing to '" + target + "' failed.");
    return TCopyResult::WriteFailed;
  }
  // One buffer for every copy of the run: filling a new one with zeros cost more than copying a
  // small font.
  static std::vector<char> buffer(1 << 16);
  bool wrote = true;
  while (in && wrote) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) wrote = out.Write(buffer.data(), static_cast<size_t>(got));
  }
  if (in.bad()) {
    // The target keeps what it held: half a file is worse than an old one.
    out.Abandon();
    LogWarn("Reading '" + source + "' failed.");
    return TCopyResult::ReadFailed;
  }
  if (!out.Commit()) {
    LogWarn("Writing to '" + target + "' failed.");
    return TCopyResult::WriteFailed;
  }
  return TCopyResult::Copied;
}

bool CopyBinaryFile(const std::string& source, const std::string& target) {
  return CopyFileWhole(source, target) == TCopyResult::Copied;
}

std::string LandingPath(const std::string& path, const std::string& here) {
  // A link at the path leads to the file written, a dangling one to the file it would make.
  std::string name = FinalName(path);
  if (name.empty()) name = path;
  std::string full;
  if (PathSeparator[0] == '\\') {
    // The system applies ".." to the text before it walks the folders.
    full = AbsolutePath(name);
  } else if (IsAbsolutePath(name)) {
    full = name;
  } else {
    const std::string folder = here.empty() ? RealPath("") : here;
    if (!folder.empty()) full = folder + PathSeparator + name;
  }
  if (full.empty()) return "";
  // The longest part that is there, named as the system names it (links, "..", letter case); the
  // rest names folders that the write will make, which are no links, so its text tells.
  const size_t root = RootLength(full);
  for (size_t end = full.size(); end > root;) {
    if (PathExists(full.substr(0, end))) {
      const std::string real = RealPath(full.substr(0, end));
      if (!real.empty()) return TidyPath(real + PathSeparator + full.substr(end));
      break;
    }
    while (end > root && !IsOsSeparator(full[end - 1])) --end;
    while (end > root && IsOsSeparator(full[end - 1])) --end;
  }
  return TidyPath(full);
}
