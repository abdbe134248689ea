// kvdecode: turns the printer bytes of the band-output module into PNG
// pictures of the printed pages, so that a person can see what would print.
//
//   kvdecode [--dots] [--bytes FROM-TO] INPUT.prn OUTPUT-PREFIX
//
// Writes OUTPUT-PREFIX-1.png, OUTPUT-PREFIX-2.png ... one per page (see
// README.md).
#include <cstdio>
#include <string>
#include <cstdint>
#include <vector>

#include "host/common/lastwords.h"
#include "host/common/mistake.h"
#include "host/common/readfile.h"
#include "host/kvdecode/sheetfiles.h"

namespace {

// Reads a file of printer bytes, cuts it to the range asked for, and has WriteSheetFiles make the
// pictures. main settles the whole command line before it reads the input, so a mistake there ends
// with status 2 through Refuse, while a failure to read or decode ends with 1. The names of
// written pictures go to standard output and complaints to standard error, so the list stays
// usable when a later sheet fails.
constexpr char kUsage[] =
    "usage: kvdecode [--dots] [--bytes FROM-TO] INPUT OUTPUT-PREFIX\n"
    "  turns the printer's bytes INPUT (a port file) into one PNG picture a sheet:\n"
    "  OUTPUT-PREFIX-1.png, OUTPUT-PREFIX-2.png ...\n"
    "  The pictures have square pixels at the sheet's smaller resolution (a 1440 x 720 dpi sheet\n"
    "  becomes a 720 x 720 dpi picture), so that they look like the sheet in any viewer, and\n"
    "  carry their dots per inch.\n"
    "  --dots     one picture pixel a printer dot instead (a 1440 x 720 dpi sheet is twice as\n"
    "             wide as it looks, unless the viewer honours the picture's dots per inch)\n"
    "  --bytes FROM-TO  only the bytes from offset FROM up to TO of INPUT: one job of a port file\n"
    "             that holds several (kvprint names them)\n"
    "  --help     this text\n"
    "Exit status: 0 every sheet written, 1 the bytes are damaged (the sheets before the damage\n"
    "are written) or a picture cannot be written, 2 a bad command line.\n";

// "FROM-TO", two decimal offsets with FROM < TO.
bool ParseRange(const std::string& text, uint64_t* from, uint64_t* to) {
  const size_t dash = text.find('-');
  // Both sides of the dash need a character, so "-20" and "10-" fail here; "10-20-30" fails later,
  // since its second number would hold a dash.
  if (dash == std::string::npos || dash == 0 || dash + 1 >= text.size()) return false;
  auto number = [](const std::string& digits, uint64_t* out) {
    // Eighteen digits stay below 10^18, well within 64 bits, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 18) return false;
    *out = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      *out = *out * 10 + uint64_t(c - '0');
    }
    return true;
  };
  // from and to may already be written when this gives false, so the caller must not use them
  // then.
  return number(text.substr(0, dash), from) && number(text.substr(dash + 1), to) && *from < *to;
}

int Refuse(const std::string& what) {
  std::fputs(kv::host::MistakeWords("kvdecode", what, kUsage).c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kv::host::EndInWordsOnUncaughtException("kvdecode");
  bool dots = false, ranged = false;
  uint64_t from = 0, to = 0;
  std::vector<std::string> names;
  // Arguments are taken in order: --help ends the run at once, but a mistake before it is refused
  // first. A lone "-" counts as a name.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--dots") {
      dots = true;
    } else if (a == "--bytes") {
      if (i + 1 >= argc || !ParseRange(argv[i + 1], &from, &to))
        return Refuse("--bytes takes FROM-TO, two byte offsets with FROM before TO");
      ranged = true;
      ++i;
    }
    else if (a.size() > 1 && a[0] == '-') return Refuse("unknown option " + a);
    else names.push_back(a);
  }
  if (names.size() != 2) return Refuse(names.size() < 2 ? "name the input and the output prefix" : "too many names");
  std::string bytes, readError;
  if (!kv::host::ReadWholeFile(names[0], "a file of printer bytes", &bytes, &readError)) {
    std::fprintf(stderr, "kvdecode: %s\n", readError.c_str());
    return 1;
  }
  if (ranged) {
    // ParseRange has made sure that from < to, so this one test also keeps from inside the file.
    // to may equal the size, as it is the offset just after the last byte wanted.
    if (to > bytes.size()) {
      std::fprintf(stderr, "kvdecode: %s has %zu bytes, fewer than --bytes %llu-%llu asks for\n", names[0].c_str(),
                   bytes.size(), static_cast<unsigned long long>(from), static_cast<unsigned long long>(to));
      return 1;
    }
    bytes = bytes.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  }
  kvdecode::SheetFiles files;
  files.prefix = names[1];
  files.dots = dots;
  size_t sheets = 0;
  // Counts the pictures as they are reported, for the wording of the error message below; the
  // flush puts each name out at once, even into a pipe.
  files.written = [&sheets](const std::string& name) {
    std::printf("%s\n", name.c_str());
    std::fflush(stdout);
    ++sheets;
  };
  std::string error;
  const bool ok = kvdecode::WriteSheetFiles(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), files,
                                            &error);
  if (!ok)
    std::fprintf(stderr, "kvdecode: %s: %s%s\n", names[0].c_str(), error.c_str(),
                 sheets == 0   ? ""
                 : sheets == 1 ? "; the sheet before the damage is written"
                               : "; the sheets before the damage are written");
  return ok ? 0 : 1;
}
