// Sorting, filtering and grouping of random grids against a plain model: the order by
// the keys with ties in the former order, the rows shown after filters applied one after
// another, and the group rows with the rows they hold.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "GridFixture.h"
#include "engine/Nodes.h"

namespace {

struct MRow {
  std::wstring Id;
  bool HasA = false, HasG = false, HasN = false;
  std::wstring A, G;
  int N = 0;
  int CanFilter = 1;
  bool Filtered = false;
  int Own = 0;  // place in document order: the row's own order
  std::vector<int> Kids;
};

// An entry of the model's grouped body: a data row (Row >= 0) or a group row.
struct MEntry {
  int Row = -1;
  bool Hidden = false;
  std::vector<MEntry> Kids;
};

std::wstring Lower(const std::wstring& s) {
  std::wstring r(s);
  for (wchar_t& c : r)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return r;
}

struct Model {
  std::vector<MRow> Rows;
  std::vector<int> Top;

  std::wstring Xml() const {
    std::wstring x = L"<Grid><Body><B>";
    std::vector<std::pair<int, bool>> stack;  // row, closing
    for (auto it = Top.rbegin(); it != Top.rend(); ++it) stack.push_back({*it, false});
    while (!stack.empty()) {
      auto [i, closing] = stack.back();
      stack.pop_back();
      if (closing) {
        x += L"</I>";
        continue;
      }
      const MRow& r = Rows[i];
      x += L"<I id='" + r.Id + L"'";
      if (r.HasA) x += L" A='" + r.A + L"'";
      if (r.HasG) x += L" G='" + r.G + L"'";
      if (r.HasN) x += L" N='" + std::to_wstring(r.N) + L"'";
      if (r.CanFilter != 1) x += L" CanFilter='" + std::to_wstring(r.CanFilter) + L"'";
      if (r.Kids.empty()) {
        x += L"/>";
        continue;
      }
      x += L">";
      stack.push_back({i, true});
      for (auto k = r.Kids.rbegin(); k != r.Kids.rend(); ++k) stack.push_back({*k, false});
    }
    return x + L"</B></Body></Grid>";
  }
};

// The grid's body as text: "id" per row with "-" when filtered, "#" per group row, and
// children in brackets.
std::wstring Body(const TNode* node) {
  std::wstring s;
  for (const TNode* row = node->FirstChild; row; row = row->Next) {
    if (!s.empty()) s += L",";
    s += (row->Flags & FGrouped) ? std::wstring(L"#") : std::wstring(row->GetId());
    if (row->Flags & FFiltered) s += L"-";
    if (row->FirstChild) s += L"(" + Body(row) + L")";
  }
  return s;
}

std::wstring Body(const Model& m, const std::vector<MEntry>& list) {
  std::wstring s;
  for (const MEntry& e : list) {
    if (!s.empty()) s += L",";
    if (e.Row >= 0) {
      const MRow& r = m.Rows[e.Row];
      s += r.Id;
      if (r.Filtered) s += L"-";
    } else {
      s += e.Hidden ? L"#-" : L"#";
    }
    if (!e.Kids.empty()) s += L"(" + Body(m, e.Kids) + L")";
  }
  return s;
}

// The model of entries of a row list, data rows carrying their children along.
std::vector<MEntry> Entries(const Model& m, const std::vector<int>& rows) {
  std::vector<MEntry> list;
  for (int i : rows) {
    MEntry e;
    e.Row = i;
    e.Kids = Entries(m, m.Rows[i].Kids);
    list.push_back(e);
  }
  return list;
}

struct GroupOptions {
  int Sole = 0, Single = 0, Empty = 0, MaxLength = 0;
};

// Numbers the rows in document order, their own order.
void NumberOwn(Model& m) {
  int n = 0;
  std::vector<int> stack(m.Top.rbegin(), m.Top.rend());
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    m.Rows[i].Own = n++;
    stack.insert(stack.end(), m.Rows[i].Kids.rbegin(), m.Rows[i].Kids.rend());
  }
}

// One level of grouping of a list by column A or G, as a user reads the rules: rows
// sorted by their key (group rows have none) with ties in their own order, or, in a
// list that holds group rows, in the order they have; rows with an
// empty key (or "0") stay unless GroupEmpty says otherwise; runs of one key become
// groups of at most MaxLength shown rows; a group closed by a following one with a
// single row gives it back (unless GroupSole); a group without shown rows is hidden;
// one group alone is dissolved (unless GroupSingle).
void GroupLevel(const Model& m, std::vector<MEntry>& list, bool byG, const GroupOptions& o) {
  auto key = [&](const MEntry& e) -> std::wstring {
    if (e.Row < 0) return L"";
    const MRow& r = m.Rows[e.Row];
    return Lower(byG ? r.G : r.A);
  };
  const bool groupRows = std::any_of(list.begin(), list.end(), [](const MEntry& e) { return e.Row < 0; });
  std::stable_sort(list.begin(), list.end(), [&](const MEntry& a, const MEntry& b) {
    const std::wstring ka = key(a), kb = key(b);
    if (ka != kb || groupRows) return ka < kb;
    return m.Rows[a.Row].Own < m.Rows[b.Row].Own;
  });
  std::vector<MEntry> out;
  int open = -1, last = -1, rows = 0, shown = 0, groups = 0;
  std::wstring prev;
  const int maxLength = o.MaxLength < 1 ? 10000000 : o.MaxLength;
  for (MEntry& e : list) {
    if (e.Row < 0) {
      GroupLevel(m, e.Kids, byG, o);
      out.push_back(e);
      continue;
    }
    const std::wstring k = key(e);
    if ((k.empty() && o.Empty <= 1) || (k == L"0" && o.Empty <= 0)) {
      out.push_back(e);
      continue;
    }
    const bool isShown = !m.Rows[e.Row].Filtered;
    if (open >= 0 && shown >= maxLength) open = -1;
    if (open >= 0 && k == prev) {
      out[open].Kids.push_back(e);
      rows++;
      if (isShown && shown++ == 0) groups++;
      continue;
    }
    if (open >= 0) {
      if (!o.Sole && rows == 1) {
        MEntry only = out[open].Kids[0];
        out[open] = only;
      } else if (shown == 0) {
        out[open].Hidden = true;
      }
    }
    MEntry g;
    g.Kids.push_back(e);
    out.push_back(g);
    open = last = static_cast<int>(out.size()) - 1;
    rows = 1;
    shown = isShown ? 1 : 0;
    if (isShown) groups++;
    prev = k;
  }
  if (open >= 0 && open == last && shown == 0) out[open].Hidden = true;
  if (!o.Single && groups == 1 && last >= 0) {
    std::vector<MEntry> kids = out[last].Kids;
    out.erase(out.begin() + last);
    out.insert(out.begin() + last, kids.begin(), kids.end());
  }
  list = out;
}

struct SortKey {
  bool ByN;
  bool Desc;
};

void SortModel(Model& m, std::vector<int>& list, const std::vector<SortKey>& keys) {
  for (int i : list) SortModel(m, m.Rows[i].Kids, keys);
  std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
    for (const SortKey& k : keys) {
      int c;
      if (k.ByN) {
        int x = m.Rows[a].N, y = m.Rows[b].N;
        c = x < y ? -1 : x > y ? 1 : 0;
      } else {
        std::wstring x = Lower(m.Rows[a].A), y = Lower(m.Rows[b].A);
        c = x < y ? -1 : x > y ? 1 : 0;
      }
      if (k.Desc) c = -c;
      if (c) return c < 0;
    }
    return false;
  });
}

bool TextTest(int op, const std::wstring& t, const std::wstring& v) {
  switch (op) {
    case 1: return t == v;
    case 2: return t != v;
    case 3: return t < v;
    case 4: return t <= v;
    case 5: return t > v;
    case 6: return t >= v;
    case 7: return t.compare(0, v.size(), v) == 0;
    case 8: return t.compare(0, v.size(), v) != 0;
    case 9: return t.size() >= v.size() && t.compare(t.size() - v.size(), v.size(), v) == 0;
    case 10: return !(t.size() >= v.size() && t.compare(t.size() - v.size(), v.size(), v) == 0);
    case 11: return t.find(v) != std::wstring::npos;
    default: return t.find(v) == std::wstring::npos;
  }
}

bool NumberTest(int op, int x, int v) {
  switch (op) {
    case 1: return x == v;
    case 2: return x != v;
    case 3: return x < v;
    case 4: return x <= v;
    case 5: return x > v;
    case 6: return x >= v;
    default: return true;
  }
}

// Applies a filter to the model's rows: a failing row hides and keeps its children as
// they were; a row with CanFilter bit 2 shows only while one of its children does.
void FilterModel(Model& m, const std::vector<int>& list, bool onN, int op, const std::wstring& text, int number) {
  for (int i : list) {
    MRow& r = m.Rows[i];
    bool passes = true;
    if (r.CanFilter & 1) {
      passes = onN ? NumberTest(op, r.HasN ? r.N : 0, number) : TextTest(op, Lower(r.A), Lower(text));
      r.Filtered = !passes;
    }
    if (!passes || r.Kids.empty()) continue;
    FilterModel(m, r.Kids, onN, op, text, number);
    if (r.CanFilter & 2) {
      bool any = false;
      for (int k : r.Kids) any = any || !m.Rows[k].Filtered;
      r.Filtered = !any;
    }
  }
}

std::wstring RandomText(std::mt19937& rng) {
  static const wchar_t letters[] = L"abAB";
  std::wstring s;
  int n = static_cast<int>(rng() % 4);
  for (int i = 0; i < n; i++) s += letters[rng() % 4];
  return s;
}

}  // namespace

TEST(RowsModel, RandomGridsAgainstAPlainModel) {
  std::mt19937 rng(20261215);
  static const wchar_t* const groupValues[] = {L"", L"0", L"x", L"X", L"y", L"z"};
  for (int round = 0; round < 300; round++) {
    Model m;
    const int count = static_cast<int>(rng() % 30);
    for (int i = 0; i < count; i++) {
      MRow r;
      r.Id = L"r" + std::to_wstring(i);
      r.HasA = rng() % 5 != 0;
      if (r.HasA) r.A = RandomText(rng);
      r.HasG = rng() % 6 != 0;
      if (r.HasG) r.G = groupValues[rng() % 6];
      r.HasN = rng() % 5 != 0;
      if (r.HasN) r.N = static_cast<int>(rng() % 7) - 3;
      const int kind = static_cast<int>(rng() % 8);
      r.CanFilter = kind == 0 ? 0 : kind == 1 ? 2 : kind == 2 ? 3 : 1;
      m.Rows.push_back(r);
      // A row may become a child of an earlier row.
      if (i > 0 && rng() % 4 == 0) m.Rows[rng() % static_cast<unsigned>(i)].Kids.push_back(i);
      else m.Top.push_back(i);
    }
    GroupOptions o;
    o.Sole = static_cast<int>(rng() % 2);
    o.Single = static_cast<int>(rng() % 2);
    o.Empty = static_cast<int>(rng() % 3);
    o.MaxLength = rng() % 3 == 0 ? static_cast<int>(rng() % 3) + 1 : 0;
    std::wstring colAttrs = L" GroupSole='" + std::to_wstring(o.Sole) + L"' GroupSingle='" + std::to_wstring(o.Single) +
                            L"' GroupEmpty='" + std::to_wstring(o.Empty) + L"'";
    std::wstring layout =
        L"<Grid><Cfg GroupIdPrefix='G' MaxGroupLength='" + std::to_wstring(o.MaxLength) +
        L"'/><Cols><C Name='M'/><C Name='A' Type='Text'" + colAttrs + L"/><C Name='G' Type='Text'" + colAttrs +
        L"/><C Name='N' Type='Int'/></Cols><Def><D Name='R' CanGroup='1' CanFilter='1'/><D Name='Group' Group='1'/>"
        L"</Def><Head><I Kind='Filter' id='F'/></Head></Grid>";
    std::wstring data = m.Xml();
    NumberOwn(m);
    auto grid = MakeGrid(layout.c_str(), data.c_str());
    TNode* page = grid->Body->FirstChild;
    TNode* filterRow = grid->Tree->GetRowById(L"F");
    ASSERT_NE(nullptr, filterRow);

    // Sort by one to three keys.
    std::vector<SortKey> keys;
    std::wstring sortText;
    const int keyCount = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < keyCount; k++) {
      SortKey key{rng() % 2 == 0, rng() % 2 == 0};
      keys.push_back(key);
      if (k) sortText += L",";
      sortText += std::wstring(key.Desc ? L"-" : L"") + (key.ByN ? L"N" : L"A");
    }
    grid->Cfg->SetString(L"Sort", sortText.c_str());
    grid->Cfg->SetInt(L"Sorting", 1);
    grid->UpdateSort();
    grid->Sort();
    SortModel(m, m.Top, keys);
    ASSERT_EQ(Body(m, Entries(m, m.Top)), Body(page)) << "round " << round << " sort " << sortText << "\n" << data;

    // Filters one after another: each starts from the marks the previous left.
    const int filters = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < filters; f++) {
      const bool onN = rng() % 2 == 0;
      const int op = 1 + static_cast<int>(rng() % 12);
      const std::wstring text = RandomText(rng);
      const int number = static_cast<int>(rng() % 7) - 3;
      filterRow->SetInt(L"AFilter", onN ? 0 : op);
      filterRow->SetInt(L"NFilter", onN ? op : 0);
      filterRow->SetString(L"A", text.c_str());
      filterRow->SetInt(L"N", number);
      grid->UpdateFilter();
      grid->Filter();
      FilterModel(m, m.Top, onN, op, text, number);
      ASSERT_EQ(Body(m, Entries(m, m.Top)), Body(page))
          << "round " << round << " filter " << (onN ? "N" : "A") << " op " << op << " '" << text << "' " << number
          << "\n" << data;
    }

    // Group by G, or by G and then A.
    const bool twoLevels = rng() % 2 == 0;
    grid->Cfg->SetString(L"Group", twoLevels ? L"G,A" : L"G");
    grid->UpdateGroup();
    grid->Group();
    std::vector<MEntry> model = Entries(m, m.Top);
    GroupLevel(m, model, true, o);
    if (twoLevels) GroupLevel(m, model, false, o);
    ASSERT_EQ(Body(m, model), Body(page)) << "round " << round << (twoLevels ? " G,A" : " G") << "\n" << data;

    // Ungrouping leaves no group row and every data row once.
    grid->Ungroup();
    std::wstring ungrouped = Body(page);
    EXPECT_EQ(std::wstring::npos, ungrouped.find(L'#'));
    int ids = 0;
    for (int i = 0; i < count; i++)
      if (grid->Tree->GetRowById(m.Rows[i].Id.c_str())) ids++;
    EXPECT_EQ(count, ids);
  }
}
