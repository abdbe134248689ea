// The command line of kvprint and the mapping of the user's settings onto
// the ink-jet devmode.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "host/installer/installer.h"
#include "host/kvprint/kvprint.h"

namespace kv::print {
namespace {

// Accepts only plain decimal digits: a sign, a space or an empty string fails. *out is written
// only on success, so a caller's default survives a refusal. Leading zeros are accepted, so "007"
// gives 7.
bool Number(const std::string& s, int lo, int hi, int* out) {
  // Nine digits is the longest run that must fit an int (999999999 is below 2147483647), so the
  // atoi below cannot overflow whatever the user typed.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  int v = std::atoi(s.c_str());
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool Same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// One paper the user may call by name. ParseArguments goes from name to id, ChoicesOf from id back
// to name, so both directions stay in step through the one table.
struct PaperName {
  const char* name;
  int id;
};
constexpr PaperName kPapers[] = {{"letter", 1}, {"legal", 5}, {"executive", 7}, {"a3", 8}, {"a4", 9},
                                 {"a5", 11},    {"b4", 12},   {"b5", 13},       {"postcard", 43}};

// Compares the tail without regard to case. The length test must come first, since the pointer
// arithmetic would otherwise start before the string when it is shorter than the tail.
bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// Decides by the name alone, without opening the file: "scan.JPG" is an image, and "notes" or
// "notes.xyz" is text. The --text, --image and --drawing options exist to overrule this.
DocKind KindOf(const std::string& path) {
  if (EndsWith(path, ".png") || EndsWith(path, ".jpg") || EndsWith(path, ".jpeg")) return DocKind::kImage;
  if (EndsWith(path, ".kvd")) return DocKind::kDrawing;
  return DocKind::kText;
}

// The separator goes in only once something has been written, so no comma leads the list. An empty
// list reads "none", which keeps the error messages and the usage text whole sentences.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out.empty() ? "none" : out;
}

// The name field may fill all its bytes and then has no terminator; the extra zero byte in the
// buffer ends the string in that case.
std::string PresetName(const PTR_PRESETSTRUCT& p) {
  char name[sizeof p.Name + 1] = {};
  std::memcpy(name, p.Name, sizeof p.Name);
  return name;
}

std::string Dpi(const tagDATMEDRES& r) { return std::to_string(r.resolutionX) + " x " + std::to_string(r.resolutionY) + " dpi"; }

// The media/resolution record of `media` for the preset in force: the
// preset's own when it is of that media, else one of that media at the
// preset's resolution, else the media's first (and the note says so).
bool TakeMediaRecord(int media, tagKVDEVMODE* dm, tagUIInstanceInfo* data, std::string* note, std::string* error) {
  // Null when the record table is absent or the preset's index lies outside it. The search below
  // then has no resolution to match and can only take the media's first record.
  const tagDATMEDRES* now =
      data->medRes && dm->preset.MedResIndex < data->medResCount ? &data->medRes[dm->preset.MedResIndex] : nullptr;
  // The preset already points at a record of this media: the index stays as it is and no note is
  // written.
  if (now && now->mediaIndex == media) return true;
  // Both stay at -1 until a record is found. `first` is the first record of the media, `same` the
  // first that also has the preset's resolution in both directions.
  int same = -1, first = -1;
  for (int i = 0; data->medRes && i < data->medResCount; ++i) {
    const tagDATMEDRES& r = data->medRes[i];
    if (r.mediaIndex != media) continue;
    if (first < 0) first = i;
    if (same < 0 && now && r.resolutionX == now->resolutionX && r.resolutionY == now->resolutionY) same = i;
  }
  // No record belongs to this media at all. The devmode is still untouched here, as the index is
  // written only after a record has been chosen.
  if (first < 0) {
    *error = "the printer has no resolution for media \"" + MediaName(data, media) + "\"";
    return false;
  }
  const int chosen = same >= 0 ? same : first;
  // The note is for a resolution the user did not ask for. If the preset is at 720 x 720 and the
  // media has only 360 x 360, the note names both; without a valid current record it names only
  // the one chosen.
  if (same < 0 && note) {
    *note = "the printer prints " + MediaName(data, media) + " at " + Dpi(data->medRes[chosen]) +
            (now ? ", not at " + Dpi(*now) : "") + ": the job prints at " + Dpi(data->medRes[chosen]);
  }
  dm->preset.MedResIndex = static_cast<WORD>(chosen);
  return true;
}

}  // namespace

// Looks the name up in the string table of the resource module and falls back in two steps: an
// index outside the table gives "media 12", an entry without a loadable string gives its media id.
// The result is therefore printable even in an error about a bad index.
std::string MediaName(tagUIInstanceInfo* data, int index) {
  char name[64] = {};
  if (!data->media || index < 0 || index >= data->mediaCount) return "media " + std::to_string(index);
  // String ids are the table's nameOffset plus 1100. LoadStringA returns 0 when there is no such
  // string, and it cuts a longer one to the buffer with its terminator.
  if (!data->resModule || LoadStringA(data->resModule, static_cast<UINT>(data->media[index].nameOffset + 1100), name,
                                      sizeof name) <= 0)
    std::snprintf(name, sizeof name, "media id %u", data->media[index].mediaId);
  return name;
}

// Describes the settings as they stand in the devmode, so it should be called after ApplySettings
// when the command line is to be reflected. The resolution is left out if the preset's record
// index is outside the table.
std::string SettingsWords(const tagKVDEVMODE* dm, tagUIInstanceInfo* data) {
  std::string words;
  if (data->medRes && dm->preset.MedResIndex < data->medResCount) {
    const tagDATMEDRES& r = data->medRes[dm->preset.MedResIndex];
    // A poster's tiles print at no more than 360 dpi, whatever the preset
    // says: the words tell the resolution the job really prints at.
    if (dm->layoutMode < 0 && r.resolutionX > 360) {
      // A copy is changed, not the printer's table entry, so the original resolution is still
      // there to be named in the brackets.
      tagDATMEDRES poster = r;
      poster.resolutionX = poster.resolutionY = 360;
      words = MediaName(data, r.mediaIndex) + " at " + Dpi(poster) + " (a poster prints at 360 dpi, not at " + Dpi(r) + ")";
    } else {
      words = MediaName(data, r.mediaIndex) + " at " + Dpi(r);
    }
  }
  // Choosing a media makes the preset a custom one but leaves the old name in the structure. The
  // number is therefore tested before the name is shown.
  const bool custom = dm->preset.PresetNo == KV_PRESET_CUSTOM;
  std::string name = PresetName(dm->preset);
  if (!custom && !name.empty()) words += (words.empty() ? "" : ", ") + std::string("quality preset \"") + name + "\"";
  if (custom) words += (words.empty() ? "" : ", ") + std::string("custom quality");
  // The cast only satisfies KVPublic's parameter; the devmode is read, not changed. dmColor 1 is
  // the monochrome value that ApplySettings writes.
  if (KVPublic(const_cast<tagKVDEVMODE*>(dm))->dmColor == 1) words += ", black ink only";
  return words;
}

// Lists what the printer offers in the form the options accept: a paper by name or id, a quality
// or media led by the index to type. Help and the error messages both draw on it, and a table that
// is absent gives an empty list.
Choices ChoicesOf(tagUIInstanceInfo* data) {
  Choices c;
  for (int i = 0; data->papers && i < data->paperCount; ++i) {
    const int id = data->papers[i].id;
    // The custom size is left out because ApplySettings refuses it as a --paper value.
    if (id == KV_PAPER_CUSTOM) continue;
    // The id stands in for a paper that has no entry in kPapers; --paper takes that number just as
    // well.
    std::string name = std::to_string(id);
    for (const PaperName& p : kPapers)
      if (p.id == id) name = p.name;
    c.papers.push_back(name);
  }
  // The three groups lie one after the other in a single array, so the index shown counts across
  // all of them, as --quality expects.
  const int presets = data->groupCount[0] + data->groupCount[1] + data->groupCount[2];
  for (int i = 0; data->presets && i < presets; ++i) c.qualities.push_back(std::to_string(i) + " " + PresetName(data->presets[i]));
  for (int i = 0; data->media && i < data->mediaCount; ++i) c.media.push_back(std::to_string(i) + " " + MediaName(data, i));
  return c;
}

// A null `choices` means the printer's tables could not be asked because it is not installed; the
// general text is then followed by that explanation instead of the lists.
std::string UsageWith(const Choices* choices, const std::string& printer) {
  std::string text = UsageText();
  if (!choices) {
    text += "The papers, qualities and media are those of the installed printer; \"" + printer +
            "\" is not installed in this root yet (printing installs it).\n";
    return text;
  }
  text += "Printer \"" + printer + "\" has:\n";
  text += "  papers:    " + Join(choices->papers) + "\n";
  text += "  qualities: " + Join(choices->qualities) + "\n";
  text += "  media:     " + Join(choices->media) + "\n";
  return text;
}

// The ranges and defaults are written out by hand here. A limit changed in ParseArguments has to
// be changed in this text too.
const char* UsageText() {
  return "usage: kvprint [options] [FILE | --sample]...\n"
         "  FILE: a PNG or JPEG picture (.png .jpg .jpeg), a drawing (.kvd) or plain text (any other)\n"
         "  --sample              the built-in sample page (the default without files)\n"
         "  --pages N             pages of the built-in sample (1-99, default 1)\n"
         "  --text FILE | --image FILE | --drawing FILE   a file of that kind whatever its name\n"
         "  --root DIR            the system's root folder (default $KV_ROOT)\n"
         "  --printer NAME        printer (default \"KV InkJet\", installed when missing)\n"
         "  --from DIR            printer package folder (repeatable) for the installation\n"
         "  --no-install          fail when the printer is missing instead of installing it\n"
         "  --spool-only          leave the job in the spooler\n"
         "  --title TEXT          document name\n"
         "  --paper NAME|ID       a paper of the printer, by name or id\n"
         "  --orientation portrait|landscape\n"
         "  --copies N            1-9999\n"
         "  --collate | --no-collate\n"
         "  --reverse             print the sheets in reverse order\n"
         "  --nup 1|2|4           pages per sheet\n"
         "  --poster 4|9|16       one page over several sheets\n"
         "  --booklet             fold the sheets into a booklet (two-sided by hand)\n"
         "  --manual-duplex       print both sides, turning the paper by hand\n"
         "  --answer ask|continue|cancel   how the printer's questions (turn the paper over) are\n"
         "                        answered: ask the person at the terminal (the default when the\n"
         "                        input is a terminal), go on (the default otherwise) or cancel\n"
         "  --quality N|NAME      print-quality preset of the printer (index or name)\n"
         "  --media N             media of the printer's media table (index)\n"
         "  --enhance             enhance photographs: the printer's photo-enhance preset for the\n"
         "                        colour and media (after --quality and --media)\n"
         "  --help                this text, with the papers, qualities and media of the printer\n"
         "  Settings not given are the printer's own, as its document properties stored them.\n"
         "Exit status: 0 printed (or spooled with --spool-only), 1 a document, the installation or the\n"
         "printer failed, 2 a bad command line (a paper, quality or media the printer lacks included),\n"
         "3 the job did not print (failed, or cancelled in the spooler or at the printer's question),\n"
         "128 + the signal when interrupted (the job is cancelled).\n";
}

// Collects everything in a local Options and moves it to *out only at the end, so a refused
// command line leaves the caller's options alone and sets *error. Only form and mutual exclusion
// are checked here; whether the printer has a given paper, quality or media is left to
// ApplySettings, which has its tables.
bool ParseArguments(const std::vector<std::string>& args, Options* out, std::string* error) {
  Options o;
  Settings& s = o.settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves the loop's index past it. `a` is bound to the option's own
    // string, so it still names the option afterwards. The next argument is taken even when it
    // starts with a dash: "--title --sample" sets the title to "--sample".
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) {
        *error = "option " + a + " needs a value";
        return false;
      }
      *v = args[++i];
      return true;
    };
    // The value as typed, and what the option takes.
    auto bad = [&](const std::string& v, const char* want) {
      *error = "bad value for " + a + ": \"" + v + "\" (" + want + ")";
      return false;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--sample") {
      o.documents.push_back({DocKind::kSample, ""});
    } else if (a == "--no-install") {
      o.install = false;
    } else if (a == "--spool-only") {
      o.printQueue = false;
    } else if (a == "--collate") {
      // Given and not given are distinct states here: ApplySettings keeps the printer's stored
      // collation unless one of the two options appeared. The later one holds.
      s.collate = true;
    } else if (a == "--no-collate") {
      s.collate = false;
    } else if (a == "--reverse") {
      s.reverse = true;
    } else if (a == "--booklet") {
      s.booklet = true;
    } else if (a == "--manual-duplex") {
      s.manualDuplex = true;
    } else if (a == "--enhance") {
      s.enhance = true;
    } else if (a == "--pages" || a == "--copies" || a == "--nup" || a == "--poster" || a == "--media") {
      if (!value(&v)) return false;
      int n = 0;
      if (a == "--pages") {
        if (!Number(v, 1, 99, &n)) return bad(v, "a number from 1 to 99");
        o.samplePages = n;
        // Remembered apart from the count so that --pages without a sample can be refused after
        // the loop, when all documents are known. The options may thus come in either order.
        o.samplePagesGiven = true;
      } else if (a == "--copies") {
        if (!Number(v, 1, 9999, &n)) return bad(v, "a number from 1 to 9999");
        s.copies = n;
      } else if (a == "--nup") {
        if (!Number(v, 1, 4, &n) || n == 3) return bad(v, "1, 2 or 4");
        s.nup = n;
      } else if (a == "--poster") {
        if (!Number(v, 4, 16, &n) || (n != 4 && n != 9 && n != 16)) return bad(v, "4, 9 or 16");
        s.poster = n;
      } else {
        // The upper bound is only a limit on the form. ApplySettings compares the index with the
        // size of the printer's media table.
        if (!Number(v, 0, 999, &n)) return bad(v, "an index of the printer's media, see --help");
        s.media = n;
      }
    } else if (a == "--quality") {
      if (!value(&v)) return false;
      int n = 0;
      // The last --quality given holds, by index or by name.
      if (Number(v, 0, 999, &n)) {
        // A number from 0 to 999 is taken as an index first, so a preset whose name is such a
        // number cannot be chosen by name.
        s.quality = n;
        s.qualityName.clear();
      } else if (!v.empty() && v.size() < 16) {
        // The index must go back to -1, because ApplySettings looks a name up only while no index
        // is set. Otherwise "--quality 2 --quality draft" would still print with preset 2.
        s.quality = -1;
        s.qualityName = v;
      } else {
        return bad(v, "an index or a name of the printer's qualities, see --help");
      }
    } else if (a == "--paper") {
      if (!value(&v)) return false;
      int n = 0;
      bool found = false;
      for (const PaperName& p : kPapers)
        if (Same(v, p.name)) {
          s.paper = p.id;
          found = true;
        }
      if (!found) {
        // Not a known name, so it must be an id. The bound 0x7FFF (32767) keeps it within the
        // signed 16-bit dmPaperSize it is later stored in.
        if (!Number(v, 1, 0x7FFF, &n)) return bad(v, "a paper name or id of the printer, see --help");
        s.paper = n;
      }
      // The user's own wording is kept for the message of ApplySettings: it says no paper "b4"
      // rather than no paper "12".
      s.paperText = v;
    } else if (a == "--answer") {
      if (!value(&v)) return false;
      if (Same(v, "ask")) o.answer = Answer::kAsk;
      else if (Same(v, "continue")) o.answer = Answer::kContinue;
      else if (Same(v, "cancel")) o.answer = Answer::kCancel;
      else return bad(v, "ask, continue or cancel");
      o.answerChosen = true;
    } else if (a == "--orientation") {
      if (!value(&v)) return false;
      // These are the values dmOrientation takes, 1 for portrait and 2 for landscape;
      // ApplySettings stores them unchanged and reads 0 as not given.
      if (Same(v, "portrait")) s.orientation = 1;
      else if (Same(v, "landscape")) s.orientation = 2;
      else return bad(v, "portrait or landscape");
    } else if (a == "--root" || a == "--printer" || a == "--from" || a == "--title") {
      if (!value(&v)) return false;
      if (v.empty()) return bad(v, a == "--root" ? "a folder" : a == "--from" ? "a package folder" : "not empty");
      // A network printer goes by \\server\printer.
      if (a == "--printer" && v.rfind("\\\\", 0) != 0 && !kv::install::NameProblem("printer", v).empty()) {
        *error = "bad value for --printer: " + kv::install::NameProblem("printer", v);
        return false;
      }
      if (a == "--root") o.root = v;
      else if (a == "--printer") o.printer = v;
      else if (a == "--from") o.packageDirs.push_back(v);
      else o.title = v;
    } else if (a == "--text" || a == "--image" || a == "--drawing") {
      if (!value(&v)) return false;
      if (v.empty()) return bad(v, "a file");
      o.documents.push_back(
          {a == "--text" ? DocKind::kText : a == "--image" ? DocKind::kImage : DocKind::kDrawing, v, true});
    } else if (a == "--") {
      // Everything after "--" is a file, even a name that begins with a dash. The inner loop uses
      // up the arguments, which also ends the outer one.
      for (++i; i < args.size(); ++i) o.documents.push_back({KindOf(args[i]), args[i]});
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option " + a;
      return false;
    } else {
      // A lone "-" lands here as well, since an option needs at least one character after the
      // dash; it is treated as a file of that name.
      o.documents.push_back({KindOf(a), a});
    }
  }
  // An empty list counts as a sample because the built-in page is added for it further down;
  // "kvprint --pages 3" alone is therefore valid.
  const bool sample = o.documents.empty() ||
                      std::any_of(o.documents.begin(), o.documents.end(),
                                  [](const Document& d) { return d.kind == DocKind::kSample; });
  if (o.samplePagesGiven && !sample) {
    *error = "--pages counts the pages of the built-in sample, and no --sample is given: a document prints all its "
             "pages; add --sample to print the sample too, or leave --pages out";
    return false;
  }
  if (o.documents.empty()) o.documents.push_back({DocKind::kSample, ""});
  // Each layout counts as 0 or 1. --nup 1 does not count, being the plain layout, so "--nup 1
  // --booklet" passes while "--nup 2 --booklet" gives 2 and is refused.
  int layouts = (s.nup > 1) + (s.poster > 0) + s.booklet;
  if (layouts > 1) {
    *error = "--nup, --poster and --booklet exclude each other";
    return false;
  }
  // Catches only what the command line itself asks for. Two-sided printing stored in the printer's
  // settings is not known yet and is checked in ApplySettings.
  if (s.reverse && (s.booklet || s.manualDuplex)) {
    *error = std::string("--reverse cannot be combined with ") + (s.booklet ? "--booklet" : "--manual-duplex") +
             ": their sheets must come out in the order they are turned and folded";
    return false;
  }
  if (s.booklet && s.manualDuplex) s.manualDuplex = false;  // a booklet is two-sided anyway
  *out = std::move(o);
  return true;
}

// Writes the given settings over those already in the devmode. The order matters: orientation
// precedes the binding edge, the layout precedes the two sides, and quality, media and enhance
// build on each other. A false return may leave the devmode half changed, for example with the new
// paper but the old quality, so it should not be printed with.
bool ApplySettings(const Settings& s, tagKVDEVMODE* dm, tagUIInstanceInfo* data, std::string* error,
                   std::string* note) {
  DEVMODEW& pub = *KVPublic(dm);
  if (s.paper) {
    int index = -1;
    // The custom size never matches, even if the table holds it, so its id is reported as a paper
    // the printer lacks.
    for (int i = 0; i < data->paperCount; ++i)
      if (data->papers[i].id == s.paper && s.paper != KV_PAPER_CUSTOM) index = i;
    if (index < 0) {
      const std::string typed = s.paperText.empty() ? std::to_string(s.paper) : s.paperText;
      *error = "the printer has no paper \"" + typed + "\" (it has " + Join(ChoicesOf(data).papers) + ")";
      return false;
    }
    const tagDATPAPER& p = data->papers[index];
    pub.dmPaperSize = static_cast<SHORT>(p.id);
    pub.dmFields |= DM_PAPERSIZE;
    // An explicit size stored earlier would contradict the new paper, so it is replaced, but only
    // where one is in force. The table counts in 1/360 inch and the devmode in tenths of a
    // millimetre; adding 180 rounds to the nearest. A length of 4209 gives (4209 * 254 + 180) /
    // 360 = 2970, or 297 mm.
    if (pub.dmFields & DM_PAPERLENGTH) {
      pub.dmPaperLength = static_cast<SHORT>((p.length * 254 + 180) / 360);
      pub.dmPaperWidth = static_cast<SHORT>((p.width * 254 + 180) / 360);
    }
    dm->outputPaper = p.id;
    Get_NewPaper(dm, static_cast<SHORT>(p.id), data);
  }
  // Must be done before the two-sided block, which picks the binding edge from dmOrientation.
  if (s.orientation) {
    pub.dmOrientation = static_cast<SHORT>(s.orientation);
    pub.dmFields |= DM_ORIENTATION;
  }
  // Copies, collation, order, layout and two sides: only what the command
  // line gives changes; the rest stays as the printer's settings have it.
  if (s.copies) {
    pub.dmCopies = static_cast<SHORT>(*s.copies);
    pub.dmFields |= DM_COPIES;
  }
  // --no-collate stores an explicit 0 and marks the field as set, which is different from leaving
  // the stored value.
  if (s.collate) {
    pub.dmCollate = *s.collate ? 1 : 0;
    pub.dmFields |= DM_COLLATE;
  }
  if (s.reverse) dm->sourceOption = 1;
  // --nup 1 enters this block too: it resets the layout to plain and so undoes a stored poster,
  // booklet or several pages per sheet.
  if (s.nup || s.poster || s.booklet) {
    // A layout given replaces the stored one, a stored booklet included
    // (with the two sides it came with).
    dm->layoutMode = 1;
    dm->layoutFlags = 0;
    dm->posterSetting = 0;
    dm->posterFlags = 0;
    if (s.nup == 2) dm->layoutMode = 2;
    if (s.nup == 4) dm->layoutMode = 3;
    if (s.poster) {
      // Posters are the negative modes: -1 for 4 tiles, -2 for 9, -3 for 16. The sign alone is
      // what the other code tests for a poster.
      dm->layoutMode = static_cast<SHORT>(s.poster == 4 ? -1 : s.poster == 9 ? -2 : -3);
      // One bit per tile: 4 tiles give 15, 9 give 511 and 16 give 65535.
      dm->posterSetting = static_cast<LONG>((1u << s.poster) - 1);  // every tile
    }
    // Bit 0 marks a booklet. Its two-sided setting goes with it, but two sides stored without that
    // bit stay in force under --nup.
    if (!s.booklet && (dm->duplexFlags & 1)) {
      dm->duplexFlags &= static_cast<WORD>(~1u);
      pub.dmDuplex = 1;
    }
    // A poster prints on one side.
    if (s.poster) pub.dmDuplex = 1;
    pub.dmFields |= DM_DUPLEX;
  }
  if (s.manualDuplex || s.booklet) {
    // Long-edge binding: the binding edge follows the orientation.
    const bool landscape = pub.dmOrientation == 2;
    pub.dmDuplex = landscape ? 3 : 2;
    dm->bindingEdge = landscape ? 2 : 1;
    if (s.booklet) dm->duplexFlags |= 1;
    pub.dmFields |= DM_DUPLEX;
    // The sheets come out in the order they are turned and folded.
    dm->sourceOption = 0;
    // A stored poster prints on one side only: two sides replace it.
    if (dm->layoutMode < 0) {
      dm->layoutMode = 1;
      dm->posterSetting = 0;
      dm->posterFlags = 0;
    }
  }
  // Tested after the layout block, which may have ended the stored two-sided setting: with a
  // stored booklet, "--reverse --nup 2" is accepted because dmDuplex is 1 by now.
  if (s.reverse && (pub.dmDuplex == 2 || pub.dmDuplex == 3)) {
    *error = std::string("--reverse cannot be combined with the printer's setting to print on both sides") +
             ((dm->duplexFlags & 1) ? " (a booklet)" : "") +
             ": its sheets must come out in the order they are turned and folded";
    return false;
  }
  int presetCount = data->groupCount[0] + data->groupCount[1] + data->groupCount[2];
  int preset = s.quality;
  if (!s.qualityName.empty()) {
    // The first preset of that name wins, ignoring case, as the loop stops once an index is set.
    // An index given on the command line skips the search.
    for (int i = 0; i < presetCount && preset < 0; ++i) {
      char name[17] = {};
      std::memcpy(name, data->presets[i].Name, 16);
      if (strcasecmp(name, s.qualityName.c_str()) == 0) preset = i;
    }
    if (preset < 0) {
      *error = "the printer has no quality preset \"" + s.qualityName + "\" (it has " + Join(ChoicesOf(data).qualities) +
               ")";
      return false;
    }
  }
  // Replaces the whole preset, its media and resolution record included, and derives the group
  // from the position. With group sizes 4, 3 and 2, index 5 is not below 4 but is below 7, so the
  // group is 2. The caller must have checked the index.
  auto takePreset = [&](int index) {
    std::memcpy(&dm->preset, &data->presets[index], sizeof dm->preset);
    dm->presetGroup = index < data->groupCount[0] ? 1 : index < data->groupCount[0] + data->groupCount[1] ? 2 : 3;
  };
  if (preset >= 0) {
    if (preset >= presetCount || !data->presets) {
      *error = "the printer has no quality preset " + std::to_string(preset) + " (it has " +
               Join(ChoicesOf(data).qualities) + ")";
      return false;
    }
    takePreset(preset);
  }
  // Comes after the quality so that the media changes the preset just chosen; the other way round,
  // takePreset would overwrite it.
  if (s.media >= 0) {
    if (s.media >= data->mediaCount) {
      *error = "the printer has no media " + std::to_string(s.media) + " (it has " + Join(ChoicesOf(data).media) + ")";
      return false;
    }
    dm->preset.MediaIndex = static_cast<WORD>(s.media);
    dm->preset.PresetNo = 1000;  // a custom setting
    dm->presetGroup = 0;
    // The media reaches the job through the preset's media/resolution
    // record (the band output's media code and the colour tables are that
    // record's): one of the chosen media, at the preset's resolution where
    // the printer has it.
    if (!TakeMediaRecord(s.media, dm, data, note, error)) return false;
  }
  if (s.enhance) {
    // As the property pages' photo-enhance mode chooses: the first preset of
    // that group for the colour and the media, else for the colour alone.
    const int first = data->groupCount[0] + data->groupCount[1];
    int found = -1;
    // The first pass wants colour and media to match, the second only the colour. Both compare
    // with the preset as --quality and --media have left it.
    for (int pass = 0; pass < 2 && found < 0; ++pass)
      for (int i = first; i < presetCount && found < 0 && data->presets; ++i) {
        const PTR_PRESETSTRUCT& p = data->presets[i];
        if (p.Color == dm->preset.Color && (pass == 1 || p.MediaIndex == dm->preset.MediaIndex)) found = i;
      }
    if (found < 0) {
      *error = "the printer has no photo-enhance preset for this colour setting";
      return false;
    }
    // This replaces the custom preset made by --media. If only the colour matched, the media is
    // now that of the preset found.
    takePreset(found);
  }
  // The fields below mirror the preset and are refreshed only when it changed; otherwise the
  // stored resolution, media and colour are left alone.
  if (preset >= 0 || s.media >= 0 || s.enhance) {
    if (dm->preset.MedResIndex < data->medResCount) {
      const tagDATMEDRES& r = data->medRes[dm->preset.MedResIndex];
      dm->resolutionX = r.resolutionX;
      dm->resolutionY = r.resolutionY;
      pub.dmPrintQuality = static_cast<SHORT>(r.resolutionX);
      pub.dmYResolution = static_cast<SHORT>(r.resolutionY);
    }
    // The preset holds an index into the media table, while the devmode also carries the media's
    // id, which has to be looked up again. The public media type follows only when ColorManagement
    // is 1.
    if (dm->preset.MediaIndex < data->mediaCount) {
      dm->mediaId = data->media[dm->preset.MediaIndex].mediaId;
      if (dm->preset.ColorManagement == 1) pub.dmMediaType = dm->mediaId;
    }
    // The two scales run opposite ways: the preset's colour 1 becomes dmColor 2 (colour), and any
    // other value becomes 1 (monochrome).
    pub.dmColor = dm->preset.Color == 1 ? 2 : 1;
  }
  return true;
}

}  // namespace kv::print
