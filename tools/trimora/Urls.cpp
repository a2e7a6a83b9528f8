#include "Urls.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "Log.h"
#include "Minifier.h"
#include "Paths.h"
#include "Writes.h"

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

namespace {

// The folder that a prefix such as src names: its text through the last separator, or a drive
// named alone ("X:", its current folder).
std::string PrefixFolder(const std::string& prefix) { return FolderOf(prefix); }

}  // namespace

std::vector<std::string> JoinedFolders(const std::vector<std::string>& folders, const std::string& here) {
  std::vector<std::string> tree;
  for (const std::string& folder : folders) {
    const std::string absolute = AbsolutePath(folder, here);
    if (absolute.empty()) continue;
    bool joined = false;
    for (std::string& part : tree) {
      std::string common = CommonFolder(part, absolute);
      if (common.empty()) continue;
      part.swap(common);
      joined = true;
      break;
    }
    if (!joined) tree.push_back(absolute);
  }
  if (tree.size() > 1)
    for (std::string& part : tree) part = TopFolder(part);
  return tree;
}

namespace {

// The names in an absolute tidied path below its root.
size_t NameCount(const std::string& path) {
  size_t names = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if ((i == 0 || path[i - 1] == PathSeparator[0]) && path[i] != PathSeparator[0]) ++names;
  return names;
}

// The names the working folder goes by: as the system gives it, as the shell reached it (PWD),
// and as each absolute folder of the settings spells it through its links. A build script may
// write the settings' paths through a link that the system's name of the working folder does not
// take; joined as written, the two names of one folder would make their common ancestor the tree.
std::vector<std::string> WorkingFolderNames(const std::vector<std::string>& folders) {
  std::vector<std::string> names;
  const std::string here = RealPath("");
  if (here.empty()) return names;
  names.push_back(here);
  const char* shell = std::getenv("PWD");
  if (shell && IsAbsolutePath(shell) && RealPath(shell) == here) names.push_back(AbsolutePath(shell));
  for (const std::string& folder : folders) {
    if (!IsAbsolutePath(folder)) continue;
    const std::string real = RealPath(folder);
    if (real.empty() || !IsInsideFolder(real, here)) continue;
    // The folder's own text less as many names as it lies below the working folder.
    std::string name = AbsolutePath(folder);
    for (size_t below = NameCount(real) - NameCount(here); below > 0; --below) {
      const size_t last = name.rfind(PathSeparator[0]);
      if (last == std::string::npos) break;
      name.resize(last);
      if (name.empty() || name.back() == ':') name += PathSeparator;
    }
    if (RealPath(name) == here) names.push_back(name);
  }
  return names;
}

}  // namespace

TFolders ReferenceTree(const TConfig& config, const std::vector<std::string>& sheets) {
  std::vector<std::string> folders{PrefixFolder(config.Path)};
  for (const char* key : {"src", "path"}) {
    const auto it = config.Settings.find(key);
    if (it != config.Settings.end() && !it->second.empty()) folders.push_back(PrefixFolder(it->second));
  }
  for (const std::string& sheet : sheets) folders.push_back(PrefixFolder(sheet));
  // Of the working folder's names, the one that gives the narrowest tree: the fewest parts (one
  // folder is narrower than the roots of two drives), then the deepest; the references are then
  // made absolute by that name too.
  TFolders tree;
  size_t depth = 0;
  for (const std::string& name : WorkingFolderNames(folders)) {
    std::vector<std::string> candidate = JoinedFolders(folders, name);
    size_t names = 0;
    for (const std::string& part : candidate) names += NameCount(part);
    const size_t parts = tree.Folders.size();
    if (tree.Here.empty() || candidate.size() < parts || (candidate.size() == parts && names > depth)) {
      tree.Folders.swap(candidate);
      tree.Here = name;
      depth = names;
    }
  }
  if (tree.Here.empty()) tree.Folders = JoinedFolders(folders, "");
  return tree;
}

bool IsInsideTree(const std::string& absolute, const TFolders& tree) {
  for (const std::string& folder : tree.Folders)
    if (IsInsideFolder(absolute, folder)) return true;
  return false;
}

bool IsReferenceInTree(const std::string& path, const TFolders& tree) {
  return IsInsideTree(AbsolutePath(path, tree.Here), tree);
}

std::string QuotedFolders(const TFolders& tree) {
  std::string folders;
  for (const std::string& folder : tree.Folders) folders += (folders.empty() ? "'" : ", '") + folder + "'";
  return folders;
}

namespace {

// A web address or a data URI: a scheme of two or more characters and its colon ("C:" is a drive).
bool NamesAnAddress(const std::string& name) {
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  size_t i = 1;
  while (i < name.size() && (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '+' || name[i] == '-' ||
                             name[i] == '.'))
    ++i;
  return i >= 2 && i < name.size() && name[i] == ':';
}

}  // namespace

bool TMinifier::ReachesReference(const std::string& name, std::string& path) const {
  // The sheet's text may be hostile: it reaches only files of the tree, judged on the path as
  // written, and the file is opened by that same tidied path, so that a ".." after a link cannot
  // lead elsewhere than the text says.
  path = TidyPath(Dir + name);
  if (!Tree.Folders.empty()) return IsReferenceInTree(path, Tree);
  return IsReferenceInTree(path, ReferenceTree(Config, {Source}));
}

void TMinifier::ListReferences(const char* data, size_t size, const std::function<void(const std::string&)>& read) {
  std::vector<std::string> none;
  ListTo = &read;
  UrlsPass(data, size, 0, Work[0], none);
  ListTo = nullptr;
  // The strings, comments and urls left open go on in the next chunk.
  for (size_t i = 0; i < size; ++i) Lexer.Quoted(data[i], i + 1 < size ? data[i + 1] : '\0', data, i);
}

bool TMinifier::FollowReference(const std::string& name, std::string& path) const {
  if (ReachesReference(name, path)) {
    if (Writes != nullptr) Writes->Read(path);
    return true;
  }
  TFolders fallback;
  const TFolders& tree = Tree.Folders.empty() ? (fallback = ReferenceTree(Config, {Source})) : Tree;
  LogWarn("Not following '" + name + "' referenced in '" + Source + "': the file lies outside the tree " +
          QuotedFolders(tree) + "; path in trimora.ini widens the tree.");
  return false;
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

    std::string path;
    // Listing: a file that the reference would read, looked at only when the text lets it be read.
    if (ListTo != nullptr) {
      if (!NamesAnAddress(name) && ReachesReference(name, path)) (*ListTo)(path);
      continue;
    }
    if (!FollowReference(name, path)) continue;
    if ((!EmbedFonts && IsFont(name)) || (!EmbedImages && IsImage(name))) {
      copies.push_back(Dir + name);
      continue;
    }
    const std::string uri = FileToDataUri(path, Config.Mime);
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
