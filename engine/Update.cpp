// Request configuration, uploaded changes and the change record.
#include "engine/Update.h"

#include <cstdint>
#include <cwchar>

#include "store/Log.h"

TGridUpdate::TGridUpdate() : Changes(nullptr) {}

TGridUpdate::~TGridUpdate() {
  if (Changes) delete Changes->OwnerTree;
}

bool TGridUpdate::AddCfg(const wchar_t* text) {
  if (!text || !text[0]) return true;
  OV_LOG("AddCfg: '%ls'", text);
  TTree* request = NewTree(nullptr);
  if (!request->SetXml(text)) {
    delete request;
    return false;
  }
  AddCfg(request);
  delete request;
  return true;
}

namespace {

bool Same(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b) == 0; }

}  // namespace

void TGridUpdate::AddCfg(TTree* request) {
  TNode* root = Tree->Root;
  if (!request || !request->Root || !root) return;
  OV_LOG_INDENT(1);
  for (TNode* section = request->Root->FirstChild; section; section = section->Next) {
    const wchar_t* name = section->GetName();
    if (Same(name, L"Body") || Same(name, L"Changes")) continue;
    if (Same(name, L"Filters")) {
      for (TNode* change = section->FirstChild; change; change = change->Next) {
        const wchar_t* id = change->GetId();
        TNode* row = Tree->GetRowById(id);
        // The root and the sections are no rows, whatever id they carry.
        if (row && (row == root || row->Parent == root)) row = nullptr;
        if (!row && FilterRows.Count > 0) {
          row = FilterRows.Items[0];
          // The id table follows the id that the request gives the row.
          if (id[0] && !Same(id, row->GetId())) row->SetId(id);
        }
        if (row) row->Merge(change, 1);
      }
      continue;
    }
    TNode* target = root->GetChildByName(name, false);
    if (!target) {
      if (TNode* copy = section->CopyNode(Tree, true)) root->AppendChild(copy);
      continue;
    }
    target->Merge(section, 1);
    for (TNode* child = section->FirstChild; child; child = child->Next)
      if (TNode* copy = child->CopyNode(Tree, true)) target->AppendChild(copy);
  }
  if (Cfg) {
    ServerPaging = Cfg->GetInt(L"Paging") == 3;
    ChildPaging = Cfg->GetInt(L"ChildPaging") == 3;
    // Minutes to milliseconds without overflow; the offset is stored, not applied.
    int64_t zone = static_cast<int64_t>(Cfg->GetInt(L"TimeZone")) * 60000;
    Tree->TimeZone = zone > INT32_MAX ? INT32_MAX : zone < INT32_MIN ? INT32_MIN : static_cast<int>(zone);
  }
  OV_LOG("AddCfg: OK, Paging=%d, ChildPaging=%d", ServerPaging ? 1 : 0, ChildPaging ? 1 : 0);
  OV_LOG_INDENT(-1);
  CopySession();
}

int TGridUpdate::UpdateGrid(const wchar_t* text) { return AddCfg(text) ? 0 : -3; }

int TGridUpdate::Save(const wchar_t*, int) { return 0; }

TNode* TGridUpdate::AllocChanges() {
  if (!Changes) {
    TTree* record = NewTree(nullptr);
    record->SetXml(L"<Grid><Changes/></Grid>");
    Changes = record->Root ? record->Root->FirstChild : nullptr;
    if (!Changes) delete record;
  }
  return Changes;
}

void TGridUpdate::ClearChanges() {
  if (!Changes) return;
  delete Changes->OwnerTree;
  Changes = nullptr;
}

void TGridUpdate::SetDef(TNode*) {}
void TGridUpdate::CopyTo(TNode*, const wchar_t*) {}
