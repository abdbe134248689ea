// However the queue runner cuts the spool data into buffers, the printer gets
// the same bytes.
#include "tests/whole_jobs/wholejob.h"

#include "platform/spooler/kvqueue.h"
#include "platform/spooler/kvspooler_control.h"

namespace wholejob {
namespace {

TEST_F(WholeJob, BufferCutsGiveTheSameBytes) {
  const kv::print::Settings s = QuickSettings();
  const std::string drawing = CountingPages(2) + "pen 2 red\nbrush blue diagcross\nellipse 40 80 300 300\n";
  struct Cut {
    kv::spl::BufferCut cut;
    uint32_t seed;
  };
  const Cut cuts[] = {{kv::spl::BufferCut::kAsWritten, 1},
                      {kv::spl::BufferCut::kWhole, 1},
                      {kv::spl::BufferCut::k4K, 1},
                      {kv::spl::BufferCut::kRandom, 7},
                      {kv::spl::BufferCut::kRandom, 1234567}};
  std::vector<uint8_t> first;
  for (const Cut& c : cuts) {
    SCOPED_TRACE(testing::Message() << "cut " << static_cast<int>(c.cut) << " seed " << c.seed);
    Printed spooled;
    // With false the job is only spooled; PrintQueued below then prints it by its ID with this cut
    // and seed. Each cut thus gets a freshly spooled job of the same drawing.
    ASSERT_TRUE(Print(drawing, s, &spooled, false));
    Printed printed;
    ASSERT_TRUE(PrintQueued(spooled.report.jobId, c.cut, c.seed, &printed));
    // An empty result must stop here, since an empty first would make the next cut the reference.
    ASSERT_FALSE(printed.bytes.empty());
    // The first cut sets the reference; its page count holds for later cuts through equal bytes.
    if (first.empty()) {
      first = printed.bytes;
      EXPECT_EQ(printed.doc.pages.size(), 2u);
    } else {
      // Comparing inside EXPECT_TRUE makes a failure report the two sizes, not the bytes.
      EXPECT_TRUE(printed.bytes == first) << printed.bytes.size() << " bytes against " << first.size();
    }
  }
}

}  // namespace
}  // namespace wholejob
