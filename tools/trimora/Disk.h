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
// True when both paths name one existing file on disk, whatever their texts.
bool IsSameFile(const std::string& a, const std::string& b);

// A file written whole or not at all. A path that names nothing yet or a regular file is written
// into a new file created exclusively beside it, which replaces the old one only once every byte
// is written and the file is closed: a failure mid-way leaves the old output as it was. A path
// that names something else (a device, a pipe) is written in place and never replaced by a file.
class TOutputFile {
 public:
  TOutputFile() = default;
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;
  // An output never committed is abandoned: its new file goes.
  ~TOutputFile() { Abandon(); }

  // False when the output cannot be opened (nothing is left behind then).
  bool Open(const std::string& path);
  // Writes every byte; false when a write failed, now or before.
  bool Write(const char* data, size_t size);
  // Closes the file and puts it in place of the output. False when any write, the close or the
  // replacement failed; the output is then as it was before (unless written in place).
  bool Commit();
  // Closes the file and removes the new file, leaving the output as it was.
  void Abandon();

 private:
  int Handle = -1;
  std::string Target, Temporary;  // Temporary is empty when writing in place
  bool Failed = false;
};
