// Parse and play rates of the job control for a text-heavy and a
// vector-heavy page of 100000 records and for pages of picture strips, into
// the recording page module with its log switched off.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "job/control/jnlobjects.h"
#include "job/control/kvjob.h"
#include "job/control/pagejournal.h"
#include "job/control/sheet.h"
#include "job/control/tests/jobtest.h"
#include "platform/files/kvpath.h"

using namespace kv::jnl;

namespace {

constexpr int kRecords = 100000;

// The work sits in the initializer of a static, so it runs once and its result, failure included,
// is kept for later calls. The page builders and the data file need the root set here, which is
// why main calls this before any benchmark runs.
bool Setup() {
  static bool ready = [] {
    namespace fs = std::filesystem;
    // mkdtemp writes the folder's real name over the six X's, so this has to be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/kvjobbenchXXXXXX";
    if (!mkdtemp(folder)) return false;
    kv::SetRoot(folder);
    jobtest::WritePrinterDataFile();
    // MapPath is asked only after SetRoot, so the module is copied below the temporary folder.
    // This form of copy_file throws when the copy fails.
    fs::copy_file(fs::path(KV_BENCH_MODULE_DIR) / "kvdata.so", kv::MapPath("C:\\DRV") / fs::path("kvdata.so"),
                  fs::copy_options::overwrite_existing);
    return true;
  }();
  return ready;
}

std::string TextPage() {
  jobtest::PageBuilder b;
  JnlTextChar chars[8];
  // The last entry, i = 7, is character 72 at x = 66; with a width of 8 it ends at 74, inside the
  // background rectangle that runs from 10 to 80. The array is shared by all the records.
  for (int i = 0; i < 8; ++i) chars[i] = JnlTextChar{static_cast<uint16_t>(65 + i), 10 + 8 * i, 20};
  for (int i = 0; i < kRecords; ++i) {
    JnlTextOut t{};
    // The rows repeat after 100 records, since 13 * 100 = 1300: 0, 13 and so on to 1287. At a
    // height of 12, neighbouring backgrounds stay one row apart.
    int y = (i * 13) % 1300;
    t.font = 1;
    t.background = JnlRect{10, y, 80, y + 12};
    t.charWidth = 8;
    t.charHeight = 12;
    t.chars = chars;
    t.charCount = 8;
    WriteTextOut(b.sink(), t);
  }
  return jobtest::WritePage("text.dsp", b.Finish(1, 7));
}

std::string VectorPage() {
  jobtest::PageBuilder b;
  for (int i = 0; i < kRecords; ++i) {
    // 7 and 1300 have no common factor, so y takes all 1300 values before it repeats. Record 1000,
    // for example, runs from (100, 500) to (150, 530).
    int y = (i * 7) % 1300;
    JnlPoint line[2] = {{i % 900, y}, {i % 900 + 50, y + 30}};
    WritePathData(b.sink(), kPdStrokePen, kPtPolyline, line, 2);
  }
  return jobtest::WritePage("vector.dsp", b.Finish(0, 7));
}

// A picture of kImageStrips strips of 1024 x 16 pixels of `bits` bits, one
// bit-block transfer each, as an application's banded picture arrives.
constexpr int kImageStrips = 400, kStripWidth = 1024, kStripRows = 16;

std::string ImagePage(int bits, const char* name) {
  jobtest::PageBuilder b;
  // Rows are padded to a multiple of four bytes. At this width nothing is added: 3072 bytes for 24
  // bits and 4096 for 32.
  const uint32_t rowBytes = (kStripWidth * bits / 8 + 3) & ~3u;
  std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes) * kStripRows);
  // i * 7 alone repeats every 256 bytes, and both row lengths are multiples of 256, so each row
  // would be the same. The second term shifts the pattern by one every 4093 bytes and makes the
  // rows differ.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 4093);
  for (int i = 0; i < kImageStrips; ++i) {
    // Any depth other than 24 is marked as kBmp32, so callers should pass 24 or 32. The strips all
    // point at the one pixel buffer.
    JnlBitmap bitmap{bits == 24 ? static_cast<uint16_t>(kBmp24) : static_cast<uint16_t>(kBmp32), 0, kStripWidth,
                     kStripRows, rowBytes, nullptr, 0, pixels.data(), static_cast<uint32_t>(pixels.size())};
    // Strip 87 starts at 1392 and strip 88 wraps to 1408 - 1400 = 8, so later strips fall across
    // earlier ones.
    const int y = (i * kStripRows) % 1400;
    JnlRect dest{0, y, kStripWidth, y + kStripRows};
    JnlRect source{0, 0, kStripWidth, kStripRows};
    WriteBitBlt(b.sink(), 0xCCCC, dest, &source, &bitmap, nullptr, nullptr);
  }
  return jobtest::WritePage(name, b.Finish(0, 7));
}

std::string Image24Page() { return ImagePage(24, "image24.dsp"); }
std::string Image32Page() { return ImagePage(32, "image32.dsp"); }

// The reset comes first so that it cannot undo the quiet flag.
void Silence() {
  jobtest::ResetRecorder();
  jobtest::Rec().quiet = true;
}

// Records per second, and the page file's bytes per second.
void Count(benchmark::State& state, const std::string& path, int records) {
  state.SetItemsProcessed(state.iterations() * records);
  // The size is read from disk, so the page file must still exist when the loop is over; file_size
  // throws if it does not.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(kv::MapPath(path.c_str()))));
}

// The document is opened once, outside the clock, while the page heap and the journal are made and
// torn down in each iteration and count towards the time.
void Parse(benchmark::State& state, const std::string& path, int records) {
  std::vector<uint8_t> header = jobtest::MakeHeader();
  BYTE devmode[578] = {};
  JobContext* c = JCStartDoc(header.data(), devmode, nullptr, nullptr, 0);
  // The recording table has to be in its row before the bind call that follows, which is given
  // only the row's number.
  c->pageModuleTable[JC_ROW_DRV_PAGE] = jobtest::RecordingTable();
  JcBindPageModule(c, JC_ROW_DRV_PAGE);
  for (auto _ : state) {
    JcCreatePageHeap(c, 16u << 20);
    PageJournal* j = JcNewJournal(c, path.c_str(), FALSE, 0);
    c->slotJournal[0] = j;
    benchmark::DoNotOptimize(j->Parse());
    // Teardown runs in the reverse order of creation: the journal goes first, its slot is cleared
    // so that the context keeps no dangling pointer, and the heap goes last.
    JcDestroyJournal(c, j);
    c->slotJournal[0] = nullptr;
    JcDestroyPageHeap(c);
  }
  Count(state, path, records);
  JCAbortDoc(c);
}

// The two modes differ in the devmode, which is null when streamed, and in the recorder's bands:
// four of 350 rows, 1400 in all, against a single one.
void Play(benchmark::State& state, const std::string& path, int records, bool banded) {
  std::vector<uint8_t> header = jobtest::MakeHeader();
  BYTE devmode[578] = {};
  JobContext* c = JCStartDoc(header.data(), banded ? devmode : nullptr, nullptr, nullptr, 0);
  c->pageModuleTable[JC_ROW_DRV_PAGE] = jobtest::RecordingTable();
  jobtest::Rec().bands = banded ? 4 : 1;
  jobtest::Rec().bandHeight = 350;
  for (auto _ : state) {
    // Resetting the recorder is kept off the clock. The band settings are made again after Silence
    // because its reset may have dropped them.
    state.PauseTiming();
    Silence();
    jobtest::Rec().bands = banded ? 4 : 1;
    jobtest::Rec().bandHeight = 350;
    state.ResumeTiming();
    benchmark::DoNotOptimize(JCSendPage(c, path.c_str(), 0, 1));
  }
  Count(state, path, records);
  JCAbortDoc(c);
}

// The library may call a benchmark function several times while it looks for an iteration count.
// The static path means that the page is built and written on the first call only, outside the
// timed loop.
void BM_ParseText(benchmark::State& s) { static std::string p = TextPage(); Parse(s, p, kRecords); }
void BM_ParseVector(benchmark::State& s) { static std::string p = VectorPage(); Parse(s, p, kRecords); }
void BM_ParseImage24(benchmark::State& s) { static std::string p = Image24Page(); Parse(s, p, kImageStrips); }
void BM_ParseImage32(benchmark::State& s) { static std::string p = Image32Page(); Parse(s, p, kImageStrips); }
void BM_PlayTextStreamed(benchmark::State& s) { static std::string p = TextPage(); Play(s, p, kRecords, false); }
void BM_PlayVectorStreamed(benchmark::State& s) { static std::string p = VectorPage(); Play(s, p, kRecords, false); }
void BM_PlayImage24Streamed(benchmark::State& s) { static std::string p = Image24Page(); Play(s, p, kImageStrips, false); }
void BM_PlayTextBanded(benchmark::State& s) { static std::string p = TextPage(); Play(s, p, kRecords, true); }
void BM_PlayVectorBanded(benchmark::State& s) { static std::string p = VectorPage(); Play(s, p, kRecords, true); }
void BM_PlayImage24Banded(benchmark::State& s) { static std::string p = Image24Page(); Play(s, p, kImageStrips, true); }

}  // namespace

int main(int argc, char** argv) {
  // This runs ahead of the library's own argument handling, so the folder is prepared even when
  // the benchmarks are only listed.
  if (!Setup()) return 1;
  for (auto [name, fn] : std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
           {"ParseText", BM_ParseText},
           {"ParseVector", BM_ParseVector},
           {"ParseImage24", BM_ParseImage24},
           {"ParseImage32", BM_ParseImage32},
           {"PlayTextStreamed", BM_PlayTextStreamed},
           {"PlayVectorStreamed", BM_PlayVectorStreamed},
           {"PlayImage24Streamed", BM_PlayImage24Streamed},
           {"PlayTextBanded", BM_PlayTextBanded},
           {"PlayVectorBanded", BM_PlayVectorBanded},
           {"PlayImage24Banded", BM_PlayImage24Banded}})
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
