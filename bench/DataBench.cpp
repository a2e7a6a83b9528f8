// Reading and writing cells of 100,000 records against the same values in plain structs:
// the ratios are what the packed typed record costs over direct field access.
//   build/linux/bench/DataBench [rows]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "store/Tree.h"

namespace {

// The same three values as a record's A, C and B cells, held in ordinary fields as the baseline.
struct PlainRow {
  int A;
  double C;
  std::wstring B;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class F>
double Time(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  TTree tree(L"Grid");
  TNode* body = tree.CreateElement(L"Body");
  tree.Root->AppendChild(body);
  // a, b and c are the column indices that every Set and Get call below takes.
  const int a = tree.GetIndex(L"A", 1), b = tree.GetIndex(L"B", 1), c = tree.GetIndex(L"C", 1);
  // recs keeps each record's pointer so the read loops do not walk the tree.
  std::vector<TNode*> recs(rows);
  std::vector<PlainRow> plain(rows);
  wchar_t text[32];

  double setRecords = Time([&] {
    for (int i = 0; i < rows; i++) {
      TNode* r = tree.CreateElement(L"I");
      // Texts repeat every 977 rows, so row 1000 gets "text 23"; the plain loop formats them too,
      // so both build times include swprintf.
      std::swprintf(text, 32, L"text %d", i % 977);
      r->SetInt(a, i);
      r->SetString(b, text);
      r->SetDouble(c, i + 0.25);
      body->AppendChild(r);
      recs[i] = r;
    }
  });
  double setPlain = Time([&] {
    for (int i = 0; i < rows; i++) {
      std::swprintf(text, 32, L"text %d", i % 977);
      plain[i] = PlainRow{i, i + 0.25, text};
    }
  });

  // Every timed loop adds to sum, which is printed as the checksum, so the reads have a visible
  // result.
  long long sum = 0;
  double getRecords = Time([&] {
    for (int k = 0; k < 10; k++) {
      for (TNode* r : recs) sum += r->GetInt(a) + (long long)r->GetDouble(c) + r->GetString(b)[0];
    }
  });
  double getPlain = Time([&] {
    for (int k = 0; k < 10; k++) {
      for (const PlainRow& p : plain) sum += p.A + (long long)p.C + p.B[0];
    }
  });

  double numberTexts = Time([&] {
    // Numeric cells are read as strings here, compared with to_wstring on the plain values.
    for (TNode* r : recs) sum += r->GetString(c)[0] + r->GetString(a)[0];
  });
  double numberPlain = Time([&] {
    for (const PlainRow& p : plain) {
      sum += std::to_wstring(p.C)[0] + std::to_wstring(p.A)[0];
    }
  });

  // Values that every request clears and sets again, on every row.
  double resetRecords = Time([&] {
    for (int k = 0; k < 10; k++) {
      for (TNode* r : recs) {
        // The cell is cleared and then set, with the value switching between "A,B" and "C" on each
        // pass k, so every set changes the cell.
        r->SetNull(b);
        r->SetString(b, k % 2 ? L"A,B" : L"C");
      }
    }
  });
  double resetPlain = Time([&] {
    for (int k = 0; k < 10; k++) {
      for (PlainRow& p : plain) {
        p.B.clear();
        p.B = k % 2 ? L"A,B" : L"C";
      }
    }
  });

  std::printf("rows %d (checksum %lld)\n", rows, sum);
  // A ratio above 1 means the records took longer than the plain structs.
  std::printf("build:            records %.4fs  plain %.4fs  ratio %.2f\n", setRecords, setPlain, setRecords / setPlain);
  std::printf("read cells x10:   records %.4fs  plain %.4fs  ratio %.2f\n", getRecords, getPlain, getRecords / getPlain);
  std::printf("number texts:     records %.4fs  to_wstring %.4fs  ratio %.2f\n", numberTexts, numberPlain,
              numberTexts / numberPlain);
  std::printf("clear and set x10: records %.4fs  plain %.4fs  ratio %.2f\n", resetRecords, resetPlain,
              resetRecords / resetPlain);
  return 0;
}
