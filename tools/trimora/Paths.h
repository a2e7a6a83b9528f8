// Path texts: splitting a path into its parts, directories, copies, and the tidied texts by
// which references are kept inside their tree. Paths are 8-bit texts handled byte for byte.
#pragma once

#include <string>
#include <vector>

#include "Disk.h"

// The parts of a path, as the pattern returned by PathPattern() groups them:
//   1 leading parent-directory steps ("../" runs), 2 directory through its last separator,
//   3 base name, 4 extension with its dot (letters and digits only), 5 query from "?".
// Only the native separator separates. A text holding CR or LF, and the empty text, do not match.
struct TPathParts {
  bool Matched = false;
  std::string Parents, Directory, Base, Extension, Query;
};

// Splits a path in one linear pass, with exactly the groups of PathPattern().
TPathParts SplitPath(const std::string& path);
// Group 1 to 5 of the path; the path unchanged when it does not match.
std::string PathGroup(const std::string& path, int group);
// The regular expression (ECMAScript grammar) whose groups SplitPath reproduces.
std::string PathPattern();

// Group 4 without its leading dot, letter case unchanged; empty when there is no extension.
std::string GetExtension(const std::string& path);
// The text before the last native separator; empty when there is none.
std::string GetDirectory(const std::string& path);

// True for a leading separator ("/" on every platform, the native one too) or a drive letter.
bool IsAbsolutePath(const std::string& path);
// The path tidied by its text alone: "." steps and repeated separators dropped, each ".." step
// taking away the name before it (an absolute path never climbs above its root; a relative one
// keeps the ".." steps it begins with), links not followed. Names are joined by the native
// separator. The empty text stands for the current directory.
std::string TidyPath(const std::string& path);
// On Windows, a path that names its drive with no separator after it ("Y:css\", below the
// drive's current folder) with that folder put in, as the system completes it ("Y:\proj\css\");
// any other path, or one on a drive the system does not know, unchanged.
std::string CompletedPath(const std::string& path);
// The folder of a path as a prefix to join names to: its text through the last separator; on
// Windows a drive with no separator after it ("X:site.css", "X:") is that drive's current folder,
// "X:"; empty text for a name alone.
std::string FolderOf(const std::string& path);
// The completed path less its drive ("\proj\css\" for "Y:\proj\css\" or "Y:css\"), to be put
// below another folder: a drive's colon inside a name would make a stream of another file. Any
// other path unchanged.
std::string WithoutDrive(const std::string& path);
// The absolute form of a path by its text: a relative path put under the current directory,
// then tidied. On Windows a path without a drive ("\proj" or "/proj", not a network name
// "\\server\share") is given the current directory's drive, and a drive-relative one is completed
// (CompletedPath), as the system reads them. Empty text when the current directory (or the
// drive's) cannot be read. workingFolder, when given, is the name the current
// directory goes by (one of its names through links).
std::string AbsolutePath(const std::string& path, const std::string& workingFolder = std::string());

// Folders as absolute tidied texts, and the name of the current directory that relative paths
// are made absolute by (the empty text: the name the system gives).
struct TFolders {
  std::string Here;
  std::vector<std::string> Folders;
};
// The smallest folder holding two absolute tidied paths; empty text when their tops differ
// (two drives or network shares). Letter case is ignored on Windows.
std::string CommonFolder(const std::string& a, const std::string& b);
// The top an absolute tidied path lies on: on Windows its drive ("C:\") or network share
// ("\\server\share"), elsewhere "/". Empty text for a relative path.
std::string TopFolder(const std::string& path);
// True when an absolute tidied path is the folder or lies in it (letter case ignored on Windows).
bool IsInsideFolder(const std::string& path, const std::string& folder);

// The absolute name of the file that a write to the path lands on, or a read reads: the links at
// its end followed (a dangling one to the file it would make), the longest part that exists named
// as the system names it, the rest, folders not made yet, tidied by its text. Two paths of one
// place give one text (on Windows up to the letter case of the part not made yet). Empty text
// when the current directory cannot be read. here, when given, is the current directory's real
// name (RealPath of the empty text), which relative paths are put under.
std::string LandingPath(const std::string& path, const std::string& here = std::string());

// Creates the directory and every missing parent. True when the directory exists afterwards.
// Other failures than a missing parent or an existing entry write a debug line.
bool MakeDirectories(const std::string& path);
// Copies a file byte for byte. Opens the source first: when it cannot be read, writes the
// "Reading" warn line and leaves the target untouched. The target is replaced only by a whole
// copy (see TOutputFile); a failed write gives the "Writing to" warn line.
enum class TCopyResult { Copied, ReadFailed, WriteFailed };
TCopyResult CopyFileWhole(const std::string& source, const std::string& target);
// True when the whole copy succeeded.
bool CopyBinaryFile(const std::string& source, const std::string& target);
