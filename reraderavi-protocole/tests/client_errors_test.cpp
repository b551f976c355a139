/*
 * Tests `check_response` and the table of server error words. `check_response` passes statuses 200
 * to 299 through with their body untouched. Any other status becomes an `ApiError`, read from the
 * JSON `error` object or, when that body cannot be read, a generic one that names the status.
 * `response` builds the input from text, and `refusal` extracts the `ApiError` it yields. The
 * table test fixes each word's position as its numeric code, with 255 for words outside the table.
 */
#include "reraderavi_protocole/client/errors.hpp"

#include "velnari_commun/secure_buffer.hpp"

#include <gtest/gtest.h>

namespace reraderavi_protocole::client {
namespace {

// Builds a response with no headers whose body is a copy of the text's bytes.
HttpResponse response(std::uint16_t status, std::string_view body) {
  auto bytes = velnari_commun::as_bytes(body);
  return HttpResponse{status, {}, {bytes.begin(), bytes.end()}};
}

// `EXPECT_FALSE` records the failure if the status was unexpectedly accepted. The early return
// then avoids reading `error()` on a success and yields a default `ApiError`, so the equality
// checks that follow still run.
ApiError refusal(std::uint16_t status, std::string_view body) {
  auto checked = check_response(response(status, body));
  EXPECT_FALSE(checked.has_value());
  if (checked) return {};
  return std::get<ApiError>(checked.error());
}

// The body is a well-formed error body on purpose: inside the range it must come back byte for
// byte rather than be read as a refusal. 199 and 300 bound the range on both sides.
TEST(CheckResponse, SuccessRangeIsTwoHundredToTwoNinetyNine) {
  const char* error_body = R"({"error":{"code":"internal","message":"m"}})";
  for (std::uint16_t status : {200, 204, 299}) {
    auto checked = check_response(response(status, error_body));
    ASSERT_TRUE(checked.has_value()) << status;
    EXPECT_EQ(checked->status, status);
    EXPECT_EQ(std::string(checked->body.begin(), checked->body.end()), error_body);
  }
  for (std::uint16_t status : {199, 300, 404, 503})
    EXPECT_FALSE(check_response(response(status, error_body)).has_value());
}

// The expected codes are positions in the table tested below: token_expired is 5 and not_found is
// 11. A JSON null transport_id reads as absent, just like a missing one.
TEST(CheckResponse, ReadsTheServerRefusal) {
  EXPECT_EQ(refusal(401, R"({"error":{"code":"token_expired","message":"expiré"}})"),
            (ApiError{401, 5, "expiré", std::nullopt}));
  EXPECT_EQ(refusal(404, R"({"error":{"code":"not_found","message":"m","transport_id":"ab"}})"),
            (ApiError{404, 11, "m", "ab"}));
  EXPECT_EQ(refusal(404, R"({"error":{"code":"not_found","message":"m","transport_id":null}})"),
            (ApiError{404, 11, "m", std::nullopt}));
  // Words are matched byte for byte.
  EXPECT_EQ(refusal(401, R"({"error":{"code":"TOKEN_EXPIRED","message":"kept"}})"),
            (ApiError{401, 255, "kept", std::nullopt}));
}

// Each body is unreadable for its own reason: empty, not JSON, an extra key at the top or inside
// `error`, or a missing message. The 302 case shows that a redirection is a refusal too.
TEST(CheckResponse, UnreadableBodyGivesTheGenericRefusal) {
  for (const char* body : {"", "<html>", R"({"error":{"code":"internal","message":"m"},"x":1})",
                           R"({"error":{"code":"internal","message":"m","x":1,"transport_id":"t"}})",
                           R"({"error":{"code":"internal"}})"}) {
    EXPECT_EQ(refusal(503, body), (ApiError{503, 255, "réponse HTTP 503", std::nullopt})) << body;
  }
  EXPECT_EQ(refusal(302, ""), (ApiError{302, 255, "réponse HTTP 302", std::nullopt}));
}

TEST(ApiErrorCodes, TableInServerOrder) {
  const char* words[] = {"bad_request",
                         "bad_multipart",
                         "batch_too_large",
                         "auth_failed",
                         "token_unknown",
                         "token_expired",
                         "signature_invalid",
                         "certificate_expired",
                         "certificate_not_yet_valid",
                         "forbidden",
                         "recipient_unknown",
                         "not_found",
                         "refused_already_seen",
                         "not_served",
                         "fingerprint_already_active",
                         "server_id_already_bound",
                         "certificate_older",
                         "file_too_large",
                         "file_hash_mismatch",
                         "recipient_is_sender",
                         "certificate_invalid",
                         "rate_limited",
                         "recipient_saturated",
                         "not_ready",
                         "internal"};
  // Checks both directions for each word: word to position, and position back to the same word.
  for (std::size_t i = 0; i < std::size(words); ++i) {
    EXPECT_EQ(api_error_code(words[i]), i) << words[i];
    EXPECT_EQ(api_error_word(static_cast<std::uint8_t>(i)), words[i]);
  }
  // An unknown word and the empty word both map to 255; the case test above shows that case
  // matters too.
  EXPECT_EQ(api_error_code("nope"), 255);
  EXPECT_EQ(api_error_code(""), 255);
  // The enum's values agree with the table positions checked above.
  EXPECT_EQ(static_cast<int>(ApiErrorCode::TokenExpired), 5);
  EXPECT_EQ(static_cast<int>(ApiErrorCode::Internal), 24);
}

}  // namespace
}  // namespace reraderavi_protocole::client
