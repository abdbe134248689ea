// The drawing format: valid drawings, each error with its line number, and
// damaged inputs.
#include <gtest/gtest.h>

#include <random>

#include "host/kvprint/kvprint.h"

namespace {

using kv::print::DrawCommand;
using kv::print::Drawing;

// The checks index into the stored command list rather than the text's lines, so a command added
// to the text shifts the indices after it, and one that draws on a page not yet opened takes two
// places. The first line ends in CR LF and the others in LF, so both endings have to be taken.
TEST(KvPrintDrawing, ValidDrawing) {
  const std::string text =
      "kvdraw 1\r\n"
      "# a comment\n"
      "\n"
      "pen 2 #ff0000\n"
      "brush blue cross\n"
      "rect 10 10 100 50\n"
      "ellipse 0 0 20 20\n"
      "polygon 0 0 10 0 5 8\n"
      "polyline -5 -5 5 5\n"
      "font 12 bold italic DejaVu Sans\n"
      "color #00ff00\n"
      "text 10 200 Hello,  world  \n"
      "clip 0 0 300 300\n"
      "noclip\n"
      "page\n"
      "nopen\n"
      "nobrush\n"
      "line 0 0 100 100\n"
      "picture 0 0 100 100 pictures/a b.png\n";
  Drawing d;
  std::string error;
  ASSERT_TRUE(kv::print::ParseDrawing(text, &d, &error)) << error;
  EXPECT_EQ(d.pages, 2);
  // The text holds 16 commands; the 17th entry is the page put in before the first rect.
  ASSERT_EQ(d.commands.size(), 17u);
  EXPECT_EQ(d.commands[0].op, DrawCommand::kPen);
  EXPECT_EQ(d.commands[0].n, std::vector<int>{2});
  EXPECT_EQ(d.commands[0].color, 0x0000FFu);  // COLORREF: red in the low byte
  // Comments and blank lines are not stored but still count as lines: the pen follows the header,
  // a comment and an empty line, hence 4.
  EXPECT_EQ(d.commands[0].line, 4);
  EXPECT_EQ(d.commands[1].color, 0xFF0000u);
  EXPECT_EQ(d.commands[1].text, "cross");
  EXPECT_EQ(d.commands[2].op, DrawCommand::kPage);  // the first drawing before "page" opens the first page
  EXPECT_EQ(d.commands[2].line, 6);
  EXPECT_EQ(d.commands[5].n, (std::vector<int>{0, 0, 10, 0, 5, 8}));
  EXPECT_EQ(d.commands[7].text, "DejaVu Sans");
  // The font's size comes first, and the two style words follow it as negative entries, which a
  // size cannot be mistaken for.
  EXPECT_EQ(d.commands[7].n, (std::vector<int>{12, -1, -2}));
  // Spaces inside the text are kept, both of them after the comma, while those at the end of the
  // line are dropped.
  EXPECT_EQ(d.commands[9].text, "Hello,  world");
  EXPECT_EQ(d.commands[12].op, DrawCommand::kPage);
  EXPECT_EQ(d.commands[16].text, "pictures/a b.png");
}

TEST(KvPrintDrawing, HeaderOnlyIsOneBlankPage) {
  Drawing d;
  std::string error;
  ASSERT_TRUE(kv::print::ParseDrawing("kvdraw 1\n", &d, &error)) << error;
  EXPECT_EQ(d.pages, 1);
  // A UTF-8 byte order mark may stand before the header. The same `d` is parsed into again, so the
  // count has to start afresh: two page lines give 2, with nothing left over from the blank page
  // above.
  ASSERT_TRUE(kv::print::ParseDrawing("\xEF\xBB\xBFkvdraw 1\npage\npage\n", &d, &error)) << error;
  EXPECT_EQ(d.pages, 2);
}

// Settings before the first "page" open no page of their own; the first
// drawing command does.
TEST(KvPrintDrawing, OnlyDrawingOpensAPage) {
  using Op = DrawCommand::Op;
  const struct {
    const char* name;
    const char* body;  // after the header line
    int pages;
    // The operations as stored, in order, pages put in by the parser included. With settings only,
    // the page comes after them, so that the drawing still has one.
    std::vector<Op> ops;
  } cases[] = {
      {"pen, then page", "pen 1 black\npage\nline 0 0 10 10\n", 1,
       {Op::kPen, Op::kPage, Op::kLine}},
      {"every setting, then page",
       "pen 1 black\nnopen\nbrush red\nnobrush\nfont 12 DejaVu Sans\ncolor blue\nclip 0 0 9 9\nnoclip\n"
       "page\ntext 1 2 a\n",
       1,
       {Op::kPen, Op::kNoPen, Op::kBrush, Op::kNoBrush, Op::kFont, Op::kTextColor, Op::kClip, Op::kNoClip, Op::kPage,
        Op::kText}},
      {"settings, then drawing", "brush red\nrect 0 0 5 5\npage\nrect 0 0 5 5\n", 2,
       {Op::kBrush, Op::kPage, Op::kRect, Op::kPage, Op::kRect}},
      {"settings only", "pen 1 black\n", 1, {Op::kPen, Op::kPage}},
      {"text before page", "text 1 2 a\npage\n", 2, {Op::kPage, Op::kText, Op::kPage}},
      {"picture before page", "picture 0 0 5 5 a.png\n", 1, {Op::kPage, Op::kPicture}},
  };
  for (const auto& c : cases) {
    Drawing d;
    std::string error;
    ASSERT_TRUE(kv::print::ParseDrawing(std::string("kvdraw 1\n") + c.body, &d, &error)) << c.name << ": " << error;
    EXPECT_EQ(d.pages, c.pages) << c.name;
    std::vector<Op> ops;
    for (const DrawCommand& cmd : d.commands) ops.push_back(cmd.op);
    EXPECT_EQ(ops, c.ops) << c.name;
  }
}

struct Bad {
  const char* body;  // after the header line
  int line;
  // Only a part of the error's words, looked for anywhere after the line prefix.
  const char* message;
};

// Several entries sit just past a limit: 100001 as a coordinate, or a font face of 26 letters and
// 6 digits, 32 characters where 31 are allowed.
const Bad kBad[] = {
    {"circle 1 2 3", 2, "unknown command \"circle\""},
    {"\n\nrect 1 2 3", 4, "missing number"},
    {"rect 1 2 3 x", 2, "bad number \"x\""},
    {"rect 1 2 3 4 5", 2, "unexpected \"5\""},
    {"rect 10 10 5 20", 2, "empty rectangle"},
    {"ellipse 0 0 10 0", 2, "empty rectangle"},
    {"rect 0 0 100001 5", 2, "bad number"},
    {"rect 0 0 99999999999 5", 2, "bad number"},
    {"rect 0 0 1.5 5", 2, "bad number"},
    {"rect 0 0 - 5", 2, "bad number"},
    {"pen 2", 2, "missing colour"},
    {"pen -1 red", 2, "bad number"},
    {"pen 2 #12345", 2, "bad colour"},
    {"pen 2 #12345g", 2, "bad colour"},
    {"pen 2 purple", 2, "bad colour"},
    {"brush red zigzag", 2, "unknown hatch"},
    {"brush red cross extra", 2, "unexpected \"extra\""},
    {"polygon 0 0 1 1", 2, "at least 3 points"},
    {"polyline 0 0 1", 2, "odd count"},
    {"polyline 0", 2, "odd count"},
    {"font 12", 2, "missing font face"},
    {"font 0 Sans", 2, "bad number"},
    {"font 12 bold", 2, "missing font face"},
    {"font 12 ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 2, "longer than 31"},
    {"text 1 2", 2, "missing text"},
    {"text 1", 2, "missing number"},
    {"picture 0 0 10 10", 2, "missing file name"},
    {"page extra", 2, "unexpected"},
    {"noclip 1", 2, "unexpected \"1\""},
    {"# fine\nline 1 2 3 4\nline 1 2 3", 4, "missing number"},
    {"text 1 2 a\0b", 2, "NUL byte"},
};

TEST(KvPrintDrawing, ErrorsNameTheirLine) {
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.body);
    Drawing d;
    std::string error;
    std::string body(b.body, b.body + std::char_traits<char>::length(b.body));
    // A C string ends at its first NUL, so the table's last entry arrives here as the 10
    // characters "text 1 2 a", which would parse. It is built again with its length given: 10, the
    // NUL and the b make 12.
    if (body == "text 1 2 a") body = std::string("text 1 2 a\0b", 12);
    EXPECT_FALSE(kv::print::ParseDrawing("kvdraw 1\n" + body + "\n", &d, &error));
    // A reverse search from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(error.rfind("line " + std::to_string(b.line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(b.message), std::string::npos) << error;
  }
}

TEST(KvPrintDrawing, HeaderAndLimits) {
  Drawing d;
  std::string error;
  EXPECT_FALSE(kv::print::ParseDrawing("", &d, &error));
  EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
  EXPECT_FALSE(kv::print::ParseDrawing("kvdraw 2\n", &d, &error));
  EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
  EXPECT_FALSE(kv::print::ParseDrawing("rect 0 0 1 1\n", &d, &error));
  EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
  EXPECT_FALSE(kv::print::ParseDrawing("kvdraw 1\ntext 0 0 " + std::string(5000, 'x') + "\n", &d, &error));
  EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  std::string pages = "kvdraw 1\n";
  for (int i = 0; i < 1001; ++i) pages += "page\n";
  EXPECT_FALSE(kv::print::ParseDrawing(pages, &d, &error));
  EXPECT_EQ(error.rfind("line 1002: ", 0), 0u) << error;
  std::string poly = "kvdraw 1\npolyline";
  for (int i = 0; i < 10001; ++i) poly += " 1 2";
  EXPECT_FALSE(kv::print::ParseDrawing(poly, &d, &error));  // also longer than a line may be
  // Only the line is checked, not the words, since either the count of points or the line's length
  // (about 40,000 characters) may be what refuses it.
  EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
}

// Damaged drawings never crash the parser; a refused one names a line.
TEST(KvPrintDrawing, RandomDamage) {
  const std::string good =
      "kvdraw 1\npen 2 #ff0000\nbrush blue cross\nrect 10 10 100 50\npolygon 0 0 10 0 5 8\n"
      "font 12 bold Sans\ntext 10 20 Hi\npage\nclip 0 0 30 30\npicture 0 0 10 10 a.png\n";
  // The fixed seed gives the same damage in each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string s = good;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0: s[at] = static_cast<char>(rng() & 0xFF); break;
        // Takes out one to five characters; near the end, erase stops at the end of the string.
        case 1: s.erase(at, 1 + rng() % 5); break;
        default: s.insert(at, 1, " -#0\n\r\t9"[rng() % 8]); break;
      }
      // An edit can remove the last character, and the next one takes a remainder by the size,
      // which must not be zero.
      if (s.empty()) s = "x";
    }
    Drawing d;
    std::string error;
    if (!kv::print::ParseDrawing(s, &d, &error)) {
      EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    } else {
      EXPECT_GE(d.pages, 1);
      for (const DrawCommand& c : d.commands)
        if (c.op == DrawCommand::kRect || c.op == DrawCommand::kClip) {
          // Damage may change the numbers of a rectangle but not how many there are: a line with
          // three or five has to be refused, not stored.
          ASSERT_EQ(c.n.size(), 4u);
        }
    }
  }
}

}  // namespace
