// Property sheet pages: the records behind HPROPSHEETPAGE and the creation
// of a page's dialog inside a sheet.
#include <algorithm>
#include <cstring>

#include "platform/user/kvcontrols.h"
#include "platform/user/wnd.h"

using namespace kv::ui;

struct _PSP {
  uint32_t magic = 0x50535031;
  bool wide = false;
  // The page procedure sees this copy at WM_INITDIALOG; the caller's bytes
  // beyond our record (dwSize larger) come along.
  std::vector<uint8_t> bytes;
  std::string title;
  LPCSTR templ = nullptr;
  std::string templName;
};

namespace {

template <class P>
HPROPSHEETPAGE Create(const P* p, bool wide) {
  if (!p || p->dwSize < offsetof(P, pfnCallback)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (p->dwFlags & PSP_DLGINDIRECT) {
    SetLastError(ERROR_NOT_SUPPORTED);  // templates come from resources only
    return nullptr;
  }
  auto* page = new _PSP;
  page->wide = wide;
  size_t n = std::max<size_t>(p->dwSize, sizeof(P));
  page->bytes.assign(n, 0);
  memcpy(page->bytes.data(), p, p->dwSize);
  P* copy = (P*)page->bytes.data();
  copy->dwSize = (DWORD)n;
  if (IS_INTRESOURCE(p->pszTemplate)) {
    page->templ = (LPCSTR)p->pszTemplate;
  } else {
    page->templName = wide ? Narrow((LPCWSTR)p->pszTemplate) : std::string((LPCSTR)p->pszTemplate);
    page->templ = nullptr;
  }
  if (p->dwSize >= offsetof(P, pcRefParent) && (p->dwFlags & PSP_USECALLBACK) && p->pfnCallback)
    p->pfnCallback(nullptr, PSPCB_CREATE, copy) ;
  return page;
}

_PSP* Check(HPROPSHEETPAGE h) { return (h && h->magic == 0x50535031) ? h : nullptr; }

}  // namespace

KVAPI HPROPSHEETPAGE WINAPI CreatePropertySheetPageA(LPCPROPSHEETPAGEA p) {
  return Create((PROPSHEETPAGEA*)p, false);
}

KVAPI HPROPSHEETPAGE WINAPI CreatePropertySheetPageW(LPCPROPSHEETPAGEW p) {
  return Create((PROPSHEETPAGEW*)p, true);
}

KVAPI BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE h) {
  _PSP* p = Check(h);
  if (!p) return FALSE;
  if (p->wide) {
    auto* c = (PROPSHEETPAGEW*)p->bytes.data();
    if ((c->dwFlags & PSP_USECALLBACK) && c->pfnCallback) c->pfnCallback(nullptr, PSPCB_RELEASE, c);
  } else {
    auto* c = (PROPSHEETPAGEA*)p->bytes.data();
    if ((c->dwFlags & PSP_USECALLBACK) && c->pfnCallback) c->pfnCallback(nullptr, PSPCB_RELEASE, c);
  }
  p->magic = 0;
  delete p;
  return TRUE;
}

namespace kv::ui {

HWND CreatePageWindow(HPROPSHEETPAGE h, HWND sheet) {
  _PSP* p = Check(h);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Both record forms share their layout up to the strings' widths.
  auto* a = (PROPSHEETPAGEA*)p->bytes.data();
  DialogTemplate t;
  LPCSTR name = p->templ ? p->templ : p->templName.c_str();
  if (!FindDialogTemplate(a->hInstance, name, &t)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  t.style &= ~(WS_POPUP | WS_CAPTION | WS_VISIBLE);
  t.style |= WS_CHILD;
  t.x = t.y = 0;
  // The page is a child of the sheet; its window is flagged wide for a page
  // made by the wide call, so that tooltips ask it for wide text.
  HWND hwnd = CreateDialogFromTemplate(t, PageTemplateId(h), a->hInstance, sheet, a->pfnDlgProc,
                                       (LPARAM)p->bytes.data(), false);
  if (auto w = Get(hwnd)) w->unicode = p->wide;
  return hwnd;
}

int PageTemplateId(HPROPSHEETPAGE h) {
  _PSP* p = Check(h);
  return p && p->templ ? (int)(uintptr_t)p->templ : 0;
}

std::string PageTitle(HPROPSHEETPAGE h) {
  _PSP* p = Check(h);
  if (!p) return "";
  auto* a = (PROPSHEETPAGEA*)p->bytes.data();
  if ((a->dwFlags & PSP_USETITLE) && a->pszTitle && !IS_INTRESOURCE(a->pszTitle))
    return p->wide ? Narrow((LPCWSTR)a->pszTitle) : std::string(a->pszTitle);
  DialogTemplate t;
  if (FindDialogTemplate(a->hInstance, p->templ ? p->templ : p->templName.c_str(), &t)) return t.caption;
  return "";
}

SIZE PageSize(HPROPSHEETPAGE h) {
  _PSP* p = Check(h);
  DialogTemplate t;
  if (!p) return SIZE{0, 0};
  auto* a = (PROPSHEETPAGEA*)p->bytes.data();
  if (!FindDialogTemplate(a->hInstance, p->templ ? p->templ : p->templName.c_str(), &t)) return SIZE{0, 0};
  int bx = std::max(1, (t.pointSize * 6 + 4) / 8), by = std::max(1, (t.pointSize * 13 + 4) / 8);
  return SIZE{t.cx * bx / 4, t.cy * by / 8};
}

bool PageHasHelp(HPROPSHEETPAGE h) {
  _PSP* p = Check(h);
  return p && (((PROPSHEETPAGEA*)p->bytes.data())->dwFlags & PSP_HASHELP);
}

bool PageIsWide(HPROPSHEETPAGE h) {
  _PSP* p = Check(h);
  return p && p->wide;
}

}  // namespace kv::ui

KVAPI BOOL WINAPI IsWindowUnicode(HWND h) { return IsWindowUnicodeFlag(h); }
