// The readers of the server's answers. The first input byte picks the reader,
// the rest is the body. An accepted answer reads back the same from both of
// its forms (object by key, array by position), and its texts, which the
// client sends back in its requests, go through the request writers into
// JSON that reads back to them.

#include "reraderavi_protocole/wire/types.hpp"

#include "fuzz_check.hpp"
#include "velnari_commun/json.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace reraderavi_protocole::wire;
using velnari_commun::json::Json;

// Builds one structure in either form.
class Form {
 public:
  // Starts from an empty object or array, depending on the form.
  explicit Form(bool array_form) : array_(array_form), out_(array_form ? Json::array() : Json::object()) {}
  // In the array form the key is ignored and values are appended, so the order of the put calls
  // sets each value's position. Returning *this lets calls chain.
  Form& put(const char* key, Json value) {
    if (array_)
      out_.push_back(std::move(value));
    else
      out_[key] = std::move(value);
    return *this;
  }
  // An absent value is written as null, so it still takes its position in the array form.
  Form& optional(const char* key, const std::optional<std::string>& value) {
    return put(key, value ? Json(*value) : Json(nullptr));
  }
  // Returns a copy of the value built so far.
  Json json() const { return out_; }
  bool array() const { return array_; }

 private:
  bool array_;
  Json out_;
};

// Each form_of writes an answer's fields in a fixed order. The array round trip in check only
// passes if that order matches the positions the matching reader takes. Nested structures use the
// same form as the outer one.
Json form_of(const ErrorBody& v, bool a) {
  return Form(a)
      .put("error", Form(a)
                        .put("code", v.error.code)
                        .put("message", v.error.message)
                        .optional("transport_id", v.error.transport_id)
                        .json())
      .json();
}
Json form_of(const ChallengeResponse& v, bool a) {
  return Form(a).put("challenge_id", v.challenge_id).put("nonce", v.nonce).put("expires_in", v.expires_in).json();
}
Json form_of(const TokenResponse& v, bool a) {
  return Form(a).put("token", v.token).put("expires_at", v.expires_at).put("server_time", v.server_time).json();
}
Json form_of(const InfoResponse& v, bool a) {
  return Form(a)
      .put("protocol", v.protocol)
      .put("server_time", v.server_time)
      .put("ready", v.ready)
      .optional("reason", v.reason)
      .put("max_file_bytes", v.max_file_bytes)
      .put("status_batch_max", v.status_batch_max)
      .json();
}
Json form_of(const DepositResponse& v, bool a) {
  return Form(a).put("transport_id", v.transport_id).put("state", v.state).put("server_time", v.server_time).json();
}
// The list of messages is always a JSON array. Only each message entry switches between object and
// array form.
Json form_of(const MessageListResponse& v, bool a) {
  Json messages = Json::array();
  for (const auto& m : v.messages)
    messages.push_back(Form(a)
                           .put("transport_id", m.transport_id)
                           .put("size", m.size)
                           .put("sha256", m.sha256)
                           .put("deposited_at", m.deposited_at)
                           .json());
  return Form(a).put("messages", messages).put("more", v.more).json();
}
Json form_of(const AckResponse& v, bool a) { return Form(a).put("state", v.state).json(); }
Json form_of(const NackResponse& v, bool a) {
  return Form(a).put("nack_count", v.nack_count).put("quarantined", v.quarantined).json();
}
Json form_of(const WaitResponse& v, bool a) { return Form(a).put("pending", v.pending).json(); }
Json form_of(const StatusResponse& v, bool a) {
  Json statuses = Json::array();
  for (const auto& s : v.statuses)
    statuses.push_back(Form(a).put("transport_id", s.transport_id).put("state", s.state).json());
  return Form(a).put("statuses", statuses).json();
}

// Every text of an answer, in order.
void texts_of(const Json& value, std::vector<std::string>& out) {
  if (value.is_string()) out.push_back(value.get<std::string>());
  if (value.is_structured())
    for (const auto& item : value) texts_of(item, out);
}

// The body must parse under the strict parser; if it does not, the input is a fuzz failure.
Json read_back(const std::vector<std::uint8_t>& body) {
  const auto doc = velnari_commun::json::parse_strict(velnari_commun::as_text(body));
  FUZZ_CHECK(doc.has_value());
  return (*doc)->value;
}

// First all texts go together into one status request. Then each text fills every field of every
// other writer. Each output must read back as exactly that object, so a text holding quotes or
// control characters must survive escaping unchanged.
void check_writers(const std::vector<std::string>& texts) {
  FUZZ_CHECK(read_back(write_status_request({texts})) == (Json{{"transport_ids", texts}}));
  for (const std::string& t : texts) {
    FUZZ_CHECK(read_back(write_token_request({t, t, t})) ==
               (Json{{"server_id", t}, {"challenge_id", t}, {"signature", t}}));
    FUZZ_CHECK(read_back(write_challenge_request({t, t})) == (Json{{"server_id", t}, {"operator_certificate", t}}));
    FUZZ_CHECK(read_back(write_deposit_meta({t, t, t})) ==
               (Json{{"recipient_fingerprint", t}, {"file_sha256", t}, {"signature", t}}));
    FUZZ_CHECK(read_back(write_signature_body({t})) == (Json{{"signature", t}}));
  }
}

// Runs one reader on the body. A refusal must carry a non-empty message. An accepted answer must
// read back equal from both forms, and its texts then go through the writers.
template <class T>
void check(WireResult<T> (*read)(std::span<const std::uint8_t>), std::span<const std::uint8_t> body) {
  const auto answer = read(body);
  if (!answer) {
    FUZZ_CHECK(!answer.error().message.empty());
    return;
  }
  for (const bool array_form : {false, true}) {
    const std::string text = form_of(*answer, array_form).dump();
    const auto again = read(velnari_commun::as_bytes(text));
    FUZZ_CHECK(again && *again == *answer);
  }
  std::vector<std::string> texts;
  // Texts are collected from the object form only, since both forms hold the same values.
  texts_of(form_of(*answer, false), texts);
  check_writers(texts);
}

}  // namespace

// An empty input has no selector byte, so it is ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  // The selector is taken modulo 10, so every byte value picks a reader: 13 gives 3, the info
  // reader.
  switch (data[0] % 10) {
    case 0: check(read_error_body, body); break;
    case 1: check(read_challenge_response, body); break;
    case 2: check(read_token_response, body); break;
    case 3: check(read_info_response, body); break;
    case 4: check(read_deposit_response, body); break;
    case 5: check(read_message_list_response, body); break;
    case 6: check(read_ack_response, body); break;
    case 7: check(read_nack_response, body); break;
    case 8: check(read_wait_response, body); break;
    case 9: check(read_status_response, body); break;
  }
  return 0;
}
