#pragma once

// Shared by the controller's tests: an environment given as a table, and the
// wait for what the interface thread's event loop will deliver.

#include "app/data_folder.hpp"

#include <QTest>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace reraderavi::app::testing_support {

// Unlisted variables are unset.
inline EnvironmentLookup table_environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// Runs the event loop until `done` holds; false if it never did (the bound
// only keeps a broken test from hanging).
inline bool wait_until(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

// Runs what is already queued for the interface thread, and what that queues.
inline void run_posted() {
  for (int round = 0; round < 5; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace reraderavi::app::testing_support
