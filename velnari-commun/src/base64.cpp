/*
 * Encodes and decodes Base64 in the standard and URL-safe alphabets around OpenSSL's EVP block
 * functions. Decoding accepts only canonical padded text. canonical_padded checks the alphabet,
 * where padding sits and that the unused bits are zero before EVP_DecodeBlock runs, and the
 * decoded length is then cut by the padding count, because the block decoder yields three bytes
 * for every four characters. URL-safe text is mapped to the standard alphabet, padded again and
 * decoded the same way. URL-safe output is the standard output with its padding dropped and '+'
 * and '/' swapped for '-' and '_'.
 */
#include "velnari_commun/base64.hpp"

#include <openssl/evp.h>

#include <vector>

namespace velnari_commun {
namespace {

int standard_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Checks the canonical form that OpenSSL's decoder does not enforce: only
// alphabet characters, padding only at the end, unused bits zero.
bool canonical_padded(std::string_view text) {
  // Empty text passes, with no padding and no characters to check.
  if (text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - pad; ++i)
    if (standard_value(text[i]) < 0) return false;
  if (pad > 0) {
    int last = standard_value(text[text.size() - pad - 1]);
    // With "xx==", two characters carry 12 bits and 8 are used, so the low 4 bits of the last
    // character must be zero; with "xxx=", 18 bits carry 16, so its low 2 bits must be zero.
    int unused_mask = pad == 2 ? 0x0f : 0x03;
    if ((last & unused_mask) != 0) return false;
  }
  return true;
}

template <class Bytes>
std::optional<Bytes> decode_canonical(std::string_view text) {
  if (!canonical_padded(text)) return std::nullopt;
  if (text.empty()) return Bytes{};
  Bytes out(text.size() / 4 * 3);
  int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // Text here holds at least four characters, so text.size() - 2 is in range.
  std::size_t pad = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// The standard form of a URL-safe text is built in wiping memory, since the text may be a secret.
template <class Bytes>
std::optional<Bytes> decode_url(std::string_view text) {
  // A remainder of 1 character cannot encode any whole byte, so no padding can make it valid.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<char, WipingAllocator<char>> standard;
  standard.reserve(text.size() + 2);
  for (char c : text) {
    // Standard-alphabet characters and padding are refused, so each byte string has only one
    // accepted URL-safe form.
    if (c == '+' || c == '/' || c == '=') return std::nullopt;
    if (c == '-')
      standard.push_back('+');
    else if (c == '_')
      standard.push_back('/');
    else
      standard.push_back(c);
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  return decode_canonical<Bytes>({standard.data(), standard.size()});
}

// Standard alphabet with padding into `out`, which holds (n + 2) / 3 * 4 + 1 characters.
std::size_t encode_into(std::span<const std::uint8_t> bytes, char* out) {
  return static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), bytes.data(), static_cast<int>(bytes.size())));
}

std::size_t to_url_form(char* text, std::size_t size) {
  while (size > 0 && text[size - 1] == '=') --size;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '+')
      text[i] = '-';
    else if (text[i] == '/')
      text[i] = '_';
  }
  return size;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The extra character is room for the NUL that EVP_EncodeBlock writes; the resize drops it.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  out.resize(encode_into(bytes, out.data()));
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  return decode_canonical<std::vector<std::uint8_t>>(text);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  out.resize(to_url_form(out.data(), encode_into(bytes, out.data())));
  return out;
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  return decode_url<std::vector<std::uint8_t>>(text);
}

void base64url_append(std::span<const std::uint8_t> bytes, SecretText& out) {
  std::vector<char, WipingAllocator<char>> text((bytes.size() + 2) / 3 * 4 + 1);
  out.append({text.data(), to_url_form(text.data(), encode_into(bytes, text.data()))});
}

std::optional<SecureBytes> base64url_decode_secure(std::string_view text) { return decode_url<SecureBytes>(text); }

}  // namespace velnari_commun
