#include "Writes.h"

#include "Config.h"
#include "Log.h"
#include "Paths.h"
#include "Urls.h"

namespace {

// One text for one place: Windows names a file whatever the letter case.
std::string Folded(const std::string& text) { return PathSeparator[0] == '\\' ? LowerAscii(text) : text; }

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

bool TWrites::Same(const TSpot& a, const TSpot& b) {
  return (!a.Place.empty() && a.Place == b.Place) || (!a.Entry.Key.empty() && a.Entry.Key == b.Entry.Key);
}

void TWrites::Read(const std::string& path) {
  // A sheet names one file many times: it is looked at once.
  if (!ReadTexts.insert(path).second) return;
  const TSpot spot = Locate(path);
  if (!spot.Place.empty()) Reads.emplace(spot.Place, path);
  if (!spot.Entry.Key.empty()) ReadFiles.emplace(spot.Entry.Key, path);
}

bool TWrites::ReplacesARead(const std::string& place, const std::string& key, const std::string& what) const {
  auto it = place.empty() ? Reads.end() : Reads.find(place);
  // Another name of a read file (a second hard link) is that file too.
  if (it == Reads.end() && (key.empty() || (it = ReadFiles.find(key)) == ReadFiles.end())) return false;
  LogWarn(what + ": it would replace '" + it->second + "', which the run reads.");
  return true;
}

const TWrites::TWritten* TWrites::WrittenAt(const std::string& place, const std::string& key) const {
  auto it = place.empty() ? Written.end() : Written.find(place);
  if (it != Written.end()) return &it->second;
  if (key.empty()) return nullptr;
  it = WrittenFiles.find(key);
  return it == WrittenFiles.end() ? nullptr : &it->second;
}

void TWrites::Record(const std::string& path, const std::string& place, const std::string& source,
                     const std::string& shown) {
  const TWritten written{source, shown};
  if (!place.empty()) Written[place] = written;
  const std::string key = FileKey(path);
  if (!key.empty()) WrittenFiles[key] = written;
}

bool TWrites::OpenOutput(TOutputFile& out, const std::string& path, const std::string& source) {
  const TSpot spot = Locate(path), from = Locate(source);
  if (path == source || Same(spot, from)) {
    LogWarn("Not writing '" + path + "': it is the source file itself.");
    return false;
  }
  const std::string what = "Not writing '" + path + "'";
  const TWritten* earlier = WrittenAt(spot.Place, spot.Entry.Key);
  if (earlier != nullptr && earlier->Source != from.Place) {
    LogWarn(what + " from '" + source + "': the run wrote it from '" + earlier->Shown + "' already.");
    return false;
  }
  if (ReplacesARead(spot.Place, spot.Entry.Key, what)) return false;
  const size_t last = path.rfind(PathSeparator[0]);
  if (last != std::string::npos) MakeDirectories(path.substr(0, last));
  // The output is replaced only once written whole: a full disk leaves the older one.
  if (!out.Open(path)) {
    LogWarn("Could not open file '" + path + "' for writing.");
    return false;
  }
  return true;
}

void TWrites::Wrote(const std::string& path, const std::string& source) {
  Record(path, Locate(path).Place, Locate(source).Place, source);
}

bool TWrites::Copy(const std::string& reference, const std::string& target) {
  // The reference was judged by its tidied text: the copy reads and writes by such texts, so that
  // a ".." after a link goes where the text says, as it does for a browser.
  const std::string from = TidyPath(reference);
  const std::string to = TidyPath(target);
  const TSpot source = Locate(from), spot = Locate(to);
  // The file already lies where the output looks for it: a copy onto itself would empty it.
  if (from == to || Same(source, spot)) return true;
  // A reference that names no readable file (a web address, a data URI) makes no directories.
  if (!source.Entry.Regular) {
    LogWarn("Reading '" + reference + "' failed.");
    return true;
  }
  // The sheet's text chose the target: it may not send a file anywhere the process may write.
  if (!IsReferenceInTree(to, Bound)) {
    LogWarn("Not copying '" + reference + "' to '" + target + "': it lies outside the folders the run writes to " +
            QuotedFolders(Bound) + "; dest in trimora.ini widens them.");
    return true;
  }
  const std::string what = "Not copying '" + reference + "' to '" + target + "'";
  if (const TWritten* earlier = WrittenAt(spot.Place, spot.Entry.Key)) {
    // One file named by several sheets is copied once.
    if (earlier->Source == source.Place) return true;
    LogWarn(what + ": the run wrote it from '" + earlier->Shown + "' already.");
    return false;
  }
  if (ReplacesARead(spot.Place, spot.Entry.Key, what)) return false;
  const std::string directory = GetDirectory(to);
  if (!directory.empty() && !MakeDirectories(directory)) {
    LogWarn("Writing to '" + target + "' failed.");
    return false;
  }
  const TCopyResult result = CopyFileWhole(from, to);
  if (result != TCopyResult::Copied) return result != TCopyResult::WriteFailed;
  LogDebug("Copied " + reference + " -> " + target);
  Record(to, spot.Place, source.Place, reference);
  return true;
}
