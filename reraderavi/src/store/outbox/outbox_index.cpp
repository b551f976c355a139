#include "reraderavi/store/outbox/outbox.hpp"

#include <array>
#include <exception>

namespace reraderavi {
namespace {

namespace json = velnari_commun::json;
using json::Json;
using json::JsonError;
using json::JsonResult;

constexpr std::array<std::string_view, 3> kStatusNames = {"Pending", "Sent", "Failed"};
constexpr std::array<std::string_view, 5> kDeliveryNames = {"NotTracked", "Distributed", "Received", "Undeliverable",
                                                            "Unknown"};

template <class E, std::size_t N>
JsonResult<E> variant_named(const json::Value& value, const std::array<std::string_view, N>& names) {
  auto text = value.string();
  if (!text) return std::unexpected(text.error());
  for (std::size_t i = 0; i < N; ++i)
    if (*text == names[i]) return static_cast<E>(i);
  return std::unexpected(JsonError{"variante inconnue : " + *text + " (" + value.pointer() + ")"});
}

// A key that may be absent (its default then applies) but, when present, must hold its type.
JsonResult<std::optional<json::Value>> present(const json::Object& o, std::string_view key) {
  if (!o.contains(key)) return std::optional<json::Value>{};
  auto v = o.required(key);
  if (!v) return std::unexpected(v.error());
  return std::optional<json::Value>{*v};
}

JsonResult<std::string> string_or_empty(const json::Object& o, std::string_view key) {
  auto v = present(o, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::string{};
  return (*v)->string();
}

JsonResult<OutboxEntry> read_entry(const json::Value& value) {
  auto o = value.object();
  if (!o) return std::unexpected(o.error());
  OutboxEntry e;
  auto local_id = o->string("local_id");
  if (!local_id) return std::unexpected(local_id.error());
  e.local_id = std::move(*local_id);
  auto thread_id = o->string("thread_id");
  if (!thread_id) return std::unexpected(thread_id.error());
  e.thread_id = std::move(*thread_id);
  auto status = o->required("status");
  if (!status) return std::unexpected(status.error());
  auto status_value = variant_named<OutboxStatus>(*status, kStatusNames);
  if (!status_value) return std::unexpected(status_value.error());
  e.status = *status_value;
  auto created = o->integer<std::int64_t>("created_at");
  if (!created) return std::unexpected(created.error());
  e.created_at = *created;
  auto attempt = o->optional_integer<std::int64_t>("last_attempt_at");
  if (!attempt) return std::unexpected(attempt.error());
  e.last_attempt_at = *attempt;
  auto error = o->optional_string("last_error");
  if (!error) return std::unexpected(error.error());
  e.last_error = std::move(*error);
  auto message_id = string_or_empty(*o, "message_id");
  if (!message_id) return std::unexpected(message_id.error());
  e.message_id = std::move(*message_id);
  auto fingerprint = string_or_empty(*o, "recipient_fingerprint_hex");
  if (!fingerprint) return std::unexpected(fingerprint.error());
  e.recipient_fingerprint_hex = std::move(*fingerprint);
  auto transport_id = o->optional_string("transport_id");
  if (!transport_id) return std::unexpected(transport_id.error());
  e.transport_id = std::move(*transport_id);
  auto delivery = present(*o, "delivery");
  if (!delivery) return std::unexpected(delivery.error());
  if (*delivery) {
    auto state = variant_named<DeliveryState>(**delivery, kDeliveryNames);
    if (!state) return std::unexpected(state.error());
    e.delivery = *state;
  }
  return e;
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::string_view outbox_status_name(OutboxStatus status) { return kStatusNames[static_cast<std::size_t>(status)]; }
std::string_view delivery_state_name(DeliveryState state) { return kDeliveryNames[static_cast<std::size_t>(state)]; }

std::expected<std::string, JsonError> write_outbox_index(const OutboxIndex& index) {
  Json entries = Json::array();
  for (const auto& e : index.entries) {
    Json j = Json::object();
    j["local_id"] = e.local_id;
    j["thread_id"] = e.thread_id;
    j["status"] = outbox_status_name(e.status);
    j["created_at"] = e.created_at;
    j["last_attempt_at"] = e.last_attempt_at ? Json(*e.last_attempt_at) : Json(nullptr);
    j["last_error"] = optional_json(e.last_error);
    j["message_id"] = e.message_id;
    j["recipient_fingerprint_hex"] = e.recipient_fingerprint_hex;
    j["transport_id"] = optional_json(e.transport_id);
    j["delivery"] = delivery_state_name(e.delivery);
    entries.push_back(std::move(j));
  }
  Json root = Json::object();
  root["entries"] = std::move(entries);
  try {
    return root.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(JsonError{e.what()});
  }
}

std::expected<OutboxIndex, JsonError> read_outbox_index(std::string_view text) {
  auto root = json::Object::parse(text);
  if (!root) return std::unexpected(root.error());
  auto entries = root->array("entries");
  if (!entries) return std::unexpected(entries.error());
  OutboxIndex index;
  index.entries.reserve(entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    auto e = read_entry(entries->at(i));
    if (!e) return std::unexpected(e.error());
    index.entries.push_back(std::move(*e));
  }
  return index;
}

}  // namespace reraderavi
