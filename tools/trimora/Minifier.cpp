#include "Minifier.h"

#include <cstring>
#include <string_view>

#include "Paths.h"

namespace {

const size_t MaxPrelude = 32;
const size_t MaxHead = 32;

// The start of a statement that is a custom property's name up to its colon: "--" then no blank
// or colon, but for one blank at its end.
bool IsCustomName(const char* head, size_t size) {
  if (size > 0 && head[size - 1] == ' ') --size;
  for (size_t k = 0; k < size; ++k)
    if (head[k] == ' ' || head[k] == ':') return false;
  return true;
}
// Blocks nested deeper than this are all taken for the kind of the deepest one kept.
const size_t MaxBlocks = 1024;
const size_t None = std::string::npos;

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
enum : unsigned char {
  LexicalMark = 1,  // may open or close a string, an escape, a comment or an unquoted url
  LineMark = 2,     // matters to the line ends
  BlockMark = 4,    // opens or closes a block or a statement
  BlankMark = 8,    // the blank set
  SpaceMark = 16,   // changes a flag of the space pass or may be dropped by it
  BracketMark = 32  // a parenthesis or square bracket
};

struct TCharMarks {
  unsigned char Of[256] = {};
  constexpr TCharMarks() {
    for (unsigned char c : {'"', '\'', '\\', '/', '('}) Of[c] |= LexicalMark | SpaceMark;
    for (unsigned char c : {'\r', '\n', '}'}) Of[c] |= LineMark;
    for (unsigned char c : {'{', '}', ';'}) Of[c] |= BlockMark | SpaceMark;
    for (unsigned char c : {'\r', '\n', ' '}) Of[c] |= BlankMark;
    for (unsigned char c : {' ', ':'}) Of[c] |= SpaceMark;
    for (unsigned char c : {'(', ')', '[', ']'}) Of[c] |= BracketMark;
  }
  bool Has(char c, unsigned char marks) const { return (Of[static_cast<unsigned char>(c)] & marks) != 0; }
};

constexpr TCharMarks CharMarks;

// The first position of what in text[from, n); None when it does not occur.
size_t FindText(const char* text, size_t from, size_t n, std::string_view what) {
  if (from >= n) return None;
  const size_t found = std::string_view(text + from, n - from).find(what);
  return found == std::string_view::npos ? None : from + found;
}

bool IsKeywordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the "<!--" and "-->" (and the blanks after them) that the start of a statement,
// text[0, size), begins with. The top level of a sheet ignores them: <!--@layer a{} is the at-rule
// @layer a{}. Inside a block a statement that begins with them is no valid rule, whatever its block
// is read as.
size_t CdoAndCdcLength(const char* text, size_t size) {
  size_t k = 0;
  for (;;) {
    if (size - k >= 4 && std::memcmp(text + k, "<!--", 4) == 0)
      k += 4;
    else if (size - k >= 3 && std::memcmp(text + k, "-->", 3) == 0)
      k += 3;
    else
      return k;
    while (k < size && text[k] == ' ') ++k;
  }
}

// The at-rule that a statement's start names, from text[1] on, is a group one (@media...).
bool NamesGroupAtRule(const char* text, size_t size) {
  size_t end = 1;
  while (end < size && IsKeywordChar(text[end])) ++end;
  const size_t length = end - 1;
  for (const char* name : GroupAtRules) {
    if (std::strlen(name) != length) continue;
    size_t k = 0;
    while (k < length && (text[1 + k] | 0x20) == name[k]) ++k;
    if (k == length) return true;
  }
  return false;
}

bool IsHexDigit(char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Characters that continue a name or a number: letters, digits, "-", "_" and every byte beyond
// ASCII (the bytes of UTF-8 characters).
bool IsNameChar(char c) { return IsKeywordChar(c) || static_cast<unsigned char>(c) >= 0x80; }

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the "(" at text[at] opens an unquoted url: "url", in any letter case, stands right
// before it as a name of its own (not the end of a longer name, a hash or an at-keyword; a white
// space character that ends a hex escape belongs to the name before it).
bool OpensUrl(const char* text, size_t at) {
  if (at < 3) return false;
  const char* name = text + at - 3;
  if ((name[2] | 0x20) != 'l' || (name[1] | 0x20) != 'r' || (name[0] | 0x20) != 'u') return false;
  size_t k = at - 3;
  if (k == 0) return true;
  const char before = text[k - 1];
  if (IsNameChar(before) || before == '#' || before == '@' || before == '\\') return false;
  if (!IsWhite(before)) return true;
  --k;
  if (before == '\n' && k > 0 && text[k - 1] == '\r') --k;
  size_t digits = 0;
  while (k > 0 && digits < 6 && IsHexDigit(text[k - 1])) {
    --k;
    ++digits;
  }
  return digits == 0 || k == 0 || text[k - 1] != '\\';
}

// Outside strings, urls and comments: the first position from i on whose character has one of the
// marks, but for a "(" that opens no url; n when there is none.
template <unsigned char Marks>
inline size_t SkipPlain(const char* text, size_t i, size_t n) {
  for (;;) {
    while (i < n && !CharMarks.Has(text[i], Marks)) ++i;
    if (i == n || text[i] != '(' || OpensUrl(text, i)) return i;
    ++i;
  }
}

// Whether a and b (followed by after) read otherwise when nothing stands between them, as after a
// removed comment: 1px/**/2px is two lengths, 1px2px one dimension of the unit px2px; [a~/**/=b]
// holds no matcher, [a~=b] does. a is 'a' for an escaped character, part of a name whatever it is.
// Errs on the side of joining: a comment kept in vain costs four bytes.
bool Joins(char a, char b, char after) {
  if (a == 0 || b == 0) return false;
  // Names, numbers and dimensions go on; a name before "(" becomes a function.
  if (IsNameChar(a) && (IsNameChar(b) || b == '\\' || b == '(')) return true;
  if (IsDigit(a) && (b == '%' || (b == '.' && IsDigit(after)))) return true;
  // A hash, an at-keyword.
  if ((a == '#' || a == '@') && (IsNameChar(b) || b == '\\')) return true;
  // Signed and decimal numbers (+5, .5, +.5, -.5); 1e and +5px would be the number 1e+5px.
  // Unicode ranges as well: u+1f, u+1??.
  if (a == '.' && IsDigit(b)) return true;
  if (a == '+' && (IsNameChar(b) || b == '?')) return true;
  if ((a == '+' || a == '-') && b == '.' && IsDigit(after)) return true;
  if (IsNameChar(a) && b == '+' && IsDigit(after)) return true;
  if (b == '?' && (IsNameChar(a) || a == '?')) return true;
  // The matchers of attribute selectors (~= |= ^= $= *=) and the column combinator ||.
  if (b == '=' && (a == '~' || a == '|' || a == '^' || a == '$' || a == '*')) return true;
  if (a == '|' && b == '|') return true;
  // "<!--" and "-->", which the top level ignores.
  if ((a == '<' && b == '!') || (a == '!' && b == '-') || (a == '-' && b == '>')) return true;
  // "/" and "*" would open a comment.
  return a == '/' && b == '*';
}

// Writes what a removed comment leaves between last, the character before it, and in[after].
// Where the tokens on either side would change, the comment stays as "/**/", the only form that
// keeps them wherever it stands: a blank would be a descendant combinator in a selector
// (div/**/p is no selector, div p is one). A hex escape still open before the comment (hex, as
// the lexer holds it) would take a white space character that follows as its end: a blank ends
// it first, so that .\31/**/ .b stays the class 1 and then a descendant .b. True when the escape
// ended.
bool SeparateAfterComment(char last, unsigned char hex, const char* in, size_t after, size_t n,
                          std::string& out) {
  if (after >= n) return false;
  const char c = in[after];
  if (Joins(last, c, after + 1 < n ? in[after + 1] : '\0')) {
    out += "/**/";
    return hex != 0;
  }
  if ((hex >= 1 && hex <= 6 && IsWhite(c)) || (hex == 7 && c == '\n')) {
    out += ' ';
    return true;
  }
  return false;
}

// Whether a blank between a and b (followed by after) inside a declaration's value holds apart
// the tokens that a kept comment holds apart, meaning included. A "+" or "-" with a blank on each
// side is an operator of calc(), which the comment kept it from being: calc(1px/**/- 2px) is no
// difference. Only the ordinary pairs; the others keep the comment.
bool BlankKeepsValue(char a, char b, char after) {
  if (!((IsNameChar(a) && a != '-') || a == '#' || a == '@' || a == '.' || a == '/')) return false;
  if (b == '+') return IsDigit(after) || after == '.';
  if (b == '-') return IsNameChar(after) || after == '.' || after == '\\';
  return IsNameChar(b) || b == '\\' || b == '(' || b == '%' || b == '.' || b == '*';
}

// In a selector, blanks beside these need not stand: they separate on their own.
bool SeparatesAfter(char c) { return c == ',' || c == '>' || c == '+' || c == '~' || c == '('; }
bool SeparatesBefore(char c) { return c == ',' || c == '>' || c == '+' || c == '~' || c == ')'; }

}  // namespace

TMinifier::TShape::TRole TMinifier::TShape::Take(char c) {
  if (CustomValue) {
    switch (c) {
      case '{': case '(': case '[':
        ++Depth;
        CustomStarted = true;
        return Text;
      case ')': case ']':
        if (Depth > 0) --Depth;
        CustomStarted = true;
        return Text;
      case '}': case ';':
        if (Depth > 0) {
          if (c == '}') --Depth;
          return Text;
        }
        break;
      default:
        TakeText(c);
        return Text;
    }
  }
  switch (c) {
    case '{':
      if (Blocks.size() < MaxBlocks)
        Blocks += Kind();
      else
        ++Deeper;
      break;
    case '}':
      if (Deeper > 0)
        --Deeper;
      else if (!Blocks.empty())
        Blocks.pop_back();
      break;
    case ';':
      break;
    case ':':
      // The colon after a custom property's name: the value is text up to its end.
      if (Head.size() > 2 && Head[0] == '-' && Head[1] == '-' && IsCustomName(Head.Text, Head.size())) {
        TakeText(c);
        CustomValue = true;
        CustomStarted = false;
        Depth = 0;
        return Text;
      }
      TakeText(c);
      return Text;
    default:
      TakeText(c);
      return Text;
  }
  Head.clear();
  CustomValue = CustomStarted = false;
  Depth = 0;
  return c == '{' ? Opens : c == '}' ? Closes : Ends;
}

void TMinifier::TShape::TakeText(char c) {
  const bool blank = IsBlank(c) || c == '\t' || c == '\f';
  if (CustomValue && !blank) CustomStarted = true;
  if (Head.size() >= MaxHead) return;
  if (!blank)
    Head += c;
  else if (!Head.empty() && Head.back() != ' ')
    Head += ' ';
}

void TMinifier::TShape::TakeRun(const char* text, size_t n) {
  // Past the first characters of a statement only a custom property's name or value still
  // matters, and in the value only its brackets and whether it has begun.
  size_t k = 0;
  while (k < n && !CustomValue &&
         (Head.size() < 2 || ((Head[0] == '@' || Head[0] == '<') && Head.size() < MaxHead) ||
          (Head[0] == '-' && Head[1] == '-')))
    Take(text[k++]);
  if (!CustomValue) return;
  for (; k < n; ++k) {
    const char c = text[k];
    if (CharMarks.Has(c, BracketMark))
      Take(c);
    else if (!CustomStarted && !CharMarks.Has(c, BlankMark) && c != '\t' && c != '\f')
      CustomStarted = true;
  }
}

bool TMinifier::TShape::AtRule(const char*& head, size_t& size) const {
  head = Head.Text;
  size = Head.size();
  if (TopLevel()) {
    const size_t skip = CdoAndCdcLength(head, size);
    head += skip;
    size -= skip;
  }
  return size > 0 && head[0] == '@';
}

char TMinifier::TShape::Kind() const {
  const char parent = Parent();
  const char* head;
  size_t size;
  if (!AtRule(head, size)) return parent == 'k' ? 'f' : 's';
  // Inside declarations an at-rule holds declarations again.
  if (parent == 's' || parent == 'f') return 's';
  if (NamesGroupAtRule(head, size)) return 'r';
  size_t end = 1;
  while (end < size && IsKeywordChar(head[end])) ++end;
  static const char Keyframes[] = "keyframes";
  const size_t tail = sizeof(Keyframes) - 1;
  if (end - 1 >= tail) {
    size_t k = 0;
    while (k < tail && (head[end - tail + k] | 0x20) == Keyframes[k]) ++k;
    if (k == tail) return 'k';
  }
  return 's';
}

bool TMinifier::TShape::OpensStyleRule() const {
  const char parent = Parent();
  const char* head;
  size_t size;
  return !CustomValue && !AtRule(head, size) && (parent == 'r' || parent == 's');
}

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
  // "X:site.css" lies in X:'s current folder: its references are read there.
  Dir = FolderOf(Source);
  Eol = Config.GetEol();
  RemoveCommentsOn = Config.GetBool("comments");
  RemoveSpacesOn = Config.GetBool("spaces");
  RemoveEmptyOn = Config.GetBool("empty");
  EmbedFonts = Config.GetBool("fonts");
  EmbedImages = Config.GetBool("images");
  const std::string enters = Config.Get("enters");
  Enters = enters == "0" ? TEnters::Keep : enters == "2" ? TEnters::RuleLines : TEnters::Remove;
}

std::string TMinifier::Minify(std::string chunk, std::vector<std::string>& copies) {
  std::string out;
  MinifyTo(chunk.data(), chunk.size(), out, copies);
  return out;
}

void TMinifier::MinifyTo(const char* data, size_t size, std::string& out,
                         std::vector<std::string>& copies) {
  // The passes read the same strings: each starts where the chunk before left them.
  const TLexer start = Lexer;
  const char* text = data;
  size_t n = size;
  // Each pass that changes the text writes it into the work buffer that does not hold its input.
  int next = 0;
  auto take = [&](std::string& result) {
    text = result.data();
    n = result.size();
    next ^= 1;
  };
  if (RemoveCommentsOn && CommentsPass(text, n, Work[next])) take(Work[next]);
  if (n == 0) return;
  // The structure as well: every pass that follows it walks from the chunk's start.
  const TShape shape = Shape;
  if (RemoveSpacesOn) {
    Lexer = start;
    Shape = shape;
    SpacesPass(text, n, Work[next]);
    take(Work[next]);
  }
  if (RemoveEmptyOn) {
    Lexer = start;
    Shape = shape;
    if (EmptyPass(text, n, 0, Work[next])) take(Work[next]);
  }
  if (n == 0) {
    if (Enters == TEnters::Keep) out += '\n';
    return;
  }
  Lexer = start;
  if (UrlsPass(text, n, 0, Work[next], copies)) take(Work[next]);
  if (Enters != TEnters::Keep) Shape = shape;
  LineEndsPass(text, n, out);
}

std::string TMinifier::RemoveComments(const std::string& chunk) {
  std::string out;
  return CommentsPass(chunk.data(), chunk.size(), out) ? out : chunk;
}

std::string TMinifier::RemoveSpaces(std::string chunk) {
  std::string out;
  SpacesPass(chunk.data(), chunk.size(), out);
  return out;
}

std::string TMinifier::RemoveEmpty(const std::string& chunk, size_t start) {
  std::string out;
  return EmptyPass(chunk.data(), chunk.size(), start, out) ? out : chunk;
}

std::string TMinifier::ProcessUrls(const std::string& chunk, size_t start,
                                   std::vector<std::string>& copies) {
  std::string out;
  return UrlsPass(chunk.data(), chunk.size(), start, out, copies) ? out : chunk;
}

bool TMinifier::TLexer::QuotedSlow(char c, char next, const char* text, size_t at) {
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
    // A hex escape goes on over up to six digits and one white space character.
    Escape = false;
    Hex = IsHexDigit(c) ? 6 : 0;
    return false;
  }
  if (Hex != 0) {
    const unsigned char hex = Hex;
    Hex = 0;
    if (hex == 7) {
      if (c == '\n') return false;
    } else if (hex > 1 && IsHexDigit(c)) {
      Hex = hex - 1;
      return false;
    } else if (c == '\r' && next == '\n') {
      Hex = 7;
      return false;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      return false;
    }
  }
  if (Url != 0) {
    if (Url == 1) {
      // Blanks after "url(" are skipped; a quote makes the url a function holding a string.
      if (IsWhite(c)) return false;
      Url = 0;
      if (c == '"' || c == '\'') {
        Quote = c;
        return false;
      }
      if (c == ')') return false;
      Url = 2;
    }
    if (c == ')') {
      Url = 0;
      return false;
    }
    // A backslash escapes the next character but a line end, as outside strings.
    if (c == '\\') Escape = next != '\n' && next != '\r' && next != '\f';
    return true;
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
    // Outside strings a backslash before a line end escapes nothing.
    Escape = next != '\n' && next != '\r' && next != '\f';
  } else if (c == '"' || c == '\'') {
    Quote = c;
  } else if (c == '/' && next == '*') {
    Comment = CommentOpens = true;
  } else if (c == '(' && text != nullptr && OpensUrl(text, at)) {
    Url = 1;
  }
  return false;
}

void TMinifier::LineEndsPass(const char* in, size_t n, std::string& out) {
  EndsEscaped = false;
  if (Enters == TEnters::Keep) {
    out.append(in, n);
    for (size_t i = 0; i < n; ++i) {
      if (Lexer.Plain()) {
        i = SkipPlain<LexicalMark>(in, i, n);
        if (i == n) break;
      }
      if (i + 1 == n) EndsEscaped = Lexer.Escapes(in[i]);
      Lexer.Quoted(in[i], i + 1 < n ? in[i + 1] : '\0', in, i);
    }
    return;
  }
  const bool ruleLines = Enters == TEnters::RuleLines;
  const size_t room = out.size() + n + (ruleLines ? n / 8 : 0);
  if (out.capacity() < room) out.reserve(room);
  // The line end after a backslash that escapes nothing stays: without it the backslash would
  // escape the first character of the next line.
  bool loneBackslash = false;
  for (size_t i = 0; i < n; ++i) {
    if (Lexer.Plain() && !LineEndPending) {
      const size_t end = SkipPlain<LexicalMark | LineMark | BlockMark>(in, i, n);
      if (end > i) {
        Shape.TakeRun(in + i, end - i);
        out.append(in + i, end - i);
        LastWritten = in[end - 1];
        i = end;
        if (i == n) break;
      }
    }
    const char c = in[i];
    const char next = i + 1 < n ? in[i + 1] : '\0';
    const bool inString = Lexer.Quote != 0;
    const bool escaped = Lexer.Escapes(c);
    const bool lfOfEscape = escaped && Lexer.Hex == 7;
    const bool commentBefore = Lexer.Comment;
    if (Lexer.Quoted(c, next, in, i)) {
      Shape.TakeText(c);
      if (!inString && (c == '\r' || c == '\n')) {
        // A line end inside an unquoted url is a blank there (a CR LF pair one), but after a
        // backslash, which would escape the blank.
        const bool pairEnd = c == '\n' && i > 0 && in[i - 1] == '\r';
        if (LastWritten == '\\' || (pairEnd && LastWritten == '\r')) {
          out += c;
          LastWritten = c;
        } else {
          if (!pairEnd) out += ' ';
          LastWritten = ' ';
        }
        continue;
      }
      // Line ends between "url(" and the url.
      if (LineEndPending && !IsSeparator(LastWritten)) out += ' ';
      LineEndPending = false;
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
    if (loneBackslash && (c == '\r' || c == '\n')) {
      out += c;
      loneBackslash = c == '\r' && next == '\n';
      LineEndPending = false;
      LastWritten = ' ';
      continue;
    }
    if (!escaped && (c == '\r' || c == '\n')) {
      LineEndPending = LastWritten != 0;
      Shape.TakeText(' ');
      continue;
    }
    const bool custom = Shape.CustomValue && Shape.CustomStarted;
    // A kept comment is no CSS: its braces are text.
    TShape::TRole role = TShape::Text;
    if (commentBefore || Lexer.Comment)
      Shape.TakeText(' ');
    else if (escaped)
      Shape.TakeText('\\');
    else
      role = Shape.Take(c);
    // A line end between two tokens separates them as a blank does (.a LF .b is not .a.b); next
    // to a blank or a character that the blanks around are dropped for, it needs nothing. Inside
    // a custom property's value every blank between two tokens is part of the value.
    if (LineEndPending) {
      const bool blank = custom && role == TShape::Text
                             ? LastWritten != ' ' && LastWritten != '\t'
                             : !IsSeparator(LastWritten) && (escaped || !IsSeparator(c) || c == ':');
      if (blank) out += ' ';
    }
    LineEndPending = false;
    if (escaped) {
      // The line end that ends a hex escape becomes a space, which ends it as well.
      if (c == '\r' || c == '\n') {
        if (!lfOfEscape) out += ' ';
      } else {
        out += c;
      }
      // An escaped character is part of a name: a line end after it stands for a blank.
      LastWritten = 'a';
      EndsEscaped = i + 1 == n;
      continue;
    }
    loneBackslash = c == '\\' && (next == '\n' || next == '\r');
    out += c;
    LastWritten = c;
    if (ruleLines && role == TShape::Closes) out += Eol;
  }
}

bool TMinifier::NeedsMore(const char* line, size_t size) const {
  // Blank after its last "," or "{": the last character that is not blank is one of them, or
  // there is none.
  size_t i = size;
  while (i > 0 && IsBlank(line[i - 1])) --i;
  return i == 0 || line[i - 1] == ',' || line[i - 1] == '{';
}

bool TMinifier::CommentsPass(const char* in, size_t n, std::string& out) {
  size_t pos = 0;
  // The character before the place where a comment was cut out, as Joins takes it: what was
  // written last, an escaped character as 'a'. At the chunk's start the line end of the chunk
  // before: a blank, but for one that ended a hex escape and is part of a name with it.
  char before = 0;
  // Whatever a removed comment left (nothing, a blank, "/**/") is what the next one follows.
  auto separate = [&](char last, size_t after) {
    const size_t size = out.size();
    if (SeparateAfterComment(last, Lexer.Hex, in, after, n, out)) Lexer.Hex = 0;
    before = out.size() > size ? out.back() : last;
  };
  if (InComment) {
    const size_t close = FindText(in, 0, n, "*/");
    out.clear();
    if (close == None) return true;
    InComment = false;
    pos = close + 2;
    separate(BeforeComment, pos);
  } else if (FindText(in, 0, n, "/*") == None) {
    return false;
  } else {
    out.clear();
    if (EndsEscaped) before = 'a';
  }
  // Every comment of the chunk goes, not only the first: a comment left behind could hold braces
  // that break the rules after it. "/*" inside a string is no comment.
  size_t copied = pos;
  // The place of the last character escaped outside strings, the white space character that
  // ends a hex escape included: .\31 /**/b is no class 1b.
  size_t escaped = None;
  for (size_t i = pos; i < n; ++i) {
    if (Lexer.Plain()) {
      i = SkipPlain<LexicalMark>(in, i, n);
      if (i == n) break;
    }
    const char c = in[i];
    const char next = i + 1 < n ? in[i + 1] : '\0';
    if (c == '/' && next == '*' && Lexer.Quote == 0 && !Lexer.Escape && Lexer.Url == 0) {
      out.append(in + copied, i - copied);
      const char last = i == copied ? before : escaped == i - 1 ? 'a' : in[i - 1];
      const size_t close = FindText(in, i + 2, n, "*/");
      if (close == None) {
        InComment = true;
        BeforeComment = last;
        return true;
      }
      const size_t after = close + 2;
      separate(last, after);
      copied = after;
      i = close + 1;
      continue;
    }
    if ((Lexer.Escape || Lexer.Hex != 0) && Lexer.Escapes(c)) escaped = i;
    Lexer.Quoted(c, next, in, i);
  }
  out.append(in + copied, n - copied);
  return true;
}

bool TMinifier::PreludeOpensGroup() const {
  const size_t skip = CdoAndCdcLength(Prelude.data(), Prelude.size());
  return Prelude.size() >= skip + 2 && Prelude[skip] == '@' &&
         NamesGroupAtRule(Prelude.data() + skip, Prelude.size() - skip);
}

TMinifier::TItem TMinifier::ItemAhead(const char* in, size_t i, size_t n, size_t* end) const {
  // A custom property is a declaration, whatever braces its value holds.
  if (in[i] == '-' && i + 1 < n && in[i + 1] == '-') return TItem::Declaration;
  TLexer lexer = Lexer;
  for (size_t k = i + 1; k < n; ++k) {
    if (lexer.Plain()) {
      k = SkipPlain<LexicalMark | BlockMark>(in, k, n);
      if (k == n) break;
    }
    const char c = in[k];
    const char next = k + 1 < n ? in[k + 1] : '\0';
    if (lexer.Escapes(c)) {
      lexer.Quoted(c, next, in, k);
      continue;
    }
    const bool commentBefore = lexer.Comment;
    if (lexer.Quoted(c, next, in, k) || commentBefore || lexer.Comment) continue;
    if (c == '{' || c == ';' || c == '}') {
      if (end != nullptr) *end = k;
      return c == '{' ? TItem::Rule : TItem::Declaration;
    }
  }
  if (end != nullptr) *end = n;
  // The item goes on in the next chunk, where its "{" may stand (a selector written with its
  // brace on the next line) or its colon.
  return TItem::Undecided;
}

bool TMinifier::ItemIsDeclaration(const char* in, size_t i, size_t n, size_t& until) {
  // Each look ahead goes to the item's end at most, and no place is looked at twice.
  if (i < until) return false;
  if (ItemAhead(in, i, n, &until) != TItem::Declaration) return false;
  ItemUndecided = false;
  return true;
}

bool TMinifier::KeptCommentMayBeBlank(const char* in, size_t i, size_t n, const std::string& out) const {
  // With comments removed, a comment still in the text is one kept to hold two tokens apart.
  // Inside the value of a declaration known to be one (not a custom property's, whose blanks
  // are part of it, nor a unicode-range's, whose tokens must touch) a blank does that as well.
  if (!InValue || !ValueStarted || Shape.CustomValue || i + 4 > n ||
      std::memcmp(in + i, "/**/", 4) != 0)
    return false;
  const TShape::THead& head = Shape.Head;
  if (head.size() >= 2 && (head[0] | 0x20) == 'u' && (head[1] | 0x20) == 'n') return false;
  return BlankKeepsValue(out.empty() ? SpacesLast : out.back(), i + 4 < n ? in[i + 4] : '\0',
                         i + 5 < n ? in[i + 5] : '\0');
}

void TMinifier::SpacesPass(const char* in, size_t n, std::string& out) {
  out.clear();
  if (out.capacity() < n) out.reserve(n);
  // The character at i is a ";" standing in for the blank after a ";", so that a run of blanks
  // after a semicolon goes.
  bool semicolonHere = false;
  // An item whose kind was not known where it began is not a declaration, or not known to be one,
  // up to here: a look ahead found no ";" or "}" before.
  size_t undecidedUntil = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!semicolonHere && Lexer.Plain() && (!InRule || InValue || ItemKnown)) {
      // A run of characters that change no flag and are never dropped is copied in one go.
      const size_t end = SkipPlain<SpaceMark>(in, i, n);
      if (end > i) {
        if (InValue) ValueStarted = true;
        if (!InRule)
          for (size_t k = i; k < end && Prelude.size() < MaxPrelude; ++k)
            if (!(Prelude.empty() && (IsBlank(in[k]) || in[k] == '\t'))) Prelude += in[k];
        Shape.TakeRun(in + i, end - i);
        out.append(in + i, end - i);
        i = end;
        if (i == n) break;
      }
    }
    const char c = semicolonHere ? ';' : in[i];
    semicolonHere = false;
    const bool hasNext = i + 1 < n;
    const char next = hasNext ? in[i + 1] : '\0';
    const bool commentBefore = Lexer.Comment;
    const unsigned char hex = Lexer.Hex;
    // An escaped character, and a brace, semicolon or colon inside a custom property's value,
    // is text: it changes no flag and is never dropped.
    const bool escaped = Lexer.Escapes(c);
    if (Lexer.Quoted(c, next, in, i)) {
      Shape.TakeText(c);
      out += c;
      continue;
    }
    const bool comment = commentBefore || Lexer.Comment;
    if (comment && !commentBefore && RemoveCommentsOn && KeptCommentMayBeBlank(in, i, n, out) &&
        (!ItemUndecided || ItemIsDeclaration(in, i, n, undecidedUntil))) {
      // The comment goes through the lexer, and a blank takes its place: two after a hex escape,
      // the first of which ends it.
      for (size_t k = i + 1; k < i + 4; ++k) Lexer.Quoted(in[k], k + 1 < n ? in[k + 1] : '\0', in, k);
      Shape.TakeText(' ');
      out += hex != 0 ? "  " : " ";
      i += 3;
      continue;
    }
    const bool custom = Shape.CustomValue;
    bool text = escaped;
    if (comment)
      Shape.TakeText(' ');
    else if (escaped)
      Shape.TakeText('\\');
    else if (Shape.Take(c) == TShape::Text && custom && (c == '{' || c == '}' || c == ';' || c == ':'))
      text = true;
    if (comment) {
      // A comment kept in the text (comments off) is no CSS: its braces, colons and semicolons
      // change no flag, and in the statement's start it stands as a blank, so that one before or
      // inside "@media ..." still lets the at-rule be recognised.
      if (!InRule && !Prelude.empty() && Prelude.back() != ' ' && Prelude.size() < MaxPrelude)
        Prelude += ' ';
    } else if (text) {
      if (InRule && !ItemKnown && !InValue) {
        ItemKnown = true;
        const TItem item = ItemAhead(in, i, n);
        NestedSelector = item == TItem::Rule;
        ItemUndecided = item == TItem::Undecided;
      } else if (!InRule && Prelude.size() < MaxPrelude) {
        Prelude += c;
      }
    } else if (c == '{') {
      // A group at-rule (@media, @supports...) opens a block of rules, not of declarations: it
      // leaves InRule clear, so that its rules behave as at the top level. The flags alone tell
      // the kind of the block, as every "}" returns to the rule level.
      if (InRule || !PreludeOpensGroup()) InRule = true;
      // A brace that opens a block ends what looked like a value (a:hover above its brace).
      InValue = ValueStarted = false;
      Prelude.clear();
      ItemKnown = NestedSelector = ItemUndecided = NestedAtRule = false;
    } else if (c == '}') {
      InRule = InValue = ValueStarted = false;
      Prelude.clear();
      ItemKnown = NestedSelector = ItemUndecided = NestedAtRule = false;
    } else if (InRule) {
      if (!ItemKnown && !InValue && c != ';' && !IsBlank(c) && c != '\t') {
        // The first character of an item in a declaration block: a nested rule (CSS nesting:
        // .a{color:red;.b .c{...}}) keeps the blanks of its selector.
        ItemKnown = true;
        const TItem item = ItemAhead(in, i, n);
        NestedSelector = item == TItem::Rule;
        ItemUndecided = item == TItem::Undecided;
        NestedAtRule = c == '@';
      }
      if (c == ':' && !NestedSelector && !NestedAtRule) {
        InValue = true;
        ValueStarted = false;
      } else if (c == ';') {
        InValue = ValueStarted = false;
        ItemKnown = NestedSelector = ItemUndecided = NestedAtRule = false;
      }
    } else if (c == ';') {
      Prelude.clear();
    } else if (Prelude.size() < MaxPrelude && !(Prelude.empty() && (IsBlank(c) || c == '\t'))) {
      Prelude += c;
    }
    if (InValue && !ValueStarted &&
        (text || (c != '}' && !(InRule && (c == ':' || c == ';')) && c != ' ')))
      ValueStarted = true;

    if (text) {
      out += c;
      continue;
    }
    if (c == ' ') {
      if (custom) {
        // Inside a custom property's value every blank between two tokens is part of it; only
        // runs and the blanks before the value go.
        if ((hasNext && next == ' ') || !Shape.CustomStarted) continue;
      } else {
        if (hasNext && (next == ' ' || next == '{')) continue;
        // A nested at-rule keeps its blanks as one outside blocks does: after its name, and
        // around the + and - of a calc() in its condition.
        if (InRule && !ValueStarted && !NestedAtRule) {
          // In a nested rule's selector a blank between two parts is a combinator and stays, and
          // so does every blank of an item not yet known to be a declaration, up to its colon.
          if (ItemUndecided && !InValue) {
            if (!hasNext) continue;
          } else if (!NestedSelector || !hasNext || SeparatesBefore(next) || out.empty() ||
                     SeparatesAfter(out.back())) {
            continue;
          }
        }
      }
    } else if (c == ';' && hasNext && next == ' ') {
      semicolonHere = true;
      continue;
    } else if (c == ';' && hasNext && next == '}') {
      continue;
    }
    out += c;
  }
  if (!out.empty()) SpacesLast = out.back();
}

bool TMinifier::EmptyPass(const char* in, size_t n, size_t start, std::string& out) {
  if (start > n) start = n;
  bool removed = false;
  // in[0, copied) is done: what of it stays is in out.
  size_t copied = 0;
  // Just after the last "{", "}" or ";" outside strings and comments: where the selector of the
  // next rule begins, and so where the head of a removed rule ends. None before the first.
  size_t headEnd = None;
  // The block being examined: the first "{" after the search point, whether it is still blank,
  // and whether it is kept however empty (an at-rule or a frame of @keyframes: @layer a{} sets
  // the order of layers, an empty @keyframes replaces an earlier one).
  size_t open = None;
  bool blank = true;
  bool keep = false;
  // A rule whose selector began in an earlier chunk is kept although empty: that chunk is written,
  // and the start of the selector left there would join the next rule.
  const bool selectorBegunBefore = StatementPending;
  // A comment that an earlier chunk opened: the head of a rule begins after its end at the
  // earliest, or the removal would take the end of the comment and leave its start.
  bool commentBefore = Lexer.Comment;
  for (size_t i = 0; i < n; ++i) {
    if (Lexer.Plain()) {
      // Plain text up to the next brace, semicolon or lexical mark only tells whether it holds
      // more than blanks.
      const size_t end = SkipPlain<LexicalMark | BlockMark>(in, i, n);
      for (size_t k = i; k < end; ++k)
        if (!CharMarks.Has(in[k], BlankMark)) {
          StatementPending = true;
          blank = false;
          break;
        }
      Shape.TakeRun(in + i, end - i);
      i = end;
      if (i == n) break;
    }
    const char c = in[i];
    const bool wasComment = Lexer.Comment;
    const bool escaped = Lexer.Escapes(c);
    if (Lexer.Quoted(c, i + 1 < n ? in[i + 1] : '\0', in, i) || escaped) {
      // A string, or an escaped character: text, whatever it holds.
      Shape.TakeText(escaped ? '\\' : c);
      blank = false;
      StatementPending = true;
      continue;
    }
    if (wasComment || Lexer.Comment) {
      // A kept comment holds no rule: "/* .x{} */" is no empty rule, and cutting it would leave
      // its end to spoil the rule after it. A block holding a comment is not empty.
      Shape.TakeText(' ');
      blank = false;
      if (commentBefore && !Lexer.Comment) {
        commentBefore = false;
        if (headEnd == None && !selectorBegunBefore) headEnd = i + 1;
      }
      continue;
    }
    commentBefore = false;
    const bool styleRule = c == '{' && Shape.OpensStyleRule();
    const TShape::TRole role = Shape.Take(c);
    if (role == TShape::Text) {
      // Braces and semicolons inside a custom property's value are text.
      if (c == '{' || c == '}' || c == ';' || !IsBlank(c)) {
        StatementPending = true;
        blank = false;
      }
      continue;
    }
    StatementPending = false;
    if (c == '}' && (i < start || open == None || !blank || keep ||
                     (selectorBegunBefore && headEnd == None))) {
      // Outside a block, or the end of a block that stays: the search goes on here.
      headEnd = i + 1;
      open = None;
    } else if (i < start || open == None) {
      if (c == ';' || (c == '{' && i < start))
        headEnd = i + 1;
      else if (c == '{') {
        open = i;
        blank = true;
        keep = !styleRule;
      }
    } else if (c == '}') {
      // An empty rule goes with its selector, which begins after the last "{", "}" or ";" before
      // its "{" (@import "x.css";.b{} keeps the @import), or at the chunk's start.
      if (!removed) out.clear();
      if (headEnd != None) out.append(in + copied, headEnd - copied);
      removed = true;
      copied = i + 1;
      headEnd = i + 1;
      open = None;
    } else {
      blank = false;
    }
  }
  if (!removed) return false;
  out.append(in + copied, n - copied);
  return true;
}
