#pragma once
// Reading two answers as the same content: what differs between a grid that answered
// other requests before and a freshly loaded one without being seen by a browser.
// Shared by the body history tests and the grid fuzz target.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

// The text with the attributes of each element in name order: the order in which a
// grid writes them follows the order its names were first used in, which is history
// but not content. A text with an attribute value left open is given back as it is.
inline std::wstring SortedAttributes(const std::wstring& xml) {
  std::wstring out;
  std::size_t p = 0;
  while (p < xml.size()) {
    const std::size_t lt = xml.find(L'<', p);
    if (lt == std::wstring::npos) {
      out += xml.substr(p);
      break;
    }
    out += xml.substr(p, lt - p);
    std::size_t q = lt + 1;
    while (q < xml.size() && xml[q] != L' ' && xml[q] != L'>' && xml[q] != L'/') q++;
    out += xml.substr(lt, q - lt);
    std::vector<std::wstring> attrs;
    while (q < xml.size() && xml[q] == L' ') {
      const std::size_t open = xml.find(L'"', q);
      const std::size_t close = open == std::wstring::npos ? open : xml.find(L'"', open + 1);
      if (close == std::wstring::npos) return xml;
      attrs.push_back(xml.substr(q, close + 1 - q));
      q = close + 1;
    }
    std::sort(attrs.begin(), attrs.end());
    for (const std::wstring& a : attrs) out += a;
    p = q;
  }
  return out;
}

// The answer without its LastId attribute, which counts the ids of every group row
// ever made.
inline std::wstring WithoutLastId(std::wstring answer) {
  const std::size_t last = answer.find(L" LastId=\"");
  if (last != std::wstring::npos) answer.erase(last, answer.find(L'"', last + 9) + 1 - last);
  return answer;
}
