// The platform's own text conversions (UTF-8, any supported code page) and
// the process's ANSI and OEM code pages.
//
// System code does not include this header: it is for tests, host
// programs, stand-ins and the platform itself.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/kvstrings.h"

namespace kv {

// Sets the ANSI (CP_ACP) and OEM (CP_OEMCP) code pages of the process.
// Returns false, changing nothing, for a code page that is not supported.
KV_EXPORT bool SetCodePages(UINT acp, UINT oemcp);

// Whether a code page (or CP_ACP / CP_OEMCP) is one that the platform knows.
KV_EXPORT bool IsSupportedCodePage(UINT codePage);

// WCHAR strings to UTF-8 and back. Unpaired surrogates and malformed UTF-8
// become U+FFFD. A null string gives an empty one.
KV_EXPORT std::string WideToUtf8(std::u16string_view wide);
KV_EXPORT std::string WideToUtf8(const WCHAR* wide);
KV_EXPORT std::u16string Utf8ToWide(std::string_view utf8);

// Conversions through any supported code page (CP_ACP included), with the
// rules of MultiByteToWideChar and WideCharToMultiByte.
KV_EXPORT std::u16string MultiByteToWide(UINT codePage, std::string_view text);
KV_EXPORT std::string WideToMultiByte(UINT codePage, std::u16string_view text);

}  // namespace kv
