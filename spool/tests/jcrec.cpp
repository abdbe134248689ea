// A recording job control for the tests of the spooler side, installed as
// the printer's job-control module. It logs each call to jcrec.log in the
// root and writes a small framed stream per page through the channel:
//   StartDoc <flags> <data file of the header>
//   SendPage <page number | - for a blank | ? unreadable> <print mask>
//   Kept <n>       (after a page: files of earlier pages still there)
//   EndDoc
// A page's number is read from its payload ("PAGE<n>;" after the header).
// With jcrec.cfg in the root holding "cancel_at=<n>", the n-th page of a
// document answers 0 (the job control stopped); with "damaged_at=<n>" the
// n-th page is taken for one with damaged records: the context's error bits
// say so, and the page answers 0 (or 1 with "damaged_goes_on=1", as a job
// control that plays what it could of a page). With "wait_cancel=<n>" the
// n-th page of a document is played until the meter's cancel status comes
// through the preview shared memory, as a page of many bands would be
// (logged "Played until the cancel"; at most 30 s, then "Played without a
// cancel"), and answers 0 when it came; every page counts itself done in the
// page progress, as the job control does, the cancelled one too. With
// "unframed=1" its bytes are never framed, as a job control's whose printer
// cannot take a sheet to send it again.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "common/ppsm/ppsm.h"
#include "contracts/jobcontext.h"
#include "contracts/kvout.h"
#include "outside/common/rootlog.h"
#include "platform/files/kvpath.h"
#include "platform/modules/kvmodules.h"

namespace {

std::mutex g_mutex;

void Log(const std::string& line) { kv::outside::LogCall("jcrec.log", line); }

int Setting(const std::string& key) {
  std::ifstream in(kv::RootPath() + "/jcrec.cfg");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return std::atoi(line.c_str() + key.size() + 1);
  return 0;
}

// The context begins as the job control's does: its error bits are where
// the spooler side looks for them.
struct Context {
  JobContext job;
  KVOUTCHNL* channel;
  int pages;
  PPSMSharedMemory* preview;
};

// Plays "bands" until the meter's status says cancel; true when it did.
bool PlayUntilCancel(PPSMSharedMemory* preview) {
  for (int waited = 0; preview && waited < 30000; waited += 10) {
    if (preview->PPSMGetPMUIStatus() == PMUI_CANCEL) return true;
    Sleep(10);
  }
  return false;
}

// Page files sent so far in the job (the module stays loaded for the job).
std::vector<std::string> g_seen;

// Payload bytes: framed (a page marker and a packet) when the channel is in
// physical-page mode, else as they are.
void Emit(KVOUTCHNL* c, const std::string& payload, bool pageStart) {
  if (!c) return;
  if ((c->state & KVOUT_FRAMED) && !Setting("unframed")) {
    if (pageStart) {
      const unsigned char marker[4] = {0, 0, 4, 0};
      c->KVOUTWriteBYTE(c, marker, 4);
    }
    unsigned char word[2] = {static_cast<unsigned char>(payload.size()),
                             static_cast<unsigned char>((payload.size() >> 8) & 0x7F)};
    c->KVOUTWriteBYTE(c, word, 2);
  }
  c->KVOUTWriteBYTE(c, payload.data(), static_cast<DWORD>(payload.size()));
}

}  // namespace

extern "C" {

void* JCStartDoc(void* header, void* privatePart, void* channel, void* preview, DWORD flags) {
  std::lock_guard<std::mutex> lock(g_mutex);
  char dataFile[261] = {};
  std::memcpy(dataFile, static_cast<char*>(header) + 56, 260);
  if (flags == 0) g_seen.clear();  // a new job, or its first pass
  Log("StartDoc " + std::to_string(flags) + " " + dataFile);
  (void)privatePart;
  auto* c = new Context{};
  c->channel = static_cast<KVOUTCHNL*>(channel);
  c->preview = static_cast<PPSMSharedMemory*>(preview);
  return c;
}

BOOL JCEndDoc(void* context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto* c = static_cast<Context*>(context);
  Log("EndDoc");
  Emit(c->channel, "[end]", false);
  delete c;
  return TRUE;
}

BOOL JCAbortDoc(void* context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Log("AbortDoc");
  (void)context;
  return TRUE;
}

BOOL JCSendPage(void* context, LPCSTR path, DWORD reserved, DWORD mask) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto* c = static_cast<Context*>(context);
  std::string page = "-", stamp;
  if (path) {
    page = "?";
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      char data[400] = {};
      DWORD got = 0;
      ReadFile(f, data, sizeof(data) - 1, &got, nullptr);
      CloseHandle(f);
      if (got > 372 && std::strncmp(data + 372, "PAGE", 4) == 0) page = std::to_string(std::atoi(data + 376));
      // The stamp path of the page header (SplStampBlock at 24, its path at 8).
      if (got > 292 && data[32]) stamp = " stamp " + std::string(data + 32, strnlen(data + 32, 260));
    }
  }
  Log("SendPage " + page + " " + std::to_string(mask) + stamp);
  // Files of earlier pages that still exist: a page is deleted right after
  // its last use.
  int kept = 0;
  for (const std::string& earlier : g_seen)
    if ((!path || earlier != path) && GetFileAttributesA(earlier.c_str()) != INVALID_FILE_ATTRIBUTES) ++kept;
  if (kept) Log("Kept " + std::to_string(kept));
  if (path && std::find(g_seen.begin(), g_seen.end(), path) == g_seen.end()) g_seen.push_back(path);
  Emit(c->channel, "[p" + page + "]", true);
  (void)reserved;
  ++c->pages;
  if (const int waitAt = Setting("wait_cancel")) {
    const bool waits = c->pages == waitAt;
    const bool cancelled = waits && PlayUntilCancel(c->preview);
    if (waits) Log(cancelled ? "Played until the cancel" : "Played without a cancel");
    // As the job control does at the end of every sheet, the cancelled one
    // included: the page progress goes one up.
    if (c->preview) {
      POINT done{};
      c->preview->PPSMGetPageProgress(&done);
      ++done.x;
      c->preview->PPSMSetPageProgress(&done);
    }
    return cancelled ? FALSE : TRUE;
  }
  if (c->pages == Setting("damaged_at")) {
    c->job.errorBits |= JCE_DATA | JCE_REPORTED;
    return Setting("damaged_goes_on") ? TRUE : FALSE;
  }
  return c->pages == Setting("cancel_at") ? FALSE : TRUE;
}

}  // extern "C"

KV_EXPORT_TABLE(KV_EXPORT_ENTRY(1, JCStartDoc), KV_EXPORT_ENTRY(2, JCEndDoc), KV_EXPORT_ENTRY(3, JCAbortDoc),
                KV_EXPORT_ENTRY(4, JCSendPage));
