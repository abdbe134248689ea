// The command line: valid settings and every kind of refusal.
#include <gtest/gtest.h>

#include "host/kvprint/kvprint.h"

namespace {

using kv::print::DocKind;
using kv::print::Options;

// Cuts a command line at spaces and drops empty pieces, so "" gives no arguments at all. There is
// no quoting: an argument that is empty or contains a space cannot be written this way.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find(' ', at);
    if (end == std::string::npos) end = s.size();
    if (end > at) out.push_back(s.substr(at, end - at));
    // Steps over the space. After the last word this lands one past the size, which ends the loop.
    at = end + 1;
  }
  return out;
}

// A command line that must parse, with a check of the options it gives. The checks capture
// nothing, so they convert to plain function pointers and the table can be constant.
struct Valid {
  const char* args;
  void (*check)(const Options&);
};

const Valid kValid[] = {
    {"", [](const Options& o) {
       // Without any document named, one sample page is printed. ASSERT protects the index on the
       // next line.
       ASSERT_EQ(o.documents.size(), 1u);
       EXPECT_EQ(o.documents[0].kind, DocKind::kSample);
       // Nothing given: the printer's stored settings stay.
       EXPECT_FALSE(o.settings.copies.has_value());
       EXPECT_FALSE(o.settings.collate.has_value());
       EXPECT_FALSE(o.settings.reverse);
       // 0 stands for "not given", unlike the 1 of "--nup 1", which overrides a stored layout.
       EXPECT_EQ(o.settings.nup, 0);
       EXPECT_EQ(o.samplePages, 1);
       EXPECT_TRUE(o.install);
       EXPECT_TRUE(o.printQueue);
     }},
    {"--paper A4 --orientation landscape", [](const Options& o) {
       // Paper names turn into the Windows paper numbers, A4 into 9 and letter into 1; a number
       // such as 13 is taken as it is.
       EXPECT_EQ(o.settings.paper, 9);
       EXPECT_EQ(o.settings.orientation, 2);
     }},
    {"--paper letter", [](const Options& o) { EXPECT_EQ(o.settings.paper, 1); }},
    {"--paper 13", [](const Options& o) { EXPECT_EQ(o.settings.paper, 13); }},
    {"--copies 9999 --collate --reverse", [](const Options& o) {
       // The highest count accepted; 10000 is refused in kInvalid.
       EXPECT_EQ(o.settings.copies, 9999);
       // collate is an optional, and an empty one equals neither true nor false, so this also
       // proves that the option was given.
       EXPECT_EQ(o.settings.collate, true);
       EXPECT_TRUE(o.settings.reverse);
     }},
    {"--collate --no-collate", [](const Options& o) { EXPECT_EQ(o.settings.collate, false); }},
    {"--nup 1", [](const Options& o) { EXPECT_EQ(o.settings.nup, 1); }},
    {"--nup 4", [](const Options& o) { EXPECT_EQ(o.settings.nup, 4); }},
    {"--poster 9", [](const Options& o) { EXPECT_EQ(o.settings.poster, 9); }},
    {"--booklet", [](const Options& o) { EXPECT_TRUE(o.settings.booklet); }},
    {"--booklet --manual-duplex", [](const Options& o) {
       EXPECT_TRUE(o.settings.booklet);
       // A booklet already prints on both sides, so the extra option is dropped instead of
       // refused.
       EXPECT_FALSE(o.settings.manualDuplex);
     }},
    {"--manual-duplex", [](const Options& o) { EXPECT_TRUE(o.settings.manualDuplex); }},
    {"--quality 2 --media 1", [](const Options& o) {
       EXPECT_EQ(o.settings.quality, 2);
       EXPECT_EQ(o.settings.media, 1);
     }},
    {"--enhance", [](const Options& o) { EXPECT_TRUE(o.settings.enhance); }},
    {"--quality Fine", [](const Options& o) {
       // -1 says that the quality was given by name; a value of digits goes into quality and
       // leaves the name empty. Each form resets the other, which is what lets the last one win.
       EXPECT_EQ(o.settings.quality, -1);
       EXPECT_EQ(o.settings.qualityName, "Fine");
     }},
    // The last --quality holds, whichever form each one has.
    {"--quality 0 --quality Fine", [](const Options& o) {
       EXPECT_EQ(o.settings.quality, -1);
       EXPECT_EQ(o.settings.qualityName, "Fine");
     }},
    {"--quality Fine --quality 3", [](const Options& o) {
       EXPECT_EQ(o.settings.quality, 3);
       EXPECT_EQ(o.settings.qualityName, "");
     }},
    {"a.png b.JPG c.jpeg d.kvd e.txt f", [](const Options& o) {
       ASSERT_EQ(o.documents.size(), 6u);
       // The kind follows from the extension, whatever its case (b.JPG is a picture). Anything
       // else, even a name without an extension, is text.
       const DocKind k[] = {DocKind::kImage, DocKind::kImage, DocKind::kImage,
                            DocKind::kDrawing, DocKind::kText, DocKind::kText};
       for (size_t i = 0; i < 6; ++i) EXPECT_EQ(o.documents[i].kind, k[i]) << i;
     }},
    {"--image pic --text t.png --drawing x --sample --pages 3", [](const Options& o) {
       ASSERT_EQ(o.documents.size(), 4u);
       // An explicit option outranks the extension: "pic" is an image without having one, and
       // t.png is text. Documents keep the order of the command line, the sample included.
       EXPECT_EQ(o.documents[0].kind, DocKind::kImage);
       EXPECT_EQ(o.documents[1].kind, DocKind::kText);
       EXPECT_EQ(o.documents[2].kind, DocKind::kDrawing);
       EXPECT_EQ(o.documents[3].kind, DocKind::kSample);
       EXPECT_EQ(o.samplePages, 3);
     }},
    {"-- --copies", [](const Options& o) {
       ASSERT_EQ(o.documents.size(), 1u);
       // After "--" even a word that looks like an option is a document.
       EXPECT_EQ(o.documents[0].path, "--copies");
       EXPECT_FALSE(o.settings.copies.has_value());
     }},
    {"--root /r --printer P --from /a --from /b --title T --no-install --spool-only", [](const Options& o) {
       EXPECT_EQ(o.root, "/r");
       EXPECT_EQ(o.printer, "P");
       // --from may be repeated; the folders add up in the order given.
       EXPECT_EQ(o.packageDirs, (std::vector<std::string>{"/a", "/b"}));
       EXPECT_EQ(o.title, "T");
       EXPECT_FALSE(o.install);
       EXPECT_FALSE(o.printQueue);
     }},
};

TEST(KvPrintOptions, ValidCommandLines) {
  for (const Valid& v : kValid) {
    SCOPED_TRACE(v.args);
    // New for each row, so no setting carries over and the defaults can be checked as well.
    Options o;
    std::string error;
    ASSERT_TRUE(kv::print::ParseArguments(Split(v.args), &o, &error)) << error;
    v.check(o);
  }
}

// A command line that must be refused, with a piece of the message that tells which rule refused
// it.
struct Invalid {
  const char* args;
  const char* message;  // part of the error
};

// The number rows try both sides of the range (0 and 10000 for copies), a sign, trailing letters,
// and a value too large for 32 bits. "-1" after --copies is read as its value, not as an unknown
// option. In the "exclude each other" rows each option is valid alone, so only the combination can
// fail.
const Invalid kInvalid[] = {
    {"--bogus", "unknown option --bogus"},
    {"-x", "unknown option -x"},
    {"--copies", "needs a value"},
    {"--copies 0", "bad value for --copies"},
    {"--copies 10000", "bad value for --copies"},
    {"--copies -1", "bad value for --copies"},
    {"--copies 2x", "bad value for --copies"},
    {"--copies 99999999999999", "bad value for --copies"},
    {"--nup 3", "bad value for --nup"},
    {"--nup 8", "bad value for --nup"},
    {"--poster 5", "bad value for --poster"},
    {"--poster 2", "bad value for --poster"},
    {"--paper A9", "bad value for --paper"},
    {"--paper 0", "bad value for --paper"},
    {"--orientation sideways", "bad value for --orientation"},
    {"--pages 0", "bad value for --pages"},
    {"--pages 100", "bad value for --pages"},
    {"--media x", "bad value for --media"},
    {"--quality ThisNameIsMuchTooLong", "bad value for --quality"},
    {"--nup 2 --poster 4", "exclude each other"},
    {"--booklet --nup 2", "exclude each other"},
    {"--poster 16 --booklet", "exclude each other"},
    {"--text", "needs a value"},
    {"--reverse --booklet", "--reverse cannot be combined with --booklet"},
    {"--manual-duplex --reverse", "--reverse cannot be combined with --manual-duplex"},
};

TEST(KvPrintOptions, InvalidCommandLines) {
  for (const Invalid& v : kInvalid) {
    SCOPED_TRACE(v.args);
    Options o;
    std::string error;
    EXPECT_FALSE(kv::print::ParseArguments(Split(v.args), &o, &error));
    EXPECT_NE(error.find(v.message), std::string::npos) << error;
  }
}

// An empty value differs from a missing one: the argument is there but has no characters. The list
// is built directly because Split cannot produce it.
TEST(KvPrintOptions, EmptyValuesAreRefused) {
  for (const char* opt : {"--root", "--printer", "--from", "--title", "--text", "--image", "--drawing", "--paper"}) {
    Options o;
    std::string error;
    EXPECT_FALSE(kv::print::ParseArguments({opt, ""}, &o, &error)) << opt;
  }
}

}  // namespace
