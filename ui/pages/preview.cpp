// The page preview control: the sheet picture composed off screen and
// copied into the control in one step, then the captions and the small
// picture of the paper and its orientation drawn straight into it.
#include "ui/pages/kvpages.h"
#include "ui/pages/kvpreview.h"
#include "ui/services/kvgeometry_internal.h"

namespace {

// A bitmap of the resource module for one drawing.
class ResourceBitmap {
 public:
  // A null module, a missing resource or a failed query leaves the size at 0 x 0; Ok() is then
  // false and Draw() does nothing.
  ResourceBitmap(HMODULE res, int id) : bitmap_(res ? LoadBitmapA(res, MAKEINTRESOURCEA(id)) : nullptr) {
    BITMAP bm{};
    if (bitmap_ && GetObjectA(bitmap_, sizeof bm, &bm)) size_ = SIZE{bm.bmWidth, bm.bmHeight};
  }
  ~ResourceBitmap() {
    if (bitmap_) DeleteObject(bitmap_);
  }
  // The object owns its GDI handle; a copy would delete the same handle a second time.
  ResourceBitmap(const ResourceBitmap&) = delete;
  ResourceBitmap& operator=(const ResourceBitmap&) = delete;

  bool Ok() const { return bitmap_ && size_.cx > 0 && size_.cy > 0; }
  SIZE Size() const { return size_; }
  void Draw(HDC dc, int x, int y, DWORD rop) const {
    if (!Ok()) return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap_);
    BitBlt(dc, x, y, size_.cx, size_.cy, mem, 0, 0, rop);
    // The bitmap has to leave the memory context first, because the destructor's DeleteObject
    // fails on a bitmap that is still selected.
    SelectObject(mem, old);
    DeleteDC(mem);
  }

 private:
  HBITMAP bitmap_;
  SIZE size_{0, 0};
};

// Draws into a control's own context.
template <typename F>
void InControl(HWND control, F draw) {
  HDC dc = GetDC(control);
  if (!dc) return;
  draw(dc);
  ReleaseDC(control, dc);
}

}  // namespace

void DrawPaperBMP(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, int paperType, int controlId, int x, int y,
                  int width, int height) {
  HWND control = GetDlgItem(page, controlId);
  if (!control || !dm || !data) return;
  // The resource number is a sum: orientation 2 gives 20 + 9491 = 9511, rotate180 makes it 9516,
  // and paper type 2 adds 200, so 9716 is loaded. A type outside 0 to 5 adds 600 instead.
  int id = dm->dm.dmOrientation * 10 + 9491;
  if (dm->rotate180 == 1) id += 5;
  id += (paperType >= 0 && paperType <= 5) ? 100 * paperType : 600;
  ResourceBitmap overlay(data->resModule, id);
  if (!overlay.Ok()) return;
  const SIZE size = overlay.Size();
  // The overlay sits in the lower right corner of the given rectangle. SRCAND keeps the picture
  // beneath visible wherever the overlay is white.
  InControl(control, [&](HDC dc) { overlay.Draw(dc, x + width - size.cx, y + height - size.cy, SRCAND); });
}

void DrawOrientPreview(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, int controlId) {
  HWND control = GetDlgItem(page, controlId);
  if (!control || !dm || !data) return;
  // The type of the printed paper; papers of the ordinary types show their
  // shape.
  int type = -1;
  if (const tagDATPAPER* p = kv::ui::FindPaper(data, dm->outputPaper)) type = p->paperType;
  else if (const PTR_USERPAPERSTRUCT* u = kv::ui::FindUserPaper(data, dm->outputPaper)) type = u->paper.paperType;
  // Types 2 to 5 are kept. Anything else, also the -1 of a paper found in neither table, becomes 1
  // when the printable area is wider than high and 0 otherwise, a square included.
  if (type < 2 || type > 5) {
    POINT printable = PrnPrintable(KVPublic(dm), data, static_cast<SHORT>(dm->outputPaper), 1);
    type = printable.x > printable.y ? 1 : 0;
  }
  int id = 9500 + 100 * type;
  // The later test wins: bit 0 of sourceFlags beats source 4, which beats the number made from the
  // type. The type itself is left alone, since the overlay still needs it.
  if (dm->dm.dmDefaultSource == 4) id = 10051;
  if (dm->sourceFlags & 0x1) id = dm->dm.dmOrientation == DMORIENT_PORTRAIT ? 10017 : 10018;

  SIZE size{0, 0};
  int x = 0, y = 0;
  {
    ResourceBitmap paper(data->resModule, id);
    if (!paper.Ok()) return;
    size = paper.Size();
    RECT client{};
    GetClientRect(control, &client);
    // Centred across, but 30 pixels below the middle: a picture 100 high in a control 200 high
    // starts at 50 + 30 = 80.
    x = (client.right - size.cx) / 2;
    y = (client.bottom - size.cy) / 2 + 30;
    InControl(control, [&](HDC dc) { paper.Draw(dc, x, y, SRCCOPY); });
  }
  if (!(dm->sourceFlags & 0x1)) DrawPaperBMP(page, dm, data, type, controlId, x, y, size.cx, size.cy);
}

void NewPreview(HWND page, tagKVDEVMODE* dm, tagUIInstanceInfo* data, int controlId) {
  HWND control = GetDlgItem(page, controlId);
  if (!control || !dm || !data) return;
  RECT client{};
  GetClientRect(control, &client);
  const int w = client.right - client.left, h = client.bottom - client.top;
  if (w <= 0 || h <= 0) return;
  tagPREVIEWINFO info{};
  info.rcArea = tagMyRect{client.left, client.top, client.right, client.bottom};

  HDC dc = GetDC(control);
  if (!dc) return;
  HDC mem = CreateCompatibleDC(dc);
  // Made from the control's context, because a bitmap compatible with a fresh memory context would
  // be monochrome.
  HBITMAP picture = CreateCompatibleBitmap(dc, w, h);
  if (mem && picture) {
    HGDIOBJ oldBitmap = SelectObject(mem, picture);
    HGDIOBJ oldBrush = SelectObject(mem, GetStockObject(WHITE_BRUSH));
    PatBlt(mem, 0, 0, w, h, PATCOPY);
    SelectObject(mem, oldBrush);
    DrawPaperPrev(page, dm, data, controlId, &info, mem);
    // The control keeps a one-pixel border.
    BitBlt(dc, client.left + 1, client.top + 1, client.right - 2, client.bottom - 2, mem, 0, 0, SRCCOPY);
    SelectObject(mem, oldBitmap);
  }
  // These draw straight into the control, so they come after the copy, which would paint over
  // them. They run even when the off-screen picture could not be made.
  SetPaperTextBmp(control, dm, data, 0);
  DrawOrientPreview(page, dm, data, controlId);
  SetHSTextBmp(control, dm, data);
  SetQWTextBmp(control, dm, data);
  SetCATextBmp(control, dm, data);
  SetResTextBmp(control, dm, data, page);
  ReleaseDC(control, dc);
  if (mem) DeleteDC(mem);
  if (picture) DeleteObject(picture);
}
