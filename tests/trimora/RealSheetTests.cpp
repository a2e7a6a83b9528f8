// Whole style sheets, written in the shape of the large frameworks, through the built program:
// nested group at-rules, comments holding braces, fonts reached with ../, data URIs, quoted and
// unquoted references.
#include "Driver.h"

#include <cstdlib>

#include "TrimoraTestSupport.h"

using namespace trimora_test;

namespace {

const fs::path Data = fs::path(Reachable(ORVANO_TEST_DATA)) / "trimora";

// The sheet with everything that minifying may change taken out: comments, the insides of
// references, white space, the last semicolon of a block and empty rules. What remains must be
// equal for the source and its minified form.
std::string Essence(const std::string& css) {
  std::string text;
  for (size_t i = 0; i < css.size();) {
    if (css.compare(i, 2, "/*") == 0) {
      size_t end = css.find("*/", i + 2);
      i = end == std::string::npos ? css.size() : end + 2;
    } else if (css.compare(i, 4, "url(") == 0) {
      size_t end = css.find(')', i);
      text += "url()";
      i = end == std::string::npos ? css.size() : end + 1;
    } else {
      char c = css[i++];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') text += c;
    }
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == ';' && i + 1 < text.size() && text[i + 1] == '}')) out += text[i];
  for (size_t empty; (empty = out.find("{}")) != std::string::npos;) {
    size_t from = out.rfind('}', empty);
    from = from == std::string::npos ? 0 : from + 1;
    out.erase(from, empty + 2 - from);
  }
  return out;
}

// Runs the built program in the current directory; returns what it wrote to standard output.
std::string RunProgram(const std::string& args) {
  const std::string program = Reachable(TRIMORA_PROGRAM);
  const std::string command = program + (args.empty() ? "" : " " + args) + " >stdout.txt 2>stderr.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFile("stdout.txt");
}

class TrimoraRealSheets : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    CopyTree(Data / "sheets", Dir);
  }
};

}  // namespace

TEST_F(TrimoraRealSheets, TheProgramShrinksWholeSheets) {
  const std::string out = RunProgram("");
  const std::string fonts = Native("css/../webfonts/icon-solid.");
  const std::string target = Native("dist/css/../webfonts/icon-solid.");
  const std::string expected =
      "[warn] Failed to open 'data:image/svg+xml,%3csvg xmlns='http://www.w3.org/2000/svg' "
      "viewBox='0 0 16 16'%3e%3cpath fill='none' stroke='%23343a40' d='m2 5 6 6 6-6'/%3e%3c/svg%3e' "
      "referenced in '" + Native("css/framework.css") + "', ignoring.\n"
      "[warn] Failed to open 'img/missing.png' referenced in '" + Native("css/framework.css") +
      "', ignoring.\n"
      "[info] " + Native("css/framework.css") + " -> " + Native("dist/css/framework.min.css") + "\n"
      // The sheet names the eot twice (once with ?#iefix): it is copied once.
      "[debug] Copied " + fonts + "eot -> " + target + "eot\n"
      "[debug] Copied " + fonts + "woff2 -> " + target + "woff2\n"
      "[debug] Copied " + fonts + "ttf -> " + target + "ttf\n"
      "[warn] Reading '" + Native("css/") + "https:" + Native("//fonts.example.org/icon-solid.woff") +
      "' failed.\n"
      "[info] " + Native("css/icons.css") + " -> " + Native("dist/css/icons.min.css") + "\n"
      "[info] " + Native("css/reset.css") + " -> " + Native("dist/reset.min.css") + "\n";
  EXPECT_EQ(out, AsWritten(expected));
  EXPECT_EQ(ReadFile("stderr.txt"), "");

  struct Sheet {
    const char* source;
    const char* output;
  } sheets[] = {{"css/framework.css", "dist/css/framework.min.css"},
                {"css/icons.css", "dist/css/icons.min.css"},
                {"css/reset.css", "dist/reset.min.css"}};
  for (const Sheet& s : sheets) {
    const std::string name = fs::path(s.output).filename().string();
    const std::string output = ReadFile(s.output);
    EXPECT_EQ(output, ReadFile(Data / "expected" / name)) << name;
    EXPECT_EQ(Essence(output), Essence(ReadFile(s.source))) << name;
    EXPECT_EQ(ReadFile(s.source), ReadFile(Data / "sheets" / s.source)) << "source changed: " << name;
  }
  // The fonts sit beside the shrunk sheets as they sat beside the sources; the sources stay.
  for (const char* font : {"icon-solid.woff2", "icon-solid.ttf", "icon-solid.eot"}) {
    EXPECT_EQ(ReadFile(fs::path("dist/webfonts") / font), ReadFile(Data / "sheets/webfonts" / font));
    EXPECT_EQ(ReadFile(fs::path("webfonts") / font), ReadFile(Data / "sheets/webfonts" / font));
  }
  EXPECT_FALSE(fs::exists("dist/css/https:"));
  // Selectors inside group at-rules keep their descendant combinators.
  const std::string framework = ReadFile("dist/css/framework.min.css");
  for (const char* selector : {"{ .nav .nav-item > .nav-link{", "{ .grid .g-col-sm-6{",
                               "{ .card .card-title{", "{ .placeholder-glow .placeholder{",
                               " .container, .container-sm{", "{ body{"})
    EXPECT_NE(framework.find(selector), std::string::npos) << selector;
}

TEST_F(TrimoraRealSheets, TheProgramTakesItsLogMask) {
  EXPECT_EQ(RunProgram("8"), AsWritten("[info] Setting log level: 8\n[info] " + Native("css/framework.css") +
                                       " -> " + Native("dist/css/framework.min.css") + "\n[info] " +
                                       Native("css/icons.css") + " -> " +
                                       Native("dist/css/icons.min.css") + "\n[info] " +
                                       Native("css/reset.css") + " -> " + Native("dist/reset.min.css") +
                                       "\n"));
  EXPECT_EQ(RunProgram("0"), "");
  const std::string plain = RunProgram("");
  EXPECT_EQ(ReadFile("stderr.txt"), "");
  // A bad argument is reported and the default mask kept.
  EXPECT_EQ(RunProgram("x4"), plain);
  EXPECT_EQ(ReadFile("stderr.txt"), AsWritten("Argument 1 must be a number, has 'x4'\n"));
}

TEST_F(TrimoraRealSheets, OneLineAndCrLfSourcesGiveTheSameSheets) {
  // A sheet written on one line is one chunk with every rule in it; a sheet with CR LF line ends
  // reads as the LF one.
  WriteFile("trimora.ini", "title=\nsrc=css/\ndest=out/\nimages=0\n[files]\nframework.css\n"
                           "oneline.css\ncrlf.css\nicons.css\ncrlficons.css\n");
  const std::string framework = ReadFile("css/framework.css");
  std::string oneline, crlf;
  for (char c : framework) {
    oneline += c == '\n' ? ' ' : c;
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  oneline.pop_back();
  WriteFile("css/oneline.css", oneline);
  WriteFile("css/crlf.css", crlf);
  std::string crlfIcons;
  for (char c : ReadFile("css/icons.css")) {
    if (c == '\n') crlfIcons += '\r';
    crlfIcons += c;
  }
  WriteFile("css/crlficons.css", crlfIcons);
  RunProgram("4");
  const std::string lf = ReadFile("out/framework.min.css");
  EXPECT_EQ(ReadFile("out/crlf.min.css"), lf);
  EXPECT_EQ(ReadFile("out/crlficons.min.css"), ReadFile("out/icons.min.css"));
  const std::string single = ReadFile("out/oneline.min.css");
  EXPECT_EQ(Essence(single), Essence(framework));
  EXPECT_EQ(Essence(lf), Essence(framework));
  for (const char* selector : {"{ .nav .nav-item > .nav-link{", "{ .grid .g-col-sm-6{",
                               "{ .card .card-title{"})
    EXPECT_NE(single.find(selector), std::string::npos) << selector;
  // Images are copied this time, next to the outputs.
  EXPECT_EQ(ReadFile("out/img/grid.png"), ReadFile("css/img/grid.png"));
}
