/*
 * Holds the loopback server's endpoint handlers and their JSON helpers. Each handler takes the
 * request, the Caller (the authenticated account and its token) and any multipart parts, and
 * returns an Answer. The handlers read and change State's shared maps under mutex. A client first
 * gets a challenge nonce for a known account, then signs it to get a token. Deposits are checked
 * against their signature and stored in the recipient's box, which wakes waiters. List, wait and
 * download read the box; ack and nack change a message's state and may quarantine it; status
 * reports states back to the sender. Every signature is RSA-PSS over signed_message, with a label
 * per operation.
 */
#include "loopback_detail.hpp"

namespace velnari_test_support {

namespace loopback {

std::optional<Json> json_body(const httplib::Request& req, std::initializer_list<const char*> keys) {
  // The Content-Type must equal "application/json" exactly; a header with a charset parameter is
  // refused.
  if (req.get_header_value("Content-Type") != "application/json") return std::nullopt;
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  // The keys are an allowed set, not a required one: missing keys pass, so {} is accepted, but any
  // unknown key fails.
  for (const auto& [k, v] : body.items()) {
    bool known = false;
    for (const char* key : keys) known = known || k == key;
    if (!known) return std::nullopt;
  }
  return body;
}

std::optional<Bytes> signature_of(const Json& body) {
  // Gives nullopt when the key is missing or not a string. Otherwise the result is whatever
  // base64_decode returns.
  if (!body.contains("signature") || !body["signature"].is_string()) return std::nullopt;
  return velnari_commun::base64_decode(body["signature"].get<std::string>());
}

}  // namespace loopback

std::string LoopbackServer::State::store_message(const Fingerprint& recipient, Bytes bytes,
                                                 std::optional<AccountId> sender) {
  StoredMessage m;
  // 16 random bytes, written as 32 lowercase hex characters.
  m.transport_id = velnari_commun::hex_lower(velnari_commun::random_array<16>());
  m.sender = sender;
  m.recipient = recipient;
  m.sha256 = velnari_commun::hex_lower(sha256(bytes));
  m.bytes = std::move(bytes);
  m.deposited_at = now_seconds();
  m.state = "delivered";
  std::string id = m.transport_id;
  {
    std::lock_guard lock(mutex);
    boxes[recipient].push_back(id);
    stored.emplace(id, std::move(m));
  }
  // Notifies after unlocking, which wakes on_wait callers that are blocked on changed.
  changed.notify_all();
  return id;
}

// Reads stored without locking, so the caller must hold mutex. Acknowledged messages are still
// returned; messages addressed to another fingerprint or quarantined are not.
StoredMessage* LoopbackServer::State::in_box(const Account& account, const std::string& id) {
  auto it = stored.find(id);
  if (it == stored.end() || it->second.recipient != account.fingerprint || it->second.quarantined) return nullptr;
  return &it->second;
}

// ---- endpoints ----

Answer LoopbackServer::State::on_challenge(const httplib::Request& req, const Caller&, const Parts&) {
  auto body = json_body(req, {"server_id", "operator_certificate"});
  // operator_certificate is allowed in the body but never read.
  if (!body || !(*body)["server_id"].is_string()) return refusal(400, "bad_request", "corps invalide");
  std::lock_guard lock(mutex);
  // Finds the account by a linear scan that compares UUID text.
  for (const auto& [id, account] : accounts) {
    if (uuid_text(id) != (*body)["server_id"].get<std::string>()) continue;
    std::string challenge_id = velnari_commun::hex_lower(velnari_commun::random_array<16>());
    auto nonce = velnari_commun::random_array<32>();
    challenges[challenge_id] = Challenge{id, Bytes(nonce.begin(), nonce.end())};
    return Answer{
        200,
        Json{{"challenge_id", challenge_id}, {"nonce", velnari_commun::base64_encode(nonce)}, {"expires_in", 300}}};
  }
  return refusal(401, "auth_failed", "compte inconnu");
}

Answer LoopbackServer::State::on_token(const httplib::Request& req, const Caller&, const Parts&) {
  auto body = json_body(req, {"server_id", "challenge_id", "signature"});
  if (!body || !(*body)["server_id"].is_string() || !(*body)["challenge_id"].is_string())
    return refusal(400, "bad_request", "corps invalide");
  // The signature is parsed before the lock. A missing signature still uses up the challenge
  // below, because it is erased before verification.
  auto signature = signature_of(*body);
  std::lock_guard lock(mutex);
  auto challenge = challenges.find((*body)["challenge_id"].get<std::string>());
  if (challenge == challenges.end() || uuid_text(challenge->second.account) != (*body)["server_id"].get<std::string>())
    return refusal(401, "auth_failed", "défi inconnu");
  Challenge c = challenge->second;
  // Each challenge serves one attempt: after a failed signature the client must request a new one.
  challenges.erase(challenge);
  const Account& account = accounts.at(c.account);
  // The signed fields are the account id, then the challenge nonce.
  Bytes message = signed_message("velnari-reraderavi/v1/token", {account.id, c.nonce});
  if (!signature || !verify_pss(account.key.get(), message, *signature))
    return refusal(401, "signature_invalid", "signature du jeton invalide");
  auto raw = velnari_commun::random_array<32>();
  std::string text = velnari_commun::base64url_encode(raw);
  // For example, a token_lifetime of 3600 with now at 1000 gives expires_at 4600.
  std::int64_t expires_at = now_seconds() + options.token_lifetime;
  tokens[text] = Token{account.id, Bytes(raw.begin(), raw.end()), expires_at, false};
  return Answer{200, Json{{"token", text}, {"expires_at", expires_at}, {"server_time", now_seconds()}}};
}

Answer LoopbackServer::State::on_info(const httplib::Request&, const Caller&, const Parts&) {
  std::lock_guard lock(mutex);
  Json out = {{"protocol", options.protocol}, {"server_time", now_seconds()}, {"ready", options.ready}};
  if (options.reason) out["reason"] = *options.reason;
  out["max_file_bytes"] = options.max_file_bytes;
  out["status_batch_max"] = options.status_batch_max;
  return Answer{200, out};
}

Answer LoopbackServer::State::on_list(const httplib::Request& req, const Caller& caller, const Parts&) {
  std::uint64_t limit = 0;
  try {
    // A missing or non-numeric limit makes stoull throw, which gives 400.
    limit = std::stoull(req.get_param_value("limit"));
  } catch (const std::exception&) {
    return refusal(400, "bad_request", "limite invalide");
  }
  std::lock_guard lock(mutex);
  Json messages = Json::array();
  bool more = false;
  // boxes[] creates an empty box for the caller when none exists. That makes the caller a known
  // recipient for on_deposit.
  for (const auto& id : boxes[caller.account->fingerprint]) {
    const StoredMessage& m = stored.at(id);
    if (m.acknowledged || m.quarantined) continue;
    // more is set only when a pending message is left after the limit. With limit 2 and 3 pending,
    // 2 are listed and more is true; with limit 0, the list is empty and more is true whenever any
    // message is pending.
    if (messages.size() == limit) {
      more = true;
      break;
    }
    messages.push_back({{"transport_id", m.transport_id},
                        {"size", m.bytes.size()},
                        {"sha256", m.sha256},
                        {"deposited_at", m.deposited_at}});
  }
  return Answer{200, Json{{"messages", messages}, {"more", more}}};
}

Answer LoopbackServer::State::on_wait(const httplib::Request& req, const Caller& caller, const Parts&) {
  // atol gives 0 for a missing or non-numeric value, which the range check of 1 to 25 seconds then
  // rejects.
  long seconds = std::atol(req.get_param_value("timeout").c_str());
  if (seconds < 1 || seconds > 25) return refusal(400, "bad_request", "attente invalide");
  // Must be called with mutex held. Like on_list, it may create an empty box.
  auto waiting = [&] {
    for (const auto& id : boxes[caller.account->fingerprint])
      if (!stored.at(id).acknowledged && !stored.at(id).quarantined) return true;
    return false;
  };
  std::unique_lock lock(mutex);
  if (options.wait_answers_at_once) return Answer{200, Json{{"pending", waiting()}}};
  // Wakes on store_message's notify or on shutdown and rechecks the predicate. On timeout or stop
  // with nothing pending, the answer is pending false.
  changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return stopping || waiting(); });
  return Answer{200, Json{{"pending", waiting()}}};
}

Answer LoopbackServer::State::on_download(const httplib::Request& req, const Caller& caller, const Parts&) {
  std::lock_guard lock(mutex);
  const StoredMessage* m = in_box(*caller.account, req.matches[1]);
  // The refusal carries the requested id, taken from the route's first capture.
  if (!m) return refusal(404, "not_found", "message inconnu", std::string(req.matches[1]));
  return Answer{200,
                std::nullopt,
                std::string(m->bytes.begin(), m->bytes.end()),
                "application/octet-stream",
                {{"x-velnari-sha256", m->sha256}}};
}

Answer LoopbackServer::State::on_ack(const httplib::Request& req, const Caller& caller, const Parts&) {
  return acknowledge(req, caller, true);
}

Answer LoopbackServer::State::on_nack(const httplib::Request& req, const Caller& caller, const Parts&) {
  return acknowledge(req, caller, false);
}

Answer LoopbackServer::State::acknowledge(const httplib::Request& req, const Caller& caller, bool accept) {
  std::string id = req.matches[1];
  auto body = json_body(req, {"signature"});
  auto signature = body ? signature_of(*body) : std::nullopt;
  if (!signature) return refusal(400, "bad_request", "corps invalide", id);
  std::lock_guard lock(mutex);
  StoredMessage* m = in_box(*caller.account, id);
  if (!m) return refusal(404, "not_found", "message inconnu", id);
  // Ids made by store_message are 32 hex characters, so they decode to 16 bytes.
  auto raw_id = from_hex<16>(id);
  // The signed fields are the account id, the caller's token bytes and the raw id. Because the
  // label differs, a signature made for ack does not verify for nack.
  Bytes message = signed_message(accept ? "velnari-reraderavi/v1/ack" : "velnari-reraderavi/v1/nack",
                                 {caller.account->id, caller.token, *raw_id});
  if (!verify_pss(caller.account->key.get(), message, *signature))
    return refusal(401, "signature_invalid", "signature invalide", id);
  if (accept) {
    // Acknowledged messages drop out of list and wait, but download still serves them.
    m->acknowledged = true;
    m->state = "received";
    return Answer{200, Json{{"state", m->state}}};
  }
  ++m->nack_count;
  // For example, with nacks_before_quarantine at 3, the third nack quarantines the message. From
  // then on in_box hides it, so later ack or nack calls get 404.
  if (m->nack_count >= options.nacks_before_quarantine) {
    m->quarantined = true;
    m->state = "undeliverable";
  }
  return Answer{200, Json{{"nack_count", m->nack_count}, {"quarantined", m->quarantined}}};
}

Answer LoopbackServer::State::on_status(const httplib::Request& req, const Caller& caller, const Parts&) {
  auto body = json_body(req, {"transport_ids"});
  if (!body || !(*body)["transport_ids"].is_array()) return refusal(400, "bad_request", "corps invalide");
  // The size is checked before the lock, against the batch limit.
  if ((*body)["transport_ids"].size() > options.status_batch_max)
    return refusal(400, "batch_too_large", "trop d'identifiants");
  std::lock_guard lock(mutex);
  Json statuses = Json::array();
  for (const auto& item : (*body)["transport_ids"]) {
    // A single non-string item fails the whole batch.
    if (!item.is_string()) return refusal(400, "bad_request", "identifiant invalide");
    auto it = stored.find(item.get<std::string>());
    // Unknown ids, and messages that the caller did not send, are left out silently. Messages
    // without a sender never match.
    if (it == stored.end() || it->second.sender != caller.account->id) continue;
    statuses.push_back({{"transport_id", it->first}, {"state", it->second.state}});
  }
  return Answer{200, Json{{"statuses", statuses}}};
}

Answer LoopbackServer::State::on_deposit(const httplib::Request&, const Caller& caller, const Parts& parts) {
  if (parts.size() != 2 || parts[0].name != "meta" || parts[0].content_type != "application/json" ||
      parts[1].name != "file" || parts[1].content_type != "application/octet-stream")
    return refusal(400, "bad_multipart", "parties attendues : meta puis file");
  Json meta = Json::parse(parts[0].content, nullptr, false);
  const std::string& file = parts[1].content;
  // Exactly three keys; the third must be signature, or signature_of fails below.
  if (!meta.is_object() || meta.size() != 3 || !meta.contains("recipient_fingerprint") || !meta.contains("file_sha256"))
    return refusal(400, "bad_request", "meta invalide");
  auto recipient =
      from_hex<32>(meta["recipient_fingerprint"].is_string() ? meta["recipient_fingerprint"].get<std::string>() : "");
  auto declared = from_hex<32>(meta["file_sha256"].is_string() ? meta["file_sha256"].get<std::string>() : "");
  auto signature = signature_of(meta);
  if (!recipient || !declared || !signature) return refusal(400, "bad_request", "meta invalide");
  Bytes bytes(file.begin(), file.end());
  // The digest is computed outside the lock; the checks below run in order: size, hash, recipient
  // known, not self, signature.
  Fingerprint digest = sha256(bytes);
  {
    std::lock_guard lock(mutex);
    if (bytes.size() > options.max_file_bytes) return refusal(413, "file_too_large", "fichier trop gros");
    if (digest != *declared) return refusal(400, "file_hash_mismatch", "empreinte du fichier incorrecte");
    // Only fingerprints that already have an entry in boxes are accepted.
    if (!boxes.contains(*recipient)) return refusal(404, "recipient_unknown", "destinataire inconnu");
    if (*recipient == caller.account->fingerprint)
      return refusal(400, "recipient_is_sender", "destinataire = expéditeur");
    Bytes message =
        signed_message("velnari-reraderavi/v1/depot", {caller.account->id, *recipient, caller.token, digest});
    if (!verify_pss(caller.account->key.get(), message, *signature))
      return refusal(401, "signature_invalid", "signature du dépôt invalide");
  }
  // Called after the lock is released, because store_message takes mutex itself. The reply says
  // "accepted", while the stored state is "delivered".
  std::string id = store_message(*recipient, std::move(bytes), caller.account->id);
  return Answer{200, Json{{"transport_id", id}, {"state", "accepted"}, {"server_time", now_seconds()}}};
}

}  // namespace velnari_test_support
