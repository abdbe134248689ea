/*
 * The script and step overloads each build a session and pass it to the first overload, which runs
 * it on the fixture's printer.
 */
#include "tests/whole_jobs/propsjob.h"

#include <utility>

namespace wholejob {

kv::props::Outcome PropsJob::Properties(const kv::props::Session& session) {
  kv::props::Options po;
  po.printer = options_.printer;
  po.packageDirs = options_.packageDirs;
  kv::props::Outcome outcome;
  std::string error;
  // ASSERT_TRUE needs a void function, so a failed run is recorded and the caller still gets an
  // outcome.
  EXPECT_TRUE(kv::props::RunProperties(po, session, &outcome, &error)) << error;
  return outcome;
}

kv::props::Outcome PropsJob::Properties(const std::string& script) {
  kv::props::Session session;
  std::string error;
  EXPECT_TRUE(kv::props::ParseScript(script, &session, &error)) << error;
  return Properties(session);
}

kv::props::Outcome PropsJob::Properties(std::vector<kv::ui::Step> steps) {
  kv::props::Session session;
  session.sheet = kv::ui::Script{-1, std::move(steps)};
  return Properties(session);
}

}  // namespace wholejob
