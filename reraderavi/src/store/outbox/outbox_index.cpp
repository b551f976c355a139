/*
 * Converts the outbox index between OutboxIndex values and an indented JSON text holding an
 * "entries" array of one object per entry. Enums are stored as names, and each enum value is used
 * as an index into a fixed name table in both directions. So the table order and the enumerator
 * order must stay in step. Reading fails on the first bad entry, and writing emits every field,
 * with null standing in for an unset optional.
 */
#include "reraderavi/store/outbox/outbox.hpp"

#include "velnari_commun/try.hpp"

#include <array>

namespace reraderavi {
namespace {

namespace json = velnari_commun::json;
using json::Json;
using json::JsonError;
using json::JsonResult;

constexpr std::array<std::string_view, 3> kStatusNames = {"Pending", "Sent", "Failed"};
constexpr std::array<std::string_view, 5> kDeliveryNames = {"NotTracked", "Distributed", "Received", "Undeliverable",
                                                            "Unknown"};

// Maps a name back to the enumerator whose position it holds, for example "Sent" at index 1
// becomes static_cast<E>(1); an unknown name is an error that quotes the text and its JSON
// pointer.
template <class E, std::size_t N>
JsonResult<E> variant_named(const json::Value& value, const std::array<std::string_view, N>& names) {
  VELNARI_TRY(text, value.string());
  for (std::size_t i = 0; i < N; ++i)
    if (text == names[i]) return static_cast<E>(i);
  return std::unexpected(JsonError{"variante inconnue : " + text + " (" + value.pointer() + ")"});
}

// A key that may be absent (its default then applies) but, when present, must hold its type.
JsonResult<std::optional<json::Value>> present(const json::Object& o, std::string_view key) {
  if (!o.contains(key)) return std::optional<json::Value>{};
  VELNARI_TRY(v, o.required(key));
  return std::optional<json::Value>{std::move(v)};
}

// Absent key gives "", so message_id and recipient_fingerprint_hex never need to be written for
// older entries to load.
JsonResult<std::string> string_or_empty(const json::Object& o, std::string_view key) {
  VELNARI_TRY(v, present(o, key));
  if (!v) return std::string{};
  return v->string();
}

// Required fields are local_id, thread_id, status and created_at; all others may be missing and
// keep OutboxEntry's defaults.
JsonResult<OutboxEntry> read_entry(const json::Value& value) {
  VELNARI_TRY(o, value.object());
  OutboxEntry e;
  VELNARI_TRY(local_id, o.string("local_id"));
  e.local_id = std::move(local_id);
  VELNARI_TRY(thread_id, o.string("thread_id"));
  e.thread_id = std::move(thread_id);
  VELNARI_TRY(status, o.required("status"));
  VELNARI_TRY(status_value, variant_named<OutboxStatus>(status, kStatusNames));
  e.status = status_value;
  VELNARI_TRY(created, o.integer<std::int64_t>("created_at"));
  e.created_at = created;
  VELNARI_TRY(attempt, o.optional_integer<std::int64_t>("last_attempt_at"));
  e.last_attempt_at = attempt;
  VELNARI_TRY(error, o.optional_string("last_error"));
  e.last_error = std::move(error);
  VELNARI_TRY(message_id, string_or_empty(o, "message_id"));
  e.message_id = std::move(message_id);
  VELNARI_TRY(fingerprint, string_or_empty(o, "recipient_fingerprint_hex"));
  e.recipient_fingerprint_hex = std::move(fingerprint);
  VELNARI_TRY(transport_id, o.optional_string("transport_id"));
  e.transport_id = std::move(transport_id);
  VELNARI_TRY(delivery, present(o, "delivery"));
  // A missing "delivery" leaves e.delivery at its default value; write_outbox_index always emits
  // it, so a file it wrote always sets it.
  if (delivery) {
    VELNARI_TRY(state, variant_named<DeliveryState>(*delivery, kDeliveryNames));
    e.delivery = state;
  }
  return e;
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// Inverse of variant_named; an enumerator beyond the table's size would read past the array.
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
    // Unset optionals become explicit nulls rather than omitted keys, and the optional readers
    // accept null.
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
  return json::dump(root, 2);
}

std::expected<OutboxIndex, JsonError> read_outbox_index(std::string_view text) {
  VELNARI_TRY(root, json::Object::parse(text));
  VELNARI_TRY(entries, root.array("entries"));
  OutboxIndex index;
  // Any entry that fails makes the whole read fail, so no partial index is returned.
  index.entries.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    VELNARI_TRY(e, read_entry(entries.at(i)));
    index.entries.push_back(std::move(e));
  }
  return index;
}

}  // namespace reraderavi
