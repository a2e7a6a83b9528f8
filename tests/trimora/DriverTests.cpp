#include "Driver.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <sys/wait.h>
#endif

#include "TrimoraTestSupport.h"

using namespace trimora_test;

namespace {

const char* const Title = "/* Orvano CSS definition, https://orvano.example.org/ */";

class TrimoraRun : public ScratchDir {
 protected:
  // Runs the tool in the current directory with the given arguments and the exit status it must
  // give; returns standard output.
  std::string Run(std::vector<std::string> args = {}, int status = 0) {
    std::string program = "trimora";
    std::vector<char*> argv{&program[0]};
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    Console console;
    EXPECT_EQ(TrimoraMain(static_cast<int>(argv.size() - 1), argv.data()), status);
    Err = console.Stderr();
    SetLogMask(30);
    return console.Stdout();
  }
  // The bytes an output file holds for this text, after the default title line: the same on every
  // build, as outputs are written as bytes.
  static std::string Titled(const std::string& text) { return std::string(Title) + "\n" + text; }
  std::string Err;
};

}  // namespace

TEST_F(TrimoraRun, LogMaskFromTheFirstArgument) {
  WriteFile("site.css", "a{background:url(img/a.png)}\n");
  WriteFile("img/a.png", "png");
  // The copy step needs a destination other than the source directory.
  WriteFile("trimora.ini", "images=0\ndest=out/\nfiles=missing.css site.css\n");
  const std::string warn = "[warn] File 'missing.css' does not exist.\n";
  const std::string debug = "[debug] Copied " + Native("img/a.png") + " -> " + Native("out/img/a.png") + "\n";
  const std::string info = "[info] site.css -> " + Native("out/site.min.css") + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, warn + debug + info, ""},
      {{"4"}, warn, ""},
      {{"8"}, "[info] Setting log level: 8\n" + info, ""},
      {{"0"}, "", ""},
      {{"-1"}, "[info] Setting log level: -1\n" + warn + debug + info, ""},
      {{" 12"}, "[info] Setting log level: 12\n" + warn + info, ""},
      {{"12abc", "ignored"}, "[info] Setting log level: 12\n" + warn + info, ""},
      {{"abc"}, warn + debug + info, "Argument 1 must be a number, has 'abc'\n"},
      {{""}, warn + debug + info, "Argument 1 must be a number, has ''\n"},
      {{"99999999999"}, warn + debug + info, "Argument 1 must be a number, has '99999999999'\n"},
  };
  // A missing source is only warned of: the run succeeds.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.out) << (c.args.empty() ? "no argument" : c.args[0]);
    EXPECT_EQ(Err, c.err);
  }
}

TEST_F(TrimoraRun, DefaultsWriteBesideTheSource) {
  WriteFile("trimora.ini", "files=site.css\n");
  WriteFile("site.css", "/* header */\na {\n  color : red;\n}\n\nb { }\n");
  EXPECT_EQ(Run(), "[info] site.css -> site.min.css\n");
  EXPECT_EQ(ReadFile("site.min.css"), Titled("a{color:red;}\n"));
}

TEST_F(TrimoraRun, AByteOrderMarkStaysAtTheStartOfTheOutput) {
  // Regression: the mark went behind the title comment, where a browser reads it as part of the
  // first selector and drops that rule.
  const std::string bom = "\xEF\xBB\xBF";
  WriteFile("trimora.ini", "files=site.css\n");
  WriteFile("site.css", bom + ".a {\n  color : red }\n");
  Run();
  EXPECT_EQ(ReadFile("site.min.css"), bom + Titled(".a{color:red }\n"));
  // Without a title the file begins as before.
  WriteFile("trimora.ini", "title=\nfiles=site.css\n");
  WriteFile("site.css", bom + "\n.b{c:d}\n");
  Run();
  EXPECT_EQ(ReadFile("site.min.css"), bom + ".b{c:d}\n");
}

TEST_F(TrimoraRun, AnAtCharsetStatementStaysTheFirstThingInTheOutput) {
  // Regression: the title comment went before a leading @charset statement, which browsers then
  // ignore (they honour it only as the first bytes of a sheet).
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* settings;
    std::string source;
    std::string output;
  } cases[] = {
      {"title=T\n", "@charset \"UTF-8\";\n.a {\n  b : c }\n", "@charset \"UTF-8\";/* T */\n.a{b:c }\n"},
      {"title=T\n", bom + "@charset \"UTF-8\"; .a{b:c}\n", bom + "@charset \"UTF-8\";/* T */\n .a{b:c}\n"},
      {"title=T\nenters=0\n", "@charset \"UTF-8\";\n.a{b:c}\n", "@charset \"UTF-8\";/* T */\n\n.a{b:c}\n"},
      {"title=T\nenters=1\n", "@charset \"x\";.a{b:c}\n", "@charset \"x\";/* T */\n.a{b:c}"},
      // Only the exact form counts for browsers; another is an ordinary first line.
      {"title=T\n", "@CHARSET \"UTF-8\";\n", "/* T */\n@CHARSET \"UTF-8\";"},
      {"title=T\n", "@charset 'UTF-8';\n", "/* T */\n@charset 'UTF-8';"},
      {"title=T\n", "@charset \"UTF-8\"\n;\n", "/* T */\n@charset \"UTF-8\";"},
      {"title=\n", "@charset \"UTF-8\";\n.a{b:c}\n", "@charset \"UTF-8\";.a{b:c}\n"},
  };
  for (const Case& c : cases) {
    WriteFile("trimora.ini", std::string(c.settings) + "files=site.css\n");
    WriteFile("site.css", c.source);
    Run();
    EXPECT_EQ(ReadFile("site.min.css"), c.output) << c.settings << c.source;
  }
}

TEST_F(TrimoraRun, LinesAcrossTheBlocksOfTheReaderStayWhole) {
  // The source is read in blocks: lines that cross a block's end, a line longer than a block and
  // a last line without a line end must reach the minifier whole, as lines of their own.
  std::string source, expected;
  for (int k = 0; k < 20000; ++k) {
    const std::string rule = ".r" + std::to_string(k) + " .s{a:b}";
    source += rule + (k % 3 == 0 ? "\r\n" : "\n");
    expected += rule + "\n";
  }
  std::string longRule = ".long{background:";
  for (int k = 0; k < 30000; ++k) longRule += "x" + std::to_string(k % 10) + " ";
  longRule += "y}";
  source += longRule + "\n.t,\n.u{c:d}";
  expected += longRule + "\n.t,.u{c:d}\n";
  WriteFile("trimora.ini", "title=\nfiles=site.css\n");
  WriteFile("site.css", source);
  Run();
  const std::string output = ReadFile("site.min.css");
  // Compared by hand: a failure shows where the texts part, not half a megabyte of each.
  const auto parted = std::mismatch(output.begin(), output.end(), expected.begin(), expected.end());
  EXPECT_TRUE(output == expected) << "output and expected part at byte "
                                  << (parted.first - output.begin()) << " of " << output.size()
                                  << " and " << expected.size();
}

TEST_F(TrimoraRun, OutputDirectoriesAreMade) {
  WriteFile("trimora.ini", "dest=out/\n[files]\nmin/site.css=css/site.css\n");
  WriteFile("css/site.css", "x{y:z}\n");
  EXPECT_EQ(Run(), "[info] " + Native("css/site.css") + " -> " + Native("out/min/site.min.css") + "\n");
  EXPECT_EQ(ReadFile("out/min/site.min.css"), Titled("x{y:z}\n"));
}

TEST_F(TrimoraRun, ParentStepsDoNotReachTheOutput) {
  WriteFile("site.css", "x{y:z}\n");
  fs::create_directory("work");
  fs::current_path("work");
  WriteFile("trimora.ini", "dest=out/\ntitle=\nfiles=../site.css\n");
  EXPECT_EQ(Run(), "[info] " + Native("../site.css") + " -> " + Native("out/site.min.css") + "\n");
  EXPECT_EQ(ReadFile("out/site.min.css"), "x{y:z}\n");
}

TEST_F(TrimoraRun, HeldLinesAtTheEndAndEmptySources) {
  WriteFile("trimora.ini", "title=T\nfiles=a.css empty.css\n");
  WriteFile("a.css", "h1,\nh2 {");
  WriteFile("empty.css", "");
  EXPECT_EQ(Run(), "[info] a.css -> a.min.css\n[info] empty.css -> empty.min.css\n");
  EXPECT_EQ(ReadFile("a.min.css"), "/* T */\nh1,h2{");
  EXPECT_EQ(ReadFile("empty.min.css"), "/* T */\n");
}

TEST_F(TrimoraRun, SettingsShapeTheOutput) {
  WriteFile("trimora.ini",
            "title=\"A title\"\neol=crlf\nout=min/*.css\nenters=2\n[files]\nsite.css\n");
  WriteFile("site.css", "a{b:c}\nd{e:f}\n");
  EXPECT_EQ(Run(), "[info] site.css -> " + Native("min/site.css") + "\n");
  // Regression: the Windows build wrote through a text stream, which made every CR LF end of line
  // CR CR LF. Outputs are bytes on every build now, and the line ends are the setting's.
  EXPECT_EQ(ReadFile("min/site.css"), "/* A title */\r\na{b:c}\r\nd{e:f}\r\n");
  WriteFile("trimora.ini", "title=T\n[files]\nsite.css\n");
  Run();
  EXPECT_EQ(ReadFile("site.min.css"), "/* T */\na{b:c}\nd{e:f}\n");
  // With the line ends kept, those of the source stay as they are, CR LF included.
  WriteFile("crlf.css", "a {b:c}\r\n\r\nd{e:f}\n");
  WriteFile("trimora.ini", "title=\nenters=0\nfiles=crlf.css\n");
  Run();
  EXPECT_EQ(ReadFile("crlf.min.css"), "a{b:c}\r\n\r\nd{e:f}\n");

  WriteFile("trimora.ini", "title=\nenters=1\nfiles=site.css\n");
  Run();
  EXPECT_EQ(ReadFile("site.min.css"), "a{b:c}d{e:f}");
}

TEST_F(TrimoraRun, MissingSourcesAreSkippedAndUnreadableOnesFail) {
  // Regression: a missing source failed the run, though build scripts list optional sheets; it is
  // a warned skip. A source that is there and cannot be read (a directory) fails the entry.
  WriteFile("trimora.ini", "files=missing.css nodir/missing.css\n");
  EXPECT_EQ(Run(), "[warn] File 'missing.css' does not exist.\n[warn] File '" + Native("nodir/missing.css") +
                       "' does not exist.\n");
#ifndef _WIN32
  // A link to a sheet that is not there is a missing sheet too.
  fs::create_symlink("nowhere.css", "gone.css");
  WriteFile("trimora.ini", "files=gone.css\n");
  EXPECT_EQ(Run(), "[warn] File 'gone.css' does not exist.\n");
  EXPECT_TRUE(fs::is_symlink("gone.css"));
  EXPECT_FALSE(fs::exists("gone.min.css"));
#endif
  WriteFile("trimora.ini", "files=missing.css css\n");
  fs::create_directory("css");
  EXPECT_EQ(Run({}, 1), "[warn] File 'missing.css' does not exist.\n[warn] Reading 'css' failed.\n");
  EXPECT_FALSE(fs::exists("missing.min.css"));
  EXPECT_FALSE(fs::exists("css.min.css"));
  EXPECT_TRUE(fs::is_empty(fs::current_path() / "css"));
}

TEST_F(TrimoraRun, AUtf16SheetIsRefused) {
  // Regression: a sheet beginning with a UTF-16 byte-order mark got the title before the mark and
  // line ends that broke its two-byte units apart. It is refused before its output is touched,
  // and the run fails; the next entry is still written.
  const std::string le("\xFF\xFE.\0a\0{\0}\0\n\0", 12), be("\xFE\xFF\0.\0a\0{\0}\0\n", 12);
  WriteFile("le.css", le);
  WriteFile("be.css", be);
  WriteFile("le.min.css", "older output\n");
  WriteFile("ok.css", "a { b : c }\n");
  WriteFile("trimora.ini", "title=\nfiles=le.css be.css ok.css\n");
  EXPECT_EQ(Run({}, 1), "[warn] Not minifying 'le.css': it is UTF-16 text; save it as UTF-8.\n"
                        "[warn] Not minifying 'be.css': it is UTF-16 text; save it as UTF-8.\n"
                        "[info] ok.css -> ok.min.css\n");
  EXPECT_EQ(ReadFile("le.min.css"), "older output\n");
  EXPECT_FALSE(fs::exists("be.min.css"));
  EXPECT_EQ(ReadFile("ok.min.css"), "a{b:c }\n");
  // A UTF-8 mark, or text that merely begins with such a byte, is no UTF-16 sheet.
  WriteFile("one.css", "\xFF");
  WriteFile("trimora.ini", "title=\nfiles=one.css\n");
  EXPECT_EQ(Run(), "[info] one.css -> one.min.css\n");
}

TEST_F(TrimoraRun, NoCopiesWhenSourceAndDestinationDirectoriesAgree) {
  WriteFile("trimora.ini", "fonts=0\nfiles=site.css\n");
  WriteFile("site.css", "@font-face{src:url(f.woff2)}\n");
  WriteFile("f.woff2", "font");
  EXPECT_EQ(Run(), "[info] site.css -> site.min.css\n");
  EXPECT_EQ(ReadFile("f.woff2"), "font");
}

TEST_F(TrimoraRun, CopiesFollowTheOutputFile) {
  WriteFile("trimora.ini", "images=0\nsrc=css/\nfiles=site.css\n");
  WriteFile("css/site.css", "a{background:url(img.png)}\n");
  WriteFile("css/img.png", "png");
  EXPECT_EQ(Run(), "[debug] Copied " + Native("css/img.png") + " -> img.png\n[info] " +
                       Native("css/site.css") + " -> site.min.css\n");
  EXPECT_EQ(ReadFile("img.png"), "png");

  // The example of the copy step: css/img/logo.png goes to min/img/logo.png.
  WriteFile("trimora.ini", "images=0\nsrc=css/\ndest=min/\nfiles=site.css\n");
  WriteFile("css/site.css", "a{background:url(img/logo.png)}\n");
  WriteFile("css/img/logo.png", "logo");
  EXPECT_EQ(Run(), "[debug] Copied " + Native("css/img/logo.png") + " -> " +
                       Native("min/img/logo.png") + "\n[info] " + Native("css/site.css") +
                       " -> " + Native("min/site.min.css") + "\n");
  EXPECT_EQ(ReadFile("min/img/logo.png"), "logo");
}

TEST_F(TrimoraRun, OnlyTheLeadingSourceDirectoryIsReplaced) {
  // Regression: every occurrence was replaced, so css/img/css/a.png went to min/img/min/a.png.
  WriteFile("trimora.ini", "images=0\nsrc=css/\ndest=min/\nfiles=site.css\n");
  WriteFile("css/site.css", "a{background:url(img/css/a.png)}\n");
  WriteFile("css/img/css/a.png", "a");
  Run();
  EXPECT_EQ(ReadFile("min/img/css/a.png"), "a");
  EXPECT_FALSE(fs::exists("min/img/min"));
}

TEST_F(TrimoraRun, EmptySourceDirectoryCopiesUnderTheDestination) {
  WriteFile("trimora.ini", "dest=out/\nfiles=site.css\n");
  WriteFile("site.css", "@font-face{src:url(fonts/a.woff2)}\n");
  WriteFile("fonts/a.woff2", "font");
  EXPECT_EQ(Run(), "[debug] Copied " + Native("fonts/a.woff2") + " -> " + Native("out/fonts/a.woff2") +
                       "\n[info] site.css -> " + Native("out/site.min.css") + "\n");
  EXPECT_EQ(ReadFile("out/fonts/a.woff2"), "font");
}

TEST_F(TrimoraRun, AFileIsNeverCopiedOntoItself) {
  // Regression: ../webfonts/f.woff2 from css/ to min/ names webfonts/f.woff2 twice, and the copy
  // emptied the font.
  WriteFile("trimora.ini", "src=css/\ndest=min/\nfiles=all.css\n");
  WriteFile("css/all.css", "@font-face{src:url(../webfonts/f.woff2)}\n");
  WriteFile("webfonts/f.woff2", "font bytes");
  EXPECT_EQ(Run(), "[info] " + Native("css/all.css") + " -> " + Native("min/all.min.css") + "\n");
  EXPECT_EQ(ReadFile("webfonts/f.woff2"), "font bytes");

  // A source name with parent steps: css/../f.woff2 goes below the output's folder, to
  // out/f.woff2, where out/site.min.css looks; with no dest that folder is the font's own, and the
  // font is not copied onto itself.
  WriteFile("trimora.ini", "src=css/\ndest=out/\nfiles=../site.css\n");
  WriteFile("site.css", "@font-face{src:url(f.woff2)}\n");
  WriteFile("f.woff2", "font");
  EXPECT_EQ(Run(), "[debug] Copied " + Native("css/../f.woff2") + " -> " + Native("out/f.woff2") + "\n[info] " +
                       Native("css/../site.css") + " -> " + Native("out/site.min.css") + "\n");
  EXPECT_EQ(ReadFile("out/f.woff2"), "font");
  EXPECT_EQ(ReadFile("f.woff2"), "font");
  WriteFile("trimora.ini", "src=css/\nfiles=../site.css\n");
  EXPECT_EQ(Run(), "[info] " + Native("css/../site.css") + " -> site.min.css\n");
  EXPECT_EQ(ReadFile("f.woff2"), "font");
}

TEST_F(TrimoraRun, CopiesClimbingOutOfTheOutputsFolderStayUnderDest) {
  // Climbing out of the output's own folder but not out of dest: the copy stays under dest.
  WriteFile("trimora.ini", "dest=dist/\nfiles=css/all.css\n");
  WriteFile("css/all.css", "@font-face{src:url(../webfonts/fa.woff2)}\n");
  WriteFile("webfonts/fa.woff2", "fa");
  Run();
  EXPECT_EQ(ReadFile("dist/webfonts/fa.woff2"), "fa");
  EXPECT_TRUE(fs::exists("dist/css/all.min.css"));
}

TEST_F(TrimoraRun, CopiesGoUnderTheFolderOfOut) {
  // Regression: with out=min/*.css the output went to build/min/ but its fonts to build/fonts/,
  // where it does not look. A copy follows its output, into the folder that out puts before its
  // star; an out without a folder copies as before. Where the reference climbs out of the
  // sheet's folder, the copy climbs out of the output's just as far: without a folder in out,
  // ../fonts/ beside build/ is the font itself and is not copied.
  WriteFile("css/site.css", "@font-face{src:url(fonts/a.woff2)}\n@font-face{src:url(../fonts/b.woff2)}\n");
  WriteFile("css/fonts/a.woff2", "a");
  WriteFile("fonts/b.woff2", "b");
  const struct {
    std::string out, output, a, b;
  } cases[] = {
      {"min/*.css", "build/min/site.css", "build/min/fonts/a.woff2", "build/min/../fonts/b.woff2"},
      {"min/pre-*.css", "build/min/pre-site.css", "build/min/fonts/a.woff2", "build/min/../fonts/b.woff2"},
      {"a/b/*.css", "build/a/b/site.css", "build/a/b/fonts/a.woff2", "build/a/b/../fonts/b.woff2"},
      {"*.min.css", "build/site.min.css", "build/fonts/a.woff2", ""},
      {".css", "build/site.css", "build/fonts/a.woff2", ""},
  };
  for (const auto& c : cases) {
    WriteFile("trimora.ini", "title=\nsrc=css/\ndest=build/\nout=" + c.out + "\nfiles=site.css\n");
    EXPECT_EQ(Run(), "[debug] Copied " + Native("css/fonts/a.woff2") + " -> " + Native(c.a) + "\n" +
                         (c.b.empty() ? "" : "[debug] Copied " + Native("css/../fonts/b.woff2") + " -> " + Native(c.b) + "\n") +
                         "[info] " + Native("css/site.css") + " -> " + Native(c.output) + "\n")
        << c.out;
    EXPECT_EQ(ReadFile(c.output), "@font-face{src:url(fonts/a.woff2)}\n@font-face{src:url(../fonts/b.woff2)}\n") << c.out;
    EXPECT_EQ(ReadFile(c.a), "a") << c.out;
    if (!c.b.empty()) {
      EXPECT_EQ(ReadFile(c.b), "b") << c.out;
    }
    fs::remove_all("build");
  }
  EXPECT_EQ(ReadFile("fonts/b.woff2"), "b");
  // A folder in out also parts the output from a source in the destination's own folder.
  WriteFile("trimora.ini", "title=\nsrc=css/\ndest=css/\nout=min/*.css\nfiles=site.css\n");
  Run();
  EXPECT_EQ(ReadFile("css/min/fonts/a.woff2"), "a");
  EXPECT_EQ(ReadFile("css/fonts/a.woff2"), "a");
}

namespace {

// Every file under the folder, as "/"-separated paths relative to it, in order.
std::vector<std::string> FilesUnder(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(TrimoraRun, CopiesLandWhereTheirOutputLooks) {
  // Regression: a copy went below dest and the folder that out puts before its star, wherever the
  // output itself lay: with out=*/index.css the output was build/site/index.css and its font went
  // to build/fonts/; and for an entry climbing out of src (src=css/sub/, ../site.css) the font went
  // to fonts/ of the working folder, outside dest, where no output looks. A copy lands in the
  // output's own folder joined with the reference; only a reference climbing out of dest leaves
  // it (../fonts/ beside build/ is then the font itself, and is not copied).
  // The run's folder lies in the test's own: a copy beside it is seen too.
  fs::create_directory("w");
  fs::current_path("w");
  const struct {
    std::string src, entry, out, output, a, b;
  } cases[] = {
      {"css/", "site.css", "*/index.css", "build/site/index.css", "build/site/fonts/a.woff2", "build/fonts/b.woff2"},
      {"css/", "site.css", "min/*/x.css", "build/min/site/x.css", "build/min/site/fonts/a.woff2", "build/min/fonts/b.woff2"},
      {"css/", "site.css", "min/*.css", "build/min/site.css", "build/min/fonts/a.woff2", "build/fonts/b.woff2"},
      {"css/", "site.css", "*.min.css", "build/site.min.css", "build/fonts/a.woff2", ""},
      {"css/", "site.css", ".css", "build/site.css", "build/fonts/a.woff2", ""},
      {"css/", "x/site.css=site.css", "*/index.css", "build/x/site/index.css", "build/x/site/fonts/a.woff2",
       "build/x/fonts/b.woff2"},
      {"css/sub/", "../site.css", "*.min.css", "build/site.min.css", "build/fonts/a.woff2", ""},
      {"css/sub/", "../site.css", "min/*.css", "build/min/site.css", "build/min/fonts/a.woff2", "build/fonts/b.woff2"},
      {"css/sub/", "../site.css", "*/index.css", "build/site/index.css", "build/site/fonts/a.woff2", "build/fonts/b.woff2"},
      {"css/sub/", "site.css=../site.css", ".css", "build/site.css", "build/fonts/a.woff2", ""},
  };
  for (const auto& c : cases) {
    for (const char* folder : {"build", "css", "fonts", "../fonts"}) fs::remove_all(folder);
    WriteFile("css/site.css", "@font-face{src:url(fonts/a.woff2)}\n@font-face{src:url(../fonts/b.woff2)}\n");
    WriteFile("css/fonts/a.woff2", "a");
    WriteFile("fonts/b.woff2", "b");
    fs::create_directories("css/sub");
    const std::string name = "out=" + c.out + " [files] " + c.entry + " src=" + c.src;
    WriteFile("trimora.ini", "title=\nsrc=" + c.src + "\ndest=build/\nout=" + c.out + "\n[files]\n" + c.entry + "\n");
    Run();
    EXPECT_EQ(ReadFile(c.output), "@font-face{src:url(fonts/a.woff2)}\n@font-face{src:url(../fonts/b.woff2)}\n") << name;
    EXPECT_EQ(ReadFile(c.a), "a") << name;
    if (!c.b.empty()) {
      EXPECT_EQ(ReadFile(c.b), "b") << name;
    }
    // Nothing else written, inside build/ or beside it.
    std::vector<std::string> expected{"css/fonts/a.woff2", "css/site.css", "fonts/b.woff2", "trimora.ini", c.output, c.a};
    if (!c.b.empty()) expected.push_back(c.b);
    for (std::string& file : expected) file = "w/" + file;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesUnder(Dir), expected) << name;
  }
}

TEST_F(TrimoraRun, OutputFoldersThroughParentStepsAreMade) {
  // Regression: with no build/ yet, out=../min/*.css failed ("Could not open file
  // 'build/../min/site.css' for writing.") on the first run and worked on the second: making the
  // folders, the ".." over the build/ just made counted as a failure.
  WriteFile("css/site.css", "a { b : c }\n@font-face{src:url(fonts/a.woff2)}\n");
  WriteFile("css/fonts/a.woff2", "a");
  const struct {
    std::string ini, output, copy;
  } cases[] = {
      {"dest=build/\nout=../min/*.css\nfiles=site.css\n", "min/site.css", "min/fonts/a.woff2"},
      {"dest=build/x/\nout=../../min/*.css\nfiles=site.css\n", "min/site.css", "min/fonts/a.woff2"},
      {"dest=build/\nfiles=a/../b/site.css=site.css\n", "build/b/site.min.css", "build/b/fonts/a.woff2"},
      // The ordinary neighbour: folders without a ".." step.
      {"dest=build/\nout=min/*.css\nfiles=site.css\n", "build/min/site.css", "build/min/fonts/a.woff2"},
  };
  for (const auto& c : cases) {
    WriteFile("trimora.ini", "title=\nsrc=css/\n" + c.ini);
    for (int run = 1; run <= 2; ++run) {
      const std::string out = Run();
      EXPECT_NE(out.find("[info] " + Native("css/site.css") + " -> "), std::string::npos) << c.ini << run << out;
      EXPECT_EQ(ReadFile(c.output), "a{b:c }\n@font-face{src:url(fonts/a.woff2)}\n") << c.ini << run;
      EXPECT_EQ(ReadFile(c.copy), "a") << c.ini << run;
    }
    fs::remove_all("build");
    fs::remove_all("min");
  }
}

TEST_F(TrimoraRun, TheTreeIsTheSameHoweverSrcAndPathAreWritten) {
  // Regression: a reference above the tree was refused with src written relative, and embedded
  // (the file's bytes in the output) with the same folder written absolute or through an absolute
  // path. The tree is the folder of the settings file, or path; how they are written is no matter.
  WriteFile("secret.txt", "secret");
  fs::create_directory("site");
  fs::current_path("site");
  WriteFile("css/site.css", ".a{b:url(../../secret.txt)}.c{d:url(img/ok.png)}\n");
  WriteFile("css/img/ok.png", "ok");
  const std::string site = (Dir / "site").string() + PathSeparator;
  const std::string refused = "[warn] Not following '../../secret.txt' referenced in '";
  const std::string kept = ".a{b:url(../../secret.txt)}\n.c{d:url(data:image/png;base64,b2s=)}\n";
  for (const std::string& settings :
       {std::string("src=css/\n"), "src=" + site + "css/\n", "path=" + site + "\nsrc=css/\n",
        std::string("path=./\nsrc=css/\n"), "path=" + site + "css/../\nsrc=css/\n"}) {
    WriteFile("trimora.ini", "title=\ndest=out/\n" + settings + "files=site.css\n");
    const std::string out = Run();
    EXPECT_EQ(out.compare(0, refused.size(), refused), 0) << settings << out;
    EXPECT_EQ(ReadFile("out/site.min.css"), kept) << settings;
    fs::remove_all("out");
  }
  // path is a tree of its own when it lies outside the settings file's folder.
  WriteFile(Dir / "web/css/site.css", ".a{b:url(../img/ok.png)}\n");
  WriteFile(Dir / "web/img/ok.png", "ok");
  WriteFile("trimora.ini", "title=\npath=" + (Dir / "web").string() + PathSeparator + "\nsrc=css/\ndest=out/\nfiles=site.css\n");
  Run();
  EXPECT_EQ(ReadFile(Dir / "web/out/site.min.css"), ".a{b:url(data:image/png;base64,b2s=)}\n");
}

TEST_F(TrimoraRun, CopyTargetsFollowTheOutputWhereverItLies) {
  // Regression: an icon-font package keeps css/ and fonts/ side by side; with src on its css/ and
  // dest=out/ the font's copy to out/../fonts/, where the minified sheet finds it, was refused
  // and the run failed.
  fs::create_directory("site");
  fs::current_path("site");
  WriteFile("pkg/css/icons.css", "@font-face{src:url(../fonts/i.woff2)}\n");
  WriteFile("pkg/fonts/i.woff2", "icon font");
  WriteFile("trimora.ini", "title=\nsrc=pkg/css/\ndest=out/\nfiles=icons.css\n");
  EXPECT_EQ(Run(), "[debug] Copied " + Native("pkg/css/../fonts/i.woff2") + " -> " +
                       Native("out/../fonts/i.woff2") + "\n[info] " + Native("pkg/css/icons.css") +
                       " -> " + Native("out/icons.min.css") + "\n");
  EXPECT_EQ(ReadFile("fonts/i.woff2"), "icon font");
  EXPECT_EQ(ReadFile("out/icons.min.css"), "@font-face{src:url(../fonts/i.woff2)}\n");

  // A destination outside the tree takes the copies that stay inside it.
  const std::string deploy = (Dir / "deploy").string() + PathSeparator;
  WriteFile("trimora.ini", "title=\nsrc=pkg/\ndest=" + deploy + "\nfiles=css/icons.css\n");
  Run();
  EXPECT_EQ(ReadFile(Dir / "deploy/fonts/i.woff2"), "icon font");
  // Regression: beside that destination, and outside the tree, the copy was refused and the
  // entry failed.
  WriteFile("trimora.ini", "title=\nsrc=pkg/css/\ndest=" + deploy + "\nfiles=icons.css\n");
  Run();
  EXPECT_EQ(ReadFile(Dir / "fonts/i.woff2"), "icon font");
}

TEST_F(TrimoraRun, OutputsGoWhereTheSettingsPutThemButNeverOverTheirSource) {
  WriteFile("site.css", "a{b:c}\n");
  // Regression: each refusal said "Could not open file '...' for writing." though nothing was
  // opened; the warning says why the output is not written, and the run fails.
  const std::string itself = "': it is the source file itself.\n";
  struct Case {
    const char* ini;
    std::string warning;
  } cases[] = {
      {"out=*.css\nfiles=site.css\n", "site.css" + itself},
      {"dest=x/../\nout=*.css\nfiles=site.css\n", Native("x/../site.css") + itself},
  };
  fs::create_directory("x");
  for (const Case& c : cases) {
    WriteFile("trimora.ini", c.ini);
    EXPECT_EQ(Run({}, 1), "[warn] Not writing '" + c.warning) << c.ini;
    EXPECT_EQ(ReadFile("site.css"), "a{b:c}\n");
  }
  // Regression: outputs that the settings put above dest or at an absolute path were refused as
  // outside the destination directory; the settings are the user's.
  fs::create_directory("work");
  fs::current_path("work");
  WriteFile("site.css", "a{b:c}\n");
  const std::string absolute = (fs::current_path() / "abs").string();
  for (const std::string& ini : {std::string("files=x/../../up.css=site.css\n"), std::string("out=../*.css\nfiles=site.css\n"),
                                 "out=" + absolute + "*.css\nfiles=site.css\n"}) {
    WriteFile("trimora.ini", "title=\n" + ini);
    Run();
  }
  EXPECT_EQ(ReadFile(Dir / "up.min.css"), "a{b:c}\n");
  EXPECT_EQ(ReadFile(Dir / "site.css"), "a{b:c}\n");
  EXPECT_EQ(ReadFile("abssite.css"), "a{b:c}\n");
}

TEST_F(TrimoraRun, AnOutputOntoItsSourceIsRefusedOnTheFirstRunAsOnTheSecond) {
  // Regression: with the output's folders not made yet, the check found no file where the output
  // goes and the output replaced its source on the first run ("css/site.css ->
  // build/../css/site.css", the comments gone); only the second run refused. The output is judged
  // where it will land once its folders are made, and nothing is made for a refused one.
  const std::string sheet = "/* c */\na { b : c }\n";
  const struct {
    std::string ini, output;
    int status;
  } cases[] = {
      {"src=css/\ndest=build/\nout=../css/*.css\n", "build/../css/site.css", 1},
      {"src=css/\ndest=css/min/\nout=../*.css\n", "css/min/../site.css", 1},
      {"src=css/\ndest=build/\nout=.css\nfiles=x/../../css/site.css=site.css\n", "build/x/../../css/site.css", 1},
      // The ordinary neighbour: the output beside its source.
      {"src=css/\ndest=css/\n", "css/site.min.css", 0},
  };
  for (const auto& c : cases) {
    WriteFile("css/site.css", sheet);
    WriteFile("trimora.ini", "title=\n" + c.ini + (c.ini.find("files") == std::string::npos ? "files=site.css\n" : ""));
    for (int run = 1; run <= 2; ++run) {
      EXPECT_EQ(Run({}, c.status), c.status != 0 ? "[warn] Not writing '" + Native(c.output) + "': it is the source file itself.\n"
                                                 : "[info] " + Native("css/site.css") + " -> " + Native(c.output) + "\n")
          << c.ini << run;
      EXPECT_EQ(ReadFile("css/site.css"), sheet) << c.ini << run;
    }
    EXPECT_EQ(fs::exists("build") || fs::exists("css/min"), false) << c.ini;
    fs::remove_all("css");
  }
}

TEST_F(TrimoraRun, ASecondRunBringsItsCopiesUpToDate) {
  // A copy an earlier run left is no file the run reads: a font changed since reaches it. With
  // dest inside src, the copy of ../fonts/ lands below the sheet's folder, where no sheet reads.
  WriteFile("css/site.css", "@font-face{src:url(../fonts/a.woff2)}\n@font-face{src:url(img/b.woff2)}\n");
  WriteFile("trimora.ini", "title=\nsrc=css/\ndest=css/min/\nfiles=site.css\n");
  const std::string expected = "[debug] Copied " + Native("css/../fonts/a.woff2") + " -> " + Native("css/min/../fonts/a.woff2") +
                               "\n[debug] Copied " + Native("css/img/b.woff2") + " -> " + Native("css/min/img/b.woff2") +
                               "\n[info] " + Native("css/site.css") + " -> " + Native("css/min/site.min.css") + "\n";
  for (const char* version : {"1", "2"}) {
    WriteFile("fonts/a.woff2", version);
    WriteFile("css/img/b.woff2", version);
    EXPECT_EQ(Run(), expected) << version;
    EXPECT_EQ(ReadFile("css/fonts/a.woff2"), version);
    EXPECT_EQ(ReadFile("css/min/img/b.woff2"), version);
  }
}

namespace {

// The names in the current directory: a failed write must leave no file of its own behind.
std::vector<std::string> Listing(const fs::path& dir = ".") {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(TrimoraRun, OutputsAreReplacedWhole) {
  // An output replaces the older one only once written whole; nothing else is left beside it.
  WriteFile("trimora.ini", "title=\nfiles=site.css\n");
  WriteFile("site.css", "a { b : c }\n");
  WriteFile("site.min.css", "old output, longer than the new one\n");
  EXPECT_EQ(Run(), "[info] site.css -> site.min.css\n");
  EXPECT_EQ(ReadFile("site.min.css"), "a{b:c }\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"site.css", "site.min.css", "trimora.ini"}));

  // An output that cannot be opened (a directory stands there) fails the entry and the run, and
  // the next entry is still written.
  WriteFile("trimora.ini", "title=\nfiles=dir.css site.css\n");
  WriteFile("dir.css", "x{y:z}\n");
  fs::create_directory("dir.min.css");
  EXPECT_EQ(Run({}, 1), "[warn] Could not open file 'dir.min.css' for writing.\n[info] site.css -> site.min.css\n");
  EXPECT_TRUE(fs::is_empty("dir.min.css"));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"dir.css", "dir.min.css", "site.css", "site.min.css", "trimora.ini"}));
}

TEST_F(TrimoraRun, ACopyThatIsNotWrittenFailsTheRun) {
  // Regression: a copy whose directory could not be made was skipped without a word, and a copy
  // that failed left the run's status at 0. The output itself is written.
  WriteFile("trimora.ini", "images=0\ntitle=\nsrc=css/\ndest=out/\nfiles=site.css\n");
  WriteFile("css/site.css", "a{background:url(img/a.png)}\n");
  WriteFile("css/img/a.png", "png");
  WriteFile("out/img", "a file where the directory belongs");
  const std::string info = "[info] " + Native("css/site.css") + " -> " + Native("out/site.min.css") + "\n";
  EXPECT_EQ(Run({}, 1), "[warn] Writing to '" + Native("out/img/a.png") + "' failed.\n" + info);
  EXPECT_EQ(ReadFile("out/site.min.css"), "a{background:url(img/a.png)}\n");
  EXPECT_EQ(ReadFile("out/img"), "a file where the directory belongs");

  // A directory standing where the copy goes.
  fs::remove("out/img");
  fs::create_directories("out/img/a.png");
  EXPECT_EQ(Run({}, 1), "[warn] Writing to '" + Native("out/img/a.png") + "' failed.\n" + info);
  EXPECT_TRUE(fs::is_empty("out/img/a.png"));
  EXPECT_EQ(Listing("out/img"), std::vector<std::string>{"a.png"});

  // A copy replaces the older file whole.
  fs::remove("out/img/a.png");
  WriteFile("out/img/a.png", "an older, longer image");
  EXPECT_EQ(Run(), "[debug] Copied " + Native("css/img/a.png") + " -> " + Native("out/img/a.png") + "\n" + info);
  EXPECT_EQ(ReadFile("out/img/a.png"), "png");
  EXPECT_EQ(Listing("out/img"), std::vector<std::string>{"a.png"});
}

#ifndef _WIN32
TEST_F(TrimoraRun, AFullDeviceIsReportedAndWrittenInPlace) {
  // Regression: with the output on a full device the tool wrote the info line and exited with 0.
  // A device is written in place: it is never replaced by a file. The device is one of the
  // test's own, with the numbers of the full device.
  fs::create_directory("dev");
  const std::string node = (Dir / "dev" / "full").string();
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "no devices may be made here";
  const int probe = open(node.c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "devices cannot be opened on this file system";
  close(probe);
  WriteFile("trimora.ini", "dest=" + (Dir / "dev").string() + "/\nout=*\n[files]\nfull=site.css\n");
  WriteFile("site.css", "a{b:c}\n");
  EXPECT_EQ(Run({}, 1), "[warn] Writing to '" + node + "' failed.\n");
  struct stat after;
  ASSERT_EQ(stat(node.c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, makedev(1, 7));
}

TEST_F(TrimoraRun, AReplacedOutputKeepsItsModeAndLinks) {
  // The new file takes the place of the file an output names: a symbolic link stays a link to
  // it, and the permissions stay those of the older file.
  WriteFile("trimora.ini", "title=\nfiles=site.css\n");
  WriteFile("site.css", "a { b : c }\n");
  WriteFile("real.css", "old\n");
  ASSERT_EQ(chmod("real.css", 0640), 0);
  fs::create_symlink("real.css", "site.min.css");
  EXPECT_EQ(Run(), "[info] site.css -> site.min.css\n");
  EXPECT_TRUE(fs::is_symlink("site.min.css"));
  EXPECT_EQ(ReadFile("real.css"), "a{b:c }\n");
  struct stat st;
  ASSERT_EQ(stat("real.css", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"real.css", "site.css", "site.min.css", "trimora.ini"}));
}

TEST_F(TrimoraRun, APipeIsWrittenInPlace) {
  WriteFile("trimora.ini", "title=\nout=*\n[files]\npipe=site.css\n");
  WriteFile("site.css", "a { b : c }\n");
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  // The reader is there before the run; the text fits the pipe's buffer.
  const int reader = open("pipe", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(Run(), "[info] site.css -> pipe\n");
  char received[64];
  const ssize_t got = read(reader, received, sizeof received);
  close(reader);
  EXPECT_EQ(std::string(received, got > 0 ? static_cast<size_t>(got) : 0), "a{b:c }\n");
  struct stat st;
  ASSERT_EQ(stat("pipe", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(TrimoraRun, APipeWithoutAReaderIsNotWaitedFor) {
  // Regression: an output that is a pipe nobody reads, directly or through a link, held the run
  // for ever. The program runs under a time limit, so that the old fault shows as a failure.
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  fs::create_symlink("pipe", "link");
  WriteFile("trimora.ini", "title=\nout=*\n[files]\npipe=site.css\nlink=site.css\nnext.css\n");
  WriteFile("site.css", "a{b:c}\n");
  WriteFile("next.css", "d{e:f}\n");
  const int status = std::system(("timeout 20 " + std::string(TRIMORA_PROGRAM) + " >stdout.txt 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile("stdout.txt"), "[warn] Could not open file 'pipe' for writing.\n"
                                    "[warn] Could not open file 'link' for writing.\n"
                                    "[info] next.css -> next\n");
  EXPECT_TRUE(fs::is_fifo("pipe"));
  EXPECT_TRUE(fs::is_symlink("link"));
}

TEST_F(TrimoraRun, LinksInsideTheTreeAreTheUsers) {
  // Regression: a link inside the tree naming a file outside it was refused, and a copy through a
  // linked folder of dest was refused: package managers and deploy folders link so.
  WriteFile("shared.png", "shared");
  fs::create_directories("elsewhere");
  fs::create_directory("site");
  fs::current_path("site");
  WriteFile("css/img/ok.png", "ok");
  fs::create_symlink(Dir / "shared.png", "css/shared.png");
  fs::create_symlink("img/ok.png", "css/alias.png");
  WriteFile("css/site.css", ".a{b:url(shared.png)}.c{d:url(alias.png)}\n");
  WriteFile("trimora.ini", "title=\nsrc=css/\ndest=out/\nfiles=site.css\n");
  EXPECT_EQ(Run(), "[info] " + Native("css/site.css") + " -> " + Native("out/site.min.css") + "\n");
  EXPECT_EQ(ReadFile("out/site.min.css"), ".a{b:url(data:image/png;base64,c2hhcmVk)}\n.c{d:url(data:image/png;base64,b2s=)}\n");

  fs::remove_all("out");
  fs::create_directory("out");
  fs::create_symlink(Dir / "elsewhere", "out/img");
  WriteFile("trimora.ini", "title=\nimages=0\nsrc=css/\ndest=out/\nfiles=site.css\n");
  WriteFile("css/site.css", ".c{d:url(img/ok.png)}\n");
  Run();
  EXPECT_EQ(ReadFile(Dir / "elsewhere/ok.png"), "ok");

  // A ".." after a link is read as the text says, as a browser reads the url: the sheet cannot
  // reach beside the link's target through it.
  fs::create_directories(Dir / "pkg/real");
  WriteFile(Dir / "pkg/beside.png", "beside");
  fs::create_symlink(Dir / "pkg/real", "css/linked");
  WriteFile("css/site.css", ".e{f:url(linked/../beside.png)}\n");
  WriteFile("trimora.ini", "title=\nsrc=css/\ndest=out/\nfiles=site.css\n");
  EXPECT_EQ(Run().find("[warn] Failed to open 'linked/../beside.png'"), 0u);
  EXPECT_EQ(ReadFile("out/site.min.css"), ".e{f:url(linked/../beside.png)}\n");
}

TEST_F(TrimoraRun, OutputLinksAreFollowedEvenWhenDangling) {
  // Regression: a link naming a file not yet made, and a link loop, were replaced by a regular
  // file. A dangling link makes the file it names and stays a link; a loop fails its entry.
  WriteFile("site.css", "a { b : c }\n");
  fs::create_directory("made");
  fs::create_symlink("made/new.css", "dangling.min.css");
  fs::create_symlink("dangling.min.css", "chain.min.css");
  fs::create_symlink("loop2.min.css", "loop1.min.css");
  fs::create_symlink("loop1.min.css", "loop2.min.css");
  WriteFile("trimora.ini", "title=\n[files]\nchain.css=site.css\nloop1.css=site.css\n");
  EXPECT_EQ(Run({}, 1), "[info] site.css -> chain.min.css\n"
                        "[warn] Could not open file 'loop1.min.css' for writing.\n");
  EXPECT_EQ(ReadFile("made/new.css"), "a{b:c }\n");
  for (const char* link : {"chain.min.css", "dangling.min.css", "loop1.min.css", "loop2.min.css"})
    EXPECT_TRUE(fs::is_symlink(link)) << link;
  EXPECT_EQ(fs::read_symlink("dangling.min.css"), "made/new.css");
  EXPECT_EQ(Listing("made"), std::vector<std::string>{"new.css"});
}

TEST_F(TrimoraRun, AReplacedOutputKeepsItsOwnerAndGroup) {
  // Regression: run by root, a user's output came back belonging to root. The replacement is
  // still a new file (an interrupted run leaves the old one whole), with the old owner and group.
  WriteFile("trimora.ini", "title=\nfiles=site.css\n");
  WriteFile("site.css", "a { b : c }\n");
  WriteFile("site.min.css", "old\n");
  if (chown("site.min.css", 1000, 1001) != 0 || chmod("site.min.css", 0604) != 0)
    GTEST_SKIP() << "files of another owner cannot be made here";
  struct stat before, after;
  ASSERT_EQ(stat("site.min.css", &before), 0);
  EXPECT_EQ(Run(), "[info] site.css -> site.min.css\n");
  ASSERT_EQ(stat("site.min.css", &after), 0);
  EXPECT_EQ(ReadFile("site.min.css"), "a{b:c }\n");
  EXPECT_EQ(after.st_uid, 1000u);
  EXPECT_EQ(after.st_gid, 1001u);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_NE(after.st_ino, before.st_ino);
}

TEST_F(TrimoraRun, WhereAReplacementCannotKeepTheFileItIsWrittenInPlace) {
  // A replacement that would lose what the old file has is not made: the old file is written in
  // place, as a plain write does. Cases: the process may not give the new file the old owner
  // (it runs as another user, in a folder it may write), the folder may not be written though the
  // file may, and a file with a second name.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  WriteFile("site.css", "a { b : c }\n");
  fs::create_directory("open");
  fs::create_directory("closed");
  ASSERT_EQ(chmod("open", 0777), 0);
  ASSERT_EQ(chmod("closed", 0755), 0);
  for (const char* name : {"open/site.min.css", "closed/site.min.css"}) {
    WriteFile(name, "an older, longer output\n");
    ASSERT_EQ(chmod(name, 0666), 0);
  }
  WriteFile("linked.min.css", "an older, longer output\n");
  ASSERT_EQ(chmod("linked.min.css", 0666), 0);
  ASSERT_EQ(link("linked.min.css", "second-name.css"), 0);
  WriteFile("trimora.ini", "title=\n[files]\nopen/site.css=site.css\nclosed/site.css=site.css\n"
                           "linked.css=site.css\n");
  struct stat before[3], after[3];
  const char* const outputs[] = {"open/site.min.css", "closed/site.min.css", "linked.min.css"};
  for (int k = 0; k < 3; ++k) ASSERT_EQ(stat(outputs[k], &before[k]), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The run as a user who owns none of these files.
    if (setgid(1000) != 0 || setuid(1000) != 0) _exit(99);
    std::string program = "trimora", mask = "0";
    char* argv[] = {&program[0], &mask[0], nullptr};
    _exit(TrimoraMain(2, argv));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot act as another user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(stat(outputs[k], &after[k]), 0);
    EXPECT_EQ(ReadFile(outputs[k]), "a{b:c }\n") << outputs[k];
    EXPECT_EQ(after[k].st_ino, before[k].st_ino) << outputs[k];
    EXPECT_EQ(after[k].st_uid, 0u) << outputs[k];
    EXPECT_EQ(after[k].st_gid, 0u) << outputs[k];
  }
  EXPECT_EQ(ReadFile("second-name.css"), "a{b:c }\n");
  EXPECT_EQ(Listing("open"), std::vector<std::string>{"site.min.css"});
  EXPECT_EQ(Listing("closed"), std::vector<std::string>{"site.min.css"});
}

TEST_F(TrimoraRun, AFullDiskLeavesTheOlderOutput) {
  // Regression: a full disk left a truncated sheet in place of the older good one. The program
  // runs with a file size limit (and the signal of that limit ignored), so that its writes fail
  // as on a full disk.
  std::string source;
  for (int k = 0; k < 5000; ++k) source += ".rule" + std::to_string(k) + " { color : red }\n";
  WriteFile("trimora.ini", "files=site.css\n");
  WriteFile("site.css", source);
  WriteFile("site.min.css", "the older good output\n");
  const std::string command = "ulimit -f 16 && trap '' XFSZ && exec " + std::string(TRIMORA_PROGRAM) +
                              " >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile("stdout.txt"), "[warn] Writing to 'site.min.css' failed.\n");
  EXPECT_EQ(ReadFile("site.min.css"), "the older good output\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"site.css", "site.min.css", "stderr.txt", "stdout.txt", "trimora.ini"}));
}
#endif
