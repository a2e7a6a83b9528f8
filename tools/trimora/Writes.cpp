#include "Writes.h"

#include "Log.h"
#include "Paths.h"
#include "Urls.h"

namespace {

// One text for one place: Windows names a file whatever the letter case.
std::string Folded(std::string text) {
  if (PathSeparator[0] == '\\')
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

TWrites::TWrites(const std::string& here, const std::string& dest, const std::vector<std::string>& outputs)
{
  // The working folder and dest are where the run writes; an output the settings put elsewhere
  // takes its own folder along.
  std::vector<std::string> folders{"", FolderOf(dest)};
  for (const std::string& output : outputs) folders.push_back(FolderOf(output));
  Bound.Here = here;
  Bound.Folders = JoinedFolders(folders, here);
}

std::string TWrites::Place(const std::string& path) const { return Folded(LandingPath(path)); }

void TWrites::Read(const std::string& path) {
  // A sheet names one file many times: it is looked at once.
  if (!ReadTexts.insert(path).second) return;
  const std::string place = Place(path);
  if (!place.empty()) Reads.emplace(place, path);
  const std::string key = FileKey(path);
  if (!key.empty()) ReadFiles.emplace(key, path);
}

bool TWrites::ReplacesARead(const std::string& place, const std::string& key, const std::string& what) const {
  auto it = place.empty() ? Reads.end() : Reads.find(place);
  if (it == Reads.end() && !key.empty()) {
    it = ReadFiles.find(key);
    if (it == ReadFiles.end()) return false;
  } else if (it == Reads.end()) {
    return false;
  }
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
  const std::string place = Place(path), from = Place(source);
  const std::string key = FileKey(path);
  if (path == source || (!place.empty() && place == from) || (!key.empty() && key == FileKey(source))) {
    LogWarn("Not writing '" + path + "': it is the source file itself.");
    return false;
  }
  const std::string what = "Not writing '" + path + "'";
  const TWritten* earlier = WrittenAt(place, key);
  if (earlier != nullptr && earlier->Source != from) {
    LogWarn(what + " from '" + source + "': the run wrote it from '" + earlier->Shown + "' already.");
    return false;
  }
  if (ReplacesARead(place, key, what)) return false;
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
  Record(path, Place(path), Place(source), source);
}

bool TWrites::Copy(const std::string& reference, const std::string& target) {
  // The reference was judged by its tidied text: the copy reads and writes by such texts, so that
  // a ".." after a link goes where the text says, as it does for a browser.
  const std::string from = TidyPath(reference);
  const std::string to = TidyPath(target);
  const std::string fromPlace = Place(from), place = Place(to);
  const std::string key = FileKey(to);
  // The file already lies where the output looks for it: a copy onto itself would empty it.
  if (from == to || (!place.empty() && place == fromPlace) || (!key.empty() && key == FileKey(from))) return true;
  // A reference that names no readable file (a web address, a data URI) makes no directories.
  if (!IsRegularFile(from)) {
    LogWarn("Reading '" + reference + "' failed.");
    return true;
  }
  // The sheet's text chose the target: it may not send a file anywhere the process may write.
  if (!IsReferenceInTree(to, Bound)) {
    std::string folders;
    for (const std::string& folder : Bound.Folders) folders += (folders.empty() ? "'" : ", '") + folder + "'";
    LogWarn("Not copying '" + reference + "' to '" + target + "': it lies outside the folders the run writes to " +
            folders + "; dest in trimora.ini widens them.");
    return true;
  }
  const std::string what = "Not copying '" + reference + "' to '" + target + "'";
  if (const TWritten* earlier = WrittenAt(place, key)) {
    // One file named by several sheets is copied once.
    if (earlier->Source == fromPlace) return true;
    LogWarn(what + ": the run wrote it from '" + earlier->Shown + "' already.");
    return false;
  }
  if (ReplacesARead(place, key, what)) return false;
  const std::string directory = GetDirectory(to);
  if (!directory.empty() && !MakeDirectories(directory)) {
    LogWarn("Writing to '" + target + "' failed.");
    return false;
  }
  const TCopyResult result = CopyFileWhole(from, to);
  if (result != TCopyResult::Copied) return result != TCopyResult::WriteFailed;
  LogDebug("Copied " + reference + " -> " + target);
  Record(to, place, fromPlace, reference);
  return true;
}
