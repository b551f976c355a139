/*
 * Maps each fixture key to a lowercase name, turns that name into the path of a PEM file under the
 * fixture directory's keys folder, and reads that file back as text.
 */
#include "velnari_test_support/fixture_keys.hpp"

#include <cstdint>
#include <vector>

#include "velnari_test_support/temp_dir.hpp"

namespace velnari_test_support {

std::string_view fixture_key_name(FixtureKey key) {
  switch (key) {
    case FixtureKey::Alice: return "alice";
    case FixtureKey::Bob: return "bob";
    case FixtureKey::Carol: return "carol";
    case FixtureKey::Dave: return "dave";
    case FixtureKey::Admin1: return "admin1";
    case FixtureKey::Admin2: return "admin2";
  }
  // A value outside the listed enumerators falls back to the first key's name.
  return "alice";
}

std::filesystem::path fixture_key_path(FixtureKey key) {
  // For example, Bob gives <VELNARI_FIXTURE_DIR>/keys/bob.pem.
  return std::filesystem::path(VELNARI_FIXTURE_DIR) / "keys" / (std::string(fixture_key_name(key)) + ".pem");
}

std::string fixture_key_pem(FixtureKey key) {
  const std::vector<std::uint8_t> bytes = read_file(fixture_key_path(key));
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace velnari_test_support
