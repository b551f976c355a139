#pragma once

// Helpers shared by this component's tests: fixture keys, data files, the
// openssl command-line tool, and raw OpenSSL calls that make inputs the
// module itself never produces.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "rsa_core/keys.hpp"
#include "velnari_test_support/fixture_keys.hpp"
#include "velnari_test_support/temp_dir.hpp"

namespace rsa_core_test {

using Bytes = std::vector<std::uint8_t>;

inline std::filesystem::path data_path(std::string_view name) {
  return std::filesystem::path(VELNARI_TEST_DATA_DIR) / name;
}

inline std::string read_text(const std::filesystem::path& path) {
  const Bytes bytes = velnari_test_support::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

inline rsa_core::RsaPrivateKey load_private(const std::string& pem) {
  auto key = rsa_core::private_key_from_pkcs8_pem(pem, std::nullopt);
  if (!key) throw std::runtime_error("fixture key does not load");
  return *key;
}

inline rsa_core::RsaPrivateKey fixture(velnari_test_support::FixtureKey which) {
  return load_private(velnari_test_support::fixture_key_pem(which));
}

inline rsa_core::RsaPrivateKey data_key(std::string_view name) { return load_private(read_text(data_path(name))); }

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

struct CommandResult {
  int status;
  std::string output;
};

// Runs a shell command, standard error folded into the captured output.
inline CommandResult run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
  const int status = ::pclose(pipe);
  return {status, output};
}

// OAEP SHA-256 encryption of any message length, as another implementation might produce.
inline Bytes raw_oaep_encrypt(const rsa_core::RsaPublicKey& key, const Bytes& message) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.native(), nullptr);
  std::size_t length = 0;
  Bytes out;
  if (ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
      EVP_PKEY_encrypt(ctx, nullptr, &length, message.data(), message.size()) == 1) {
    out.resize(length);
    if (EVP_PKEY_encrypt(ctx, out.data(), &length, message.data(), message.size()) != 1) out.clear();
    out.resize(out.empty() ? 0 : length);
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// PSS SHA-256 signature with a chosen salt length.
inline Bytes raw_pss_sign(const rsa_core::RsaPrivateKey& key, const Bytes& message, int salt_length) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  std::size_t length = 0;
  Bytes out;
  if (EVP_DigestSignInit_ex(md, &pctx, "SHA256", nullptr, nullptr, key.native(), nullptr) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt_length) == 1 &&
      EVP_DigestSign(md, nullptr, &length, message.data(), message.size()) == 1) {
    out.resize(length);
    if (EVP_DigestSign(md, out.data(), &length, message.data(), message.size()) != 1) out.clear();
  }
  EVP_MD_CTX_free(md);
  return out;
}

}  // namespace rsa_core_test
