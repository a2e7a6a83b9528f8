// Cutting the body into pages and naming the pages.
#include "engine/Pages.h"

void TGridPages::RemovePages() {}
void TGridPages::CreatePages() {}
void TGridPages::SetPageNames() {}
int TGridPages::GetPageNames(TNode*, std::wstring*, bool, const int*) { return 0; }
const wchar_t* TGridPages::GetPageString(TNode*, int, int) { return L""; }
