// The colour chain of the band-output module (see inkchain.h).
#include "outside/band_output/inkchain.h"

#include <cstring>
#include <string>

#include "outside/color_tables/ctab_layout.h"
#include "outside/color_tables/ctab_module.h"
#include "tone/cm_object.h"
#include "tone/tone_api.h"
#include "tone/tone_status.h"

namespace kvband {
namespace t = kv::tone;
namespace {

using PFN_CmNew = decltype(&CmNew);
using PFN_CmSetResource = decltype(&CmSetResource);
using PFN_CmDelete = decltype(&CmDelete);
using PFN_CmGetLut = decltype(&CmGetLut);
using PFN_HalftoneNew = decltype(&HalftoneNew);
using PFN_HalftoneSetResource = decltype(&HalftoneSetResource);
using PFN_Halftone = decltype(&Halftone);
using PFN_HalftoneDelete = decltype(&HalftoneDelete);

template <typename F>
F As(FARPROC p) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

// The most resources a chain may ask for before it is taken as looping.
constexpr int kMaxChainSteps = 64;

}  // namespace

bool InkChain::LoadTables(const char* name) {
  if (!name || !*name) return false;
  HMODULE m = LoadLibraryA(name);
  if (!m) return false;
  FARPROC get = GetProcAddress(m, "CtGetResource");
  if (!get) {
    FreeLibrary(m);
    return false;
  }
  tables_ = m;
  getResource_ = get;
  return true;
}

bool InkChain::RunChain(void* handle, int32_t next, bool halftone) {
  auto get = As<PFN_CtGetResource>(getResource_);
  for (int step = 0; next != t::kNoMoreResources; ++step) {
    if (step == kMaxChainSteps) return false;
    const void* bytes = nullptr;
    DWORD size = 0;
    if (!get(next, &bytes, &size) || !bytes) return false;
    int32_t st = halftone ? As<PFN_HalftoneSetResource>(fn_[6])(handle, bytes, &next)
                          : As<PFN_CmSetResource>(fn_[2])(handle, bytes, &next);
    if (st != t::kToneOk) return false;
  }
  return true;
}

bool InkChain::Open(const char* engineModule, const std::vector<const char*>& tableModules, int xres, int yres) {
  Close();
  if (!engineModule || !*engineModule) return false;
  engine_ = LoadLibraryA(engineModule);
  if (!engine_) return false;
  for (int i = 1; i <= 8; ++i) {
    fn_[i] = GetProcAddress(engine_, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(i)));
    if (!fn_[i]) return Close(), false;
  }
  for (const char* name : tableModules) {
    const size_t n = name ? std::strlen(name) : 0;
    if (n > 3 && std::strcmp(name + n - 3, ".so") == 0 && LoadTables(name)) break;
  }
  if (!tables_) {
    std::string beside(engineModule);
    const size_t cut = beside.find_last_of("\\/");
    beside = (cut == std::string::npos ? std::string() : beside.substr(0, cut + 1)) + "kvctab.so";
    if (!LoadTables(beside.c_str())) return Close(), false;
  }
  // The sample model's plain-paper record: four inks, at 360 or 720 dpi.
  const int tableRes = xres <= 360 && yres <= 360 ? 360 : 720;
  t::CmColorSettings color{};
  color.indexField4 = kv::ctab::kMediaPlain;
  color.indexField8 = 1;
  t::CmTableSettings table{};
  table.colorType = kv::ctab::kColorRgb;
  table.planeOrder = 3;
  table.indexField5 = tableRes;
  table.indexField6 = tableRes;
  int32_t next = 0;
  void* cm = nullptr;
  if (As<PFN_CmNew>(fn_[1])(&color, &table, 0, &next, &cm) != t::kToneOk || !cm) return Close(), false;
  cm_ = cm;
  if (!RunChain(cm_, next, false)) return Close(), false;
  const t::CmLut* lut = As<PFN_CmGetLut>(fn_[4])(cm_);
  if (!lut || !lut->table || lut->outputCount != kInks || lut->gridCount3 > 1) return Close(), false;
  // Each ink plane is screened as its own grey line (255 - ink amount), so
  // the halftone objects see a linear grey table.
  lut_ = *lut;
  for (int v = 0; v < 256; ++v) lut_.greyTable[v] = static_cast<uint8_t>(255 - v);
  xres_ = xres;
  yres_ = yres;
  return true;
}

void InkChain::DeleteHalftones() {
  for (void*& h : ht_) {
    if (h) As<PFN_HalftoneDelete>(fn_[8])(h);
    h = nullptr;
  }
  width_ = 0;
}

bool InkChain::StartPage(int32_t width) {
  if (!cm_ || width <= 0) return false;
  // Fresh objects every page: the dot error of one page does not reach the next.
  DeleteHalftones();
  t::HalftoneSettings s{};
  s.version = 1;
  s.colorCode = 0;
  s.pixelType = 0;
  s.xResolution = xres_;
  s.yResolution = yres_;
  s.outputBits = 2;
  s.maxWidth = width - 1;
  t::HalftoneLutPair pair{&lut_, nullptr};
  for (void*& h : ht_) {
    int32_t next = 0;
    if (As<PFN_HalftoneNew>(fn_[5])(&s, &pair, 0, &next, &h) != t::kToneOk || !h || !RunChain(h, next, true)) {
      DeleteHalftones();
      return false;
    }
  }
  width_ = width;
  for (auto& line : ink_) line.assign(size_t(width), 255);
  return true;
}

bool InkChain::Row(const uint8_t* bgrx, int32_t line, uint8_t* const planes[kInks]) {
  if (!width_) return false;
  uint32_t last = 0xFFFFFFFFu;
  uint8_t ink[kInks] = {};
  for (int32_t x = 0; x < width_; ++x) {
    const uint8_t* p = bgrx + size_t(x) * 4;
    const uint32_t rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    if (rgb != last) {
      t::CmInterpolate(lut_, lut_.table, p[2], p[1], p[0], ink);
      last = rgb;
    }
    for (int k = 0; k < kInks; ++k) ink_[k][size_t(x)] = static_cast<uint8_t>(255 - ink[k]);
  }
  for (int k = 0; k < kInks; ++k) {
    const uint8_t* in[1] = {ink_[k].data()};
    uint8_t* out[1] = {planes[k]};
    if (As<PFN_Halftone>(fn_[7])(ht_[k], in, out, 0, 0, width_, 0, 1, line, 0, 0) != t::kToneOk) return false;
  }
  return true;
}

void InkChain::Close() {
  DeleteHalftones();
  if (cm_) As<PFN_CmDelete>(fn_[3])(cm_);
  cm_ = nullptr;
  if (tables_) FreeLibrary(tables_);
  if (engine_) FreeLibrary(engine_);
  tables_ = engine_ = nullptr;
  getResource_ = nullptr;
  for (FARPROC& f : fn_) f = nullptr;
}

}  // namespace kvband
