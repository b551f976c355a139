#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velnari_test_support {

// Committed RSA-4096 key pairs (plain PKCS#8 PEM) so that tests never have to
// generate one. Alice and Bob are the keys the shared envelope and directory
// vectors were made with.
enum class FixtureKey { Alice, Bob, Carol, Dave, Admin1, Admin2 };

inline constexpr FixtureKey kAllFixtureKeys[] = {FixtureKey::Alice, FixtureKey::Bob,    FixtureKey::Carol,
                                                 FixtureKey::Dave,  FixtureKey::Admin1, FixtureKey::Admin2};

// "alice", "bob", "carol", "dave", "admin1", "admin2".
std::string_view fixture_key_name(FixtureKey key);

// test-support/data/keys/<name>.pem
std::filesystem::path fixture_key_path(FixtureKey key);

// The PEM text of the private key.
std::string fixture_key_pem(FixtureKey key);

}  // namespace velnari_test_support
