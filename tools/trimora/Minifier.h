// The CSS minifier: works on the text of whole lines, chunk by chunk, with a few flags that carry
// over between the chunks of one file. It never parses CSS.
#pragma once

#include <string>
#include <vector>

#include "Config.h"

class TMinifier {
 public:
  // config: the minifier's own copy of the settings; source: the path of the CSS file (its
  // directory is where references are looked up).
  TMinifier(TConfig config, const std::string& source);

  // The minified chunk. Paths of referenced files to copy are appended to copies (the caller's).
  std::string Minify(std::string chunk, std::vector<std::string>& copies);
  // True when the driver must add the next line before minifying: the line is blank after its
  // last "," or "{".
  bool NeedsMore(const std::string& line) const;

  std::string RemoveComments(const std::string& chunk);
  std::string RemoveSpaces(std::string chunk);
  std::string RemoveEmpty(const std::string& chunk, size_t start);
  // Embeds the files named by "url(...)" from start on, or lists them in copies (Urls.cpp).
  std::string ProcessUrls(const std::string& chunk, size_t start, std::vector<std::string>& copies);

  TConfig Config;
  std::string Source;
  std::string Dir;
  std::string Eol;
  bool InComment = false;
  bool InRule = false;
  bool InValue = false;
  bool ValueStarted = false;

 private:
  bool PreludeOpensGroup() const;
  // True when a reference may be opened: it stays inside the source's tree.
  bool ReferenceInTree(const std::string& name) const;

  // The first characters of the statement outside declaration blocks since the last "{", "}" or
  // ";", leading blanks skipped: enough to recognise a group at-rule.
  std::string Prelude;
};

// Erases every occurrence of c.
void RemoveChar(std::string& text, char c);
// Replaces the occurrences of search, left to right, going on after each inserted replacement
// (one place further when the replacement is empty). An empty search changes nothing.
void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);
