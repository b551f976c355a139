#pragma once

#include <string>

#include "rsa_core/keys.hpp"

namespace rsa_keystore {

// 64 uppercase hexadecimal digits in 16 groups of 4 joined by single spaces (79 characters).
std::string format_fingerprint(const rsa_core::Fingerprint& fingerprint);

}  // namespace rsa_keystore
