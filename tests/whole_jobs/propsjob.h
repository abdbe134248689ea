// Whole jobs after a session of the document properties (kvprops): the
// settings the sheet stores for the printer print in the next job of the
// fixture's root.
#pragma once

#include <string>
#include <vector>

#include "host/kvprops/kvprops.h"
#include "tests/whole_jobs/wholejob.h"

namespace wholejob {

class PropsJob : public WholeJob {
 protected:
  // The sheet's answer after a session on the fixture's printer; a session
  // that does not run (or a script that does not parse) is a failure.
  kv::props::Outcome Properties(const kv::props::Session& session);
  // The session of a kvprops script (the text of a script file).
  kv::props::Outcome Properties(const std::string& script);
  // A session of steps on the sheet only.
  kv::props::Outcome Properties(std::vector<kv::ui::Step> steps);
};

}  // namespace wholejob
