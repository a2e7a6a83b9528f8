// Formulas, aggregates and the calculation order.
#include "engine/Calc.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>
#include <type_traits>

#include "store/Alloc.h"
#include "store/System.h"

const wchar_t* const FuncNames[FuncCount + 1] = {L"",        L"sum",        L"sumsq",   L"count", L"counta",
                                                 L"countblank", L"product", L"max",     L"min"};
const unsigned char FuncDefParams[FuncCount + 1] = {0, 1, 1, 0, 1, 1, 1, 1, 1};

namespace {

// Longest text literal: its length unit, counted in bytes with the two units around the
// text, must fit a 16-bit wide character, and every build accepts the same formulas.
constexpr std::size_t MaxLiteral = 65535 / sizeof(char16_t) - 2;
// Deepest parenthesis nesting a formula may have.
constexpr int MaxNesting = 127;
// Most entries of the parser's operator stack.
constexpr int MaxOperators = 256;

// The edge beyond which a folded max or min counts as "no value".
constexpr double NoValue = 1e300;

bool IsNameChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
}
bool IsBlank(wchar_t c) { return c >= 1 && c <= 32; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The unsigned value of a length unit, whatever the signedness of wchar_t.
std::uint32_t UnitValue(wchar_t w) { return static_cast<std::uint32_t>(static_cast<std::make_unsigned<wchar_t>::type>(w)); }

// The integer of a number as the formula operators take it: truncated toward zero, and
// -2147483648 for NaN and everything outside the 32-bit range.
std::int32_t ToInt32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// Writes code bytes into the caller's buffer, refusing anything past its end.
struct TCodeWriter {
  unsigned char* Code;
  int Size;
  int Pos = 0;
  bool Full = false;
  bool Put(const void* data, std::size_t n) {
    if (Full || n > static_cast<std::size_t>(Size - Pos)) {
      Full = true;
      return false;
    }
    std::memcpy(Code + Pos, data, n);
    Pos += static_cast<int>(n);
    return true;
  }
  bool Byte(int b) {
    unsigned char c = static_cast<unsigned char>(b);
    return Put(&c, 1);
  }
  bool Op(int code, int operand) { return Byte(code) && Byte(operand); }
  bool Int(std::int32_t v) { return Put(&v, 4); }
};

template <typename T>
T ReadAt(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Scratch of a calculation pass

struct TCalcScratch::Block {
  Block* Next;
  std::size_t Size;
  std::size_t Used;
  alignas(8) unsigned char Data[1];
};

TCalcScratch::TCalcScratch() : First(nullptr), Last(nullptr), Taken(0), BodyCount(0) {}

TCalcScratch::~TCalcScratch() {
  for (Block* b = First; b;) {
    Block* next = b->Next;
    OvFree(b);
    b = next;
  }
}

void TCalcScratch::Reset() {
  if (!First) return;
  for (Block* b = First->Next; b;) {
    Block* next = b->Next;
    OvFree(b);
    b = next;
  }
  First->Next = nullptr;
  First->Used = 0;
  Last = First;
  Taken = 0;
}

void* TCalcScratch::Take(std::size_t bytes) {
  bytes = (bytes + 7) & ~static_cast<std::size_t>(7);
  if (bytes > MaxBytes || Taken + bytes > MaxBytes) return nullptr;
  if (!Last || Last->Size - Last->Used < bytes) {
    std::size_t size = Last ? Last->Size * 2 : FirstBlock;
    while (size < bytes) size *= 2;
    Block* b = static_cast<Block*>(OvMalloc(offsetof(Block, Data) + size));
    if (!b) return nullptr;
    b->Next = nullptr;
    b->Size = size;
    b->Used = 0;
    if (Last) Last->Next = b;
    else First = b;
    Last = b;
  }
  void* p = Last->Data + Last->Used;
  Last->Used += bytes;
  Taken += bytes;
  return p;
}

bool TCalcScratch::FindBody(int fn, int col, double& value) const {
  for (int i = 0; i < BodyCount; i++)
    if (Body[i].Fn == fn && Body[i].Col == col) {
      value = Body[i].Value;
      return true;
    }
  return false;
}

void TCalcScratch::KeepBody(int fn, int col, double value) {
  if (BodyCount == MaxBodyValues) return;
  Body[BodyCount++] = {fn, col, value};
}

void TCalcScratch::Written(int col, int aggChildren) {
  if (!BodyCount) return;
  if (col == aggChildren) {
    BodyCount = 0;
    return;
  }
  for (int i = 0; i < BodyCount;)
    if (Body[i].Col == col) Body[i] = Body[--BodyCount];
    else i++;
}

void TCalcScratch::ForgetBody() { BodyCount = 0; }

// ---------------------------------------------------------------------------------
// Evaluation

namespace {

// One value of the evaluation stack: a number, or a text that lives in the code, a
// record or the scratch (Len -1 until measured).
struct TValue {
  unsigned char Kind;  // FcNumber or FcText
  double Number;
  const wchar_t* Text;
  std::ptrdiff_t Len;
};

double TextNumber(const wchar_t* text) { return TextToDouble(text); }

double NumberOf(const TValue& v) { return v.Kind == FcNumber ? v.Number : TextNumber(v.Text); }

// The value of attribute col of node, by its stored type (base record included).
TValue AttrValue(const TNode* node, int col) {
  TValue v{FcNumber, 0, nullptr, -1};
  if (!node) return v;
  const unsigned char* p = nullptr;
  switch (node->GetType(col, p)) {
    case TypeByte: v.Number = static_cast<signed char>(p[0]); break;
    case TypeInt: v.Number = ReadAt<std::int32_t>(p); break;
    case TypeDouble: v.Number = ReadAt<double>(p); break;
    case TypeString:
      v.Kind = FcText;
      v.Text = reinterpret_cast<const wchar_t*>(p);
      break;
    default: break;
  }
  return v;
}

// The start of a fold of function fn.
double StartValue(int fn) {
  switch (fn) {
    case Fproduct: return 1;
    case Fmax: return -NoValue;
    case Fmin: return NoValue;
    default: return 0;
  }
}

// One child's contribution to a fold.
double Fold(const TNode* child, int col, int fn, double value) {
  switch (fn) {
    case Fcount: return value + 1;
    case Fcounta:
    case Fcountblank: {
      const unsigned char* p = nullptr;
      int type = child->GetType(col, p);
      bool empty = type == TypeNone || type == TypeArray ||
                   (type == TypeString && reinterpret_cast<const wchar_t*>(p)[0] == 0);
      return value + ((fn == Fcounta) != empty ? 1 : 0);
    }
    case Fsum: return value + child->GetDouble(col);
    case Fsumsq: {
      double d = child->GetDouble(col);
      return value + d * d;
    }
    case Fproduct: return value * child->GetDouble(col);
    case Fmax: {
      double d = child->GetDouble(col);
      return d > value ? d : value;
    }
    case Fmin: {
      double d = child->GetDouble(col);
      return d < value ? d : value;
    }
    default: return value;
  }
}

double Clamp(double v) { return (v <= -NoValue || v >= NoValue) ? 0 : v; }

bool NameIs(const TNode* node, const wchar_t* name) { return node && std::wcscmp(node->GetName(), name) == 0; }

// A formula or order text of a row or column: its own when not empty, else its default
// row's. An own empty text hides nothing; a row does not switch a default off with it.
const wchar_t* OwnOrDefault(const TData* node, int idx) {
  const wchar_t* own = node->GetStringBase(idx);
  return own[0] || !node->BaseRecord ? own : node->BaseRecord->GetString(idx);
}

}  // namespace

double TNodeCalc::AggCalc(int col, int aggChildren, int fn, double value) const {
  if (fn < 1 || fn > FuncCount) return Clamp(value);
  // Walks the folded levels through the parent links: a child with AggChildren is
  // entered instead of folded, and leaving a level ends that level's fold.
  const TNode* level = this;
  const TNode* child = FirstChild;
  for (;;) {
    if (!child) {
      value = Clamp(value);
      if (level == this) return value;
      child = level->Next;
      level = level->Parent;
      continue;
    }
    if (child->Flags & FFiltered) {
      child = child->Next;
      continue;
    }
    if (aggChildren >= 0 && child->GetInt(aggChildren) != 0) {
      level = child;
      child = child->FirstChild;
      continue;
    }
    value = Fold(child, col, fn, value);
    child = child->Next;
  }
}

void TNodeCalc::Calculate(int col, const unsigned char* code, TCalcScratch& scratch) {
  if (!code || col < 0) return;
  TTree* tree = OwnerTree;
  if (!tree) return;
  TValue stack[MaxStack];
  int top = 0;  // values on the stack
  int commas = 0;
  const unsigned char* p = code;
  auto textLen = [](TValue& v) {
    if (v.Len < 0) v.Len = static_cast<std::ptrdiff_t>(std::wcslen(v.Text));
    return v.Len;
  };
  for (;;) {
    unsigned char op = *p++;
    switch (op) {
      case FcEnd: goto done;
      case FcNumber:
        if (top == MaxStack) return;
        stack[top++] = {FcNumber, ReadAt<double>(p), nullptr, -1};
        p += 8;
        break;
      case FcText: {
        if (top == MaxStack) return;
        std::uint32_t bytes = UnitValue(ReadAt<wchar_t>(p));
        // The text starts one unit in; copies of the code keep wchar_t alignment only by
        // chance, so a misaligned text is copied out before use.
        const unsigned char* text = p + sizeof(wchar_t);
        std::size_t len = bytes / sizeof(wchar_t) - 2;
        const wchar_t* t;
        if (reinterpret_cast<std::uintptr_t>(text) % alignof(wchar_t) == 0) {
          t = reinterpret_cast<const wchar_t*>(text);
        } else {
          wchar_t* copy = static_cast<wchar_t*>(scratch.Take((len + 1) * sizeof(wchar_t)));
          if (!copy) return;
          std::memcpy(copy, text, (len + 1) * sizeof(wchar_t));
          t = copy;
        }
        stack[top++] = {FcText, 0, t, static_cast<std::ptrdiff_t>(len)};
        p += bytes;
        break;
      }
      case FcAttr:
        if (top == MaxStack) return;
        stack[top++] = AttrValue(this, ReadAt<std::int32_t>(p));
        p += 4;
        break;
      case FcRowAttr: {
        if (top == MaxStack) return;
        TNode* row = tree->Ids.GetNode(ReadAt<std::int32_t>(p));
        stack[top++] = AttrValue(row, ReadAt<std::int32_t>(p + 4));
        p += 8;
        break;
      }
      case FcParentAttr:
        if (top == MaxStack) return;
        stack[top++] = AttrValue(Parent, ReadAt<std::int32_t>(p));
        p += 4;
        break;
      case FcBinary: {
        unsigned char o = *p++;
        if (top < 2) return;
        TValue& a = stack[top - 2];
        TValue& b = stack[top - 1];
        double r = 0;
        if (o == '+' && (a.Kind == FcText || b.Kind == FcText)) {
          wchar_t na[TData::ToStringSize], nb[TData::ToStringSize];
          const wchar_t* ta = a.Text;
          const wchar_t* tb = b.Text;
          if (a.Kind == FcNumber) ta = na, TData::ToString(a.Number, na, tree->Precision);
          else textLen(a);
          if (b.Kind == FcNumber) tb = nb, TData::ToString(b.Number, nb, tree->Precision);
          else textLen(b);
          std::size_t la = a.Kind == FcNumber ? std::wcslen(na) : static_cast<std::size_t>(a.Len);
          std::size_t lb = b.Kind == FcNumber ? std::wcslen(nb) : static_cast<std::size_t>(b.Len);
          if (la + lb >= TCalcScratch::MaxBytes / sizeof(wchar_t)) return;
          wchar_t* joined = static_cast<wchar_t*>(scratch.Take((la + lb + 1) * sizeof(wchar_t)));
          if (!joined) return;
          std::memcpy(joined, ta, la * sizeof(wchar_t));
          std::memcpy(joined + la, tb, lb * sizeof(wchar_t));
          joined[la + lb] = 0;
          top--;
          stack[top - 1] = {FcText, 0, joined, static_cast<std::ptrdiff_t>(la + lb)};
          break;
        }
        double x = NumberOf(a), y = NumberOf(b);
        switch (o) {
          case '+': r = x + y; break;
          case '-': r = x - y; break;
          case '*': r = x * y; break;
          case '/': r = y == 0 ? 0 : x / y; break;
          case '%': {
            std::int32_t i = ToInt32(x), j = ToInt32(y);
            r = (j == 0 || j == -1) ? 0 : i % j;
            break;
          }
          case '&': r = ToInt32(x) & ToInt32(y); break;
          case '^': r = ToInt32(x) ^ ToInt32(y); break;
          case '|': r = ToInt32(x) | ToInt32(y); break;
          case '{': r = (ToInt32(x) != 0 && ToInt32(y) != 0) ? 1 : 0; break;
          case '}': r = (ToInt32(x) != 0 || ToInt32(y) != 0) ? 1 : 0; break;
          case '<': r = x < y; break;
          case '>': r = x > y; break;
          case '[': r = x <= y; break;
          case ']': r = x >= y; break;
          case '=': r = x == y; break;
          case '@': r = !(x == y); break;
          default: return;
        }
        top--;
        stack[top - 1] = {FcNumber, r, nullptr, -1};
        break;
      }
      case FcUnary: {
        unsigned char o = *p++;
        if (top < 1) return;
        double x = NumberOf(stack[top - 1]);
        double r;
        if (o == '#') r = -x;
        else if (o == '!') r = x == 0 ? 1 : 0;
        else r = ~ToInt32(x);
        stack[top - 1] = {FcNumber, r, nullptr, -1};
        break;
      }
      case FcCond: {
        p++;
        if (top < 3) return;
        TValue chosen = ToInt32(NumberOf(stack[top - 3])) != 0 ? stack[top - 2] : stack[top - 1];
        top -= 2;
        stack[top - 1] = chosen;
        break;
      }
      case FcComma:
        p++;
        commas++;
        break;
      case FcAgg:
      case FcAggArgs: {
        int fn = *p++;
        int column = col;
        if (op == FcAggArgs) {
          int args = commas + 1;
          commas = 0;
          if (top < args) return;
          const TValue& first = stack[top - args];
          column = first.Kind == FcText ? tree->GetIndex(first.Text, 0) : -1;
          top -= args;
        }
        double value = StartValue(fn);
        if (FirstChild) {
          value = AggCalc(column, tree->AggChildrenIndex, fn, value);
        } else if (!NameIs(Parent, L"I")) {
          // A row outside the data rows aggregates the whole body, page by page. The
          // value is the same for every such row of a pass until a formula writes the
          // column, so the pass keeps it; not so for the internal "#" numbers, which the
          // pass itself gives rows as it goes.
          const wchar_t* name = column >= 0 ? tree->GetName(column, 0) : nullptr;
          bool keep = name && name[0] != L'#';
          if (column >= 0 && (!keep || !scratch.FindBody(fn, column, value))) {
            TNode* body = tree->Root ? tree->Root->GetChildByName(L"Body", false) : nullptr;
            for (TNode* page = body ? body->FirstChild : nullptr; page; page = page->Next)
              value = static_cast<TNodeCalc*>(page)->AggCalc(column, tree->AggChildrenIndex, fn, value);
            // A body without pages folds nothing: as over an empty page, that is 0.
            value = Clamp(value);
            if (keep) scratch.KeepBody(fn, column, value);
          } else if (column < 0) {
            // Nor does a column that no row has ever held (its name is not known yet).
            value = Clamp(value);
          }
        }
        if (top == MaxStack) return;
        stack[top++] = {FcNumber, value, nullptr, -1};
        break;
      }
      default: return;  // no code of the parser
    }
  }
done:
  if (!top) return;
  TValue& result = stack[top - 1];
  if (result.Kind == FcNumber) {
    SetDouble(col, result.Number);
  } else {
    std::size_t len = static_cast<std::size_t>(textLen(result));
    const unsigned char* at = reinterpret_cast<const unsigned char*>(result.Text);
    // A text of this record's own buffer moves when the record makes room for the result.
    if (Values && at >= Values && at < Values + Alloc) {
      wchar_t* copy = static_cast<wchar_t*>(scratch.Take((len + 1) * sizeof(wchar_t)));
      if (!copy) return;
      std::memcpy(copy, result.Text, (len + 1) * sizeof(wchar_t));
      result.Text = copy;
    }
    if (len == 0) SetString(col, L"");
    else SetString(col, result.Text, static_cast<int>(len));
  }
  scratch.Written(col, tree->AggChildrenIndex);
}

// ---------------------------------------------------------------------------------
// The grid's formula layer

TGridCalc::TGridCalc()
    : Formulas(1023),
      CalcOrders(255),
      CalcOrderTmpIndex(-1),
      CalcOrderIndex(-1),
      CalculatedIndex(-1),
      PageTemplate(nullptr),
      FormulaIndex(-1),
      FormulaNumIndex(-1),
      ColumnOrderNumber(0),
      ColFormulaNames(-1) {
  std::memset(OpPriority, 0, sizeof OpPriority);
  static const struct {
    const char* ops;
    uint8_t priority;
  } priorities[] = {{"!#~", 15}, {"*/%", 13}, {"+-", 12}, {"<>[]", 10}, {"=@", 9}, {"&", 8},
                    {"^", 7},    {"|", 6},    {"{", 5},   {"}", 4},     {"?:", 3}, {",", 2}};
  OpPriority[0] = 1;
  for (int code = 1; code <= 30; code++) OpPriority[code] = 16;
  for (const auto& p : priorities)
    for (const char* c = p.ops; *c; c++) OpPriority[static_cast<unsigned char>(*c)] = p.priority;
  Formulas.Get(L"-", 1);
  CalcOrders.Get(L"-", 1);
}

TGridCalc::~TGridCalc() { delete PageTemplate; }

void TGridCalc::InitCalc() {
  CalcOrderTmpIndex = Tree->GetIndex(L"#CalcOrder", 1);
  CalcOrderIndex = Tree->GetIndex(L"CalcOrder", 1);
  CalculatedIndex = Tree->GetIndex(L"Calculated", 1);
  FormulaIndex = Tree->GetIndex(L"Formula", 1);
  FormulaNumIndex = Tree->GetIndex(L"#Formula", 1);
  Tree->AggChildrenIndex = Tree->GetIndex(L"AggChildren", 0);
  ColumnOrderNumber = 0;
  ColFormula.clear();
  ColFormulaNames = -1;
  FixedAggCalcOrder();
}

int TGridCalc::ParseFormula(const wchar_t* formula, unsigned char* code, int size) {
  if (!formula || !code || size <= 0) return 0;
  struct {
    unsigned char Code;
    int Level;
  } ops[MaxOperators];
  int count = 0;
  int level = 0;
  bool operand = true;
  TCodeWriter out{code, size};
  std::wstring name;
  const wchar_t* p = formula;
  for (;;) {
    while (IsBlank(*p)) p++;
    wchar_t c = *p;
    if (c == 0 || (UnitValue(c) < 128 && OpPriority[c])) {
      unsigned char op = static_cast<unsigned char>(c);
      if (c) {
        wchar_t n = p[1];
        if (c == L'-' && operand) op = '#';
        else if (c == L'=' && n == L'=') op = '=', p++;
        else if (c == L'!' && n == L'=') op = '@', p++;
        else if (c == L'<' && n == L'=') op = '[', p++;
        else if (c == L'>' && n == L'=') op = ']', p++;
        else if (c == L'&' && n == L'&') op = '{', p++;
        else if (c == L'|' && n == L'|') op = '}', p++;
      }
      while (count && (ops[count - 1].Level > level ||
                       (ops[count - 1].Level == level && OpPriority[ops[count - 1].Code] >= OpPriority[op]))) {
        unsigned char t = ops[--count].Code;
        if (t == '!' || t == '#' || t == '~') out.Op(FcUnary, t);
        else if (t == ',') out.Op(FcComma, ',');
        else if (t == ':') out.Op(FcCond, '?');
        else if (t == '?') {
        } else if (t < 16) out.Op(FcAgg, t);
        else if (t < 32) out.Op(FcAggArgs, t - 16);
        else out.Op(FcBinary, t);
      }
      if (!c) {
        out.Byte(FcEnd);
        return (level != 0 || out.Full) ? 0 : out.Pos;
      }
      if (count == MaxOperators) return 0;
      ops[count++] = {op, level};
      operand = true;
      p++;
      continue;
    }
    if (c == L'(') {
      if (++level > MaxNesting) return 0;
      operand = true;
      p++;
      continue;
    }
    if (c == L')') {
      if (--level < 0) return 0;
      operand = false;
      p++;
      continue;
    }
    if (c == L'\'' || c == L'"') {
      const wchar_t* end = std::wcschr(p + 1, c);
      if (!end) return 0;
      std::size_t len = static_cast<std::size_t>(end - p - 1);
      if (len > MaxLiteral) return 0;
      wchar_t unit = static_cast<wchar_t>((len + 2) * sizeof(wchar_t));
      wchar_t zero = 0;
      if (!out.Byte(FcText) || !out.Put(&unit, sizeof unit) || !out.Put(p + 1, len * sizeof(wchar_t)) ||
          !out.Put(&zero, sizeof zero))
        return 0;
      p = end + 1;
      operand = false;
      continue;
    }
    if (IsDigit(c)) {
      const wchar_t* s = p;
      while (IsDigit(*p) || *p == L'.' || *p == L'e' || *p == L'E' ||
             ((*p == L'+' || *p == L'-') && (p[-1] == L'e' || p[-1] == L'E')))
        p++;
      // Only the token's characters are read, with "." as the decimal point whatever
      // the process locale.
      name.assign(s, p);
      double value = TextToDouble(name.c_str());
      if (!out.Byte(FcNumber) || !out.Put(&value, sizeof value)) return 0;
      operand = false;
      continue;
    }
    const wchar_t* s = p;
    while (IsNameChar(*p)) p++;
    if (p == s) return 0;
    name.assign(s, p);
    while (IsBlank(*p)) p++;
    if (*p != L'(') {
      if (!out.Byte(FcAttr) || !out.Int(Tree->GetIndex(name.c_str(), 1))) return 0;
    } else if (name == L"Get") {
      const wchar_t* id = ++p;
      while (IsNameChar(*p)) p++;
      std::size_t idLen = static_cast<std::size_t>(p - id);
      if (*p != L',') return 0;
      wchar_t quote = *++p;
      if (quote != L'\'' && quote != L'"') return 0;
      const wchar_t* colName = ++p;
      const wchar_t* close = std::wcschr(colName, quote);
      if (!close) return 0;
      const wchar_t* paren = std::wcschr(close + 1, L')');
      if (!paren) return 0;
      std::wstring colText(colName, close);
      int colIndex = Tree->GetIndex(colText.c_str(), 1);
      if (idLen == 6 && std::wcsncmp(id, L"Parent", 6) == 0) {
        if (!out.Byte(FcParentAttr) || !out.Int(colIndex)) return 0;
      } else {
        int entry = Tree->GetIdIndex(id, idLen, 1);
        if (!out.Byte(FcRowAttr) || !out.Int(entry) || !out.Int(colIndex)) return 0;
      }
      p = paren + 1;
    } else {
      const wchar_t* q = p + 1;
      while (IsBlank(*q)) q++;
      int fn = 0;
      for (int i = 1; i <= FuncCount; i++)
        if (name == FuncNames[i]) fn = i;
      if (*q != L')') fn += 16;
      if (count == MaxOperators) return 0;
      ops[count++] = {static_cast<unsigned char>(fn), level};
    }
    operand = false;
  }
}

const unsigned char* TGridCalc::SetFormula(TNode* node, const wchar_t* text, int cache) {
  if (!node || !text) return nullptr;
  int n = Formulas.Get(text, 1);
  if (n < 0) return nullptr;
  auto* code = static_cast<const unsigned char*>(Formulas.GetValue(n));
  if (!code) {
    // Room for the longest code the text can give: a number token of one digit is
    // the costliest, 9 bytes.
    std::size_t len = std::wcslen(text);
    unsigned char small[MaxCode];
    std::vector<unsigned char> large;
    unsigned char* buffer = small;
    int size = MaxCode;
    if (len * 9 + 16 > MaxCode) {
      large.resize(len * 9 + 16);
      buffer = large.data();
      size = static_cast<int>(large.size() < 0x7FFFFFFF ? large.size() : 0x7FFFFFFF);
    }
    int bytes = ParseFormula(text, buffer, size);
    if (bytes > 0) {
      Formulas.SetValue(n, buffer, static_cast<std::size_t>(bytes));
      code = static_cast<const unsigned char*>(Formulas.GetValue(n));
    }
  }
  node->SetInt(cache, n);
  return code;
}

const unsigned char* TGridCalc::GetFormula(TNode* node, int cache, int formula) {
  if (!node) return nullptr;
  // The text that decides: the node's own, else its default row's.
  const wchar_t* text = OwnOrDefault(node, formula);
  int n = node->GetIntBase(cache);
  if (n <= 0 || n >= Formulas.Count()) {
    n = 0;
    if (TData* base = node->BaseRecord) {
      int b = base->GetIntBase(cache);
      if (b > 0 && b < Formulas.Count()) n = b;
    }
  }
  // A number counts only while it still names the formula's text: an upload that
  // changes the text, or a number that came in from outside, compiles the text anew.
  if (n > 0 && (!text[0] || std::wcscmp(Formulas.GetKey(n), text) == 0))
    return static_cast<const unsigned char*>(Formulas.GetValue(n));
  if (!text[0]) return nullptr;
  return SetFormula(node, text, cache);
}

// ---------------------------------------------------------------------------------
// Calculation orders

int TGridCalc::ParseCalcOrder(const wchar_t* text, std::vector<int>& out, bool calculated) {
  std::size_t start = out.size();
  std::wstring name;
  const wchar_t* p = text ? text : L"";
  for (;;) {
    const wchar_t* s = p;
    while (*p && *p != L',') p++;
    if (p > s && *s != L'*' && *s != L'#') {
      name.assign(s, p);
      int idx = Tree->GetIndex(name.c_str(), 1);
      // A formula never writes the element's name, type, text, id or default row.
      if (idx != -1 && idx != IndexName && idx != IndexType && idx != IndexText && idx != IndexId &&
          idx != IndexDef) {
        out.push_back(idx);
        if (calculated) {
          out.push_back(Tree->GetIndex(L"#Formula", name.c_str(), 1));
          out.push_back(Tree->GetIndex(name.c_str(), L"Formula", 1));
          out.push_back(0);
        } else {
          out.push_back(FormulaNumIndex);
          out.push_back(FormulaIndex);
          out.push_back(Cols.Get(name.c_str(), 0));
        }
      }
    }
    if (!*p) break;
    p++;
  }
  out.push_back(0);
  return static_cast<int>((out.size() - start) * sizeof(int));
}

const int* TGridCalc::OrderOf(int number) const {
  if (number <= 0 || number >= CalcOrders.Count()) return nullptr;
  return static_cast<const int*>(CalcOrders.GetValue(number));
}

const int* TGridCalc::SetCalcOrder(TNode* row, const wchar_t* text) {
  if (!row || !text) return nullptr;
  bool calculated = row->GetInt(CalculatedIndex) != 0;
  std::wstring key;
  if (calculated) {
    key = text;
    AddAggCalcOrder(row, key);
  } else {
    key = L"*";
    key += text;
  }
  int n = CalcOrders.Get(key.c_str(), 1);
  if (n < 0) return nullptr;
  if (!CalcOrders.GetValue(n)) {
    OrderBuffer.clear();
    int bytes = ParseCalcOrder(calculated ? key.c_str() : text, OrderBuffer, calculated);
    CalcOrders.SetValue(n, OrderBuffer.data(), static_cast<std::size_t>(bytes));
  }
  row->SetInt(CalcOrderTmpIndex, n);
  return OrderOf(n);
}

int TGridCalc::ColumnFormulaIndex(int i) {
  const int unknown = -2;
  // A name that was absent is looked up again only once the name table has grown.
  if (Tree->Names.Count() != ColFormulaNames) {
    ColFormulaNames = Tree->Names.Count();
    for (int& index : ColFormula)
      if (index == -1) index = unknown;
  }
  if (static_cast<int>(ColFormula.size()) <= i) ColFormula.resize(static_cast<std::size_t>(i) + 1, unknown);
  int& index = ColFormula[static_cast<std::size_t>(i)];
  if (index == unknown) index = Tree->GetIndex(Cols.GetKey(i), L"Formula", 0);
  return index;
}

std::wstring TGridCalc::CalculatedOrderText(TNode* row) {
  std::wstring text;
  for (int i = 0; i < Cols.Count(); i++) {
    if (!Cols.GetNode(i)) continue;
    if (!OwnOrDefault(row, ColumnFormulaIndex(i))[0]) continue;
    if (!text.empty()) text += L',';
    text += Cols.GetKey(i);
  }
  return text;
}

bool TGridCalc::DefaultOrderStale(TNode* row, const int* order) {
  // The order begins with the columns that have a formula on the row, in column order;
  // the generated aggregates behind them are no columns.
  const int* e = order;
  int columns = 0;
  for (int i = 0; i < Cols.Count(); i++) {
    if (!Cols.GetNode(i)) continue;
    int formula = ColumnFormulaIndex(i);
    const wchar_t* text = OwnOrDefault(row, formula);
    if (!text[0]) continue;
    columns++;
    // The same name (the indexes may differ in a half given to the name since).
    if (!e[0] || Tree->Names.GetIdx(e[2]) != Tree->Names.GetIdx(formula)) return true;
    // A formula whose text changed since the row was calculated may call other
    // aggregates.
    int n = row->GetIntBase(e[1]);
    if (n > 0 && n < Formulas.Count() && std::wcscmp(Formulas.GetKey(n), text) != 0) return true;
    e += 4;
  }
  // Without formulas of its own columns the row is a page or the template: its order
  // is the generated one.
  if (!columns) return false;
  for (; e[0]; e += 4) {
    const wchar_t* name = Tree->GetName(e[0], 0);
    if (name && Cols.Get(name, 0) >= 0) return true;
  }
  return false;
}

const int* TGridCalc::ColumnOrder(TNode*) {
  if (Cfg) {
    if (const int* order = OrderOf(Cfg->GetIntBase(CalcOrderTmpIndex))) return order;
  }
  if (const int* order = OrderOf(ColumnOrderNumber)) return order;
  std::wstring text;
  for (int i = 0; i < Cols.Count(); i++) {
    TNode* col = Cols.GetNode(i);
    if (!col || !OwnOrDefault(col, FormulaIndex)[0]) continue;
    if (!text.empty()) text += L',';
    text += Cols.GetKey(i);
  }
  std::wstring key = L"*" + text;
  int n = CalcOrders.Get(key.c_str(), 1);
  if (n < 0) return nullptr;
  if (!CalcOrders.GetValue(n)) {
    OrderBuffer.clear();
    int bytes = ParseCalcOrder(text.c_str(), OrderBuffer, false);
    CalcOrders.SetValue(n, OrderBuffer.data(), static_cast<std::size_t>(bytes));
  }
  ColumnOrderNumber = n;
  return OrderOf(n);
}

const int* TGridCalc::GetCalcOrder(TNode* row) {
  if (!row) return nullptr;
  // Most rows have neither Calculated nor CalcOrder, of their own or from their default
  // row: the steps below then end at the columns' order, which two reads of the row's
  // own entries tell.
  if (row->GetTypeBase(CalculatedIndex) == TypeNone && row->GetTypeBase(CalcOrderIndex) == TypeNone) {
    const TData* base = row->BaseRecord;
    if (!base || (base->GetIntBase(CalculatedIndex) == 0 && !base->GetStringBase(CalcOrderIndex)[0]))
      return ColumnOrder(row);
  }
  bool calculated = row->GetInt(CalculatedIndex) != 0;
  const wchar_t* ownText = row->GetStringBase(CalcOrderIndex);
  const wchar_t* text = OwnOrDefault(row, CalcOrderIndex);
  // A cached number counts only while it names an order of the row's current text and
  // kind: numbers that came in from outside or went stale with the text are rebuilt.
  auto fits = [&](int n) {
    const wchar_t* key = CalcOrders.GetKey(n);
    if (!OrderOf(n)) return false;
    if (!calculated) return key[0] == L'*' && text[0] && std::wcscmp(key + 1, text) == 0;
    if (key[0] == L'*') return false;
    if (!text[0]) return true;
    std::size_t len = std::wcslen(text);
    return std::wcsncmp(key, text, len) == 0 && (key[len] == 0 || key[len] == L',');
  };
  int own = row->GetIntBase(CalcOrderTmpIndex);
  if (fits(own)) {
    // The default order of a calculated row follows its formulas, which uploads change.
    if (calculated && !text[0] && DefaultOrderStale(row, OrderOf(own)))
      return SetCalcOrder(row, CalculatedOrderText(row).c_str());
    return OrderOf(own);
  }
  if (ownText[0]) return SetCalcOrder(row, ownText);
  if (TData* base = row->BaseRecord) {
    int n = base->GetIntBase(CalcOrderTmpIndex);
    if (fits(n)) return OrderOf(n);
    if (text[0]) return SetCalcOrder(row, text);
  }
  if (calculated) return SetCalcOrder(row, CalculatedOrderText(row).c_str());
  return ColumnOrder(row);
}

void TGridCalc::AddAggCalcOrder(TNode* row, std::wstring& text) {
  std::vector<int> entries;
  ParseCalcOrder(text.c_str(), entries, true);
  for (std::size_t i = 0; i + 1 < entries.size(); i += 4) {
    const wchar_t* formula = OwnOrDefault(row, entries[i + 2]);
    if (!formula[0]) continue;
    // The row's text may move while the row takes generated numbers.
    std::wstring copy(formula);
    AddAggCalcOrderFormula(row, text, copy.c_str(), entries[i]);
  }
}

void TGridCalc::AddAggCalcOrderFormula(TNode* row, std::wstring& text, const wchar_t* formula, int col) {
  if (!row || !formula) return;
  for (int fn = 1; fn <= FuncCount; fn++) {
    const wchar_t* fname = FuncNames[fn];
    std::size_t flen = std::wcslen(fname);
    for (const wchar_t* at = std::wcsstr(formula, fname); at; at = std::wcsstr(at, fname)) {
      const wchar_t* p = at + flen;
      while (IsBlank(*p)) p++;
      if (*p != L'(') {
        at += 1;
        continue;
      }
      std::wstring name;
      p++;
      for (;;) {
        while (IsBlank(*p)) p++;
        if (*p == L')' || !*p) {
          if (*p) p++;
          break;
        }
        if (*p == L'\'' || *p == L'"') {
          wchar_t quote = *p++;
          if (!name.empty()) name += L'_';
          for (; *p && *p != quote; p++)
            name += (UnitValue(*p) < 128 && IsNameChar(*p) && *p != L'_') ? *p : L'_';
          if (*p) p++;
        } else {
          name += L'_';
          name += *p++;
          for (; *p && *p != L',' && *p != L')'; p++) name += *p;
        }
        if (*p == L',') {
          p++;
          continue;
        }
        if (*p) p++;
        break;
      }
      std::wstring call(at, p);
      if (name.empty() && FuncDefParams[fn]) {
        const wchar_t* colName = Tree->GetName(col, 0);
        if (!colName) colName = L"";
        name = colName;
        call = std::wstring(fname) + L"(\"" + colName + L"\")";
      }
      name += fname;
      at = p;
      // Names already in the order are not added twice.
      bool present = false;
      for (std::size_t s = 0; s <= text.size();) {
        std::size_t e = text.find(L',', s);
        if (e == std::wstring::npos) e = text.size();
        if (text.compare(s, e - s, name) == 0) {
          present = true;
          break;
        }
        s = e + 1;
      }
      if (present) continue;
      text += L',';
      text += name;
      SetFormula(row, call.c_str(), Tree->GetIndex(L"#Formula", name.c_str(), 1));
    }
  }
}

void TGridCalc::FixedAggCalcOrder() {
  delete PageTemplate;
  PageTemplate = Tree->CreateElement(L"B");
  if (!PageTemplate) return;
  std::wstring text;
  auto addRow = [&](TNode* row, const int* order) {
    for (const int* e = order; e && e[0]; e += 4) {
      const wchar_t* formula = OwnOrDefault(row, e[2]);
      if (!formula[0]) continue;
      std::wstring copy(formula);
      AddAggCalcOrderFormula(PageTemplate, text, copy.c_str(), e[0]);
    }
  };
  for (int i = 0; i < FixedRows.Count; i++) {
    TNode* row = FixedRows[i];
    if (row->GetInt(CalculatedIndex) != 0) addRow(row, GetCalcOrder(row));
  }
  for (int i = 0; i < SpaceRows.Count; i++) {
    TNode* row = SpaceRows[i];
    if (row->GetInt(CalculatedIndex) == 0) continue;
    const int* order = OrderOf(row->GetIntBase(CalcOrderTmpIndex));
    if (!order) {
      const wchar_t* t = row->GetStringBase(CalcOrderIndex);
      if (!t[0]) t = row->GetStringBase(row->GetIndex(L"Cells", 0));
      if (!t[0]) continue;
      order = SetCalcOrder(row, std::wstring(t).c_str());
    }
    addRow(row, order);
  }
  if (text.empty()) return;
  const wchar_t* key = text.c_str() + 1;
  int n = CalcOrders.Get(key, 1);
  if (n < 0) return;
  if (!CalcOrders.GetValue(n)) {
    OrderBuffer.clear();
    int bytes = ParseCalcOrder(key, OrderBuffer, true);
    CalcOrders.SetValue(n, OrderBuffer.data(), static_cast<std::size_t>(bytes));
  }
  PageTemplate->SetInt(CalcOrderTmpIndex, n);
  PageTemplate->SetInt(CalculatedIndex, 1);
}

// ---------------------------------------------------------------------------------
// Calculation

void TGridCalc::BeginPass() {
  Scratch.ForgetBody();
  Scratch.Reset();
}

void TGridCalc::CalcRowIn(TNode* row) {
  const int* order = GetCalcOrder(row);
  if (!order || !order[0]) return;
  bool calculated = row->GetInt(CalculatedIndex) != 0;
  for (const int* e = order; e[0]; e += 4) {
    const unsigned char* code =
        calculated ? GetFormula(row, e[1], e[2]) : GetFormula(e[3] >= 0 ? Cols.GetNode(e[3]) : nullptr, e[1], e[2]);
    if (!code) continue;
    static_cast<TNodeCalc*>(row)->Calculate(e[0], code, Scratch);
    Scratch.Reset();
  }
}

void TGridCalc::CalcChildrenIn(TNode* node) {
  // Post-order without recursion: a row after all rows below it.
  TNode* n = node->FirstChild;
  if (!n) return;
  while (n->FirstChild) n = n->FirstChild;
  for (;;) {
    CalcRowIn(n);
    if (n->Next) {
      n = n->Next;
      while (n->FirstChild) n = n->FirstChild;
    } else {
      n = n->Parent;
      if (!n || n == node) return;
    }
  }
}

void TGridCalc::CalcRow(TNode* row) {
  if (!row) return;
  BeginPass();
  CalcRowIn(row);
}

void TGridCalc::CalcChildren(TNode* node) {
  if (!node) return;
  BeginPass();
  CalcChildrenIn(node);
}

void TGridCalc::CalcPages() {
  if (!Body) return;
  BeginPass();
  for (TNode* page = Body->FirstChild; page; page = page->Next) CalcRowIn(page);
}

void TGridCalc::RecalcRow(TNode* row, int flags) {
  if (!row) return;
  BeginPass();
  if (flags & RecalcSubtree) CalcChildrenIn(row);
  else if (flags & RecalcDirectChildren)
    for (TNode* child = row->FirstChild; child; child = child->Next) CalcRowIn(child);
  if (flags & RecalcSelf) CalcRowIn(row);
  if (flags & (RecalcCalculatedParents | RecalcParents)) {
    // Up through the rows to the page that holds them; a row outside the pages (in a
    // head or foot) stops at its section and calculates nothing beyond its rows.
    for (TNode* p = row->Parent; p; p = p->Parent) {
      if (NameIs(p, L"B") && p->Parent && p->Parent == Body) {
        CalcRowIn(p);
        break;
      }
      if (!NameIs(p, L"I")) break;
      if ((flags & RecalcParents) || p->GetInt(CalculatedIndex) != 0) CalcRowIn(p);
    }
  }
}
