// The colour and halftone chain of the band-output module (see inkchain.h).
#include "outside/band_output/inkchain.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "contracts/kvctab.h"
#include "contracts/kvtone.h"

namespace kvband {
namespace t = kv::tone;
namespace {

// The most resources a chain may ask for before it is taken as looping.
constexpr int kMaxChainSteps = 64;

// Media codes of the print structure.
constexpr int32_t kMediaCodePhoto = 4;
constexpr int32_t kMediaCodeGlossy = 5;

// Tag of a colour pixel that takes the primary table.
constexpr uint8_t kPrimaryTag = 3;

}  // namespace

int PlanesOf(Form form) { return form == Form::kFourInk ? 4 : form == Form::kRgb ? 0 : 6; }
int BitsOf(Form form) { return form == Form::kOneBit ? 1 : 2; }
size_t PlaneRowBytes(Form form, int32_t width) {
  return (static_cast<size_t>(std::max<int32_t>(width, 0)) * static_cast<size_t>(BitsOf(form)) + 7) / 8;
}

// ---------------------------------------------------------------------------
// Modules and chains.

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
    int32_t st = halftone ? As<PFN_HalftoneSetResource>(fn_[kOrdHalftoneSetResource])(handle, bytes, &next)
                          : As<PFN_CmSetResource>(fn_[kOrdCmSetResource])(handle, bytes, &next);
    if (st != t::kToneOk) return false;
  }
  return true;
}

bool InkChain::Open(const char* engineModule, const std::vector<const char*>& tableModules, const JobSetup& job) {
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
  // The colour-table record of the job's media at its resolution: four inks
  // on plain paper, six inks on photo and glossy media; black ink alone
  // through the model's grey conversion, in the four-ink form, on any media.
  const bool photoMedia = job.mediaCode == kMediaCodePhoto || job.mediaCode == kMediaCodeGlossy;
  const bool sixInks = photoMedia && !job.blackInk;
  t::CmColorSettings color{};
  color.indexField4 = job.mediaCode == kMediaCodeGlossy ? kv::ctab::kMediaGlossy
                      : photoMedia                      ? kv::ctab::kMediaPhoto
                                                        : kv::ctab::kMediaPlain;
  // The table made for the halftone mode the job screens in (contracts/kvctab.h).
  color.indexField8 = !sixInks ? kv::ctab::kQualityFourInk : job.htBits == 1 ? kv::ctab::kQualityOneBit
                                                                             : kv::ctab::kQualityPhoto;
  color.inkIndex = sixInks ? 2 : 0;  // 2: the photo ink set
  t::CmTableSettings table{};
  table.colorType = job.blackInk ? kv::ctab::kColorMono : kv::ctab::kColorRgb;
  table.planeOrder = sixInks ? 1 : 3;
  table.indexField5 = job.xres;
  table.indexField6 = job.yres;
  int32_t next = 0;
  void* cm = nullptr;
  if (As<PFN_CmNew>(fn_[kOrdCmNew])(&color, &table, 0, &next, &cm) != t::kToneOk || !cm) return Close(), false;
  cm_ = cm;
  if (!RunChain(cm_, next, false)) return Close(), false;
  const t::CmLut* lut = As<PFN_CmGetLut>(fn_[kOrdCmGetLut])(cm_);
  if (!lut || !lut->table || lut->gridCount3 > 1) return Close(), false;
  if (lut->outputCount == 4) {
    // Each ink plane is screened as its own grey line (255 - ink amount), so
    // the halftone objects see a linear grey table.
    lut_ = *lut;
    for (int v = 0; v < 256; ++v) lut_.greyTable[v] = static_cast<uint8_t>(255 - v);
    if (!interp_.Set(lut_)) return Close(), false;
    form_ = Form::kFourInk;
    workers_.Start(Workers::Offered(2));
    if (Workers::Offered(1) > 0) inks_.Start(4, [this](int k, uint64_t n) { ScreenInk(k, Block(n)); });
  } else if (lut->outputCount == 6) {
    form_ = job.htBits == 1 ? Form::kOneBit : Form::kPhoto;
  } else {
    return Close(), false;
  }
  job_ = job;
  return true;
}

bool InkChain::NewHalftone(int32_t colorCode, int32_t outputBits, const t::CmLut* lut) {
  t::HalftoneSettings s{};
  s.version = 1;
  s.colorCode = colorCode;
  s.pixelType = colorCode ? 4 : 0;  // four bytes per colour pixel, one per grey pixel
  s.xResolution = job_.xres;
  s.yResolution = job_.yres;
  s.outputBits = outputBits;
  s.maxWidth = width_ - 1;
  t::HalftoneLutPair pair{lut, nullptr};
  void* h = nullptr;
  int32_t next = 0;
  const int32_t st = As<PFN_HalftoneNew>(fn_[kOrdHalftoneNew])(&s, &pair, 0, &next, &h);
  if (st != t::kToneOk || !h) return false;
  ht_.push_back(h);
  return RunChain(h, next, true);
}

void InkChain::DeleteHalftones() {
  ForgetScreened();
  for (void* h : ht_) As<PFN_HalftoneDelete>(fn_[kOrdHalftoneDelete])(h);
  ht_.clear();
  width_ = 0;
}

bool InkChain::StartPage(int32_t width) {
  if (!cm_ || width <= 0) return false;
  // Fresh objects every page: the dot error of one page does not reach the next.
  DeleteHalftones();
  heldLine_ = -1;
  width_ = width;
  rowBytes_ = PlaneRowBytes(form_, width);
  bool ok = true;
  if (form_ == Form::kFourInk) {
    // Each ink through its own screen: ink k's chain starts at the list k
    // after the table's (contracts/kvctab.h).
    for (int k = 0; k < 4 && ok; ++k) {
      t::CmLut ink = lut_;
      ink.halftoneResource += k;
      ok = NewHalftone(0, 2, &ink);
    }
  } else {
    ok = NewHalftone(3, form_ == Form::kPhoto ? 2 : 1, As<PFN_CmGetLut>(fn_[kOrdCmGetLut])(cm_));
    const int32_t lines = form_ == Form::kPhoto ? 2 : kRowsPerCall;
    for (int32_t l = 0; l < kRowsPerCall; ++l) line_[l].assign(l < lines ? size_t(width) * 4 : 0, 0);
    scratch_.assign(size_t(lines) * 6 * rowBytes_, 0);
  }
  if (!ok) DeleteHalftones();
  return ok;
}

// ---------------------------------------------------------------------------
// Screening.

uint8_t* InkChain::Reserve(int32_t rows, size_t* planeStep) {
  *planeStep = size_t(rows) * rowBytes_;
  out_.resize(*planeStep * size_t(PlanesOf(form_)));
  return out_.data();
}

// Colour pixels for the six-ink kernels: the components in the table's axis
// order (red, green, blue) and the tag of the primary table.
void InkChain::ColourLine(const uint8_t* bgrx, std::vector<uint8_t>& line) const {
  uint8_t* d = line.data();
  for (int32_t x = 0; x < width_; ++x, bgrx += 4, d += 4) {
    d[0] = bgrx[2];
    d[1] = bgrx[1];
    d[2] = bgrx[0];
    d[3] = kPrimaryTag;
  }
}

// The four ink amounts of a row's pixels as grey lines (255 - amount).
void InkChain::FourInkLine(const uint8_t* bgrx, uint8_t* const ink[4]) const { interp_.GreyRow4(bgrx, width_, ink); }

// Rows of the six-ink forms in one call: a pair (the photo form; one row
// alone the kernel pairs with white) or a run of the one-bit form, which
// the kernel may screen together. The kernels write the six planes of a line
// `rowBytes_` apart, in the order of the byte form.
bool InkChain::SixInkRows(const uint8_t* const* rows, int32_t lines, int32_t line, uint8_t* planes, size_t planeStep) {
  const void* in[kRowsPerCall];
  void* out[kRowsPerCall];
  for (int32_t l = 0; l < lines; ++l) {
    ColourLine(rows[l], line_[l]);
    in[l] = line_[l].data();
    out[l] = scratch_.data() + size_t(l) * 6 * rowBytes_;
  }
  std::fill_n(scratch_.begin(), size_t(lines) * 6 * rowBytes_, 0);
  if (As<PFN_Halftone>(fn_[kOrdHalftone])(ht_[0], in, out, int32_t(rowBytes_), 0, width_, 0, lines, line, 0, 0) != t::kToneOk)
    return false;
  for (int32_t l = 0; l < lines; ++l)
    for (int p = 0; p < 6; ++p)
      std::memcpy(planes + size_t(p) * planeStep + size_t(l) * rowBytes_,
                  scratch_.data() + (size_t(l) * 6 + size_t(p)) * rowBytes_, rowBytes_);
  return true;
}

bool InkChain::White(const uint8_t* bgrx) const {
  for (int32_t x = 0; x < width_; ++x, bgrx += 4)
    if ((bgrx[0] & bgrx[1] & bgrx[2]) != 255) return false;
  return true;
}

// A white row (or line pair) takes no ink: its planes are cleared without a
// kernel call. The kernels start their error rows afresh after the gap.
void InkChain::Blank(uint8_t* planes, size_t planeStep, int32_t rows) const {
  for (int p = 0; p < PlanesOf(form_); ++p) std::memset(planes + size_t(p) * planeStep, 0, size_t(rows) * rowBytes_);
}

bool InkChain::Rows(const uint8_t* bgrx, size_t stride, int32_t first, int32_t count, const RowSink& sink) {
  if (!width_ || count < 0) return false;
  auto row = [&](int32_t i) { return bgrx + size_t(i) * stride; };
  if (form_ != Form::kPhoto) {
    if (form_ == Form::kFourInk) return FourInkRows(bgrx, stride, first, count, sink);
    size_t step = 0;
    uint8_t* planes = Reserve(count, &step);
    // Each run of rows that take ink goes to the object in calls of up to
    // kRowsPerCall rows.
    for (int32_t i = 0; i < count;) {
      uint8_t* at = planes + size_t(i) * rowBytes_;
      if (White(row(i))) {
        Blank(at, step, 1);
        ++i;
        continue;
      }
      const uint8_t* run[kRowsPerCall];
      int32_t n = 0;
      for (; n < (rowByRow_ ? 1 : kRowsPerCall) && i + n < count && !White(row(i + n)); ++n) run[n] = row(i + n);
      if (!SixInkRows(run, n, first + i, at, step)) return false;
      i += n;
    }
    return count == 0 || sink({first, count, rowBytes_, step, planes});
  }
  // A kept row that is not followed by this call's first row goes out alone.
  if (heldLine_ >= 0 && !(count > 0 && heldLine_ + 1 == first) && !Finish(sink)) return false;
  size_t step = 0;
  uint8_t* planes = Reserve(count + 1, &step);
  int32_t made = 0, i = 0;
  const int32_t outFirst = heldLine_ >= 0 ? heldLine_ : first;
  auto pair = [&](const uint8_t* a, const uint8_t* b, int32_t line, uint8_t* at) {
    if (White(a) && White(b)) return Blank(at, step, 2), true;
    const uint8_t* const rows[2] = {a, b};
    return SixInkRows(rows, 2, line, at, step);
  };
  if (heldLine_ >= 0) {
    if (!pair(held_.data(), row(0), heldLine_, planes)) return false;
    heldLine_ = -1;
    made = 2;
    i = 1;
  }
  for (; i + 1 < count; i += 2, made += 2)
    if (!pair(row(i), row(i + 1), first + i, planes + size_t(made) * rowBytes_)) return false;
  if (i < count) {
    held_.assign(row(i), row(i) + size_t(width_) * 4);
    heldLine_ = first + i;
  }
  return made == 0 || sink({outFirst, made, rowBytes_, step, planes});
}

bool InkChain::Finish(const RowSink& sink) {
  if (!HandOn(sink)) return false;
  if (heldLine_ < 0) return true;
  size_t step = 0;
  uint8_t* planes = Reserve(1, &step);
  const int32_t line = heldLine_;
  heldLine_ = -1;
  if (White(held_.data())) Blank(planes, step, 1);
  else if (const uint8_t* alone = held_.data(); !SixInkRows(&alone, 1, line, planes, step)) return false;
  return sink({line, 1, rowBytes_, step, planes});
}

void InkChain::Close() {
  workers_.Stop();
  inks_.Stop();
  if (fn_[kOrdHalftoneDelete]) DeleteHalftones();
  if (cm_) As<PFN_CmDelete>(fn_[kOrdCmDelete])(cm_);
  cm_ = nullptr;
  if (tables_) FreeLibrary(tables_);
  if (engine_) FreeLibrary(engine_);
  tables_ = engine_ = nullptr;
  getResource_ = nullptr;
  for (FARPROC& f : fn_) f = nullptr;
  form_ = Form::kRgb;
  heldLine_ = -1;
}

}  // namespace kvband
