#include "Minifier.h"

#include "Paths.h"

namespace {

const size_t MaxPrelude = 32;

// The at-rules whose blocks hold rules rather than declarations.
const char* const GroupAtRules[] = {"media", "supports",  "container", "layer", "document",
                                    "-moz-document", "scope", "starting-style"};

bool IsBlank(char c) { return c == '\r' || c == '\n' || c == ' '; }

bool IsKeywordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

void RemoveChar(std::string& text, char c) {
  size_t w = 0;
  for (size_t r = 0; r < text.size(); ++r)
    if (text[r] != c) text[w++] = text[r];
  text.resize(w);
}

void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
  if (search.empty()) return;
  size_t found = text.find(search);
  if (found == std::string::npos) return;
  // Positions are those of the original text: everything after the cursor is still unchanged.
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t copied = 0;
  while (found != std::string::npos) {
    out.append(text, copied, found - copied);
    out += replacement;
    copied = found + search.size();
    size_t next = copied + (replacement.empty() ? 1 : 0);
    if (next > text.size()) break;
    found = text.find(search, next);
  }
  out.append(text, copied, std::string::npos);
  text.swap(out);
}

TMinifier::TMinifier(TConfig config, const std::string& source)
    : Config(std::move(config)), Source(source) {
  size_t last = Source.rfind(PathSeparator[0]);
  Dir = last == std::string::npos ? "" : Source.substr(0, last + 1);
  Eol = Config.GetEol();
}

std::string TMinifier::Minify(std::string chunk, std::vector<std::string>& copies) {
  if (Config.GetBool("comments")) chunk = RemoveComments(chunk);
  if (chunk.empty()) return chunk;
  if (Config.GetBool("spaces")) chunk = RemoveSpaces(std::move(chunk));
  if (Config.GetBool("empty")) chunk = RemoveEmpty(chunk, 0);
  const std::string enters = Config.Get("enters");
  if (chunk.empty()) return enters == "0" ? "\n" : "";
  chunk = ProcessUrls(chunk, 0, copies);
  if (enters != "0") {
    RemoveChar(chunk, '\r');
    RemoveChar(chunk, '\n');
  }
  if (enters == "2") ReplaceAll(chunk, "}", "}" + Eol);
  return chunk;
}

bool TMinifier::NeedsMore(const std::string& line) const {
  size_t last = line.find_last_of(",{");
  size_t from = last == std::string::npos ? 0 : last + 1;
  for (size_t i = from; i < line.size(); ++i)
    if (!IsBlank(line[i])) return false;
  return true;
}

std::string TMinifier::RemoveComments(const std::string& chunk) {
  size_t pos = 0;
  if (InComment) {
    size_t close = chunk.find("*/");
    if (close == std::string::npos) return "";
    InComment = false;
    pos = close + 2;
  }
  size_t open = chunk.find("/*", pos);
  if (open == std::string::npos) return pos == 0 ? chunk : chunk.substr(pos);
  // Every comment of the chunk goes, not only the first: a comment left behind could hold braces
  // that break the rules after it.
  std::string out;
  out.reserve(chunk.size());
  while (open != std::string::npos) {
    out.append(chunk, pos, open - pos);
    size_t close = chunk.find("*/", open + 2);
    if (close == std::string::npos) {
      InComment = true;
      return out;
    }
    pos = close + 2;
    open = chunk.find("/*", pos);
  }
  out.append(chunk, pos, std::string::npos);
  return out;
}

bool TMinifier::PreludeOpensGroup() const {
  if (Prelude.size() < 2 || Prelude[0] != '@') return false;
  size_t end = 1;
  while (end < Prelude.size() && IsKeywordChar(Prelude[end])) ++end;
  const std::string keyword = LowerAscii(Prelude.substr(1, end - 1));
  for (const char* name : GroupAtRules)
    if (keyword == name) return true;
  return false;
}

std::string TMinifier::RemoveSpaces(std::string chunk) {
  std::string out;
  out.reserve(chunk.size());
  const size_t n = chunk.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = chunk[i];
    const bool hasNext = i + 1 < n;
    const char next = hasNext ? chunk[i + 1] : '\0';

    if (c == '{') {
      // A group at-rule (@media, @supports...) opens a block of rules, not of declarations: it
      // leaves InRule clear, so that its rules behave as at the top level. The flags alone tell
      // the kind of the block, as every "}" returns to the rule level; a stack of block kinds
      // would lose its count at a brace inside a string (content:"{").
      if (InRule || !PreludeOpensGroup()) InRule = true;
      Prelude.clear();
    } else if (c == '}') {
      InRule = InValue = ValueStarted = false;
      Prelude.clear();
    } else if (InRule && c == ':') {
      InValue = true;
      ValueStarted = false;
    } else if (InRule && c == ';') {
      InValue = ValueStarted = false;
    } else if (!InRule) {
      if (c == ';')
        Prelude.clear();
      else if (Prelude.size() < MaxPrelude && !(Prelude.empty() && (IsBlank(c) || c == '\t')))
        Prelude += c;
    }
    if (c != '}' && !(InRule && (c == ':' || c == ';')) && InValue && !ValueStarted && c != ' ')
      ValueStarted = true;

    if (c == ' ') {
      if (hasNext && (next == ' ' || next == '{')) continue;
      if (InRule && !ValueStarted) continue;
    } else if (c == ';' && hasNext && next == ' ') {
      chunk[i + 1] = ';';
      continue;
    } else if (c == ';' && hasNext && next == '}') {
      continue;
    }
    out += c;
  }
  return out;
}

std::string TMinifier::RemoveEmpty(const std::string& chunk, size_t start) {
  if (start > chunk.size()) start = chunk.size();
  size_t open = chunk.find('{', start);
  if (open == std::string::npos) return chunk;
  // out mirrors the processed text up to i; what follows i is still the chunk as given.
  std::string out(chunk, 0, start);
  size_t i = start;
  while (open != std::string::npos) {
    size_t close = chunk.find('}', open + 1);
    if (close == std::string::npos) break;
    bool empty = true;
    for (size_t k = open + 1; k < close && empty; ++k) empty = IsBlank(chunk[k]);
    if (empty) {
      // The rule goes together with everything back to the last "}" before its "{".
      size_t head = chunk.rfind('}', open);
      if (head != std::string::npos && head >= i) {
        out.append(chunk, i, head + 1 - i);
      } else {
        size_t kept = out.rfind('}');
        out.resize(kept == std::string::npos ? 0 : kept + 1);
      }
      i = close + 1;
    } else {
      out.append(chunk, i, close - i);
      i = close;
    }
    open = chunk.find('{', i);
  }
  out.append(chunk, i, std::string::npos);
  return out;
}
