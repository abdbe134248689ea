// The stamp overlay: reads the stamp bitmap of a page, checked against its
// real size, and plays it as an ordinary image record onto the page.
#include "job/control/saturate.h"
#include "job/control/stamp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/journal/jnlwriter.h"
#include "common/splfiles/splfiles.h"
#include "job/control/jnlobjects.h"
#include "job/control/charsets.h"
#include "job/control/kvjob.h"
#include "common/modname/kvmodname.h"
#include "job/control/pagejournal.h"
#include "platform/base/kvendian.h"
#include "platform/raster/bitmap.h"

namespace {

// A stamp bitmap made ready for an image record: top row first.
struct StampBitmap {
  uint16_t format = 0, compression = 0;
  int32_t width = 0, height = 0;
  uint32_t stride = 0;
  std::vector<BYTE> table, bits;
};


constexpr size_t kBitsAfterTable = SIZE_MAX;

// Run-length bitmaps are decoded here, into rows top row first, since their
// data begins with the bottom row and the page module would take the first
// line for the top. What the decoded picture may take is bounded by the data
// there is: a few kilobytes cannot ask for a gigabyte of blank rows.
constexpr uint64_t kRleGrowth = 1024;
constexpr uint64_t kRleDecodedMax = uint64_t{64} << 20;

// Decodes the run-length bits `data` (`size` bytes, first line the bottom
// row) into out->bits, top row first, out->stride bytes a row.
bool DecodeRunLength(const BYTE* data, size_t size, bool four, StampBitmap* out) {
  using namespace kv::raster;
  const uint64_t image = static_cast<uint64_t>(out->stride) * static_cast<uint64_t>(out->height);
  if (size == 0 || image > kRleDecodedMax || image > static_cast<uint64_t>(size) * kRleGrowth) return false;
  if (out->table.empty()) return false;
  out->bits.assign(static_cast<size_t>(image), 0);
  const BitmapView view = MakeView(four ? Format::Bpp4 : Format::Bpp8, out->width, out->height, out->bits.data(),
                                   out->stride, false, reinterpret_cast<const RGBQUAD*>(out->table.data()),
                                   static_cast<uint32_t>(out->table.size() / 4));
  if (!view.Valid()) return false;
  // Data cut short, or without its end mark, draws what it holds, as the
  // platform's own bitmap loader does; what it skips stays index 0.
  (void)DecodeRle(data, size, four, view);
  out->compression = 0;
  return true;
}

// Reads a DIB (header at `dib`, `dibSize` bytes readable from there; the
// bits at `bitsAt` from `dib`, up to the end). Every field is checked
// against the bytes there are before it is used.
bool ReadDib(const BYTE* dib, size_t dibSize, size_t bitsAt, StampBitmap* out) {
  if (dibSize < 12) return false;
  uint32_t headerSize = kv::LoadLE32(dib);
  if (headerSize > dibSize || headerSize < 12) return false;
  int64_t width, height;
  uint32_t bitCount, compression = 0, paletteCount = 0;
  bool core = headerSize == 12;
  if (core) {
    width = kv::LoadLE16(dib + 4);
    height = kv::LoadLE16(dib + 6);
    bitCount = kv::LoadLE16(dib + 10);
    if (bitCount != 1 && bitCount != 4 && bitCount != 8) return false;
  } else {
    if (headerSize < 40) return false;
    width = kv::LoadLES32(dib + 4);
    height = kv::LoadLES32(dib + 8);
    bitCount = kv::LoadLE16(dib + 14);
    compression = kv::LoadLE32(dib + 16);
    paletteCount = kv::LoadLE32(dib + 32);
  }
  bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return false;
  uint16_t format;
  switch (bitCount) {
    case 1: format = 0; break;
    case 4: format = 1; break;
    case 8: format = 2; break;
    case 16: format = 4; break;
    case 24: format = 5; break;
    case 32: format = 7; break;
    default: return false;
  }
  const bool runLength = (compression == 1 && bitCount == 8) || (compression == 2 && bitCount == 4);
  if (compression != 0 && !runLength && !(compression == 3 && (bitCount == 16 || bitCount == 32))) return false;
  // Run-length data has no top-down form.
  if (runLength && topDown) return false;
  size_t tableBytes = 0, entry = core ? 3 : 4;
  if (bitCount <= 8) {
    uint32_t full = 1u << bitCount;
    uint32_t count = (!core && paletteCount && paletteCount <= full) ? paletteCount : full;
    tableBytes = entry * count;
  } else if (compression == 3) {
    tableBytes = 12;
  }
  if (tableBytes > dibSize - headerSize) return false;
  if (bitsAt == kBitsAfterTable) bitsAt = headerSize + tableBytes;
  const BYTE* table = dib + headerSize;
  out->format = format;
  out->compression = static_cast<uint16_t>(compression);
  out->width = static_cast<int32_t>(width);
  out->height = static_cast<int32_t>(height);
  out->stride = static_cast<uint32_t>(((bitCount * width + 7) / 8 + 3) / 4 * 4);
  uint64_t image = static_cast<uint64_t>(out->stride) * static_cast<uint64_t>(height);
  if (bitsAt > dibSize) return false;
  if (!runLength && image > dibSize - bitsAt) return false;
  if (compression == 3) {
    for (int i = 0; i < 3; ++i)
      if (kv::LoadLE32(table + 4 * i) == 0) return false;  // a zero mask
    out->table.assign(table, table + 12);
  } else if (bitCount <= 8) {
    for (size_t i = 0; i < tableBytes; i += entry) {
      out->table.insert(out->table.end(), table + i, table + i + 3);
      out->table.push_back(0);
    }
  }
  if (runLength) {
    // The data runs from the bits to the end of the file; a header's image
    // size, when it gives one, may only shorten it.
    size_t size = dibSize - bitsAt;
    const uint32_t stated = core ? 0 : kv::LoadLE32(dib + 20);
    if (stated != 0 && stated < size) size = stated;
    return DecodeRunLength(dib + bitsAt, size, compression == 2, out);
  }
  out->bits.resize(static_cast<size_t>(image));
  for (int64_t row = 0; row < height; ++row) {
    int64_t from = topDown ? row : height - 1 - row;
    std::memcpy(out->bits.data() + row * out->stride, dib + bitsAt + from * out->stride, out->stride);
  }
  return true;
}

// A stamp that cannot be read or drawn is left off its page, which prints:
// the job is told once, in a message of its own.
void StampLeftOff(JobContext* c) {
  if (c->errorBits & JCE_STAMP) return;
  c->errorBits |= JCE_STAMP;
  JcReportError(c, JC_MSG_STAMP);
}

// The largest stamp file read; a bigger one is left off.
constexpr DWORD kStampFileMax = 256u << 20;

// Reads the BMP file a stamp names.
bool ReadBmpFile(JobContext* c, LPCSTR path, StampBitmap* out) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    StampLeftOff(c);
    return false;
  }
  DWORD size = GetFileSize(f, nullptr);
  if (size == INVALID_FILE_SIZE || size > kStampFileMax) size = 0;
  std::vector<BYTE> data(size);
  DWORD got = 0;
  bool ok = !data.empty() && ReadFile(f, data.data(), size, &got, nullptr) && got == size;
  CloseHandle(f);
  if (ok) ok = size >= 14 + 12 && data[0] == 'B' && data[1] == 'M';
  if (ok) {
    uint32_t bitsOffset = kv::LoadLE32(data.data() + 10);
    ok = bitsOffset >= 14 + 12 && bitsOffset <= size && ReadDib(data.data() + 14, size - 14, bitsOffset - 14, out);
  }
  if (!ok) StampLeftOff(c);
  return ok;
}

// Key number of the stamp resource module in the printer data file.

// Reads bitmap resource `id` of the stamp resource module: a DIB without file
// header, its bits after the colour table.
bool ReadResource(JobContext* c, WORD id, StampBitmap* out) {
  char modulePath[KV_MODULE_PATH_MAX] = {};
  HMODULE module = nullptr;
  if (KVGetModuleName(0, kKeyStampResourceModule, modulePath, JcDataFile(c))) module = LoadLibraryA(modulePath);
  bool ok = false;
  if (module) {
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const BYTE* dib = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    if (dib) ok = ReadDib(dib, SizeofResource(module, found), kBitsAfterTable, out);
    FreeLibrary(module);
  }
  if (!ok) StampLeftOff(c);
  return ok;
}

// The top left of a stamp of w x h on a printable area of W x H: by its
// position code, then moved by its offset (in 1/10000 of the area on an
// ink-jet printer, else in 1/100).
void Place(const JobContext* c, const SplStampBlock& s, int64_t W, int64_t H, int64_t w, int64_t h, bool textDefault,
           int64_t* x, int64_t* y) {
  int code = s.position;
  if (code < 0 || code > 8) code = textDefault ? 0 : 1;
  static constexpr BYTE kCol[9] = {1, 0, 2, 0, 2, 1, 0, 2, 1};  // 0 left, 1 centre, 2 right
  static constexpr BYTE kRow[9] = {1, 0, 0, 2, 2, 0, 1, 1, 2};
  *x = kCol[code] == 0 ? 0 : kCol[code] == 1 ? (W - w) / 2 : W - w;
  *y = kRow[code] == 0 ? 0 : kRow[code] == 1 ? (H - h) / 2 : H - h;
  if (c->docHeader.Devmode().printMethod == 3) {
    *x += W * s.offsetX / 10000;
    *y += H * s.offsetY / 10000;
  } else {
    *x += W * s.offsetX / 100;
    *y += H * s.offsetY / 100;
  }
}

BYTE Grey(uint32_t r, uint32_t g, uint32_t b) { return static_cast<BYTE>((14 * b + 76 * g + 38 * r) >> 7); }

// Monochrome output: palettes become grey; 16-, 24- and 32-bit bitmaps become
// 8-bit grey (format 3, no palette).
void MakeGrey(StampBitmap* bmp) {
  if (bmp->format <= 2) {
    for (size_t i = 0; i + 4 <= bmp->table.size(); i += 4) {
      BYTE* e = bmp->table.data() + i;
      e[0] = e[1] = e[2] = Grey(e[2], e[1], e[0]);
    }
    return;
  }
  uint32_t masks[3] = {0, 0, 0}, shifts[3] = {0, 0, 0};
  int bytes = bmp->format == 4 ? 2 : bmp->format == 5 ? 3 : 4;
  if (bmp->format == 4 || bmp->format == 7) {
    if (bmp->compression == 3) {
      for (int i = 0; i < 3; ++i) masks[i] = kv::LoadLE32(bmp->table.data() + 4 * i);  // red, green, blue
    } else if (bmp->format == 4) {
      masks[0] = 0x7C00; masks[1] = 0x3E0; masks[2] = 0x1F;
    } else {
      masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF;
    }
    for (int i = 0; i < 3; ++i)
      while (!(masks[i] & 1)) {
        masks[i] >>= 1;
        ++shifts[i];
      }
  }
  uint32_t stride = static_cast<uint32_t>((bmp->width + 3) / 4 * 4);
  std::vector<BYTE> grey(static_cast<size_t>(stride) * bmp->height, 0);
  for (int32_t y = 0; y < bmp->height; ++y) {
    const BYTE* row = bmp->bits.data() + static_cast<size_t>(y) * bmp->stride;
    for (int32_t x = 0; x < bmp->width; ++x) {
      const BYTE* p = row + static_cast<size_t>(x) * bytes;
      uint32_t v = 0, ch[3];
      for (int k = 0; k < bytes; ++k) v |= static_cast<uint32_t>(p[k]) << (8 * k);
      if (bytes == 3) {
        ch[0] = p[2]; ch[1] = p[1]; ch[2] = p[0];
      } else {
        for (int i = 0; i < 3; ++i) ch[i] = ((v >> shifts[i]) & masks[i]) * 255 / masks[i];
      }
      grey[static_cast<size_t>(y) * stride + x] = Grey(ch[0], ch[1], ch[2]);
    }
  }
  bmp->bits.swap(grey);
  bmp->table.clear();
  bmp->format = 3;
  bmp->compression = 0;
  bmp->stride = stride;
}

void DrawBitmapStamp(JobContext* c, const SplStampBlock& s) {
  StampBitmap bmp;
  char path[261];
  std::memcpy(path, s.path, sizeof(s.path));
  path[260] = 0;
  if (s.flags & 0x8) {
    if (!ReadResource(c, static_cast<WORD>(static_cast<BYTE>(s.path[0]) | (static_cast<BYTE>(s.path[1]) << 8)), &bmp))
      return;
  } else if (!ReadBmpFile(c, path, &bmp)) {
    return;
  }
  if (c->renderFlags & JCR_MONO_OUTPUT) MakeGrey(&bmp);
  const int64_t W = c->docHeader.printableWidth, H = c->docHeader.printableHeight;
  int64_t fit = std::min(W * 100 / bmp.width, H * 100 / bmp.height);
  int64_t percent = fit * s.size;
  int64_t w = percent * bmp.width / 10000, h = percent * bmp.height / 10000;
  int64_t x, y;
  Place(c, s, W, H, w, h, false, &x, &y);
  kv::jnl::JnlBitmap part{bmp.format, bmp.compression, bmp.width, bmp.height, bmp.stride,
                          bmp.table.data(), static_cast<uint32_t>(bmp.table.size()),
                          bmp.bits.data(), static_cast<uint32_t>(bmp.bits.size())};
  kv::jnl::JnlVectorSink sink;
  kv::jnl::JnlRect dest{Sat(x), Sat(y), Sat(x + w), Sat(y + h)};
  kv::jnl::JnlRect source{0, 0, bmp.width, bmp.height};
  if (!kv::jnl::WriteBitBlt(sink.sink(), 0x8888, dest, &source, &part, nullptr, nullptr)) {
    c->errorBits |= JCE_MEMORY;
    return;
  }
  JcRecordStatus status;
  auto* o = static_cast<JnlImageObject*>(
      JcMakeObject(c, reinterpret_cast<uintptr_t>(sink.bytes.data()), nullptr, sink.bytes.size(), &status));
  if (o) {
    if (BYTE* payload = o->source.Bytes())
      JcLightenBitmap(payload, o->source.size, static_cast<DWORD>(std::clamp<int>(s.density, 0, 100)),
                      (s.flags & 0x6) != 0, s.color);
    DWORD saved = c->renderFlags;
    c->renderFlags &= ~JCR_BANDED;
    if (!o->Play()) c->errorBits |= JCE_OUTPUT;
    c->renderFlags = saved;
    delete o;
  } else if (status == JcRecordStatus::NoMemory) {
    c->errorBits |= JCE_MEMORY;
  } else {
    StampLeftOff(c);
  }
}

bool PlayTextColour(JobContext* c, DWORD colour) {
  kv::jnl::JnlVectorSink sink;
  if (!kv::jnl::WriteSetTextColor(sink.sink(), colour)) return false;
  return JcPlayRecord(c, sink.bytes.data(), sink.bytes.size());
}

void DrawTextStamp(JobContext* c, const SplStampBlock& s) {
  char text[261];
  std::memcpy(text, s.path, sizeof(s.path));
  text[260] = 0;
  if (!text[0]) return;
  const int64_t W = c->docHeader.printableWidth, H = c->docHeader.printableHeight;
  int64_t target = std::max(W, H) * s.size / 100;
  if (target <= 0 || target > 0x7FFFFFFF) return;
  BYTE set = 0;
  WORD single = 0, dbl = 0;
  DWORD extent = KVGetTextExtent(c->resourceModule, static_cast<WORD>(s.fontId), 0, static_cast<DWORD>(target), text,
                                 &set, &single, &dbl);
  if (!extent) {
    StampLeftOff(c);
    return;
  }
  int64_t w = extent & 0xFFFF, h = extent >> 16;
  int64_t x, y;
  Place(c, s, W, H, w, h, true, &x, &y);
  const double r = s.rotation * 3.14159265358979323846 / 180.0;
  if (s.position == 0 || s.position < 0 || s.position > 8) {
    double a = static_cast<double>(w) / 2, b = static_cast<double>(h) / 2;
    double theta = std::atan2(b, a) - r, rho = std::sqrt(a * a + b * b);
    x += static_cast<int64_t>(a - rho * std::cos(theta));
    y += static_cast<int64_t>(b - rho * std::sin(theta));
  }
  int density = std::clamp<int>(s.density, 0, 100);
  DWORD colour = 0;
  for (int i = 0; i < 3; ++i) {
    int ch = (s.color >> (8 * i)) & 0xFF;
    colour |= static_cast<DWORD>(255 - (255 - ch) * density / 100) << (8 * i);
  }
  if (!PlayTextColour(c, colour)) c->errorBits |= JCE_OUTPUT;
  // One entry per character, a lead byte and its trail byte being one.
  std::vector<kv::jnl::JnlTextChar> chars;
  double px = static_cast<double>(x), py = static_cast<double>(y);
  const BYTE* t = reinterpret_cast<const BYTE*>(text);
  for (size_t i = 0; t[i]; ++i) {
    bool two = JcIsLeadByte(set, t[i]) && t[i + 1];
    uint16_t code = two ? static_cast<uint16_t>((t[i] << 8) | t[i + 1]) : t[i];
    chars.push_back({code, Sat(static_cast<int64_t>(px)), Sat(static_cast<int64_t>(py))});
    DWORD advance = two ? dbl : single;
    if (!advance) {
      char one[3] = {static_cast<char>(t[i]), two ? static_cast<char>(t[i + 1]) : '\0', 0};
      advance = KVGetTextExtent(c->resourceModule, static_cast<WORD>(s.fontId), 0, static_cast<DWORD>(target), one,
                                nullptr, nullptr, nullptr) & 0xFFFF;
    }
    px += advance * std::cos(r);
    py -= advance * std::sin(r);
    if (two) ++i;
  }
  kv::jnl::JnlTextOut out{};
  out.font = static_cast<uint16_t>(s.fontId);
  out.background = kv::jnl::JnlRect{Sat(x), Sat(y), Sat(x + w), Sat(y + h)};
  out.charWidth = single;
  out.charHeight = static_cast<int32_t>(h);
  out.style = static_cast<uint8_t>(((s.flags & 0x1) ? 2 : 0) | ((s.flags & 0x2) ? 1 : 0));
  out.orientation = static_cast<uint16_t>(10 * s.rotation);
  out.chars = chars.data();
  out.charCount = static_cast<uint32_t>(chars.size());
  kv::jnl::JnlVectorSink sink;
  if (!kv::jnl::WriteTextOut(sink.sink(), out) ||
      !JcPlayRecord(c, sink.bytes.data(), sink.bytes.size()))
    c->errorBits |= JCE_OUTPUT;
  PlayTextColour(c, 0);
}

}  // namespace

BOOL JcDrawStamp(JobContext* c, PageJournal* j) {
  if (!j || !j->Open() || j->fileSize < sizeof(SplPageHeader)) return TRUE;
  SplStampBlock s;
  std::memcpy(&s, j->view + offsetof(SplPageHeader, stamp), sizeof(s));
  if (s.size != 0 && s.kind == 0) DrawBitmapStamp(c, s);
  else if (s.size != 0 && s.kind == 1) DrawTextStamp(c, s);
  // Stamp on the first page only: later pages carry none (see JcBandReplay).
  c->stampDone = TRUE;
  j->stampOwner = true;
  if (c->docHeader.Devmode().layoutFlags & 0x200) c->renderFlags &= ~JCR_STAMP;
  return TRUE;
}
