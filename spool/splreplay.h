// What the pieces of the replay share: the progress meter's items and the
// calls that read and set them, the waits of the replay and progress
// threads, the replay thread's state and the playing of one sheet, which
// the replay thread's steps call.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

#include "contracts/kvout.h"
#include "spool/spljob.h"
#include "spool/spltagparse.h"

// Progress-meter items.
constexpr DWORD PMI_DOCUMENT = 1, PMI_SUBMITTED = 2, PMI_OPTION = 21, PMI_STATE = 101, PMI_PAGES = 102,
                PMI_FRACTION = 103, PMI_REMAINING = 104, PMI_COMMAND = 201, PMI_CONFIRM = 203;

inline KVOUTCHNL* Channel(SplJob* job) { return static_cast<KVOUTCHNL*>(job->channel); }

inline bool Stopping(SplJob* job) { return job->stopRequested.load() != 0; }

// Waits up to `milliseconds` for a wake-up or a stop; true when stopping.
// The replay thread waits on the job's wake, the progress thread on its own.
inline bool PauseOn(SplJob* job, HANDLE wake, DWORD milliseconds) {
  if (Stopping(job)) return true;
  WaitForSingleObject(wake, milliseconds);
  return Stopping(job);
}
inline bool Pause(SplJob* job, DWORD milliseconds) { return PauseOn(job, job->wake, milliseconds); }
inline bool PauseProgress(SplJob* job, DWORD milliseconds) { return PauseOn(job, job->progressWake, milliseconds); }

// ---- The progress meter (splmeter.cpp) ----
// An item of the job's meter read, set and shown; nothing happens (and a
// read gives 0) when no meter is open.
DWORD MeterGet(SplJob* job, DWORD item);
void MeterSet(SplJob* job, DWORD item, const void* value);
DWORD MeterUpdate(SplJob* job, DWORD item);
// Loads the progress meter named in the printer data file and opens the
// job's meter; without one the job prints unmetered.
void BindMeter(SplJob* job);
// The progress thread, started by the replay thread.
DWORD WINAPI SetLumenProgress(LPVOID parameter);

// ---- Playing a sheet (splsheet.cpp) ----
// The replay thread's state.
struct ReplayState {
  SplPageHeader header;
  JnlDocHeader docHeader;
  uint8_t* privatePart;
  uint32_t privateCapacity;
  char devmodeName[32];
  uint32_t outputCount;
  bool secondPass;
  bool confirmed;
  bool resentInPass;
  bool boundaryWaiting;
  bool resendCancelled;
  uint32_t idleBytes;
  uint32_t readOffset, sheetStart, jobStart;
  std::string endOfDoc;  // closing bytes of a collated driver-copies job
  std::string lastCapture;
  std::string failure;  // what failed, for the job's status
};

// Makes room for a private part of `size` bytes; false when out of memory.
bool GrowPrivate(ReplayState* st, uint32_t size);
// Ends the open document; a job control that cannot print what it still
// holds (the last sheet of N-up pages) fails the job, unless the job was
// cancelled.
void EndDocument(SplJob* job);
// Reads a page file's header and checks its magic; with `keep`, the file
// is left open (for reading and writing) in `*keep`.
bool ReadHeaderOf(const char* path, SplPageHeader* header, HANDLE* keep);
// Plays one sheet: 0 error, 1 done, 2 cancelled, 3 resend cancelled, 4 the
// job control refused a page (it reported the fault itself). The words of
// a failure are left in the state.
constexpr int kRefused = 4;
int ReplayJob_1Page(SplJob* job, ReplayState* st, const uint8_t* s, const TagGroup& g, bool load, int repetitions);

// ---- The replay thread (splreplay.cpp) ----
// Started by AskPreviewer once the job may print.
DWORD WINAPI ReplayJob(LPVOID parameter);
