// The ink meter: one bar per ink of its group (the black ink, or the colour
// inks of the record), the level in percent as the bar's height, a yellow
// mark for low ink and a red mark for an empty cartridge. Disabled, or
// without a record, it shows empty grey frames.
#include <algorithm>
#include <cstring>

#include "outside/inkmeter/control.h"
#include "outside/inkmeter/kvinkctl.h"

namespace {

using kvink::Fill;

struct Meter {
  bool black = false;        // which group the commands named
  int kind = 0;              // inks the printer reports, black included
  const LONG* levels = nullptr;
  bool low = false, end = false;
};

Meter* Of(HWND h) { return kvink::StateOf<Meter>(h); }

// The colours of the colour inks in the order of the status text.
constexpr COLORREF kInk[] = {RGB(0, 160, 230), RGB(220, 0, 140), RGB(250, 220, 0), RGB(120, 210, 250),
                             RGB(250, 140, 210)};

int InkCount(const Meter& m) {
  if (m.black) return 1;
  const int colours = m.kind > 1 ? m.kind - 1 : 3;
  return std::min(colours, 14);
}

void Frame(HDC dc, RECT r, COLORREF colour) {
  Fill(dc, RECT{r.left, r.top, r.right, r.top + 1}, colour);
  Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, colour);
  Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, colour);
  Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, colour);
}

void Paint(HDC dc, const RECT& c, const Meter& m, bool windowEnabled) {
  const bool enabled = windowEnabled && m.levels;
  const int n = InkCount(m);
  const int markWidth = (m.low || m.end) && enabled ? 10 : 0;
  const int width = c.right - c.left - markWidth;
  const int gap = 2, bar = std::max(3, (width - gap * (n + 1)) / std::max(1, n));
  for (int i = 0; i < n; ++i) {
    RECT r{c.left + gap + i * (bar + gap), c.top + 1, c.left + gap + i * (bar + gap) + bar, c.bottom - 1};
    if (r.right > c.left + width) break;
    Fill(dc, r, RGB(255, 255, 255));
    if (enabled) {
      const LONG level = std::clamp<LONG>(m.levels[m.black ? 1 : 2 + i], 0, 100);
      const int inner = r.bottom - r.top - 2;
      RECT ink{r.left + 1, r.bottom - 1 - static_cast<int>(inner * level / 100), r.right - 1, r.bottom - 1};
      Fill(dc, ink, m.black ? RGB(0, 0, 0) : kInk[static_cast<size_t>(i) % (sizeof kInk / sizeof kInk[0])]);
    }
    Frame(dc, r, enabled ? RGB(64, 64, 64) : GetSysColor(COLOR_GRAYTEXT));
  }
  if (markWidth) {
    // A warning triangle for low ink; a red square with a cross when empty.
    const int x = c.right - markWidth + 1, y = c.top + (c.bottom - c.top - 8) / 2;
    if (m.end) {
      Fill(dc, RECT{x, y, x + 8, y + 8}, RGB(220, 0, 0));
      for (int k = 1; k < 7; ++k) {
        SetPixel(dc, x + k, y + k, RGB(255, 255, 255));
        SetPixel(dc, x + 7 - k, y + k, RGB(255, 255, 255));
      }
    } else {
      for (int row = 0; row < 8; ++row)
        Fill(dc, RECT{x + 4 - row / 2, y + row, x + 4 + (row + 1) / 2 + 1, y + row + 1}, RGB(240, 180, 0));
    }
  }
}

LRESULT CALLBACK MeterProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT result = 0; kvink::CommonMessage<Meter>(h, message, Paint, &result)) return result;
  switch (message) {
    case WM_USER: {
      Meter* m = Of(h);
      if (!m) return 0;
      m->black = wParam >= 5;
      switch (wParam) {
        case 0: case 5: m->kind = static_cast<int>(lParam); break;
        case 1: case 6: m->levels = reinterpret_cast<const LONG*>(lParam); m->low = m->end = false; break;
        case 2: case 7: m->low = true; break;
        case 3: case 8: m->end = true; break;
        default: return 0;
      }
      InvalidateRect(h, nullptr, TRUE);
      return 1;
    }
  }
  return DefWindowProcA(h, message, wParam, lParam);
}

}  // namespace

bool KVRegisterMeter(HINSTANCE module) { return KVRegisterClass(module, KV_INK_METER_CLASS, MeterProc); }

void KVUnregisterControls(HINSTANCE module) {
  for (const char* name : {KV_INK_METER_CLASS, KV_PRESET_SLIDER_CLASS, KV_STEP_SLIDER_CLASS})
    UnregisterClassA(name, module);
}
