#include "Minifier.h"
#include "Paths.h"
#include "Urls.h"

#include "TrimoraTestSupport.h"

using namespace trimora_test;

TEST(TrimoraUrls, Base64) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases)
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(c.in), strlen(c.in)), c.out);
  const unsigned char high[] = {0xff, 0xfe, 0x00};
  EXPECT_EQ(Base64Encode(high, 3), "//4A");
}

TEST(TrimoraUrls, MimeTypesAndNames) {
  struct Case {
    const char* ext;
    const char* type;
  } cases[] = {{"svg", "image/svg+xml"}, {"eot", "application/vnd.ms-fontobject"},
               {"ttf", "font/ttf"},      {"woff2", "font/woff2"},
               {"jpg", "image/jpg"},     {"png", "image/png"},
               {"PNG", "application/octet-stream"},
               {"css", "text/css"},      {"", "application/octet-stream"},
               {"txt", "application/octet-stream"}};
  for (const Case& c : cases) EXPECT_EQ(GetMimeType(c.ext), c.type) << c.ext;

  EXPECT_TRUE(IsFont("woff2"));
  EXPECT_TRUE(IsFont("a.woff2"));
  EXPECT_TRUE(IsFont("fonts/a.woff"));
  EXPECT_FALSE(IsFont("a.ttf"));  // five characters: tested whole
  EXPECT_FALSE(IsFont("a.WOFF"));
  EXPECT_TRUE(IsImage("png"));
  EXPECT_TRUE(IsImage("a.png"));
  EXPECT_FALSE(IsImage("a.gi"));
  EXPECT_TRUE(IsImage("x.jpeg?v=2"));
}

namespace {

class TrimoraProcessUrls : public ScratchDir {
 protected:
  std::string Process(const std::string& chunk, TConfig config = TConfig(),
                      const std::string& source = Native("css/site.css")) {
    if (config.Settings.empty()) config.SetDefaults();
    TMinifier minifier(config, source);
    Copies.clear();
    Console console;
    std::string out = minifier.ProcessUrls(chunk, 0, Copies);
    Log = console.Stdout();
    return out;
  }
  static std::string Uri(const char* type, const std::string& bytes) {
    return std::string("data:") + type + ";base64," +
           Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  static std::string Failed(const std::string& name) {
    return "[warn] Failed to open '" + name + "' referenced in '" + Native("css/site.css") +
           "', ignoring.\n";
  }
  std::vector<std::string> Copies;
  std::string Log;
};

}  // namespace

TEST_F(TrimoraProcessUrls, EmbedsImagesBetweenQuotesAndWithQueries) {
  WriteFile("css/img/a.png", std::string("\x89PNG\r\n\x1a\n", 8));
  const std::string uri = Uri("image/png", std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(Process("a{b:url(\"img/a.png\")}"), "a{b:url(\"" + uri + "\")}");
  EXPECT_EQ(Process("a{b:url('img/a.png')}"), "a{b:url('" + uri + "')}");
  EXPECT_EQ(Process("a{b:url(img/a.png?v=3)}"), "a{b:url(" + uri + ")}");
  EXPECT_EQ(Process("url(img/a.png)url(img/a.png) x url(img/a.png)"),
            "url(" + uri + ")url(" + uri + ") x url(" + uri + ")");
  EXPECT_EQ(Log, "");
  EXPECT_TRUE(Copies.empty());
}

TEST_F(TrimoraProcessUrls, CopiesFontsAndImagesWhenSwitchedOff) {
  WriteFile("css/fonts/a.woff2", "font");
  WriteFile("css/a.ttf", "ttf");
  WriteFile("css/img/a.png", "png");
  EXPECT_EQ(Process("src:url(fonts/a.woff2) format('woff2')"), "src:url(fonts/a.woff2) format('woff2')");
  EXPECT_EQ(Copies, std::vector<std::string>{Native("css/") + "fonts/a.woff2"});
  // Five characters are tested whole: no font, no image, so embedded.
  EXPECT_EQ(Process("url(a.ttf)"), "url(" + Uri("font/ttf", "ttf") + ")");
  EXPECT_TRUE(Copies.empty());

  TConfig config;
  config.SetDefaults();
  config.Settings["images"] = "0";
  config.Settings["fonts"] = "1";
  EXPECT_EQ(Process("url(img/a.png) url(fonts/a.woff2)", config),
            "url(img/a.png) url(" + Uri("font/woff2", "font") + ")");
  EXPECT_EQ(Copies, std::vector<std::string>{Native("css/") + "img/a.png"});
}

TEST_F(TrimoraProcessUrls, AUrlInsideAStringOrACommentIsText) {
  // Regression: "url(" inside a string was taken for a reference: the string's text was replaced
  // by a data URI, or the file was listed for copying.
  WriteFile("css/img/a.png", "png");
  WriteFile("css/a.woff2", "font");
  const std::string uri = Uri("image/png", "png");
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {".a::after{content:\"url(img/a.png)\"}", ".a::after{content:\"url(img/a.png)\"}"},
      {".a{content:'see url(a.woff2)'}", ".a{content:'see url(a.woff2)'}"},
      {".a{content:\"it's url(img/a.png)\"}", ".a{content:\"it's url(img/a.png)\"}"},
      {"/* url(img/a.png) */.a{b:c}", "/* url(img/a.png) */.a{b:c}"},
      // References after a string, and quoted references, are still references.
      {".a{content:\"url(\";background:url(img/a.png)}",
       ".a{content:\"url(\";background:url(" + uri + ")}"},
      {".a{b:url(\"img/a.png\") url('img/a.png')}",
       ".a{b:url(\"" + uri + "\") url('" + uri + "')}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Process(c.in), c.out) << c.in;
    EXPECT_TRUE(Copies.empty()) << c.in;
    EXPECT_EQ(Log, "") << c.in;
  }
  // Regression: a "/*" inside an unquoted url was taken for an open comment, and every later
  // reference of the chunk was left as written.
  EXPECT_EQ(Process(".a{b:url(x/*y.png)}.b{c:url(img/a.png)}"),
            ".a{b:url(x/*y.png)}.b{c:url(" + uri + ")}");
  EXPECT_EQ(Log, "[warn] Failed to open 'x/*y.png' referenced in '" + Native("css/site.css") +
                     "', ignoring.\n");
  // A string that goes on over an escaped line end into the next chunk.
  TConfig config;
  config.SetDefaults();
  config.Settings["enters"] = "1";
  TMinifier minifier(config, Native("css/site.css"));
  std::vector<std::string> copies;
  std::string out = minifier.Minify(".a{content:\"x\\\n", copies);
  out += minifier.Minify("url(a.woff2)\"}\n", copies);
  EXPECT_EQ(out, ".a{content:\"x\\\nurl(a.woff2)\"}");
  EXPECT_TRUE(copies.empty());
}

TEST_F(TrimoraProcessUrls, MimeOverridesAndUnknownTypes) {
  // Distinct names: the Windows file system ignores letter case.
  WriteFile("css/upper.PNG", "P");
  WriteFile("css/logo.png", "p");
  WriteFile("css/base.css", "a{}");
  EXPECT_EQ(Process("url(upper.PNG)"), "url(" + Uri("application/octet-stream", "P") + ")");
  TConfig config;
  config.SetDefaults();
  config.Mime = ParseMime("png:image/x-png");
  EXPECT_EQ(Process("url(logo.png)", config), "url(" + Uri("image/x-png", "p") + ")");
  // Regression: an imported style sheet was embedded as application/octet-stream.
  EXPECT_EQ(Process("@import url(base.css);"), "@import url(" + Uri("text/css", "a{}") + ");");
  WriteFile("css/zero.gif", "");
  EXPECT_EQ(Process("url(zero.gif)"), "url(data:image/gif;base64,)");
}

TEST_F(TrimoraProcessUrls, UnreadableReferencesStayAsWritten) {
  fs::create_directories("css/img");
  struct Case {
    const char* chunk;
    const char* name;
  } cases[] = {
      {"url(missing.png)", "missing.png"},
      // The warning names the file, the reference cut at its first "?".
      {"url(missing.png?v=3#x)", "missing.png"},
      {"url(data:image/png;base64,AAAA)", "data:image/png;base64,AAAA"},
      {"url(https://example.org/a.png)", "https://example.org/a.png"},
      // Directories are not embedded.
      {"url()", ""},
      {"url(img/)", "img/"},
      {"url('')", ""},
      // Regression: one quote both opened and closed the reference, an end before its start.
      {"url(\")", ""},
      {"url(')", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Process(c.chunk), c.chunk);
    EXPECT_EQ(Log, Failed(c.name)) << c.chunk;
    EXPECT_TRUE(Copies.empty());
  }
  // No closing parenthesis: the rest of the chunk is left alone.
  EXPECT_EQ(Process("a{b:url(x.png"), "a{b:url(x.png");
  EXPECT_EQ(Log, "");
}

TEST_F(TrimoraProcessUrls, ReferencesStayInsideTheTree) {
  // Regression: a style sheet could embed or list any file of the machine. The tree here is the
  // current folder: that of the settings and of the sheet.
  WriteFile("secret.png", "s");
  WriteFile("css/ok.png", "o");
  WriteFile("fonts/f.woff2", "f");
  const std::string absolute = (fs::current_path() / "secret.png").string();
  const std::string tree = AbsolutePath("");
  struct Case {
    std::string reference, source;
    bool refused;
  } cases[] = {
      {Native("../../secret.png"), Native("css/site.css"), true},
      {Native("../../x.woff2"), Native("css/site.css"), true},
      {Native("img/../../../secret.png"), Native("css/site.css"), true},
      // Behind the sheet's folder an absolute path is a name in it, and names nothing there.
      {absolute, Native("css/site.css"), false},
      {"/etc/passwd", Native("css/site.css"), false},
      {"C:/x.png", Native("css/site.css"), false},
      // From a sheet in the working folder it is the path itself.
      {Reachable("/etc/passwd"), "site.css", true},
      {absolute + "-missing", "site.css", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Process("url(" + c.reference + ")", TConfig(), c.source), "url(" + c.reference + ")");
    const std::string warning =
        c.refused ? "[warn] Not following '" + c.reference + "' referenced in '" + c.source +
                        "': the file lies outside the tree '" + tree + "'; path in trimora.ini widens the tree.\n"
                  : "[warn] Failed to open '" + c.reference + "' referenced in '" + c.source + "', ignoring.\n";
    EXPECT_EQ(Log, warning) << c.reference;
    EXPECT_TRUE(Copies.empty()) << c.reference;
  }
  // Within the tree ".." is fine, and so is an absolute path.
  EXPECT_EQ(Process("url(../css/ok.png)"), "url(" + Uri("image/png", "o") + ")");
  EXPECT_EQ(Process("url(" + absolute + ")", TConfig(), "site.css"), "url(" + Uri("image/png", "s") + ")");
  EXPECT_EQ(Process("url(../fonts/f.woff2)"), "url(../fonts/f.woff2)");
  EXPECT_EQ(Copies, std::vector<std::string>{Native("css/") + "../fonts/f.woff2"});
  // A source given by an absolute path finds its references as well, and no more: regression,
  // a reference above the tree was embedded when the sheet's folder was written absolute.
  fs::create_directory("inner");
  fs::current_path("inner");
  WriteFile("css/ok.png", "o");
  const std::string sheet = (fs::current_path() / "css" / "site.css").string();
  TConfig config;
  config.SetDefaults();
  TMinifier minifier(config, sheet);
  std::vector<std::string> copies;
  EXPECT_EQ(minifier.ProcessUrls("url(ok.png)", 0, copies), "url(" + Uri("image/png", "o") + ")");
  const std::string above = Native("../../secret.png");
  {
    Console console;
    EXPECT_EQ(minifier.ProcessUrls("url(" + above + ")", 0, copies), "url(" + above + ")");
    EXPECT_EQ(console.Stdout().compare(0, 22, "[warn] Not following '"), 0) << console.Stdout();
  }
  EXPECT_TRUE(copies.empty());
}

TEST_F(TrimoraProcessUrls, ManyLongDataUrisInOneChunk) {
  std::string bytes(30000, 'x');
  WriteFile("css/big.png", bytes);
  const std::string uri = Uri("image/png", bytes);
  std::string chunk, expected;
  for (int k = 0; k < 300; ++k) {
    chunk += ".r" + std::to_string(k) + "{background:url(big.png)}";
    expected += ".r" + std::to_string(k) + "{background:url(" + uri + ")}";
  }
  EXPECT_EQ(Process(chunk), expected);
}

// The references a run knows of before it writes, read as minifying reads them: in chunks, not
// inside strings or comments (also one a chunk before opened), not outside the tree, not web
// addresses or data URIs; a reference is handed on as the tidied path of its file, and nothing
// is looked up. The sheet lies in css/ below the working folder, which is the tree.
TEST_F(TrimoraProcessUrls, TheReferencesOfASheetAreListedAsMinifyingReadsThem) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> paths;
    std::string source = "css/site.css";
  } cases[] = {
      {"quotes and queries", {"a{b:url(\"x.woff2?v=1\")}c{d:url('y.png')}\n"}, {"css/x.woff2", "css/y.png"}},
      {"strings and comments", {"a{content:\"url(s.png)\"}/* url(c.png) */b{c:url(i.png)}\n"}, {"css/i.png"}},
      {"a comment across chunks", {"/* built into\n", "url(site.min.css) */\n", "a{b:url(../img/a.png)}\n"}, {"img/a.png"}},
      {"a string a line end closes", {"a{content:\"x\n", "b{c:url(f.png)}\n"}, {"css/f.png"}},
      {"a url inside an unquoted url", {"a{b:url(x/url(y.png)}\n"}, {"css/x/url(y.png"}},
      {"a leading /", {"a{b:url(/abs/x.png)}\n"}, {"css/abs/x.png"}},
      {"outside the tree",
       {"a{b:url(../../x.png)}c{d:url(//fonts.example.invalid/s/a.woff2)}e{f:url(" + Reachable("/etc/x.png") + ")}\n"},
       {},
       "site.css"},
      {"addresses and data URIs",
       {"a{b:url(https://cdn.example.invalid/a.png)}c{d:url(data:image/png;base64,AAAA)}e{f:url(ftp://h/x.woff)}\n"}, {}},
      {"an unclosed url", {"a{b:url(x.png\n"}, {}},
  };
  TConfig config;
  config.SetDefaults();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMinifier minifier(config, Native(c.source));
    std::vector<std::string> paths;
    const std::function<void(const std::string&)> read = [&paths](const std::string& path) { paths.push_back(path); };
    Console console;
    for (const std::string& chunk : c.chunks) minifier.ListReferences(chunk.data(), chunk.size(), read);
    std::vector<std::string> expected;
    for (const std::string& path : c.paths) expected.push_back(Native(path));
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(console.Stdout(), "");
  }
}

// A chunk of many "url(" that never close is read once, not once a "url(" (each of them once
// scanned the rest of the text).
TEST_F(TrimoraProcessUrls, ARunOfUnclosedUrlsIsListedInOnePass) {
  std::string chunk = "a{b:";
  for (int i = 0; i < 200000; i++) chunk += "url(";
  chunk += "} url(late.png)\n";
  TConfig config;
  config.SetDefaults();
  TMinifier minifier(config, Native("css/site.css"));
  size_t count = 0;
  minifier.ListReferences(chunk.data(), chunk.size(), [&count](const std::string&) { ++count; });
  // The first "url(" takes the whole run up to late.png's ")" as its name: one reference.
  EXPECT_EQ(count, 1u);
}
