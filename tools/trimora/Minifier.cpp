#include "Minifier.h"

#include "Paths.h"

namespace {

const size_t MaxPrelude = 32;

// The at-rules whose blocks hold rules rather than declarations.
const char* const GroupAtRules[] = {"media", "supports",  "container", "layer", "document",
                                    "-moz-document", "scope", "starting-style"};

bool IsBlank(char c) { return c == '\r' || c == '\n' || c == ' '; }

// Characters beside which a line end needs no blank in its place: white space, and the characters
// whose surrounding blanks the minifier drops. A colon only after it: a:hover is not a :hover.
bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '{' || c == '}' || c == ';' || c == ':' || c == ',';
}

// Classes of characters for the scans that skip plain text in one go.
enum : unsigned char { LexicalMark = 1, LineMark = 2, BlockMark = 4, BlankMark = 8 };

struct TCharMarks {
  unsigned char Of[256] = {};
  constexpr TCharMarks() {
    for (unsigned char c : {'"', '\'', '\\', '/'}) Of[c] |= LexicalMark;
    for (unsigned char c : {'\r', '\n', '}'}) Of[c] |= LineMark;
    for (unsigned char c : {'{', '}', ';'}) Of[c] |= BlockMark;
    for (unsigned char c : {'\r', '\n', ' '}) Of[c] |= BlankMark;
  }
  bool Has(char c, unsigned char marks) const { return (Of[static_cast<unsigned char>(c)] & marks) != 0; }
};

constexpr TCharMarks CharMarks;

// The first position from i on whose character has one of the marks; n when none has.
size_t SkipUnmarked(const std::string& text, size_t i, size_t n, unsigned char marks) {
  while (i < n && !CharMarks.Has(text[i], marks)) ++i;
  return i;
}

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
  // The passes read the same strings: each starts where the chunk before left them.
  const TLexer start = Lexer;
  if (Config.GetBool("comments")) chunk = RemoveComments(chunk);
  if (chunk.empty()) return chunk;
  if (Config.GetBool("spaces")) {
    Lexer = start;
    chunk = RemoveSpaces(std::move(chunk));
  }
  if (Config.GetBool("empty")) {
    Lexer = start;
    chunk = RemoveEmpty(chunk, 0);
  }
  const std::string enters = Config.Get("enters");
  if (chunk.empty()) return enters == "0" ? "\n" : "";
  chunk = ProcessUrls(chunk, 0, copies);
  Lexer = start;
  return ApplyLineEnds(chunk, enters);
}

bool TMinifier::TLexer::QuotedSlow(char c, char next) {
  if (Quote != 0) {
    if (Escape) {
      // A backslash before CR LF escapes the pair: the string goes on on the next line.
      Escape = c == '\r' && next == '\n';
      return true;
    }
    if (c == '\\') {
      Escape = true;
    } else if (c == Quote) {
      Quote = 0;
    } else if (c == '\n' || c == '\r' || c == '\f') {
      Quote = 0;
      return false;
    }
    return true;
  }
  if (Escape) {
    Escape = false;
    return false;
  }
  if (Comment) {
    if (CommentOpens) {
      CommentOpens = false;
    } else if (CommentEnds) {
      Comment = CommentEnds = false;
    } else if (c == '*' && next == '/') {
      CommentEnds = true;
    }
    return false;
  }
  if (c == '\\') {
    Escape = true;
  } else if (c == '"' || c == '\'') {
    Quote = c;
  } else if (c == '/' && next == '*') {
    Comment = CommentOpens = true;
  }
  return false;
}

std::string TMinifier::ApplyLineEnds(const std::string& chunk, const std::string& enters) {
  const size_t n = chunk.size();
  if (enters == "0") {
    for (size_t i = 0; i < n; ++i) Lexer.Quoted(chunk[i], i + 1 < n ? chunk[i + 1] : '\0');
    return chunk;
  }
  const bool ruleLines = enters == "2";
  std::string out;
  out.reserve(ruleLines ? n + n / 8 : n);
  for (size_t i = 0; i < n; ++i) {
    if (Lexer.Plain() && !LineEndPending) {
      const size_t end = SkipUnmarked(chunk, i, n, LexicalMark | LineMark);
      if (end > i) {
        out.append(chunk, i, end - i);
        LastWritten = chunk[end - 1];
        i = end;
        if (i == n) break;
      }
    }
    const char c = chunk[i];
    const bool inString = Lexer.Quote != 0;
    if (Lexer.Quoted(c, i + 1 < n ? chunk[i + 1] : '\0')) {
      out += c;
      LastWritten = c;
      continue;
    }
    if (inString) {
      // The line end that ends an unclosed string stays: without it the string would take the
      // text of the next line.
      out += c;
      LineEndPending = false;
      continue;
    }
    if (c == '\r' || c == '\n') {
      LineEndPending = LastWritten != 0;
      continue;
    }
    // A line end between two tokens separates them as a blank does (.a LF .b is not .a.b); next
    // to a blank or a character that the blanks around are dropped for, it needs nothing.
    if (LineEndPending && !IsSeparator(LastWritten) && (!IsSeparator(c) || c == ':')) out += ' ';
    LineEndPending = false;
    out += c;
    LastWritten = c;
    if (ruleLines && c == '}') out += Eol;
  }
  return out;
}

bool TMinifier::NeedsMore(const std::string& line) const {
  size_t last = line.find_last_of(",{");
  size_t from = last == std::string::npos ? 0 : last + 1;
  for (size_t i = from; i < line.size(); ++i)
    if (!IsBlank(line[i])) return false;
  return true;
}

std::string TMinifier::RemoveComments(const std::string& chunk) {
  const size_t n = chunk.size();
  size_t pos = 0;
  if (InComment) {
    size_t close = chunk.find("*/");
    if (close == std::string::npos) return "";
    InComment = false;
    pos = close + 2;
  }
  // Every comment of the chunk goes, not only the first: a comment left behind could hold braces
  // that break the rules after it. "/*" inside a string is no comment.
  std::string out;
  size_t copied = pos;
  for (size_t i = pos; i < n; ++i) {
    if (Lexer.Plain()) {
      i = SkipUnmarked(chunk, i, n, LexicalMark);
      if (i == n) break;
    }
    const char c = chunk[i];
    const char next = i + 1 < n ? chunk[i + 1] : '\0';
    if (c == '/' && next == '*' && Lexer.Quote == 0 && !Lexer.Escape) {
      out.append(chunk, copied, i - copied);
      const size_t close = chunk.find("*/", i + 2);
      if (close == std::string::npos) {
        InComment = true;
        return out;
      }
      copied = close + 2;
      i = close + 1;
      continue;
    }
    Lexer.Quoted(c, next);
  }
  if (copied == 0) return chunk;
  out.append(chunk, copied, std::string::npos);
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
    const bool commentBefore = Lexer.Comment;
    if (Lexer.Quoted(c, next)) {
      out += c;
      continue;
    }
    if (commentBefore || Lexer.Comment) {
      // A comment kept in the text (comments off) is no CSS: its braces, colons and semicolons
      // change no flag, and in the statement's start it stands as a blank, so that one before or
      // inside "@media ..." still lets the at-rule be recognised.
      if (!InRule && !Prelude.empty() && Prelude.back() != ' ' && Prelude.size() < MaxPrelude)
        Prelude += ' ';
    } else if (c == '{') {
      // A group at-rule (@media, @supports...) opens a block of rules, not of declarations: it
      // leaves InRule clear, so that its rules behave as at the top level. The flags alone tell
      // the kind of the block, as every "}" returns to the rule level.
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
  const size_t n = chunk.size();
  if (start > n) start = n;
  const size_t none = std::string::npos;
  // out holds the kept text before chunk[copied], made only once a rule goes.
  std::string out;
  bool removed = false;
  size_t copied = 0;
  // Just after the last "}" in chunk[copied...] and in out: where the head of a removed rule ends.
  size_t lastClose = none;
  size_t outClose = 0;
  // The block being examined: the first "{" after the search point, and whether it is still blank.
  size_t open = none;
  bool blank = true;
  // A rule whose selector began in an earlier chunk is kept although empty: that chunk is written,
  // and the start of the selector left there would join the next rule.
  const bool selectorBegunBefore = StatementPending;
  for (size_t i = 0; i < n; ++i) {
    if (Lexer.Plain()) {
      // Plain text up to the next brace, semicolon or lexical mark only tells whether it holds
      // more than blanks.
      const size_t end = SkipUnmarked(chunk, i, n, LexicalMark | BlockMark);
      for (size_t k = i; k < end; ++k)
        if (!CharMarks.Has(chunk[k], BlankMark)) {
          StatementPending = true;
          blank = false;
          break;
        }
      i = end;
      if (i == n) break;
    }
    const char c = chunk[i];
    const bool commentBefore = Lexer.Comment;
    if (Lexer.Quoted(c, i + 1 < n ? chunk[i + 1] : '\0')) {
      blank = false;
      StatementPending = true;
      continue;
    }
    if (commentBefore || Lexer.Comment) {
      // A kept comment holds no rule: "/* .x{} */" is no empty rule, and cutting it would leave
      // its end to spoil the rule after it. A block holding a comment is not empty.
      blank = false;
      continue;
    }
    if (c == '{' || c == '}' || c == ';')
      StatementPending = false;
    else if (!IsBlank(c))
      StatementPending = true;
    if (c == '}' && (i < start || open == none || !blank ||
                     (selectorBegunBefore && lastClose == none && outClose == 0))) {
      // Outside a block, or the end of a block that stays: the search goes on here.
      lastClose = i + 1;
      open = none;
    } else if (i < start) {
    } else if (open == none) {
      if (c == '{') {
        open = i;
        blank = true;
      }
    } else if (c == '}') {
      // An empty rule goes together with everything back to the last "}" before its "{".
      if (lastClose != none) {
        out.append(chunk, copied, lastClose - copied);
      } else {
        out.resize(outClose);
      }
      removed = true;
      copied = i + 1;
      outClose = out.size();
      lastClose = none;
      open = none;
    } else if (!IsBlank(c)) {
      blank = false;
    }
  }
  if (!removed) return chunk;
  out.append(chunk, copied, std::string::npos);
  return out;
}
