// A print job of the installed sample printer with the real journal module
// and output channel: draws one page through the engine's printer front and
// hands back the page's records as read from the job's spool file.
#pragma once

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "common/journal/jnlreader.h"
#include "kernel/driver/tests/drvfixture.h"
#include "kernel/journal/kvrec.h"
#include "platform/engine/engobj.h"
#include "platform/engine/kvengine_control.h"
#include "platform/engine/kvprinterdc.h"
#include "platform/spooler/kvspooler_control.h"

namespace kvrectest {

inline std::string RealModules(std::string t) {
  for (auto [from, to] : {std::pair<const char*, const char*>{"OutputModule=kvtoutk.so", "OutputModule=kvoutk.so"},
                          {"JournalModule=kvtrec.so", "JournalModule=kvrec.so"}}) {
    size_t at = t.find(from);
    if (at != std::string::npos) t.replace(at, std::strlen(from), to);
  }
  return t;
}

struct Job {
  std::vector<uint8_t> spool;
  std::vector<kv::jnl::JnlDecoded> records;  // from the first start of page on
  bool readOk = false;
  size_t poolBefore = 0, poolAfter = 0;

  template <typename T>
  std::vector<T> All() const {
    std::vector<T> out;
    for (const auto& r : records)
      if (auto* v = std::get_if<T>(&r.view)) out.push_back(*v);
    return out;
  }
  std::vector<uint8_t> Kinds() const {
    std::vector<uint8_t> k;
    for (const auto& r : records) k.push_back(r.kind);
    return k;
  }
};

// The records of the printer's one job, from its first start of page on.
inline void ReadSpool(Job* job) {
  std::vector<DWORD> jobs = kv::spl::JobIds("KV Test InkJet");
  if (jobs.size() != 1) return;
  kv::spl::JobData jd;
  if (!kv::spl::ReadJob("KV Test InkJet", jobs[0], &jd)) return;
  std::ifstream in(jd.spoolFile, std::ios::binary);
  job->spool.assign((std::istreambuf_iterator<char>(in)), {});
  bool inPage = false;
  kv::jnl::JnlStatus st = kv::jnl::JnlWalk(job->spool.data(), job->spool.size(), [&](const uint8_t* r, uint32_t n) {
    kv::jnl::JnlDecoded d;
    if (kv::jnl::JnlDecode(r, n, &d) != kv::jnl::JnlStatus::Ok) return false;
    if (d.kind == kv::jnl::JNL_STARTPAGE) inPage = true;
    if (inPage) job->records.push_back(d);
    return true;
  });
  job->readOk = st == kv::jnl::JnlStatus::Ok;
}

// A job of the installed printer: `print` gets the ink-jet devmode, prints
// one document and says whether every call succeeded; the job's records are
// read back.
inline Job RunJob(const std::function<bool(const DEVMODEW*)>& print, bool strict) {
  Job job;
  kv::test::InstalledPrinter p(RealModules);
  EXPECT_TRUE(p.ok());
  if (!p.ok()) return job;
  job.poolBefore = kv::engine::PoolBlocksAll();
  std::vector<BYTE> dm = kv::test::InkDevmode();
  bool ok = print(reinterpret_cast<const DEVMODEW*>(dm.data()));
  if (strict) {
    EXPECT_TRUE(ok);
  }
  job.poolAfter = kv::engine::PoolBlocksAll();
  ReadSpool(&job);
  return job;
}

// Draws pages with `draw` (called between StartPage and EndPage; a false
// answer fails the test). `grey` switches the device to grey output.
inline Job PrintJob(const std::function<void(kv::engine::PrinterDC&)>& draw, bool grey = false, int pages = 1,
                    const std::function<void(KVPDEV*)>& setUp = nullptr, bool strict = true) {
  return RunJob(
      [&](const DEVMODEW* dm) {
        std::unique_ptr<kv::engine::PrinterDC> dc(kv::engine::CreatePrinterDC(u"KV Test InkJet", dm));
        EXPECT_NE(dc, nullptr);
        if (!dc) return false;
        auto* block = reinterpret_cast<KVPDEV*>(dc->Device()->dhpdev);
        if (grey) block->modeWord &= ~KVMODE_COLOR;
        if (setUp) setUp(block);
        bool ok = dc->StartDoc(u"Drawn") > 0;
        for (int i = 0; i < pages; ++i) {
          ok = dc->StartPage() > 0 && ok;
          draw(*dc);
          ok = dc->EndPage() > 0 && ok;
        }
        return dc->EndDoc() > 0 && ok;
      },
      strict);
}

// The same through the GDI: a printer device context of the installed
// printer, drawn on with the C functions between StartPage and EndPage.
inline Job PrintGdiJob(const std::function<void(HDC)>& draw, int pages = 1) {
  return RunJob(
      [&](const DEVMODEW* dm) {
        HDC dc = CreateDCW(u"WINSPOOL", u"KV Test InkJet", nullptr, dm);
        EXPECT_NE(dc, nullptr);
        if (!dc) return false;
        DOCINFOW doc{sizeof(DOCINFOW), u"Drawn", nullptr, nullptr, 0};
        bool ok = StartDocW(dc, &doc) > 0;
        for (int i = 0; i < pages; ++i) {
          ok = StartPage(dc) > 0 && ok;
          draw(dc);
          ok = EndPage(dc) > 0 && ok;
        }
        ok = EndDoc(dc) > 0 && ok;
        return DeleteDC(dc) && ok;
      },
      true);
}

}  // namespace kvrectest
