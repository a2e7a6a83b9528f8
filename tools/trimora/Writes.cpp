#include "Writes.h"

#include <cstring>
#include <fstream>

#include "Config.h"
#include "Log.h"
#include "Paths.h"
#include "Urls.h"

namespace {

// One text for one place: Windows names a file whatever the letter case.
std::string Folded(const std::string& text) { return PathSeparator[0] == '\\' ? LowerAscii(text) : text; }

// True when two regular files hold the same bytes; read a block at a time.
bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream one(a, std::ios::in | std::ios::binary), two(b, std::ios::in | std::ios::binary);
  if (!one.is_open() || !two.is_open()) return false;
  const size_t Block = 1 << 16;
  std::vector<char> x(Block), y(Block);
  for (;;) {
    one.read(x.data(), static_cast<std::streamsize>(Block));
    two.read(y.data(), static_cast<std::streamsize>(Block));
    const std::streamsize got = one.gcount();
    if (got != two.gcount() || std::memcmp(x.data(), y.data(), static_cast<size_t>(got)) != 0) return false;
    if (!one || !two) return one.eof() && two.eof() && !one.bad() && !two.bad();
  }
}

}  // namespace

TWrites::TWrites(const std::string& here, const std::string& dest, const std::vector<std::string>& outputs) {
  // The working folder and dest are where the run writes; an output the settings put elsewhere
  // takes its own folder along.
  std::vector<std::string> folders{"", FolderOf(dest)};
  for (const std::string& output : outputs) folders.push_back(FolderOf(output));
  RealHere = RealPath("");
  Bound.Here = here;
  Bound.Folders = JoinedFolders(folders, here);
}

TWrites::TSpot TWrites::Locate(const std::string& path) const {
  TSpot spot;
  spot.Entry = LookAt(path);
  // A link at the file's own name leads to the file written, a dangling one to the file it makes.
  if (spot.Entry.Link) {
    const std::string name = FinalName(path);
    spot.Place = Folded(LandingPath(name.empty() ? path : name, RealHere));
    return spot;
  }
  size_t last = path.size();
  while (last > 0 && path[last - 1] != '/' && path[last - 1] != PathSeparator[0]) --last;
  const std::string leaf = path.substr(last);
  if (leaf.empty() || leaf == "." || leaf == ".." || (last == 0 && IsAbsolutePath(leaf))) {
    spot.Place = Folded(LandingPath(path, RealHere));
    return spot;
  }
  const std::string folder = path.substr(0, last);
  auto it = FolderPlaces.find(folder);
  if (it == FolderPlaces.end())
    it = FolderPlaces.emplace(folder, LandingPath(folder.empty() ? "." : folder, RealHere)).first;
  if (it->second.empty()) return spot;
  const char back = it->second.back();
  spot.Place = Folded(it->second + (back == '/' || back == PathSeparator[0] ? "" : PathSeparator) + leaf);
  return spot;
}

void TWrites::Source(const std::string& path) {
  const TSpot spot = Locate(path);
  if (!spot.Place.empty()) Sources.emplace(spot.Place, path);
  if (!spot.Entry.Key.empty()) SourceFiles.emplace(spot.Entry.Key, path);
}

void TWrites::Read(const std::string& path) {
  // A name that leads to nothing is forgotten: nothing is there to replace, and a sheet's text
  // may name any number of such files.
  std::string key = FileKey(path);
  if (!key.empty()) ReadFiles.emplace(std::move(key), path);
}

bool TWrites::ReplacesASource(const TSpot& spot, const std::string& what) const {
  auto it = spot.Place.empty() ? Sources.end() : Sources.find(spot.Place);
  // Another name of a source (a second hard link) is that file too.
  if (it == Sources.end() && (spot.Entry.Key.empty() || (it = SourceFiles.find(spot.Entry.Key)) == SourceFiles.end()))
    return false;
  LogWarn(what + ": it would replace '" + it->second + "', which the run reads.");
  return true;
}

bool TWrites::ReplacesARead(const TSpot& spot, const std::string& what) const {
  const auto it = spot.Entry.Key.empty() ? ReadFiles.end() : ReadFiles.find(spot.Entry.Key);
  if (it == ReadFiles.end()) return false;
  LogWarn(what + ": it would replace '" + it->second + "', which the run reads.");
  return true;
}

const TWrites::TWritten* TWrites::WrittenAt(const TSpot& spot) const {
  auto it = spot.Place.empty() ? Written.end() : Written.find(spot.Place);
  if (it != Written.end()) return &it->second;
  if (spot.Entry.Key.empty()) return nullptr;
  it = WrittenFiles.find(spot.Entry.Key);
  return it == WrittenFiles.end() ? nullptr : &it->second;
}

void TWrites::Record(const std::string& path, const std::string& place, const std::string& sourceKey,
                     const std::string& shown) {
  const TWritten written{sourceKey, shown};
  if (!place.empty()) Written[place] = written;
  const std::string key = FileKey(path);
  if (!key.empty()) WrittenFiles[key] = written;
}

TOutputOpen TWrites::OpenOutput(TOutputFile& out, const std::string& path, const std::string& source) {
  const TSpot spot = Locate(path), from = Locate(source);
  if (path == source || (!spot.Place.empty() && spot.Place == from.Place) ||
      (!spot.Entry.Key.empty() && spot.Entry.Key == from.Entry.Key)) {
    LogWarn("Not writing '" + path + "': it is the source file itself.");
    return TOutputOpen::Refused;
  }
  const std::string what = "Not writing '" + path + "'";
  // The same sheet again (an entry listed twice, by any of its names) writes its output again.
  const TWritten* earlier = WrittenAt(spot);
  if (earlier != nullptr && earlier->SourceKey != from.Entry.Key) {
    // A sheet of the same bytes in the same folder makes the same output: it is there already.
    // Both are read again only as files: a pipe read once would wait for a writer that is gone.
    if (from.Entry.Regular && FolderOf(source) == FolderOf(earlier->Shown) && IsRegularFile(earlier->Shown) &&
        SameBytes(source, earlier->Shown))
      return TOutputOpen::AlreadyThere;
    LogWarn(what + " from '" + source + "': the run wrote it from '" + earlier->Shown + "' already.");
    return TOutputOpen::Refused;
  }
  if (ReplacesASource(spot, what)) return TOutputOpen::Refused;
  // A referenced file at the output's place is this run's output: an entry may import another
  // entry's output, written first and embedded fresh. One with other names would change with it
  // (a file of several names is written in place).
  if (spot.Entry.Names > 1 && ReplacesARead(spot, what)) return TOutputOpen::Refused;
  const size_t last = path.rfind(PathSeparator[0]);
  if (last != std::string::npos) MakeDirectories(path.substr(0, last));
  // The output is replaced only once written whole: a full disk leaves the older one.
  if (!out.Open(path)) {
    LogWarn("Could not open file '" + path + "' for writing.");
    return TOutputOpen::Refused;
  }
  return TOutputOpen::Opened;
}

void TWrites::Wrote(const std::string& path, const std::string& source) {
  Record(path, Locate(path).Place, Locate(source).Entry.Key, source);
}

bool TWrites::Copy(const std::string& reference, const std::string& target) {
  // The reference was judged by its tidied text: the copy reads and writes by such texts, so that
  // a ".." after a link goes where the text says, as it does for a browser.
  const std::string from = TidyPath(reference);
  const std::string to = TidyPath(target);
  if (from == to) return true;
  // A reference that names no readable file (a web address, a data URI) costs one look and makes
  // no directories.
  const TEntry source = LookAt(from);
  if (!source.Regular) {
    LogWarn("Reading '" + reference + "' failed.");
    return true;
  }
  // The sheet's text chose the target: it may not send a file anywhere the process may write,
  // nor have the run look there.
  if (!IsReferenceInTree(to, Bound)) {
    LogWarn("Not copying '" + reference + "' to '" + target + "': it lies outside the folders the run writes to " +
            QuotedFolders(Bound) + "; dest in trimora.ini widens them.");
    return true;
  }
  const TSpot spot = Locate(to);
  // The file already lies where the output looks for it: a copy onto itself would empty it.
  if (spot.Entry.Key == source.Key) return true;
  const std::string what = "Not copying '" + reference + "' to '" + target + "'";
  if (const TWritten* earlier = WrittenAt(spot)) {
    // One file named by several sheets or by several names (hard links), or a file of the same
    // bytes, is copied once.
    if (earlier->SourceKey == source.Key || (spot.Entry.Regular && SameBytes(from, to))) return true;
    LogWarn(what + ": the run wrote it from '" + earlier->Shown + "' already.");
    return false;
  }
  if (ReplacesASource(spot, what)) return false;
  // A file the run reads that already holds the same bytes loses nothing: it stays as it is. So a
  // copy the run made last time onto a place a sheet reads is not refused now that it is there.
  if (spot.Entry.Regular && ReadFiles.count(spot.Entry.Key) != 0 && SameBytes(from, to)) return true;
  if (ReplacesARead(spot, what)) return false;
  const std::string directory = GetDirectory(to);
  if (!directory.empty() && !MakeDirectories(directory)) {
    LogWarn("Writing to '" + target + "' failed.");
    return false;
  }
  const TCopyResult result = CopyFileWhole(from, to);
  if (result != TCopyResult::Copied) return result != TCopyResult::WriteFailed;
  LogDebug("Copied " + reference + " -> " + target);
  Record(to, spot.Place, source.Key, reference);
  return true;
}
