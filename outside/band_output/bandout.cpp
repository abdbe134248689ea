// The band-output module.
#include "outside/band_output/bandout.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "contracts/kvout.h"
#include "outside/band_output/bandqueue.h"
#include "outside/band_output/inkchain.h"

namespace {

using kvband::Form;
constexpr LONG kMaxResourceNames = 64;

struct Instance {
  PFN_KVOUTWriteBYTE write = nullptr;
  KVOUTCHNL* channel = nullptr;
  WORD xres = 0, yres = 0;
  bool pageOpen = false;
  DWORD pageNumber = 0;
  DWORD width = 0;
  DWORD rowsWritten = 0;
  Form pageForm = Form::kRgb;
  std::vector<uint8_t> buf;
  std::vector<uint8_t> row;
  kvband::InkChain chain;  // open when the job screens into ink planes
  // With more than one processor the ink bands are screened on the band
  // thread while the caller renders the next band (declared after the
  // chain: it stops before the chain closes).
  kvband::BandQueue queue;
  bool dropQueued = false;  // a queued band failed: the bands behind it are not written
  // A cancelled page: the caller still hands on the rest of its bands (the
  // job control goes on asking the page module for them); they belong to
  // no page. A band that starts at or above the last one begins the next.
  bool dropping = false;
  LONG droppedTop = 0;
  LONG lastTop = 0;  // of the last band of the open page
  // The closing document of a two-sided job: its blank pages only mark the
  // job's end, and feed no sheet.
  bool closing = false;
};

// Extended option bits of the print structure: a two-sided job, and the
// closing document the spooler side sends after its second pass.
constexpr DWORD kExTwoSided = 0x1000;
constexpr DWORD kExClosingDoc = 0x8000;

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
  in.pageForm = in.chain.IsOpen() && in.chain.StartPage(LONG(width)) ? in.chain.form() : Form::kRgb;
  Put16(in.buf, WORD(in.pageForm));
}

// An ink-form band appended to `out`: per ink plane, per row, a packed row
// of dots.
void AppendInkBand(std::vector<uint8_t>& out, Form form, const kvband::ScreenedRows& rows) {
  out.insert(out.end(), {'B', 'D'});
  Put32(out, DWORD(rows.first));
  Put16(out, DWORD(rows.count));
  for (int p = 0; p < kvband::PlanesOf(form); ++p)
    for (int32_t r = 0; r < rows.count; ++r) {
      const size_t at = out.size();
      Put32(out, 0);
      kvband::PackBits(rows.planes + size_t(p) * rows.planeStep + size_t(r) * rows.rowBytes, rows.rowBytes, out);
      const uint32_t n = uint32_t(out.size() - at - 4);
      for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(n >> (8 * i));
    }
}

// The caller's own sink: the rows go into the instance's buffer.
kvband::RowSink InkSink(Instance& in) {
  return [&in](const kvband::ScreenedRows& rows) {
    AppendInkBand(in.buf, in.pageForm, rows);
    in.rowsWritten = std::max(in.rowsWritten, DWORD(rows.first + rows.count));
    return true;
  };
}

// A job of the band thread: the rows go into the job's bytes.
void RunJob(Instance& in, kvband::BandJob& job) {
  auto sink = [&in, &job](const kvband::ScreenedRows& rows) {
    AppendInkBand(job.bytes, in.pageForm, rows);
    job.rowsEnd = std::max(job.rowsEnd, rows.first + rows.count);
    return true;
  };
  switch (job.kind) {
    case kvband::BandJob::Kind::kRows:
      job.ok = in.chain.Rows(job.pixels.data(), job.stride, job.first, job.count, sink);
      break;
    case kvband::BandJob::Kind::kHandOn: job.ok = in.chain.HandOn(sink); break;
    case kvband::BandJob::Kind::kFinish: job.ok = in.chain.Finish(sink); break;
  }
}

// A finished job back on the caller's thread, in the order given: its bytes
// go to the channel, unless it or a band before it failed.
bool HandBack(Instance& in, kvband::BandJob& job) {
  if (!job.ok) in.dropQueued = true;
  if (in.dropQueued || !Flush(in)) return false;
  in.rowsWritten = std::max(in.rowsWritten, DWORD(job.rowsEnd));
  return job.bytes.empty() || in.write(in.channel, job.bytes.data(), DWORD(job.bytes.size())) != 0;
}

kvband::BandQueue::HandBack HandBackTo(Instance& in) {
  return [&in](kvband::BandJob& job) { return HandBack(in, job); };
}

// Waits for every queued band; with `drop` their bytes are not written.
bool DrainQueue(Instance& in, bool drop) {
  if (drop) in.dropQueued = true;
  const bool ok = in.queue.Collect(HandBackTo(in), true);
  in.dropQueued = false;
  return ok;
}

// The chain's hand-on or page end, on the band thread after the bands
// queued (their bytes written) or on the caller's.
bool EndChain(Instance& in, kvband::BandJob::Kind kind) {
  if (!in.queue.running())
    return kind == kvband::BandJob::Kind::kFinish ? in.chain.Finish(InkSink(in)) : in.chain.HandOn(InkSink(in));
  bool ok = true;
  in.queue.Next(HandBackTo(in), &ok).kind = kind;
  in.queue.Submit();
  return DrainQueue(in, !ok) && ok;
}

// The band's rows go to the band thread; what failed in a band queued
// before fails this call, and the bands queued behind that one are dropped
// (the caller stops the page at a failing band, as it would have had the
// band failed in its own call).
LONG QueueBand(Instance& in, const BYTE* src, size_t stride, int32_t first, int32_t count) {
  const auto back = HandBackTo(in);
  bool ok = in.queue.Collect(back, false);
  kvband::BandJob* job = ok ? &in.queue.Next(back, &ok) : nullptr;
  if (!ok) {
    DrainQueue(in, true);
    return -1;
  }
  const size_t rowBytes = size_t(in.width) * 4;
  job->first = first;
  job->count = count;
  job->stride = rowBytes;
  job->pixels.resize(rowBytes * size_t(count));
  for (int32_t r = 0; r < count; ++r)
    std::memcpy(job->pixels.data() + size_t(r) * rowBytes, src + size_t(r) * stride, rowBytes);
  in.queue.Submit();
  return 0;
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
  kvband::JobSetup job;
  if (auto* prt = static_cast<tagPRTSTRUCT3*>(printStruct)) {
    in->xres = WORD(std::clamp<LONG>(prt->resolutionX, 0, 0xFFFF));
    in->yres = WORD(std::clamp<LONG>(prt->resolutionY, 0, 0xFFFF));
    job.mediaCode = prt->mediaCode;
    job.htBits = prt->htBits;
    job.blackInk = prt->printFormat == kvband::kPrintFormatBlack;
    in->closing = (prt->exOption & (kExTwoSided | kExClosingDoc)) == (kExTwoSided | kExClosingDoc);
  }
  job.xres = in->xres;
  job.yres = in->yres;
  if (!in->closing && opt->halftoneModule && opt->halftoneModule[0]) {
    std::vector<const char*> tableModules;
    const LONG names = std::clamp<LONG>(opt->resourceCount, 0, kMaxResourceNames);
    for (LONG i = 0; opt->resourceNames && i < names; ++i) tableModules.push_back(opt->resourceNames[i]);
    // Any failure leaves the chain closed: the job prints in the plain form.
    if (in->chain.Open(opt->halftoneModule, tableModules, job) && kvband::Workers::Offered(1) > 0)
      in->queue.Start([in](kvband::BandJob& j) { RunJob(*in, j); }, 3);
  }
  in->buf.insert(in->buf.end(), {'K', 'V', 'R', 'J'});
  Put16(in->buf, 2);
  Put16(in->buf, in->xres);
  Put16(in->buf, in->yres);
  Put16(in->buf, WORD(in->chain.IsOpen() ? in->chain.form() : Form::kRgb));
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
  if (in->closing) return 0;
  if (in->dropping && band->top > in->droppedTop) {
    in->droppedTop = band->top;
    return 0;
  }
  in->dropping = false;
  if (!in->pageOpen) BeginPage(*in, DWORD(width));
  in->lastTop = band->top;
  if (DWORD(width) != in->width) return -1;
  // Rows of this unit that lie on the printed page (engine rows ov .. pageRows - ov).
  const LONG firstRow = band->top;
  const LONG rows = std::min<LONG>(desc->rows, band->bottom - band->top);
  const LONG pageEnd = LONG(std::min<DWORD>(desc->pageRows, 1u << 24)) - ov;
  LONG from = std::max(firstRow, ov), to = std::min(firstRow + rows, pageEnd);
  if (to <= from) return 0;
  const size_t bandStart = in->buf.size();
  if (in->pageForm != Form::kRgb) {
    const BYTE* src = buffer->bits + uint64_t(from - firstRow) * buffer->stride + uint64_t(ov) * 4;
    if (in->queue.running()) return QueueBand(*in, src, buffer->stride, int32_t(from - ov), int32_t(to - from));
    const DWORD rowsBefore = in->rowsWritten;
    if (!in->chain.Rows(src, buffer->stride, int32_t(from - ov), int32_t(to - from), InkSink(*in))) {
      in->buf.resize(bandStart);  // the stream stays whole without this band
      in->rowsWritten = rowsBefore;
      Flush(*in);
      return -1;
    }
    return Flush(*in) ? 0 : -1;
  }
  in->buf.insert(in->buf.end(), {'B', 'D'});
  Put32(in->buf, DWORD(from - ov));
  Put16(in->buf, DWORD(to - from));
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
  in->dropping = false;
  if (!in->pageOpen) return 0;
  // The rows still being screened, and the photo form's last row when it
  // has no pair.
  const bool ok = in->pageForm == Form::kRgb || EndChain(*in, kvband::BandJob::Kind::kFinish);
  in->buf.insert(in->buf.end(), {'E', 'P'});
  Put32(in->buf, in->rowsWritten);
  in->pageOpen = false;
  return Flush(*in) && ok ? 0 : -1;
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
  // The bands given before the cancel are written, as they are screened.
  if (in->pageOpen && in->pageForm != Form::kRgb) EndChain(*in, kvband::BandJob::Kind::kHandOn);
  in->buf.insert(in->buf.end(), {'C', 'X'});
  in->dropping = in->pageOpen;
  in->droppedTop = in->lastTop;
  in->pageOpen = false;
  in->chain.DropPage();
  return Flush(*in) ? 0 : -1;
}

}  // extern "C"

