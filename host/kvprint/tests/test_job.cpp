// The built-in sample page printed into a fresh root: the job's spool file
// holds the start-of-document record and one start-page and end-page record
// per page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/journal/jnlformat.h"
#include "common/journal/jnlreader.h"
#include "host/kvprint/kvprint.h"
#include "platform/spooler/kvspooler.h"
#include "platform/spooler/kvspooler_control.h"
#include "platform/testing/kvtest.h"

namespace {

// Tally of one spool stream, filled by Walk. decoded starts true and can only turn false, so one
// bad record marks the whole stream; first keeps 0 when the stream has no records.
struct Counts {
  int records = 0, startPages = 0, endPages = 0;
  uint8_t first = 0;
  bool decoded = true;
};

// Runs over the records in order and counts them by decoded kind. A record that does not decode
// and a walk that ends with an error both clear decoded, so callers have one flag to test for the
// entire stream.
Counts Walk(const std::vector<uint8_t>& s) {
  Counts c;
  kv::jnl::JnlStatus st = kv::jnl::JnlWalk(s.data(), s.size(), [&](const uint8_t* rec, uint32_t len) {
    kv::jnl::JnlDecoded d;
    if (kv::jnl::JnlDecode(rec, len, &d) != kv::jnl::JnlStatus::Ok) c.decoded = false;
    // The comparison sees the count before the increment, so just the record that finds 0 there
    // sets first; the second one finds 1 and leaves it alone.
    if (c.records++ == 0) c.first = d.kind;
    if (d.kind == kv::jnl::JNL_STARTPAGE) ++c.startPages;
    if (d.kind == kv::jnl::JNL_ENDPAGE) ++c.endPages;
    return true;
  });
  if (st != kv::jnl::JnlStatus::Ok) c.decoded = false;
  return c;
}

class SampleJob : public ::testing::TestWithParam<int> {
 protected:
  // googletest builds a new fixture object for each parameter, so the one-page and the three-page
  // run each have a root of their own.
  kv::test::FreshRoot root_;
};

TEST_P(SampleJob, SpoolFileHoldsEveryPage) {
  kv::print::Options o;
  // The process id in the name keeps test processes that run at the same time from using the same
  // printer name.
  o.printer = "KV Print Test " + std::to_string(::getpid());
  o.samplePages = GetParam();
  o.documents = {{kv::print::DocKind::kSample, ""}};
  // Spooling is all that is wanted here: the job is read back from the spooler below. The
  // --spool-only option clears this same field.
  o.printQueue = false;
  // Copies must not multiply the page records. Three sample pages in two copies are still expected
  // to give 3 start-page records, not 6, because the copy count travels as a setting.
  o.settings.copies = 2;
  o.settings.collate = true;
  kv::print::JobReport report;
  std::string error;
  ASSERT_TRUE(kv::print::PrintDocuments(o, &report, &error, false)) << error;
  EXPECT_EQ(report.pages, GetParam());
  // The id is the key for ReadJob, and 0 means that no job was made, so the test stops here
  // instead of looking one up.
  ASSERT_NE(report.jobId, 0u);
  kv::spl::JobData job;
  ASSERT_TRUE(kv::spl::ReadJob(o.printer, report.jobId, &job));
  std::ifstream in(job.spoolFile, std::ios::binary);
  // The empty braces make a default-constructed iterator, which marks the end of the stream. A
  // file that did not open gives an empty vector, caught by the next check.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty());
  Counts c = Walk(bytes);
  EXPECT_TRUE(c.decoded);
  EXPECT_EQ(c.first, kv::jnl::JNL_STARTDOC);
  EXPECT_EQ(c.startPages, GetParam());
  EXPECT_EQ(c.endPages, GetParam());
  // For 3 pages the stream needs at least 13 records. The start-of-document record and the 3 page
  // pairs make 7 of them, so 6 or more must be something else; a stream of bare page records
  // fails.
  EXPECT_GT(c.records, 4 * GetParam());  // drawing records between the page records
}

INSTANTIATE_TEST_SUITE_P(Pages, SampleJob, ::testing::Values(1, 3));

// Gives the raw bytes of a job's spool file. A job that cannot be read yields an empty vector
// instead of a test failure, so the caller notices it by the records it then misses: no start
// pages in Walk, false from SpooledDevmode.
std::vector<uint8_t> SpoolBytes(const std::string& printer, DWORD id) {
  kv::spl::JobData job;
  if (!kv::spl::ReadJob(printer, id, &job)) return {};
  std::ifstream in(job.spoolFile, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The ink-jet devmode of a spooled job's start-of-document record.
bool SpooledDevmode(const std::string& printer, DWORD id, tagKVDEVMODE* dm) {
  std::vector<uint8_t> bytes = SpoolBytes(printer, id);
  bool found = false;
  kv::jnl::JnlWalk(bytes.data(), bytes.size(), [&](const uint8_t* rec, uint32_t len) {
    kv::jnl::JnlDecoded d;
    // The kind is looked at only after a successful decode, and it must be the start-of-document
    // one before the next line: std::get throws when the variant holds another view.
    if (kv::jnl::JnlDecode(rec, len, &d) == kv::jnl::JnlStatus::Ok && d.kind == kv::jnl::JNL_STARTDOC) {
      const auto& v = std::get<kv::jnl::JnlDocView>(d.view);
      // Both sizes must match exactly, or the copy would fill the caller's structure from data of
      // another length. On a mismatch dm stays untouched and the function returns false.
      if (v.devmode && v.devmodeSize == sizeof *dm) {
        // Copied out because the spool bytes and the decoded view live no longer than this
        // function.
        std::memcpy(dm, v.devmode, sizeof *dm);
        found = true;
      }
    }
    // Ends the walk after the first record, where the start-of-document record belongs. If another
    // kind comes first, the result is false even when a devmode follows later.
    return false;
  });
  return found;
}

// Stores settings for the printer as its document properties do: the
// defaults, changed by `change`, as the printer's devmode.
void StoreSettings(const std::string& printer, void (*change)(tagKVDEVMODE*)) {
  // Widens the name one char at a time, which is right for ASCII only; the printer names in these
  // tests are plain letters, spaces and digits.
  std::u16string wname(printer.begin(), printer.end());
  // Changing a printer's settings needs administrative access to it; a handle opened with null
  // defaults would not ask for that.
  PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(reinterpret_cast<LPWSTR>(wname.data()), &h, &access));
  alignas(8) tagKVDEVMODE dm{};
  // Starting from the printer's full defaults each time means that nothing stored by an earlier
  // call remains: just the fields that `change` touches differ from the defaults.
  ASSERT_TRUE(KVGetDefDevmode(&dm, h));
  change(&dm);
  DWORD needed = 0;
  // The first call passes no buffer and serves to learn the size, so its result is ignored. The
  // second call then fills a buffer of that size; the minimum of one byte keeps data() a real
  // pointer when needed stays 0.
  GetPrinterW(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed ? needed : 1);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &needed));
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  // The other printer fields go back as they were read. The structure now points at the local dm,
  // which therefore has to live until SetPrinterW has returned.
  info->pDevMode = KVPublic(&dm);
  // EXPECT rather than ASSERT: a failed store is recorded, but control goes on to close the
  // handle.
  EXPECT_TRUE(SetPrinterW(h, 2, buf.data(), 0));
  ClosePrinter(h);
}

// Gives each test a temporary folder holding a small valid picture, p.png, and spool-only options
// for a printer of its own process. The tests add documents and settings to options_ and print.
class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kv::test::MakeTempFolder("kvprintdoc");
    options_.printer = "KV Print Docs " + std::to_string(::getpid());
    options_.printQueue = false;
    // libpng's simplified interface wants the structure zeroed, with its version set, before use.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 8;
    image.height = 6;
    image.format = PNG_FORMAT_RGB;
    // Three bytes for each of 8 x 6 pixels, 144 in all, with the same value everywhere: a plain
    // light grey picture.
    std::vector<uint8_t> rgb(8 * 6 * 3, 200);
    // A row stride of 0 lets libpng work it out from the width, here 24 bytes a row; the last
    // argument is null because an RGB picture has no colour map.
    ASSERT_TRUE(png_image_write_to_file(&image, (dir_ + "/p.png").c_str(), 0, rgb.data(), 0, nullptr));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Returns the full path so that a test can write a file right inside a document list. The stream
  // is a temporary that closes at the end of its statement, so the file is complete before the
  // path is handed out. Binary mode keeps the line-end bytes of the broken PNG samples as written.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    return dir_ + "/" + name;
  }
  kv::test::FreshRoot root_;
  std::string dir_;
  kv::print::Options options_;
};

TEST_F(Documents, DrawingTextAndPictureMakeTheirPages) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of a plain text file\n";
  // The drawing makes two pages, since it draws before its one "page" command and again after it.
  // Its picture is named without a folder and lies next to the drawing.
  options_.documents = {
      {kv::print::DocKind::kDrawing,
       Write("d.kvd", "kvdraw 1\npen 2 red\nbrush blue cross\nrect 10 10 100 100\nfont 12 DejaVu Sans\n"
                      "text 10 120 Hi\nclip 0 0 50 50\npage\nellipse 0 0 80 40\npicture 0 60 100 160 p.png\n")},
      {kv::print::DocKind::kText, Write("t.txt", text)},
      {kv::print::DocKind::kImage, dir_ + "/p.png"},
  };
  options_.settings.orientation = 2;
  // With 2-up, two pages share a side of paper, yet the record counts below are compared with the
  // page count, not with the number of sheets.
  options_.settings.nup = 2;
  kv::print::JobReport report;
  std::string error;
  ASSERT_TRUE(kv::print::PrintDocuments(options_, &report, &error, false)) << error;
  EXPECT_GE(report.pages, 2 + 2 + 1);  // 300 lines fill more than one page
  Counts c = Walk(SpoolBytes(options_.printer, report.jobId));
  EXPECT_TRUE(c.decoded);
  EXPECT_EQ(c.first, kv::jnl::JNL_STARTDOC);
  EXPECT_EQ(c.startPages, report.pages);
  EXPECT_EQ(c.endPages, report.pages);
}

// A drawing that sets its pen before its first "page" spools one page, not
// a blank one before it.
TEST_F(Documents, SettingsBeforeTheFirstPageOpenNoSheet) {
  options_.documents = {
      {kv::print::DocKind::kDrawing, Write("s.kvd", "kvdraw 1\npen 1 black\npage\nline 0 0 100 100\n")}};
  kv::print::JobReport report;
  std::string error;
  ASSERT_TRUE(kv::print::PrintDocuments(options_, &report, &error, false)) << error;
  EXPECT_EQ(report.pages, 1);
  Counts c = Walk(SpoolBytes(options_.printer, report.jobId));
  EXPECT_TRUE(c.decoded);
  EXPECT_EQ(c.startPages, 1);
}

TEST_F(Documents, BadDrawingOrPictureSpoolsNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Write("bad.kvd", "kvdraw 1\nrect 0 0 10 10\nrect 0 0 10\n"), "bad.kvd: line 3: "},
      {Write("pic.kvd", "kvdraw 1\npicture 0 0 10 10 none.png\n"), "pic.kvd: line 2: "},
      {Write("broken.png", "\x89PNG\r\n\x1a\nrubbish"), "broken.png"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    // A good sample page goes ahead of the bad document, so the refusal has to cover the whole job
    // and not just the part that failed.
    options_.documents = {{kv::print::DocKind::kSample, ""},
                          {path.find(".png") != std::string::npos ? kv::print::DocKind::kImage
                                                                    : kv::print::DocKind::kDrawing,
                           path}};
    kv::print::JobReport report;
    std::string error;
    EXPECT_FALSE(kv::print::PrintDocuments(options_, &report, &error, false));
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
  // Nothing waits in the spooler: the aborted documents left no job.
  EXPECT_TRUE(kv::spl::JobIds(options_.printer).empty());
}

// The job's first picture is read while the printer is set up: printed
// once where it stands, the same file again read anew, a bad one refused
// with its message and nothing left in the spooler.
TEST_F(Documents, FirstPictureIsReadAhead) {
  const std::string good = dir_ + "/p.png", broken = Write("first.png", "\x89PNG\r\n\x1a\nrubbish");
  const kv::print::DocKind image = kv::print::DocKind::kImage;
  struct Case {
    std::vector<kv::print::Document> documents;
    int pages;  // 0: refused
  };
  // A picture makes one page and the sample one more, since samplePages is left at its default of
  // 1; hence 2 for the mixed case. In the last case the good picture after the broken one must not
  // save the job.
  const std::vector<Case> cases = {
      {{{image, good}}, 1},
      {{{image, good}, {image, good}}, 2},
      {{{image, good}, {kv::print::DocKind::kSample, ""}}, 2},
      {{{image, broken}, {image, good}}, 0},
  };
  for (const Case& c : cases) {
    options_.documents = c.documents;
    kv::print::JobReport report;
    std::string error;
    const bool ok = kv::print::PrintDocuments(options_, &report, &error, false);
    SCOPED_TRACE(c.documents.size());
    if (c.pages == 0) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find("first.png"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(report.pages, c.pages);
    // The loop deletes no jobs, so the id from this round's report is what picks the right spool
    // file.
    Counts counts = Walk(SpoolBytes(options_.printer, report.jobId));
    EXPECT_TRUE(counts.decoded);
    EXPECT_EQ(counts.startPages, c.pages);
  }
}

// Settings stored for the printer (by its document properties) print as
// they are unless the command line gives its own; a layout or two sides given
// replace the stored ones they exclude.
TEST_F(Documents, StoredSettingsStayUnlessGiven) {
  // One round stores a devmode with `store`, sets the command line's part with `set`, prints, and
  // hands the devmode found in the spool file to `check`.
  struct Case {
    const char* name;
    void (*store)(tagKVDEVMODE*);
    void (*set)(kv::print::Settings*);
    void (*check)(const tagKVDEVMODE&);
  };
  // By the checks of this test and of SettingsTravelInTheDevmode, sourceOption 1 is reverse order
  // and layoutMode 2 is 2-up.
  static const auto copiesOrderAndTwoUp = [](tagKVDEVMODE* d) {
    d->dm.dmCopies = 3;
    d->dm.dmCollate = 1;
    d->sourceOption = 1;
    d->layoutMode = 2;
  };
  static const auto manualDuplex = [](tagKVDEVMODE* d) {
    d->dm.dmDuplex = 2;
    d->bindingEdge = 1;
  };
  // Differs from manualDuplex only by the low bit of duplexFlags, which marks the booklet.
  static const auto booklet = [](tagKVDEVMODE* d) {
    d->dm.dmDuplex = 2;
    d->bindingEdge = 1;
    d->duplexFlags |= 1;
  };
  const Case cases[] = {
      {"copies, collation, reverse order and 2-up kept", copiesOrderAndTwoUp, [](kv::print::Settings*) {},
       [](const tagKVDEVMODE& d) {
         // The unary plus passes a promoted copy of the field, so that even a one-byte field is
         // compared and printed as a number.
         EXPECT_EQ(+d.dm.dmCopies, 3);
         EXPECT_EQ(+d.dm.dmCollate, 1);
         EXPECT_EQ(+d.sourceOption, 1);
         EXPECT_EQ(+d.layoutMode, 2);
       }},
      {"the command line's copies, collation and layout win", copiesOrderAndTwoUp,
       [](kv::print::Settings* s) {
         s->copies = 2;
         s->collate = false;
         // 1 asks for one page per side and so replaces the stored 2-up; 0 would mean "not given"
         // and leave it in place.
         s->nup = 1;
       },
       [](const tagKVDEVMODE& d) {
         EXPECT_EQ(+d.dm.dmCopies, 2);
         EXPECT_EQ(+d.dm.dmCollate, 0);
         EXPECT_EQ(+d.layoutMode, 1);
         EXPECT_EQ(+d.sourceOption, 1);  // not given: kept
       }},
      {"manual duplex kept", manualDuplex, [](kv::print::Settings*) {},
       [](const tagKVDEVMODE& d) { EXPECT_EQ(+d.dm.dmDuplex, 2); }},
      {"2-up replaces a booklet and its two sides", booklet, [](kv::print::Settings* s) { s->nup = 2; },
       [](const tagKVDEVMODE& d) {
         // Choosing 2-up must undo all parts of the booklet: the flag bit goes and dmDuplex falls
         // back to 1, single-sided.
         EXPECT_EQ(+d.layoutMode, 2);
         EXPECT_EQ(d.duplexFlags & 1, 0);
         EXPECT_EQ(+d.dm.dmDuplex, 1);
       }},
      {"a poster prints on one side", manualDuplex, [](kv::print::Settings* s) { s->poster = 4; },
       [](const tagKVDEVMODE& d) {
         EXPECT_EQ(+d.layoutMode, -1);
         EXPECT_EQ(+d.dm.dmDuplex, 1);
       }},
  };
  options_.documents = {{kv::print::DocKind::kSample, ""}};
  kv::print::JobReport report;
  std::string error;
  // Has to come before the loop, because StoreSettings opens the printer by name.
  ASSERT_TRUE(kv::print::PrintDocuments(options_, &report, &error, false)) << error;  // installs the printer
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreSettings(options_.printer, c.store);
    // Fresh settings for each case; otherwise the copies given in the second case would still
    // count as given in the third.
    options_.settings = kv::print::Settings{};
    c.set(&options_.settings);
    ASSERT_TRUE(kv::print::PrintDocuments(options_, &report, &error, false)) << error;
    tagKVDEVMODE dm{};
    ASSERT_TRUE(SpooledDevmode(options_.printer, report.jobId, &dm));
    c.check(dm);
    kv::spl::DeleteJob(options_.printer, report.jobId);
  }
  // Reverse order with stored two sides would be dropped: refused instead.
  StoreSettings(options_.printer, manualDuplex);
  options_.settings = kv::print::Settings{};
  // ParseArguments refuses --reverse next to --manual-duplex, but it sees only the arguments. Here
  // the two sides come from the stored devmode, so PrintDocuments has to find the conflict.
  options_.settings.reverse = true;
  EXPECT_FALSE(kv::print::PrintDocuments(options_, &report, &error, false));
  EXPECT_NE(error.find("--reverse cannot be combined with the printer's setting to print on both sides"),
            std::string::npos)
      << error;
}

// The queue runner runs the spooler side; whatever it does, the report says it:
// a printed job, or why it did not print.
TEST_F(Documents, PrintResultIsReported) {
  options_.documents = {{kv::print::DocKind::kSample, ""}};
  options_.printQueue = true;
  kv::print::JobReport report;
  std::string error;
  // True is expected even if the queue could not print: that outcome goes into the report, not
  // into the return value.
  ASSERT_TRUE(kv::print::PrintDocuments(options_, &report, &error, false)) << error;
  if (report.queuePrinted) EXPECT_TRUE(report.queueError.empty());
  else EXPECT_FALSE(report.queueError.empty());
}

// The settings reach the spool stream in the ink-jet devmode of the
// start-of-document record.
TEST_F(Documents, SettingsTravelInTheDevmode) {
  struct Case {
    const char* name;
    void (*set)(kv::print::Settings*);
    void (*check)(const tagKVDEVMODE&);
  };
  const Case cases[] = {
      {"defaults", [](kv::print::Settings*) {},
       [](const tagKVDEVMODE& d) {
         EXPECT_EQ(+d.dm.dmCopies, 1);
         EXPECT_EQ(+d.layoutMode, 1);
         EXPECT_EQ(+d.dm.dmDuplex, 1);
         EXPECT_EQ(+d.sourceOption, 0);
       }},
      {"copies, collation, reverse, landscape",
       [](kv::print::Settings* s) {
         s->copies = 3;
         s->collate = true;
         s->reverse = true;
         s->orientation = 2;
       },
       [](const tagKVDEVMODE& d) {
         EXPECT_EQ(+d.dm.dmCopies, 3);
         EXPECT_EQ(+d.dm.dmCollate, 1);
         EXPECT_EQ(+d.sourceOption, 1);
         EXPECT_EQ(+d.dm.dmOrientation, 2);
       }},
      {"2-up", [](kv::print::Settings* s) { s->nup = 2; }, [](const tagKVDEVMODE& d) { EXPECT_EQ(+d.layoutMode, 2); }},
      {"4-up", [](kv::print::Settings* s) { s->nup = 4; }, [](const tagKVDEVMODE& d) { EXPECT_EQ(+d.layoutMode, 3); }},
      {"poster 9", [](kv::print::Settings* s) { s->poster = 9; },
       [](const tagKVDEVMODE& d) {
         // Poster layouts are negative: 4 gives -1 and 9 gives -2. The value 0x1FF has its nine
         // low bits set, matching the 9 asked for.
         EXPECT_EQ(+d.layoutMode, -2);
         EXPECT_EQ(+d.posterSetting, 0x1FF);
       }},
      {"booklet", [](kv::print::Settings* s) { s->booklet = true; },
       [](const tagKVDEVMODE& d) {
         EXPECT_EQ(+d.dm.dmDuplex, 2);
         EXPECT_EQ(d.duplexFlags & 1, 1);
       }},
      {"manual duplex", [](kv::print::Settings* s) { s->manualDuplex = true; },
       [](const tagKVDEVMODE& d) {
         // Booklet and manual duplex both set dmDuplex to 2; the low bit of duplexFlags alone
         // tells them apart.
         EXPECT_EQ(+d.dm.dmDuplex, 2);
         EXPECT_EQ(d.duplexFlags & 1, 0);
       }},
      {"quality preset 1", [](kv::print::Settings* s) { s->quality = 1; },
       [](const tagKVDEVMODE& d) { EXPECT_NE(+d.resolutionX, 0); }},
      // The photo-enhance preset for colour on the default's plain paper:
      // none there, so the first for colour on any media (Vivid).
      {"photo enhancement", [](kv::print::Settings* s) { s->enhance = true; },
       [](const tagKVDEVMODE& d) {
         EXPECT_EQ(+d.preset.ColorManagement, 2);
         // Made into a string so that the text is compared and not the pointer.
         EXPECT_EQ(std::string(d.preset.Name), "Vivid");
         EXPECT_EQ(+d.presetGroup, 3);
         EXPECT_EQ(+d.resolutionX, 1440);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.documents = {{kv::print::DocKind::kSample, ""}};
    options_.settings = kv::print::Settings{};
    c.set(&options_.settings);
    kv::print::JobReport report;
    std::string error;
    ASSERT_TRUE(kv::print::PrintDocuments(options_, &report, &error, false)) << error;
    tagKVDEVMODE dm{};
    ASSERT_TRUE(SpooledDevmode(options_.printer, report.jobId, &dm));
    c.check(dm);
    kv::spl::DeleteJob(options_.printer, report.jobId);
  }
}

TEST(KvPrintJob, MissingFileSpoolsNothing) {
  kv::test::FreshRoot root;
  kv::print::Options o;
  o.printer = "KV Print Missing " + std::to_string(::getpid());
  // ParseArguments takes file names without looking for the files, so it is PrintDocuments that
  // must notice the missing one and name its path.
  o.documents = {{kv::print::DocKind::kText, "/nonexistent/file.txt"}};
  o.printQueue = false;
  kv::print::JobReport report;
  std::string error;
  EXPECT_FALSE(kv::print::PrintDocuments(o, &report, &error, false));
  EXPECT_NE(error.find("/nonexistent/file.txt"), std::string::npos) << error;
}

TEST(KvPrintJob, PhotoEnhancementNeedsAPresetForTheColour) {
  kv::test::FreshRoot root;
  kv::print::Options o;
  o.printer = "KV Print Enhance " + std::to_string(::getpid());
  o.documents = {{kv::print::DocKind::kSample, ""}};
  o.printQueue = false;
  o.settings.qualityName = "Black";  // black ink: the photo-enhance presets print in colour
  // The search for a preset may move to another media, as the "photo enhancement" case shows, but
  // not to another colour, so here it ends in an error.
  o.settings.enhance = true;
  kv::print::JobReport report;
  std::string error;
  EXPECT_FALSE(kv::print::PrintDocuments(o, &report, &error, false));
  EXPECT_NE(error.find("photo-enhance"), std::string::npos) << error;
}

TEST(KvPrintJob, UnknownPaperIsRefused) {
  kv::test::FreshRoot root;
  kv::print::Options o;
  o.printer = "KV Print Paper " + std::to_string(::getpid());
  o.documents = {{kv::print::DocKind::kSample, ""}};
  // Fits the signed 16-bit paper size of a Windows devmode, so the refusal has to come from the
  // paper being unknown and not from an overflow.
  o.settings.paper = 30000;
  o.printQueue = false;
  kv::print::JobReport report;
  std::string error;
  EXPECT_FALSE(kv::print::PrintDocuments(o, &report, &error, false));
  EXPECT_NE(error.find("paper"), std::string::npos) << error;
}

}  // namespace
