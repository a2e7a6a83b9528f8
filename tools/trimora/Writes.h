// What a run writes: the one place every output and every copy passes. Reads are bound to the
// tree; writes are bound as well, to the files the run may replace and the folders it may copy to.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Disk.h"
#include "Paths.h"

enum class TOutputOpen { Opened, Refused, AlreadyThere };

// Knows the files the run reads (source sheets, referenced files), what it has written and from
// which file, and the folders its copies may land in. Every write is judged where it lands: the
// path as the system will resolve it once the folders on the way are made (LandingPath), and the
// file itself where one is there already.
//  - No output replaces a source sheet of the run, and no copy a file the run reads: refused with
//    a warning, and the run fails. A read file that holds the copy's bytes already is left as it is. An output may replace a referenced file only at its own place:
//    there it is the run's own output (an entry importing another entry's output).
//  - No place takes two different files in one run: the first stays, the second is refused with
//    a warning and the run fails. The same file sent there again (by any of its names), or a copy
//    of the same bytes, is written once, without a word.
//  - A copy lands only inside the folders the run writes to: the smallest folder that holds the
//    working folder, dest and the folder of every output (on two drives the root of each). One
//    that would land outside is left with a warning, as a reference outside the tree is.
// Outputs go where the settings put them: those folders are the user's.
// What the run reads is kept in proportion to the files that are there: a referenced name is
// looked at once and kept by the file's identity only when it names a file.
class TWrites {
 public:
  // here: the name the working folder goes by (that of the tree); dest: the setting; outputs:
  // the output path of every entry of the run.
  TWrites(const std::string& here, const std::string& dest, const std::vector<std::string>& outputs);

  // A source sheet of the run: kept by its place as well, so that no output makes it even where
  // it is not there yet.
  void Source(const std::string& path);
  // A file the run reads, or will: a referenced file (embedded or copied). One status call; a
  // name that leads to no file is forgotten.
  void Read(const std::string& path);

  // Opens an output for a source sheet, making the folders on its way. Refused, with a warning,
  // when it may not or cannot be written; AlreadyThere when this run wrote the same output there
  // from a sheet of the same bytes in the same folder (nothing to write).
  TOutputOpen OpenOutput(TOutputFile& out, const std::string& path, const std::string& source);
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
  // True, with a warning, when the spot holds a source sheet of the run.
  bool ReplacesASource(const TSpot& spot, const std::string& what) const;
  // True, with a warning, when the spot holds a file that a reference of the run reads.
  bool ReplacesARead(const TSpot& spot, const std::string& what) const;
  // What went to a place (or to the file there) in this run: the identity of the file it came
  // from and the text it was named by. Null when nothing did.
  struct TWritten {
    std::string SourceKey, Shown;
  };
  const TWritten* WrittenAt(const TSpot& spot) const;
  // Notes that path, at place, was written from the file of sourceKey, shown as shown.
  void Record(const std::string& path, const std::string& place, const std::string& sourceKey,
              const std::string& shown);

  // The folders copies may land in, and the working folder's name.
  TFolders Bound;
  // The working folder's real name, and where each folder named so far lands: a run's paths
  // share few folders, each resolved once (a folder the run makes is no link, so its place stays).
  std::string RealHere;
  mutable std::unordered_map<std::string, std::string> FolderPlaces;
  // Source sheets by place and by file; referenced files by file, with the text they were named by.
  std::unordered_map<std::string, std::string> Sources, SourceFiles, ReadFiles;
  // What went where: place (or file) to what it was written from.
  std::unordered_map<std::string, TWritten> Written, WrittenFiles;
};
