/*
 * Table tests for the JSON readers and writers of the wire types. Each ReaderCase pairs a reader,
 * turned by reader() into a yes-or-no check, with a body and whether it should be accepted, and
 * the parameterised suite runs every row. The rows show the readers' rules: exact key sets with no
 * extra or duplicate keys, integers only within the target width, optional fields that may be
 * absent or null, and a positional array form with exactly one element per field. Further tests
 * check decoded values, error messages that name the structure, and the writers' compact key
 * order.
 */
#include "reraderavi_protocole/wire/types.hpp"

#include "velnari_commun/secure_buffer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace reraderavi_protocole::wire {
namespace {

using velnari_commun::as_bytes;

// Copies the bytes unchanged into a string, so writer output can be compared with literal JSON
// text.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Whether each reader takes a body; one row per case.
struct ReaderCase {
  const char* name;
  // Takes the body bytes and reports only whether the reader returned a value; any error is
  // dropped.
  std::function<bool(std::span<const std::uint8_t>)> reads;
  const char* body;
  bool accepted;
};

// Wraps readers with different result types so that every row can hold them in one column type.
template <class F>
std::function<bool(std::span<const std::uint8_t>)> reader(F f) {
  // f is captured by value, so the wrapper holds its own copy of the reader.
  return [f](std::span<const std::uint8_t> b) { return f(b).has_value(); };
}

// Lets gtest print a failing row by its name rather than by its fields.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class WireReaders : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(WireReaders, AcceptOrRefuse) {
  const auto& c = GetParam();
  // Streaming the body shows the JSON that was misjudged when a row fails.
  EXPECT_EQ(c.reads(as_bytes(c.body)), c.accepted) << c.body;
}

// Built once at namespace scope so every row of the same reader shares one wrapper.
const auto kInfo = reader(read_info_response);
const auto kWait = reader(read_wait_response);
const auto kToken = reader(read_token_response);
const auto kNack = reader(read_nack_response);
const auto kList = reader(read_message_list_response);
const auto kError = reader(read_error_body);
const auto kChallenge = reader(read_challenge_response);
const auto kDeposit = reader(read_deposit_response);
const auto kAck = reader(read_ack_response);
const auto kStatus = reader(read_status_response);

// Notable rows: reason may be missing or null but not a number; protocol 4294967296 is one past
// the largest 32-bit value; the InfoResponse array form needs exactly six elements, with null in
// the reason slot; empty input, a second value or a leading byte order mark is refused, while
// surrounding white space is accepted; nack_count 4294967295 passes and one more fails; a negative
// expires_at is accepted but a negative expires_in is not. The last argument names each test after
// its row.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireReaders,
    ::testing::Values(
        ReaderCase{
            "info_full", kInfo,
            R"({"protocol":1,"server_time":5,"ready":false,"reason":"x","max_file_bytes":9,"status_batch_max":3})",
            true},
        ReaderCase{"info_no_reason", kInfo,
                   R"({"protocol":1,"server_time":5,"ready":true,"max_file_bytes":9,"status_batch_max":3})", true},
        ReaderCase{
            "info_null_reason", kInfo,
            R"({"protocol":1,"server_time":5,"ready":true,"reason":null,"max_file_bytes":9,"status_batch_max":3})",
            true},
        ReaderCase{"info_missing_max", kInfo, R"({"protocol":1,"server_time":5,"ready":true,"status_batch_max":3})",
                   false},
        ReaderCase{"info_protocol_over_u32", kInfo,
                   R"({"protocol":4294967296,"server_time":5,"ready":true,"max_file_bytes":9,"status_batch_max":3})",
                   false},
        ReaderCase{"info_ready_as_number", kInfo,
                   R"({"protocol":1,"server_time":5,"ready":1,"max_file_bytes":9,"status_batch_max":3})", false},
        ReaderCase{"info_negative_max", kInfo,
                   R"({"protocol":1,"server_time":5,"ready":true,"max_file_bytes":-1,"status_batch_max":3})", false},
        ReaderCase{"info_reason_number", kInfo,
                   R"({"protocol":1,"server_time":5,"ready":true,"reason":3,"max_file_bytes":9,"status_batch_max":3})",
                   false},
        ReaderCase{"info_array_form", kInfo, R"([1,5,true,null,9,3])", true},
        ReaderCase{"info_array_short", kInfo, R"([1,5,true,9,3])", false},
        ReaderCase{"info_array_long", kInfo, R"([1,5,true,null,9,3,0])", false},
        ReaderCase{"wait_ok", kWait, R"({"pending":true})", true},
        ReaderCase{"wait_extra_key_null", kWait, R"({"pending":true,"extra":null})", false},
        ReaderCase{"wait_duplicate", kWait, R"({"pending":true,"pending":false})", false},
        ReaderCase{"wait_string", kWait, R"("pending")", false}, ReaderCase{"wait_null", kWait, R"(null)", false},
        ReaderCase{"wait_empty_body", kWait, "", false},
        ReaderCase{"wait_line_feed_after", kWait, "{\"pending\":false}\n", true},
        ReaderCase{"wait_white_space_around", kWait, " \t\r\n{\"pending\":false} \t\r\n", true},
        ReaderCase{"wait_second_value", kWait, R"({"pending":false} {"pending":false})", false},
        ReaderCase{"wait_byte_order_mark", kWait, "\xEF\xBB\xBF{\"pending\":false}", false},
        ReaderCase{"token_negative_expiry", kToken, R"({"token":"t","expires_at":-5,"server_time":0})", true},
        ReaderCase{"token_fraction", kToken, R"({"token":"t","expires_at":1.5,"server_time":0})", false},
        ReaderCase{"token_whole_float", kToken, R"({"token":"t","expires_at":5.0,"server_time":0})", false},
        ReaderCase{"token_exponent", kToken, R"({"token":"t","expires_at":1e3,"server_time":0})", false},
        ReaderCase{"token_digits_string", kToken, R"({"token":"t","expires_at":"15","server_time":0})", false},
        ReaderCase{"token_over_i64", kToken, R"({"token":"t","expires_at":9223372036854775808,"server_time":0})",
                   false},
        ReaderCase{"token_null", kToken, R"({"token":null,"expires_at":1,"server_time":0})", false},
        ReaderCase{"nack_max", kNack, R"({"nack_count":4294967295,"quarantined":false})", true},
        ReaderCase{"nack_over", kNack, R"({"nack_count":4294967296,"quarantined":false})", false},
        ReaderCase{"list_empty", kList, R"({"messages":[],"more":false})", true},
        ReaderCase{"list_null", kList, R"({"messages":null,"more":false})", false},
        ReaderCase{"list_missing_sha", kList,
                   R"({"messages":[{"transport_id":"a","size":1,"sha256":"b","deposited_at":2},
                                   {"transport_id":"a","size":1,"deposited_at":2}],"more":false})",
                   false},
        ReaderCase{"list_element_extra_key", kList,
                   R"({"messages":[{"transport_id":"a","size":1,"sha256":"b","deposited_at":2,"x":1}],"more":false})",
                   false},
        ReaderCase{"list_element_array_form", kList, R"({"messages":[["a",1,"b",2]],"more":true})", true},
        ReaderCase{"list_element_not_object", kList, R"({"messages":[5],"more":true})", false},
        ReaderCase{"error_no_transport", kError, R"({"error":{"code":"c","message":"m"}})", true},
        ReaderCase{"error_string", kError, R"({"error":"boom"})", false},
        ReaderCase{"error_extra_outer", kError, R"({"error":{"code":"c","message":"m"},"x":1})", false},
        ReaderCase{"error_extra_inner", kError, R"({"error":{"code":"c","message":"m","x":null}})", false},
        ReaderCase{"error_missing_message", kError, R"({"error":{"code":"c"}})", false},
        ReaderCase{"challenge_ok", kChallenge, R"({"challenge_id":"c","nonce":"n","expires_in":60})", true},
        ReaderCase{"challenge_negative", kChallenge, R"({"challenge_id":"c","nonce":"n","expires_in":-1})", false},
        ReaderCase{"deposit_ok", kDeposit, R"({"transport_id":"t","state":"s","server_time":1})", true},
        ReaderCase{"deposit_missing_state", kDeposit, R"({"transport_id":"t","server_time":1})", false},
        ReaderCase{"ack_ok", kAck, R"({"state":"received"})", true},
        ReaderCase{"ack_state_bool", kAck, R"({"state":true})", false},
        ReaderCase{"status_ok", kStatus, R"({"statuses":[{"transport_id":"t","state":"delivered"}]})", true},
        ReaderCase{"status_element_duplicate", kStatus,
                   R"({"statuses":[{"transport_id":"t","state":"a","state":"b"}]})", false},
        ReaderCase{"status_object_not_list", kStatus, R"({"statuses":{}})", false}),
    [](const ::testing::TestParamInfo<ReaderCase>& tested) { return std::string(tested.param.name); });

// Keys arrive out of declaration order and values sit at the edges of their types: max_file_bytes
// is 18446744073709551615, the largest 64-bit unsigned value, and server_time is negative.
TEST(WireReaders, ReadValuesAsSent) {
  auto info = read_info_response(as_bytes(
      R"({"status_batch_max":3,"max_file_bytes":18446744073709551615,"reason":"maintenance","ready":false,"server_time":-2,"protocol":1})"));
  ASSERT_TRUE(info.has_value());
  // Fields are listed in the order protocol, server_time, ready, reason, max_file_bytes,
  // status_batch_max.
  EXPECT_EQ(*info, (InfoResponse{1, -2, false, "maintenance", UINT64_MAX, 3}));

  auto error = read_error_body(as_bytes(R"({"error":{"code":"not_found","message":"m","transport_id":null}})"));
  ASSERT_TRUE(error.has_value());
  // A null transport_id reads as an empty optional.
  EXPECT_EQ(error->error, (ErrorDetail{"not_found", "m", std::nullopt}));

  auto list = read_message_list_response(
      as_bytes(R"({"more":true,"messages":[{"transport_id":"ab","size":7,"sha256":"cd","deposited_at":-1}]})"));
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->more);
  ASSERT_EQ(list->messages.size(), 1u);
  EXPECT_EQ(list->messages[0], (PendingMessage{"ab", 7, "cd", -1}));

  auto statuses =
      read_status_response(as_bytes(R"({"statuses":[["t1","delivered"],{"state":"x","transport_id":"t2"}]})"));
  ASSERT_TRUE(statuses.has_value());
  EXPECT_EQ(statuses->statuses, (std::vector<TransportStatus>{{"t1", "delivered"}, {"t2", "x"}}));
}

// Messages are checked only for a substring, so any wording around these pieces may change.
TEST(WireReaders, ErrorsNameTheStructure) {
  // An empty array is one element short of what ErrorBody needs.
  auto short_array = read_error_body(as_bytes("[]"));
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().message.find("struct ErrorBody with 1 element"), std::string::npos)
      << short_array.error().message;

  auto info = read_info_response(as_bytes("[1]"));
  ASSERT_FALSE(info.has_value());
  EXPECT_NE(info.error().message.find("struct InfoResponse with 6 elements"), std::string::npos);

  // A string in place of the nested object gives an error that names the inner structure, not the
  // outer one.
  auto detail = read_error_body(as_bytes(R"({"error":"x"})"));
  ASSERT_FALSE(detail.has_value());
  EXPECT_NE(detail.error().message.find("struct ErrorDetail"), std::string::npos) << detail.error().message;

  // The unexpected key is named in the message.
  auto unknown = read_wait_response(as_bytes(R"({"pending":true,"surplus":1})"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().message.find("surplus"), std::string::npos);
}

// Writers emit no spaces and keep a fixed key order; an empty optional field is left out entirely
// rather than written as null.
TEST(WireWriters, CompactInDeclarationOrder) {
  EXPECT_EQ(text_of(write_challenge_request({"00010203-0405-0607-0809-0a0b0c0d0e0f", std::nullopt})),
            R"({"server_id":"00010203-0405-0607-0809-0a0b0c0d0e0f"})");
  // Quote, backslash and line feed come out as their two-character escapes.
  EXPECT_EQ(text_of(write_challenge_request({"s", "cert\"\\\n"})),
            R"({"server_id":"s","operator_certificate":"cert\"\\\n"})");
  EXPECT_EQ(text_of(write_token_request({"s", "c", "sig=="})),
            R"({"server_id":"s","challenge_id":"c","signature":"sig=="})");
  EXPECT_EQ(text_of(write_deposit_meta({"fp", "sha", "sig"})),
            R"({"recipient_fingerprint":"fp","file_sha256":"sha","signature":"sig"})");
  EXPECT_EQ(text_of(write_signature_body({"a/b+c="})), R"({"signature":"a/b+c="})");
  EXPECT_EQ(text_of(write_status_request({})), R"({"transport_ids":[]})");
  EXPECT_EQ(text_of(write_status_request({{"a", "b"}})), R"({"transport_ids":["a","b"]})");
  EXPECT_EQ(text_of(write_signature_body({"é\x01"})), "{\"signature\":\"é\\u0001\"}");
}

}  // namespace
}  // namespace reraderavi_protocole::wire
