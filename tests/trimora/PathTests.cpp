#include "Paths.h"

#include <regex>

#include "TrimoraTestSupport.h"

using namespace trimora_test;

TEST(TrimoraPaths, SplitsAsTheTableSays) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;
  } cases[] = {
      {"css/site.css", "css/", "site", ".css"},
      {"../../css/site.css", "css/", "site", ".css"},
      {"site.min.css", "", "site.min", ".css"},
      {"img/logo.png?v=3", "img/", "logo", ".png"},
      {"a.tar-gz", "", "a.tar-gz", ""},
  };
  for (const Case& c : cases) {
    const std::string path = Native(c.path);
    EXPECT_EQ(PathGroup(path, 2), Native(c.dir)) << c.path;
    EXPECT_EQ(PathGroup(path, 3), c.base) << c.path;
    EXPECT_EQ(PathGroup(path, 4), c.ext) << c.path;
  }
  // The other separator is an ordinary character to the splitter.
  const std::string other = PathSeparator[0] == '/' ? "fonts\\a.woff2" : "fonts/a.woff2";
  EXPECT_EQ(PathGroup(other, 2), "");
  EXPECT_EQ(PathGroup(other, 3), other.substr(0, 7));
  EXPECT_EQ(PathGroup(other, 4), ".woff2");
  EXPECT_EQ(PathGroup(Native("img/logo.png?v=3"), 5), "?v=3");
  EXPECT_EQ(PathGroup(Native("../../css/site.css"), 1), Native("../../"));
  // A text that does not match comes back unchanged.
  EXPECT_EQ(PathGroup("", 3), "");
  EXPECT_EQ(PathGroup("a\nb.css", 2), "a\nb.css");
}

// Every group of the hand-written splitter against the standard regular expression that it
// replaces, on short texts where the expression is safe to run.
TEST(TrimoraPaths, SplitterAgreesWithThePattern) {
  const std::regex pattern(PathPattern(), std::regex::ECMAScript);
  const std::string alphabet = std::string(".?aZ9-_ \n\r/\\") + '\0';
  auto check = [&](const std::string& text) {
    for (int group = 1; group <= 5; ++group) {
      const std::string expected = std::regex_replace(text, pattern, "$" + std::to_string(group));
      ASSERT_EQ(PathGroup(text, group), expected) << "group " << group << " of [" << text << "]";
    }
  };
  // Every text of up to five characters over a small alphabet of the interesting characters.
  const std::string small = std::string(".?a") + PathSeparator + '9';
  std::string text;
  for (size_t length = 0; length <= 5; ++length) {
    size_t count = 1;
    for (size_t k = 0; k < length; ++k) count *= small.size();
    for (size_t v = 0; v < count; ++v) {
      text.clear();
      for (size_t k = 0, x = v; k < length; ++k, x /= small.size()) text += small[x % small.size()];
      check(text);
    }
  }
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    text.clear();
    const size_t length = random() % 14;
    for (size_t k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    check(text);
  }
  for (const char* path : {"../", "../../", "..", "../a", "../../.", ".a/.b", "a/b/", "a.b.c?d.e",
                           "x.?y", "...", "a..b", "?", "??", ".", "./a.b1?x/y.z"})
    check(Native(path));
}

TEST(TrimoraPaths, LongTextsSplitWithoutDeepRecursion) {
  // Regression: a data URI of a few kilobytes crashed the regular-expression engine.
  std::string uri = "data:image/png;base64," + std::string(2000000, 'A') + "==";
  EXPECT_EQ(GetExtension(uri), "");
  std::string deep;
  for (int k = 0; k < 100000; ++k) deep += Native("../");
  deep += "x.png";
  EXPECT_EQ(GetExtension(deep), "png");
  EXPECT_EQ(PathGroup(deep, 3), "x");
}

TEST(TrimoraPaths, ExtensionsAndDirectories) {
  EXPECT_EQ(GetExtension("a.PNG"), "PNG");
  EXPECT_EQ(GetExtension("a"), "");
  EXPECT_EQ(GetExtension("a."), "");
  EXPECT_EQ(GetExtension(Native("fonts/a.woff2?v=1#x")), "woff2");
  EXPECT_EQ(GetDirectory(Native("a/b/c.css")), Native("a/b"));
  EXPECT_EQ(GetDirectory("c.css"), "");
  EXPECT_EQ(GetDirectory(Native("/c.css")), "");
}

TEST(TrimoraPaths, AbsoluteAndClimbing) {
  EXPECT_TRUE(IsAbsolutePath("/etc/passwd"));
  EXPECT_TRUE(IsAbsolutePath(Native("/x")));
  EXPECT_TRUE(IsAbsolutePath("C:x"));
  EXPECT_TRUE(IsAbsolutePath("c:\\x"));
  EXPECT_FALSE(IsAbsolutePath("data:image/png"));
  EXPECT_FALSE(IsAbsolutePath("img/a.png"));
  EXPECT_FALSE(IsAbsolutePath(""));

}

TEST(TrimoraPaths, TidiedByTheirText) {
  struct Case {
    const char* path;
    const char* tidy;
  } cases[] = {
      {"css/../fonts/a.woff", "fonts/a.woff"},
      {"./a/./b/../../c", "c"},
      {"a//b/", "a/b"},
      {"", ""},
      {"a/..", ""},
      {"../a", "../a"},
      {"css/../../a", "../a"},
      {"../../x/../y", "../../y"},
      {"a/b/../../../c/d", "../c/d"},
      {"/a/../../b", "/b"},
      {"out/../../../f.woff2", "../../f.woff2"},
  };
  for (const Case& c : cases) EXPECT_EQ(TidyPath(Native(c.path)), Native(c.tidy)) << c.path;
  if (PathSeparator[0] == '/') {
    EXPECT_EQ(TidyPath("//a/./b"), "/a/b");
  }
  if (PathSeparator[0] == '\\') {
    EXPECT_EQ(TidyPath("C:/a/../../b"), "C:/b");
    EXPECT_EQ(TidyPath("c:\\a\\..\\b"), "c:\\b");
    EXPECT_EQ(TidyPath("C:a\\..\\b"), "C:b");
    EXPECT_EQ(TidyPath("\\\\server\\share\\..\\x"), "\\\\server\\x");
  }

  // The smallest folder holding two absolute paths, compared by whole names.
  struct Common {
    const char* a;
    const char* b;
    const char* folder;
  } commons[] = {
      {"/a/b/c", "/a/b/d", "/a/b"},   {"/a/b", "/a/b/c/d", "/a/b"}, {"/a/bc", "/a/b", "/a"},
      {"/a", "/b", "/"},              {"/", "/a", "/"},
  };
  for (const Common& c : commons) EXPECT_EQ(CommonFolder(Native(c.a), Native(c.b)), Native(c.folder)) << c.a << " " << c.b;
  EXPECT_EQ(CommonFolder(Native("/a"), "a"), "");
  if (PathSeparator[0] == '\\') {
    EXPECT_EQ(CommonFolder("C:\\Web\\css", "c:\\web\\img"), "C:\\Web");
    EXPECT_EQ(CommonFolder("C:\\web", "D:\\web"), "");
  }
}

namespace {
class TrimoraDisk : public ScratchDir {};
}  // namespace

TEST_F(TrimoraDisk, MakeDirectoriesMakesParents) {
  fs::create_directory("a");
  EXPECT_TRUE(MakeDirectories(Native("a/b/c")));
  EXPECT_TRUE(fs::is_directory("a/b/c"));
  EXPECT_TRUE(MakeDirectories(Native("a/b")));
  WriteFile("file", "x");
  EXPECT_FALSE(MakeDirectories("file"));
  {
    // A file in the way: some platforms say "not a directory", a debug line with the number.
    Console console;
    EXPECT_FALSE(MakeDirectories(Native("file/sub")));
    const std::string line = console.Stdout();
    if (!line.empty()) {
      const std::string head = "[debug] Creating '" + Native("file/sub") + "' failed with errno: ";
      ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
      const std::string number = line.substr(head.size());
      EXPECT_EQ(number, std::to_string(std::stoi(number)) + "\n") << line;
    }
  }
  std::string deep = "d";
  for (int k = 0; k < 40; ++k) deep += Native("/d");
  EXPECT_TRUE(MakeDirectories(deep));
  EXPECT_TRUE(IsDirectory(deep));
}

TEST_F(TrimoraDisk, CopyBinaryFile) {
  const std::string bytes("a\r\nb\0\n\x1a\xff", 8);
  WriteFile("src.bin", bytes);
  {
    Console console;
    EXPECT_TRUE(CopyBinaryFile("src.bin", "dst.bin"));
    EXPECT_EQ(console.Stdout(), "");
  }
  EXPECT_EQ(ReadFile("dst.bin"), bytes);

  WriteFile("empty.bin", "");
  WriteFile("target.bin", "old");
  EXPECT_TRUE(CopyBinaryFile("empty.bin", "target.bin"));
  EXPECT_EQ(ReadFile("target.bin"), "");

  // Regression: a source that cannot be read emptied the deployed target.
  WriteFile("deployed.woff2", "font bytes");
  fs::create_directory("dir");
  for (const char* source : {"missing.woff2", "dir"}) {
    Console console;
    EXPECT_FALSE(CopyBinaryFile(source, "deployed.woff2"));
    EXPECT_EQ(console.Stdout(), std::string("[warn] Reading '") + source + "' failed.\n");
    EXPECT_EQ(ReadFile("deployed.woff2"), "font bytes");
  }

  Console console;
  EXPECT_FALSE(CopyBinaryFile("src.bin", Native("nodir/dst.bin")));
  EXPECT_EQ(console.Stdout(), "[warn] Writing to '" + Native("nodir/dst.bin") + "' failed.\n");
}

TEST_F(TrimoraDisk, SameFileByAnotherPath) {
  WriteFile("css/site.css", "x");
  fs::create_directory("min");
  EXPECT_TRUE(IsSameFile(Native("css/site.css"), Native("min/../css/site.css")));
  EXPECT_FALSE(IsSameFile(Native("css/site.css"), Native("min/site.css")));
  EXPECT_FALSE(IsSameFile("missing", "missing"));
  EXPECT_TRUE(IsRegularFile(Native("css/site.css")));
  EXPECT_FALSE(IsRegularFile("css"));
  EXPECT_FALSE(IsRegularFile("missing"));
}

TEST_F(TrimoraDisk, AbsolutePathsAreTheSameHoweverWritten) {
  // Relative or absolute, with "." and "..", existing or still to be made: one text for one place.
  const std::string here = AbsolutePath("");
  ASSERT_FALSE(here.empty());
  EXPECT_TRUE(IsAbsolutePath(here));
  const std::string cwd = fs::current_path().string();
  EXPECT_TRUE(IsInsideFolder(here, AbsolutePath(cwd)));
  EXPECT_TRUE(IsInsideFolder(AbsolutePath(cwd), here));
  const std::string file = here + PathSeparator + Native("a/b/c.css");
  for (const std::string& text : {Native("a/b/c.css"), Native("./a/b/../b/c.css"), cwd + Native("/a/./b/c.css"),
                                  Native("a/missing/../b/c.css")})
    EXPECT_EQ(AbsolutePath(text), file) << text;
  EXPECT_TRUE(IsInsideFolder(AbsolutePath(Native("a/new/y.png")), here));
  EXPECT_FALSE(IsInsideFolder(AbsolutePath(Native("a/new/../../../y.png")), here));
  // A long text that names nothing is tidied in one pass.
  std::string uri = "data:image/svg+xml;base64,";
  for (int k = 0; k < 200000; ++k) uri += "AB/";
  EXPECT_TRUE(IsInsideFolder(AbsolutePath(uri), here));

  EXPECT_TRUE(IsInsideFolder(Native("/a/b"), Native("/a")));
  EXPECT_TRUE(IsInsideFolder(Native("/a"), Native("/a/")));
  EXPECT_TRUE(IsInsideFolder(Native("/a/b"), Native("/")));
  EXPECT_FALSE(IsInsideFolder(Native("/ab"), Native("/a")));
  EXPECT_FALSE(IsInsideFolder(Native("/a"), Native("/a/b")));
  EXPECT_FALSE(IsInsideFolder("", Native("/a")));
}

TEST_F(TrimoraDisk, APathWithoutADriveLiesOnTheWorkingFoldersDrive) {
  // Regression (Windows): "\proj\w" stayed without its drive, and the tree held the working
  // folder twice, as "C:\proj\w" and as "\proj\w", so that neither part held the other's files.
  const std::string here = AbsolutePath("");
  ASSERT_FALSE(here.empty());
  const size_t drive = PathSeparator[0] == '\\' ? 2 : 0;
  ASSERT_TRUE(drive == 0 || here[1] == ':') << here;
  const std::string bare = here.substr(drive);  // the working folder without its drive
  std::string slashed = bare;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  struct Case {
    std::string path, absolute;
  } cases[] = {
      {bare, here},
      {Native(bare + "/css/../fonts/a.woff2"), here + Native("/fonts/a.woff2")},
      {slashed + "/css/", here + Native("/css")},
      {Native("/proj/w"), here.substr(0, drive) + Native("/proj/w")},
      {"/proj/w", here.substr(0, drive) + Native("/proj/w")},
      // A path with its drive and a relative one are as before.
      {here + Native("/a/../b"), here + Native("/b")},
      {Native("a/b"), here + Native("/a/b")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_EQ(AbsolutePath(c.path, here), c.absolute) << c.path;
  }
  // The working folder named without its drive puts relative paths on the drive all the same.
  EXPECT_EQ(AbsolutePath(Native("a/b"), bare), here + Native("/a/b"));
  EXPECT_EQ(CommonFolder(AbsolutePath(bare + Native("/node_modules/icons/css")), here), here);
  EXPECT_TRUE(IsInsideFolder(AbsolutePath(Native(bare + "/fonts/i.woff2")), here));
  // A network share is no path without a drive.
  if (PathSeparator[0] == '\\') {
    EXPECT_EQ(AbsolutePath("\\\\server\\share\\x\\..\\y"), "\\\\server\\share\\y");
  }
}

TEST_F(TrimoraDisk, APathNamingItsDriveAloneIsCompletedToThatDrivesFolder) {
  // Regression (Windows): "C:css\" (css below C:'s current folder) was kept as written: its tree
  // was the top "C:", which shares no folder with "C:\", and a ".." step after the drive was
  // dropped ("C:..\x" read as "C:x"). It is the folder the system completes it to. On Linux no
  // path has a drive, and each is unchanged.
  const std::string here = AbsolutePath("");
  ASSERT_FALSE(here.empty());
  if (PathSeparator[0] != '\\') {
    for (const std::string& path : {std::string("css/"), std::string("/a/b/"), std::string("a:b/c")}) {
      EXPECT_EQ(CompletedPath(path), path);
      EXPECT_EQ(WithoutDrive(path), path);
    }
    return;
  }
  ASSERT_EQ(here[1], ':') << here;
  const std::string drive = here.substr(0, 2), bare = here.substr(2);
  const std::string parent = here.substr(0, here.rfind('\\'));
  struct Case {
    std::string path, completed, absolute, withoutDrive;
  } cases[] = {
      {drive + "css\\", here + "\\css\\", here + "\\css", bare + "\\css\\"},
      {drive, here + "\\", here, bare + "\\"},
      {drive + "css\\..\\fonts\\a.woff2", here + "\\css\\..\\fonts\\a.woff2", here + "\\fonts\\a.woff2",
       bare + "\\css\\..\\fonts\\a.woff2"},
      {drive + "..\\x", here + "\\..\\x", parent + "\\x", bare + "\\..\\x"},
      {drive + "a/../../x", here + "\\a/../../x", parent + "\\x", bare + "\\a/../../x"},
      // The ordinary neighbours: a drive with its separator, and a relative path.
      {here + "\\css", here + "\\css", here + "\\css", bare + "\\css"},
      {"css\\a.png", "css\\a.png", here + "\\css\\a.png", "css\\a.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompletedPath(c.path), c.completed) << c.path;
    EXPECT_EQ(AbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_EQ(WithoutDrive(c.path), c.withoutDrive) << c.path;
  }
  // By its text alone, such a path keeps the ".." steps that climb above the drive's folder.
  EXPECT_EQ(TidyPath("C:..\\x"), "C:..\\x");
  EXPECT_EQ(TidyPath("C:a\\..\\..\\x"), "C:..\\x");
  EXPECT_EQ(TidyPath("C:a\\.\\b\\..\\c"), "C:a\\c");
  EXPECT_EQ(TidyPath("C:\\..\\x"), "C:\\x");
}

TEST_F(TrimoraDisk, FoldersThroughParentStepsAreMade) {
  // Regression: "new/../made" with no new/ yet failed: the ".." over the new/ just made counted
  // as a failure.
  // And a doubled separator (a drive's folders put below dest: "public\css\\proj") stopped the
  // walk on Windows.
  for (const std::string& path : {Native("new/../made"), Native("a/b/../../c/d"), Native("two/levels//x/y"), Native("plain/x")}) {
    EXPECT_TRUE(MakeDirectories(path)) << path;
    EXPECT_TRUE(IsDirectory(path)) << path;
    EXPECT_TRUE(MakeDirectories(path)) << path;
  }
}

TEST_F(TrimoraDisk, AWriteIsJudgedWhereItLands) {
  // Where a write lands is one text for every spelling of the place, whether its folders are
  // there yet or not: "build/../css/site.css" is css/site.css before build/ is made as after.
  WriteFile("css/site.css", "a");
  const std::string site = LandingPath(Native("css/site.css"));
  ASSERT_FALSE(site.empty());
  EXPECT_EQ(site, RealPath(Native("css/site.css")));
  for (const char* path : {"build/../css/site.css", "css/./site.css", "css//site.css", "build/x/../../css/site.css"})
    EXPECT_EQ(LandingPath(Native(path)), site) << path;
  fs::create_directories("build/x");
  EXPECT_EQ(LandingPath(Native("build/x/../../css/site.css")), site);
  EXPECT_EQ(LandingPath(Native("new/a.woff2")), RealPath("") + PathSeparator + Native("new/a.woff2"));
#ifndef _WIN32
  // A ".." after a linked folder climbs from where the link leads, as the system does; a link at
  // the name leads to the file it names, made or not.
  fs::create_directories("real/sub");
  fs::create_symlink("real/sub", "lnk");
  fs::create_symlink("css/site.css", "alias.css");
  fs::create_symlink("css/new.css", "dangling.css");
  EXPECT_EQ(LandingPath("lnk/../x.css"), RealPath("real") + "/x.css");
  EXPECT_EQ(LandingPath("alias.css"), site);
  EXPECT_EQ(LandingPath("dangling.css"), RealPath("css") + "/new.css");
#endif
}

TEST(TrimoraPaths, TheTopOfAPath) {
  // What folders on two drives share at most: the root of each.
  EXPECT_EQ(TopFolder(Native("/a/b")), Native("/"));
  EXPECT_EQ(TopFolder("a/b"), "");
  if (PathSeparator[0] == '\\') {
    EXPECT_EQ(TopFolder("C:\\a\\b"), "C:\\");
    EXPECT_EQ(TopFolder("y:\\"), "y:\\");
    EXPECT_EQ(TopFolder("\\\\server\\share\\a"), "\\\\server\\share");
    // Two shares of one server share no folder; one share is one tree.
    EXPECT_EQ(CommonFolder("\\\\srv\\a\\x", "\\\\srv\\b\\x"), "");
    EXPECT_EQ(CommonFolder("\\\\srv\\a\\x", "\\\\SRV\\A\\y"), "\\\\srv\\a");
    EXPECT_EQ(CommonFolder("\\\\srv\\a", "\\\\srv\\a\\y"), "\\\\srv\\a");
  }
}

#ifndef _WIN32
TEST_F(TrimoraDisk, AbsolutePathsLeaveLinksAsWritten) {
  fs::create_directories("tree/in");
  fs::create_directories("out");
  fs::create_symlink("../../out", "tree/in/away");
  fs::create_symlink("../out/new.css", "tree/dangling");
  fs::create_symlink("loop", "tree/loop");
  // A linked package is the user's: its files count where the link puts them.
  const std::string tree = AbsolutePath("tree");
  EXPECT_TRUE(IsInsideFolder(AbsolutePath("tree/in/away/x.png"), tree));
  EXPECT_EQ(AbsolutePath("tree/in/away/../x.png"), tree + "/in/x.png");
  EXPECT_EQ(FinalName("tree/dangling"), "tree/../out/new.css");
  EXPECT_EQ(FinalName("tree/loop"), "");
  EXPECT_EQ(FinalName("tree/in"), "tree/in");
  EXPECT_TRUE(NamesNothing("tree/missing"));
  EXPECT_TRUE(NamesNothing("tree/missing/x"));
  EXPECT_TRUE(NamesNothing("tree/dangling"));
  EXPECT_FALSE(NamesNothing("tree/loop"));
  EXPECT_FALSE(NamesNothing("tree/in"));
}
#endif
