#pragma once

#include "reraderavi_protocole/client/http.hpp"

#include <openssl/x509.h>

#include <optional>

namespace reraderavi_protocole::client::detail {

// SHA-256 of the certificate's SubjectPublicKeyInfo, DER-encoded.
std::optional<wire::Bytes32> spki_digest(X509* cert);
bool digest_matches(const PinVerifier& verifier, const wire::Bytes32& digest);

}  // namespace reraderavi_protocole::client::detail
