#pragma once
// One record's own value of an attribute, saved so that a change can be undone exactly.
#include <string>

#include "store/Data.h"

// The same type and value, or no value at all.
struct TSavedValue {
  int Type = TypeNone;
  int Int = 0;
  double Double = 0;
  std::wstring Text;

  void Take(const TData* node, int idx) {
    Type = node->GetTypeBase(idx);
    if (Type == TypeByte || Type == TypeInt) Int = node->GetIntBase(idx);
    else if (Type == TypeDouble) Double = node->GetDoubleBase(idx);
    else if (Type == TypeString) Text = node->GetStringBase(idx);
  }
  void Restore(TData* node, int idx) const {
    switch (Type) {
      case TypeByte: node->SetByte(idx, Int); break;
      case TypeInt: node->SetInt(idx, Int); break;
      case TypeDouble: node->SetDouble(idx, Double); break;
      case TypeString: node->SetString(idx, Text.c_str()); break;
      case TypeNone: node->SetNull(idx); break;
      default: break;  // arrays are never changed here
    }
  }
};
