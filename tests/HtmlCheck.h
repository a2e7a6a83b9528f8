#pragma once
// Reads an answer the way a browser's HTML parser cuts it into tags (comments, raw-text
// elements, quoted and unquoted attribute values) and reports the first script element,
// event attribute ("on..."), or tag that a parser would read differently (an attribute
// value or comment left open). Shared by the export tests and the grid fuzz target.
#include <cwchar>
#include <string>

// The empty text when html holds no script element and no event attribute; otherwise
// what was found, with the text that follows it.
inline std::wstring ScriptInHtml(const wchar_t* html) {
  auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; };
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f'; };
  auto letter = [&](wchar_t c) { return lower(c) >= L'a' && lower(c) <= L'z'; };
  auto found = [](const wchar_t* what, const wchar_t* at) {
    return std::wstring(what) + L": " + std::wstring(at).substr(0, 60);
  };
  const wchar_t* p = html;
  while (*p) {
    if (*p != L'<') {
      p++;
      continue;
    }
    if (std::wcsncmp(p, L"<!--", 4) == 0) {
      const wchar_t* end = std::wcsstr(p + 4, L"-->");
      if (!end) return found(L"open comment", p);
      p = end + 3;
      continue;
    }
    if (p[1] == L'!' || p[1] == L'?') {
      const wchar_t* end = std::wcschr(p, L'>');
      if (!end) return found(L"open declaration", p);
      p = end + 1;
      continue;
    }
    const bool closing = p[1] == L'/';
    const wchar_t* at = p;
    p += closing ? 2 : 1;
    if (!letter(*p)) continue;  // text
    std::wstring name;
    while (*p && !blank(*p) && *p != L'/' && *p != L'>') name += lower(*p++);
    if (!closing && name == L"script") return found(L"script element", at);
    // Attributes (an end tag's are read the same way and ignored).
    for (;;) {
      while (blank(*p) || *p == L'/') p++;
      if (!*p) return found(L"open tag", at);
      if (*p == L'>') {
        p++;
        break;
      }
      std::wstring attr(1, lower(*p++));
      while (*p && !blank(*p) && *p != L'/' && *p != L'>' && *p != L'=') attr += lower(*p++);
      if (!closing && attr.compare(0, 2, L"on") == 0) return found(L"event attribute", at);
      while (blank(*p)) p++;
      if (*p != L'=') continue;
      p++;
      while (blank(*p)) p++;
      if (*p == L'"' || *p == L'\'') {
        const wchar_t* end = std::wcschr(p + 1, *p);
        if (!end) return found(L"open attribute value", at);
        p = end + 1;
      } else {
        while (*p && !blank(*p) && *p != L'>') p++;
      }
    }
    // The content of a raw-text element is text up to its end tag.
    if (!closing && (name == L"style" || name == L"xmp" || name == L"textarea" || name == L"title")) {
      const std::wstring end = L"</" + name;
      for (; *p; p++) {
        std::size_t i = 0;
        while (i < end.size() && p[i] && lower(p[i]) == end[i]) i++;
        if (i == end.size()) break;
      }
    }
  }
  return L"";
}
