#pragma once
// The grid XML reader and writer, as the behaviour of every node. TNodeXml adds no data
// and no virtual operation to TNode: a node of any class of the chain is used as a
// TNodeXml by a cast. The tree's entry points (TTree::SetXml, LoadXml, GetXml, SaveXml)
// are declared in store/Tree.h and built on these.
#include <cstddef>

#include "store/Node.h"

class TNodeXml : public TNode {
public:
    // Flags of GetXml; callers combine them. SaveXml and the data answers pass 255.
    static constexpr int XmlFiltered = 1;   // rows hidden by the filter are written too
    static constexpr int XmlAll = 2;        // every node's children, at every depth
    static constexpr int XmlFlags = 4;      // each element carries _0F, its flags byte
    static constexpr int XmlTopChildren = 64;  // the given node's own children, not deeper

    // Deepest nesting the reader accepts (the root element is level 0); deeper text
    // fails the parse, so that no input can exhaust the stack.
    static constexpr int MaxDepth = 1024;

    // ---- reader ----
    // Parses the element that starts at text (after blanks, comments, declarations and
    // processing instructions) into this node, a fresh detached node of its tree, with
    // all its children. level is 0 for a document's root element. A text beginning
    // with "&lt;" is a document whose markup is escaped: it is parsed unescaped.
    // Returns the position just behind the element (in text), or null when the text is
    // malformed, ends early, nests deeper than MaxDepth or passes the limits of a
    // record. When the first character that is not blank is not "<" nothing is parsed
    // and its position is returned (null at the end of the text); element, when not
    // null, tells whether an element was read. On failure children already appended
    // stay and this node has no record: the caller deletes it.
    const wchar_t* SetXml(const wchar_t* text, int level, bool* element = nullptr);

    // Builds this node's record from count entries (attribute numbers in the node's
    // half, texts and their lengths; entry 0 is the element name), typing each text,
    // and registers the node's id, taking over an earlier row of the same id. Returns
    // false, leaving the node without record, when a limit of the record format is
    // passed (value buffer of 16 MiB, entry numbers above 32764) or memory runs out.
    bool SetRow(const int* numbers, const wchar_t* const* texts, const int* lengths, int count);

    // Decodes the entities of the text from "from" up to end (or its terminator before
    // end) into "to", terminates it and returns the position of that terminator. The
    // decoded text is never longer than the written one, so "to" may be "from".
    static wchar_t* XmlToString(const wchar_t* from, wchar_t* to, const wchar_t* end);

    // ---- writer ----
    // Writes this node's element at pos into the growing buffer [buffer, end) (a block
    // of the returned-text heap, TextAlloc); buffer and end follow its growth. Returns
    // the position of the terminating zero written behind the element, or null when the
    // buffer cannot be grown (the buffer stays valid and the caller's). level is 0 for
    // the node the caller passes and has no effect on the text.
    wchar_t* GetXml(wchar_t* pos, wchar_t*& buffer, wchar_t*& end, int flags, int level);

    // A new text: head (when not null), this node's element and tail (when not null);
    // its length in characters without the terminator goes to length when not null.
    // Null when memory runs out. The caller frees it with TextFree (store/System.h).
    wchar_t* GetXml(int* length, const wchar_t* head, const wchar_t* tail, int flags);

    // The size, in bytes, with which GetXml sizes its first buffer for this node and
    // these flags; only an estimate, growth covers any shortfall.
    std::size_t GetXmlLength(int flags);

    // Writes text at out with &, <, >, the double quote and the line feed escaped, and
    // returns the position behind it; no terminator is written. out needs room for
    // six characters per character of text.
    static wchar_t* StringToXml(const wchar_t* text, wchar_t* out);

    // Grows the returned-text block [buffer, end) to the larger of twice its capacity
    // and its used part (up to pos) plus extra plus 128 characters, moving pos and end
    // with it. False, with everything unchanged, when buffer is null or memory runs out.
    static bool Realloc(wchar_t*& pos, wchar_t*& buffer, wchar_t*& end, std::size_t extra);
};
