// The hook table, the driver-block check, the forwarding rules, the
// start/reset state machine and the escapes, on blocks built in the test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/journal/jnlformat.h"
#include "kernel/driver/kvdrv.h"
#include "kernel/driver/kvinkdm.h"

using namespace kvdrv;

namespace {

// Calls the driver's hooks directly on device blocks filled by hand, with recording functions in
// the output and mode-3 slots where a loaded module's functions would be. A hook finds its block
// through a surface's dhpdev, and its effects show in three shared globals: the bytes written, the
// size of each write and the names of the module functions reached. Building a Block empties all
// three, so a test with two blocks builds both before it reads a record. Refusals show in the
// return value and mostly in the engine's last error, which is usually set to 0 first so that an
// earlier 87 cannot count.
std::vector<unsigned char> gStream;
std::vector<DWORD> gWrites;
std::string gCalls;

// Adds one gWrites entry per call, even for zero bytes, so a test can tell one write of 16 bytes
// from several that leave the same stream.
DWORD Write(KVOUTCHNL*, const void* data, DWORD n) {
  const auto* b = static_cast<const unsigned char*>(data);
  gStream.insert(gStream.end(), b, b + n);
  gWrites.push_back(n);
  return 1;
}
DWORD Flush(KVOUTCHNL*) { return 1; }
// The module functions append their name and a semicolon, so order and repeats show in one string:
// two blits would read "bitblt;bitblt;".
BOOL ModStartDoc(SURFOBJ*, LPWSTR, DWORD) {
  gCalls += "startdoc;";
  return TRUE;
}
BOOL ModBitBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*, POINTL*, ROP4) {
  gCalls += "bitblt;";
  return TRUE;
}
BOOL ModCopyBits(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) {
  gCalls += "copybits;";
  return TRUE;
}
BOOL ModTextOut(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX) {
  gCalls += "textout;";
  return TRUE;
}

// A zero-filled, valid ink-jet block in driver mode 3 whose journal and
// output slots are the functions above.
struct Block {
  std::unique_ptr<KVPDEV> p{new KVPDEV()};
  SURFOBJ so{};
  KVOUTCHNL channel{};
  Block() {
    std::memset(p.get(), 0, sizeof(KVPDEV));
    p->magic = KVPDEV_MAGIC;
    p->modeWord = 3 | KVMODE_COLOR;
    // The block points into this struct, as so.dhpdev points to the heap block. Keep a Block where
    // it was built: a moved one would leave p->channel on the old object's channel.
    p->channel = &channel;
    auto& out = p->slot[KVSLOT_OUTPUT].table.entry;
    // The casts switch off type checking, so the parameters of the functions above must match by
    // hand what the driver passes through each entry.
    out[KVOUT_INDEX_WRITEBYTE] = reinterpret_cast<KvModuleFn>(&Write);
    out[KVOUT_INDEX_FLUSH] = reinterpret_cast<KvModuleFn>(&Flush);
    auto& rec = p->slot[KVSLOT_MODE3].table.entry;
    rec[KVMOD_STARTDOC] = reinterpret_cast<KvModuleFn>(&ModStartDoc);
    rec[KVMOD_BITBLT] = reinterpret_cast<KvModuleFn>(&ModBitBlt);
    rec[KVMOD_COPYBITS] = reinterpret_cast<KvModuleFn>(&ModCopyBits);
    rec[KVMOD_TEXTOUT] = reinterpret_cast<KvModuleFn>(&ModTextOut);
    // A nonzero private size marks the ink-jet family. RecordLengthsAndNames stores 0 here to get
    // the page-printer form of the start record.
    kv::StoreLE16(p->inkDevmode + kvink::dmDriverExtra, kvink::kPrivateSize);
    p->baseResolutionX = p->baseResolutionY = 360;
    p->resolutionX = p->resolutionY = 360;
    p->pageWidth = 4961;
    p->pageHeight = 7016;
    p->marginX = 100;
    p->marginY = 50;
    // Scales are in thousandths and differ on purpose, so that swapped axes show. The escapes
    // answer 4961 x 1000/1000 = 4961 across, but 7016 x 500/1000 = 3508 down, and the offsets
    // become 100 and 50 x 500/1000 = 25.
    p->scaleX = 1000;
    p->scaleY = 500;
    so.dhpdev = reinterpret_cast<DHPDEV>(p.get());
    so.iType = STYPE_DEVICE;
    gStream.clear();
    gWrites.clear();
    gCalls.clear();
  }
  DHPDEV dev() { return reinterpret_cast<DHPDEV>(p.get()); }
};

// Each refused case misses in one point: a version one below 0x20000, a size one byte short, or no
// record. The last case asks for a newer version and still gets 0x20000 back, the driver's own.
TEST(DrvEnableDriver, ChecksVersionSizeAndRecord) {
  struct Case {
    ULONG version;
    ULONG size;
    bool record;
    BOOL result;
  } cases[] = {
      {0x1FFFF, sizeof(DRVENABLEDATA), true, FALSE},
      {0x20000, sizeof(DRVENABLEDATA) - 1, true, FALSE},
      {0x20000, sizeof(DRVENABLEDATA), false, FALSE},
      {0x20000, sizeof(DRVENABLEDATA), true, TRUE},
      {0x30000, 64, true, TRUE},
  };
  for (const Case& c : cases) {
    DRVENABLEDATA ded{};
    EngSetLastError(0);
    EXPECT_EQ(DrvEnableDriver(c.version, c.size, c.record ? &ded : nullptr), c.result) << c.version << " " << c.size;
    if (c.result) {
      EXPECT_EQ(ded.iDriverVersion, 0x20000u);
      EXPECT_EQ(ded.c, 28u);
      EXPECT_EQ(ded.pdrvfn, gadrvfn);
    } else {
      EXPECT_EQ(EngGetLastError(), 87u);
    }
  }
  // The table names each hook once, by the engine's index.
  const ULONG indices[28] = {0, 1, 2, 3, 4, 7, 12, 13, 31, 14, 15, 16, 18, 19, 20, 23, 24, 26, 27, 28, 32, 33, 34, 35, 37, 57, 58, 53};
  // Compared position by position, so order counts as well as content. A new hook means changing
  // the count of 28 above, the index list and this bound together.
  for (int i = 0; i < 28; ++i) {
    EXPECT_EQ(gadrvfn[i].iFunc, indices[i]) << i;
    EXPECT_NE(gadrvfn[i].pfn, nullptr) << i;
  }
}

TEST(Hooks, BadBlockFailsWith87ButDitherAnswersSolid) {
  Block b;
  // Any value but KVPDEV_MAGIC makes the block invalid. The rest stays intact, so the failures
  // below come from the check and not from an empty slot, except for StartPage, which has no entry
  // here either.
  b.p->magic = 0x1234;
  EngSetLastError(0);
  EXPECT_FALSE(DrvBitBlt(&b.so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(EngGetLastError(), 87u);
  EngSetLastError(0);
  EXPECT_FALSE(DrvStartPage(&b.so));
  EXPECT_EQ(EngGetLastError(), 87u);
  EngSetLastError(0);
  EXPECT_FALSE(DrvStartDoc(&b.so, nullptr, 0));
  EXPECT_EQ(EngGetLastError(), 87u);
  EngSetLastError(0);
  EXPECT_EQ(DrvEnableSurface(b.dev()), nullptr);
  EXPECT_EQ(EngGetLastError(), 87u);
  EngSetLastError(0);
  ULONG result = 5;
  // 0 is DCR_SOLID, an ordinary answer. The last error must stay 0 here, although the same block
  // makes the other hooks set 87.
  EXPECT_EQ(DrvDitherColor(b.dev(), 0, 0x123456, &result), 0u);
  EXPECT_EQ(EngGetLastError(), 0u);
  EXPECT_EQ(gCalls, "");
}

TEST(Hooks, AnEmptySlotIsNeverCalled) {
  Block b;
  // Mode 3 has no StartPage entry; mode 2 has no module at all.
  EngSetLastError(0);
  EXPECT_FALSE(DrvStartPage(&b.so));
  EXPECT_EQ(EngGetLastError(), 87u);
  // A plain assignment, so the colour flag goes too. The slot for mode 2 is all zero, which tests
  // a missing table and not just a missing entry.
  b.p->modeWord = 2;
  EngSetLastError(0);
  EXPECT_FALSE(DrvBitBlt(&b.so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(EngGetLastError(), 87u);
  // Keeping just the low two bits would turn 7 into 3 and reach ModBitBlt. The empty gCalls at the
  // end shows that this does not happen.
  b.p->modeWord = 7;  // impossible mode
  EngSetLastError(0);
  EXPECT_FALSE(DrvBitBlt(&b.so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(EngGetLastError(), 87u);
  // Banding asks the mode-1 module, which this device does not have.
  EngSetLastError(0);
  POINTL origin{};
  EXPECT_FALSE(DrvStartBanding(&b.so, &origin));
  EXPECT_EQ(EngGetLastError(), 87u);
  EXPECT_EQ(gCalls, "");
}

TEST(Hooks, CopyBitsForwardsOnlyDeviceAndBitmapPairs) {
  struct Case {
    USHORT dest, src;
    bool forwarded;
  } cases[] = {
      {STYPE_DEVICE, STYPE_BITMAP, true},   {STYPE_BITMAP, STYPE_DEVICE, true},
      {STYPE_BITMAP, STYPE_BITMAP, false},  {STYPE_DEVICE, STYPE_DEVICE, false},
      {STYPE_DEVICE, STYPE_DEVBITMAP, false},
  };
  for (const Case& c : cases) {
    Block b;
    SURFOBJ dest{}, src{};
    dest.iType = c.dest;
    src.iType = c.src;
    // Both surfaces carry the same valid block, so the pair of surface types alone decides the
    // result. A device bitmap does not count as a bitmap.
    dest.dhpdev = src.dhpdev = b.dev();
    EngSetLastError(0);
    EXPECT_EQ(DrvCopyBits(&dest, &src, nullptr, nullptr, nullptr, nullptr), c.forwarded ? TRUE : FALSE);
    EXPECT_EQ(gCalls, c.forwarded ? "copybits;" : "");
    if (!c.forwarded) {
      EXPECT_EQ(EngGetLastError(), 87u);
    }
  }
}

TEST(Hooks, TextOutChecksItsObjectsAndDeviceFonts) {
  struct Case {
    FLONG fontType;
    bool devFonts;
    ULONG face;
    bool forwarded;
  } cases[] = {
      {TRUETYPE_FONTTYPE, false, 0, true},
      {DEVICE_FONTTYPE, false, 1, false},
      {DEVICE_FONTTYPE, true, 2, true},
      {DEVICE_FONTTYPE, true, 3, false},  // beyond the two device fonts
  };
  // Device faces count from 1, so with two fonts face 2 passes and face 3 does not. Without
  // KVMODE_DEVFONTS even face 1 is refused, while a TrueType font passes with face 0 because the
  // device font limits do not apply to it.
  for (const Case& c : cases) {
    Block b;
    if (c.devFonts) b.p->modeWord |= KVMODE_DEVFONTS;
    b.p->deviceFontCount = 2;
    STROBJ str{};
    FONTOBJ font{};
    CLIPOBJ clip{};
    font.flFontType = c.fontType;
    font.iFace = c.face;
    EXPECT_EQ(DrvTextOut(&b.so, &str, &font, &clip, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              c.forwarded ? TRUE : FALSE);
    EXPECT_EQ(gCalls, c.forwarded ? "textout;" : "");
  }
  Block b;
  FONTOBJ font{};
  CLIPOBJ clip{};
  EXPECT_FALSE(DrvTextOut(&b.so, nullptr, &font, &clip, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
}

// The document-start state machine: kind of record written and hook result.
TEST(StartDoc, FirstStartResetAndSecondStart) {
  Block b;
  Block fresh;
  std::u16string name = u"Doc";
  // The 3 is the job number that DrvStartDoc takes. It is not the length of "Doc", which must end
  // in a zero.
  auto start = [&](Block& blk) { return DrvStartDoc(&blk.so, reinterpret_cast<LPWSTR>(name.data()), 3); };
  // The first byte of a record is its kind. It belongs to the oldest record in the stream, so
  // clear the stream before each start that is to be checked.
  auto lastKind = [&]() { return gStream.empty() ? 0 : gStream[0]; };

  gStream.clear();
  EXPECT_TRUE(start(b));
  EXPECT_EQ(lastKind(), kv::jnl::JNL_STARTDOC);
  // The name starts 316 bytes after the 4-byte header and is stored one byte per character,
  // although it comes in as UTF-16.
  EXPECT_STREQ(reinterpret_cast<const char*>(&gStream[4 + 316]), "Doc");
  // A second start without a reset is refused and writes nothing.
  gStream.clear();
  EngSetLastError(0);
  EXPECT_FALSE(start(b));
  EXPECT_EQ(EngGetLastError(), 87u);
  EXPECT_TRUE(gStream.empty());
  // A reset hands the started document to the new block: kind 18, no name.
  EXPECT_TRUE(DrvResetPDEV(b.dev(), fresh.dev()));
  // Both bits travel together. With the started bit alone the next start would be refused, as it
  // was for b; the pending bit lets it through once and is cleared by it.
  EXPECT_TRUE(fresh.p->optionWord & KVOPT_DOCSTARTED);
  EXPECT_TRUE(fresh.p->optionWord & KVOPT_RESETPENDING);
  gStream.clear();
  EXPECT_TRUE(start(fresh));
  EXPECT_EQ(lastKind(), kv::jnl::JNL_RESETDOC);
  EXPECT_EQ(gStream[4 + 316], 0);
  EXPECT_FALSE(fresh.p->optionWord & KVOPT_RESETPENDING);
  // The end of the document clears the started state.
  EXPECT_TRUE(DrvEndDoc(&fresh.so, 0));
  EXPECT_FALSE(fresh.p->optionWord & KVOPT_DOCSTARTED);
  // A reset from a block without a document: reset pending, first form next.
  Block idle, next;
  EXPECT_TRUE(DrvResetPDEV(idle.dev(), next.dev()));
  EXPECT_FALSE(next.p->optionWord & KVOPT_DOCSTARTED);
  gStream.clear();
  EXPECT_TRUE(start(next));
  EXPECT_EQ(lastKind(), kv::jnl::JNL_STARTDOC);
  // Either block bad: FALSE, 87.
  idle.p->magic = 0;
  EXPECT_FALSE(DrvResetPDEV(idle.dev(), next.dev()));
  EXPECT_EQ(EngGetLastError(), 87u);
}

TEST(StartDoc, RecordLengthsAndNames) {
  {
    Block b;
    EXPECT_TRUE(DrvStartDoc(&b.so, nullptr, 0));
    EXPECT_EQ(gStream.size(), 1784u);  // 4 + 1200 + 578 + 2
    // Bytes 2 and 3 of the header hold the length of the private part, low byte first.
    EXPECT_EQ(kv::LoadLE16(gStream.data() + 2), 578);
  }
  {
    Block b;
    kv::StoreLE16(b.p->inkDevmode + kvink::dmDriverExtra, 0);  // page-printer family
    EXPECT_TRUE(DrvStartDoc(&b.so, nullptr, 0));
    // 4 + 1200: without a private part the two bytes that follow it are left out as well.
    EXPECT_EQ(gStream.size(), 1204u);
    EXPECT_EQ(kv::LoadLE16(gStream.data() + 2), 0);
  }
  struct NameCase {
    size_t length;
    size_t kept;
  } names[] = {{62, 62}, {63, 63}, {64, 63}, {200, 63}};
  // The name field holds 63 characters and a terminator, so 63 fits whole and 64 loses its last
  // character. The strlen below relies on that terminator.
  for (const NameCase& c : names) {
    Block b;
    std::u16string name(c.length, u'n');
    EXPECT_TRUE(DrvStartDoc(&b.so, reinterpret_cast<LPWSTR>(name.data()), 0));
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(&gStream[4 + 316])), c.kept) << c.length;
  }
  // Mode 1 calls no module; modes 2 and 3 call their StartDoc.
  Block m1;
  m1.p->modeWord = 1;
  EXPECT_TRUE(DrvStartDoc(&m1.so, nullptr, 0));
  EXPECT_EQ(gCalls, "");
  Block m3;
  EXPECT_TRUE(DrvStartDoc(&m3.so, nullptr, 0));
  EXPECT_EQ(gCalls, "startdoc;");
}

TEST(Escape, SizesAndAnswers) {
  Block b;
  ULONG code;
  ULONG out[2];
  struct Case {
    ULONG esc;
    ULONG query;
    ULONG result;
  } queries[] = {{QUERYESCSUPPORT, 8, 1}, {QUERYESCSUPPORT, 12, 1}, {QUERYESCSUPPORT, 13, 1},
                 {QUERYESCSUPPORT, 19, 1}, {QUERYESCSUPPORT, 20, 1}, {QUERYESCSUPPORT, 21, 0},
                 {QUERYESCSUPPORT, 0, 0}};
  // 8, 12, 13, 19 and 20 are the Windows codes of the escapes this file sends by name. 21 and 0
  // lie outside them and are answered with 0.
  for (const Case& c : queries) {
    code = c.query;
    EXPECT_EQ(DrvEscape(&b.so, c.esc, sizeof code, &code, 0, nullptr), c.result) << c.query;
  }
  // Short input or output buffers: 0 and 87.
  EngSetLastError(0);
  EXPECT_EQ(DrvEscape(&b.so, QUERYESCSUPPORT, 2, &code, 0, nullptr), 0u);
  EXPECT_EQ(EngGetLastError(), 87u);
  EngSetLastError(0);
  EXPECT_EQ(DrvEscape(&b.so, GETPHYSPAGESIZE, 0, nullptr, 4, out), 0u);
  EXPECT_EQ(EngGetLastError(), 87u);
  EXPECT_EQ(DrvEscape(&b.so, GETPHYSPAGESIZE, 0, nullptr, sizeof out, out), 1u);
  EXPECT_EQ(out[0], 4961u);
  EXPECT_EQ(out[1], 7016u / 2);
  EXPECT_EQ(DrvEscape(&b.so, GETPRINTINGOFFSET, 0, nullptr, sizeof out, out), 1u);
  EXPECT_EQ(out[0], 100u);
  EXPECT_EQ(out[1], 25u);
  char tech[12];
  std::memset(tech, 'x', sizeof tech);
  // This escape reads no block, so a null surface will do. It writes 10 bytes, the 8 characters
  // and two zeros, and leaves byte 10 alone. With no buffer at all it still answers 1, but a
  // buffer of 4 bytes is refused.
  EXPECT_EQ(DrvEscape(nullptr, GETTECHNOLOGY, 0, nullptr, sizeof tech, tech), 1u);
  EXPECT_EQ(std::memcmp(tech, "KVL/Page\0\0", 10), 0);
  EXPECT_EQ(tech[10], 'x');
  EXPECT_EQ(DrvEscape(nullptr, GETTECHNOLOGY, 0, nullptr, 4, tech), 0u);
  EXPECT_EQ(DrvEscape(nullptr, GETTECHNOLOGY, 0, nullptr, 0, nullptr), 1u);
  EXPECT_EQ(DrvEscape(&b.so, 4711, 0, nullptr, 0, nullptr), 0u);
  // A bad block for the escapes that read it.
  b.p->magic = 0;
  EngSetLastError(0);
  EXPECT_EQ(DrvEscape(&b.so, GETPHYSPAGESIZE, 0, nullptr, sizeof out, out), 0u);
  EXPECT_EQ(EngGetLastError(), 87u);
  code = 19;
  // Asking which escapes exist does not read the block, so it still works where the page size has
  // just failed.
  EXPECT_EQ(DrvEscape(&b.so, QUERYESCSUPPORT, sizeof code, &code, 0, nullptr), 1u);
}

TEST(Escape, PassThroughWritesHeaderThenData) {
  Block b;
  // The input opens with a 16-bit count, low byte first. Five of the six letters are counted, so F
  // must not reach the stream.
  const unsigned char in[] = {5, 0, 'A', 'B', 'C', 'D', 'E', 'F'};
  EXPECT_EQ(DrvEscape(&b.so, PASSTHROUGH, sizeof in, const_cast<unsigned char*>(in), 0, nullptr), 5u);
  ASSERT_EQ(gWrites.size(), 2u);
  EXPECT_EQ(gWrites[0], 16u);  // the header in one write, as the spooler side expects
  EXPECT_EQ(gWrites[1], 5u);
  ASSERT_EQ(gStream.size(), 21u);
  EXPECT_EQ(gStream[0], kv::jnl::JNL_PASSTHROUGH);
  // The 16-byte header has the kind at 0, the count at 4 as 32 bits and an 8-byte tag at 8; the
  // data starts at 16.
  EXPECT_EQ(kv::LoadLE32(gStream.data() + 4), 5u);
  EXPECT_EQ(std::memcmp(gStream.data() + 8, "KAVRO\0\0\0", 8), 0);
  EXPECT_EQ(std::memcmp(gStream.data() + 16, "ABCDE", 5), 0);

  // A count of zero writes the header only and answers 0.
  gStream.clear();
  gWrites.clear();
  const unsigned char zero[] = {0, 0};
  // The answer 0 is also that of a failure, so the 16 bytes in the stream are what tell the two
  // apart.
  EXPECT_EQ(DrvEscape(&b.so, PASSTHROUGH, sizeof zero, const_cast<unsigned char*>(zero), 0, nullptr), 0u);
  EXPECT_EQ(gStream.size(), 16u);

  // A count beyond the input, or an input without a count: 0, 87, nothing written.
  gStream.clear();
  // Claims 200 bytes where one follows the count.
  const unsigned char lie[] = {200, 0, 'A'};
  EngSetLastError(0);
  EXPECT_EQ(DrvEscape(&b.so, PASSTHROUGH, sizeof lie, const_cast<unsigned char*>(lie), 0, nullptr), 0u);
  EXPECT_EQ(EngGetLastError(), 87u);
  EngSetLastError(0);
  EXPECT_EQ(DrvEscape(&b.so, PASSTHROUGH, 1, const_cast<unsigned char*>(lie), 0, nullptr), 0u);
  EXPECT_EQ(EngGetLastError(), 87u);
  EXPECT_EQ(DrvEscape(&b.so, PASSTHROUGH, 10, nullptr, 0, nullptr), 0u);
  EXPECT_TRUE(gStream.empty());
}

// Method 0 gives mode 1 and the other methods mode 3; no case gives mode 2. Colour 2 adds the
// colour flag. Device fonts come with method 2 alone, and drop out when colour and raster are both
// set: {2, 2, 1} has none, while {1, 2, 1} and {2, 2, 0} have them.
TEST(SetDriverMode, ModeAndFlags) {
  struct Case {
    SHORT color;
    WORD method, raster;
    ULONG mode;
  } cases[] = {
      {1, 0, 0, 1},
      {2, 0, 0, 1 | KVMODE_COLOR},
      {2, 2, 1, 3 | KVMODE_COLOR},
      {1, 2, 1, 3 | KVMODE_DEVFONTS},
      {2, 2, 0, 3 | KVMODE_DEVFONTS | KVMODE_COLOR},
      {1, 3, 1, 3},
      {2, 1, 0, 3 | KVMODE_COLOR},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SetDriverMode(c.color, c.method, c.raster), c.mode) << c.color << " " << c.method << " " << c.raster;
}

}  // namespace
