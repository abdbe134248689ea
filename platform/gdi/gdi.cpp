// GDI objects and device contexts on the raster core.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/kvgdi_control.h"
#include "platform/modules/kvmodules.h"
#include "platform/user/wnd.h"

namespace kv::gdi {

namespace {

// Shared state behind every handle in this code. The mutex is recursive because Stock and
// GetSysColorBrush call Add, which locks again, while they already hold it.
struct Table {
  std::recursive_mutex m;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
  // Handles count up from here and are not reissued, so a stale handle misses in Find instead of
  // reaching a newer object.
  uintptr_t next = 0x20000;
  std::map<int, HGDIOBJ> stock;
  std::map<int, HGDIOBJ> sysBrushes;
  // Window surfaces by top-level window.
  std::map<HWND, std::unique_ptr<raster::Bitmap>> surfaces;
  std::unique_ptr<raster::Bitmap> screen;
};

// The table is allocated once and not deleted, so it stays usable while other static objects are
// being destroyed at exit.
Table& T() {
  static Table* t = new Table;
  return *t;
}

}  // namespace

// Takes a share of the object and returns its table key as the handle. Keys step by 4: the first
// is 0x20000, the next 0x20004.
HGDIOBJ Add(std::shared_ptr<Object> o) {
  std::lock_guard<std::recursive_mutex> lk(T().m);
  uintptr_t h = T().next;
  T().next += 4;
  T().objects[h] = std::move(o);
  return (HGDIOBJ)h;
}

// Returns a shared reference, so the object outlives a concurrent Remove for as long as the caller
// holds the result. Unknown and null handles give nullptr.
std::shared_ptr<Object> Find(HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> lk(T().m);
  auto it = T().objects.find((uintptr_t)h);
  return it == T().objects.end() ? nullptr : it->second;
}

void Remove(HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> lk(T().m);
  T().objects.erase((uintptr_t)h);
}

// Returns a borrowed pointer: the local reference ends here, and the table's own reference keeps
// the context alive. Don't use the pointer after the handle has been removed. A handle of another
// object type gives nullptr.
Dc* DcOf(HDC h) {
  auto o = Find((HGDIOBJ)h);
  return o && o->type == Object::kDc ? static_cast<Dc*>(o.get()) : nullptr;
}

// Counts what callers have created and not yet deleted, device contexts included. Stock objects
// and cached system brushes carry the stock flag and are left out.
size_t LiveObjects() {
  std::lock_guard<std::recursive_mutex> lk(T().m);
  size_t n = 0;
  for (auto& [h, o] : T().objects)
    if (!o->stock) ++n;
  return n;
}

// The first call builds the whole set under the lock; later calls only look up. An index outside
// the set gives nullptr. Handles stay the same from call to call, so they can be compared.
HGDIOBJ Stock(int i) {
  std::lock_guard<std::recursive_mutex> lk(T().m);
  auto& s = T().stock;
  if (s.empty()) {
    auto brush = [](COLORREF c, bool null) {
      auto b = std::make_shared<BrushObj>();
      b->stock = true;
      b->style = null ? BS_NULL : BS_SOLID;
      b->color = c;
      return Add(b);
    };
    auto pen = [](COLORREF c, int style) {
      auto p = std::make_shared<PenObj>();
      p->stock = true;
      p->style = style;
      p->color = c;
      return Add(p);
    };
    auto font = [](const char* face, int height, bool fixed) {
      auto f = std::make_shared<FontObj>();
      f->stock = true;
      memset(&f->lf, 0, sizeof f->lf);
      // Heights follow the LOGFONT convention: a positive value is the cell height, a negative one
      // such as -11 the character height without internal leading.
      f->lf.lfHeight = height;
      f->lf.lfWeight = FW_NORMAL;
      f->lf.lfPitchAndFamily = fixed ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS;
      // At most LF_FACESIZE - 1 characters are copied into the zeroed structure, so the name
      // always ends in a null.
      strncpy(f->lf.lfFaceName, face, LF_FACESIZE - 1);
      return Add(f);
    };
    s[WHITE_BRUSH] = brush(RGB(255, 255, 255), false);
    s[LTGRAY_BRUSH] = brush(RGB(192, 192, 192), false);
    s[GRAY_BRUSH] = brush(RGB(128, 128, 128), false);
    s[DKGRAY_BRUSH] = brush(RGB(64, 64, 64), false);
    s[BLACK_BRUSH] = brush(RGB(0, 0, 0), false);
    s[NULL_BRUSH] = brush(0, true);
    s[WHITE_PEN] = pen(RGB(255, 255, 255), PS_SOLID);
    s[BLACK_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
    s[NULL_PEN] = pen(0, PS_NULL);
    s[OEM_FIXED_FONT] = font("Courier New", 12, true);
    s[ANSI_FIXED_FONT] = font("Courier New", 13, true);
    s[ANSI_VAR_FONT] = font("MS Sans Serif", 13, false);
    s[SYSTEM_FONT] = font("System", 16, false);
    s[DEVICE_DEFAULT_FONT] = font("System", 16, false);
    s[SYSTEM_FIXED_FONT] = font("Fixedsys", 15, true);
    s[DEFAULT_GUI_FONT] = font("MS Shell Dlg", -11, false);
    auto pal = std::make_shared<PaletteObj>();
    pal->stock = true;
    static const BYTE sys[20][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                                    {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                                    {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                                    {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                    {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    for (auto& c : sys) pal->entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
    s[DEFAULT_PALETTE] = Add(pal);
    // The default bitmap of a fresh memory context: one monochrome pixel.
    auto bm = std::make_shared<BitmapObj>();
    bm->stock = true;
    bm->bitmap.Create(raster::Format::Bpp1, 1, 1);
    // Key -1 lies outside the public stock indexes. Dc::Defaults asks for it directly, while
    // GetStockObject turns negative indexes away.
    s[-1] = Add(bm);
  }
  auto it = s.find(i);
  return it == s.end() ? nullptr : it->second;
}

// Returns the bitmap that a top-level window's contexts draw on, creating it on first use. The
// table owns it and callers only borrow it. A null window gives the shared 1x1 screen bitmap,
// whatever size is passed.
raster::Bitmap* SurfaceOf(HWND top, int w, int h) {
  std::lock_guard<std::recursive_mutex> lk(T().m);
  if (!top) {
    if (!T().screen) {
      T().screen = std::make_unique<raster::Bitmap>();
      T().screen->Create(raster::Format::Bgrx32, 1, 1);
    }
    return T().screen.get();
  }
  auto& s = T().surfaces[top];
  // An empty window still gets a surface of at least one pixel each way.
  w = std::max(1, w);
  h = std::max(1, h);
  // A change of size replaces the bitmap and doesn't carry the old pixels over, so the window has
  // to be painted again. If the size is unchanged, the contents stay.
  if (!s || s->width() != w || s->height() != h) {
    auto b = std::make_unique<raster::Bitmap>();
    if (!b->Create(raster::Format::Bgrx32, w, h)) return nullptr;
    // A new surface starts in the face colour of dialogs.
    raster::DrawContext ctx;
    raster::PatBlt(b->View(), RECT{0, 0, w, h}, raster::Brush::SolidColor(GetSysColor(COLOR_BTNFACE)),
                   raster::kPatCopy, ctx);
    // The new bitmap is stored only once it has been created and filled; a failed Create leaves
    // the previous entry as it was.
    s = std::move(b);
  }
  return s.get();
}

void ForgetSurface(HWND top) {
  std::lock_guard<std::recursive_mutex> lk(T().m);
  T().surfaces.erase(top);
}

// Gives nullptr both for a bad handle and for a context without a valid view, so callers need a
// single test.
const raster::BitmapView* DcSurface(HDC hdc) {
  Dc* d = DcOf(hdc);
  if (!d) return nullptr;
  const raster::BitmapView* v = d->View();
  return v && v->Valid() ? v : nullptr;
}

// Picks the drawing target in a fixed order: the copied view, then the borrowed surface, then the
// selected bitmap. A context with none of them has no pixels and gives nullptr.
const raster::BitmapView* Dc::View() const {
  if (useViewCopy) return &viewCopy;
  if (surface) return &surface->View();
  if (auto b = Find(bitmap)) {
    if (b->type == Object::kBitmap) return &static_cast<BitmapObj*>(b.get())->View();
  }
  return nullptr;
}

// A valid DIB view takes precedence over the object's own bitmap, so a bitmap with such a view is
// read and drawn through it.
const raster::BitmapView& BitmapObj::View() {
  if (dibView.Valid()) return dibView;
  return bitmap.View();
}

// The caller keeps ownership of the bitmap and must keep it alive as long as the context. The
// surface is set before Defaults, which would otherwise select the stock one-pixel bitmap.
HDC CreateDcOnBitmap(raster::Bitmap* bitmap) {
  auto d = std::make_shared<Dc>();
  d->kind = Dc::kMemory;
  d->surface = bitmap;
  d->Defaults();
  return (HDC)Add(d);
}

// Works like CreateDcOnBitmap but stores the view by value, so the caller's view object may go
// away. The flag has to be set before Defaults for the same reason.
HDC CreateDcOnView(const raster::BitmapView& view) {
  if (!view.Valid()) return nullptr;
  auto d = std::make_shared<Dc>();
  d->kind = Dc::kMemory;
  d->viewCopy = view;
  d->useViewCopy = true;
  d->Defaults();
  return (HDC)Add(d);
}

// Sets the initial objects and passes pen, brush and font on to attrs through Use. It overwrites
// these handles without looking at them, so any other choice has to be applied afterwards. The
// palette is only recorded, since Use does nothing with it.
void Dc::Defaults() {
  pen = Stock(BLACK_PEN);
  brush = Stock(WHITE_BRUSH);
  font = Stock(SYSTEM_FONT);
  palette = Stock(DEFAULT_PALETTE);
  for (HGDIOBJ h : {pen, brush, font})
    if (auto o = Find(h)) Use(*o);
  // Only a memory context without any other target gets the one-pixel bitmap. Kind, surface and
  // view flag must therefore be set before this runs.
  if (!bitmap && kind == kMemory && !surface && !useViewCopy) bitmap = Stock(-1);
}

engine::PenDesc PenObj::Desc() const {
  engine::PenDesc s;
  // Dashed styles exist only for pens up to one pixel wide: PS_DASH with width 3 becomes a solid
  // geometric pen, with width 1 it stays dashed. PS_NULL and PS_INSIDEFRAME lie outside the tested
  // range and pass through unchanged.
  s.style = width > 1 && style >= PS_DASH && style <= PS_DASHDOTDOT ? PS_SOLID : style;
  s.width = width;
  s.geometric = width > 1;
  s.color = color;
  return s;
}

// Turns the pattern bitmap into one buffer, header first and pixels right after it, and points
// desc into that buffer. The pattern must be filled beforehand. On failure desc and packed are
// left untouched.
bool BrushObj::PackPattern() {
  Packed p;
  if (!Pack(pattern.View(), &p)) return false;
  auto bytes = std::make_shared<std::vector<uint8_t>>(p.info);
  const auto* bits = static_cast<const uint8_t*>(p.dibDesc.bits);
  bytes->insert(bytes->end(), bits, bits + p.dibDesc.bitsSize);
  desc.style = style;
  // These pointers are taken after the insert, which may move the vector's storage. Moving the
  // shared pointer into packed later does not move the bytes, so they stay valid while packed
  // lives.
  desc.pattern.info = reinterpret_cast<const BITMAPINFO*>(bytes->data());
  desc.pattern.bits = bytes->data() + p.info.size();
  desc.pattern.bitsSize = p.dibDesc.bitsSize;
  packed = std::move(bytes);
  return true;
}

// Translates an object into the drawing attributes. It does not change the context's handle
// fields; SelectObject and the other callers set those themselves.
void Dc::Use(const Object& o) {
  switch (o.type) {
    case Object::kPen: attrs.SelectPen(static_cast<const PenObj&>(o).Desc()); break;
    case Object::kBrush: {
      const auto& b = static_cast<const BrushObj&>(o);
      // Starts from desc so that the pattern pointers come along, then takes style, colour and
      // hatch from the object, as solid and hatched brushes never fill desc here.
      engine::BrushDesc s = b.desc;
      s.style = b.style;
      s.color = b.color;
      s.hatch = b.hatch;
      attrs.SelectBrush(s, b.style == BS_PATTERN ? b.packed : nullptr);
      break;
    }
    case Object::kFont: {
      const LOGFONTA& a = static_cast<const FontObj&>(o).lf;
      LOGFONTW w{};
      // LOGFONTA and LOGFONTW have the same layout up to the face name, so the numeric fields are
      // copied as one block.
      memcpy(&w, &a, offsetof(LOGFONTA, lfFaceName));
      // Each byte is widened through unsigned char, without a code page: 0xE9 becomes U+00E9,
      // where a signed char would give 0xFFE9.
      for (int i = 0; i < LF_FACESIZE; ++i) w.lfFaceName[i] = (unsigned char)a.lfFaceName[i];
      attrs.SelectFont(&w);
      break;
    }
    default: break;
  }
}

// Passes the clip region on to attrs in surface pixels. It has to be called after each change to
// clip, hasClip or origin, or attrs keeps the old rectangles.
void Dc::ClipChanged() {
  if (!hasClip) {
    attrs.SetClip(false, nullptr, 0);
    return;
  }
  raster::Region c = clip;
  // The stored clip is relative to the context's origin, so a copy is shifted: with origin (10,
  // 20), a clip of (0, 0)-(5, 5) becomes (10, 20)-(15, 25).
  c.Offset(origin.x, origin.y);
  std::vector<RECT> rects = c.Rects();
  attrs.SetClip(true, rects.data(), rects.size());
}

// The clip of a context in device pixels: its surface bounds, its window's
// client, its selected clip region.
raster::Region Dc::DeviceClip() const {
  const raster::BitmapView* v = View();
  // Without a view the bounds are empty, so no point passes the clip test.
  RECT all{0, 0, v ? v->width : 0, v ? v->height : 0};
  raster::Region r(all);
  // The window clip is already in surface pixels and is not shifted, unlike the selected clip
  // below.
  if (hasWindowClip) r.Intersect(windowClip);
  if (hasClip) {
    raster::Region c = clip;
    c.Offset(origin.x, origin.y);
    r.Combine(r, c, raster::RegionOp::And);
  }
  return r;
}

}  // namespace kv::gdi

using namespace kv;
using namespace kv::gdi;

namespace kv::ui {

// Builds a context that draws on the surface of the top-level window. Child windows have no
// surface of their own: they share their ancestor's and differ only in origin and clip. A null
// window gives a context on the screen bitmap with no window clip.
HDC WindowDC(HWND hwnd) {
  auto d = std::make_shared<Dc>();
  d->kind = Dc::kWindow;
  d->hwnd = hwnd;
  if (hwnd) {
    HWND top = hwnd;
    // Climbs while the window is a child and has a parent; the window where it stops owns the
    // surface.
    while (GetWindowLongA(top, GWL_STYLE) & WS_CHILD) {
      HWND p = GetParent(top);
      if (!p) break;
      top = p;
    }
    RECT tr;
    GetWindowRect(top, &tr);
    d->surface = SurfaceOf(top, tr.right - tr.left, tr.bottom - tr.top);
    POINT o{0, 0};
    ClientToScreen(hwnd, &o);
    // The surface covers the whole top window, frame included. With the top window at (100, 100)
    // and the client area at (104, 123) on screen, the origin is (4, 23).
    d->origin = POINT{o.x - tr.left, o.y - tr.top};
    // Clipped to the client areas of the window and its ancestors.
    RECT clip{0, 0, d->surface->width(), d->surface->height()};
    // The clip shrinks at each level, so a child that reaches beyond its parent's client area is
    // cut off there.
    for (HWND w = hwnd; w; w = (GetWindowLongA(w, GWL_STYLE) & WS_CHILD) ? GetParent(w) : nullptr) {
      RECT c;
      GetClientRect(w, &c);
      POINT co{0, 0};
      ClientToScreen(w, &co);
      RECT s{co.x - tr.left, co.y - tr.top, co.x - tr.left + c.right, co.y - tr.top + c.bottom};
      clip.left = std::max(clip.left, s.left);
      clip.top = std::max(clip.top, s.top);
      clip.right = std::min(clip.right, s.right);
      clip.bottom = std::min(clip.bottom, s.bottom);
    }
    // Client areas that don't overlap would leave right below left or bottom below top; this turns
    // them into an empty rectangle.
    if (clip.right < clip.left) clip.right = clip.left;
    if (clip.bottom < clip.top) clip.bottom = clip.top;
    d->windowClip = clip;
    d->hasWindowClip = true;
    if (HFONT f = (HFONT)SendMessageA(hwnd, WM_GETFONT, 0, 0)) d->font = f;
  } else {
    d->surface = SurfaceOf(nullptr, 1, 1);
  }
  d->Defaults();
  if (hwnd) {
    // The window's font has to be applied after Defaults, which selects the system font. Use then
    // hands it to attrs; setting the handle alone would not affect drawing.
    if (HFONT f = (HFONT)SendMessageA(hwnd, WM_GETFONT, 0, 0)) {
      d->font = f;
      if (auto o = Find(f)) d->Use(*o);
    }
  }
  return (HDC)Add(d);
}

// Removes window contexts only. Memory and information contexts are left alone and go through
// DeleteDC.
void ReleaseWindowDC(HWND, HDC dc) {
  Dc* d = DcOf(dc);
  if (d && d->kind == Dc::kWindow) Remove((HGDIOBJ)dc);
}

}  // namespace kv::ui

// ---------------------------------------------------------------------------
// Device contexts

KVAPI HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR, const DEVMODEA* dm) {
  if (driver && strcasecmp(driver, "DISPLAY") == 0) return kv::ui::WindowDC(nullptr);
  // Printers: the graphics engine's printer context does the drawing.
  std::u16string name;
  // Widens the name byte by byte, without a code page. A null device gives an empty name.
  for (const char* p = device; p && *p; ++p) name.push_back((unsigned char)*p);
  if (HDC dc = CreatePrinterDc(name.c_str(), dm)) return dc;
  // Supplies a general error only when none is set, so a more specific one remains.
  if (GetLastError() == 0) SetLastError(ERROR_INVALID_PRINTER_NAME);
  return nullptr;
}

KVAPI HDC WINAPI CreateICA(LPCSTR driver, LPCSTR device, LPCSTR, const DEVMODEA* dm) {
  HDC dc = nullptr;
  if (driver && strcasecmp(driver, "DISPLAY") == 0) {
    dc = kv::ui::WindowDC(nullptr);
  } else {
    std::u16string name;
    for (const char* p = device; p && *p; ++p) name.push_back((unsigned char)*p);
    dc = CreatePrinterDc(name.c_str(), dm, true);
    if (!dc && GetLastError() == 0) SetLastError(ERROR_INVALID_PRINTER_NAME);
  }
  // The new kind makes the context report OBJ_DC, refuse bitmaps and be ignored by
  // ReleaseWindowDC. DcOf copes with a null handle, so a failed creation needs no extra test.
  if (Dc* d = DcOf(dc)) d->kind = Dc::kInfo;
  return dc;
}

// The given context is only checked for validity, and null is accepted. Nothing is taken over from
// it: the new context starts with the one-pixel monochrome bitmap until the caller selects
// another.
KVAPI HDC WINAPI CreateCompatibleDC(HDC hdc) {
  if (hdc && !DcOf(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto d = std::make_shared<Dc>();
  d->kind = Dc::kMemory;
  d->Defaults();
  return (HDC)Add(d);
}

KVAPI BOOL WINAPI DeleteDC(HDC hdc) {
  Dc* d = DcOf(hdc);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Releases the selected bitmap, so that it can be deleted or selected elsewhere.
  if (auto b = Find(d->bitmap)) b->selectedIn = nullptr;
  // The event is sent while the handle still resolves; after Remove, d must not be used.
  if (d->events) d->events->Call(hdc, DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr);
  Remove((HGDIOBJ)hdc);
  return TRUE;
}

KVAPI int WINAPI GetDeviceCaps(HDC hdc, int index) {
  Dc* d = DcOf(hdc);
  if (!d) return 0;
  // A printer context answers all queries itself; the values below describe the screen or a memory
  // bitmap.
  if (d->printer) return d->printer->GetDeviceCaps(index);
  const raster::BitmapView* v = d->View();
  int bpp = v ? raster::BitsPerPixel(v->format) : 32;
  // Only a memory context with a view reports its bitmap's size and depth. Window and information
  // contexts report the full screen, not the window.
  bool display = d->kind != Dc::kMemory || !v;
  int w = display ? GetSystemMetrics(SM_CXSCREEN) : v->width;
  int h = display ? GetSystemMetrics(SM_CYSCREEN) : v->height;
  switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES: return w;
    case VERTRES: return h;
    // Millimetres at 96 pixels per inch, with 25.4 mm to the inch: 1920 pixels give 1920 * 254 /
    // 960 = 508.
    case HORZSIZE: return w * 254 / 960;
    case VERTSIZE: return h * 254 / 960;
    case BITSPIXEL: return display ? 32 : bpp;
    case PLANES: return 1;
    case NUMBRUSHES: case NUMPENS: case NUMCOLORS: return -1;
    case NUMFONTS: return 0;
    case RASTERCAPS: return RC_BITBLT | RC_DI_BITMAP | RC_STRETCHBLT | RC_STRETCHDIB;
    case ASPECTX: case ASPECTY: return 36;
    // The diagonal matching the 36 by 36 aspect: 36 times the square root of 2 is about 51.
    case ASPECTXY: return 51;
    case LOGPIXELSX: case LOGPIXELSY: return 96;
    case SIZEPALETTE: return 0;
    case NUMRESERVED: return 20;
    case COLORRES: return 24;
    case PHYSICALWIDTH: case PHYSICALHEIGHT: case PHYSICALOFFSETX: case PHYSICALOFFSETY: return 0;
  }
  return 0;
}

// Pushes a snapshot and returns its level, counted from 1, which RestoreDC accepts. Zero means
// failure.
KVAPI int WINAPI SaveDC(HDC hdc) {
  Dc* d = DcOf(hdc);
  if (!d) return 0;
  auto copy = std::make_unique<Dc>(*d);
  copy->saved.clear();
  d->saved.push_back(std::move(copy));
  return (int)d->saved.size();
}

KVAPI BOOL WINAPI RestoreDC(HDC hdc, int n) {
  Dc* d = DcOf(hdc);
  if (!d) return FALSE;
  int count = (int)d->saved.size();
  // Negative values count back from the top: with three saved levels, -1 becomes 3 and -3 becomes
  // 1.
  if (n < 0) n = count + 1 + n;
  if (n <= 0 || n > count) return FALSE;
  // The snapshot is moved out before the resize, which destroys it and the later levels. Restoring
  // level 2 of 3 leaves only level 1 on the stack.
  std::unique_ptr<Dc> state = std::move(d->saved[(size_t)n - 1]);
  d->saved.resize((size_t)n - 1);
  auto keep = std::move(d->saved);
  HGDIOBJ oldBitmap = d->bitmap;
  *d = *state;
  d->saved = std::move(keep);
  // The selectedIn marks live on the bitmaps, not in the snapshot, so they have to be moved when
  // the restore changes the bitmap.
  if (oldBitmap != d->bitmap) {
    if (auto b = Find(oldBitmap)) b->selectedIn = nullptr;
    if (auto b = Find(d->bitmap)) b->selectedIn = hdc;
  }
  return TRUE;
}

// Copies the state that SaveDC preserves. The saved stack, printer and events are left out and
// stay with the live context. A new field that should survive SaveDC and RestoreDC must be added
// both here and in operator=.
Dc::Dc(const Dc& o) : Object(o) {
  kind = o.kind; hwnd = o.hwnd; surface = o.surface; origin = o.origin;
  viewCopy = o.viewCopy; useViewCopy = o.useViewCopy;
  windowClip = o.windowClip; hasWindowClip = o.hasWindowClip; clip = o.clip; hasClip = o.hasClip;
  pen = o.pen; brush = o.brush; font = o.font; bitmap = o.bitmap; palette = o.palette;
  attrs = o.attrs;
}

// A restored state marks dirty what differs from the state it replaces.
Dc& Dc::operator=(const Dc& o) {
  if (this == &o) return *this;
  kind = o.kind; hwnd = o.hwnd; surface = o.surface; origin = o.origin;
  viewCopy = o.viewCopy; useViewCopy = o.useViewCopy;
  windowClip = o.windowClip; hasWindowClip = o.hasWindowClip; clip = o.clip; hasClip = o.hasClip;
  pen = o.pen; brush = o.brush; font = o.font; bitmap = o.bitmap; palette = o.palette;
  attrs.Assign(o.attrs);
  return *this;
}

// Records the handle, updates attrs and returns the previous handle, so that the caller can put it
// back. Palettes are refused here and go through SelectPalette.
KVAPI HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  Dc* d = DcOf(hdc);
  auto o = Find(h);
  if (!d || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ old = nullptr;
  switch (o->type) {
    case Object::kPen: old = d->pen; d->pen = h; d->Use(*o); return old;
    case Object::kBrush: old = d->brush; d->brush = h; d->Use(*o); return old;
    case Object::kFont: old = d->font; d->font = h; d->Use(*o); return old;
    // For a region the result is SelectClipRgn's return code in the form of a handle, not a
    // previous object.
    case Object::kRegion: return (HGDIOBJ)(uintptr_t)SelectClipRgn(hdc, (HRGN)h);
    case Object::kBitmap: {
      // Only memory contexts take bitmaps; a bitmap is in one context at most.
      if (d->kind != Dc::kMemory || d->surface || d->useViewCopy) return nullptr;
      if (o->selectedIn && o->selectedIn != hdc) return nullptr;
      old = d->bitmap;
      // The old mark is cleared before the new one is set, so selecting the same bitmap again
      // leaves it marked as selected.
      if (auto ob = Find(old)) ob->selectedIn = nullptr;
      d->bitmap = h;
      o->selectedIn = hdc;
      // A clip set for the previous bitmap does not carry over to the new one.
      d->hasClip = false;
      d->ClipChanged();
      return old;
    }
    default:
      return nullptr;
  }
}

// Contexts are refused and need DeleteDC. Deleting a stock object reports success but leaves it in
// place, so callers need not tell the two apart.
KVAPI BOOL WINAPI DeleteObject(HGDIOBJ h) {
  auto o = Find(h);
  if (!o || o->type == Object::kDc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (o->stock) return TRUE;
  if (o->selectedIn) return FALSE;  // still selected into a context
  Remove(h);
  return TRUE;
}

// Maps negative indexes to one that is not in the stock table, which keeps the internal bitmap at
// -1 out of reach and returns null.
KVAPI HGDIOBJ WINAPI GetStockObject(int i) { return Stock(i < 0 ? 1000 : i); }

KVAPI HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
  Dc* d = DcOf(hdc);
  if (!d) return nullptr;
  switch (type) {
    case OBJ_PEN: return d->pen;
    case OBJ_BRUSH: return d->brush;
    case OBJ_FONT: return d->font;
    case OBJ_BITMAP: return d->bitmap;
    case OBJ_PAL: return d->palette;
  }
  return nullptr;
}

KVAPI DWORD WINAPI GetObjectType(HGDIOBJ h) {
  auto o = Find(h);
  if (!o) return 0;
  switch (o->type) {
    case Object::kPen: return OBJ_PEN;
    case Object::kBrush: return OBJ_BRUSH;
    case Object::kFont: return OBJ_FONT;
    case Object::kBitmap: return OBJ_BITMAP;
    case Object::kRegion: return OBJ_REGION;
    case Object::kPalette: return OBJ_PAL;
    // Window, information and other non-memory contexts are all reported as OBJ_DC.
    case Object::kDc: return static_cast<Dc*>(o.get())->kind == Dc::kMemory ? OBJ_MEMDC : OBJ_DC;
    default: break;
  }
  return 0;
}

// Defines a Set and Get pair for one attrs field. The setter stores the value unchecked and
// returns the previous one; both return bad for an invalid context.
#define DC_FIELD(name, field, type, bad)        \
  KVAPI type WINAPI Set##name(HDC hdc, type v) { \
    Dc* d = DcOf(hdc);                          \
    if (!d) return bad;                         \
    type old = (type)d->attrs.field;            \
    d->attrs.field = v;                         \
    return old;                                 \
  }                                             \
  KVAPI type WINAPI Get##name(HDC hdc) {        \
    Dc* d = DcOf(hdc);                          \
    return d ? (type)d->attrs.field : bad;      \
  }
DC_FIELD(TextColor, textColor, COLORREF, CLR_INVALID)
DC_FIELD(BkMode, bkMode, int, 0)
DC_FIELD(ROP2, rop2, int, 0)
DC_FIELD(StretchBltMode, stretchMode, int, 0)
DC_FIELD(TextAlign, align, UINT, GDI_ERROR)

KVAPI COLORREF WINAPI SetBkColor(HDC hdc, COLORREF c) {
  Dc* d = DcOf(hdc);
  if (!d) return CLR_INVALID;
  COLORREF old = d->attrs.bkColor;
  // Goes through the attrs setter instead of assigning the field, which is why this pair is not
  // made with DC_FIELD.
  d->attrs.SetBkColor(c);
  return old;
}

KVAPI COLORREF WINAPI GetBkColor(HDC hdc) {
  Dc* d = DcOf(hdc);
  return d ? d->attrs.bkColor : CLR_INVALID;
}

KVAPI int WINAPI SetPolyFillMode(HDC hdc, int mode) {
  Dc* d = DcOf(hdc);
  // Zero can signal failure, since neither ALTERNATE nor WINDING is zero.
  if (!d || (mode != ALTERNATE && mode != WINDING)) return 0;
  int old = d->attrs.fillMode;
  d->attrs.fillMode = mode;
  return old;
}

KVAPI BOOL WINAPI SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  Dc* d = DcOf(hdc);
  if (!d) return FALSE;
  if (old) *old = d->attrs.brushOrg;
  d->attrs.brushOrg = POINT{x, y};
  return TRUE;
}

KVAPI COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  Dc* d = DcOf(hdc);
  const raster::BitmapView* v = d ? d->View() : nullptr;
  if (!v) return CLR_INVALID;
  // Callers pass coordinates relative to the context's origin; the clip test and the pixel access
  // both work in surface pixels.
  int dx = x + d->origin.x, dy = y + d->origin.y;
  if (!d->DeviceClip().Contains(dx, dy)) return CLR_INVALID;
  return raster::ColorFromPixel(*v, raster::GetPixel(*v, dx, dy));
}

KVAPI COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF c) {
  Dc* d = DcOf(hdc);
  const raster::BitmapView* v = d ? d->View() : nullptr;
  if (!v) return CLR_INVALID;
  int dx = x + d->origin.x, dy = y + d->origin.y;
  if (!d->DeviceClip().Contains(dx, dy)) return CLR_INVALID;
  uint32_t p = raster::PixelFromColor(*v, c);
  raster::SetPixel(*v, dx, dy, p);
  // Returns the colour as the surface format can hold it, which may differ from the one requested,
  // for example on a monochrome bitmap.
  return raster::ColorFromPixel(*v, p);
}

// ---------------------------------------------------------------------------
// Pens and brushes

KVAPI HPEN WINAPI CreatePen(int style, int width, COLORREF color) {
  // Drops the end cap, join and type bits, so only the line style is checked and stored.
  int s = style & PS_STYLE_MASK;
  if (s > PS_ALTERNATE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<PenObj>();
  p->style = s;
  p->width = std::max(0, width);
  p->color = color;
  return (HPEN)Add(p);
}

// Only the x part of the width point is used.
KVAPI HPEN WINAPI CreatePenIndirect(const LOGPEN* lp) {
  if (!lp) return nullptr;
  return CreatePen((int)lp->lopnStyle, lp->lopnWidth.x, lp->lopnColor);
}

KVAPI HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  auto b = std::make_shared<BrushObj>();
  b->style = BS_SOLID;
  b->color = color;
  return (HBRUSH)Add(b);
}

KVAPI HBRUSH WINAPI CreateHatchBrush(int hatch, COLORREF color) {
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<BrushObj>();
  b->style = BS_HATCHED;
  b->hatch = hatch;
  b->color = color;
  return (HBRUSH)Add(b);
}

KVAPI HBRUSH WINAPI CreatePatternBrush(HBITMAP hbm) {
  auto o = Find(hbm);
  if (!o || o->type != Object::kBitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto b = std::make_shared<BrushObj>();
  b->style = BS_PATTERN;
  // The brush keeps a copy: the bitmap may be deleted afterwards.
  auto* bo = static_cast<BitmapObj*>(o.get());
  const raster::BitmapView& v = bo->View();
  // Converting to the bitmap's own format serves as the copy.
  if (!raster::ConvertBitmap(v, v.format, b->pattern)) return nullptr;
  // Packing comes before Add, so that a brush gets a handle only once its pattern can be used for
  // drawing.
  if (!b->PackPattern()) return nullptr;
  return (HBRUSH)Add(b);
}

KVAPI HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) return nullptr;
  switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    // Returns the shared stock brush instead of a new object; DeleteObject on it has no effect.
    case BS_NULL: return (HBRUSH)GetStockObject(NULL_BRUSH);
    // The meaning of lbHatch depends on the style: a hatch index here, a bitmap handle for a
    // pattern brush.
    case BS_HATCHED: return CreateHatchBrush((int)lb->lbHatch, lb->lbColor);
    case BS_PATTERN: return CreatePatternBrush((HBITMAP)lb->lbHatch);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// Creates each brush on first request and returns the same handle afterwards, with the colour read
// at that time. The stock flag makes DeleteObject leave it alone, which keeps the cached handle
// valid.
KVAPI HBRUSH WINAPI GetSysColorBrush(int i) {
  if (i < 0 || i > COLOR_INFOBK) return nullptr;
  std::lock_guard<std::recursive_mutex> lk(T().m);
  auto& m = T().sysBrushes;
  auto it = m.find(i);
  if (it != m.end()) return (HBRUSH)it->second;
  auto b = std::make_shared<BrushObj>();
  b->stock = true;
  b->style = BS_SOLID;
  b->color = GetSysColor(i);
  HGDIOBJ h = Add(b);
  m[i] = h;
  return (HBRUSH)h;
}

// ---------------------------------------------------------------------------
// Palettes

KVAPI HPALETTE WINAPI CreatePalette(const LOGPALETTE* lp) {
  if (!lp || lp->palVersion != 0x300 || lp->palNumEntries == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<PaletteObj>();
  // The structure declares a single entry, but palNumEntries gives the real length, so the
  // caller's memory must hold that many.
  p->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
  return (HPALETTE)Add(p);
}

// Only records the handle and returns the previous one; the drawing attributes are not touched.
// The last parameter is ignored.
KVAPI HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE pal, BOOL) {
  Dc* d = DcOf(hdc);
  auto o = Find(pal);
  if (!d || !o || o->type != Object::kPalette) return nullptr;
  HPALETTE old = (HPALETTE)d->palette;
  d->palette = pal;
  return old;
}

KVAPI UINT WINAPI RealizePalette(HDC hdc) {
  // True-colour surfaces need no mapping: nothing changes in the system
  // palette.
  return DcOf(hdc) ? 0 : GDI_ERROR;
}

KVAPI UINT WINAPI GetPaletteEntries(HPALETTE pal, UINT start, UINT count, LPPALETTEENTRY out) {
  auto o = Find(pal);
  if (!o || o->type != Object::kPalette) return 0;
  auto* p = static_cast<PaletteObj*>(o.get());
  if (!out) return (UINT)p->entries.size();
  UINT n = 0;
  // Stops at the end of the palette or at count: with 20 entries, start 18 and count 5, two are
  // copied. A start beyond the end gives 0.
  for (UINT i = start; i < p->entries.size() && n < count; ++i) out[n++] = p->entries[i];
  return n;
}

// With a null buffer the result is the size needed, otherwise the number of bytes written. Zero
// means a bad handle, an unsupported type or, for pens, brushes and bitmaps, a buffer that is too
// small.
KVAPI int WINAPI GetObjectA(HANDLE h, int size, LPVOID out) {
  auto o = Find(h);
  if (!o) return 0;
  switch (o->type) {
    case Object::kPen: {
      if (!out) return sizeof(LOGPEN);
      if (size < (int)sizeof(LOGPEN)) return 0;
      auto* p = static_cast<PenObj*>(o.get());
      *(LOGPEN*)out = LOGPEN{(UINT)p->style, POINT{p->width, 0}, p->color};
      return sizeof(LOGPEN);
    }
    case Object::kBrush: {
      if (!out) return sizeof(LOGBRUSH);
      if (size < (int)sizeof(LOGBRUSH)) return 0;
      auto* b = static_cast<BrushObj*>(o.get());
      *(LOGBRUSH*)out = LOGBRUSH{(UINT)b->style, b->color, (ULONG_PTR)b->hatch};
      return sizeof(LOGBRUSH);
    }
    case Object::kFont: {
      if (!out) return sizeof(LOGFONTA);
      // A short buffer gets a truncated LOGFONTA instead of a failure.
      int n = std::min<int>(size, sizeof(LOGFONTA));
      memcpy(out, &static_cast<FontObj*>(o.get())->lf, (size_t)n);
      return n;
    }
    case Object::kPalette: {
      if (size < 2 || !out) return 2;
      *(WORD*)out = (WORD)static_cast<PaletteObj*>(o.get())->entries.size();
      return 2;
    }
    case Object::kBitmap: {
      auto* b = static_cast<BitmapObj*>(o.get());
      const raster::BitmapView& v = b->View();
      bool dib = b->dib;
      // The longer DIBSECTION is given only when the caller's size has room for it. A DIB queried
      // with a smaller size is described by a plain BITMAP.
      int want = dib && size >= (int)sizeof(DIBSECTION) ? (int)sizeof(DIBSECTION) : (int)sizeof(BITMAP);
      if (!out) return want;
      if (size < (int)sizeof(BITMAP)) return 0;
      BITMAP bm{};
      bm.bmType = 0;
      bm.bmWidth = v.width;
      bm.bmHeight = v.height;
      int bpp = raster::BitsPerPixel(v.format);
      // Rows of other bitmaps are rounded up to 16-bit words: 17 monochrome pixels take (17 + 15)
      // / 16 * 2 = 4 bytes.
      bm.bmWidthBytes = dib ? (LONG)raster::StrideFor(v.format, v.width) : ((v.width * bpp + 15) / 16) * 2;
      bm.bmPlanes = 1;
      bm.bmBitsPixel = (WORD)bpp;
      // Only a DIB exposes its pixel memory; other bitmaps report null here.
      bm.bmBits = dib ? b->dibMemory : nullptr;
      if (want == (int)sizeof(DIBSECTION)) {
        DIBSECTION ds{};
        ds.dsBm = bm;
        ds.dsBmih = b->dibHeader;
        *(DIBSECTION*)out = ds;
        return want;
      }
      *(BITMAP*)out = bm;
      return sizeof(BITMAP);
    }
    default:
      return 0;
  }
}
