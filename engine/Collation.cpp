// Building collation tables.
#include "engine/Collation.h"

int64_t* NewCollation(const char* localeName) { return nullptr; }
