// Code pages of the engine: the current OEM and ANSI pages and the
// conversions between Unicode and the ANSI page.
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/base/kvconvert.h"
#include "platform/base/kvstrings.h"
#include "platform/engine/engobj.h"
#include "platform/engine/kvengine_control.h"

namespace kv::engine {
namespace {
// The engine's code pages are the process's.
struct Pages {
  operator USHORT() const { return static_cast<USHORT>(ansi ? GetACP() : GetOEMCP()); }
  bool ansi;
};
const Pages g_oem{false};
const Pages g_ansi{true};

std::string IconvName(USHORT cp) { return "CP" + std::to_string(cp); }
}  // namespace

void SetCurrentCodePages(USHORT oem, USHORT ansi) { kv::SetCodePages(ansi, oem); }

}  // namespace kv::engine

using namespace kv::engine;

KVAPI void WINAPI EngGetCurrentCodePage(PUSHORT OemCodePage, PUSHORT AnsiCodePage) {
  if (OemCodePage) *OemCodePage = g_oem;
  if (AnsiCodePage) *AnsiCodePage = g_ansi;
}

KVAPI void WINAPI EngMultiByteToUnicodeN(LPWSTR UnicodeString, ULONG MaxBytesInUnicodeString,
                                         PULONG BytesInUnicodeString, PCHAR MultiByteString,
                                         ULONG BytesInMultiByteString) {
  ULONG written = 0;
  if (UnicodeString && MultiByteString) {
    iconv_t cd = iconv_open("UTF-16LE", IconvName(g_ansi).c_str());
    char* in = MultiByteString;
    size_t inLeft = BytesInMultiByteString;
    char* out = reinterpret_cast<char*>(UnicodeString);
    size_t outLeft = MaxBytesInUnicodeString & ~1u;
    while (inLeft > 0 && outLeft >= 2) {
      if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without a converter each byte stands for the character of its value.
        WCHAR c = static_cast<BYTE>(*in);
        std::memcpy(out, &c, 2);
        in++, inLeft--, out += 2, outLeft -= 2;
        continue;
      }
      size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) break;
      // A byte the page does not define (or a lead byte without its trail
      // byte) stands for the character of its value.
      WCHAR c = static_cast<BYTE>(*in);
      std::memcpy(out, &c, 2);
      in++, inLeft--, out += 2, outLeft -= 2;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    written = static_cast<ULONG>(out - reinterpret_cast<char*>(UnicodeString));
  }
  if (BytesInUnicodeString) *BytesInUnicodeString = written;
}

KVAPI void WINAPI EngUnicodeToMultiByteN(PCHAR MultiByteString, ULONG MaxBytesInMultiByteString,
                                         PULONG BytesInMultiByteString, PWSTR UnicodeString,
                                         ULONG BytesInUnicodeString) {
  ULONG written = 0;
  if (MultiByteString && UnicodeString) {
    iconv_t cd = iconv_open(IconvName(g_ansi).c_str(), "UTF-16LE");
    char* in = reinterpret_cast<char*>(UnicodeString);
    size_t inLeft = BytesInUnicodeString & ~1u;
    char* out = MultiByteString;
    size_t outLeft = MaxBytesInMultiByteString;
    while (inLeft >= 2 && outLeft > 0) {
      if (cd == reinterpret_cast<iconv_t>(-1)) {
        WCHAR c;
        std::memcpy(&c, in, 2);
        *out = c < 0x100 ? static_cast<char>(c) : '?';
        in += 2, inLeft -= 2, out++, outLeft--;
        continue;
      }
      size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) break;
      if (errno == EINVAL && inLeft == 2) {
        // A lone high surrogate at the end.
        *out++ = '?', outLeft--;
        in += 2, inLeft = 0;
        break;
      }
      // A character the page cannot hold becomes the default character; the
      // bytes that code page 1252 leaves undefined go back to themselves.
      WCHAR c;
      std::memcpy(&c, in, 2);
      bool undefined1252 = g_ansi == 1252 && (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D);
      *out++ = undefined1252 ? static_cast<char>(c) : '?', outLeft--;
      size_t skip = (c >= 0xD800 && c < 0xDC00 && inLeft >= 4) ? 4 : 2;
      in += skip, inLeft -= skip;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    written = static_cast<ULONG>(out - MultiByteString);
  }
  if (BytesInMultiByteString) *BytesInMultiByteString = written;
}
