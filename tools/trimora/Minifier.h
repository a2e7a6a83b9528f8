// The CSS minifier: works on the text of whole lines, chunk by chunk, with a few flags that carry
// over between the chunks of one file. It never parses CSS, but it knows where strings and
// unquoted urls are: every pass copies a string ('...' or "...", with backslash escapes) and the
// inside of url(...) as they stand.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Config.h"
#include "Paths.h"

class TWrites;

class TMinifier {
 public:
  // config: the minifier's own copy of the settings, read once here; source: the path of the CSS
  // file (its directory is where references are looked up).
  TMinifier(TConfig config, const std::string& source);

  // The minified chunk. Paths of referenced files to copy are appended to copies (the caller's).
  std::string Minify(std::string chunk, std::vector<std::string>& copies);
  // The same for the chunk data[0, size), appended to out. The passes work in buffers the
  // minifier keeps, so a file of many short chunks allocates next to nothing per chunk.
  void MinifyTo(const char* data, size_t size, std::string& out, std::vector<std::string>& copies);
  // True when the driver must add the next line before minifying: the line is blank after its
  // last "," or "{".
  bool NeedsMore(const std::string& line) const { return NeedsMore(line.data(), line.size()); }
  bool NeedsMore(const char* line, size_t size) const;

  // Each pass goes on from the strings left open by the chunk before and leaves open those of
  // this one; Minify hands every pass of one chunk the same starting point.
  std::string RemoveComments(const std::string& chunk);
  std::string RemoveSpaces(std::string chunk);
  std::string RemoveEmpty(const std::string& chunk, size_t start);
  // Embeds the files named by "url(...)" from start on, or lists them in copies (Urls.cpp).
  // A "url(" inside a string or a comment is text.
  std::string ProcessUrls(const std::string& chunk, size_t start, std::vector<std::string>& copies);
  // Hands read the tidied path of the file that each "url(" of the chunk would read, judged as
  // the chunk's minifying judges it, and on its text alone: none inside a string or a comment,
  // none the sheet may not reach, none that is a web address or a data URI. Nothing is looked up
  // here. The chunks of one sheet are given in order, cut as the minifier's are (whole lines,
  // NeedsMore), to a minifier that minifies nothing else.
  void ListReferences(const char* data, size_t size, const std::function<void(const std::string&)>& read);

  TConfig Config;
  std::string Source;
  std::string Dir;
  // The tree whose files the sheet may reach (see ReferenceTree); when empty, the one of the
  // settings and the sheet's own folder.
  TFolders Tree;
  // Told of every file the sheet's references read, when set (by ListReferences, or as the
  // sheet is minified when it could not be listed first).
  TWrites* Writes = nullptr;
  std::string Eol;
  bool InComment = false;
  bool InRule = false;
  bool InValue = false;
  bool ValueStarted = false;

 private:
  // Where a walk over the text stands among strings, comments and escapes.
  struct TLexer {
    char Quote = 0;           // the quote of the string being read; 0 outside strings
    bool Escape = false;      // the character before was a backslash that escapes this one
    bool Comment = false;     // inside a comment that the text still holds
    bool CommentOpens = false;  // this character is the "*" of "/*"
    bool CommentEnds = false;   // this character is the "/" of "*/"
    // Outside strings, a hex escape (\31) is running: 1 to 6 while it may take more digits or the
    // one white space character that ends it; 7 after a CR that ended it, when an LF belongs to it
    // as well. 0 otherwise.
    unsigned char Hex = 0;
    // Inside an unquoted url, where nothing is CSS up to its ")": 1 after "url(" while blanks
    // come (a quote there opens a string instead), 2 from the url's first other character on.
    // 0 otherwise.
    unsigned char Url = 0;

    // True when c, outside strings and comments, is escaped: part of a name, never a brace, a
    // semicolon or a blank, whatever it is. Asked before Quoted takes c.
    bool Escapes(char c) const {
      if (Quote != 0 || Comment) return false;
      if (Escape) return true;
      if (Hex == 7) return c == '\n';
      return Hex != 0 && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f');
    }

    // Takes c, followed by next (0 at the end of the text): true when c lies inside a string after
    // its opening quote, or inside an unquoted url, and must be copied as it stands. Quotes inside
    // comments and escaped quotes open no string; a line end that is not escaped ends a string
    // left unclosed. text[0, at) is the text before c, where a "(" finds whether "url" opens an
    // unquoted url; a caller that passes no text opens none.
    // Outside strings, urls and comments, with no escape pending: only quotes, backslashes,
    // slashes and opening parentheses can change that.
    bool Plain() const { return Quote == 0 && !Escape && !Comment && Hex == 0 && Url == 0; }
    bool Quoted(char c, char next, const char* text = nullptr, size_t at = 0) {
      // Most characters are plain text outside strings and comments: decide them here, inline.
      if (Plain() && c != '"' && c != '\'' && c != '\\' && c != '/' && c != '(') return false;
      return QuotedSlow(c, next, text, at);
    }
    bool QuotedSlow(char c, char next, const char* text, size_t at);
  };

  // The structure of the sheet around a place: the kinds of the blocks open there and the start
  // of the statement or item being read. Braces, brackets and semicolons inside the value of a
  // custom property (--x:{ a; b }) are part of the value, not blocks.
  struct TShape {
    enum TRole { Text, Opens, Closes, Ends };
    // Kinds of the open blocks, innermost last: 'r' rules (the top level, @media and its kin),
    // 's' declarations (style rules, @font-face and the like, at-rules nested in those), 'k' the
    // frames of @keyframes, 'f' one frame. Blocks nested deeper than MaxBlocks count in Deeper.
    std::string Blocks;
    size_t Deeper = 0;
    // The first characters of the current statement, blanks and comments as one space: enough to
    // know an at-rule's name or a custom property. Held in place, so that a copy allocates nothing.
    struct THead {
      static const size_t Capacity = 32;
      char Text[Capacity];
      size_t Size = 0;
      size_t size() const { return Size; }
      bool empty() const { return Size == 0; }
      char back() const { return Text[Size - 1]; }
      char operator[](size_t k) const { return Text[k]; }
      void clear() { Size = 0; }
      void operator+=(char c) { Text[Size++] = c; }
    } Head;
    bool CustomValue = false;    // after the colon of a custom property
    bool CustomStarted = false;  // that value has shown more than blanks
    unsigned Depth = 0;          // brackets open inside that value

    // Takes c, outside strings and comments and not escaped: what it is to the structure.
    TRole Take(char c);
    // Takes a character that is text whatever it is (escaped, in a string or a comment as ' ').
    void TakeText(char c);
    // Takes text[0, n) of characters that are no brace and no semicolon, cheaply when the start of
    // the statement is known and no custom value is being read.
    void TakeRun(const char* text, size_t n);
    // At a "{" about to be taken: the block opened is a style rule whose emptiness means nothing
    // (not an at-rule, not a frame of @keyframes).
    bool OpensStyleRule() const;
    // Outside every block.
    bool TopLevel() const { return Blocks.empty() && Deeper == 0; }

   private:
    // True when the statement begun is an at-rule; head[0, size) is its start from the "@" on.
    bool AtRule(const char*& head, size_t& size) const;
    char Kind() const;
    char Parent() const { return Blocks.empty() ? 'r' : Blocks.back(); }
  };

  enum class TEnters { Keep, Remove, RuleLines };

  // The passes of Minify over in[0, n). Those that may leave the text as it is return false then
  // and leave out untouched; otherwise out receives the whole result.
  bool CommentsPass(const char* in, size_t n, std::string& out);
  void SpacesPass(const char* in, size_t n, std::string& out);
  bool EmptyPass(const char* in, size_t n, size_t start, std::string& out);
  bool UrlsPass(const char* in, size_t n, size_t start, std::string& out,
                std::vector<std::string>& copies);
  // The line ends as enters says: kept; otherwise removed, one blank standing in for a line end
  // that alone separates two tokens; with "2" the end-of-line text after every "}". Appends to out.
  void LineEndsPass(const char* in, size_t n, std::string& out);

  bool PreludeOpensGroup() const;
  // Inside a declaration block, at the first character of an item (at i): a nested rule's
  // selector when a "{" comes before the next ";" or "}" in the chunk, a declaration when one of
  // those comes first or the item is a custom property, undecided when the chunk ends first.
  enum class TItem { Declaration, Rule, Undecided };
  // end, when given, receives the place of the "{", ";" or "}" found, or n.
  TItem ItemAhead(const char* in, size_t i, size_t n, size_t* end = nullptr) const;
  // For an item whose kind a chunk before could not tell, at i inside it: whether it is a
  // declaration, as the text up to its end shows. until: the place up to which the chunk is known
  // to show no end, moved on by the look.
  bool ItemIsDeclaration(const char* in, size_t i, size_t n, size_t& until);
  // At the "/" of a comment at in[i] that the comment pass kept, with out written so far: a blank
  // may take its place, as far as the value's own tokens tell.
  bool KeptCommentMayBeBlank(const char* in, size_t i, size_t n, const std::string& out) const;
  // True when the file a reference names lies inside the tree; path is the tidied path it is
  // opened by. A refusal is warned of.
  bool FollowReference(const std::string& name, std::string& path) const;
  // The same without a word: true when the reference's tidied path lies inside the tree.
  bool ReachesReference(const std::string& name, std::string& path) const;
  // Set while the url pass only lists references: what it hands them to.
  const std::function<void(const std::string&)>* ListTo = nullptr;

  // The settings the passes read, taken from Config once.
  bool RemoveCommentsOn = true, RemoveSpacesOn = true, RemoveEmptyOn = true;
  bool EmbedFonts = false, EmbedImages = true;
  TEnters Enters = TEnters::RuleLines;

  // The first characters of the statement outside declaration blocks since the last "{", "}" or
  // ";", leading blanks skipped: enough to recognise a group at-rule.
  std::string Prelude;
  TLexer Lexer;
  TShape Shape;
  // The last character written to the output, not counting line ends, and whether line ends were
  // dropped after it: the next character decides whether they stand for a blank.
  char LastWritten = 0;
  bool LineEndPending = false;
  // The text after the last "{", "}" or ";" holds more than blanks: a statement goes on.
  bool StatementPending = false;
  // The last character before a comment that a later chunk closes: with the one after the comment
  // it decides whether the removed comment must leave a blank.
  char BeforeComment = 0;
  // The chunk before ended in an escaped character (as the line end pass found): the line end
  // that ended a hex escape, part of the name before it, so that a comment opening this chunk
  // may keep the name from going on.
  bool EndsEscaped = false;
  // The last character the space pass wrote: what a comment kept at the start of a chunk follows.
  char SpacesLast = 0;
  // Inside a declaration block: the current item's kind is known (its first character was seen),
  // and the item is the selector of a nested rule, whose blanks are kept as in any selector.
  bool ItemKnown = false;
  bool NestedSelector = false;
  // The item is an at-rule (@media, @layer...), whose blanks are kept as outside blocks.
  bool NestedAtRule = false;
  // The item goes on in the next chunk and its kind is not known: its blanks stay up to its colon.
  bool ItemUndecided = false;
  // The buffers the passes write into, used in turn.
  std::string Work[2];
};

// Erases every occurrence of c.
void RemoveChar(std::string& text, char c);
// Replaces the occurrences of search, left to right, going on after each inserted replacement
// (one place further when the replacement is empty). An empty search changes nothing.
void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);
