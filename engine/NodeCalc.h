#pragma once
// The formula link of the node chain, the most derived node class (see engine/Nodes.h),
// and the compiled form of a formula that the parser (engine/Calc.h) writes and
// TNodeCalc::Calculate runs.
#include <cstddef>
#include <cstdint>
#include "engine/NodeFilter.h"

// Byte code of a compiled formula: one code byte per instruction, its operands behind
// it unaligned in the machine's byte order, ending with FcEnd. It never leaves the
// process.
enum TFormulaCode : unsigned char {
  FcEnd = 0,
  FcNumber = 6,      // 8-byte double
  FcText = 7,        // length unit, text, zero unit (one wchar_t each); the length counts
                     // the bytes from the length unit to the end of the zero unit
  FcBinary = 8,      // 1 byte: the operator character
  FcUnary = 9,       // 1 byte: '#', '!' or '~'
  FcCond = 10,       // 1 byte: '?'
  FcComma = 11,      // 1 byte: ','
  FcAttr = 16,       // 32-bit attribute index of the row
  FcRowAttr = 17,    // 32-bit id-table entry, 32-bit attribute index
  FcParentAttr = 18, // 32-bit attribute index of the row's parent
  FcAgg = 32,        // 1 byte: function number, called without arguments
  FcAggArgs = 33,    // 1 byte: function number, called with arguments
};

// The aggregate functions by number; 0 is a call of any other name.
enum TFormulaFunc { Fnone = 0, Fsum = 1, Fsumsq, Fcount, Fcounta, Fcountblank, Fproduct, Fmax, Fmin };
constexpr int FuncCount = 8;
// Names of the functions 1 to FuncCount at their numbers (entry 0 is empty).
extern const wchar_t* const FuncNames[FuncCount + 1];
// 1 when a call without arguments aggregates the calculated column (all but count).
extern const unsigned char FuncDefParams[FuncCount + 1];

// Working memory of one calculation pass: the room in which an evaluation builds new
// values (sums, joined texts, numbers written as text), and the whole-body aggregates
// that rows of the pass share. Made once per pass and reused by every formula of it;
// one evaluation may take at most MaxBytes of it, beyond which it stops without result.
class TCalcScratch {
public:
  static constexpr std::size_t FirstBlock = 32768;
  static constexpr std::size_t MaxBytes = 16u << 20;

  TCalcScratch();
  ~TCalcScratch();
  TCalcScratch(const TCalcScratch&) = delete;
  TCalcScratch& operator=(const TCalcScratch&) = delete;

  // Frees what the last evaluation took (keeps the first block).
  void Reset();
  // bytes of room aligned for any value; null when the budget is spent.
  void* Take(std::size_t bytes);

  // A whole-body aggregate (function fn over column col) computed in this pass; it
  // stays valid until a formula of the pass writes col (or AggChildren).
  bool FindBody(int fn, int col, double& value) const;
  void KeepBody(int fn, int col, double value);
  // A formula of the pass wrote col: the aggregates over it are computed again.
  void Written(int col, int aggChildren);
  // Forgets every kept aggregate (a new pass).
  void ForgetBody();

private:
  struct Block;
  Block* First;
  Block* Last;
  std::size_t Taken;
  struct BodyValue {
    int Fn;
    int Col;
    double Value;
  };
  static constexpr int MaxBodyValues = 32;
  BodyValue Body[MaxBodyValues];
  int BodyCount;
};

// Formula evaluation on a row.
class TNodeCalc : public TNodeFilter {
public:
  TNodeCalc() {}

  // Most values on the evaluation stack; an evaluation that needs more stops.
  static constexpr int MaxStack = 256;

  // Runs code (a compiled formula) on this row and stores the value left on top into
  // the attribute col, which is also the column that aggregates without arguments
  // fold. An evaluation that stops early (missing operands, a full stack, spent
  // scratch) stores nothing: col keeps its value. code is borrowed.
  void Calculate(int col, const unsigned char* code, TCalcScratch& scratch);

  // Folds the attribute col of this node's children that are not filtered out into
  // value with function fn (1 to FuncCount; other numbers change nothing). A child
  // whose attribute aggChildren is non-zero gives its own children instead of itself.
  // A value at or beyond -1e300 or 1e300 becomes 0 at the end of each folded level.
  // Walks without recursion, whatever the depth. Returns the new value.
  double AggCalc(int col, int aggChildren, int fn, double value) const;
};
