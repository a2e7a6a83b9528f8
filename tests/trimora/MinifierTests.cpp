#include "Minifier.h"

#include <algorithm>

#include "TrimoraTestSupport.h"

using namespace trimora_test;

namespace {

TConfig Defaults() {
  TConfig config;
  config.SetDefaults();
  return config;
}

TConfig With(std::initializer_list<std::pair<const char*, const char*>> settings) {
  TConfig config = Defaults();
  for (const auto& s : settings) config.Settings[s.first] = s.second;
  return config;
}

// Minifies the chunks one after the other with one minifier, as the driver does for one file.
std::string MinifyChunks(const TConfig& config, std::initializer_list<const char*> chunks) {
  TMinifier minifier(config, "site.css");
  std::vector<std::string> copies;
  std::string out;
  for (const char* chunk : chunks) out += minifier.Minify(chunk, copies);
  return out;
}

// Minifies a source text as the driver does: cut into chunks of whole lines, each line followed
// by LF, a line that needs more held with the next one.
std::string MinifyLines(const TConfig& config, const std::string& text) {
  TMinifier minifier(config, "site.css");
  std::vector<std::string> copies;
  std::string out, chunk;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    chunk += line + "\n";
    if (!minifier.NeedsMore(line)) {
      out += minifier.Minify(chunk, copies);
      chunk.clear();
    }
    begin = end + 1;
  }
  if (!chunk.empty()) out += minifier.Minify(chunk, copies);
  return out;
}

}  // namespace

TEST(TrimoraMinifier, StringsAndLineEndsKeepTheMeaningOfTheSheet) {
  // Regressions: the passes took strings for CSS and line ends for nothing, so the output meant
  // something else than the source.
  struct Case {
    const char* fault;
    const char* enters;
    const char* in;
    const char* out;
  } cases[] = {
      {"two spaces inside a string collapsed to one", "2", ".x::after{content:\"a  b\"}",
       ".x::after{content:\"a  b\"}\n"},
      {"blanks inside a single-quoted string went", "1", ".x{content:'  a ; b  '}",
       ".x{content:'  a ; b  '}"},
      {"a semicolon and blank inside a string became two semicolons", "1", "a{b:\"c; d\";e:f}",
       "a{b:\"c; d\";e:f}"},
      {"an escaped quote ended the string early", "1", ".q{content:\"a\\\"  b\"}",
       ".q{content:\"a\\\"  b\"}"},
      {"a line end was written after a brace inside a string", "2", ".e{content:\"a}b\"}",
       ".e{content:\"a}b\"}\n"},
      {"comment markers inside a string were removed as a comment", "2",
       ".f{content:\"/* no comment */\"}", ".f{content:\"/* no comment */\"}\n"},
      {"a comment opener inside a string removed the rest of the sheet", "1",
       ".f{content:'/*'}\n.g{color:red}", ".f{content:'/*'}.g{color:red}"},
      {"a quote inside a comment opened a string", "1", "/* it's */.a .b{c:d}", ".a .b{c:d}"},
      {"an empty rule took a selector's string back to a brace inside it", "1",
       ".x{a:b}[title=\"}\"]{}\n.y{c:d}", ".x{a:b}.y{c:d}"},
      {"a brace inside a string made a block look empty", "1", ".x{content:\"{}\"}",
       ".x{content:\"{}\"}"},
      {"a selector split over two lines lost its descendant blank", "2", ".a\n.b{color:red}",
       ".a .b{color:red}\n"},
      {"a selector split over two lines lost its blank without rule line ends", "1",
       ".nav\n.item\n.link{x:y}", ".nav .item .link{x:y}"},
      {"a value split over two lines ran its parts together", "2", ".m{margin:1px\n2px}",
       ".m{margin:1px 2px}\n"},
      {"a line end before a pseudo-class was dropped", "1", "a\n:hover{x:y}", "a :hover{x:y}"},
      {"a line end after a comment that closed a line lost the blank", "1",
       ".a\n/* c */\n.b{x:y}", ".a .b{x:y}"},
      // Line ends beside braces, semicolons, colons and commas go as before.
      {"line ends around punctuation", "1", ".a,\n.b\n{\ncolor:\nred;\nmargin:0\n}\n.c{d:e}",
       ".a,.b{color:red;margin:0}.c{d:e}"},
      {"a comment between two lines is no blank", "1", ".a/* one\ntwo */.b{x:y}", ".a.b{x:y}"},
      {"an empty rule whose selector began on an earlier line left that start to join the next "
       "rule", "1", ".a\n.b{}\n.c{x:y}\n@import \"d.css\";\n.e{ }\n.f{g:h}",
       ".a .b{}.c{x:y}@import \"d.css\";.f{g:h}"},
      // A string may go on over a line end escaped with a backslash: it is kept whole.
      {"an escaped line end inside a string was removed", "1",
       ".s{content:\"a\\\n  b\"}\n.t{u:v}", ".s{content:\"a\\\n  b\"}.t{u:v}"},
      {"the line end that ends an unclosed string", "1", ".u{content:\"a  b\n}\n.v .w{c:d}",
       ".u{content:\"a  b\n}.v .w{c:d}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MinifyLines(With({{"enters", c.enters}}), c.in), c.out) << c.fault;
  // With the line ends kept, strings pass unchanged as well.
  EXPECT_EQ(MinifyLines(With({{"enters", "0"}}), ".x{content:\"a  }/*b*/\"}\n.a\n.b{c:d}"),
            ".x{content:\"a  }/*b*/\"}\n.a\n.b{c:d}\n");
  EXPECT_EQ(MinifyLines(With({{"enters", "0"}}), ".a\n.b{}\n.c{x:y}\n.d{}\n"),
            ".a\n.b{}\n.c{x:y}\n\n");
  // With comments kept, a quote inside one opens no string.
  EXPECT_EQ(MinifyLines(With({{"comments", "0"}, {"enters", "1"}}), "a{/* it's */ b : c }\n.d  .e{f:g}"),
            "a{/*it's*/b:c }.d .e{f:g}");
  // With comments kept, the braces inside one are no CSS.
  struct Kept {
    const char* fault;
    const char* in;
    const char* out;
  } kept[] = {
      {"an empty rule inside a comment was cut out with the comment's start, and the comment's end "
       "spoilt the next rule", "/* .old {} */\n.a .b{c:d}", "/* .old{} */ .a .b{c:d}"},
      {"the same within a line", ".x{y:z} /* .gone { } */ .k{l:m}", ".x{y:z} /* .gone{ } */ .k{l:m}"},
      {"a brace inside a comment opened a block and squeezed the next selector",
       "/* .foo { */\n.a .b{c:d}", "/* .foo{ */ .a .b{c:d}"},
      {"a brace inside a comment closed the block", "a{/* } */ b : c}", "a{/*}*/b:c}"},
      {"a block holding only a comment is kept", ".c{/* todo */}", ".c{/*todo*/}"},
  };
  for (const Kept& c : kept)
    EXPECT_EQ(MinifyLines(With({{"comments", "0"}, {"enters", "1"}}), c.in), c.out) << c.fault;
}

TEST(TrimoraMinifier, BlocksValuesAndEscapesKeepTheMeaningOfTheSheet) {
  // Regressions: each source gave an output that a browser reads otherwise.
  struct Case {
    const char* fault;
    const char* enters;
    const char* in;
    const char* out;
  } cases[] = {
      // Only style rules go when empty: an at-rule's block stays wherever it stands.
      {"an empty @layer block was removed, so the order of the layers flipped", "2",
       "@layer reset {}\n@layer base{a{color:red}}\n@layer reset{a{color:blue}}",
       "@layer reset{}\n@layer base{a{color:red}\n}\n@layer reset{a{color:blue}\n}\n"},
      {"an empty @keyframes that replaces an earlier one was removed", "2",
       "@keyframes k{from{color:red}}\n@keyframes k{}", "@keyframes k{from{color:red}\n}\n@keyframes k{}\n"},
      {"an empty frame of @keyframes was removed", "1", "@keyframes k{from{color:red}to{}}",
       "@keyframes k{from{color:red}to{}}"},
      {"empty @media and @font-face blocks were removed", "1", "@media print{}@font-face{ }.e{}",
       "@media print{}@font-face{}"},
      // A declaration's value is not a rule, whatever braces it holds.
      {"a custom property's block lost its blanks and was cut by a line end", "2",
       ".n{--y:{ c d };color:red}", ".n{--y:{ c d };color:red}\n"},
      {"an empty block in a custom property's value was removed with the property", "1",
       ".n{--y:{};--z:{ }}", ".n{--y:{};--z:{ }}"},
      {"blanks between the tokens of custom property values went", "1",
       ".n{--x: a {b} ; --y : a: b ; --z:{ c ; d }}", ".n{--x:a {b} ;--y:a: b ;--z:{ c ; d }}"},
      {"a line end between two tokens of a custom property's value left no blank", "1",
       ".n{--x:{a}\nb;--y:a\n{b}}", ".n{--x:{a} b;--y:a {b}}"},
      // An escaped character is part of its name, wherever it stands.
      {"an escaped blank before a brace went, so the brace was escaped", "2",
       ".x\\  {color:red}\n.y{color:blue}", ".x\\ {color:red}\n.y{color:blue}\n"},
      {"an escaped semicolon ended the selector of an empty rule", "2", ".d\\;e{}\n.f{color:red}",
       ".f{color:red}\n"},
      {"an escaped blank and the combinator after it became one blank", "1", ".w\\  .v{x:y}",
       ".w\\  .v{x:y}"},
      {"the blank that ends a hex escape and the combinator after it became one", "1",
       ".\\31  .b{x:y}", ".\\31  .b{x:y}"},
      {"the line end that ends a hex escape went, so the escape took the next digit", "1",
       ".\\31\n0{x:y}", ".\\31 0{x:y}"},
      {"a line end was written after an escaped brace", "2", ".h\\}i{x:y}", ".h\\}i{x:y}\n"},
      {"a backslash before a line end escaped the next line's first character", "1", ".a\\\n.b{x:y}",
       ".a\\\n.b{x:y}"},
      // A nested rule whose brace stands on a later line keeps the blanks of its selector.
      {"a nested selector written above its brace lost its blanks", "1",
       ".card {\n  color: red;\n  & .title\n  {\n    color: red;\n  }\n  .a .b\n  {\n    x: y\n  }\n}",
       ".card{color:red;& .title{color:red;} .a .b{x:y }}"},
      {"the same with a colon in the selector", "1", ".c{\n  a :hover\n  {\n    x: y;\n  }\n}",
       ".c{a :hover{x:y;}}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MinifyLines(With({{"enters", c.enters}}), c.in), c.out) << c.fault;
  // A declaration whose value goes on over lines is squeezed as before.
  EXPECT_EQ(MinifyLines(With({{"enters", "1"}}), ".a{\n  width:\n  calc(1px +\n  2px)\n}"),
            ".a{width: calc(1px + 2px)}");
}

TEST(TrimoraMinifier, AnEmptyRuleTakesOnlyItsOwnSelector) {
  // Regression: an empty rule took everything back to the last "}" of the chunk with it, so a
  // statement or a declaration before it on the same line was lost.
  struct Case {
    const char* fault;
    const char* enters;
    const char* in;
    const char* out;
  } cases[] = {
      {"an @import before an empty rule went", "1", "@import \"x.css\";.b{}", "@import \"x.css\";"},
      {"a statement between two rules went", "2", ".a{b:c}@import url(y.css);  .d{ }\n.e{f:g}",
       ".a{b:c}\n@import url(y.css);.e{f:g}\n"},
      {"a declaration before an empty nested rule went", "1", ".a{\nb:c;\ncolor:red; .b{}\n}",
       ".a{b:c;color:red;}"},
      {"the same with a nested selector of two parts", "1", ".a{\nb:c;\nx:y;.b .c{ }\nz:w}",
       ".a{b:c;x:y;z:w}"},
      // The selector starts after the statement: a ";" inside a string or a comment does not count.
      {"a semicolon in a string", "1", "[title=\"a;b\"]{}.c{d:e}", ".c{d:e}"},
      {"several empty rules", "1", "@layer a;.x{}.y{}@layer b;.z{ }", "@layer a;@layer b;"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MinifyLines(With({{"enters", c.enters}}), c.in), c.out) << c.fault;
  TMinifier minifier(Defaults(), "site.css");
  EXPECT_EQ(minifier.RemoveEmpty("@import \"x.css\";.b{}", 0), "@import \"x.css\";");
  EXPECT_EQ(minifier.RemoveEmpty("a{}b;c{}d{e}", 3), "a{}b;d{e}");
}

TEST(TrimoraMinifier, ARemovedCommentKeepsTokensApart) {
  // Regression: a comment between two tokens was cut out and the tokens joined into one
  // (1px/**/2px became the dimension 1px2px).
  struct Case {
    std::vector<const char*> chunks;
    const char* out;
  } cases[] = {
      {{".m{margin:1px/**/2px}\n"}, ".m{margin:1px 2px}"},
      {{".m{margin:1px/* a */2px/* b */3px}\n"}, ".m{margin:1px 2px 3px}"},
      {{".f{font:bold/**/serif}\n"}, ".f{font:bold serif}"},
      {{".n{x:1/**/.5em;y:5/**/%}\n"}, ".n{x:1 .5em;y:5 %}"},
      {{".v{x:var/**/(--a)}\n"}, ".v{x:var (--a)}"},
      {{".s{x:a//**/*b}\n"}, ".s{x:a/ *b}"},
      // A comment that closes in a later chunk.
      {{".m{margin:1px/* open\n", "still */2px}\n"}, ".m{margin:1px 2px}"},
      {{".m{margin:1px/* open\n", "*//**/2px}\n"}, ".m{margin:1px 2px}"},
      // Tokens that stay apart on their own need no blank.
      {{"a/**/{b:c}\n"}, "a{b:c}"},
      {{".a/**/.b{x:y}\n"}, ".a.b{x:y}"},
      {{".a{b:/**/c/**/;d:e/**/}\n"}, ".a{b:c;d:e}"},
      {{".a{x:1px /**/2px}\n"}, ".a{x:1px 2px}"},
      {{".a{x:y}/* open\n", "*/.b{z:w}\n"}, ".a{x:y}.b{z:w}"},
  };
  for (const Case& c : cases) {
    TMinifier minifier(With({{"enters", "1"}}), "site.css");
    std::vector<std::string> copies;
    std::string out;
    for (const char* chunk : c.chunks) out += minifier.Minify(chunk, copies);
    EXPECT_EQ(out, c.out) << c.chunks[0];
  }
}

TEST(TrimoraMinifier, NestedRulesKeepTheBlanksOfTheirSelectors) {
  // Regression: a rule nested in a declaration block (CSS nesting) lost the blanks of its
  // selector as if they stood around a property: .b .c became .b.c, another selector.
  struct Case {
    const char* enters;
    const char* in;
    const char* out;
  } cases[] = {
      {"1", ".a{color:red;.b .c{color:blue}}", ".a{color:red;.b .c{color:blue}}"},
      {"1", ".a { color : red ;  .b  .c { color : blue } }", ".a{color:red ;.b .c{color:blue } }"},
      {"1", ".a{& .b:hover .c{x:y}}", ".a{& .b:hover .c{x:y}}"},
      {"1", ".a{:is(.b, .c) .d{x:y}}", ".a{:is(.b,.c) .d{x:y}}"},
      {"1", ".a{ > .b + .c , .d ~ .e { x : y } }", ".a{>.b+.c,.d~.e{x:y } }"},
      {"1", ".a{.b .c{.d .e{x:y}}}", ".a{.b .c{.d .e{x:y}}}"},
      {"1", ".a{[title=\"p q\"] .b{x:y}}", ".a{[title=\"p q\"] .b{x:y}}"},
      // Over several lines, as written in sheets.
      {"2", ".a {\n  color: red;\n  .b .c {\n    color: blue;\n  }\n}\n",
       ".a{color:red;.b .c{color:blue;}\n}\n"},
      {"2", ".a {\n  .b,\n  .c .d {\n    x: y;\n  }\n}\n", ".a{.b, .c .d{x:y;}\n}\n"},
      // Declarations are squeezed as before, keyframe selectors too.
      {"1", ".a { color : red ; margin : 0  auto }", ".a{color:red ;margin:0 auto }"},
      {"1", "@keyframes k { 0% , 50% { a : b } to { c : d } }", "@keyframes k{0%,50%{a:b } to{c:d } }"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MinifyLines(With({{"enters", c.enters}}), c.in), c.out) << c.in;
}

namespace {

// The settings enters, comments, spaces and empty, one digit each ("2111" is the default).
TConfig Settings(const char* digits) {
  return With({{"enters", std::string(1, digits[0]).c_str()},
               {"comments", digits[1] == '1' ? "1" : "0"},
               {"spaces", digits[2] == '1' ? "1" : "0"},
               {"empty", digits[3] == '1' ? "1" : "0"}});
}

// Minifies in in all 24 settings, each line a chunk as the driver cuts them: every output holds
// each of kept and none of lost.
void ExpectInEverySetting(const char* in, const std::vector<const char*>& kept,
                          const std::vector<const char*>& lost = {}) {
  for (const char* enters : {"0", "1", "2"})
    for (const char* rest : {"000", "001", "010", "011", "100", "101", "110", "111"}) {
      const std::string digits = std::string(enters) + rest;
      const std::string out = MinifyLines(Settings(digits.c_str()), in);
      for (const char* text : kept)
        EXPECT_NE(out.find(text), std::string::npos) << digits << ": " << in << " -> " << out;
      for (const char* text : lost)
        EXPECT_EQ(out.find(text), std::string::npos) << digits << ": " << in << " -> " << out;
    }
}

}  // namespace

TEST(TrimoraMinifier, UrlsEscapesAndAtRulesKeepTheMeaningOfTheSheet) {
  // Regressions: each source gave an output that a browser reads otherwise.
  struct Case {
    const char* fault;
    const char* settings;  // enters, comments, spaces, empty
    const char* in;
    const char* out;
  } cases[] = {
      // Inside an unquoted url, up to its ")", nothing is a declaration end, a comment or a brace.
      {"a semicolon inside an unquoted url ended the declaration, and the blanks after it went",
       "1111", ".a{background:transparent url(data:image/png;base64,iVBO=) repeat top left}",
       ".a{background:transparent url(data:image/png;base64,iVBO=) repeat top left}"},
      {"the same with blanks inside the parentheses", "1111",
       ".b{background:url( data:image/png;base64,iVBO= ) no-repeat center;color:red}",
       ".b{background:url( data:image/png;base64,iVBO= ) no-repeat center;color:red}"},
      {"the same in a url that a rule nested in a declaration block holds", "1111",
       ".a{.b .c{background:url(a;b.png) no-repeat}}", ".a{.b .c{background:url(a;b.png) no-repeat}}"},
      {"a comment opener inside an unquoted url removed the rules up to the next comment's end",
       "2111", ".a{background:url(img/*.png)}\n.b{color:red}\n/* note */\n.c{color:blue}",
       ".a{background:url(img/*.png)}\n.b{color:red}\n.c{color:blue}\n"},
      {"a comment inside an unquoted url was removed", "2111", ".a{background:url(x/*y*/z.png)}",
       ".a{background:url(x/*y*/z.png)}\n"},
      {"the same with comments kept: the rules up to the next comment's end lost their line ends",
       "2011", ".a{background:url(x/*y.png) no-repeat}\n.b{color:red}\n/* c */",
       ".a{background:url(x/*y.png) no-repeat}\n.b{color:red}\n/* c */"},
      {"a brace inside an unquoted url got a line end", "2111", ".a{background:url(x}y.png)}",
       ".a{background:url(x}y.png)}\n"},
      {"a brace inside an unquoted url closed the rule for the empty rule pass", "1001",
       ".a{background:url(x}{}y.png)}", ".a{background:url(x}{}y.png)}"},
      {"a url whose \")\" stands on a later line", "2111", ".a{background:url(x;\ny.png)}\n.b{c:d}",
       ".a{background:url(x; y.png)}\n.b{c:d}\n"},
      {"an escaped parenthesis ended the url", "1111", ".a{background:url(a\\);b.png) no-repeat}",
       ".a{background:url(a\\);b.png) no-repeat}"},
      // A function whose name only ends in url holds CSS as any other.
      {"a function whose name ends in url was read as a url", "1111", ".a{x:myurl(a ; b)}", ".a{x:myurl(a ;b)}"},
      // A nested at-rule's first line is an at-rule's, not a selector's.
      {"blanks around + went in the condition of an @media nested in a rule", "1111",
       ".a{color:red;@media (min-width: calc(100px + 2em)){color:blue}}",
       ".a{color:red;@media (min-width: calc(100px + 2em)){color:blue}}"},
      {"the same for @supports", "1111", ".a{@supports (width: calc(1px + 2px)){color:blue}}",
       ".a{@supports (width: calc(1px + 2px)){color:blue}}"},
      {"the same for @container", "1111", ".a{@container (width > calc(1px + 2px)){color:blue}}",
       ".a{@container (width > calc(1px + 2px)){color:blue}}"},
      {"the same over lines", "2111", ".a {\n  @media (min-width:\n    calc(100px +\n 2em)) {\n    color: blue;\n  }\n}",
       ".a{@media (min-width: calc(100px + 2em)){color:blue;}\n}\n"},
      {"a nested @layer statement lost the blank after its name", "1111", ".a{@layer x, y;color:red}",
       ".a{@layer x, y;color:red}"},
      {"the same at the end of a line", "1111", ".a{\n  @layer\n  x;\n  color: red;\n}",
       ".a{@layer x;color:red;}"},
      // A removed comment leaves what keeps the tokens as they were.
      {"a comment removed after a hex escape let the escape take the combinator", "1111",
       ".\\31/**/ .b{color:red}", ".\\31  .b{color:red}"},
      {"the same with a line end after the comment", "2111", ".icon-\\66/* x */\nb{color:red}",
       ".icon-\\66  b{color:red}\n"},
      {"the same with CR LF after the comment", "1111", ".\\31/**/\r\n.b{color:red}",
       ".\\31  .b{color:red}"},
      {"the same with a comment over two lines", "1111", ".\\31/* x\n*/ .b{color:red}",
       ".\\31  .b{color:red}"},
      {"a comment between a letter and + made one number of two tokens", "1111", ".a{margin:1e/**/+5px}",
       ".a{margin:1e +5px}"},
      {"the same when the comment ends on a later line", "1111", ".a{margin:1e/*\n*/+5px}",
       ".a{margin:1e +5px}"},
      // At the top level "<!--" and "-->" are ignored: the statement after them is still an at-rule.
      {"an empty @layer after <!-- was removed, so the order of the layers flipped", "2111",
       "<!--@layer reset{}-->@layer base{.x{color:red}}@layer reset{.x{color:blue}}",
       "<!--@layer reset{}\n-->@layer base{.x{color:red}\n}\n@layer reset{.x{color:blue}\n}\n"},
      {"the same after -->", "2111", ".q{color:red}-->@layer reset{}\n@layer base{.x{color:red}}",
       ".q{color:red}\n-->@layer reset{}\n@layer base{.x{color:red}\n}\n"},
  };
  Console console;
  for (const Case& c : cases) EXPECT_EQ(MinifyLines(Settings(c.settings), c.in), c.out) << c.fault;
}

TEST(TrimoraMinifier, UrlsEscapesAndAtRulesKeepTheirTokensInEverySetting) {
  // The constructs above in all settings, each written on one line and over several: the text
  // that carries their meaning comes through every time.
  struct Case {
    const char* in;
    std::vector<const char*> kept;
  } cases[] = {
      {".a{background:transparent url(data:image/png;base64,iVBO=) repeat top\nleft}\n.b{c:d}",
       {"url(data:image/png;base64,iVBO=) repeat top", "left}", ".b{c:d}"}},
      {".a{background:url(img/*.png)}\n.b{color:red}\n/* note */\n.c{color:blue}",
       {"url(img/*.png)}", ".b{color:red}", ".c{color:blue}"}},
      {".a{background:url(x}y.png)}\n.b{c:d}", {"url(x}y.png)}", ".b{c:d}"}},
      {".a{color:red;@media (min-width: calc(100px + 2em)){color:blue}}", {"calc(100px + 2em)"}},
      {".a{\n@media (min-width:\ncalc(100px + 2em)) {color:blue}}", {"calc(100px + 2em)"}},
      {".a{@layer x, y;color:red}", {"@layer x"}},
      {"<!--@layer reset{}-->@layer base{.x{color:red}}", {"@layer reset{}", "@layer base{"}},
  };
  Console console;
  for (const Case& c : cases) ExpectInEverySetting(c.in, c.kept);
}

TEST(TrimoraMinifier, ACommentBetweenTokensThatWouldJoinStaysInEverySetting) {
  // Regression: a removed comment let the tokens on either side join or read otherwise, and a
  // blank put in its place made a descendant combinator: div/**/p (no selector, dropped by
  // browsers) became div p. Kept: what must stand in the output; lost: what must not.
  struct Case {
    const char* in;
    std::vector<const char*> kept;
    std::vector<const char*> lost;
  } cases[] = {
      // Selectors: two names, an escape and a name, a function, a hash, a matcher, ||.
      {"div/**/p{color:red}", {"div/**/p{"}, {}},
      {"div/* x\n*/p{color:red}\n.b{color:blue}", {"p{color:red}", ".b{color:blue}"}, {"div p", "divp"}},
      {".\\31/**/b{color:red}", {".\\31/**/b{"}, {}},
      {".\\31/**/0{color:red}", {".\\31/**/0{"}, {}},
      {".x\\{/**/a{color:red}", {".x\\{/**/a{"}, {}},
      {":not/**/(.a){color:red}", {":not/**/(.a)"}, {}},
      {"#/**/x{color:red}", {"#/**/x{"}, {}},
      {"[a~/**/=b],[a|/**/=b],[a^/**/=b],[a$/**/=b],[a*/**/=b]{color:red}",
       {"[a~/**/=b],[a|/**/=b],[a^/**/=b],[a$/**/=b],[a*/**/=b]"}, {}},
      {".a|/**/|b{color:red}", {".a|/**/|b"}, {}},
      {"@/**/media print{.a .b{color:red}}", {"@/**/media"}, {}},
      // "<!--" and "-->" split by a comment are none, and the rule after them is dropped.
      {".a{color:red}</**/!--\n.b{color:red}", {"</**/!--"}, {"<!--"}},
      {".a{color:red}<!/**/--.b{color:red}<!-/**/-.b{color:red}", {"<!/**/--", "<!-/**/-"}, {"<!--"}},
      {".a{color:red}-/**/->.b{color:red}--/**/>.c{color:red}", {"-/**/->", "--/**/>"}, {"-->"}},
      // Nested rules: the selector of one whose brace comes on a later line as well.
      {".a{color:red;div/**/p{color:blue}}", {"div/**/p{"}, {}},
      {".a{\n  div:hover/**/p\n  {\n    color: blue;\n  }\n}", {"div:hover/**/p"}, {}},
      // Values: where a blank on each side makes a "+" or "-" an operator of calc(), in a
      // unicode-range, whose tokens must touch, and in a custom property's value, whose blanks
      // are part of it, the comment stays. Elsewhere a blank will do.
      {".a{width:calc(1px/**/- 2px);height:calc(2px -/**/1px);top:calc(2px +/**/1px)}",
       {"calc(1px/**/- 2px)", "calc(2px -/**/1px)", "calc(2px +/**/1px)"}, {}},
      {"@font-face{unicode-range:u+1/**/0-1f,u/**/+1f}", {"u+1/**/0-1f", "u/**/+1f"}, {}},
      {".a{--x:a/**/b}", {"--x:a/**/b"}, {}},
      {".a{margin:1px/**/2px;padding:0/* x\n*/.5em}", {"margin:1px", "2px;", "padding:0"},
       {"1px2px", "0.5em"}},
      {".a{font-family:a\\62/**/c,serif}", {"font-family:a\\62"}, {"a\\62c", "a\\62 c"}},
      // The white space character that ends a hex escape is part of the name: .\31 /**/b is the
      // class 1 and then a type, no selector; .\31 b the class 1b. CR LF ends it as one.
      {".\\31 /**/b{color:red}", {".\\31 /**/b{"}, {}},
      {".\\31\t/**/b{color:red}", {".\\31\t/**/b{"}, {}},
      {".\\31\f/**/b{color:red}", {".\\31\f/**/b{"}, {}},
      {".\\31\n/**/b{color:red}", {"/**/b{"}, {"\\31 b", "\\31\nb"}},
      {".\\31\r\n/**/b{color:red}", {"/**/b{"}, {"\\31 b", "\\31\r\nb"}},
      {".a{font-family:\\31 /**/x,serif}", {"font-family:\\31"}, {"\\31 x"}},
      {".a{font-family:\\31\n/**/x,serif}", {"font-family:\\31"}, {"\\31 x", "\\31\nx"}},
  };
  Console console;
  for (const Case& c : cases) ExpectInEverySetting(c.in, c.kept, c.lost);
  // The shortest output that keeps them: inside a value a blank, as short as the removal allows.
  struct Exact {
    const char* in;
    const char* out;
  } exact[] = {
      {"div/* x */p{color:red}", "div/**/p{color:red}"},
      {".a{margin:1px/* x */2px;transition:opacity/**/1s}", ".a{margin:1px 2px;transition:opacity 1s}"},
      {".a{font-family:a\\62/**/c,serif}", ".a{font-family:a\\62  c,serif}"},
      {".a{margin:1px/**/-2px -/**/.5em}", ".a{margin:1px -2px -/**/.5em}"},
      // A blank that ends no escape is a combinator already.
      {".a /**/b{color:red}", ".a b{color:red}"},
      {".\\31  /**/b{color:red}", ".\\31  b{color:red}"},
      {".a\\\\ /**/b{color:red}", ".a\\\\ b{color:red}"},
  };
  for (const Exact& c : exact) EXPECT_EQ(MinifyLines(Settings("1111"), c.in), c.out) << c.in;
}

TEST(TrimoraMinifier, RemoveSpacesExamples) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a {  color : red ;  }", "a{color:red }"},
      {"a { color: red; background: url(x.png) no-repeat; }",
       "a{color:red;background:url(x.png) no-repeat}"},
      {"p{margin:0 ;}", "p{margin:0 }"},
      {"a:hover { color : red }", "a:hover{color:red }"},
      {"a{x:\ty}", "a{x:\ty}"},
      {"  .a  .b   {x:y}", " .a .b{x:y}"},
      {"a{b:c;   }", "a{b:c}"},
      {"@import url(a.css);  b{c:d}", "@import url(a.css);b{c:d}"},
  };
  for (const Case& c : cases) {
    TMinifier minifier(Defaults(), "site.css");
    EXPECT_EQ(minifier.RemoveSpaces(c.in), c.out) << c.in;
  }
}

TEST(TrimoraMinifier, GroupAtRulesKeepTheSpacesOfSelectors) {
  // Regression: inside @media and its kin the first selector lost its space (.nav .item became
  // .nav.item, another selector).
  struct Case {
    std::vector<const char*> chunks;
    const char* out;
  } cases[] = {
      {{"@media (min-width: 768px) { .nav .item { color : red } }"},
       "@media (min-width: 768px){ .nav .item{color:red } }"},
      {{"@supports (display:grid) {\n", ".a .b {\n", "x: y; }\n", "}\n"},
       "@supports (display:grid){\n.a .b{\nx:y}\n}\n"},
      {{"@media screen { @supports (x:y) { @layer base { .a .b:hover{c:d} } } }"},
       "@media screen{ @supports (x:y){ @layer base{ .a .b:hover{c:d} } } }"},
      {{"@container side (min-width: 4em) { .c .d{e:f}}"}, "@container side (min-width: 4em){ .c .d{e:f}}"},
      {{"@-moz-document url-prefix() { .a .b{c:d}}"}, "@-moz-document url-prefix(){ .a .b{c:d}}"},
      {{"@document url(x) { .a .b{c:d}}"}, "@document url(x){ .a .b{c:d}}"},
      {{"@scope (.card) to (.body) { .a .b{c:d}}"}, "@scope (.card) to (.body){ .a .b{c:d}}"},
      {{"@starting-style { .a .b{c:d}}"}, "@starting-style{ .a .b{c:d}}"},
      {{"@MEDIA print { .a .b{c:d}}"}, "@MEDIA print{ .a .b{c:d}}"},
      // The at-rule's name may come in one chunk and its block in the next.
      {{"@media screen and\n", "(max-width: 10px) { .a .b{c:d}}\n"},
       "@media screen and\n(max-width: 10px){ .a .b{c:d}}\n"},
      // Regression: with comments kept, a comment before the at-rule or inside its name hid it,
      // and .a .b became .a.b again.
      {{"/* note */\n", "@media print { .a .b{c:d}}"}, "/* note */\n@media print{ .a .b{c:d}}"},
      {{"@media/* x; */print { .a .b{c:d}}"}, "@media/* x;*/print{ .a .b{c:d}}"},
      // A brace inside a string does not confuse the blocks that follow.
      {{".a{content:\"{\"} @media x{ .b .c{d:e} }"}, ".a{content:\"{\"} @media x{ .b .c{d:e} }"},
      // Declaration-like at-rules are unchanged.
      {{"@font-face { font-family : x }"}, "@font-face{font-family:x }"},
      {{"@page :first { margin : 1in }"}, "@page :first{margin:1in }"},
      {{"@keyframes k { from { a : b } }"}, "@keyframes k{from{a:b } }"},
      // A rule inside the block of another at-rule keeps its selector's blanks as well.
      {{"@mediafoo { .a .b{c:d}}"}, "@mediafoo{.a .b{c:d}}"},
      // Regression: inside a declaration block a nested @media lost the blank of its prelude and
      // became the unknown at-rule @mediaprint.
      {{".a { @media print { x : y } }"}, ".a{@media print{x:y } }"},
  };
  for (const Case& c : cases) {
    TMinifier minifier(Defaults(), "site.css");
    std::string out;
    for (const char* chunk : c.chunks) out += minifier.RemoveSpaces(chunk);
    EXPECT_EQ(out, c.out) << c.chunks[0];
  }
}

TEST(TrimoraMinifier, RemoveEmptyExamples) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"b{x:y}a{}\n", "b{x:y}\n"},
      {"x{a:b}\n.c{ }\n.d{e:f}\n", "x{a:b}\n.d{e:f}\n"},
      {"a{}b{}", ""},
      {".a{\r\n \n}", ""},
      {".a{\t}", ".a{\t}"},
      {"a{}b{c:d}e{ }", "b{c:d}"},
      {"@media x{.e{}}", "@media x{.e{}}"},
      {"@media x{.a{b:c}.d{}}", "@media x{.a{b:c}}"},
      {"no braces", "no braces"},
      {"a{ ", "a{ "},
  };
  for (const Case& c : cases) {
    TMinifier minifier(Defaults(), "site.css");
    EXPECT_EQ(minifier.RemoveEmpty(c.in, 0), c.out) << c.in;
  }
  TMinifier minifier(Defaults(), "site.css");
  EXPECT_EQ(minifier.RemoveEmpty("a{}b{}c{}", 3), "a{}");
}

TEST(TrimoraMinifier, RemoveEmptyIsLinearOnOneLineSheets) {
  std::string sheet;
  for (int k = 0; k < 200000; ++k) sheet += ".e{}.f{g:h}";
  TMinifier minifier(Defaults(), "site.css");
  std::string out = minifier.RemoveEmpty(sheet, 0);
  EXPECT_EQ(out.size(), sheet.size() - 200000 * 4);
}

TEST(TrimoraMinifier, Comments) {
  struct Case {
    std::vector<const char*> chunks;
    const char* out;
  } cases[] = {
      {{"a/* x */b\n"}, "a/**/b"},
      // Regression: only the first comment of a chunk went; a second one holding braces left a
      // stray "*/" that killed the next rule.
      {{"a{b:c}/* one */d{e:f}/* two {} */g{h:i}\n"}, "a{b:c}d{e:f}g{h:i}"},
      {{"/* a */ /* b */ /* c\n", "still comment {}\n", "end */x{y:z}\n"}, " x{y:z}"},
      {{"p{q:r}/* open\n", "all comment\n"}, "p{q:r}"},
      {{"/* x */\n"}, ""},
      {{"/*/ not closed yet */a{b:c}\n"}, "a{b:c}"},
  };
  for (const Case& c : cases) {
    TMinifier minifier(With({{"enters", "1"}}), "site.css");
    std::vector<std::string> copies;
    std::string out;
    for (const char* chunk : c.chunks) out += minifier.Minify(chunk, copies);
    EXPECT_EQ(out, c.out) << c.chunks[0];
  }
  TMinifier minifier(Defaults(), "site.css");
  EXPECT_EQ(minifier.RemoveComments("a/* 1 */{b/* 2 */}c/* 3"), "a{b}c");
  EXPECT_TRUE(minifier.InComment);
  EXPECT_EQ(minifier.RemoveComments("still"), "");
  EXPECT_EQ(minifier.RemoveComments("x */;y/* z */;w"), ";y;w");
  EXPECT_FALSE(minifier.InComment);
}

TEST(TrimoraMinifier, LineEnds) {
  // enters 2 (default): every rule on its own line, after every closing brace.
  EXPECT_EQ(MinifyChunks(Defaults(), {"a{color:red}\n"}), "a{color:red}\n");
  EXPECT_EQ(MinifyChunks(Defaults(), {"a{\n", "b:c;\n"}), "a{b:c;");
  EXPECT_EQ(MinifyChunks(With({{"eol", "crlf"}}), {"a{b:c}\n"}), "a{b:c}\n");
  TConfig crlf = Defaults();
  crlf.Eol = "\r\n";
  EXPECT_EQ(MinifyChunks(crlf, {"a{b:c}d{e:f}\n"}), "a{b:c}\r\nd{e:f}\r\n");
  // enters 1: one line.
  EXPECT_EQ(MinifyChunks(With({{"enters", "1"}}), {"a{b:c}\n", "d{e:f}\r\n"}), "a{b:c}d{e:f}");
  // enters 0: the lines follow those of the source, empty rules and whole-comment chunks aside.
  const TConfig keep = With({{"enters", "0"}});
  EXPECT_EQ(MinifyChunks(keep, {"a{b:c}\n", ".x{ }\n", "d{e:f}\n"}), "a{b:c}\n\nd{e:f}\n");
  EXPECT_EQ(MinifyChunks(keep, {"/* open\n", "still\n", "*/\n"}), "\n");
  EXPECT_EQ(MinifyChunks(keep, {"/* x */\n"}), "\n");
  EXPECT_EQ(MinifyChunks(keep, {"/* open\n", "still\n"}), "");
}

TEST(TrimoraMinifier, SettingsSwitchPassesOff) {
  const char* chunk = "/* c */ a  {  }\n";
  EXPECT_EQ(MinifyChunks(With({{"comments", "0"}, {"empty", "0"}, {"enters", "1"}}), {chunk}),
            "/* c */ a{}");
  EXPECT_EQ(MinifyChunks(With({{"spaces", "false"}, {"empty", "0"}, {"enters", "1"}}), {chunk}),
            " a  {  }");
  EXPECT_EQ(MinifyChunks(With({{"enters", "1"}}), {chunk}), "");
}

TEST(TrimoraMinifier, ValueOnTheNextLineKeepsOneBlank) {
  EXPECT_EQ(MinifyChunks(With({{"enters", "1"}}), {"a{b:\n", "  c;}\n"}), "a{b: c}");
}

TEST(TrimoraMinifier, NeedsMore) {
  TMinifier minifier(Defaults(), "site.css");
  for (const char* line : {"", "  ", "a,", "a, ", "a {", "a{ \r", "\r"})
    EXPECT_TRUE(minifier.NeedsMore(line)) << line;
  for (const char* line : {"a", "a{b", "a,b", "}", "a{\t", "a;"})
    EXPECT_FALSE(minifier.NeedsMore(line)) << line;
}

TEST(TrimoraMinifier, ReplaceAllAndRemoveChar) {
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    const char* out;
  } cases[] = {
      {"a}b}", "}", "}\n", "a}\nb}\n"},
      {"aab", "a", "", "ab"},
      {"abab", "ab", "x", "xx"},
      {"aaa", "aa", "b", "ba"},
      {"none", "x", "y", "none"},
      {"text", "", "y", "text"},
      {"}", "}", "}}", "}}"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ReplaceAll(text, c.search, c.replacement);
    EXPECT_EQ(text, c.out) << c.text << " / " << c.search;
  }
  std::string text = "a\r\nb\n";
  RemoveChar(text, '\n');
  EXPECT_EQ(text, "a\rb");
}

TEST(TrimoraMinifier, DirectoryOfTheSource) {
  EXPECT_EQ(TMinifier(Defaults(), Native("css/site.css")).Dir, Native("css/"));
  EXPECT_EQ(TMinifier(Defaults(), "site.css").Dir, "");
  EXPECT_EQ(TMinifier(With({{"eol", "x"}}), "a").Eol, "\n");
}

namespace {
class TrimoraMinifierNoise : public ScratchDir {};
}  // namespace

TEST_F(TrimoraMinifierNoise, ArbitraryTextNeverBreaksThePasses) {
  // Malformed sheets go through every pass without reading outside the chunk; the sanitizer
  // builds check the indexing.
  WriteFile("a.png", "png");
  const std::string alphabet = "{}{}:;;  \n\r\t/**/,url(\"')a.png?@media @supports";
  std::mt19937 random(777);
  Console console;
  for (const char* enters : {"0", "1", "2"}) {
    TMinifier minifier(With({{"enters", enters}, {"images", "1"}}), "site.css");
    std::vector<std::string> copies;
    for (int round = 0; round < 3000; ++round) {
      std::string chunk;
      const size_t length = random() % 40;
      for (size_t k = 0; k < length; ++k) chunk += alphabet[random() % alphabet.size()];
      chunk += '\n';
      const std::string out = minifier.Minify(chunk, copies);
      // Line ends come only from closing braces (enters 2) or not at all (enters 1), but for the
      // one that ends a string left unclosed on its line.
      const std::string mode = enters;
      if (mode == "0") continue;
      size_t lineStart = 0;
      for (size_t k = out.find('\n'); k != std::string::npos; k = out.find('\n', k + 1)) {
        const bool afterBrace = mode == "2" && k > 0 && out[k - 1] == '}';
        const bool endsString = out.find_first_of("\"'", lineStart) < k;
        ASSERT_TRUE(afterBrace || endsString) << out;
        lineStart = k + 1;
      }
    }
  }
  // Backslashes escape line ends, quotes and comment markers across chunks.
  const std::string escapes = "\\\\\\\"'/**/{};: \n\r";
  for (const char* enters : {"0", "1", "2"}) {
    for (const char* comments : {"0", "1"}) {
      TMinifier minifier(With({{"enters", enters}, {"comments", comments}}), "site.css");
      std::vector<std::string> copies;
      for (int round = 0; round < 2000; ++round) {
        std::string chunk;
        const size_t length = random() % 20;
        for (size_t k = 0; k < length; ++k) chunk += escapes[random() % escapes.size()];
        if (random() % 2 == 0) chunk += '\n';
        minifier.Minify(chunk, copies);
      }
    }
  }
}
