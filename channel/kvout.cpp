// The output channel. One source, built twice: with KVOUT_KERNEL it is the
// kernel module kvoutk (pool memory, EngWritePrinter); without, the user-mode
// library kvoutu (global memory, WritePrinter, capture file, framed pages).
#include "contracts/kvout.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#ifdef KVOUT_KERNEL
#include <winddi.h>

#include "common/kvcommon.h"
#else
#include <windows.h>
#include <winspool.h>
#endif

#include "channel/kvout_api.h"

namespace {

#ifdef KVOUT_KERNEL
// Buffers a driver's output and passes it on to the printer. KVOUTStartPrinter makes the channel
// record, which carries its own operations as function pointers; the write calls fill the buffer,
// and a full buffer or a flush sends it through SinkAll to Sink. In the user-mode build Sink may
// divert the bytes to a hook, copy framed data to the capture file, or strip the packet framing
// through KvFramedWalk. A sink failure clears the healthy bit for good, so later writes and
// flushes return 0, but KVOUTEndPrinter must still be called to free the record.
constexpr ULONG kPoolTag = 'D' | ('v' << 8) | ('k' << 16) | ('m' << 24);  // "Dvkm"
constexpr DWORD kBufferSize = KVOUT_KERNEL_BUFFER;
void* Alloc(DWORD size) { return EngAllocMem(FL_ZERO_MEMORY, size, kPoolTag); }
void Free(void* p) { EngFreeMem(p); }
DWORD TextLength(const char* s) { return KVStrlen(s); }
#else
constexpr DWORD kBufferSize = KVOUT_USER_BUFFER;
void* Alloc(DWORD size) { return GlobalAlloc(GPTR, size); }
void Free(void* p) { GlobalFree(p); }
DWORD TextLength(const char* s) { return static_cast<DWORD>(lstrlenA(s)); }
#endif

std::atomic<DWORD> g_spoolType{0xF0000001};

bool Usable(const KVOUTCHNL* c) { return c && (c->state & KVOUT_HEALTHY) && c->buffer; }

// Returns false so that callers can write `return Fail(c)`, which becomes 0 in the DWORD
// functions.
bool Fail(KVOUTCHNL* c) {
  c->state &= ~KVOUT_HEALTHY;
  return false;
}

// In framed mode, whether the bytes so far ended on an item's boundary: no
// packet is owed payload bytes and no packet word or marker is cut. A
// stream that ends otherwise was not framed, and was not passed on whole.
bool FramedWhole(const KVOUTCHNL* c) {
  return !(c->state & KVOUT_FRAMED) || (c->packetLeft == 0 && c->frameCarryCount == 0);
}

#ifndef KVOUT_KERNEL
bool EmitToPrinter(void* context, const BYTE* p, DWORD n, DWORD* written) {
  return WritePrinter(static_cast<KVOUTCHNL*>(context)->hPrinter, const_cast<BYTE*>(p), n, written) != FALSE;
}

// A packet may straddle two buffers, so the walk's position is loaded from the channel and stored
// back after the call, even when the walk fails.
bool FramedWrite(KVOUTCHNL* c, const BYTE* p, DWORD n) {
  KvFrameState state{c->packetLeft, {c->frameCarry[0], c->frameCarry[1], c->frameCarry[2], c->frameCarry[3]},
                     c->frameCarryCount};
  bool ok = KvFramedWalk(&state, p, n, EmitToPrinter, c);
  c->packetLeft = state.packetLeft;
  for (int i = 0; i < 4; ++i) c->frameCarry[i] = state.carry[i];
  c->frameCarryCount = state.carryCount;
  return ok;
}
#endif

// One call of the sink; `written` is what it consumed.
bool Sink(KVOUTCHNL* c, const BYTE* p, DWORD n, DWORD* written) {
  *written = 0;
#ifdef KVOUT_KERNEL
  return EngWritePrinter(c->hPrinter, const_cast<BYTE*>(p), n, written) != FALSE;
#else
  // An installed hook replaces both the capture file and the printer; it needs a non-null context
  // to count as installed.
  if (c->writeHook && c->writeHookContext) return c->writeHook(c->writeHookContext, p, n, written) != FALSE;
  bool captureOk = true;
  if ((c->state & KVOUT_FRAMED) && c->hCapture) {
    DWORD w = 0;
    // The capture file gets the stream as it came, headers and markers included. A failed capture
    // does not keep this chunk from the printer, but it does fail the call.
    captureOk = WriteFile(c->hCapture, p, n, &w, nullptr) && w == n;
  }
  bool printerOk = true;
  // With the printer off, the whole chunk counts as consumed; otherwise SinkAll would take it for
  // a stalled sink. A framed write also keeps this value, since the walk takes all of its input or
  // fails.
  DWORD consumed = n;
  if (!(c->state & KVOUT_PRINTER_ON)) {
    // Nothing goes to the printer.
  } else if (!(c->state & KVOUT_FRAMED)) {
    printerOk = WritePrinter(c->hPrinter, const_cast<BYTE*>(p), n, &consumed) != FALSE;
  } else {
    printerOk = FramedWrite(c, p, n);
  }
  *written = consumed;
  return printerOk && captureOk;
#endif
}

// Hands `n` bytes to the sink until all are taken. A sink that reports
// success but takes nothing is a failure.
bool SinkAll(KVOUTCHNL* c, const BYTE* p, DWORD n) {
  while (n) {
    DWORD written = 0;
    if (!Sink(c, p, n, &written) || written == 0) return false;
    // n is unsigned, so a sink that reports more than it was given would wrap the count and run
    // past the data.
    if (written > n) written = n;
    p += written;
    n -= written;
  }
  return true;
}

// Does no bounds check: the caller must have made sure that n bytes fit behind those already
// buffered.
void Append(KVOUTCHNL* c, const void* data, DWORD n) {
  std::memcpy(c->buffer + c->buffered, data, n);
  c->buffered += n;
}

// Digits come out lowest first and are then reversed. The result has no terminating zero, and the
// do-while makes 0 print as one digit.
void FormatUnsigned(char* out, uint32_t v, int* len) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  *len = 0;
  while (n) out[(*len)++] = digits[--n];
}

// "%T": thousandths in fixed point with at most two decimals.
int FormatThousandths(char* out, int32_t v) {
  if (v == 0) {
    out[0] = '0';
    return 1;
  }
  int len = 0;
  // Widened to 64 bits because the most negative int32_t has no positive counterpart in 32 bits.
  int64_t m = v < 0 ? -static_cast<int64_t>(v) : v;
  int64_t whole = m / 1000;
  // Rounds to hundredths, half up, and a result of 100 carries into the whole part: 1234 gives
  // 1.23, 1996 gives 2, and 500 gives .5 without a leading zero.
  int64_t h = ((m % 1000) + 5) / 10;
  if (h == 100) {
    ++whole;
    h = 0;
  }
  if (v < 0) out[len++] = '-';
  if (whole) {
    int n;
    FormatUnsigned(out + len, static_cast<uint32_t>(whole), &n);
    len += n;
  }
  if (h) {
    out[len++] = '.';
    out[len++] = static_cast<char>('0' + h / 10);
    if (h % 10) out[len++] = static_cast<char>('0' + h % 10);
  }
  return len;
}

}  // namespace

// Returns false as soon as emit fails or takes nothing; the state then counts only the payload
// bytes that were really emitted. For the input 03 80 a b c the header is 0x8003, its low 15 bits
// give 3, and a b c is emitted.
bool KvFramedWalk(KvFrameState* st, const BYTE* p, DWORD n, KvFrameEmit emit, void* context) {
  DWORD pos = 0;
  while (pos < n) {
    if (st->packetLeft) {
      DWORD take = st->packetLeft < n - pos ? st->packetLeft : n - pos;
      DWORD written = 0;
      if (!emit(context, p + pos, take, &written) || written == 0) return false;
      if (written > take) written = take;
      st->packetLeft -= written;
      pos += written;
      continue;
    }
    st->carry[st->carryCount++] = p[pos++];
    if (st->carryCount < 2) continue;
    // Two zero bytes cannot be told from a whole marker yet, so the carry is kept until the fourth
    // byte arrives, possibly in a later call.
    if (st->carry[0] == 0 && st->carry[1] == 0) {
      if (st->carryCount == 4) st->carryCount = 0;  // a whole marker, skipped
      continue;
    }
    st->packetLeft = static_cast<DWORD>(st->carry[0] | (st->carry[1] << 8)) & 0x7FFF;
    st->carryCount = 0;
  }
  return true;
}

extern "C" {

SHORT KVOUTStartPrinter(const KVOUTREQ* request, KVOUTCHNL** channel) {
  if (!request || !request->hPrinter) return KVOUT_NO_PRINTER;
  if (!channel) return KVOUT_NO_PRINTER;
  // The memory comes zeroed, and the hook, the capture handle and the framing fields rely on that,
  // since nothing below sets them.
  KVOUTCHNL* c = static_cast<KVOUTCHNL*>(Alloc(sizeof(KVOUTCHNL)));
  if (!c) return KVOUT_NO_MEMORY;
  c->buffer = static_cast<BYTE*>(Alloc(kBufferSize));
  if (!c->buffer) {
    Free(c);
    return KVOUT_NO_MEMORY;
  }
  c->hPrinter = request->hPrinter;
  c->bufferSize = kBufferSize;
  c->buffered = 0;
  c->state = KVOUT_HEALTHY;
#ifndef KVOUT_KERNEL
  if (request->flags & KVOUTREQ_PRINTER) c->state |= KVOUT_PRINTER_ON;
  if (request->flags & KVOUTREQ_FRAMED) c->state |= KVOUT_FRAMED;
#endif
  c->KVOUTStartPrinter = KVOUTStartPrinter;
  c->KVOUTEndPrinter = KVOUTEndPrinter;
  c->KVOUTAbortPrinter = KVOUTAbortPrinter;
  c->KVOUTWriteBYTE = KVOUTWriteBYTE;
  c->KVOUTWriteStr = KVOUTWriteStr;
  c->KVOUTWriteChar = KVOUTWriteChar;
  c->KVOUTPrintf = KVOUTPrintf;
  c->KVOUTFlushPrinter = KVOUTFlushPrinter;
  c->KVOUTStartPhyPage = KVOUTStartPhyPage;
  c->KVOUTEndPhyPage = KVOUTEndPhyPage;
  *channel = c;
  return KVOUT_OK;
}

SHORT KVOUTEndPrinter(KVOUTCHNL* c) {
  if (!c) return KVOUT_END_FAILED;
  // The flush must come before the framing test, because bytes still buffered may complete the
  // last packet. The memory is freed whatever the result, so the pointer is dead after this call.
  bool ok = KVOUTFlushPrinter(c) != 0 && FramedWhole(c);
  if (c->buffer) Free(c->buffer);
  Free(c);
  return ok ? KVOUT_OK : KVOUT_END_FAILED;
}

SHORT KVOUTAbortPrinter(KVOUTCHNL* c) { return KVOUTEndPrinter(c); }

DWORD KVOUTFlushPrinter(KVOUTCHNL* c) {
  if (!Usable(c)) return 0;
  if (c->buffered && !SinkAll(c, c->buffer, c->buffered)) return Fail(c);
  c->buffered = 0;
  return 1;
}

DWORD KVOUTWriteBYTE(KVOUTCHNL* c, const void* data, DWORD n) {
  if (!Usable(c)) return 0;
  if (n == 0) return 1;
  if (!data) return 0;
  // The comparison is strict: with 4 bytes free, 3 are appended, while 4 first drain the buffer.
  // Data as large as the whole buffer bypasses the append altogether.
  if (c->bufferSize - c->buffered > n) {
    Append(c, data, n);
    return 1;
  }
  if (c->buffered && !SinkAll(c, c->buffer, c->buffered)) return Fail(c);
  c->buffered = 0;
  if (c->bufferSize > n) {
    Append(c, data, n);
    return 1;
  }
  const BYTE* p = static_cast<const BYTE*>(data);
#ifdef KVOUT_KERNEL
  // The engine takes the data from the channel's own buffer, a buffer at a time.
  while (n) {
    DWORD take = n < c->bufferSize ? n : c->bufferSize;
    std::memcpy(c->buffer, p, take);
    if (!SinkAll(c, c->buffer, take)) return Fail(c);
    p += take;
    n -= take;
  }
#else
  if (!SinkAll(c, p, n)) return Fail(c);
#endif
  return 1;
}

DWORD KVOUTWriteStr(KVOUTCHNL* c, const char* text) {
  if (!Usable(c) || !text) return 0;
  DWORD n = TextLength(text);
  if (n == 0) return 1;
  return KVOUTWriteBYTE(c, text, n);
}

DWORD KVOUTWriteChar(KVOUTCHNL* c, DWORD byte) {
  if (!Usable(c)) return 0;
  // This call may fill the buffer to its last byte; the drain then waits for the next write or
  // flush.
  if (c->buffered >= c->bufferSize) {
    if (!SinkAll(c, c->buffer, c->buffered)) return Fail(c);
    c->buffered = 0;
  }
  c->buffer[c->buffered++] = static_cast<BYTE>(byte);
  return 1;
}

DWORD KVOUTPrintf(KVOUTCHNL* c, const char* format, ...) {
  if (!Usable(c) || !format) return 0;
  va_list args;
  va_start(args, format);
  // Holds a sign and ten digits with room to spare; %s goes straight to the channel and has no
  // such limit.
  char text[24];
  for (const char* f = format; *f;) {
    if (*f != '%') {
      KVOUTWriteChar(c, static_cast<BYTE>(*f++));
      continue;
    }
    ++f;
    if (!*f) break;  // a '%' at the very end ends the output
    int len = 0;
    switch (*f) {
      case 'd': {
        // Only the low 16 bits count: 70000 prints as 4464.
        int16_t v = static_cast<int16_t>(va_arg(args, int));
        int32_t w = v;
        if (w < 0) text[len++] = '-';
        int n;
        FormatUnsigned(text + len, static_cast<uint32_t>(w < 0 ? -w : w), &n);
        len += n;
        ++f;
        break;
      }
      case 'u': {
        // The length letter follows the u, so 65537 prints as 1 with %u and in full with %ul.
        if (f[1] == 'l') {
          FormatUnsigned(text, va_arg(args, uint32_t), &len);
          f += 2;
        } else {
          FormatUnsigned(text, static_cast<uint16_t>(va_arg(args, unsigned)), &len);
          ++f;
        }
        break;
      }
      case 'l': {
        int32_t v = va_arg(args, int32_t);
        if (v < 0) text[len++] = '-';
        int n;
        FormatUnsigned(text + len, v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v), &n);
        len += n;
        ++f;
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s) KVOUTWriteStr(c, s);
        ++f;
        break;
      }
      case 'c':
        text[len++] = static_cast<char>(va_arg(args, int));
        ++f;
        break;
      case 'T':
        len = FormatThousandths(text, va_arg(args, int32_t));
        ++f;
        break;
      case '%':
        text[len++] = '%';
        ++f;
        break;
      default:
        ++f;  // unknown directive: dropped, no argument consumed
        break;
    }
    for (int i = 0; i < len; ++i) KVOUTWriteChar(c, static_cast<BYTE>(text[i]));
  }
  va_end(args);
  // Results of the single writes are ignored above because a sink failure stays recorded in the
  // channel's state.
  return Usable(c) ? 1 : 0;
}

DWORD KVOUTStartPhyPage(KVOUTCHNL* c) {
  // Framing is decided when bytes reach the sink, so whatever was buffered before the page must
  // leave first, under the old mode.
  if (!KVOUTFlushPrinter(c)) return 0;
  c->state |= KVOUT_FRAMED;
  c->packetLeft = 0;
  c->frameCarryCount = 0;
  return 1;
}

DWORD KVOUTEndPhyPage(KVOUTCHNL* c) {
  // Flushed while the framed bit is still set, so that the page's last bytes are unpacked too. A
  // page that stops inside a packet fails the channel.
  if (!KVOUTFlushPrinter(c)) return 0;
  if (!FramedWhole(c)) return Fail(c);
  c->state &= ~KVOUT_FRAMED;
  c->packetLeft = 0;
  c->frameCarryCount = 0;
  return 1;
}

DWORD KVOUTSetSpoolType(DWORD spoolType) {
  // Any value other than 0xF0000002 is stored as 0xF0000001, and the call still reports success.
  g_spoolType.store(spoolType == 0xF0000002 ? 0xF0000002 : 0xF0000001);
  return 1;
}

}  // extern "C"

DWORD KvOutSpoolType() { return g_spoolType.load(); }
