// The spreadsheet export.
#include "engine/Export.h"
