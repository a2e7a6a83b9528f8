/*
 * Tests of TConfig, the settings reader, each run against a trimora.ini written into a scratch
 * folder by the fixture. Cases cover the defaults with and without a file, the key=value and
 * section syntax and how values get rewritten, boolean and end-of-line texts, file and MIME lists,
 * and how a byte-order mark, CRLF line ends and missing keys are handled. The console helper
 * captures standard output, so the missing-file warning can be compared word for word.
 */
#include "Config.h"

#include "TrimoraTestSupport.h"

using namespace trimora_test;

namespace {

class TrimoraConfig : public ScratchDir {
 protected:
  // Every call overwrites the same trimora.ini and reads it into a fresh TConfig, so a test can
  // load several texts one after another.
  TConfig LoadText(const std::string& text) {
    WriteFile("trimora.ini", text);
    return TConfig("trimora.ini");
  }
};

}  // namespace

TEST_F(TrimoraConfig, DefaultsWithoutAFileAndAWarning) {
  Console console;
  TConfig config("missing.ini");
  EXPECT_EQ(console.Stdout(),
            "[warn] Config file 'missing.ini' not found, using default settings.\n");
  EXPECT_EQ(config.Get("title"), "Orvano CSS definition, https://orvano.example.org/");
  EXPECT_EQ(config.Get("out"), "*.min.css");
  EXPECT_EQ(config.Get("outprefix"), "");
  EXPECT_EQ(config.Get("outpostfix"), ".min.css");
  EXPECT_TRUE(config.GetBool("comments"));
  EXPECT_TRUE(config.GetBool("images"));
  EXPECT_FALSE(config.GetBool("fonts"));
  EXPECT_EQ(config.Get("enters"), "2");
  EXPECT_EQ(config.Get("eol"), "\\n");
  EXPECT_EQ(config.GetEol(), "\n");
  EXPECT_TRUE(config.GetFiles().empty());
  EXPECT_TRUE(config.GetMime().empty());
  // fpath gives the name passed in, even though no file was read. The Settings comparison below
  // shows that this lookup added no entry to Settings.
  EXPECT_EQ(config.Get("fpath"), "missing.ini");
  // Every key and its default, nothing more.
  const std::map<std::string, std::string> defaults{
      {"title", "Orvano CSS definition, https://orvano.example.org/"},
      {"path", ""},
      {"src", ""},
      {"dest", ""},
      {"out", "*.min.css"},
      {"outprefix", ""},
      {"outpostfix", ".min.css"},
      {"comments", "1"},
      {"spaces", "1"},
      {"empty", "1"},
      {"images", "1"},
      {"fonts", "0"},
      {"enters", "2"},
      {"eol", "\\n"},
      {"mime", ""},
      {"files", ""}};
  EXPECT_EQ(config.Settings, defaults);
}

TEST_F(TrimoraConfig, AnEmptyFileGivesTheDefaultsSilently) {
  Console console;
  TConfig config = LoadText("");
  EXPECT_EQ(console.Stdout(), "");
  // An empty file's Settings must match a default-constructed TConfig after SetDefaults: the empty
  // file adds no key, not even fpath.
  TConfig defaults;
  defaults.SetDefaults();
  EXPECT_EQ(config.Settings, defaults.Settings);
}

TEST_F(TrimoraConfig, LinesOfTheSyntax) {
  struct Case {
    const char* file;
    const char* key;
    std::string value;
  } cases[] = {
      {";src=css\\\n", "src", ""},
      {" ;src=css/\n", " ;src", "css/"},
      {"title = My sheets\n", "title ", " My sheets"},
      {"title=\"My sheets\"\n", "title", "My sheets"},
      {"title=\"My sheets\n", "title", "My sheets"},
      {"\"Title\" junk=x\n", "title", "x"},
      {"src=css/\n", "src", Native("css/")},
      {"src=css\\\n", "src", Native("css/")},
      {"path=web\\\nsrc=css\\\ndest=min\\\n", "src", Native("web/css/")},
      {"path=web\\\nsrc=css\\\ndest=min\\\n", "dest", Native("web/min/")},
      {"out=min/*.css\n", "outprefix", Native("min/")},
      {"out=min/*.css\n", "outpostfix", ".css"},
      {"out=.css\n", "outprefix", ""},
      {"out=.css\n", "outpostfix", ".css"},
      {"outprefix=x\noutpostfix=y\n", "outpostfix", ".min.css"},
      {"[MIME]\nPNG=image/x-png\n", "mime", "png:image/x-png"},
      {"Spaces=0\n", "spaces", "0"},
      {"[Section]junk\nkey\n", "key", ""},
      {"[open\n", "[open", ""},
  };
  for (const Case& c : cases) {
    TConfig config = LoadText(c.file);
    EXPECT_EQ(config.Get(c.key), c.value) << c.file;
  }
}

TEST_F(TrimoraConfig, BooleanTexts) {
  // Only an empty value, "0", or false spelled all-lower, capitalised or all-upper reads as false.
  // "no", "off", "fAlse" and " 0" all read as true.
  for (const char* off : {"", "0", "false", "False", "FALSE"})
    EXPECT_FALSE(LoadText(std::string("comments=") + off + "\n").GetBool("comments")) << off;
  for (const char* on : {"1", "no", "off", "fAlse", " 0"})
    EXPECT_TRUE(LoadText(std::string("comments=") + on + "\n").GetBool("comments")) << on;
  // A key that was never set reads as false.
  EXPECT_FALSE(LoadText("").GetBool("never-set"));
}

TEST_F(TrimoraConfig, FileEntries) {
  using List = std::vector<std::string>;
  // Within a [files] section each line is split on whitespace and separators. A leading '=' is
  // dropped ("=b.css" gives "b.css"). A later files= line replaces all earlier entries, even when
  // it sits under another section.
  EXPECT_EQ(LoadText("files=a.css, b.css;c.css d.css\n").GetFiles(),
            (List{"a.css", "b.css", "c.css", "d.css"}));
  EXPECT_EQ(LoadText("[Files]\nmain.min.css=main.css\n").GetFiles(), (List{"main.min.css=main.css"}));
  EXPECT_EQ(LoadText("[files]\nmain.min.css = main.css\n").GetFiles(),
            (List{"main.min.css", "=", "main.css"}));
  EXPECT_EQ(LoadText("[files]\na.css\n=b.css\nc/d.css=e.css\n").GetFiles(),
            (List{"a.css", "b.css", Native("c/d.css=e.css")}));
  EXPECT_EQ(LoadText("files=a.css\nfiles=b.css\n").GetFiles(), (List{"b.css"}));
  EXPECT_EQ(LoadText("[files]\na.css\n[other]\nFILES=x.css y.css\n").GetFiles(),
            (List{"x.css", "y.css"}));
  // Runs of commas, semicolons and any whitespace, CR and LF included, count as one separator, and
  // empty pieces are dropped.
  EXPECT_EQ(SplitList(",;a\tb\r\nc\v\fd,,"), (List{"a", "b", "c", "d"}));
}

TEST_F(TrimoraConfig, MimeOverrides) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(LoadText("mime=svgz:image/svg+xml woff2:font/woff2\n").GetMime(),
            (Map{{"svgz", "image/svg+xml"}, {"woff2", "font/woff2"}}));
  EXPECT_EQ(LoadText("[mime]\nPNG=image/x-png\nGif=image/x-gif\n").GetMime(),
            (Map{{"png", "image/x-png"}, {"gif", "image/x-gif"}}));
  // For "a:x, b, a:y c:d:e": b has no colon and is dropped, the later a wins, and only the first
  // colon splits, so c maps to "d:e".
  EXPECT_EQ(ParseMime("a:x, b, a:y c:d:e"), (Map{{"a", "y"}, {"c", "d:e"}}));
}

TEST_F(TrimoraConfig, EndOfLineTexts) {
  struct Case {
    const char* value;
    const char* eol;
  } cases[] = {{"\\r\\n", "\r\n"}, {"crlf", "\r\n"}, {"CRLF", "\r\n"}, {"\\n", "\n"}, {"lf", "\n"},
               {"LF", "\n"},       {"cr", ""},       {"Crlf", ""},     {"", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(TConfig::ParseEol(c.value), c.eol) << c.value;
    EXPECT_EQ(LoadText(std::string("eol=") + c.value + "\n").GetEol(), c.eol) << c.value;
  }
  // Only an eol line changes the end of line; one inside the files section empties it too.
  EXPECT_EQ(LoadText("[files]\neol\n").GetEol(), "");
}

TEST_F(TrimoraConfig, AByteOrderMarkIsNoPartOfTheFirstLine) {
  // Regression: a settings file saved with a byte-order mark lost its first line: "[files]" opened
  // no section and the run processed nothing, without a word.
  EXPECT_EQ(LoadText("\xEF\xBB\xBF[files]\na.css\n").GetFiles(), std::vector<std::string>{"a.css"});
  // A file holding only a mark and a comment reads the same as an empty file.
  EXPECT_EQ(LoadText("\xEF\xBB\xBF;src=x\n").Settings, LoadText("").Settings);
  // Only at the start of the file.
  EXPECT_EQ(LoadText("title=a\n\xEF\xBB\xBFtitle=b\n").Get("\xEF\xBB\xBFtitle"), "b");
}

TEST_F(TrimoraConfig, CrLfFilesReadAlikeOnEveryBuild) {
  // Regression: on Linux the CR stayed at the end of every value ("1\r" is true, "css/\r" a
  // directory that does not exist).
  TConfig config = LoadText("comments=0\r\nsrc=css/\r\n[files]\r\na.css\r\ntitle=x\ry\r\n");
  EXPECT_FALSE(config.GetBool("comments"));
  EXPECT_EQ(config.Get("src"), Native("css/"));
  // After a CRLF pair is removed, a lone CR still splits file entries, because CR counts as a
  // separator in file lists.
  EXPECT_EQ(config.GetFiles(), (std::vector<std::string>{"a.css", "title=x", "y"}));
  // A CR that is not followed by LF stays in the line.
  EXPECT_EQ(config.Get("title"), "x\ry");
}

TEST_F(TrimoraConfig, FpathComesFromTheFileWhenSet) {
  EXPECT_EQ(LoadText("fpath=elsewhere\n").Get("fpath"), "elsewhere");
  EXPECT_EQ(LoadText("").Get("fpath"), "trimora.ini");
}

TEST_F(TrimoraConfig, MissingKeyIsEnteredEmpty) {
  TConfig config = LoadText("");
  // Get inserts a missing key with an empty value, so looking up an unknown key grows Settings by
  // one.
  EXPECT_EQ(config.Settings.count("unknown"), 0u);
  EXPECT_EQ(config.Get("unknown"), "");
  EXPECT_EQ(config.Settings.count("unknown"), 1u);
}
