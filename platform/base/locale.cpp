// Language, locale information and the reported system version.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/kvconvert.h"
#include "platform/base/kvstrings.h"
#include "platform/base/kvtime.h"
#include "platform/base/kvtime_control.h"

namespace {

// Answers questions about language, locale and system version from a constant table and two
// mutex-guarded settings records instead of from the host. A locale query resolves its LCID to a
// language, finds the table row, renders the item as narrow text and hands it to one shared
// routine for copying or measuring; the wide call converts the text first. Version queries fill
// the caller's record from the second settings record. The kv::locale and kv::version functions
// change these settings, and later queries see the change.
struct Language {
  LANGID id;
  const char* name;     // LOCALE_SLANGUAGE
  const char* english;  // LOCALE_SENGLANGUAGE
  const char* abbrev;   // LOCALE_SABBREVLANGNAME
  const char* country;  // LOCALE_SCOUNTRY, LOCALE_SENGCOUNTRY
  const char* iso639;
  const char* iso3166;
  int countryCode;      // LOCALE_ICOUNTRY
  int measure;          // LOCALE_IMEASURE: 0 metric, 1 US
  int ansiCodePage;
  int oemCodePage;
};

// The wide query decodes these strings as code page 1252, so new rows must keep to text that reads
// correctly there. Ids must be unique, because the search stops at the first match.
const Language kLanguages[] = {
    {0x0409, "English (United States)", "English", "ENU", "United States", "en", "US", 1, 1, 1252, 437},
    {0x0809, "English (United Kingdom)", "English", "ENG", "United Kingdom", "en", "GB", 44, 0, 1252, 850},
    {0x0407, "German (Germany)", "German", "DEU", "Germany", "de", "DE", 49, 0, 1252, 850},
    {0x040C, "French (France)", "French", "FRA", "France", "fr", "FR", 33, 0, 1252, 850},
    {0x0410, "Italian (Italy)", "Italian", "ITA", "Italy", "it", "IT", 39, 0, 1252, 850},
    {0x040A, "Spanish (Traditional Sort)", "Spanish", "ESP", "Spain", "es", "ES", 34, 0, 1252, 850},
    {0x0C0A, "Spanish (International Sort)", "Spanish", "ESN", "Spain", "es", "ES", 34, 0, 1252, 850},
    {0x0413, "Dutch (Netherlands)", "Dutch", "NLD", "Netherlands", "nl", "NL", 31, 0, 1252, 850},
    {0x0416, "Portuguese (Brazil)", "Portuguese", "PTB", "Brazil", "pt", "BR", 55, 0, 1252, 850},
    {0x0411, "Japanese", "Japanese", "JPN", "Japan", "ja", "JP", 81, 0, 932, 932},
    {0x0804, "Chinese (PRC)", "Chinese", "CHS", "People's Republic of China", "zh", "CN", 86, 0, 936, 936},
    {0x0404, "Chinese (Taiwan)", "Chinese", "CHT", "Taiwan", "zh", "TW", 886, 0, 950, 950},
    {0x0412, "Korean", "Korean", "KOR", "Korea", "ko", "KR", 82, 0, 949, 949},
};

// Compares the whole id, sublanguage included, so 0x0407 is found but a bare primary language
// 0x0007 is not. The result points into constant data and stays valid without a lock.
const Language* Find(LANGID id) {
  for (const Language& l : kLanguages)
    if (l.id == id) return &l;
  return nullptr;
}

// mu guards the three settings; hold it for reads as well as writes.
struct LocaleState {
  std::mutex mu;
  LANGID user = 0x0409;
  LANGID system = 0x0409;
  int measure = -1;  // -1: the language's own
};

// Created on first use and not destroyed, so code that runs during process exit can still call in.
LocaleState& Locale() {
  static LocaleState* state = new LocaleState;  // lives as long as the process
  return *state;
}

struct VersionState {
  std::mutex mu;
  DWORD major = 5, minor = 0, build = 2195, platform = VER_PLATFORM_WIN32_NT;
  std::string servicePack;
};

VersionState& Version() {
  static VersionState* state = new VersionState;  // lives as long as the process
  return *state;
}

// The value of one locale item as narrow text; false for an unknown item.
bool LocaleValue(LCID lcid, LCTYPE type, std::string& value, DWORD& error) {
  LocaleState& s = Locale();
  LANGID lang;
  int measure;
  {
    // Takes a snapshot under the lock. The table lookup and formatting below need no lock, as they
    // touch only locals and constant data.
    std::lock_guard<std::mutex> lock(s.mu);
    lang = LANGIDFROMLCID(lcid);
    bool user = lang == LANG_USER_DEFAULT || lang == LANG_NEUTRAL;
    if (user) lang = s.user;
    else if (lang == LANG_SYSTEM_DEFAULT) lang = s.system;
    // The measure override applies only when the caller asked for the user default. After
    // SetMeasure(0) with US English, the default locale reports 0, but an explicit 0x0409 still
    // reports the table's 1.
    measure = user && !(type & LOCALE_NOUSEROVERRIDE) ? s.measure : -1;
  }
  const Language* l = Find(lang);
  if (!l) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  char buf[16];
  // The two modifier flags are removed so that the switch sees the bare item number.
  switch (type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP)) {
    case LOCALE_ILANGUAGE:
    case LOCALE_IDEFAULTLANGUAGE:
      // Four lower-case hex digits with leading zeros, such as 040c for French.
      std::snprintf(buf, sizeof buf, "%04x", unsigned(l->id));
      value = buf;
      return true;
    case LOCALE_SLANGUAGE: value = l->name; return true;
    case LOCALE_SENGLANGUAGE: value = l->english; return true;
    case LOCALE_SABBREVLANGNAME: value = l->abbrev; return true;
    case LOCALE_SCOUNTRY:
    case LOCALE_SENGCOUNTRY: value = l->country; return true;
    case LOCALE_ICOUNTRY:
    case LOCALE_IDEFAULTCOUNTRY: value = std::to_string(l->countryCode); return true;
    case LOCALE_SISO639LANGNAME: value = l->iso639; return true;
    case LOCALE_SISO3166CTRYNAME: value = l->iso3166; return true;
    case LOCALE_IMEASURE: value = std::to_string(measure >= 0 ? measure : l->measure); return true;
    case LOCALE_IDEFAULTANSICODEPAGE: value = std::to_string(l->ansiCodePage); return true;
    case LOCALE_IDEFAULTCODEPAGE: value = std::to_string(l->oemCodePage); return true;
    default:
      error = ERROR_INVALID_FLAGS;
      return false;
  }
}

// Returns lengths in characters with the NUL counted: "English" needs 8. A size of 0 only asks for
// that length, and a buffer that is too small is left untouched.
template <typename C>
int Deliver(const std::basic_string<C>& value, C* out, int cch) {
  int needed = static_cast<int>(value.size()) + 1;
  if (cch < 0 || (cch > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cch == 0) return needed;
  if (cch < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, value.c_str(), size_t(needed) * sizeof(C));
  return needed;
}

// Takes the number out of text such as "Service Pack 4", giving 4. Text of another form, the empty
// default included, gives 0.
WORD ServicePackMajor(const std::string& sp) {
  unsigned n = 0;
  return std::sscanf(sp.c_str(), "Service Pack %u", &n) == 1 ? static_cast<WORD>(n) : 0;
}

}  // namespace

namespace kv::locale {

// Any id is stored. One without a table row makes later queries for the user default fail with
// ERROR_INVALID_PARAMETER.
void SetUserLangID(LANGID lang) {
  std::lock_guard<std::mutex> lock(Locale().mu);
  Locale().user = lang;
}

void SetSystemLangID(LANGID lang) {
  std::lock_guard<std::mutex> lock(Locale().mu);
  Locale().system = lang;
}

// Every negative value is stored as -1, the mark for "use the language's own".
void SetMeasure(int measure) {
  std::lock_guard<std::mutex> lock(Locale().mu);
  Locale().measure = measure < 0 ? -1 : measure;
}

void Reset() {
  std::lock_guard<std::mutex> lock(Locale().mu);
  Locale().user = Locale().system = 0x0409;
  Locale().measure = -1;
}

}  // namespace kv::locale

namespace kv::version {

void Set(DWORD major, DWORD minor, DWORD build, DWORD platform, const std::string& servicePack) {
  VersionState& v = Version();
  std::lock_guard<std::mutex> lock(v.mu);
  v.major = major;
  v.minor = minor;
  v.build = build;
  v.platform = platform;
  // 127 characters plus the NUL fill the 128-element text field of the version records.
  v.servicePack = servicePack.substr(0, 127);
}

// Set takes the mutex itself, so this must not be called with it held.
void Reset() { Set(5, 0, 2195, VER_PLATFORM_WIN32_NT, std::string()); }

}  // namespace kv::version

KVAPI LANGID WINAPI GetUserDefaultLangID(void) {
  std::lock_guard<std::mutex> lock(Locale().mu);
  return Locale().user;
}

KVAPI LANGID WINAPI GetSystemDefaultLangID(void) {
  std::lock_guard<std::mutex> lock(Locale().mu);
  return Locale().system;
}

KVAPI LCID WINAPI GetUserDefaultLCID(void) { return MAKELCID(GetUserDefaultLangID(), SORT_DEFAULT); }
KVAPI LCID WINAPI GetSystemDefaultLCID(void) { return MAKELCID(GetSystemDefaultLangID(), SORT_DEFAULT); }
// There is no separate locale per thread; this follows the user default.
KVAPI LCID WINAPI GetThreadLocale(void) { return GetUserDefaultLCID(); }

// The parameter Locale hides the function of the same name in this body.
KVAPI int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  std::string value;
  DWORD error = 0;
  if (!LocaleValue(Locale, LCType, value, error)) {
    SetLastError(error);
    return 0;
  }
  return Deliver(value, lpLCData, cchData);
}

KVAPI int WINAPI GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
  std::string value;
  DWORD error = 0;
  if (!LocaleValue(Locale, LCType, value, error)) {
    SetLastError(error);
    return 0;
  }
  // The fixed 1252 keeps the result independent of the current ANSI code page. The length is
  // counted after conversion.
  return Deliver(kv::MultiByteToWide(1252, value), lpLCData, cchData);
}

namespace {

// The caller's size field selects the short or the extended record; any other size is refused
// before anything is written.
template <typename Info, typename InfoEx, typename C>
BOOL FillVersion(Info* info, C* csd) {
  if (!info || (info->dwOSVersionInfoSize != sizeof(Info) && info->dwOSVersionInfoSize != sizeof(InfoEx))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  VersionState& v = Version();
  std::lock_guard<std::mutex> lock(v.mu);
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = v.platform;
  size_t i = 0;
  for (; i < v.servicePack.size() && i < 127; ++i) csd[i] = static_cast<C>(static_cast<unsigned char>(v.servicePack[i]));
  // Clears the rest of the field, which also supplies the terminator.
  for (; i < 128; ++i) csd[i] = 0;
  // The extended members are written only when the caller declared room for them. The cast relies
  // on the extended record beginning with the members of the short one.
  if (info->dwOSVersionInfoSize == sizeof(InfoEx)) {
    auto* ex = reinterpret_cast<InfoEx*>(info);
    ex->wServicePackMajor = ServicePackMajor(v.servicePack);
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return TRUE;
}

}  // namespace

KVAPI BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  // The null test comes first so that no member address is formed from a null pointer; FillVersion
  // then reports the error.
  return FillVersion<OSVERSIONINFOA, OSVERSIONINFOEXA>(lpVersionInformation,
                                                       lpVersionInformation ? lpVersionInformation->szCSDVersion : nullptr);
}

KVAPI BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  return FillVersion<OSVERSIONINFOW, OSVERSIONINFOEXW>(lpVersionInformation,
                                                       lpVersionInformation ? lpVersionInformation->szCSDVersion : nullptr);
}

KVAPI DWORD WINAPI GetVersion(void) {
  VersionState& v = Version();
  std::lock_guard<std::mutex> lock(v.mu);
  // Major goes in the low byte, minor in the next, build in the high word. Version 5.0 build 2195
  // gives 0x08930005.
  DWORD value = (v.major & 0xFF) | ((v.minor & 0xFF) << 8) | ((v.build & 0x7FFF) << 16);
  // The top bit marks a platform other than NT, which is why the build is masked to 15 bits above.
  if (v.platform != VER_PLATFORM_WIN32_NT) value |= 0x80000000u;
  return value;
}
