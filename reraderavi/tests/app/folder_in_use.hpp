#pragma once

// A data folder as a running program has it at any moment, for the tests of
// a second start on it: a file being sealed in the staging folder, a message
// being downloaded, a send in flight and a replacement not yet renamed; and
// the whole content of a folder, to see that nothing changed.

#include "velnari_test_support/temp_dir.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

namespace reraderavi::testing_support {

inline constexpr std::string_view kServerInUse = "7b2e4c1a-3d5f-4a6b-8c9d-0e1f2a3b4c5d";

inline void write_files_in_use(const std::filesystem::path& data) {
  const std::filesystem::path server = data / "servers" / kServerInUse;
  const auto put = [](const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    velnari_test_support::write_file(file, text);
  };
  put(server / "reraderavi" / "tmp" / "scellement.tmp", "clair en cours");
  put(server / "incoming" / "0123456789abcdef0123456789abcdef.enc", "message en cours");
  put(server / "outbox" / "index.json",
      R"({"entries": [{"local_id": "l1", "thread_id": "t1", "status": "Pending", "created_at": 5}]})");
  put(server / "outbox" / "l1.enc", "envoi en cours");
  put(data / ".servers.enc.tmp-0123456789abcdef", "liste en cours");
}

// Every file and folder under `folder` by its relative path (folders end
// with "/"), with the files' bytes.
inline std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> contents;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = std::filesystem::relative(it->path(), folder).string();
    if (it->is_directory()) {
      contents[name + "/"];
    } else {
      const auto bytes = velnari_test_support::read_file(it->path());
      contents[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return contents;
}

}  // namespace reraderavi::testing_support
