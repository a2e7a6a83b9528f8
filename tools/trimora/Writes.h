// What a run writes: the one place every output and every copy passes. Reads are bound to the
// tree; writes are bound as well, to the files the run may replace and the folders it may copy to.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Disk.h"
#include "Paths.h"

// Knows the files the run reads (source sheets, referenced files), what it has written and from
// which file, and the folders its copies may land in. Every write is judged where it lands: the
// path as the system will resolve it once the folders on the way are made (LandingPath), and the
// file itself where one is there already.
//  - No output or copy replaces a file the run reads: refused with a warning, and the run fails.
//  - No place takes two different files in one run: the first stays, the second is refused with
//    a warning and the run fails; the same file sent there again is copied once.
//  - A copy lands only inside the folders the run writes to: the smallest folder that holds the
//    working folder, dest and the folder of every output (on two drives the root of each). One
//    that would land outside is left with a warning, as a reference outside the tree is.
// Outputs go where the settings put them: those folders are the user's.
class TWrites {
 public:
  // here: the name the working folder goes by (that of the tree); dest: the setting; outputs:
  // the output path of every entry of the run.
  TWrites(const std::string& here, const std::string& dest, const std::vector<std::string>& outputs);

  // A file the run reads, or will: a source sheet, a referenced file (embedded or copied).
  void Read(const std::string& path);

  // Opens an output for a source sheet, making the folders on its way; false, with a warning,
  // when it may not or cannot be written.
  bool OpenOutput(TOutputFile& out, const std::string& path, const std::string& source);
  // The output was written whole.
  void Wrote(const std::string& path, const std::string& source);

  // Copies a referenced file (its path as the sheet's folder and the reference give it) to the
  // target below the output's folder. Both are read and written by their tidied texts. A file
  // already where the target lies, or copied there before in this run, is not copied again; one
  // that is no readable file is warned of. False when the copy should have been written and was
  // not (refused, or failed).
  bool Copy(const std::string& reference, const std::string& target);

 private:
  // Where a path lands, as one text for every spelling of that place (empty when the working
  // folder cannot be read), and what is there now.
  struct TSpot {
    std::string Place;
    TEntry Entry;
  };
  TSpot Locate(const std::string& path) const;
  // True, with a warning, when the place holds a file the run reads other than from.
  bool ReplacesARead(const std::string& place, const std::string& key, const std::string& what) const;
  // What went to a place (or to the file there) in this run; null when nothing did.
  struct TWritten {
    std::string Source, Shown;
  };
  const TWritten* WrittenAt(const std::string& place, const std::string& key) const;
  // Notes that path, at place, was written from source (a place), shown as shown.
  void Record(const std::string& path, const std::string& place, const std::string& source, const std::string& shown);
  // True when the two spots are one file.
  static bool Same(const TSpot& a, const TSpot& b);

  // The folders copies may land in, and the working folder's name.
  TFolders Bound;
  // The working folder's real name, and where each folder named so far lands: a run's paths
  // share few folders, each resolved once (a folder the run makes is no link, so its place stays).
  std::string RealHere;
  mutable std::unordered_map<std::string, std::string> FolderPlaces;
  // Read files by place, with the text they were named by, and by file where they exist.
  std::unordered_map<std::string, std::string> Reads, ReadFiles;
  std::unordered_set<std::string> ReadTexts;
  // What went where: place (or file) to the place of its source and the source's text.
  std::unordered_map<std::string, TWritten> Written, WrittenFiles;
};
