// Gathering rows into generated group rows.
#include "engine/Group.h"

TGridGroup::TGridGroup() : GroupCount(0) {}

TGridGroup::~TGridGroup() {}

void TGridGroup::InitGroup() {}

bool TGridGroup::UpdateGroup() { return false; }
