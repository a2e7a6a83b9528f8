#pragma once
// Fifth link of the grid chain: formulas, aggregates and the calculation order.
#include <cstdint>
#include <string>
#include <vector>
#include "engine/Filter.h"
#include "engine/NodeCalc.h"

class TGridCalc : public TGridFilter {
public:
  // Bits of a row's Recalc value for RecalcRow, run in this order: children, row,
  // ancestors.
  static constexpr int RecalcSelf = 1;              // the row
  static constexpr int RecalcCalculatedParents = 2; // its ancestors with Calculated, then the page
  static constexpr int RecalcParents = 4;           // all its ancestors, then the page
  static constexpr int RecalcDirectChildren = 8;    // each direct child (without 16)
  static constexpr int RecalcSubtree = 16;          // the whole subtree, children first

  // Room for the compiled code of one formula of the caches (ParseFormula of longer
  // texts is given room by their length, see SetFormula).
  static constexpr int MaxCode = 1024;

  // Priority of each operator character below 128 (0: no operator), and of the
  // internal function codes 1 to 30 that the formula parser stacks.
  uint8_t OpPriority[128];
  // From a formula text to its compiled code; entry 0 is "-", so formula numbers
  // start at 1. Owns the codes; a text that does not compile has no value.
  THashtable Formulas;
  // From a calculation-order text to its list of integers; entry 0 is "-". Owns the
  // lists. Orders of rows without Calculated are keyed with "*" in front.
  THashtable CalcOrders;
  // Attribute indexes of "#CalcOrder", "CalcOrder" and "Calculated"; -1 until InitCalc.
  int CalcOrderTmpIndex;
  int CalcOrderIndex;
  int CalculatedIndex;
  // The page template for the aggregates of fixed rows: a detached node of the tree
  // with its subtree, owned; null when none.
  TNode* PageTemplate;

  // Takes the calculation attribute indexes and prepares the fixed-row aggregates.
  void InitCalc() override;

  // ---- formulas ----
  // Compiles formula into code, which holds size bytes. Returns the bytes written, the
  // final FcEnd included, or 0 when the text is no valid formula or its code does not
  // fit. Names and ids the formula refers to are entered in the tree's tables.
  int ParseFormula(const wchar_t* formula, unsigned char* code, int size = MaxCode);
  // The compiled code of node's formula: the formula numbered by node's attribute
  // cache, else the text of its attribute formula (either on the node or its default
  // row). Null when there is none or it does not compile. Borrowed from Formulas.
  const unsigned char* GetFormula(TNode* node, int cache, int formula);
  // Compiles and caches text, and numbers node's attribute cache with its entry.
  // Returns the code (borrowed from Formulas), null when text does not compile.
  const unsigned char* SetFormula(TNode* node, const wchar_t* text, int cache);

  // ---- calculation orders ----
  // The row's order: entries of four integers (result attribute, index of the number
  // attribute, index of the text attribute, column number or -1 / 0), ending with 0.
  // Null for a null row. Borrowed from CalcOrders (or the grid's own column order).
  const int* GetCalcOrder(TNode* row);
  // Caches the order text for row (extended with the generated aggregate names when
  // the row is Calculated), numbers the row with it and returns its array; null when
  // memory runs out.
  const int* SetCalcOrder(TNode* row, const wchar_t* text);
  // Appends the entries of text (names separated by ","; names beginning with "*" and
  // names no formula may write are left out) and the final 0 to out; returns the bytes
  // of what was appended.
  int ParseCalcOrder(const wchar_t* text, std::vector<int>& out, bool calculated);
  // Extends text with the generated aggregate names of row's formulas.
  void AddAggCalcOrder(TNode* row, std::wstring& text);
  // Appends to text the generated name of each aggregate call in formula (of the
  // column attribute col), skipping names text already holds, and gives row the
  // generated formula of each new name.
  void AddAggCalcOrderFormula(TNode* row, std::wstring& text, const wchar_t* formula, int col);
  // Builds PageTemplate from the formulas of the calculated fixed and space rows.
  void FixedAggCalcOrder();

  // ---- calculation ----
  // Runs row's order of formulas. Null rows are ignored.
  void CalcRow(TNode* row);
  // Calculates every row below node, children before their parents.
  void CalcChildren(TNode* node);
  // Calculates each page of Body.
  void CalcPages();
  // Calculates what flags (the row's Recalc bits above) ask for around row.
  void RecalcRow(TNode* row, int flags);

protected:
  TGridCalc();
  ~TGridCalc();

private:
  // The work of the entry points within one pass (one scratch).
  void CalcRowIn(TNode* row);
  void CalcChildrenIn(TNode* node);
  // Starts a pass: fresh scratch and whole-body aggregates.
  void BeginPass();
  // The array of a valid CalcOrders number, else null.
  const int* OrderOf(int number) const;
  // The order of rows without Calculated whose default row names none.
  const int* ColumnOrder(TNode* row);
  // The default order text of a Calculated row.
  std::wstring CalculatedOrderText(TNode* row);
  // True when order, the row's cached default order, no longer fits the row's formulas.
  bool DefaultOrderStale(TNode* row, const int* order);
  // The attribute index of "<col>Formula" for column number i of Cols (-1 when no
  // record holds that name yet).
  int ColumnFormulaIndex(int i);
  int FormulaIndex;      // "Formula"
  int FormulaNumIndex;   // "#Formula"
  // The CalcOrders number of the columns' own order, built once per grid; 0 before.
  int ColumnOrderNumber;
  // Per column number of Cols: the index of "<col>Formula" (-1 absent, -2 not looked up).
  std::vector<int> ColFormula;
  int ColFormulaNames;  // size of the name table when the absent names were looked up
  TCalcScratch Scratch;
  std::vector<int> OrderBuffer;
};
