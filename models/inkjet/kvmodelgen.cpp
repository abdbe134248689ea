// kvmodelgen: writes the model data files of an ink-jet model from its
// readable description.
//
//   kvmodelgen <description> <output folder> [base name]
//
// Writes <base>.dat, <base>.cfg, <base>.ucf and <base>.inf (base name
// "kvmodel" by default). See kvmodel.txt for the description's form.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/devmode/kvmodelfile.h"

namespace {

// Compiles a line-based text description into four files of a printer model. Parse splits the text
// into Line records, Build converts them into a Model and checks it, and WriteFiles serialises the
// Model as raw structures plus one small text file. Records refer to each other by their position
// among records of the same kind, so the order of lines in the description matters. A problem
// found on the way is thrown as a Failure, which main prints; since Build finishes before
// WriteFiles starts, a rejected description leaves the output files untouched.
struct Failure {
  std::string message;
};

using Fields = std::map<std::string, std::string>;

// One non-blank line of the description: its first word is the kind, the rest are key=value
// fields. The number is the line's place in the text file, kept for error messages.
struct Line {
  int number;
  std::string kind;
  Fields fields;
};

// For errors that belong to one line. Checks across records throw a Failure directly, as no single
// line is at hand there.
[[noreturn]] void Fail(const Line& line, const std::string& what) {
  throw Failure{"line " + std::to_string(line.number) + ": " + what};
}

// Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, but "010" is octal and
// gives 8. The whole text must be consumed, so "12mm" is refused; the empty text needs its own
// test because strtol stops at its end without an error.
long Number(const Line& line, const std::string& text) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end) Fail(line, "not a number: " + text);
  return v;
}

// Reads a comma-separated value and insists on exactly count numbers, so callers may index the
// result without checks. "1,,2" fails on the empty item, while a single trailing comma adds no
// item.
std::vector<long> List(const Line& line, const std::string& key, size_t count) {
  auto it = line.fields.find(key);
  if (it == line.fields.end()) Fail(line, "missing " + key);
  std::vector<long> out;
  std::stringstream s(it->second);
  std::string item;
  while (std::getline(s, item, ',')) out.push_back(Number(line, item));
  if (out.size() != count) Fail(line, key + " needs " + std::to_string(count) + " values");
  return out;
}

// A negative fallback, which is the default, means that the key is required: Get(l, "id") fails
// when id is absent, Get(l, "flags", 0) answers 0. A negative number can therefore be given in the
// description but not used as a fallback.
long Get(const Line& line, const std::string& key, long fallback = -1) {
  auto it = line.fields.find(key);
  if (it == line.fields.end()) {
    if (fallback < 0) Fail(line, "missing " + key);
    return fallback;
  }
  return Number(line, it->second);
}

// A missing key is no error here. A key given with nothing after the equals sign yields the empty
// string, not the fallback.
std::string Text(const Line& line, const std::string& key, const std::string& fallback = "") {
  auto it = line.fields.find(key);
  return it == line.fields.end() ? fallback : it->second;
}

// Reads the description into lines without judging kinds or keys; unknown kinds are refused later
// in Build, while keys that Build does not ask for are ignored.
std::vector<Line> Parse(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw Failure{path + ": cannot read"};
  std::vector<Line> lines;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    // Counted before blank and comment lines are skipped, so that messages give the number an
    // editor shows.
    ++number;
    // A '#' starts a comment anywhere, even within a value.
    size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    std::stringstream s(text);
    Line line{number, "", {}};
    if (!(s >> line.kind)) continue;
    std::string word;
    // Fields are split at white space and there is no quoting, so a value cannot contain a blank.
    while (s >> word) {
      // Only the first equals sign divides: "a=b=c" gives key a with value "b=c". A word without a
      // key is refused.
      size_t eq = word.find('=');
      if (eq == std::string::npos || eq == 0) Fail(line, "expected key=value: " + word);
      // A key repeated on one line keeps its last value.
      line.fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    lines.push_back(line);
  }
  return lines;
}

// Copies the record's memory as it stands, so the structure's layout, packing and byte order are
// the file format. Use it only for plain records without pointers, and start them zeroed so that
// unset fields are written as 0.
template <typename T>
void Append(std::string* out, const T& record) {
  out->append(reinterpret_cast<const char*>(&record), sizeof record);
}

// Replaces an existing file. Binary mode keeps the bytes and the written line ends unchanged. A
// failed open also ends at the check below, because the stream stays in its failed state through
// the write; the folder is not created here.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw Failure{path + ": cannot write"};
}

// The description in memory between Build and WriteFiles. A record's index in its vector is the
// number by which other records name it. The counts in the header stay 0 here; WriteFiles takes
// them from the vectors.
struct Model {
  tagDATHEADER header{};
  std::vector<tagDATPAPER> papers;
  std::vector<tagDATBIN> bins;
  std::vector<tagDATSTRID> strIds;
  std::vector<tagDATREC10> media;
  std::vector<tagDATREC6> halftones;
  std::vector<tagDATMEDRES> medRes;
  std::vector<tagDATMEDRESIDX> medResIdx;
  tagDATDEFAULT defaults{};
  // Each preset is paired with its group, 1 to 3. The group is not stored in the preset's own
  // record.
  std::vector<std::pair<int, PTR_PRESETSTRUCT>> presets;
  int userPresets = 0, userPapers = 0;
  std::string version = "4.00", colorInk, blackInk;
  bool haveHeader = false, haveDefault = false;
};

// Fills the model in one pass and checks references only afterwards, so a record may name one that
// comes later in the description. A repeated header, default, userslots or inf line overwrites the
// values of the earlier one; the other kinds append a record each.
void Build(const std::vector<Line>& lines, Model* m) {
  for (const Line& l : lines) {
    if (l.kind == "header") {
      m->header.version = KV_MODELFILE_VERSION;
      m->header.capabilities = static_cast<WORD>(Get(l, "caps", 0));
      m->header.headIdCount = static_cast<BYTE>(Get(l, "headids", 0));
      m->header.capabilities2 = static_cast<BYTE>(Get(l, "caps2", 0));
      m->header.watermarkLimit = static_cast<WORD>(Get(l, "wmlimit", 0));
      m->header.modelId = static_cast<DWORD>(Get(l, "model"));
      m->haveHeader = true;
    } else if (l.kind == "paper") {
      tagDATPAPER p{};
      p.id = static_cast<WORD>(Get(l, "id"));
      p.width = Get(l, "width");
      p.length = Get(l, "length");
      auto m1 = List(l, "margin", 4), m2 = List(l, "margin2", 4);
      for (int i = 0; i < 4; ++i) {
        p.margin1[i] = m1[i];
        p.margin2[i] = m2[i];
      }
      std::string family = Text(l, "family", "none");
      // Any word other than the three known ones gives 0, the same as leaving the key out.
      p.family = family == "metric" ? 1 : family == "us" ? 2 : family == "both" ? 3 : 0;
      p.sourceMask = static_cast<WORD>(Get(l, "mask"));
      p.paperType = static_cast<WORD>(Get(l, "type", 0));
      m->papers.push_back(p);
    } else if (l.kind == "bin") {
      tagDATBIN b{};
      b.id = static_cast<WORD>(Get(l, "id"));
      b.flags = static_cast<DWORD>(Get(l, "flags", 0));
      auto mx = List(l, "max", 2), mn = List(l, "min", 2);
      b.maxWidth = mx[0];
      b.maxLength = mx[1];
      b.minWidth = mn[0];
      b.minLength = mn[1];
      b.maxPrintWidth = Get(l, "printwidth");
      b.nameOffset = static_cast<SHORT>(Get(l, "nameoffset", 0));
      m->bins.push_back(b);
    } else if (l.kind == "strid") {
      m->strIds.push_back(tagDATSTRID{static_cast<SHORT>(Get(l, "offset"))});
    } else if (l.kind == "media") {
      tagDATREC10 r{};
      r.mediaId = static_cast<WORD>(Get(l, "id"));
      r.code = static_cast<WORD>(Get(l, "code", 0));
      r.code2 = static_cast<WORD>(Get(l, "code2", 0));
      r.flags = static_cast<BYTE>(Get(l, "flags", 0));
      r.nameOffset = static_cast<SHORT>(Get(l, "nameoffset", 0));
      m->media.push_back(r);
    } else if (l.kind == "halftone") {
      m->halftones.push_back(tagDATREC6{static_cast<WORD>(Get(l, "base")), static_cast<WORD>(Get(l, "mode")),
                                        static_cast<WORD>(Get(l, "nameoffset", 0))});
    } else if (l.kind == "medres") {
      tagDATMEDRES r{};
      r.mediaIndex = static_cast<WORD>(Get(l, "media"));
      r.resNameIndex = static_cast<WORD>(Get(l, "resname"));
      r.fdKey = static_cast<WORD>(Get(l, "fd", 0));
      r.qualityCode = static_cast<WORD>(Get(l, "quality", 0));
      r.flags = static_cast<DWORD>(Get(l, "flags", 0));
      // The record is not in the vector yet, so size() is the index it is about to get: without
      // the key, the third medres line gets 2 and names itself as its alternative.
      r.colorAlt = static_cast<WORD>(Get(l, "coloralt", m->medRes.size()));
      r.blackAlt = static_cast<WORD>(Get(l, "blackalt", m->medRes.size()));
      r.colorIdx = static_cast<WORD>(Get(l, "coloridx"));
      r.blackIdx = static_cast<WORD>(Get(l, "blackidx"));
      auto res = List(l, "res", 2);
      r.resolutionX = static_cast<WORD>(res[0]);
      r.resolutionY = static_cast<WORD>(res[1]);
      m->medRes.push_back(r);
    } else if (l.kind == "medresidx") {
      tagDATMEDRESIDX r{};
      r.medResIndex = static_cast<WORD>(Get(l, "medres"));
      r.key = static_cast<WORD>(Get(l, "key"));
      r.inkSet = static_cast<WORD>(Get(l, "inkset"));
      r.halftoneModes = static_cast<WORD>(Get(l, "halftones", 0));
      r.correctionFlags = static_cast<WORD>(Get(l, "correction", 0));
      // The position in optionControl tells the four options apart, so each key must keep its
      // slot.
      r.optionControl[0] = static_cast<WORD>(Get(l, "bidir", 0));
      r.optionControl[1] = static_cast<WORD>(Get(l, "qw", 0));
      r.optionControl[2] = static_cast<WORD>(Get(l, "fqw", 0));
      r.optionControl[3] = static_cast<WORD>(Get(l, "mirror", 0));
      r.modeFlags = static_cast<WORD>(Get(l, "modes", 0));
      r.fdState = static_cast<WORD>(Get(l, "fdstate", 0));
      m->medResIdx.push_back(r);
    } else if (l.kind == "default") {
      m->defaults.fields = static_cast<DWORD>(Get(l, "fields"));
      m->defaults.sourceId = static_cast<WORD>(Get(l, "source"));
      m->defaults.presetIndex = static_cast<WORD>(Get(l, "preset"));
      m->defaults.options = static_cast<WORD>(Get(l, "options", 0));
      m->defaults.feed = static_cast<WORD>(Get(l, "feed", 0));
      m->haveDefault = true;
    } else if (l.kind == "preset") {
      PTR_PRESETSTRUCT p{};
      int group = static_cast<int>(Get(l, "group"));
      // WriteFiles uses group - 1 as an index into groupCount, so a value outside this range must
      // not get through.
      if (group < 1 || group > 3) Fail(l, "group must be 1, 2 or 3");
      p.MedResIndex = static_cast<WORD>(Get(l, "medres"));
      p.MediaIndex = static_cast<WORD>(Get(l, "media"));
      p.QualityCode = static_cast<WORD>(Get(l, "quality", 0));
      p.Color = static_cast<WORD>(Get(l, "color"));
      p.InkSet = static_cast<WORD>(Get(l, "inkset"));
      p.ColorChannel = static_cast<WORD>(Get(l, "channels"));
      p.HalftoneMode = static_cast<WORD>(Get(l, "halftone"));
      p.ColorManagement = static_cast<WORD>(Get(l, "cm", 0));
      p.ColorMatching = static_cast<WORD>(Get(l, "match", 0));
      // The field kind is separate from the group read above, which decides only where the preset
      // is placed and counted.
      p.GroupKey = static_cast<WORD>(Get(l, "kind", 0));
      p.AutoKey = static_cast<WORD>(Get(l, "slider", 0));
      p.EmptyMark = static_cast<WORD>(Get(l, "labels", 0));
      p.InkLimit = static_cast<WORD>(Get(l, "gamma", 0));
      p.OptionBits = static_cast<WORD>(Get(l, "print", 0));
      // Holds just the two lowest bits of the print value: print=7 gives 3, print=4 gives 0.
      p.OptionBits2 = static_cast<WORD>(p.OptionBits & 3);
      p.Reserved66 = static_cast<WORD>(Get(l, "options", 0));
      p.ColorSetting = static_cast<WORD>(Get(l, "level", 0));
      p.QfxTone = static_cast<LONG>(Get(l, "tone", 0));
      p.QfxEffect = static_cast<LONG>(Get(l, "effect", 0));
      p.QfxLevel = static_cast<LONG>(Get(l, "strength", 0));
      p.QfxNoise = static_cast<LONG>(Get(l, "noise", 0));
      p.QfxColorFlags = static_cast<WORD>(Get(l, "colors", 0));
      p.State = KV_SLOT_DEFINED;
      std::string name = Text(l, "name");
      // A longer name is cut to the field's size less one. The terminator is there because p
      // started zeroed and the last byte is never written.
      std::strncpy(p.Name, name.c_str(), sizeof p.Name - 1);
      m->presets.emplace_back(group, p);
    } else if (l.kind == "userslots") {
      // Without this record both counts stay 0 and the user settings file holds nothing but its
      // version.
      m->userPresets = static_cast<int>(Get(l, "presets", 0));
      m->userPapers = static_cast<int>(Get(l, "papers", 0));
    } else if (l.kind == "inf") {
      m->version = Text(l, "version", "4.00");
      m->colorInk = Text(l, "colorink");
      m->blackInk = Text(l, "blackink");
    } else {
      // A misspelt kind stops the run instead of silently dropping a record and shifting the
      // numbers of those after it.
      Fail(l, "unknown record kind " + l.kind);
    }
  }
  if (!m->haveHeader || !m->haveDefault) throw Failure{"the header and default records are required"};
  // WriteFiles relies on this: it takes the first paper as the initial template for the user paper
  // slots.
  if (m->papers.empty() || m->bins.empty()) throw Failure{"a model needs papers and sources"};
  // Records refer to each other by number: check every reference.
  for (const auto& r : m->medRes)
    if (r.mediaIndex >= m->media.size() || r.resNameIndex >= m->strIds.size() ||
        r.colorIdx >= m->medResIdx.size() || r.blackIdx >= m->medResIdx.size())
      throw Failure{"a media/resolution record names a missing record"};
  // Checked in the opposite direction to the loop above: medres and medresidx records point at
  // each other, and both indexes count from 0.
  for (const auto& r : m->medResIdx)
    if (r.medResIndex >= m->medRes.size()) throw Failure{"an index record names a missing media/resolution record"};
  for (const auto& [g, p] : m->presets)
    if (p.MedResIndex >= m->medRes.size() || p.MediaIndex >= m->media.size())
      throw Failure{std::string("preset ") + p.Name + " names a missing record"};
  if (m->defaults.presetIndex >= m->presets.size()) throw Failure{"the default preset does not exist"};
  // The .cfg file stores only the size of each group, so the presets of a group must lie together.
  // The stable sort keeps the description's order within a group: groups 2, 1, 2 become 1, 2, 2
  // with the two presets of group 2 in their old order.
  std::stable_sort(m->presets.begin(), m->presets.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Builds each file's bytes in memory and writes it before starting the next, so a failure leaves
// the files already written in place. The model must have passed Build.
void WriteFiles(const Model& m, const std::string& folder, const std::string& base) {
  std::string dat;
  // The model is const, so the counts go into a copy of the header.
  tagDATHEADER h = m.header;
  h.paperCount = static_cast<WORD>(m.papers.size());
  h.binCount = static_cast<WORD>(m.bins.size());
  h.strIdCount = static_cast<WORD>(m.strIds.size());
  h.mediaCount = static_cast<WORD>(m.media.size());
  h.halftoneCount = static_cast<WORD>(m.halftones.size());
  h.medResCount = static_cast<WORD>(m.medRes.size());
  h.medResIdxCount = static_cast<WORD>(m.medResIdx.size());
  // The sections carry no tags or offsets. Their order here, together with the header's counts, is
  // what locates each record, so it cannot change without changing the format.
  Append(&dat, h);
  for (const auto& r : m.papers) Append(&dat, r);
  for (const auto& r : m.bins) Append(&dat, r);
  for (const auto& r : m.strIds) Append(&dat, r);
  for (const auto& r : m.media) Append(&dat, r);
  for (const auto& r : m.halftones) Append(&dat, r);
  for (const auto& r : m.medRes) Append(&dat, r);
  for (const auto& r : m.medResIdx) Append(&dat, r);
  // There is one default record and no count for it; it directly follows the last section.
  Append(&dat, m.defaults);
  Write(folder + "/" + base + ".dat", dat);

  std::string cfg;
  tagCFGHEADER c{};
  c.version = KV_MODELFILE_VERSION;
  // Two presets in group 1 and three in group 2 give the counts 2, 3, 0.
  for (const auto& [g, p] : m.presets) ++c.groupCount[g - 1];
  c.userPresetSlots = static_cast<WORD>(m.userPresets);
  c.userPaperSlots = static_cast<WORD>(m.userPapers);
  Append(&cfg, c);
  WORD slot = 0;
  // Taken by value on purpose, since the number is set on the copy. Numbering runs on across the
  // groups in sorted order, from 0.
  for (auto [g, p] : m.presets) {
    p.PresetNo = slot++;
    Append(&cfg, p);
  }
  Write(folder + "/" + base + ".cfg", cfg);

  // A fresh user settings file: every slot empty.
  std::string ucf;
  WORD version = KV_MODELFILE_VERSION;
  Append(&ucf, version);
  for (int i = 0; i < m.userPresets; ++i) {
    PTR_PRESETSTRUCT p{};
    // User slots continue the numbering of the built-in presets: with 12 of those, the first user
    // slot is number 12.
    p.PresetNo = static_cast<WORD>(m.presets.size() + i);
    p.EmptyMark = 0xFFFF;
    p.State = KV_SLOT_EMPTY;
    Append(&ucf, p);
  }
  // Empty user papers start from the custom paper's limits and margins, or from the first paper if
  // the model has no custom one. Should several papers have the custom id, the last is used.
  const tagDATPAPER* custom = &m.papers[0];
  for (const auto& p : m.papers)
    if (p.id == KV_PAPER_CUSTOM) custom = &p;
  for (int i = 0; i < m.userPapers; ++i) {
    PTR_USERPAPERSTRUCT u{};
    u.paper = *custom;
    // The copied id must be replaced so that each slot has its own: the second slot gets
    // KV_PAPER_USER_FIRST + 1.
    u.paper.id = static_cast<WORD>(KV_PAPER_USER_FIRST + i);
    u.slotNo = 0xFFFF;
    u.state = KV_SLOT_EMPTY;
    Append(&ucf, u);
  }
  Write(folder + "/" + base + ".ucf", ucf);

  // The CL and BK lines are written even when no ink names were given, with nothing after the
  // equals sign.
  std::string inf = "[VersionInformation]\r\nDriverVersion=" + m.version + "\r\n\r\n[InkInfo]\r\nCL=" + m.colorInk +
                    "\r\nBK=" + m.blackInk + "\r\n";
  Write(folder + "/" + base + ".inf", inf);
}

}  // namespace

// Exit codes: 0 when the four files were written, 1 when the description or a file failed, 2 for a
// wrong number of arguments.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: kvmodelgen <description> <output folder> [base name]\n";
    return 2;
  }
  try {
    Model model;
    Build(Parse(argv[1]), &model);
    WriteFiles(model, argv[2], argc == 4 ? argv[3] : "kvmodel");
  } catch (const Failure& f) {
    std::cerr << "kvmodelgen: " << argv[1] << ": " << f.message << "\n";
    return 1;
  }
  return 0;
}
