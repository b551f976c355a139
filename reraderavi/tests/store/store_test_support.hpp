/*
 * EnvGuard records, when built, the value or absence of each named environment variable; tests
 * change them through the static set and unset, and the destructor restores each value or removes
 * each variable that was absent.
 */
#pragma once

// Helpers shared by the store tests: environment variables set for one test
// and restored afterwards.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace reraderavi::testing_support {

class EnvGuard {
 public:
  EnvGuard(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // Only names given to the constructor are restored; a variable set under any other name outlives
  // the guard.
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  static void unset(const char* name) { ::unsetenv(name); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace reraderavi::testing_support
