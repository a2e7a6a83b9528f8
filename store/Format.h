#pragma once
// Cell and date formatting: how a record's values are shown by column type and format.
#include "store/Data.h"

class TDataFormat : public TData {
public:
};
