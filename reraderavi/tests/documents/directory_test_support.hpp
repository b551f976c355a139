#pragma once

// A server's directory in a temporary data folder, and the fixture documents
// the directory tests share (each signed once per test program).

#include "reraderavi/documents/directory.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace reraderavi::directory_testing {

namespace ts = velnari_test_support;

inline constexpr std::string_view kServer = "5f0c3f7e-6f3b-4c55-9d7e-2f1f4b0e8a11";

class ServerDirectory {
 public:
  const std::filesystem::path& data() const { return data_.path(); }
  std::filesystem::path folder() const { return directory_path(data_.path(), kServer).value(); }

  void put(const std::string& name, std::string_view text) const {
    std::filesystem::create_directories(folder());
    ts::write_file(folder() / name, text);
  }

  DirectoryResult<std::vector<ContactEntry>> list() const { return list_directory(data(), kServer); }

  DirectoryResult<std::string> import(std::string_view text) const {
    return import_directory_document(data(), kServer, as_span(text));
  }

  static std::span<const std::uint8_t> as_span(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

 private:
  ts::TempDir data_;
};

inline const ContactEntry* find_entry(const std::vector<ContactEntry>& entries, std::string_view file_name) {
  for (const auto& e : entries)
    if (e.file_name == file_name) return &e;
  return nullptr;
}

// Documents signed once and reused by every test of the program.
struct Docs {
  std::string admin = ts::make_admin_document();
  std::string member = ts::make_member_document();

  static const Docs& get() {
    static const Docs docs;
    return docs;
  }
};

}  // namespace reraderavi::directory_testing
