#include "Urls.h"

#include <fstream>
#include <string_view>

#include "Log.h"
#include "Minifier.h"
#include "Paths.h"

const char Base64Chars[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

const char* const FontNames[] = {"woff", "woff2", "ttf", "otf", "sfnt", "eot"};
const char* const ImageNames[] = {"gif", "png", "jpg", "jpeg", "bmp", "tiff", "svg"};

template <size_t N>
bool IsOneOf(const std::string& text, const char* const (&names)[N]) {
  for (const char* name : names)
    if (text == name) return true;
  return false;
}

}  // namespace

std::string Base64Encode(const unsigned char* bytes, size_t count) {
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += Base64Chars[(v >> 18) & 63];
    out += Base64Chars[(v >> 12) & 63];
    out += Base64Chars[(v >> 6) & 63];
    out += Base64Chars[v & 63];
  }
  if (count - i == 1) {
    const unsigned v = bytes[i] << 16;
    out += Base64Chars[(v >> 18) & 63];
    out += Base64Chars[(v >> 12) & 63];
    out += "==";
  } else if (count - i == 2) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += Base64Chars[(v >> 18) & 63];
    out += Base64Chars[(v >> 12) & 63];
    out += Base64Chars[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool IsFont(const std::string& name) {
  return IsOneOf(name.size() > 5 ? GetExtension(name) : name, FontNames);
}

bool IsImage(const std::string& name) {
  return IsOneOf(name.size() > 4 ? GetExtension(name) : name, ImageNames);
}

std::string GetMimeType(const std::string& extension) {
  if (extension == "svg") return "image/svg+xml";
  if (extension == "eot") return "application/vnd.ms-fontobject";
  if (IsFont(extension)) return "font/" + extension;
  if (IsImage(extension)) return "image/" + extension;
  // A style sheet pulled in by @import is ignored by browsers unless it comes as text/css.
  if (extension == "css") return "text/css";
  return "application/octet-stream";
}

std::string FileToDataUri(const std::string& path, const std::map<std::string, std::string>& mime) {
  // Only regular files: a reference such as url() or url(img/) names a directory.
  if (!IsRegularFile(path)) return "";
  std::ifstream in(path, std::ios::in | std::ios::binary | std::ios::ate);
  if (!in.good()) return "";
  const std::streamoff size = in.tellg();
  if (size < 0) return "";
  std::string bytes(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (size > 0 && !in.read(&bytes[0], size)) return "";
  const std::string extension = GetExtension(path);
  auto it = mime.find(extension);
  const std::string type = it != mime.end() ? it->second : GetMimeType(extension);
  return "data:" + type + ";base64," +
         Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::vector<std::string> ReferenceTrees(const TConfig& config) {
  std::vector<std::string> trees{ResolvePath(GetDirectory(config.Path))};
  const auto path = config.Settings.find("path");
  if (path != config.Settings.end() && !path->second.empty()) trees.push_back(ResolvePath(path->second));
  return trees;
}

bool IsInsideTrees(const std::string& resolved, const std::vector<std::string>& trees) {
  for (const std::string& tree : trees)
    if (IsInsideFolder(resolved, tree)) return true;
  return false;
}

bool TMinifier::ReferenceInTree(const std::string& name) const {
  // A style sheet may only reach files of the run's tree: the path the system would open, links
  // resolved, decides, not the way the sheet or the settings write it.
  return IsInsideTrees(ResolvePath(Dir + name), ReferenceTrees(Config));
}

bool TMinifier::UrlsPass(const char* in, size_t n, size_t start, std::string& out,
                         std::vector<std::string>& copies) {
  const std::string_view text(in, n);
  // Where the chunk's strings and comments lie: a "url(" inside one is text, not a reference.
  TLexer lexer = Lexer;
  size_t walked = 0;
  // The result is built as the scan goes, so that many references in a long chunk cost one pass.
  size_t copied = 0;
  bool changed = false;
  size_t pos = start;
  for (;;) {
    const size_t url = pos < n ? text.find("url(", pos) : std::string_view::npos;
    if (url == std::string_view::npos) break;
    for (; walked < url; ++walked) lexer.Quoted(in[walked], in[walked + 1], in, walked);
    // An unquoted url is text up to its ")": a "/*" there opens no comment, and a "url(" there
    // is part of that url.
    if (lexer.Quote != 0 || lexer.Comment || lexer.Url != 0) {
      pos = url + 1;
      continue;
    }
    size_t begin = url + 4;
    if (begin < n && (in[begin] == '"' || in[begin] == '\'')) ++begin;
    const size_t close = text.find(')', begin);
    if (close == std::string_view::npos) break;
    size_t end = close;
    // url(") holds one quote: it opens the reference and cannot also close it.
    if (end > begin && (in[end - 1] == '"' || in[end - 1] == '\'')) --end;
    const std::string reference(in + begin, end - begin);
    const std::string name = reference.substr(0, reference.find('?'));
    pos = end;

    if (!ReferenceInTree(name)) {
      LogWarn("Failed to open '" + name + "' referenced in '" + Source + "', ignoring.");
      continue;
    }
    if ((!EmbedFonts && IsFont(name)) || (!EmbedImages && IsImage(name))) {
      copies.push_back(Dir + name);
      continue;
    }
    const std::string uri = FileToDataUri(Dir + name, Config.Mime);
    if (uri.empty()) {
      LogWarn("Failed to open '" + name + "' referenced in '" + Source + "', ignoring.");
      continue;
    }
    if (!changed) out.clear();
    changed = true;
    out.append(in + copied, begin - copied);
    out += uri;
    copied = end;
  }
  if (!changed) return false;
  out.append(in + copied, n - copied);
  return true;
}
