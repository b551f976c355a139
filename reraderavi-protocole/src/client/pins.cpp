/*
 * Checks a server certificate against pinned SHA-256 digests of its public key, and renders a
 * verifier as text for debugging. spki_digest hashes the DER-encoded SubjectPublicKeyInfo, and
 * digest_matches compares that hash with each pin in constant time. verify_pinned_certificate
 * gives them a certificate read as DER or, failing that, from the first PEM block.
 */
#include "client/tls_detail.hpp"

#include "reraderavi_protocole/client/http.hpp"
#include "velnari_commun/hex.hpp"
#include "velnari_commun/openssl_ptr.hpp"
#include "velnari_commun/sha256.hpp"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace reraderavi_protocole::client {
namespace {

using velnari_commun::X509Ptr;

X509Ptr parse_der(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Bytes left over after a complete certificate reject the whole input, so a buffer holding more
  // than one DER certificate falls through to PEM parsing.
  if (cert && p != der.data() + der.size()) return nullptr;
  return cert;
}

X509Ptr parse_pem(std::span<const std::uint8_t> pem) {
  velnari_commun::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) return nullptr;
  X509Ptr cert;
  // Only a block labelled CERTIFICATE is parsed; any other label leaves cert empty. The three
  // buffers PEM_read_bio allocated are freed below in both cases.
  if (std::string_view(name) == "CERTIFICATE") cert = parse_der({data, static_cast<std::size_t>(len)});
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return cert;
}

}  // namespace

namespace detail {

std::optional<wire::Bytes32> spki_digest(X509* cert) {
  if (cert == nullptr) return std::nullopt;
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  // owned takes the buffer that i2d allocated, so it is released on every return, including the
  // len <= 0 one.
  const velnari_commun::OpensslBytes owned(der);
  if (len <= 0) return std::nullopt;
  return velnari_commun::sha256({der, static_cast<std::size_t>(len)});
}

bool digest_matches(const PinVerifier& verifier, const wire::Bytes32& digest) {
  for (const auto& pin : verifier.pins)
    if (CRYPTO_memcmp(pin.data(), digest.data(), pin.size()) == 0) return true;
  return false;
}

}  // namespace detail

bool verify_pinned_certificate(const PinVerifier& verifier, std::span<const std::uint8_t> end_entity_certificate) {
  X509Ptr cert = parse_der(end_entity_certificate);
  if (!cert) cert = parse_pem(end_entity_certificate);
  if (!cert) return false;
  auto digest = detail::spki_digest(cert.get());
  return digest && detail::digest_matches(verifier, *digest);
}

std::string debug_form(const PinVerifier& verifier) {
  std::string out = "PinVerifier { pins: [";
  for (std::size_t i = 0; i < verifier.pins.size(); ++i) {
    if (i > 0) out += ", ";
    out += velnari_commun::hex_lower(verifier.pins[i]);
  }
  out += "], provider: ";
  out += verifier.provider ? "TlsProvider { name: \"" + verifier.provider->name + "\" }" : "None";
  out += " }";
  return out;
}

}  // namespace reraderavi_protocole::client
