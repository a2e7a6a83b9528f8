// The settings of one Trimora run, read from trimora.ini over built-in defaults.
#pragma once

#include <map>
#include <string>
#include <vector>

class TConfig {
 public:
  // Empty settings, no defaults.
  TConfig() = default;
  // Writes the defaults, then reads the settings file at path (a missing file leaves the defaults
  // and writes a warn line).
  explicit TConfig(const std::string& path);

  void SetDefaults();
  void Load(const std::string& path);

  // A copy of the value under key; a missing key reads as empty text and is entered empty.
  // "fpath" gives the value the file set under that key, else the settings file's path.
  std::string Get(const std::string& key);
  // False for a missing key and for "", "0", "false", "False", "FALSE"; true otherwise.
  bool GetBool(const std::string& key) const;
  std::string GetEol() const { return Eol; }
  std::map<std::string, std::string> GetMime() const { return Mime; }
  std::vector<std::string> GetFiles() const { return Files; }

  // CR LF for \r\n, crlf or CRLF; LF for \n, lf or LF; empty text for anything else.
  static std::string ParseEol(const std::string& value);

  std::string Path;
  std::string Eol;
  std::map<std::string, std::string> Settings;
  std::vector<std::string> Files;
  std::map<std::string, std::string> Mime;
};

// The items of a list separated by commas, semicolons and white space, in order.
std::vector<std::string> SplitList(const std::string& text);
// ext:type items of a list; the text before the first colon maps to the text after it, a later
// item replacing an earlier one; items without a colon are ignored.
std::map<std::string, std::string> ParseMime(const std::string& text);
// ASCII letters A to Z lowered; other bytes unchanged.
std::string LowerAscii(std::string text);
