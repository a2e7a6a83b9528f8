// Whole runs over the folder layouts that build scripts use: where the settings file, the sheets,
// the outputs and the referenced files lie, and which references a sheet may follow.
#include "Driver.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "TrimoraTestSupport.h"
#ifdef _WIN32
#include "../WineHost.h"
#endif

using namespace trimora_test;

namespace {

using TFiles = std::vector<std::pair<std::string, std::string>>;

// One layout: files and links made under a folder of its own ({root} in any text stands for that
// folder's absolute path), trimora.ini in the working folder, and what a run there must leave.
struct TLayout {
  const char* name;
  TFiles files;
  TFiles links;  // link, then the target it holds
  std::string work, ini;
  int status;
  TFiles expect;  // files and their exact bytes afterwards
  std::vector<std::string> absent;
  // The beginnings of the warn lines, in order; separators are compared as "/".
  std::vector<std::string> warnings;
  // When set, the run writes nothing but the files of expect.
  bool only = false;
  TFiles hardlinks = {};  // a second name, then the file it is made for
};

std::string Slashed(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// Every placeholder of the text replaced by its value.
std::string Expanded(std::string text, const TFiles& values) {
  for (const auto& value : values)
    for (size_t at = 0; (at = text.find(value.first, at)) != std::string::npos; at += value.second.size())
      text.replace(at, value.first.size(), value.second);
  return text;
}

// A folder that the run sees as a drive of its own: under wine a drive letter is a link in the
// prefix's dosdevices folder, made for the run and taken away after it. Elsewhere (Linux, or
// Windows itself) Letter() is empty.
class TMappedDrive {
 public:
  explicit TMappedDrive(const fs::path& folder) {
#if defined(_WIN32)
    const std::string c = wine_host::HostName(L"C:\\");
    const size_t at = c.rfind("/dosdevices/");
    const std::string target = wine_host::HostName(folder.wstring());
    if (at == std::string::npos || target.empty()) return;
    for (char letter = 'y'; letter > 'd' && Link.empty(); --letter) {
      const std::string link = c.substr(0, at) + "/dosdevices/" + letter + ":";
      unsigned char st[256];
      if (wine_host::Kernel(6, reinterpret_cast<std::intptr_t>(link.c_str()), reinterpret_cast<std::intptr_t>(st)) == 0)
        continue;  // taken
      if (wine_host::Kernel(88, reinterpret_cast<std::intptr_t>(target.c_str()),
                            reinterpret_cast<std::intptr_t>(link.c_str())) != 0)
        return;
      Link = link;
      Drive = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":";
      NextSecond();
    }
#endif
  }
  ~TMappedDrive() {
#if defined(_WIN32)
    if (Link.empty()) return;
    wine_host::Kernel(87, reinterpret_cast<std::intptr_t>(Link.c_str()), 0);  // unlink
    // A later test's folder may take the inode of this one, which wine would name by this drive.
    NextSecond();
#endif
  }
  const std::string& Letter() const { return Drive; }

 private:
  // Wine reads its drives again once a second: a drive made or taken away counts from the next.
  static void NextSecond() {
    const std::time_t start = std::time(nullptr);
    while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string Link, Drive;
};

class TrimoraLayouts : public ScratchDir {
 protected:
  // Makes the layout in a folder of its own, runs the tool in its working folder and checks the
  // status, the files and the warnings.
  void Check(const TLayout& layout) {
    SCOPED_TRACE(layout.name);
    const fs::path root = Dir / ("layout" + std::to_string(++Count));
    const std::string rootText = root.string();
    // {bare}: the root without its drive; {drive}: the folder Drive, as a drive on Windows.
    const std::string bare = PathSeparator[0] == '\\' && rootText.size() > 2 && rootText[1] == ':' ? rootText.substr(2) : rootText;
    TFiles values{{"{root}", rootText}, {"{bare}", bare}, {"{bare/}", Slashed(bare)}};
    // Names may hold {bare/} too: a file below a folder that spells the root's path.
    for (const auto& file : layout.files) WriteFile(root / Expanded(file.first, values), Expanded(file.second, values));
    for (const auto& link : layout.links) {
      fs::create_directories((root / link.first).parent_path());
      std::error_code ec;
      fs::create_directory_symlink(link.second, root / link.first, ec);
      if (ec) {
        std::cout << "skipped, no links here: " << layout.name << "\n";
        return;
      }
    }
    for (const auto& link : layout.hardlinks) {
      std::error_code ec;
      fs::create_directories((root / link.first).parent_path());
      fs::create_hard_link(root / link.second, root / link.first, ec);
      if (ec) {
        std::cout << "skipped, no hard links here: " << layout.name << "\n";
        return;
      }
    }
    fs::path work = root / layout.work;
    std::unique_ptr<TMappedDrive> drive;
    if (!Drive.empty()) {
      fs::create_directories(root / Drive);
      if (PathSeparator[0] == '\\') {
        drive.reset(new TMappedDrive(root / Drive));
        if (drive->Letter().empty()) {
          std::cout << "skipped, no drive of a folder's own here: " << layout.name << "\n";
          return;
        }
        values.push_back({"{drive}", drive->Letter()});
        // The working folder as the drive alone names it, and what a path written in full on the
        // drive keeps under dest: its folders, the drive left out.
        values.push_back({"{here:}", drive->Letter()});
        values.push_back({"{completed}", "proj/w/"});
        values.push_back({"{under}", ""});
        if (layout.work.compare(0, Drive.size(), Drive) == 0) {
          const size_t rest = layout.work.find('/', Drive.size());
          work = drive->Letter() + PathSeparator + (rest == std::string::npos ? "" : Native(layout.work.substr(rest + 1)));
        }
      } else {
        values.push_back({"{drive}", (root / Drive).string()});
        values.push_back({"{here:}", ""});
        values.push_back({"{completed}", ""});
        values.push_back({"{under}", (root / Drive).relative_path().generic_string() + "/"});
      }
    }
    // A second drive, whose current folder is set as cmd's "cd /d" sets it: under Windows in the
    // environment variable "=X:" that the system completes X:'s paths by.
    std::unique_ptr<TMappedDrive> other;
    std::string otherVariable;
    if (!Other.empty()) {
      fs::create_directories(root / Other / OtherCurrent);
      other.reset(new TMappedDrive(root / Other));
      if (other->Letter().empty()) {
        std::cout << "skipped, no second drive of a folder's own here: " << layout.name << "\n";
        return;
      }
      values.push_back({"{other}", other->Letter()});
#ifdef _WIN32
      otherVariable = "=" + other->Letter();
      SetEnvironmentVariableA(otherVariable.c_str(), (other->Letter() + PathSeparator + Native(OtherCurrent)).c_str());
#endif
    }
    // A sheet may name the drive too, known only now.
    for (const auto& file : layout.files)
      if (file.second.find("{drive}") != std::string::npos || file.second.find("{here:}") != std::string::npos)
        WriteFile(root / Expanded(file.first, values), Expanded(file.second, values));
    fs::create_directories(root / layout.work);
    WriteFile(root / layout.work / "trimora.ini", Expanded(layout.ini, values));
    fs::current_path(work);
    std::string out;
    {
      Console console;
      std::string program = "trimora";
      char* argv[] = {&program[0], nullptr};
      EXPECT_EQ(TrimoraMain(1, argv), layout.status);
      out = console.Stdout();
    }
#ifdef _WIN32
    if (!otherVariable.empty()) SetEnvironmentVariableA(otherVariable.c_str(), nullptr);
#endif
    fs::current_path(Dir);
    std::vector<std::string> warnings;
    for (size_t at = 0, end; at < out.size(); at = end + 1) {
      end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      if (out.compare(at, 7, "[warn] ") == 0) warnings.push_back(Slashed(out.substr(at, end - at)));
    }
    // The files are still looked at when the warnings differ: what a run wrote must be seen, and
    // taken away below where it has a drive's colon inside its name.
    EXPECT_EQ(warnings.size(), layout.warnings.size()) << out;
    for (size_t k = 0; k < warnings.size() && warnings.size() == layout.warnings.size(); ++k) {
      const std::string start = "[warn] " + Slashed(Expanded(layout.warnings[k], values));
      EXPECT_EQ(warnings[k].compare(0, start.size(), start), 0) << warnings[k];
    }
    std::vector<std::string> expected;
    for (const auto& file : layout.expect) {
      const std::string name = Expanded(file.first, values);
      expected.push_back(name);
      EXPECT_TRUE(fs::is_regular_file(root / name)) << name;
      EXPECT_EQ(ReadFile(root / name), Expanded(file.second, values)) << name;
    }
    for (const std::string& name : layout.absent) EXPECT_FALSE(fs::exists(root / Expanded(name, values))) << name;
    // No run writes a name with a drive's colon inside it: Windows refuses it or makes it a stream
    // of another file. The walk is by hand: a name "Y:" joined to its folder would be the drive.
    std::vector<std::string> folders{""};
    std::vector<fs::path> colons;
    while (!folders.empty()) {
      const std::string folder = folders.back();
      const fs::path at = folder.empty() ? root : root / folder;
      folders.pop_back();
      for (const auto& entry : fs::directory_iterator(at)) {
        // A name "Y:" joined to its folder is the drive: the entry's path is the name itself.
        const bool drive = entry.path().parent_path() != at;
        const std::string name = drive ? entry.path().string() : entry.path().filename().string();
        if (drive || name.find(':') != std::string::npos) {
          ADD_FAILURE() << "a drive's colon inside a name: " << folder << "/" << name;
          // Taken away by its literal name, so that the scratch folder can go.
          colons.push_back(PathSeparator[0] == '\\' ? fs::path("\\\\?\\" + fs::path(at).make_preferred().string() + "\\" + name)
                                                     : entry.path());
          continue;
        }
        const std::string path = folder.empty() ? name : folder + "/" + name;
        if (entry.is_directory()) {
          if (!entry.is_symlink()) folders.push_back(path);
          continue;
        }
        if (!layout.only) continue;
        bool known = path == (layout.work.empty() ? "" : layout.work + "/") + "trimora.ini";
        for (const auto& file : layout.files) known = known || path == Expanded(file.first, values);
        for (const auto& link : layout.hardlinks) known = known || path == link.first;
        for (const std::string& file : expected) known = known || path == file;
        EXPECT_TRUE(known) << "written where no output looks: " << path;
      }
    }
    for (const fs::path& colon : colons) {
      std::error_code ec;
      fs::remove_all(colon, ec);
    }
  }
  int Count = 0;
  // A folder of the layouts that the runs see as a drive of its own ({drive}); on Linux, where
  // there are no drives, {drive} is its absolute path.
  std::string Drive;
  // Windows: a folder of the layouts seen as a second drive ({other}), and the folder below it
  // that is that drive's current folder.
  std::string Other, OtherCurrent;
};

const char* const Png = ".a{b:url(img/a.png)}\n";
const char* const Embedded = ".a{b:url(data:image/png;base64,b2s=)}\n";
const char* const Icons = "@font-face{src:url('../fonts/x.eot?#iefix'),url(../fonts/x.woff2)}\n";

}  // namespace

TEST_F(TrimoraLayouts, OrdinaryLayoutsEmbedAndCopyWhereTheSheetLooks) {
  const TFiles iconPackage = {{"pkg/css/icons.css", Icons}, {"pkg/fonts/x.eot", "eot"}, {"pkg/fonts/x.woff2", "woff2"}};
  const TFiles copiedIcons = {{"public/css/icons.min.css", Icons}, {"public/fonts/x.eot", "eot"}, {"public/fonts/x.woff2", "woff2"}};
  const TLayout layouts[] = {
      // Regression: the copies beside a destination outside the working folder were refused
      // ("the target lies outside the tree") and the run failed.
      {"icon fonts, dest outside the working folder", iconPackage, {}, "pkg",
       "title=\nsrc=css/\ndest=../public/css/\nfiles=icons.css\n", 0, copiedIcons, {}, {}},
      {"icon fonts, dest absolute and outside", iconPackage, {}, "pkg",
       "title=\nsrc=css/\ndest={root}/public/css/\nfiles=icons.css\n", 0, copiedIcons, {}, {}},
      // Regression: with the settings in a build folder every reference gave "Failed to open".
      {"settings in a build folder",
       {{"web/css/site.css", ".a{b:url(img/a.png)}@font-face{src:url(fonts/f.woff2)}\n"},
        {"web/css/img/a.png", "ok"}, {"web/css/fonts/f.woff2", "font"}},
       {}, "build", "title=\nsrc=../web/css/\ndest=../dist/\nfiles=site.css\n", 0,
       {{"dist/site.min.css", ".a{b:url(data:image/png;base64,b2s=)}\n@font-face{src:url(fonts/f.woff2)}\n"},
        {"dist/fonts/f.woff2", "font"}},
       {}, {}},
      // Regression: the fonts of a package linked into node_modules were not copied.
      {"workspace package linked into node_modules",
       {{"packages/ui/css/ui.css", "@font-face{src:url(../fonts/u.woff2)}\n"}, {"packages/ui/fonts/u.woff2", "ui"}},
       {{"app/node_modules/ui", "../../packages/ui"}}, "app",
       "title=\ndest=dist/\nfiles=css/ui.css=node_modules/ui/css/ui.css\n", 0,
       {{"app/dist/css/ui.min.css", "@font-face{src:url(../fonts/u.woff2)}\n"}, {"app/dist/fonts/u.woff2", "ui"}}, {}, {}},
      // Regression: an absolute entry with an empty dest was refused as outside the destination.
      {"absolute entry, empty dest", {{"web/css/site.css", Png}, {"web/css/img/a.png", "ok"}}, {}, "build",
       "title=\nfiles={root}/web/css/site.css\n", 0, {{"web/css/site.min.css", Embedded}}, {}, {}},
      {"src and dest side by side",
       {{"css/site.css", ".a{b:url(img/a.png)}@font-face{src:url(fonts/f.woff2)}\n"}, {"css/img/a.png", "ok"},
        {"css/fonts/f.woff2", "font"}},
       {}, "", "title=\nsrc=css/\ndest=min/\nfiles=site.css\n", 0,
       {{"min/site.min.css", ".a{b:url(data:image/png;base64,b2s=)}\n@font-face{src:url(fonts/f.woff2)}\n"},
        {"min/fonts/f.woff2", "font"}},
       {}, {}},
      {"path set", {{"site/css/site.css", Icons}, {"site/fonts/x.eot", "eot"}, {"site/fonts/x.woff2", "woff2"}}, {}, "",
       "title=\npath=site/\nsrc=css/\ndest=min/css/\nfiles=site.css\n", 0,
       {{"site/min/css/site.min.css", Icons}, {"site/min/fonts/x.eot", "eot"}, {"site/min/fonts/x.woff2", "woff2"}}, {}, {}},
      {"src=./ with several entries",
       {{"a.css", "@font-face{src:url(f.woff2)}\n"}, {"sub/b.css", "@font-face{src:url(../f.woff2)}\n"}, {"f.woff2", "f"}},
       {}, "", "title=\nsrc=./\ndest=out/\nfiles=a.css, sub/b.css\n", 0,
       {{"out/a.min.css", "@font-face{src:url(f.woff2)}\n"}, {"out/sub/b.min.css", "@font-face{src:url(../f.woff2)}\n"},
        {"out/f.woff2", "f"}, {"f.woff2", "f"}},
       {}, {}},
      {"dest inside src", {{"css/site.css", Icons}, {"fonts/x.eot", "eot"}, {"fonts/x.woff2", "woff2"}}, {}, "",
       "title=\nsrc=css/\ndest=css/min/\nfiles=site.css\n", 0,
       {{"css/min/site.min.css", Icons}, {"css/fonts/x.eot", "eot"}, {"css/fonts/x.woff2", "woff2"}}, {}, {}},
      {"icon fonts, dest inside the working folder", iconPackage, {}, "",
       "title=\nsrc=pkg/css/\ndest=out/css/\nfiles=icons.css\n", 0,
       {{"out/css/icons.min.css", Icons}, {"out/fonts/x.eot", "eot"}, {"out/fonts/x.woff2", "woff2"}}, {}, {}},
  };
  for (const TLayout& layout : layouts) Check(layout);
}

TEST_F(TrimoraLayouts, ReferencesOutsideTheTreeAreRefusedAndTheRunGoesOn) {
  const std::string refused = "' referenced in 'css/site.css': the file lies outside the tree '";
  const TLayout layouts[] = {
      // Regression: a refusal read "Failed to open", as if the file were missing, and gave no
      // hint of path; a missing file keeps that warning.
      {"a sheet climbing out of the tree",
       {{"secret.png", "s"}, {"fonts/x.woff2", "x"},
        {"site/css/site.css", ".a{b:url(../../secret.png)}@font-face{src:url(../../fonts/x.woff2)}.c{d:url(img/no.png)}\n"}},
       {}, "site", "title=\nsrc=css/\ndest=out/css/\nfiles=site.css\n", 0,
       {{"site/out/css/site.min.css",
         ".a{b:url(../../secret.png)}\n@font-face{src:url(../../fonts/x.woff2)}\n.c{d:url(img/no.png)}\n"}},
       {"site/fonts"},
       {"Not following '../../secret.png" + refused + "{root}/site'; path in trimora.ini widens the tree.",
        "Not following '../../fonts/x.woff2" + refused, "Failed to open 'img/no.png' referenced in 'css/site.css'"}},
      {"an absolute path outside the tree", {{"secret.png", "s"}, {"site/site.css", ".a{b:url({root}/secret.png)}\n"}},
       {}, "site", "title=\nfiles=site.css\n", 0, {{"site/site.min.css", ".a{b:url({root}/secret.png)}\n"}}, {},
       {"Not following '{root}/secret.png' referenced in 'site.css': the file lies outside the tree '{root}/site'"}},
      // Regression: the working folder reached through a link and the settings' absolute entry
      // spelled through it were joined as two folders, and their common ancestor became the tree.
      {"a working folder reached through a link",
       {{"secret.png", "s"}, {"real/proj/css/site.css", ".a{b:url(../../../secret.png)}\n"}}, {{"lnk", "real"}},
       "lnk/proj", "title=\nfiles={root}/lnk/proj/css/site.css\n", 0,
       {{"real/proj/css/site.min.css", ".a{b:url(../../../secret.png)}\n"}}, {},
       {"Not following '../../../secret.png' referenced in '{root}/lnk/proj/css/site.css': the file lies outside the "
        "tree '{root}/lnk/proj'"}},
      // Widened by path, the same sheet reaches the file.
      {"path widens the tree",
       {{"secret.png", "s"}, {"site/css/site.css", ".a{b:url(../../secret.png)}\n"}}, {}, "site",
       "title=\npath=../\nsrc=site/css/\ndest=site/out/\nfiles=site.css\n", 0,
       {{"site/out/site.min.css", ".a{b:url(data:image/png;base64,cw==)}\n"}}, {}, {}},
      // The font already lies where the output refers to it: it is not copied onto itself.
      {"a copy onto its own source", {{"css/all.css", "@font-face{src:url(../webfonts/f.woff2)}\n"}, {"webfonts/f.woff2", "font"}},
       {}, "", "title=\nsrc=css/\ndest=min/\nfiles=all.css\n", 0,
       {{"webfonts/f.woff2", "font"}, {"min/all.min.css", "@font-face{src:url(../webfonts/f.woff2)}\n"}}, {}, {}},
      {"an output onto its own source", {{"site.css", "a { b : c }\n"}}, {}, "", "out=*.css\nfiles=site.css\n", 1,
       {{"site.css", "a { b : c }\n"}}, {}, {"Not writing 'site.css': it is the source file itself."}},
  };
  for (const TLayout& layout : layouts) Check(layout);
}

namespace {

// PWD taken away while it lives, as in cmd or PowerShell, where it is not set.
class TNoShellFolder {
 public:
  TNoShellFolder() {
    const char* pwd = std::getenv("PWD");
    Had = pwd != nullptr;
    if (Had) Old = pwd;
    Set(nullptr);
  }
  ~TNoShellFolder() { Set(Had ? Old.c_str() : nullptr); }

 private:
  static void Set(const char* value) {
#ifdef _WIN32
    _putenv_s("PWD", value ? value : "");
#else
    if (value)
      setenv("PWD", value, 1);
    else
      unsetenv("PWD");
#endif
  }
  bool Had = false;
  std::string Old;
};

const TFiles IconPackage = {{"w/node_modules/icons/css/icons.css", Icons},
                            {"w/node_modules/icons/fonts/x.eot", "eot"},
                            {"w/node_modules/icons/fonts/x.woff2", "woff2"}};
const TFiles IconsCopied = {{"w/public/css/icons.min.css", Icons}, {"w/public/fonts/x.eot", "eot"},
                            {"w/public/fonts/x.woff2", "woff2"}};

}  // namespace

TEST_F(TrimoraLayouts, AFolderWithoutADriveIsTheSameFolderAsWithIt) {
  // Regression (Windows): a folder written without its drive and the working folder made two
  // parts of the tree, and the fonts beside css/ were refused. On Linux {bare} is the root itself.
  TNoShellFolder noPwd;
  const TLayout layouts[] = {
      {"src without a drive, written with \\", IconPackage, {}, "w",
       "title=\nsrc={bare}\\w\\node_modules\\icons\\css\\\ndest=public\\css\\\nfiles=icons.css\n", 0, IconsCopied, {}, {}},
      {"src without a drive, written with /", IconPackage, {}, "w",
       "title=\nsrc={bare/}/w/node_modules/icons/css/\ndest=public/css/\nfiles=icons.css\n", 0, IconsCopied, {}, {}},
      {"an entry without a drive", IconPackage, {}, "w",
       "title=\ndest=public/\nfiles=css/icons.css={bare/}/w/node_modules/icons/css/icons.css\n", 0, IconsCopied, {}, {}},
      {"src with its drive", IconPackage, {}, "w",
       "title=\nsrc={root}/w/node_modules/icons/css/\ndest=public/css/\nfiles=icons.css\n", 0, IconsCopied, {}, {}},
      {"a sheet climbing out of the tree, src without a drive",
       {{"secret.png", "s"}, {"w/css/site.css", ".a{b:url(../../secret.png)}\n"}}, {}, "w",
       "title=\nsrc={bare}/w/css/\ndest=out/\nfiles=site.css\n", 0, {{"w/out/site.min.css", ".a{b:url(../../secret.png)}\n"}},
       {}, {"Not following '../../secret.png' referenced in '{bare}/w/css/site.css': the file lies outside the tree '{root}/w';"}},
  };
  for (const TLayout& layout : layouts) Check(layout);
}

TEST_F(TrimoraLayouts, FoldersOnTwoDrivesMakeTheTreeTheRootOfEach) {
  // Regression (Windows): a package on another drive than the settings made a part of the tree
  // of its own, and its fonts beside css/ were refused. On Linux the package's folder lies far
  // from the settings, and the tree is the folder they share.
  TNoShellFolder noPwd;
  Drive = "y";
  const TFiles package = {{"y/pkg/css/icons.css", Icons}, {"y/pkg/fonts/x.eot", "eot"}, {"y/pkg/fonts/x.woff2", "woff2"}};
  const TFiles copied = {{"w/public/css/icons.min.css", Icons}, {"w/public/fonts/x.eot", "eot"},
                         {"w/public/fonts/x.woff2", "woff2"}};
  const TLayout layouts[] = {
      {"src on another drive", package, {}, "w", "title=\nsrc={drive}\\pkg\\css\\\ndest=public\\css\\\nfiles=icons.css\n", 0,
       copied, {}, {}},
      {"an entry on another drive", package, {}, "w",
       "title=\ndest=public/\nfiles=css/icons.css={drive}/pkg/css/icons.css\n", 0, copied, {}, {}},
      // All on the one drive, under one project folder: the tree is that folder, not the drive.
      {"a sheet climbing out of the tree on its drive",
       {{"y/secret.png", "s"}, {"y/site/css/site.css", ".a{b:url(../../secret.png)}\n"}}, {}, "y/site",
       "title=\nsrc={drive}/site/css/\ndest=out/\nfiles=site.css\n", 0,
       {{"y/site/out/site.min.css", ".a{b:url(../../secret.png)}\n"}}, {},
       {"Not following '../../secret.png' referenced in '{drive}/site/css/site.css': the file lies outside the tree "
        "'{drive}/site';"}},
  };
  for (const TLayout& layout : layouts) Check(layout);
}

TEST_F(TrimoraLayouts, TheShippedExampleWritesIntoTheBuildTree) {
  const fs::path examples = fs::path(Reachable(ORVANO_TEST_DATA)) / ".." / ".." / "examples";
  const std::string ini = ReadFile(examples / "trimora.ini");
  const std::string sheet = ReadFile(examples / "css/site.css");
  const std::string svg = ReadFile(examples / "css/img/stripe.svg");
  const std::string font = ReadFile(examples / "css/fonts/orvano-sample.woff2");
  ASSERT_FALSE(font.empty());
  ASSERT_NE(sheet.find("url(\"fonts/"), std::string::npos);
  Check({"the shipped example",
         {{"examples/css/site.css", sheet}, {"examples/css/img/stripe.svg", svg},
          {"examples/css/fonts/orvano-sample.woff2", font}},
         {}, "examples", ini, 0, {{"build/trimora-example/fonts/orvano-sample.woff2", font}}, {}, {}});
  const std::string out = ReadFile(Dir / "layout1/build/trimora-example/site.min.css");
  EXPECT_NE(out.find("url(\"fonts/orvano-sample.woff2\")"), std::string::npos);
  EXPECT_NE(out.find("url(data:image/svg+xml;base64,"), std::string::npos);

  // Regression: with its font moved beside css/, as icon packages keep them, the copy to
  // build/fonts/, where the minified sheet looks, was refused and the run failed.
  std::string moved = sheet;
  moved.replace(moved.find("url(\"fonts/"), 11, "url(\"../fonts/");
  Check({"the shipped example, fonts beside css",
         {{"examples/css/site.css", moved}, {"examples/css/img/stripe.svg", svg},
          {"examples/fonts/orvano-sample.woff2", font}},
         {}, "examples", ini, 0, {{"build/fonts/orvano-sample.woff2", font}}, {}, {}});
  EXPECT_NE(ReadFile(Dir / "layout2/build/trimora-example/site.min.css").find("url(\"../fonts/orvano-sample.woff2\")"),
            std::string::npos);
}

TEST_F(TrimoraLayouts, AFolderNamedByItsDriveAloneIsTheFolderTheSystemCompletesItTo) {
  // Regression (Windows): a folder written with its drive and no separator after it
  // (Y:node_modules\icons\css\, below the drive's current folder) made the tree 'Y:\', 'Y:': the
  // package's image and fonts were refused, and another sheet of the run could embed any file of
  // the drive. An entry with a drive wrote its output and copies under public\Y:\..., a drive's
  // colon inside a folder's name. The drive-relative spelling is the folder the system completes
  // it to; on Linux {here:} is empty, and the same rows name the folders relative to the working
  // folder.
  TNoShellFolder noPwd;
  Drive = "y";
  const std::string sheet = "@font-face{src:url('../fonts/x.eot?#iefix'),url(../fonts/x.woff2)}.p{b:url(img/p.png)}\n";
  const TFiles package = {{"y/proj/w/node_modules/icons/css/icons.css", sheet},
                          {"y/proj/w/node_modules/icons/css/img/p.png", "png"},
                          {"y/proj/w/node_modules/icons/fonts/x.eot", "eot"},
                          {"y/proj/w/node_modules/icons/fonts/x.woff2", "woff2"},
                          {"y/secret.txt", "secret"}};
  const std::string minified = "@font-face{src:url('../fonts/x.eot?#iefix'),url(../fonts/x.woff2)}\n.p{b:url(img/p.png)}\n";
  // Outputs and copies below a folder of the working folder.
  auto under = [&](const std::string& folder) {
    return TFiles{{"y/proj/w/" + folder + "css/icons.min.css", minified},
                  {"y/proj/w/" + folder + "css/img/p.png", "png"},
                  {"y/proj/w/" + folder + "fonts/x.eot", "eot"},
                  {"y/proj/w/" + folder + "fonts/x.woff2", "woff2"}};
  };
  const std::string settings = "title=\nimages=0\n";
  const TLayout layouts[] = {
      {"src by its drive alone", package, {}, "y/proj/w",
       settings + "src={here:}node_modules\\icons\\css\\\ndest=public\\css\\\nfiles=icons.css\n", 0, under("public/"), {}, {},
       true},
      {"src in full", package, {}, "y/proj/w",
       settings + "src={drive}\\proj\\w\\node_modules\\icons\\css\\\ndest=public\\css\\\nfiles=icons.css\n", 0,
       under("public/"), {}, {}, true},
      {"path by its drive alone", package, {}, "y/proj/w",
       settings + "path={here:}node_modules/icons/\nsrc=css/\ndest=min/css/\nfiles=icons.css\n", 0,
       under("node_modules/icons/min/"), {}, {}, true},
      {"path in full", package, {}, "y/proj/w",
       settings + "path={drive}/proj/w/node_modules/icons/\nsrc=css/\ndest=min/css/\nfiles=icons.css\n", 0,
       under("node_modules/icons/min/"), {}, {}, true},
      {"an entry by its drive alone", package, {}, "y/proj/w",
       settings + "dest=public/\nfiles=css/icons.css={here:}node_modules\\icons\\css\\icons.css\n", 0, under("public/"), {},
       {}, true},
      {"an entry in full", package, {}, "y/proj/w",
       settings + "dest=public/\nfiles=css/icons.css={drive}/proj/w/node_modules/icons/css/icons.css\n", 0,
       under("public/"), {}, {}, true},
      // An entry that is its own output's name keeps its folders under dest, the drive left out.
      {"an entry with a drive as the output's name", package, {}, "y/proj/w",
       settings + "dest=public/\nfiles={drive}\\proj\\w\\node_modules\\icons\\css\\icons.css\n", 0,
       under("public/{under}proj/w/node_modules/icons/"), {}, {}, true},
      {"an entry by its drive alone as the output's name", package, {}, "y/proj/w",
       settings + "dest=public/\nfiles={here:}node_modules\\icons\\css\\icons.css\n", 0,
       under("public/{completed}node_modules/icons/"), {}, {}, true},
      // With no dest it is written beside its source.
      {"an entry by its drive alone, no dest", package, {}, "y/proj/w",
       settings + "files={here:}node_modules\\icons\\css\\icons.css\n", 0,
       {{"y/proj/w/node_modules/icons/css/icons.min.css", minified}}, {}, {}, true},
      // Another sheet of the run climbs to the drive's root: refused, as with the folder in full.
      {"a sheet climbing to the drive's root",
       {{"y/proj/w/site.css", ".s{b:url(../../secret.txt)}\n.t{b:url({here:}../../secret.txt)}\n"}, package[0], package[4]},
       {}, "y/proj/w", "title=\nfiles=site.css {here:}node_modules\\icons\\css\\icons.css\n", 0,
       {{"y/proj/w/site.min.css", ".s{b:url(../../secret.txt)}\n.t{b:url({here:}../../secret.txt)}\n"},
        {"y/proj/w/node_modules/icons/css/icons.min.css",
         "@font-face{src:url('../fonts/x.eot?#iefix'),url(../fonts/x.woff2)}\n.p{b:url(img/p.png)}\n"}},
       {},
       {"Not following '../../secret.txt' referenced in 'site.css': the file lies outside the tree '{drive}/proj/w';",
        "Not following '{here:}../../secret.txt' referenced in 'site.css': the file lies outside the tree '{drive}/proj/w';",
        "Failed to open 'img/p.png'"},
       true},
      {"a sheet climbing to the drive's root, src by its drive alone",
       {{"y/proj/w/css/site.css", ".s{b:url(../../../secret.txt)}\n"}, package[4]}, {}, "y/proj/w",
       "title=\nsrc={here:}css\\\ndest=out\\\nfiles=site.css\n", 0,
       {{"y/proj/w/out/site.min.css", ".s{b:url(../../../secret.txt)}\n"}}, {},
       {"Not following '../../../secret.txt' referenced in '{here:}css/site.css': the file lies outside the tree '{drive}/proj/w';"},
       true},
  };
  for (const TLayout& layout : layouts) Check(layout);
}

namespace {

const char* const TwoFonts = "@font-face{src:url(fonts/a.woff2)}\n@font-face{src:url(../fonts/a.woff2)}\n";
const char* const Font = "@font-face{src:url(fonts/a.woff2)}\n";
// A copy to css/min/../fonts/ (dest=css/min/), then a reference that reads that place.
const char* const LaterReads = "@font-face{src:url(../fonts/a.woff2)}\n@font-face{src:url(fonts/a.woff2)}\n";

}  // namespace

TEST_F(TrimoraLayouts, NoOutputOrCopyReplacesAFileTheRunReads) {
  // Regression: an output whose folders were not made yet replaced its own source on the first
  // run (the check asked the system whether two existing files were one, before the folders on
  // the way were made), and one replaced the source of a later entry; a copy replaced the font
  // that another reference of the run reads, without a word. Each is refused, the file left as it
  // was, and the run fails. (TrimoraRun.AnOutputOntoItsSourceIsRefusedOnTheFirstRunAsOnTheSecond
  // has the outputs onto their own source through folders not made yet.)
  const std::string sheet = "/* c */\na { b : c }\n";
  const TFiles fonts = {{"css/site.css", TwoFonts}, {"css/fonts/a.woff2", "A"}, {"fonts/a.woff2", "B"}};
  const TLayout layouts[] = {
      // Sources are known before the first entry is written.
      {"an output onto a later entry's source", {{"css/a.css", "a { b : c }\n"}, {"css/b.css", sheet}}, {}, "",
       "title=\nsrc=css/\ndest=css/\nout=*.css\n[files]\nb.css=a.css\nc.css=b.css\n", 1,
       {{"css/b.css", sheet}, {"css/c.css", "a{b:c }\n"}}, {},
       {"Not writing 'css/b.css': it would replace 'css/b.css', which the run reads."}, true},
      {"a copy onto a file another reference reads, dest inside src", fonts, {}, "",
       "title=\nsrc=css/\ndest=css/min/\nfiles=site.css\n", 1,
       {{"css/min/site.min.css", TwoFonts}, {"css/min/fonts/a.woff2", "A"}, {"css/fonts/a.woff2", "A"}, {"fonts/a.woff2", "B"}},
       {},
       {"Not copying 'css/../fonts/a.woff2' to 'css/min/../fonts/a.woff2': it would replace 'css/fonts/a.woff2', which the "
        "run reads."},
       true},
      // The copy comes before the reference that reads its place: every reference is known first.
      {"a copy onto a file a later reference reads",
       {{"css/site.css", LaterReads},
        {"css/fonts/a.woff2", "A"}, {"fonts/a.woff2", "B"}},
       {}, "", "title=\nsrc=css/\ndest=css/min/\nfiles=site.css\n", 1,
       {{"css/min/fonts/a.woff2", "A"}, {"css/fonts/a.woff2", "A"}, {"fonts/a.woff2", "B"},
        {"css/min/site.min.css", LaterReads}},
       {}, {"Not copying 'css/../fonts/a.woff2' to 'css/min/../fonts/a.woff2': it would replace 'css/fonts/a.woff2'"}, true},
      // The neighbours: where the place holds no file yet, the copy makes it and the later
      // reference reads it; on the next run the file is there with the same bytes, and stays.
      {"a copy onto a place a later reference reads, first run",
       {{"css/site.css", LaterReads}, {"fonts/a.woff2", "B"}},
       {}, "", "title=\nsrc=css/\ndest=css/min/\nfiles=site.css\n", 0,
       {{"css/min/fonts/a.woff2", "B"}, {"css/fonts/a.woff2", "B"}, {"fonts/a.woff2", "B"},
        {"css/min/site.min.css", LaterReads}},
       {}, {}, true},
      {"a copy onto a place a later reference reads, second run",
       {{"css/site.css", LaterReads},
        {"css/fonts/a.woff2", "B"}, {"fonts/a.woff2", "B"}},
       {}, "", "title=\nsrc=css/\ndest=css/min/\nfiles=site.css\n", 0,
       {{"css/min/fonts/a.woff2", "B"}, {"css/fonts/a.woff2", "B"}, {"fonts/a.woff2", "B"},
        {"css/min/site.min.css", LaterReads}},
       {}, {}, true},
      {"a copy onto a file a later sheet reads",
       {{"css/one.css", "@font-face{src:url(../fonts/a.woff2)}\n"}, {"css/two.css", Font}, {"css/fonts/a.woff2", "A"},
        {"fonts/a.woff2", "B"}},
       {}, "", "title=\nsrc=css/\ndest=css/min/\nfiles=one.css two.css\n", 1,
       {{"css/min/one.min.css", "@font-face{src:url(../fonts/a.woff2)}\n"}, {"css/min/two.min.css", Font},
        {"css/min/fonts/a.woff2", "A"}, {"css/fonts/a.woff2", "A"}, {"fonts/a.woff2", "B"}},
       {}, {"Not copying 'css/../fonts/a.woff2' to 'css/min/../fonts/a.woff2': it would replace 'css/fonts/a.woff2'"}, true},
      {"a copy onto a file another reference reads, out=*/index.css", fonts, {}, "",
       "title=\nsrc=css/\ndest=css/\nout=*/index.css\nfiles=site.css\n", 1,
       {{"css/site/index.css", TwoFonts}, {"css/site/fonts/a.woff2", "A"}, {"css/fonts/a.woff2", "A"}, {"fonts/a.woff2", "B"}},
       {},
       {"Not copying 'css/../fonts/a.woff2' to 'css/site/../fonts/a.woff2': it would replace 'css/fonts/a.woff2', which "
        "the run reads."},
       true},
      // The ordinary neighbour: dest inside src, the package's fonts beside css/ copied below it.
      {"a copy where no sheet reads, dest inside src", {{"css/site.css", Icons}, {"fonts/x.eot", "eot"}, {"fonts/x.woff2", "woff2"}},
       {}, "", "title=\nsrc=css/\ndest=css/min/\nfiles=site.css\n", 0,
       {{"css/min/site.min.css", Icons}, {"css/fonts/x.eot", "eot"}, {"css/fonts/x.woff2", "woff2"}}, {}, {}, true},
  };
  for (const TLayout& layout : layouts) Check(layout);
}

TEST_F(TrimoraLayouts, CopiesLandOnlyInsideTheFoldersTheRunWritesTo) {
  // Regression: a sheet's text sent a copy anywhere the process may write. A leading "/" was
  // read below the sheet's folder but written at that absolute path when the output's folder was
  // the working folder ({bare/} spells the root's own path, so that such a write lands in it);
  // a reference climbing above the working folder with dest empty was copied there. A leading "/"
  // is written below the output's folder; a copy outside the working folder, dest and the
  // outputs' folders is left with a warning, as a reference outside the tree is, and the run
  // goes on.
  const TLayout layouts[] = {
      {"a leading / with dest empty",
       {{"w/css/site.css", "@font-face{src:url({bare/}/abs/x.woff2)}\n"}, {"w/css{bare/}/abs/x.woff2", "x"}}, {}, "w",
       "title=\nsrc=css/\nfiles=site.css\n", 0,
       {{"w/site.min.css", "@font-face{src:url({bare/}/abs/x.woff2)}\n"}, {"w{bare/}/abs/x.woff2", "x"}}, {"abs"}, {}, true},
      // The ordinary neighbour: a leading / below a dest.
      {"a leading / below a dest",
       {{"w/css/site.css", "@font-face{src:url({bare/}/abs/x.woff2)}\n"}, {"w/css{bare/}/abs/x.woff2", "x"}}, {}, "w",
       "title=\nsrc=css/\ndest=out/\nfiles=site.css\n", 0,
       {{"w/out/site.min.css", "@font-face{src:url({bare/}/abs/x.woff2)}\n"}, {"w/out{bare/}/abs/x.woff2", "x"}}, {"abs"}, {},
       true},
      {"a reference climbing above the working folder with dest empty",
       {{"p/q/w/css/sub/deep/site.css", "@font-face{src:url(../../../fonts/x.woff2)}\n"}, {"p/q/w/fonts/x.woff2", "x"}}, {},
       "p/q/w", "title=\nsrc=css/sub/deep/\nfiles=site.css\n", 0,
       {{"p/q/w/site.min.css", "@font-face{src:url(../../../fonts/x.woff2)}\n"}}, {"fonts", "p/fonts"},
       {"Not copying 'css/sub/deep/../../../fonts/x.woff2' to '../../../fonts/x.woff2': it lies outside the folders the run "
        "writes to '{root}/p/q/w'; dest in trimora.ini widens them."},
       true},
      // The ordinary neighbours: a dest beside the working folder takes the copies beside it, and
      // a package's ../fonts/ lands in the working folder.
      {"a package's fonts with dest beside the working folder",
       {{"p/q/w/css/icons.css", Icons}, {"p/q/w/fonts/x.eot", "eot"}, {"p/q/w/fonts/x.woff2", "woff2"}}, {}, "p/q/w",
       "title=\nsrc=css/\ndest=../public/css/\nfiles=icons.css\n", 0,
       {{"p/q/public/css/icons.min.css", Icons}, {"p/q/public/fonts/x.eot", "eot"}, {"p/q/public/fonts/x.woff2", "woff2"}}, {},
       {}, true},
      {"a package's fonts into the working folder", IconPackage, {}, "w",
       "title=\ndest=public/\nfiles=css/icons.css=node_modules/icons/css/icons.css\n", 0, IconsCopied, {}, {}, true},
  };
  for (const TLayout& layout : layouts) Check(layout);
}

TEST_F(TrimoraLayouts, TwoFilesForOnePlaceKeepTheFirst) {
  // Regression: two different fonts sent to one place in one run, the last won without a word,
  // and the first sheet's output showed the other font. The first stays, the second is not
  // written, and the run fails; one font named by two sheets is copied once, without a word.
  const TLayout layouts[] = {
      {"two sheets, each with its own font",
       {{"a/site.css", Font}, {"a/fonts/a.woff2", "A"}, {"b/site.css", Font}, {"b/fonts/a.woff2", "B"}}, {}, "",
       "title=\ndest=build/\n[files]\none.css=a/site.css\ntwo.css=b/site.css\n", 1,
       {{"build/one.min.css", Font}, {"build/two.min.css", Font}, {"build/fonts/a.woff2", "A"}}, {},
       {"Not copying 'b/fonts/a.woff2' to 'build/fonts/a.woff2': the run wrote it from 'a/fonts/a.woff2' already."}, true},
      {"a climbing entry beside a sibling",
       {{"css/site.css", Font}, {"css/fonts/a.woff2", "A"}, {"css/sub/page.css", Font}, {"css/sub/fonts/a.woff2", "B"}}, {},
       "", "title=\nsrc=css/sub/\ndest=build/\nfiles=../site.css page.css\n", 1,
       {{"build/site.min.css", Font}, {"build/page.min.css", Font}, {"build/fonts/a.woff2", "A"}}, {},
       {"Not copying 'css/sub/fonts/a.woff2' to 'build/fonts/a.woff2': the run wrote it from 'css/sub/../fonts/a.woff2' "
        "already."},
       true},
      {"two sources for one output",
       {{"a/site.css", "a { b : c }\n"}, {"b/site.css", "d { e : f }\n"}}, {}, "",
       "title=\ndest=build/\n[files]\nx.css=a/site.css\nx.css=b/site.css\n", 1, {{"build/x.min.css", "a{b:c }\n"}}, {},
       {"Not writing 'build/x.min.css' from 'b/site.css': the run wrote it from 'a/site.css' already."}, true},
      // The ordinary neighbours: one font named by two sheets, and one entry listed twice.
      {"one font named by two sheets",
       {{"a.css", "@font-face{src:url(f.woff2)}\n"}, {"sub/b.css", "@font-face{src:url(../f.woff2)}\n"}, {"f.woff2", "f"}},
       {}, "", "title=\nsrc=./\ndest=out/\nfiles=a.css, sub/b.css\n", 0,
       {{"out/a.min.css", "@font-face{src:url(f.woff2)}\n"}, {"out/sub/b.min.css", "@font-face{src:url(../f.woff2)}\n"},
        {"out/f.woff2", "f"}},
       {}, {}, true},
      {"one entry listed twice", {{"a/site.css", Font}, {"a/fonts/a.woff2", "A"}}, {}, "",
       "title=\ndest=build/\nfiles=a/site.css a/site.css\n", 0, {{"build/a/site.min.css", Font}, {"build/a/fonts/a.woff2", "A"}},
       {}, {}, true},
  };
  for (const TLayout& layout : layouts) Check(layout);
}

TEST_F(TrimoraLayouts, OneFileByTwoNamesOrOfTheSameBytesIsWrittenOnce) {
  // Regression: two packages whose fonts are hard links of one file (as store-based package
  // managers link identical files), or two files of the same bytes, were refused as two files for
  // one place on every run, though the place holds what both sheets want. So was a second sheet
  // of the same bytes beside the first for one output. Each is written once, without a word;
  // different bytes still keep the first (TwoFilesForOnePlaceKeepTheFirst).
  const TFiles packages = {{"a/site.css", Font}, {"a/fonts/a.woff2", "A"}, {"b/site.css", Font}};
  TFiles sameBytes = packages;
  sameBytes.push_back({"b/fonts/a.woff2", "A"});
  const char* const ini = "title=\ndest=build/\n[files]\none.css=a/site.css\ntwo.css=b/site.css\n";
  const TFiles copied = {{"build/one.min.css", Font}, {"build/two.min.css", Font}, {"build/fonts/a.woff2", "A"}};
  const TLayout layouts[] = {
      {"fonts that are hard links of one file", packages, {}, "", ini, 0, copied, {}, {}, true,
       {{"b/fonts/a.woff2", "a/fonts/a.woff2"}}},
      {"fonts of the same bytes", sameBytes, {}, "", ini, 0, copied, {}, {}, true},
      {"a second run over the first's copies", [&] {
         TFiles files = sameBytes;
         files.push_back({"build/fonts/a.woff2", "old"});
         return files;
       }(),
       {}, "", ini, 0, copied, {}, {}, true},
      {"two sheets of the same bytes in one folder for one output",
       {{"a/one.css", "a { b : c }\n"}, {"a/two.css", "a { b : c }\n"}}, {}, "",
       "title=\ndest=build/\n[files]\nx.css=a/one.css\nx.css=a/two.css\n", 0, {{"build/x.min.css", "a{b:c }\n"}}, {}, {},
       true},
      // The neighbour that stays refused: different bytes in one folder.
      {"two sheets of different bytes in one folder for one output",
       {{"a/one.css", "a { b : c }\n"}, {"a/two.css", "d { e : f }\n"}}, {}, "",
       "title=\ndest=build/\n[files]\nx.css=a/one.css\nx.css=a/two.css\n", 1, {{"build/x.min.css", "a{b:c }\n"}}, {},
       {"Not writing 'build/x.min.css' from 'a/two.css': the run wrote it from 'a/one.css' already."}, true},
  };
  for (const TLayout& layout : layouts) Check(layout);
}

TEST_F(TrimoraLayouts, TheRunsOwnOutputsAreTheRuns) {
  // Regression: an output was refused for a file that only the run's outputs make: an entry
  // importing another entry's output (refused on every run, the import left bare), and an output
  // or a copy's target named in a comment, which the run never follows. The output is written
  // first and embedded fresh, on the first run as on the second (an older output there). A source
  // sheet of any entry, and a file a copy would replace that a reference reads, stay refused.
  const char* const Base = "a { b : c }\n";
  const char* const All = "@import url(base.min.css);\nd { e : f }\n";
  const char* const Imported = "@import url(data:text/css;base64,YXtiOmMgfQo=);d{e:f }\n";
  const char* const Imports = "title=\nfiles=base.css all.css\n";
  const TLayout layouts[] = {
      {"an entry importing another's output, first run", {{"base.css", Base}, {"all.css", All}}, {}, "", Imports, 0,
       {{"base.min.css", "a{b:c }\n"}, {"all.min.css", Imported}}, {}, {}, true},
      {"an entry importing another's output, second run",
       {{"base.css", Base}, {"all.css", All}, {"base.min.css", "old"}}, {}, "", Imports, 0,
       {{"base.min.css", "a{b:c }\n"}, {"all.min.css", Imported}}, {}, {}, true},
      {"a comment naming the output", {{"site.css", "/* built into url(site.min.css) */\na { b : c }\n"}, {"site.min.css", "old"}},
       {}, "", "title=\nfiles=site.css\n", 0, {{"site.min.css", "a{b:c }\n"}}, {}, {}, true},
      {"a comment naming a copy's target",
       {{"css/site.css", "/* was: url(../build/fonts/a.woff2) */\n@font-face{src:url(fonts/a.woff2)}\n"},
        {"css/fonts/a.woff2", "A"}, {"build/fonts/a.woff2", "old"}},
       {}, "", "title=\nsrc=css/\ndest=build/\nfiles=site.css\n", 0,
       {{"build/site.min.css", Font}, {"build/fonts/a.woff2", "A"}}, {}, {}, true},
      // The neighbours that stay refused: a folder's every sheet listed, the last output among
      // them (on the first run as on the second), and an output whose file has a second name
      // that a sheet reads.
      {"every sheet of a folder, the last output among them, first run", {{"site.css", Base}}, {}, "",
       "title=\nfiles=site.css site.min.css\n", 1, {}, {"site.min.css"},
       {"Not writing 'site.min.css': it would replace 'site.min.css', which the run reads.",
        "File 'site.min.css' does not exist."},
       true},
      {"every sheet of a folder, the last output among them, second run", {{"site.css", Base}, {"site.min.css", "old"}}, {},
       "", "title=\nfiles=site.css site.min.css\n", 1, {{"site.min.css", "old"}, {"site.min.min.css", "old"}}, {},
       {"Not writing 'site.min.css': it would replace 'site.min.css', which the run reads."}, true},
      {"an output with a second name that a sheet reads",
       {{"site.css", ".a{b:url(keep.png)}\n"}, {"site.min.css", "old"}}, {}, "", "title=\nfiles=site.css\n", 1,
       {{"site.min.css", "old"}, {"keep.png", "old"}}, {},
       {"Not writing 'site.min.css': it would replace 'keep.png', which the run reads."}, true, {{"keep.png", "site.min.css"}}},
  };
  for (const TLayout& layout : layouts) Check(layout);
}

TEST_F(TrimoraLayouts, ADriveNamedAloneIsItsCurrentFolderForOutputsCopiesAndReferences) {
  // Regression (Windows): with dest=X: the output went to X:'s current folder but its font to the
  // working folder on Y:; with src=X: the sheet's folder was read as empty and its references
  // were read in the working folder on Y: (a decoy embedded in place of X:'s own image); an entry
  // with a drive below a dest of two levels failed on a fresh tree, as the doubled separator
  // (public\css\\proj) stopped the making of its folders.
  if (PathSeparator[0] != '\\') GTEST_SKIP() << "drives are Windows's";
  TNoShellFolder noPwd;
  Drive = "y";
  Other = "x";
  OtherCurrent = "sub/proj";
  const TFiles sheet = {{"y/proj/w/css/site.css", Font}, {"y/proj/w/css/fonts/a.woff2", "A"}};
  const TFiles below = {{"y/proj/w/public/css/proj/w/css/site.min.css", Font},
                        {"y/proj/w/public/css/proj/w/css/fonts/a.woff2", "A"}};
  const TFiles onX = {{"x/sub/proj/site.min.css", Font}, {"x/sub/proj/fonts/a.woff2", "A"}};
  const TFiles image = {{"x/sub/proj/site.css", ".p{b:url(img/p.png)}\n"}, {"x/sub/proj/img/p.png", "x"},
                        {"y/proj/w/img/p.png", "decoy"}};
  const TFiles embedded = {{"y/proj/w/out/site.min.css", ".p{b:url(data:image/png;base64,eA==)}\n"}};
  const TLayout layouts[] = {
      {"an entry with its drive below a dest of two levels", sheet, {}, "y/proj/w",
       "title=\ndest=public\\css\\\nfiles={drive}\\proj\\w\\css\\site.css\n", 0, below, {}, {}, true},
      {"an entry by its drive alone below a dest of two levels", sheet, {}, "y/proj/w",
       "title=\ndest=public\\css\\\nfiles={here:}css\\site.css\n", 0, below, {}, {}, true},
      {"an entry without a drive below a dest of two levels", sheet, {}, "y/proj/w",
       "title=\ndest=public\\css\\\nfiles=\\proj\\w\\css\\site.css\n", 0, below, {}, {}, true},
      {"dest a drive alone", sheet, {}, "y/proj/w", "title=\nsrc=css\\\ndest={other}\nfiles=site.css\n", 0, onX, {}, {}, true},
      {"dest that drive's folder in full", sheet, {}, "y/proj/w",
       "title=\nsrc=css\\\ndest={other}\\sub\\proj\\\nfiles=site.css\n", 0, onX, {}, {}, true},
      {"src a drive alone", image, {}, "y/proj/w", "title=\nsrc={other}\ndest=out\\\nfiles=site.css\n", 0, embedded, {}, {},
       true},
      {"src that drive's folder in full", image, {}, "y/proj/w",
       "title=\nsrc={other}\\sub\\proj\\\ndest=out\\\nfiles=site.css\n", 0, embedded, {}, {}, true},
  };
  for (const TLayout& layout : layouts) Check(layout);
}
