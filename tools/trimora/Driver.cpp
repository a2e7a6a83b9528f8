#include "Driver.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <vector>

#include "Config.h"
#include "Log.h"
#include "Minifier.h"
#include "Paths.h"
#include "Urls.h"
#include "Writes.h"

namespace {

const char* const SettingsFile = "trimora.ini";

// The values of one run that every entry shares.
struct TRun {
  TConfig Config;
  std::string Src, Dest, OutPrefix, OutPostfix, Title, Eol;
  // The tree whose files the sheets may reach (ReferenceTree).
  TFolders Tree;
  // What the run reads and writes.
  TWrites* Writes = nullptr;
};

// The copy step for one reference path, which is the sheet's folder followed by the reference as
// the sheet writes it: the file goes to the output file's own folder joined with that reference,
// where the output looks for it, whatever the shape of out and of the entry. It leaves dest only
// where the reference itself climbs out of it, and where the run writes (TWrites::Copy). False
// when the copy should have been written and was not.
bool CopyReference(TWrites& writes, std::string reference, const std::string& sheetDir, const std::string& outDir) {
  if (sheetDir == outDir) return true;
  std::string name = reference.substr(sheetDir.size());
  // A leading "/" is read below the sheet's folder, and written below the output's, the working
  // folder when that is empty: never at the root.
  if (outDir.empty()) {
    size_t lead = 0;
    while (lead < name.size() && (name[lead] == '/' || name[lead] == PathSeparator[0])) ++lead;
    name.erase(0, lead);
  }
  // A reference with a drive of its own keeps its folders below the output's.
  std::string target = outDir.empty() ? name : outDir + WithoutDrive(name);
  if (PathSeparator[0] == '\\') {
    for (char& c : reference)
      if (c == '/') c = '\\';
    for (char& c : target)
      if (c == '/') c = '\\';
  }
  return writes.Copy(reference, target);
}

// The output name and the source name of a file entry: the texts before and after its first
// "=", or the whole entry for both.
void SplitEntry(const std::string& entry, std::string& outName, std::string& sourceName) {
  const size_t eq = entry.find('=');
  outName = eq == std::string::npos ? entry : entry.substr(0, eq);
  sourceName = eq == std::string::npos ? entry : entry.substr(eq + 1);
}

// Hands out the lines of a byte stream, read in large blocks: a line is the text before the next
// LF (not part of it), the last one possibly without. A line lives until the next call.
class TLineReader {
 public:
  // head: the stream's first bytes, already read from it.
  TLineReader(std::istream& in, const char* head, size_t headSize)
      : In(in), Buffer(BlockSize), End(headSize), Exhausted(!in) {
    std::memcpy(Buffer.data(), head, headSize);
  }

  // The next line; false when the stream is exhausted. ended: the line's LF follows it in
  // memory, so that line[0, size] is the line with its line end.
  bool Next(const char*& line, size_t& size, bool& ended) {
    for (;;) {
      const char* begin = Buffer.data() + Begin;
      const void* lf = std::memchr(Buffer.data() + Scanned, '\n', End - Scanned);
      if (lf != nullptr) {
        line = begin;
        size = static_cast<const char*>(lf) - begin;
        ended = true;
        Begin = Scanned = Begin + size + 1;
        return true;
      }
      Scanned = End;
      if (Exhausted) {
        if (Begin == End) return false;
        line = begin;
        size = End - Begin;
        ended = false;
        Begin = Scanned = End;
        return true;
      }
      // Keep the unfinished line at the front; a line longer than the buffer grows it.
      if (Begin > 0) {
        std::memmove(Buffer.data(), Buffer.data() + Begin, End - Begin);
        End -= Begin;
        Scanned -= Begin;
        Begin = 0;
      }
      if (End == Buffer.size()) Buffer.resize(Buffer.size() * 2);
      In.read(Buffer.data() + End, static_cast<std::streamsize>(Buffer.size() - End));
      const std::streamsize got = In.gcount();
      End += static_cast<size_t>(got);
      if (got <= 0 || !In) Exhausted = true;
    }
  }

 private:
  static const size_t BlockSize = 1 << 16;
  std::istream& In;
  std::vector<char> Buffer;
  size_t Begin = 0, End = 0, Scanned = 0;
  bool Exhausted = false;
};

// The length of a leading "@charset "...";" statement in the exact form that browsers honour,
// 0 when the line does not begin with one.
size_t CharsetLength(const char* line, size_t size) {
  static const char Start[] = "@charset \"";
  const size_t start = sizeof(Start) - 1;
  if (size < start + 2 || std::memcmp(line, Start, start) != 0) return 0;
  const void* quote = std::memchr(line + start, '"', size - start);
  if (quote == nullptr) return 0;
  const size_t end = static_cast<const char*>(quote) - line + 1;
  return end < size && line[end] == ';' ? end + 1 : 0;
}

// The output path of an entry's output name: dest, the name's folder, out around its base name.
std::string OutputPath(const TRun& run, const std::string& outName) {
  // Below another folder, an entry or an out with a drive keeps its folders, the drive left out:
  // a drive's colon inside a name is refused or makes a stream of another file. A drive-relative
  // one is the folder the system completes it to.
  std::string outDir = PathGroup(outName, 2);
  if (!run.Dest.empty()) outDir = WithoutDrive(outDir);
  const std::string outPrefix = run.Dest.empty() && outDir.empty() ? run.OutPrefix : WithoutDrive(run.OutPrefix);
  return run.Dest + outDir + outPrefix + PathGroup(outName, 3) + run.OutPostfix;
}

// Minifies one file entry into out. False when the entry failed: a source that is there but
// cannot be read, or an output or a copy that was not written. A missing source is skipped, not
// failed. sourcePath is set first; outPath once out is open.
bool MinifyInto(TRun& run, const std::string& entry, bool listed, TOutputFile& out, std::string& sourcePath,
                std::string& outPath) {
  std::string outName, sourceName;
  SplitEntry(entry, outName, sourceName);
  sourcePath = run.Src + sourceName;

  // A source that is not there is skipped: build scripts list optional sheets. One that is there
  // and cannot be read (a directory is no source file) fails the entry. Source and output are
  // byte streams on every build: the line ends written are those of the source and of the eol
  // setting, never translated (a CR LF end of line would reach a Windows text stream as
  // CR CR LF).
  if (NamesNothing(sourcePath)) {
    LogWarn("File '" + sourcePath + "' does not exist.");
    return true;
  }
  // A named pipe is read as a file is (a generator may write the sheet into it). A device, a
  // socket or a folder is no sheet: a device such as the zero device never ends, and would be
  // read into one line until memory runs out.
  std::ifstream in;
  if (IsReadableSource(sourcePath)) in.open(sourcePath, std::ios::in | std::ios::binary);
  if (!in.is_open() || !in.good()) {
    LogWarn("Reading '" + sourcePath + "' failed.");
    return false;
  }
  // A UTF-16 sheet is refused before its output is touched: read as bytes, its title and line
  // ends would break the two-byte units apart. The bytes looked at go to the reader: a pipe
  // cannot be read twice.
  char head[2] = {0, 0};
  in.read(head, 2);
  const size_t headSize = static_cast<size_t>(in.gcount());
  const bool utf16 = headSize == 2 && ((head[0] == '\xFF' && head[1] == '\xFE') ||
                                       (head[0] == '\xFE' && head[1] == '\xFF'));
  if (utf16) {
    LogWarn("Not minifying '" + sourcePath + "': it is UTF-16 text; save it as UTF-8.");
    return false;
  }
  if (in.bad()) {
    LogWarn("Reading '" + sourcePath + "' failed.");
    return false;
  }

  const std::string path = OutputPath(run, outName);
  const TOutputOpen opened = run.Writes->OpenOutput(out, path, sourcePath);
  if (opened != TOutputOpen::Opened) return opened == TOutputOpen::AlreadyThere;
  outPath = path;

  // The copies go where the output looks for them: below the output file's own folder
  // (out=*/index.css writes build/site/index.css, whose fonts/ is build/site/fonts/).
  const std::string outFolder = FolderOf(path);
  TMinifier minifier(run.Config, sourcePath);
  minifier.Tree = run.Tree;
  // A sheet listed before the run is known; one that could not be (a pipe) is told as it goes.
  if (!listed) minifier.Writes = run.Writes;
  // The output is gathered and written in large blocks.
  const size_t WriteSize = 1 << 16;
  std::string written;
  written.reserve(WriteSize + (WriteSize >> 2));
  std::string chunk;
  std::vector<std::string> copies;
  bool copiesFailed = false;
  // False once a write failed: the rest of the source need not be read.
  auto minify = [&](const char* data, size_t size) {
    minifier.MinifyTo(data, size, written, copies);
    for (const std::string& reference : copies)
      if (!CopyReference(*run.Writes, reference, minifier.Dir, outFolder)) copiesFailed = true;
    copies.clear();
    if (written.size() < WriteSize) return true;
    const bool wrote = out.Write(written.data(), written.size());
    written.clear();
    return wrote;
  };
  auto writeTitle = [&]() {
    if (!run.Title.empty()) written += "/* " + run.Title + " */" + run.Eol;
  };

  TLineReader lines(in, head, headSize);
  const char* line = nullptr;
  size_t size = 0;
  bool ended = false;
  bool first = true;
  bool wrote = true;
  while (wrote && lines.Next(line, size, ended)) {
    if (first) {
      first = false;
      // A byte-order mark stays the first thing in the file: behind the title comment a browser
      // reads it as part of the first selector. So does an @charset statement, which a browser
      // honours only as the sheet's first bytes.
      const char* const ByteOrderMark = "\xEF\xBB\xBF";
      if (size >= 3 && std::memcmp(line, ByteOrderMark, 3) == 0) {
        written.append(line, 3);
        line += 3;
        size -= 3;
      }
      const size_t charset = run.Title.empty() ? 0 : CharsetLength(line, size);
      written.append(line, charset);
      line += charset;
      size -= charset;
      writeTitle();
    }
    // A line that is a chunk of its own is minified where it lies.
    if (chunk.empty() && ended && !minifier.NeedsMore(line, size)) {
      wrote = minify(line, size + 1);
      continue;
    }
    chunk.append(line, size);
    chunk += '\n';
    if (!minifier.NeedsMore(line, size)) {
      wrote = minify(chunk.data(), chunk.size());
      chunk.clear();
    }
  }
  if (first) writeTitle();
  if (wrote && !chunk.empty()) wrote = minify(chunk.data(), chunk.size());
  if (wrote) wrote = out.Write(written.data(), written.size());
  in.close();
  // A source that could not be read to its end gives no output either.
  if (in.bad()) {
    out.Abandon();
    LogWarn("Reading '" + sourcePath + "' failed.");
    return false;
  }
  if (!wrote || !out.Commit()) {
    out.Abandon();
    LogWarn("Writing to '" + outPath + "' failed.");
    return false;
  }
  run.Writes->Wrote(outPath, sourcePath);
  LogInfo(sourcePath + " -> " + outPath);
  return !copiesFailed;
}

// What listing a sheet's references before the run found.
enum class TListed { Listed, NotListed, Failed };

// Tells the run of every file the sheet's references read, before anything is written, read as
// the minifier reads it: chunk by chunk, references in strings and comments, outside the tree or
// naming a web address left alone. Memory holds one chunk and the files found. A sheet that is no
// regular file (a pipe, read once) is not listed here but as it is minified; one that cannot be
// opened fails when it is minified. Failed, with a warning, when the sheet could not be read to its
// end or memory ran out.
TListed ListSheet(const TRun& run, const std::string& sheet) {
  if (!IsRegularFile(sheet)) return TListed::NotListed;
  std::ifstream in(sheet, std::ios::in | std::ios::binary);
  if (!in.is_open()) return TListed::NotListed;
  try {
    TMinifier minifier(run.Config, sheet);
    minifier.Tree = run.Tree;
    TWrites& writes = *run.Writes;
    const std::function<void(const std::string&)> read = [&writes](const std::string& path) { writes.Read(path); };
    const char none = 0;
    TLineReader lines(in, &none, 0);
    const char* line = nullptr;
    size_t size = 0;
    bool ended = false;
    std::string chunk;
    while (lines.Next(line, size, ended)) {
      if (chunk.empty() && ended && !minifier.NeedsMore(line, size)) {
        minifier.ListReferences(line, size + 1, read);
        continue;
      }
      chunk.append(line, size);
      chunk += '\n';
      if (!minifier.NeedsMore(line, size)) {
        minifier.ListReferences(chunk.data(), chunk.size(), read);
        chunk.clear();
      }
    }
    if (!chunk.empty()) minifier.ListReferences(chunk.data(), chunk.size(), read);
  } catch (const std::bad_alloc&) {
    LogWarn("Not minifying '" + sheet + "': memory ran out while its references were listed.");
    return TListed::Failed;
  } catch (...) {
    in.setstate(std::ios::badbit);
  }
  if (in.bad()) {
    LogWarn("Reading '" + sheet + "' failed.");
    return TListed::Failed;
  }
  return TListed::Listed;
}

// Minifies one file entry; false when it failed. Whatever the program sees fail on the way (an
// allocation, say, for a line too long to hold) fails this entry alone, and leaves nothing behind:
// the exception is caught here, so that the stack unwinds and an output never committed goes.
bool MinifyEntry(TRun& run, const std::string& entry, bool listed) {
  TOutputFile out;
  std::string sourcePath, outPath;
  try {
    return MinifyInto(run, entry, listed, out, sourcePath, outPath);
  } catch (...) {
  }
  out.Abandon();
  if (outPath.empty())
    LogWarn("Reading '" + sourcePath + "' failed.");
  else
    LogWarn("Writing to '" + outPath + "' failed.");
  return false;
}

}  // namespace

bool ParseLogMask(const std::string& argument, int& mask) {
  std::istringstream stream(argument);
  stream.imbue(std::locale::classic());
  int value = 0;
  if (!(stream >> value)) return false;
  mask = value;
  return true;
}

int TrimoraMain(int argc, char** argv) {
  if (argc > 1 && argv[1] != nullptr) {
    int mask = 0;
    if (ParseLogMask(argv[1], mask)) {
      SetLogMask(mask);
      LogInfo("Setting log level: " + std::to_string(mask));
    } else {
      std::cerr << "Argument 1 must be a number, has '" << argv[1] << "'" << std::endl;
    }
  }
  return MinifyFiles();
}

int MinifyFiles() {
  TRun run;
  run.Config = TConfig(SettingsFile);
  run.Src = run.Config.Get("src");
  run.Dest = run.Config.Get("dest");
  run.OutPrefix = run.Config.Get("outprefix");
  run.OutPostfix = run.Config.Get("outpostfix");
  run.Title = run.Config.Get("title");
  run.Eol = run.Config.GetEol();
  // The tree holds every folder the settings name for sources: the user's own.
  std::vector<std::string> sheets, outputs;
  for (const std::string& entry : run.Config.GetFiles()) {
    std::string outName, sourceName;
    SplitEntry(entry, outName, sourceName);
    sheets.push_back(run.Src + sourceName);
    outputs.push_back(OutputPath(run, outName));
  }
  run.Tree = ReferenceTree(run.Config, sheets);
  // Every file the run will read is known before anything is written: an output or a copy of one
  // entry cannot replace what a later one reads, nor a copy what a later reference of its own
  // sheet reads.
  TWrites writes(run.Tree.Here, run.Dest, outputs);
  run.Writes = &writes;
  for (const std::string& sheet : sheets) writes.Source(sheet);
  std::vector<TListed> listed;
  listed.reserve(sheets.size());
  for (const std::string& sheet : sheets) listed.push_back(ListSheet(run, sheet));
  // Every entry is tried; the run fails when one of them failed. An entry whose reads are not
  // known is not written: nothing else then keeps its files from the run's writes.
  bool failed = false;
  const std::vector<std::string>& entries = run.Config.GetFiles();
  for (size_t k = 0; k < entries.size(); ++k) {
    if (listed[k] == TListed::Failed)
      failed = true;
    else if (!MinifyEntry(run, entries[k], listed[k] == TListed::Listed))
      failed = true;
  }
  return failed ? 1 : 0;
}
