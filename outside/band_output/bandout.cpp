// The band-output module.
#include "outside/band_output/bandout.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "contracts/kvout.h"
#include "outside/band_output/inkchain.h"

namespace {

constexpr WORD kFormRgb = 1;   // 8-bit RGB rows
constexpr WORD kFormInks = 2;  // 2-bit cyan, magenta, yellow and black planes
constexpr LONG kMaxResourceNames = 64;

struct Instance {
  PFN_KVOUTWriteBYTE write = nullptr;
  KVOUTCHNL* channel = nullptr;
  WORD xres = 0, yres = 0;
  bool pageOpen = false;
  DWORD pageNumber = 0;
  DWORD width = 0;
  DWORD rowsWritten = 0;
  WORD pageForm = kFormRgb;
  std::vector<uint8_t> buf;
  std::vector<uint8_t> row;
  kvband::InkChain chain;  // open when the job screens into ink planes
  std::vector<uint8_t> planes;  // form 2: the band's rows, plane after plane
};

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
bool Flush(Instance& in) {
  if (in.buf.empty()) return true;
  // The channel answers 1 when it took the bytes and 0 when it failed.
  bool ok = in.write(in.channel, in.buf.data(), DWORD(in.buf.size())) != 0;
  in.buf.clear();
  return ok;
}
void BeginPage(Instance& in, DWORD width) {
  in.pageOpen = true;
  ++in.pageNumber;
  in.width = width;
  in.rowsWritten = 0;
  in.buf.insert(in.buf.end(), {'P', 'G'});
  Put32(in.buf, in.pageNumber);
  Put32(in.buf, width);
  // A page whose halftone objects cannot be made prints in the plain form.
  in.pageForm = in.chain.IsOpen() && in.chain.StartPage(LONG(width)) ? kFormInks : kFormRgb;
  Put16(in.buf, in.pageForm);
}

// Form 2 band body: per ink plane, per row, a packed row of 2-bit pixels.
bool WriteInkRows(Instance& in, const BandBuffer* buffer, LONG firstRow, LONG ov, LONG from, LONG to) {
  const size_t rowBytes = (size_t(in.width) + 3) / 4, rows = size_t(to - from);
  in.planes.resize(rowBytes * rows * kvband::kInks);
  for (LONG y = from; y < to; ++y) {
    const BYTE* src = buffer->bits + uint64_t(y - firstRow) * buffer->stride + uint64_t(ov) * 4;
    uint8_t* planes[kvband::kInks];
    for (int k = 0; k < kvband::kInks; ++k) planes[k] = &in.planes[(size_t(k) * rows + size_t(y - from)) * rowBytes];
    if (!in.chain.Row(src, int32_t(y - ov), planes)) return false;
  }
  std::vector<uint8_t> packed;
  for (size_t r = 0; r < rows * kvband::kInks; ++r) {
    packed.clear();
    kvband::PackBits(&in.planes[r * rowBytes], rowBytes, packed);
    Put32(in.buf, DWORD(packed.size()));
    in.buf.insert(in.buf.end(), packed.begin(), packed.end());
  }
  return true;
}

}  // namespace

extern "C" {

LONG BandOpenDoc(void** instance, void* printStruct, void* optionStruct) {
  if (!instance) return -1;
  *instance = nullptr;
  auto* opt = static_cast<tagOPTION*>(optionStruct);
  if (!opt || !opt->value || !opt->value2) return -1;
  auto* in = new (std::nothrow) Instance;
  if (!in) return -1;
  in->write = reinterpret_cast<PFN_KVOUTWriteBYTE>(opt->value);
  in->channel = reinterpret_cast<KVOUTCHNL*>(opt->value2);
  if (auto* prt = static_cast<tagPRTSTRUCT3*>(printStruct)) {
    in->xres = WORD(std::clamp<LONG>(prt->resolutionX, 0, 0xFFFF));
    in->yres = WORD(std::clamp<LONG>(prt->resolutionY, 0, 0xFFFF));
  }
  if (opt->halftoneModule && opt->halftoneModule[0]) {
    std::vector<const char*> tableModules;
    const LONG names = std::clamp<LONG>(opt->resourceCount, 0, kMaxResourceNames);
    for (LONG i = 0; opt->resourceNames && i < names; ++i) tableModules.push_back(opt->resourceNames[i]);
    // Any failure leaves the chain closed: the job prints in the plain form.
    in->chain.Open(opt->halftoneModule, tableModules, in->xres, in->yres);
  }
  in->buf.insert(in->buf.end(), {'K', 'V', 'R', 'J'});
  Put16(in->buf, 2);
  Put16(in->buf, in->xres);
  Put16(in->buf, in->yres);
  Put16(in->buf, in->chain.IsOpen() ? kFormInks : kFormRgb);
  if (!Flush(*in)) {
    delete in;
    return -1;
  }
  *instance = in;
  return 0;
}

LONG BandStartPage(void* instance, void*) { return instance ? 0 : -1; }

LONG BandOutput(void* instance, const RECT* rect, const BandBuffer* buffer, DWORD, const RECT* band,
                const BandDesc* desc) {
  auto* in = static_cast<Instance*>(instance);
  if (!in || !rect || !buffer || !band || !desc || !buffer->bits) return -1;
  const LONG ov = LONG(std::min<DWORD>(desc->overlap, 1 << 16));
  const LONG fullWidth = band->right - band->left;
  const LONG width = fullWidth - 2 * ov;
  if (width <= 0 || uint64_t(fullWidth) * 4 > buffer->stride) return -1;
  if (!in->pageOpen) BeginPage(*in, DWORD(width));
  if (DWORD(width) != in->width) return -1;
  // Rows of this unit that lie on the printed page (engine rows ov .. pageRows - ov).
  const LONG firstRow = band->top;
  const LONG rows = std::min<LONG>(desc->rows, band->bottom - band->top);
  const LONG pageEnd = LONG(std::min<DWORD>(desc->pageRows, 1u << 24)) - ov;
  LONG from = std::max(firstRow, ov), to = std::min(firstRow + rows, pageEnd);
  if (to <= from) return 0;
  const size_t bandStart = in->buf.size();
  in->buf.insert(in->buf.end(), {'B', 'D'});
  Put32(in->buf, DWORD(from - ov));
  Put16(in->buf, DWORD(to - from));
  if (in->pageForm == kFormInks) {
    if (!WriteInkRows(*in, buffer, firstRow, ov, from, to)) {
      in->buf.resize(bandStart);  // the stream stays whole without this band
      Flush(*in);
      return -1;
    }
    in->rowsWritten = std::max(in->rowsWritten, DWORD(to - ov));
    return Flush(*in) ? 0 : -1;
  }
  in->row.resize(size_t(width) * 3);
  std::vector<uint8_t> packed;
  for (LONG y = from; y < to; ++y) {
    const BYTE* src = buffer->bits + uint64_t(y - firstRow) * buffer->stride + uint64_t(ov) * 4;
    for (LONG x = 0; x < width; ++x) {
      in->row[size_t(x) * 3] = src[x * 4 + 2];
      in->row[size_t(x) * 3 + 1] = src[x * 4 + 1];
      in->row[size_t(x) * 3 + 2] = src[x * 4];
    }
    packed.clear();
    kvband::PackBits(in->row.data(), in->row.size(), packed);
    Put32(in->buf, DWORD(packed.size()));
    in->buf.insert(in->buf.end(), packed.begin(), packed.end());
  }
  in->rowsWritten = std::max(in->rowsWritten, DWORD(to - ov));
  return Flush(*in) ? 0 : -1;
}

LONG BandEndPage(void* instance) {
  auto* in = static_cast<Instance*>(instance);
  if (!in) return -1;
  if (!in->pageOpen) return 0;
  in->buf.insert(in->buf.end(), {'E', 'P'});
  Put32(in->buf, in->rowsWritten);
  in->pageOpen = false;
  return Flush(*in) ? 0 : -1;
}

LONG BandEndDoc(void* instance) {
  auto* in = static_cast<Instance*>(instance);
  if (!in) return -1;
  if (in->pageOpen) BandEndPage(in);
  in->buf.insert(in->buf.end(), {'E', 'J'});
  bool ok = Flush(*in);
  delete in;
  return ok ? 0 : -1;
}

LONG TerminatePageEx(void* instance, const BandCancel*) {
  auto* in = static_cast<Instance*>(instance);
  if (!in) return -1;
  in->buf.insert(in->buf.end(), {'C', 'X'});
  in->pageOpen = false;
  return Flush(*in) ? 0 : -1;
}

}  // extern "C"

