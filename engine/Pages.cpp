// Cutting the body into pages.
#include "engine/Pages.h"

void TGridPages::RemovePages() {}
