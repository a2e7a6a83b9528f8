#include "Config.h"

#include <fstream>

#include "Disk.h"
#include "Log.h"

namespace {

const char* const DefaultTitle = "Orvano CSS definition, https://orvano.example.org/";

// The separators of a list: commas, semicolons and the white space of the C locale.
bool IsListSeparator(char c) {
  return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

void AppendItem(std::string& list, const std::string& item) {
  if (!list.empty()) list += ", ";
  list += item;
}

// The text after the first double quote up to the next one, or to the end when there is none;
// the text itself when it holds no double quote.
std::string Unquote(const std::string& text) {
  size_t open = text.find('"');
  if (open == std::string::npos) return text;
  size_t close = text.find('"', open + 1);
  if (close == std::string::npos) return text.substr(open + 1);
  return text.substr(open + 1, close - open - 1);
}

// The settings loader turns every path into native separators.
void NativeSeparators(std::string& text) {
  const char other = PathSeparator[0] == '/' ? '\\' : '/';
  for (char& c : text)
    if (c == other) c = PathSeparator[0];
}

}  // namespace

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && IsListSeparator(text[i])) ++i;
    size_t start = i;
    while (i < n && !IsListSeparator(text[i])) ++i;
    if (i > start) items.push_back(text.substr(start, i - start));
  }
  return items;
}

std::map<std::string, std::string> ParseMime(const std::string& text) {
  std::map<std::string, std::string> mime;
  for (const std::string& item : SplitList(text)) {
    size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    mime[item.substr(0, colon)] = item.substr(colon + 1);
  }
  return mime;
}

TConfig::TConfig(const std::string& path) : Path(path) {
  SetDefaults();
  Load(path);
}

void TConfig::SetDefaults() {
  Settings["title"] = DefaultTitle;
  Settings["path"] = "";
  Settings["src"] = "";
  Settings["dest"] = "";
  Settings["out"] = "*.min.css";
  Settings["outprefix"] = "";
  Settings["outpostfix"] = ".min.css";
  Settings["comments"] = "1";
  Settings["spaces"] = "1";
  Settings["empty"] = "1";
  Settings["images"] = "1";
  Settings["fonts"] = "0";
  Settings["enters"] = "2";
  Settings["eol"] = "\\n";
  Settings["mime"] = "";
  Settings["files"] = "";
  Eol = ParseEol(Settings["eol"]);
  Files = SplitList(Settings["files"]);
  Mime = ParseMime(Settings["mime"]);
}

std::string TConfig::ParseEol(const std::string& value) {
  if (value == "\\r\\n" || value == "crlf" || value == "CRLF") return "\r\n";
  if (value == "\\n" || value == "lf" || value == "LF") return "\n";
  return "";
}

void TConfig::Load(const std::string& path) {
  // Read as bytes on every platform and drop one CR before each LF, so that a file with CR LF
  // line ends reads alike on Linux and Windows.
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in.good() || IsDirectory(path)) {
    LogWarn("Config file '" + path + "' not found, using default settings.");
    return;
  }
  std::string section, line;
  bool firstLine = true;
  while (std::getline(in, line)) {
    if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
    // The byte-order mark an editor may put at the start of the file is no part of the first line.
    if (firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    firstLine = false;
    if (line.empty()) continue;
    if (line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close != std::string::npos) {
        section = LowerAscii(line.substr(1, close - 1));
        continue;
      }
    }
    std::string key, value;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      key = line;
    } else {
      key = line.substr(0, eq);
      value = line.substr(eq + 1);
    }
    key = Unquote(key);
    value = Unquote(value);

    if (key == "files" || section == "files") {
      std::string entry;
      if (value.empty())
        entry = key;
      else if (key.empty())
        entry = value;
      else
        entry = key + "=" + value;
      AppendItem(Settings["files"], entry);
    }
    key = LowerAscii(key);
    if (section == "mime") AppendItem(Settings["mime"], key + ":" + value);
    if (key == "eol") Eol = ParseEol(value);
    Settings[key] = value;
  }
  in.close();

  for (const char* name : {"path", "src", "dest", "out", "files"}) NativeSeparators(Settings[name]);
  const std::string prefix = Settings["path"];
  if (!prefix.empty()) {
    Settings["src"] = prefix + Settings["src"];
    Settings["dest"] = prefix + Settings["dest"];
  }
  const std::string out = Settings["out"];
  size_t star = out.find('*');
  if (star == std::string::npos) {
    Settings["outprefix"] = "";
    Settings["outpostfix"] = out;
  } else {
    Settings["outprefix"] = out.substr(0, star);
    Settings["outpostfix"] = out.substr(star + 1);
  }
  Files = SplitList(Settings["files"]);
  Mime = ParseMime(Settings["mime"]);
}

std::string TConfig::Get(const std::string& key) {
  if (key == "fpath") {
    auto it = Settings.find(key);
    return it != Settings.end() ? it->second : Path;
  }
  return Settings[key];
}

bool TConfig::GetBool(const std::string& key) const {
  auto it = Settings.find(key);
  if (it == Settings.end()) return false;
  const std::string& v = it->second;
  return !(v.empty() || v == "0" || v == "false" || v == "False" || v == "FALSE");
}
