// Parse and play rates of the job control for a text-heavy and a
// vector-heavy page of 100000 records, into the recording page module with
// its log switched off.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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

bool Setup() {
  static bool ready = [] {
    namespace fs = std::filesystem;
    char folder[] = "/tmp/kvjobbenchXXXXXX";
    if (!mkdtemp(folder)) return false;
    kv::SetRoot(folder);
    jobtest::WritePrinterDataFile();
    fs::copy_file(fs::path(KV_BENCH_MODULE_DIR) / "kvdata.so", kv::MapPath("C:\\DRV") / fs::path("kvdata.so"),
                  fs::copy_options::overwrite_existing);
    return true;
  }();
  return ready;
}

std::string TextPage() {
  jobtest::PageBuilder b;
  JnlTextChar chars[8];
  for (int i = 0; i < 8; ++i) chars[i] = JnlTextChar{static_cast<uint16_t>(65 + i), 10 + 8 * i, 20};
  for (int i = 0; i < kRecords; ++i) {
    JnlTextOut t{};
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
    int y = (i * 7) % 1300;
    JnlPoint line[2] = {{i % 900, y}, {i % 900 + 50, y + 30}};
    WritePathData(b.sink(), kPdStrokePen, kPtPolyline, line, 2);
  }
  return jobtest::WritePage("vector.dsp", b.Finish(0, 7));
}

void Silence() {
  jobtest::ResetRecorder();
  jobtest::Rec().quiet = true;
}

void Parse(benchmark::State& state, const std::string& path) {
  std::vector<uint8_t> header = jobtest::MakeHeader();
  BYTE devmode[578] = {};
  JobContext* c = JCStartDoc(header.data(), devmode, nullptr, nullptr, 0);
  c->pageModuleTable[JC_ROW_DRV_PAGE] = jobtest::RecordingTable();
  JcBindPageModule(c, JC_ROW_DRV_PAGE);
  for (auto _ : state) {
    JcCreatePageHeap(c, 16u << 20);
    PageJournal* j = JcNewJournal(c, path.c_str(), FALSE, 0);
    c->slotJournal[0] = j;
    benchmark::DoNotOptimize(j->Parse());
    JcDestroyJournal(c, j);
    c->slotJournal[0] = nullptr;
    JcDestroyPageHeap(c);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  JCAbortDoc(c);
}

void Play(benchmark::State& state, const std::string& path, bool banded) {
  std::vector<uint8_t> header = jobtest::MakeHeader();
  BYTE devmode[578] = {};
  JobContext* c = JCStartDoc(header.data(), banded ? devmode : nullptr, nullptr, nullptr, 0);
  c->pageModuleTable[JC_ROW_DRV_PAGE] = jobtest::RecordingTable();
  jobtest::Rec().bands = banded ? 4 : 1;
  jobtest::Rec().bandHeight = 350;
  for (auto _ : state) {
    state.PauseTiming();
    Silence();
    jobtest::Rec().bands = banded ? 4 : 1;
    jobtest::Rec().bandHeight = 350;
    state.ResumeTiming();
    benchmark::DoNotOptimize(JCSendPage(c, path.c_str(), 0, 1));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  JCAbortDoc(c);
}

void BM_ParseText(benchmark::State& s) { static std::string p = TextPage(); Parse(s, p); }
void BM_ParseVector(benchmark::State& s) { static std::string p = VectorPage(); Parse(s, p); }
void BM_PlayTextStreamed(benchmark::State& s) { static std::string p = TextPage(); Play(s, p, false); }
void BM_PlayVectorStreamed(benchmark::State& s) { static std::string p = VectorPage(); Play(s, p, false); }
void BM_PlayTextBanded(benchmark::State& s) { static std::string p = TextPage(); Play(s, p, true); }
void BM_PlayVectorBanded(benchmark::State& s) { static std::string p = VectorPage(); Play(s, p, true); }

}  // namespace

int main(int argc, char** argv) {
  if (!Setup()) return 1;
  benchmark::RegisterBenchmark("ParseText", BM_ParseText)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ParseVector", BM_ParseVector)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PlayTextStreamed", BM_PlayTextStreamed)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PlayVectorStreamed", BM_PlayVectorStreamed)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PlayTextBanded", BM_PlayTextBanded)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PlayVectorBanded", BM_PlayVectorBanded)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
