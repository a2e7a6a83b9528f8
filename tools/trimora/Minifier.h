// The CSS minifier: works on the text of whole lines, chunk by chunk, with a few flags that carry
// over between the chunks of one file. It never parses CSS, but it knows where strings are: every
// pass copies a string ('...' or "...", with backslash escapes) as it stands.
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

  // Each pass goes on from the strings left open by the chunk before and leaves open those of
  // this one; Minify hands every pass of one chunk the same starting point.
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
  // Where a walk over the text stands among strings and comments.
  struct TLexer {
    char Quote = 0;           // the quote of the string being read; 0 outside strings
    bool Escape = false;      // the character before was a backslash that escapes this one
    bool Comment = false;     // inside a comment that the text still holds
    bool CommentOpens = false;  // this character is the "*" of "/*"
    bool CommentEnds = false;   // this character is the "/" of "*/"

    // Takes c, followed by next (0 at the end of the text): true when c lies inside a string after
    // its opening quote and must be copied as it stands. Quotes inside comments and escaped
    // quotes open no string; a line end that is not escaped ends a string left unclosed.
    // Outside strings and comments, with no escape pending: only quotes, backslashes and
    // slashes can change that.
    bool Plain() const { return Quote == 0 && !Escape && !Comment; }
    bool Quoted(char c, char next) {
      // Most characters are plain text outside strings and comments: decide them here, inline.
      if (Quote == 0 && !Escape && !Comment && c != '"' && c != '\'' && c != '\\' && c != '/')
        return false;
      return QuotedSlow(c, next);
    }
    bool QuotedSlow(char c, char next);
  };

  // The line ends as enters says: kept ("0"); otherwise removed, one blank standing in for a line
  // end that alone separates two tokens; with "2" the end-of-line text after every "}".
  std::string ApplyLineEnds(const std::string& chunk, const std::string& enters);
  bool PreludeOpensGroup() const;
  // True when a reference may be opened: it stays inside the source's tree.
  bool ReferenceInTree(const std::string& name) const;

  // The first characters of the statement outside declaration blocks since the last "{", "}" or
  // ";", leading blanks skipped: enough to recognise a group at-rule.
  std::string Prelude;
  TLexer Lexer;
  // The last character written to the output, not counting line ends, and whether line ends were
  // dropped after it: the next character decides whether they stand for a blank.
  char LastWritten = 0;
  bool LineEndPending = false;
  // The text after the last "{", "}" or ";" holds more than blanks: a statement goes on.
  bool StatementPending = false;
};

// Erases every occurrence of c.
void RemoveChar(std::string& text, char c);
// Replaces the occurrences of search, left to right, going on after each inserted replacement
// (one place further when the replacement is empty). An empty search changes nothing.
void ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);
