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
