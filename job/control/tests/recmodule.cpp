// The recording page module as a loadable module, for the rows that the job
// control binds through the printer data file: its ordinal 1 puts a
// recording table into the row being bound.
#include <windows.h>

#include "job/control/tests/jobtest.h"
#include "platform/modules/kvmodules.h"

extern "C" BOOL RecStartDoc(JobContext* context) {
  jobtest::Rec().calls.push_back("StartDoc row " + std::to_string(context->currentRow));
  context->pageModuleTable[context->currentRow] = jobtest::RecordingTable();
  return TRUE;
}

extern "C" BOOL DsplCancelJob(JobContext*) {
  jobtest::Rec().calls.push_back("CancelJob");
  return jobtest::Rec().cancelAnswer;
}

// The module's recorder, for the test that loads it.
extern "C" jobtest::Recorder* RecRecorder() { return &jobtest::Rec(); }

KV_EXPORT_TABLE(KV_EXPORT_ORDINAL(1, RecStartDoc), KV_EXPORT_NAMED(DsplCancelJob), KV_EXPORT_NAMED(RecRecorder));
