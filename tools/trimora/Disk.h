// The few file-system services whose form differs between Linux and Windows.
#pragma once

#include <string>

// The native path separator as a one-character text: "/" on Linux, "\" on Windows.
extern const char PathSeparator[2];

// Creates one directory. Returns 0, or the run-time's error number (ENOENT: a parent is missing;
// EEXIST: the entry exists; anything else: another failure).
int MakeOneDirectory(const std::string& path);
// True when the path names an existing directory.
bool IsDirectory(const std::string& path);
// True when the path names an existing regular file (not a directory or a device).
bool IsRegularFile(const std::string& path);
// True when the path names something a sheet can be read from to its end, links followed: a
// regular file or a pipe (a generator may write the sheet into one). A folder, a device (which
// may never end), a socket or another special file is none.
bool IsReadableSource(const std::string& path);
// True when both paths name one existing file on disk, whatever their texts.
bool IsSameFile(const std::string& a, const std::string& b);
// What one look at a path tells, links at its end not followed where the system has them
// (Linux): whether the name is a link, whether it leads to a regular file (followed), the
// FileKey of what it names (followed) and how many names (hard links) that file has. Nothing is
// there: all false, zero and empty.
struct TEntry {
  bool Link = false;
  bool Regular = false;
  unsigned long Names = 0;
  std::string Key;
};
TEntry LookAt(const std::string& path);
// A text that is the same for every name of one existing file (its device and number, links
// followed) and differs between files; empty text when the path names nothing.
std::string FileKey(const std::string& path);
// True when the path leads to nothing: no entry, a link to nothing, or a folder on its way
// missing. An optional file that is not there, as against one that is there and cannot be read.
bool NamesNothing(const std::string& path);
// True when the path names an existing entry of any kind, links followed.
bool PathExists(const std::string& path);
// The absolute path of an existing entry, every link and "." or ".." step resolved; empty text
// when the path names nothing.
std::string RealPath(const std::string& path);
// The path with the links at its end followed, one hop at a time, to the name they lead to: a
// dangling link gives the name of the file it would create. The path itself when it is no link;
// empty text for a loop (or a chain too long to follow) and a link that cannot be read.
std::string FinalName(const std::string& path);

// A file written whole or not at all. Links at the path are followed: the file they name is
// written (on Linux a dangling link creates it), the link stays. A path that names nothing yet or
// a regular file is written into a new file created exclusively beside it, under a short name of
// its own, which replaces the old one only once every byte is written and the file is closed: a
// failure mid-way leaves the old output as it was. The new file keeps the old one's owner, group
// and permissions (on Windows: owner, access list and attributes); where it cannot (the process
// may not set them, the new file would grant more, the folder may not be written, the file has
// more than one name, or the system refuses the replacement), the old file is written in place
// instead, as a plain write would, but only once the whole text is ready, and cut to its new
// length afterwards. A path that names something else (a device, a pipe) is written in place as
// the bytes come and never replaced by a file; a pipe without a reader is not opened.
class TOutputFile {
 public:
  TOutputFile() = default;
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;
  // An output never committed is abandoned: its new file goes.
  ~TOutputFile() { Abandon(); }

  // False when the output cannot be opened (nothing is left behind then): a link loop, a
  // directory, a pipe without a reader, a file or folder that may not be written.
  bool Open(const std::string& path);
  // Writes every byte; false when a write failed, now or before.
  bool Write(const char* data, size_t size);
  // Closes the file and puts it in place of the output. False when any write, the close or the
  // replacement failed; the output is then as it was before (unless written in place).
  bool Commit();
  // Closes the file and removes the new file, leaving the output as it was.
  void Abandon();

 private:
  // Opens the old file itself, to be written once the text is ready. False when it may not be.
  bool OpenInPlace();
  // Writes the text held for an in-place write over the old file and cuts it to that length.
  bool WriteInPlace();

  int Handle = -1;
  // The names in the system's own form: on Windows wide, so that a long final name still opens.
#ifdef _WIN32
  std::wstring Target, Temporary;  // Temporary is empty when writing in place
#else
  std::string Target, Temporary;  // Temporary is empty when writing in place
#endif
  // Writing in place over a regular file: the text waits here until Commit.
  bool Held = false;
  std::string Pending;
  bool Failed = false;
};
