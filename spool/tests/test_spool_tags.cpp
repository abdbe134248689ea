// The replay tag stream: the order of sheets for copies, collation, reverse
// order, N-up, booklets and manual duplex.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "common/ppsm/ppsm.h"
#include "spool/spltagparse.h"
#include "spool/tests/spool_fixture.h"

using namespace spltest;

namespace {

// The expected name comes from RemovePath, the library's own routine, which puts "h" before the
// extension; UncollatedDriverCopies pins the result to a literal.
std::string Captured(const std::string& page) {
  char out[MAX_PATH];
  RemovePath(out, sizeof(out), page.c_str(), "h");
  return out;
}

// Returns 0 for a file that cannot be opened as well as for an empty one, so a missing file never
// passes a comparison with sizeof(SplPageHeader). Write sharing lets it open a file that another
// handle still has open for writing.
DWORD FileSize(const std::string& bare) {
  std::string path = std::string(kTempDir) + "\\" + bare;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  DWORD size = GetFileSize(f, nullptr);
  CloseHandle(f);
  return size;
}

// The header stays all zero when the file cannot be opened. The sheet numbers expected in
// BookletSheetInOrderB are 1 and 2, so they can only come from a header that was really read.
SplPageHeader Header(const std::string& bare) {
  SplPageHeader h{};
  std::string path = std::string(kTempDir) + "\\" + bare;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD got = 0;
  if (f != INVALID_HANDLE_VALUE) {
    ReadFile(f, &h, sizeof(h), &got, nullptr);
    CloseHandle(f);
  }
  return h;
}

// ---- The examples ----

TEST(TagStream, ThreePagesTwoUpArePaddedWithABlank) {
  // Three pages make one full sheet and one half sheet. EndDocument must fill the second with an
  // entry whose name is empty, so that the 0xFF closing it comes after two entries like the first.
  TestJob job({.pagesPerSheet = 2});
  std::string a = job.AddPage(), b = job.AddPage(), c = job.AddPage();
  ASSERT_TRUE(job.EndDocument());
  EXPECT_EQ(job.MainStream(), Bytes({Tag(1), Name(a), Tag(1), Name(b), Tag(0xFF), Tag(1), Name(c), Tag(1), Name(""),
                                     Tag(0xFF), Tag(0xFE)}));
}

TEST(TagStream, UncollatedCopiesByRerendering) {
  // The count after 0x04 is the number of further copies, not the total: the sheet itself prints
  // once, then Count(2) makes three. The repeat follows its own sheet, before the next page, which
  // is what keeps the copies uncollated.
  TestJob job({.copies = 3});
  std::string a = job.AddPage(), b = job.AddPage();
  ASSERT_TRUE(job.EndDocument());
  EXPECT_EQ(job.MainStream(), Bytes({Tag(1), Name(a), Tag(0xFF), Tag(4), Count(2), Tag(0xFF), Tag(1), Name(b),
                                     Tag(0xFF), Tag(4), Count(2), Tag(0xFF), Tag(0xFE)}));
}

TEST(TagStream, UncollatedDriverCopies) {
  for (int copies : {2, 3}) {
    TestJob job({.copies = copies, .flags = SPLJOB_DRVCOPIES});
    std::string a = job.AddPage(), b = job.AddPage();
    ASSERT_TRUE(job.EndDocument());
    // Printing while capturing gives the first copy and resending the capture gives the second, so
    // the count is copies - 2. For 2 copies nothing is left and no repeat group may appear; for 3
    // it is 1.
    std::string repeat = copies == 3 ? Bytes({Tag(4), Count(1), Tag(0xFF)}) : "";
    EXPECT_EQ(job.MainStream(),
              Bytes({Tag(2), Tag(1), Name(a), Tag(0xFF), Tag(3), Name(Captured(a)), Tag(0xFF), repeat, Tag(2), Tag(1),
                     Name(b), Tag(0xFF), Tag(3), Name(Captured(b)), Tag(0xFF), repeat, Tag(0xFE)}))
        << copies;
    EXPECT_EQ(Captured("DSP1A2.TMP"), "DSP1A2h.TMP");
  }
}

TEST(TagStream, CollatedCopiesByRerendering) {
  // Collated copies need a single repeat, 0x05 instead of 0x04, after the last sheet: it replays
  // the whole run a, b twice more.
  TestJob job({.copies = 3, .flags = SPLJOB_COLLATE});
  std::string a = job.AddPage(), b = job.AddPage();
  ASSERT_TRUE(job.EndDocument());
  EXPECT_EQ(job.MainStream(),
            Bytes({Tag(1), Name(a), Tag(0xFF), Tag(1), Name(b), Tag(0xFF), Tag(5), Count(2), Tag(0xFF), Tag(0xFE)}));
}

TEST(TagStream, ReverseOrderFillsTheMainStreamAtTheEnd) {
  TestJob job({.flags = SPLJOB_REVERSE});
  std::string a = job.AddPage(), b = job.AddPage(), c = job.AddPage();
  // The sheet to print first is the last one added, which is unknown until the document ends, so
  // the main stream has to stay empty up to EndDocument.
  EXPECT_EQ(job->mainTag.bytes.load(), 0u);
  EXPECT_EQ(job.MainStream(), "");
  ASSERT_TRUE(job.EndDocument());
  EXPECT_EQ(job.MainStream(), Bytes({Tag(1), Name(c), Tag(0xFF), Tag(1), Name(b), Tag(0xFF), Tag(1), Name(a),
                                     Tag(0xFF), Tag(0xFE)}));
}

TEST(TagStream, ManualDuplexDefersEverySecondSheet) {
  TestJob job({.flags = SPLJOB_MANUALDUPLEX});
  std::string p1 = job.AddPage(), p2 = job.AddPage(), p3 = job.AddPage();
  ASSERT_TRUE(job.EndDocument());
  std::string s = job.MainStream();
  // The fourth sheet is a page file holding only its header.
  ASSERT_GT(s.size(), 4u);
  // The last 0x01 byte starts the last page entry: with one copy the stream holds no counts, whose
  // bytes could also be 0x01. The name then runs from at + 1 to the NUL, which is nul - at - 1
  // characters.
  size_t at = s.rfind(Tag(1));
  std::string p4 = s.substr(at + 1, s.find('\0', at) - at - 1);
  EXPECT_EQ(FileSize(p4), sizeof(SplPageHeader));
  EXPECT_EQ(s, Bytes({Tag(1), Name(p1), Tag(0xFF), Tag(1), Name(p3), Tag(0xFF), Tag(0xFD), Tag(1), Name(p2),
                      Tag(0xFF), Tag(1), Name(p4), Tag(0xFF), Tag(0xFE)}));
}

TEST(TagStream, BookletSheetInOrderB) {
  // Order B: booklet option 0 with the second-side parity set. No duplex
  // bit: the booklet still gets its deferred stream.
  TestJob job({.pagesPerSheet = 4, .flags = SPLJOB_BOOKLET, .bookletOption = 0, .parity = 1});
  std::string p1 = job.AddPage(), p2 = job.AddPage(), p3 = job.AddPage(), p4 = job.AddPage();
  // The fourth page completes the sheet, so both sides are already written before EndDocument: the
  // front in the main stream, the back in the deferred one. EndDocument then adds 0xFD, the
  // deferred entries and 0xFE to the main stream.
  EXPECT_EQ(job.MainStream(), Bytes({Tag(1), Name(p4), Tag(1), Name(p1), Tag(0xFF)}));
  EXPECT_EQ(job.DeferredStream(), Bytes({Tag(1), Name(p2), Tag(1), Name(p3), Tag(0xFF)}));
  ASSERT_TRUE(job.EndDocument());
  EXPECT_EQ(job.MainStream(), Bytes({Tag(1), Name(p4), Tag(1), Name(p1), Tag(0xFF), Tag(0xFD), Tag(1), Name(p2),
                                     Tag(1), Name(p3), Tag(0xFF), Tag(0xFE)}));
  // Positions 0 to 3 are p4, p1, p2, p3: 1 and 3 carry the binding shift, 2
  // and 3 the next sheet number.
  EXPECT_EQ(Header(p4).bindingShift, 0);
  EXPECT_EQ(Header(p1).bindingShift, 40);
  EXPECT_EQ(Header(p3).bindingShift, 40);
  EXPECT_EQ(Header(p2).bindingShift, 0);
  EXPECT_EQ(Header(p4).sheetNumber, 1u);
  EXPECT_EQ(Header(p1).sheetNumber, 1u);
  EXPECT_EQ(Header(p2).sheetNumber, 2u);
  EXPECT_EQ(Header(p3).sheetNumber, 2u);
}

// A tag stream written out byte by byte in hex, with each name as a symbol:
// a page of the job "P<n>", a page the job made up (a header-only blank)
// "B<k>", numbered in the order they appear, and a captured sheet
// "cap(<symbol of the page it is named after>)"; the four bytes of a count
// stay together.
std::string Symbols(const std::string& s, const TestJob& job) {
  std::map<std::string, std::string> symbol;  // page or captured name to its symbol
  int madeUp = 0;
  std::string out;
  // Stops at the end of the stream, so a count that is cut off shows up as too few digits instead
  // of reading past the string.
  auto hex = [&](size_t from, size_t n) {
    static const char* digits = "0123456789abcdef";
    if (!out.empty()) out += ' ';
    for (size_t i = from; i < from + n && i < s.size(); ++i) {
      // The cast to unsigned matters: with a signed char, a byte such as 0xFF would be negative
      // and b >> 4 would index before the digits.
      const auto b = static_cast<uint8_t>(s[i]);
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  };
  for (size_t p = 0; p < s.size();) {
    const auto tag = static_cast<uint8_t>(s[p]);
    // Moves p past the tag. Tags without a payload, such as 02, ff, fd and fe, need nothing more;
    // the branches below consume a name or a count.
    hex(p++, 1);
    if (tag == 0x01 || tag == 0x03) {
      const size_t nul = s.find('\0', p);
      if (nul == std::string::npos) return out + " <unterminated>";
      const std::string name = s.substr(p, nul - p);
      if (!symbol.count(name)) {
        // A captured name gets its symbol when its page entry is met, so a resend naming something
        // that has not appeared earlier in the stream ends the output here with a marker.
        if (tag == 0x03) return out + " <capture of no page: " + name + ">";
        const int page = job.PageNumber(name);
        // PageNumber gives 0 for a name that is not one of the job's pages. Such a name is taken
        // as a made-up blank and numbered by first appearance, and the size check below confirms
        // that it holds a header and nothing else.
        std::string sym = name.empty() ? "\"\"" : page ? "P" + std::to_string(page) : "B" + std::to_string(++madeUp);
        if (!page && !name.empty() && FileSize(name) != sizeof(SplPageHeader)) sym += "<not a blank page file>";
        symbol[name] = sym;
        // The captured form is registered for all named pages of a sheet, not just the first, so a
        // capture named after the wrong page shows as, say, cap(P4) instead of cap(P1).
        if (!name.empty()) symbol[Captured(name)] = "cap(" + sym + ")";
      }
      out += " " + symbol[name];
      hex(nul, 1);
      p = nul + 1;
    } else if (tag == 0x04 || tag == 0x05) {
      hex(p, 4);
      p += 4;
    }
  }
  return out;
}

// Captured copies of booklet sheets: each side is captured once, named
// after its first page, and resent; the back sides' tags come after the
// pass boundary.
TEST(TagStream, BookletCopiesAreCapturedSheets) {
  // In the first case pages 5 to 8 form the second sheet and 6 to 8 are blank. Order A puts 5 and
  // 8 on the front (P5 B1) and 7 and 6 on the back (B2 B3), so blanks are numbered by place in the
  // stream, not by page. Capture and resend give two copies, hence a count of 01000000,
  // little-endian 1, for three copies and no repeat for two.
  const struct {
    const char* name;
    int pages, copies;
    uint32_t flags;
    uint16_t bookletOption;
    const char* main;
  } cases[] = {
      {"5 pages, 3 collated copies", 5, 3, SPLJOB_COLLATE | SPLJOB_MANUALDUPLEX, 2,
       "02 01 P1 00 01 P4 00 ff 02 01 P5 00 01 B1 00 ff 03 cap(P1) 00 ff 03 cap(P5) 00 ff 05 01000000 ff "
       "fd 02 01 P3 00 01 P2 00 ff 02 01 B2 00 01 B3 00 ff 03 cap(P3) 00 ff 03 cap(B2) 00 ff 05 01000000 ff fe"},
      {"4 pages, 2 collated copies", 4, 2, SPLJOB_COLLATE | SPLJOB_MANUALDUPLEX, 2,
       "02 01 P1 00 01 P4 00 ff 03 cap(P1) 00 ff fd 02 01 P3 00 01 P2 00 ff 03 cap(P3) 00 ff fe"},
      {"4 pages, 3 uncollated copies, order B", 4, 3, SPLJOB_MANUALDUPLEX, 1,
       "02 01 P4 00 01 P1 00 ff 03 cap(P4) 00 ff 04 01000000 ff "
       "fd 02 01 P2 00 01 P3 00 ff 03 cap(P2) 00 ff 04 01000000 ff fe"},
      {"2 pages without the duplex bit, 2 uncollated copies", 2, 2, 0, 2,
       "02 01 P1 00 01 B1 00 ff 03 cap(P1) 00 ff fd 02 01 B2 00 01 P2 00 ff 03 cap(B2) 00 ff fe"},
  };
  for (const auto& c : cases) {
    TestJob job({.copies = c.copies,
                 .pagesPerSheet = 4,
                 .flags = c.flags | SPLJOB_BOOKLET | SPLJOB_DRVCOPIES,
                 .bookletOption = c.bookletOption,
                 .parity = 0});
    for (int i = 0; i < c.pages; ++i) job.AddPage();
    ASSERT_TRUE(job.EndDocument()) << c.name;
    EXPECT_EQ(Symbols(job.MainStream(), job), c.main) << c.name;
  }
}

TEST(TagStream, ACountThatLooksLikeEndTagsIsReadAsACount) {
  // 0x04 with the count 0xFEFF: the bytes after 0x04 are FF FE 00 00.
  std::string s = Bytes({Tag(1), Name("DSP1.TMP"), Tag(0xFF), Tag(4), Count(0xFEFF), Tag(0xFF), Tag(0xFE)});
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  TagGroup g;
  // Parsing goes group by group: g.end of one group is the offset at which the next one starts.
  ASSERT_EQ(ParseTagGroup(b, static_cast<uint32_t>(s.size()), 0, &g), TagParse::kGroup);
  EXPECT_EQ(g.kind, TagGroupKind::kSheet);
  ASSERT_EQ(ParseTagGroup(b, static_cast<uint32_t>(s.size()), g.end, &g), TagParse::kGroup);
  EXPECT_EQ(g.kind, TagGroupKind::kRepeatSheet);
  EXPECT_EQ(g.count, 0xFEFFu);
  // Cut inside the count: incomplete, not an end tag.
  EXPECT_EQ(ParseTagGroup(b, g.begin + 2, g.begin, &g), TagParse::kIncomplete);
  // A byte that cannot begin a tag.
  const uint8_t bad[] = {0x07};
  // 0x07 must give kBad and not kIncomplete, since more bytes could never turn it into a valid
  // group.
  EXPECT_EQ(ParseTagGroup(bad, 1, 0, &g), TagParse::kBad);
}

TEST(TagStream, TheCommittedLengthEndsAtACompleteGroup) {
  TestJob job({.pagesPerSheet = 2});
  std::string a = job.AddPage();
  // The sheet is open: its entry is written but not yet readable.
  EXPECT_EQ(job->mainTag.bytes.load(), a.size() + 2);
  EXPECT_EQ(job->mainTag.committed.load(), 0u);
  job.AddPage();
  EXPECT_EQ(job->mainTag.committed.load(), job->mainTag.bytes.load());
}

// ---- The order of sheets against a model ----

using Sheet = std::vector<int>;  // page numbers; 0 for a blank page
using Printout = std::vector<Sheet>;  // an empty sheet marks the second pass

// Executes a main stream the way the replay does, giving the sheets printed.
Printout Execute(const std::string& s, const TestJob& job) {
  // out collects everything printed; pass holds just what a 0x05 would repeat, and last what a
  // 0x04 would repeat.
  Printout out, pass;
  std::map<std::string, Sheet> captured;
  Sheet last;
  bool capture = false, resentInPass = false;
  size_t p = 0;
  auto readName = [&](size_t* q) {
    size_t nul = s.find('\0', *q);
    std::string n = s.substr(*q, nul - *q);
    *q = nul + 1;
    return n;
  };
  while (p < s.size()) {
    uint8_t tag = static_cast<uint8_t>(s[p]);
    if (tag == 0x02) {
      capture = true;
      ++p;
    } else if (tag == 0x01) {
      Sheet sheet;
      std::string first;
      // Consecutive page entries make up one sheet; the first byte that is not 0x01 ends it and
      // should be 0xFF.
      while (static_cast<uint8_t>(s[p]) == 0x01) {
        ++p;
        std::string n = readName(&p);
        // Must come before the push_back, as the empty sheet is the sign of the first entry. A
        // captured sheet is filed under the name derived from that entry.
        if (sheet.empty()) first = n;
        sheet.push_back(job.PageNumber(n));
      }
      EXPECT_EQ(static_cast<uint8_t>(s[p]), 0xFF);
      ++p;
      if (capture) captured[Captured(first)] = sheet;
      capture = false;
      last = sheet;
      out.push_back(sheet);
      pass.push_back(sheet);
    } else if (tag == 0x03) {
      ++p;
      std::string n = readName(&p);
      ++p;  // 0xFF
      EXPECT_TRUE(captured.count(n)) << n;
      // For three collated copies of A and B the stream prints A B, resends A B and repeats once.
      // Clearing at the first resend leaves A B in pass, so the repeat adds one copy; without it
      // pass would be A B A B and four copies would come out.
      if (!resentInPass) pass.clear();  // the job start moves to the first resend
      resentInPass = true;
      last = captured[n];
      out.push_back(last);
      pass.push_back(last);
    } else if (tag == 0x04 || tag == 0x05) {
      uint32_t n = 0;
      std::memcpy(&n, s.data() + p + 1, 4);
      // Skips the tag, the four count bytes and the closing 0xFF.
      p += 6;
      // Repeated sheets go to out but not into pass or last, so a repeat does not change what a
      // later repeat would print.
      Printout again = tag == 0x04 ? Printout{last} : pass;
      for (uint32_t i = 0; i < n; ++i)
        for (const Sheet& sh : again) out.push_back(sh);
    } else if (tag == 0xFD) {
      // A real sheet has at least one entry, so an empty one cannot be mistaken for it. pass and
      // resentInPass start afresh, which limits a 0x05 after the boundary to the sheets of the
      // second pass.
      out.push_back({});
      pass.clear();
      resentInPass = false;
      ++p;
    } else if (tag == 0xFE) {
      break;
    } else {
      ADD_FAILURE() << "tag " << int(tag);
      break;
    }
  }
  return out;
}

// One combination of options. drvCopies is used to set up the job but is not read by Model: driver
// copies and rerendering must print the same sheets.
struct Combo {
  int pages, copies;
  bool collate, reverse, drvCopies, booklet, duplex;
  unsigned nup;
  uint16_t bookletOption;
};

// What the printer should receive, from the options alone.
Printout Model(const Combo& c) {
  unsigned k = c.booklet ? 4 : c.nup;
  std::vector<Sheet> sheets;
  // Cuts the pages into sheets of k and fills the last with zeros: five pages with k = 4 give
  // {1,2,3,4} and {5,0,0,0}.
  for (int page = 1; page <= c.pages; page += static_cast<int>(k)) {
    Sheet sh;
    for (unsigned i = 0; i < k; ++i) sh.push_back(page + static_cast<int>(i) <= c.pages ? page + static_cast<int>(i) : 0);
    sheets.push_back(sh);
  }
  // Collated copies repeat the whole list, uncollated ones repeat each sheet in place: for A B and
  // two copies, A B A B against A A B B. The two-pass layouts call this once per pass, so copies
  // stay within their pass.
  auto copies = [&](const std::vector<Sheet>& list) {
    Printout out;
    if (c.collate) {
      for (int i = 0; i < c.copies; ++i) out.insert(out.end(), list.begin(), list.end());
    } else {
      for (const Sheet& sh : list)
        for (int i = 0; i < c.copies; ++i) out.push_back(sh);
    }
    return out;
  };
  // Tested before duplex, because a booklet prints in two passes whether or not the duplex bit is
  // set.
  if (c.booklet) {
    // Order A for option 0 with parity 0 and option 2; B for option 1.
    bool orderA = c.bookletOption != 1;
    std::vector<Sheet> fronts, backs;
    for (const Sheet& s : sheets) {
      // For pages 1 to 4, order A has the front 1, 4 and the back 3, 2; order B has the front 4, 1
      // and the back 2, 3.
      fronts.push_back(orderA ? Sheet{s[0], s[3]} : Sheet{s[3], s[0]});
      backs.push_back(orderA ? Sheet{s[2], s[1]} : Sheet{s[1], s[2]});
    }
    Printout out = copies(fronts);
    out.push_back({});
    Printout second = copies(backs);
    out.insert(out.end(), second.begin(), second.end());
    return out;
  }
  if (c.duplex) {
    // An odd number of sheets gets a blank one, so that both passes have the same number: three
    // sheets give fronts 1 and 3, backs 2 and a blank.
    if (sheets.size() % 2) sheets.push_back(Sheet(k, 0));
    std::vector<Sheet> first, second;
    for (size_t i = 0; i < sheets.size(); ++i) (i % 2 ? second : first).push_back(sheets[i]);
    Printout out = copies(first);
    out.push_back({});
    Printout back = copies(second);
    out.insert(out.end(), back.begin(), back.end());
    return out;
  }
  // The sheets are reversed, not the pages within them, and this happens before the copies are
  // made. Five pages 2-up start with {5,0}, then {3,4}, then {1,2}.
  if (c.reverse) std::reverse(sheets.begin(), sheets.end());
  return copies(sheets);
}

std::string Describe(const Combo& c) {
  return "pages " + std::to_string(c.pages) + " copies " + std::to_string(c.copies) + " nup " +
         std::to_string(c.nup) + (c.collate ? " collate" : "") + (c.reverse ? " reverse" : "") +
         (c.drvCopies ? " drvcopies" : "") + (c.booklet ? " booklet" + std::to_string(c.bookletOption) : "") +
         (c.duplex ? " duplex" : "");
}

TEST(TagStream, OrderOfSheetsAgreesWithTheModel) {
  int jobs = 0;
  for (int pages = 1; pages <= 9; ++pages)
    for (int copies = 1; copies <= 3; ++copies)
      for (bool collate : {false, true})
        for (bool reverse : {false, true})
          for (bool drvCopies : {false, true})
            for (bool booklet : {false, true})
              for (bool duplex : {false, true})
                for (unsigned nup : {1u, 2u, 4u}) {
                  // Booklets have their own layout; reverse order does not
                  // combine with the two-pass jobs.
                  if (booklet && nup != 1) continue;
                  if (reverse && (booklet || duplex)) continue;
                  // pages % 3 takes the booklet through options 1, 2 and 0 as the page count
                  // rises, without another loop. The job gets parity 0, under which Model treats
                  // options 0 and 2 alike as order A.
                  Combo c{pages, copies, collate, reverse, drvCopies, booklet, duplex, nup,
                          static_cast<uint16_t>(booklet ? pages % 3 : 0)};
                  // The driver copies flag is left out for a single copy, so with copies = 1 both
                  // values of drvCopies run the same job.
                  uint32_t flags = (collate ? SPLJOB_COLLATE : 0) | (reverse ? SPLJOB_REVERSE : 0) |
                                   (drvCopies && copies > 1 ? SPLJOB_DRVCOPIES : 0) |
                                   (booklet ? SPLJOB_BOOKLET : 0) | (duplex ? SPLJOB_MANUALDUPLEX : 0);
                  TestJob job({.copies = copies,
                               .pagesPerSheet = booklet ? 4 : nup,
                               .flags = flags,
                               .bookletOption = c.bookletOption,
                               .parity = 0});
                  for (int i = 0; i < pages; ++i) job.AddPage();
                  ASSERT_TRUE(job.EndDocument()) << Describe(c);
                  ASSERT_EQ(Execute(job.MainStream(), job), Model(c)) << Describe(c);
                  job.DeleteFiles();
                  // Checked after each job, so leftover page, blank, capture or tag files are
                  // reported with the combination that produced them.
                  ASSERT_EQ(TempFiles(), std::vector<std::string>{}) << Describe(c);
                  ++jobs;
                }
  // Guards against the skips above removing too much. Eight layouts without reverse and three with
  // it make 11; times 2 for collate, 2 for drvCopies, 3 copy counts and 9 page counts, that is
  // 1188 jobs.
  EXPECT_GT(jobs, 1000);
}

TEST(TagStream, KeepFilesKeepsEverything) {
  TestJob job({.flags = SPLJOB_KEEPFILES | SPLJOB_MANUALDUPLEX});
  job.AddPage();
  job.AddPage();
  ASSERT_TRUE(job.EndDocument());
  job.DeleteFiles();
  // Two pages, the main and the deferred tag file.
  EXPECT_EQ(TempFiles().size(), 4u);
  // The files are deleted by hand once the flag is cleared, because
  // OrderOfSheetsAgreesWithTheModel expects an empty temp directory listing after its own jobs.
  job->flags.fetch_and(~SPLJOB_KEEPFILES);
  for (const std::string& n : TempFiles()) DeleteFileA((std::string(kTempDir) + "\\" + n).c_str());
}

}  // namespace

namespace {

// The pages and driver data that reach the preview, read as the preview
// program reads them.
TEST(PreviewPosting, DriverDataPairsWithTheFlaggedPages) {
  // The process id keeps test runs in different processes from sharing one memory block.
  std::string base = "KVTESTSPLPOST" + std::to_string(GetCurrentProcessId());
  // Declared before the job and therefore destroyed after it. The job holds a plain pointer to it,
  // and a failed ASSERT returns before that pointer is cleared at the end.
  PPSMSharedMemory writer(base.c_str(), TRUE);
  ASSERT_TRUE(writer.PPSMIsOpen());
  TestJob job({.pagesPerSheet = 2});
  job->preview = &writer;
  // Marks the next page as the start of new driver data. The test does not reset it before p2, yet
  // expects p2 to be posted with 0, so posting a page has to use the mark up.
  job->pageRecord.newDrvData = 1;
  job->drvData.copies = 1;
  std::string p1 = job.AddPage(), p2 = job.AddPage();
  // New settings at page 3: the sheet so far is closed, a new block follows.
  job->pageRecord.newDrvData = 1;
  job->drvData.copies = 5;
  std::string p3 = job.AddPage();
  ASSERT_TRUE(job.EndDocument());
  PPSMSharedMemory reader(base.c_str());
  ASSERT_EQ(reader.PPSMGetLogicalPageCount(), 4u);  // the last is the blank of the 2-up padding
  struct Want {
    std::string name;
    DWORD flag;
  } want[] = {{p1, 1}, {p2, 0}, {p3, 1}, {"", 0}};
  for (DWORD i = 0; i < 4; ++i) {
    SplPageRecord r{};
    // Passed by address, so it is set again for each call instead of relying on what the previous
    // one left there.
    DWORD size = sizeof(r);
    ASSERT_EQ(reader.PPSMGetLogicalPage(i + 1, &r, &size), 1u);
    EXPECT_EQ(r.newDrvData, want[i].flag) << i;
    EXPECT_EQ(std::string(r.path), want[i].name.empty() ? "" : std::string(kTempDir) + "\\" + want[i].name) << i;
  }
  SplDrvData d{};
  DWORD size = sizeof(d);
  // Blocks are numbered from 1 and match the flagged pages in order: block 1 belongs to p1, block
  // 2 with copies = 5 to p3. Asking for block 3 must give 0, as two pages were flagged.
  ASSERT_EQ(reader.PPSMGetDrvData(2, &d, &size), 1u);
  EXPECT_EQ(d.copies, 5);
  EXPECT_EQ(reader.PPSMGetDrvData(3, &d, &size), 0u);
  job->preview = nullptr;
}

TEST(PreviewPosting, BookletPagesArePostedInSheetOrder) {
  std::string base = "KVTESTSPLBOOK" + std::to_string(GetCurrentProcessId());
  PPSMSharedMemory writer(base.c_str(), TRUE);
  TestJob job({.pagesPerSheet = 4, .flags = SPLJOB_BOOKLET, .bookletOption = 2});
  job->preview = &writer;
  job->pageRecord.newDrvData = 1;
  std::string p[3];
  for (auto& name : p) name = job.AddPage();
  ASSERT_TRUE(job.EndDocument());
  PPSMSharedMemory reader(base.c_str());
  // Order A: positions 0 to 3 take pages 1, 4 (blank), 3, 2.
  std::string want[] = {p[0], "", p[2], p[1]};
  ASSERT_EQ(reader.PPSMGetLogicalPageCount(), 4u);
  for (DWORD i = 0; i < 4; ++i) {
    SplPageRecord r{};
    DWORD size = sizeof(r);
    ASSERT_EQ(reader.PPSMGetLogicalPage(i + 1, &r, &size), 1u);
    // The single flag belongs to position 0, the first page in sheet order; the remaining three,
    // blank included, share its driver data.
    EXPECT_EQ(r.newDrvData, i == 0 ? 1u : 0u);
    EXPECT_EQ(std::string(r.path), want[i].empty() ? "" : std::string(kTempDir) + "\\" + want[i]) << i;
  }
  job->preview = nullptr;
}

}  // namespace
