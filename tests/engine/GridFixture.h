#pragma once
// Small helpers for the engine tests: building a grid from source texts and reading
// its tree back as a compact shape.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Grid.h"
#include "store/System.h"

// The six sources in the order the loader reads them.
struct Sources {
  const wchar_t* Text = nullptr;
  const wchar_t* Defaults = nullptr;
  const wchar_t* Layout = nullptr;
  const wchar_t* Bonus = nullptr;
  const wchar_t* Bonus2 = nullptr;
  const wchar_t* Data = nullptr;
};

inline int LoadSources(TGrid& grid, const Sources& s) {
  const wchar_t* list[6] = {s.Text, s.Defaults, s.Layout, s.Bonus, s.Bonus2, s.Data};
  return grid.Load(list, 6);
}

// A grid loaded from a layout and data and normalised; fails the test when loading
// does not succeed.
inline std::unique_ptr<TGrid> MakeGrid(const wchar_t* layout, const wchar_t* data = nullptr) {
  std::unique_ptr<TGrid> grid(new TGrid());
  Sources s;
  s.Layout = layout;
  s.Data = data;
  EXPECT_EQ(0, LoadSources(*grid, s));
  grid->Update();
  return grid;
}

// The element names of a subtree: Name(child,child...); a node with a Name attribute
// shows it after a colon, one with an id after a hash.
inline std::wstring Shape(TNode* node) {
  if (!node) return L"-";
  std::wstring s = node->GetName();
  const wchar_t* name = node->GetStringBase(node->GetIndex(L"Name", 0));
  if (name[0]) s += std::wstring(L":") + name;
  const wchar_t* id = node->GetId();
  if (id[0]) s += std::wstring(L"#") + id;
  if (node->FirstChild) {
    s += L"(";
    for (TNode* child = node->FirstChild; child; child = child->Next) {
      if (child != node->FirstChild) s += L",";
      s += Shape(child);
    }
    s += L")";
  }
  return s;
}

inline std::wstring Str(const wchar_t* text) { return text ? std::wstring(text) : L"<null>"; }

// The Windows 64-bit build writes line breaks into the page list and before the parts of
// a data answer, for its log's readers.
#if defined(ORVANO_LOG)
constexpr bool AnswerLineBreaks = true;
#else
constexpr bool AnswerLineBreaks = false;
#endif

// A returned answer as a string, freed; "<null>" for null; without those line breaks.
inline std::wstring TakeAnswer(wchar_t* text) {
  std::wstring s = Str(text);
  TextFree(text);
  for (size_t at = s.find(L"\r\n"); at != std::wstring::npos; at = s.find(L"\r\n", at)) s.erase(at, 2);
  return s;
}

inline std::wstring DataPath(const char* file) {
  std::string path = std::string(ORVANO_TEST_DATA) + "/engine/" + file;
  return std::wstring(path.begin(), path.end());
}

inline std::vector<TNode*> ListOf(const TNodeList& list) {
  return std::vector<TNode*>(list.Items, list.Items + list.Count);
}
