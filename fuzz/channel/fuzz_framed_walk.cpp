// Fuzz target: the framed packet walk of the output channel, fed the input
// in cuts chosen by its first byte, against a plain whole-buffer parse.
#include <cstddef>
#include <cstdint>
#include <string>

#include "channel/kvout_api.h"

namespace {

bool Append(void* context, const BYTE* data, DWORD count, DWORD* written) {
  // Take at most 5 bytes a call, to exercise partial writes.
  DWORD take = count < 5 ? count : 5;
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), take);
  *written = take;
  return true;
}

std::string Reference(const uint8_t* p, size_t n) {
  std::string out;
  size_t pos = 0;
  while (pos + 2 <= n) {
    unsigned header = p[pos] | (p[pos + 1] << 8);
    if (header == 0) {
      pos += 4;
      continue;
    }
    size_t length = header & 0x7FFF;
    pos += 2;
    size_t take = length < n - pos ? length : n - pos;
    out.append(reinterpret_cast<const char*>(p + pos), take);
    pos += take;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = 1 + data[0] % 17;
  const uint8_t* p = data + 1;
  const size_t n = size - 1;
  KvFrameState state{};
  std::string out;
  for (size_t at = 0; at < n; at += step) {
    size_t cut = n - at < step ? n - at : step;
    if (!KvFramedWalk(&state, p + at, static_cast<DWORD>(cut), Append, &out)) __builtin_trap();
  }
  if (out != Reference(p, n)) __builtin_trap();
  return 0;
}
