#include "loopback_detail.hpp"

#include <chrono>
#include <thread>

namespace velnari_test_support {

namespace loopback {

// The body has the shape {"error":{"code":...,"message":...}}, and "transport_id" is added only
// when one is given.
Answer refusal(int status, std::string code, std::string message, std::optional<std::string> transport_id) {
  Json detail = {{"code", std::move(code)}, {"message", std::move(message)}};
  if (transport_id) detail["transport_id"] = *transport_id;
  return Answer{status, Json{{"error", detail}}, {}, "application/json", {}};
}

// These effects produce or suppress the whole answer, so take_rules lets at most one of them
// through for each request.
bool replaces_answer(Effect e) {
  return e == Effect::Refuse || e == Effect::Redirect || e == Effect::Raw || e == Effect::Large || e == Effect::Drop;
}

}  // namespace loopback

// Returns the first match, compared exactly, so a name must be given in the case in which it was
// recorded.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

namespace {

int handshake_index() {
  // One ex_data slot for the whole process, allocated on first use. It carries the State pointer
  // for count_handshake.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void count_handshake(const SSL* ssl, int where, int) {
  // The info callback fires at many points of a handshake; only completed handshakes are counted.
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  auto* state = static_cast<LoopbackServer::State*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), handshake_index()));
  std::lock_guard lock(state->mutex);
  ++state->handshakes;
}

}  // namespace

// The callback configures the SSL_CTX: it pins the protocol to exactly TLS 1.2 or exactly TLS 1.3,
// installs the chosen identity and stores `this` so handshakes can be counted. It reads `options`,
// so that member must already be constructed when `server` runs the callback.
LoopbackServer::State::State(LoopbackOptions opts)
    : options(std::move(opts)), server([this](SSL_CTX& ctx) {
        const Identity& id = identity(options.identity);
        int version = options.tls12_only ? TLS1_2_VERSION : TLS1_3_VERSION;
        SSL_CTX_set_ex_data(&ctx, handshake_index(), this);
        SSL_CTX_set_info_callback(&ctx, count_handshake);
        // Without tickets every connection is one full handshake, counted once.
        SSL_CTX_set_num_tickets(&ctx, 0);
        // Returns true only when all four calls succeed. Otherwise is_valid() reports false and
        // start() throws.
        return SSL_CTX_set_min_proto_version(&ctx, version) == 1 && SSL_CTX_set_max_proto_version(&ctx, version) == 1 &&
               SSL_CTX_use_certificate(&ctx, id.cert) == 1 && SSL_CTX_use_PrivateKey(&ctx, id.key) == 1;
      }) {}

void LoopbackServer::State::start() {
  check(server.is_valid(), "contexte TLS");
  // At most 16 requests run at once. Each delayed, held or trickling request occupies one worker
  // for its whole wait.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.set_tcp_nodelay(true);
  // The high keep-alive count lets a connection carry many requests. Idle connections close after
  // 5 seconds.
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(5);
  route();
  // Any free port on the loopback address is chosen. A failure gives a non-positive value, which
  // is caught by the check below.
  port = server.bind_to_any_port("127.0.0.1");
  check(port > 0, "port d'écoute");
  // The thread captures `this`, so State must outlive it; stop() joins the thread before State
  // goes away.
  thread = std::thread([this] { server.listen_after_bind(); });
  // stop() only reaches a server whose accept loop is running: wait for it, so a
  // server destroyed right after it starts never leaves its thread behind.
  for (int i = 0; i < 10000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The wait gives up after about 10,000 polls of 1 ms each.
  check(server.is_running(), "boucle d'acceptation");
}

void LoopbackServer::State::stop() {
  {
    std::lock_guard lock(mutex);
    // The flag is set under the mutex and waiters are woken before server.stop(), so requests
    // blocked in pause() or wait_for_release() return and free their workers. Without that,
    // stopping would wait on them.
    stopping = true;
  }
  changed.notify_all();
  server.stop();
  if (thread.joinable()) thread.join();
}

void LoopbackServer::State::route() {
  // Wrapping every handler in serve() gives each route the same recording, header-order check,
  // rule handling and token check.
  auto bind = [this](Endpoint e, bool auth, Handler h) {
    return [this, e, auth, h](const httplib::Request& req, httplib::Response& res) { serve(e, auth, h, req, res); };
  };
  // Ids are exactly 32 lowercase hex characters. Because of that, "/v1/messages/status" and
  // "/v1/messages/wait" cannot match the id routes.
  const std::string id = "([0-9a-f]{32})";
  server.Post("/v1/auth/challenge", bind(Endpoint::Challenge, false, &State::on_challenge));
  server.Post("/v1/auth/token", bind(Endpoint::Token, false, &State::on_token));
  server.Get("/v1/info", bind(Endpoint::Info, false, &State::on_info));
  server.Get("/v1/messages", bind(Endpoint::List, true, &State::on_list));
  server.Get("/v1/messages/wait", bind(Endpoint::Wait, true, &State::on_wait));
  server.Get("/v1/messages/" + id, bind(Endpoint::Download, true, &State::on_download));
  server.Post("/v1/messages/" + id + "/ack", bind(Endpoint::Ack, true, &State::on_ack));
  server.Post("/v1/messages/" + id + "/nack", bind(Endpoint::Nack, true, &State::on_nack));
  server.Post("/v1/messages/status", bind(Endpoint::Status, true, &State::on_status));
  // The deposit reads its parts itself so that their order is kept.
  server.Post("/v1/messages",
              [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                // Each part header starts a new entry, and the data that follows is appended to
                // the last entry, so parts keep their arrival order.
                Parts parts;
                if (req.is_multipart_form_data()) {
                  reader(
                      [&](const httplib::MultipartFormData& header) {
                        parts.push_back(header);
                        return true;
                      },
                      [&](const char* data, std::size_t n) {
                        parts.back().content.append(data, n);
                        return true;
                      });
                } else {
                  // A body that is not multipart is read and discarded, and the handler sees an
                  // empty parts list.
                  reader([](const char*, std::size_t) { return true; });
                }
                serve(Endpoint::Deposit, true, &State::on_deposit, req, res, parts);
              });
}

// Requests are recorded before any check, so refused, dropped and held requests are still listed
// and counted.
void LoopbackServer::State::record(Endpoint endpoint, const httplib::Request& req, const Parts& parts) {
  RecordedRequest r;
  r.method = req.method;
  r.target = req.target;
  // The headers as sent on the wire are kept in order and case when available. Otherwise httplib's
  // headers are used, with lowercased names.
  if (auto sent = server.sent_headers(req.ssl))
    r.headers = std::move(*sent);
  else
    for (const auto& [n, v] : req.headers) r.headers.emplace_back(lower(n), v);
  r.body = req.body;
  for (const auto& part : parts) r.parts.emplace_back(part.name, part.content_type);
  r.tls_version = req.ssl ? SSL_get_version(req.ssl) : "";
  std::lock_guard lock(mutex);
  recorded.push_back(std::move(r));
  ++counts[endpoint];
}

// Rules are scanned in the order they were added. Endpoint::Any matches every endpoint, and a
// count of 0 means exhausted. A negative count is never decremented, so it never runs out. Only
// the first answer-replacing rule is taken, and later ones keep their counts. For example,
// refuse(Info, …, 2) followed by redirect(Info, 1) refuses two calls and redirects the third.
std::vector<Rule> LoopbackServer::State::take_rules(Endpoint endpoint) {
  std::lock_guard lock(mutex);
  std::vector<Rule> taken;
  bool replaced = false;
  for (Rule& rule : rules) {
    if (rule.remaining == 0 || (rule.endpoint != endpoint && rule.endpoint != Endpoint::Any)) continue;
    // A WrongDigest rule on Endpoint::Any still applies only to downloads.
    if (rule.effect == Effect::WrongDigest && endpoint != Endpoint::Download) continue;
    if (replaces_answer(rule.effect)) {
      if (replaced) continue;
      replaced = true;
    }
    if (rule.remaining > 0) --rule.remaining;
    taken.push_back(rule);
  }
  return taken;
}

bool LoopbackServer::State::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex);
  // Returns false when shutdown began during the wait, and true after the full duration.
  return !changed.wait_for(lock, duration, [this] { return stopping; });
}

bool LoopbackServer::State::wait_for_release(const Rule& hold) {
  std::unique_lock lock(mutex);
  // A hold waits until the endpoint's release count passes the gate taken when hold() was called,
  // so a release() made before the hold was added does not free it. For example, with gate 0, the
  // first release brings the count to 1 > 0.
  changed.wait(lock, [this, &hold] { return stopping || releases[hold.endpoint] > hold.gate; });
  return !stopping;
}

void LoopbackServer::State::serve(Endpoint endpoint, bool authenticated, Handler handler, const httplib::Request& req,
                                  httplib::Response& res, const Parts& parts) {
  record(endpoint, req, parts);
  // An authenticated request whose wire headers are unavailable is checked against an empty list.
  if (authenticated && !authentication_headers_in_order(server.sent_headers(req.ssl).value_or(HeaderPairs{}))) {
    {
      std::lock_guard lock(mutex);
      order_violations.push_back(req.method + " " + req.target);
    }
    Answer wrong = refusal(400, "bad_request", "en-têtes d'authentification dans le désordre");
    res.status = wrong.status;
    res.set_content(wrong.json->dump(), wrong.content_type.c_str());
    return;
  }
  // Rule counts are spent here, even if an earlier rule then ends the request.
  std::vector<Rule> rules_now = take_rules(endpoint);
  std::optional<Answer> answer;
  for (const Rule& rule : rules_now) {
    // Delay and Hold rules answer 503 when the server stops during their wait, and the remaining
    // rules are skipped.
    if (rule.effect == Effect::Delay && !pause(rule.pause)) answer = refusal(503, "internal", "arrêt du serveur");
    if (rule.effect == Effect::Hold && !wait_for_release(rule)) answer = refusal(503, "internal", "arrêt du serveur");
    if (answer) break;
    // Shuts the socket in both directions with no answer. Rules later in the list are ignored.
    if (rule.effect == Effect::Drop) {
      ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      return;
    }
    // A Large rule writes its own body, and rules later in the list are ignored.
    if (rule.effect == Effect::Large) {
      serve_large(rule, res);
      return;
    }
    // A scripted answer skips the token check and the handler.
    if (rule.effect == Effect::Refuse || rule.effect == Effect::Raw) answer = rule.answer;
    if (rule.effect == Effect::Redirect)
      answer = Answer{302,
                      std::nullopt,
                      "",
                      "text/plain",
                      {{"Location", "https://127.0.0.1:" + std::to_string(port) + "/v1/info"}}};
  }
  if (!answer) {
    Caller caller;
    // The token check runs only when no rule answered, and its refusal replaces the handler.
    if (authenticated) answer = check_token(req, caller);
    if (!answer) answer = (this->*handler)(req, caller, parts);
  }
  // These edits also apply to scripted and refused answers. UndefinedKey needs a JSON object, so
  // it leaves Raw answers alone.
  for (const Rule& rule : rules_now) {
    if (rule.effect == Effect::UndefinedKey && answer->json && answer->json->is_object())
      (*answer->json)[rule.key] = nullptr;
    if (rule.effect == Effect::ExtraHeaders)
      answer->headers.insert(answer->headers.end(), rule.headers.begin(), rule.headers.end());
    // The digest header is replaced by the hex SHA-256 of its own text, so it no longer matches
    // the body.
    if (rule.effect == Effect::WrongDigest)
      for (auto& [n, v] : answer->headers)
        if (n == "x-velnari-sha256") v = velnari_commun::hex_lower(sha256(velnari_commun::as_bytes(v)));
  }
  res.status = answer->status;
  for (const auto& [n, v] : answer->headers) res.set_header(n.c_str(), v);
  std::string body = answer->json ? answer->json->dump() : answer->raw;
  for (const Rule& rule : rules_now) {
    // Tokens are cleared after this answer has been built, so the current request succeeds and the
    // next authenticated one gets token_unknown.
    if (rule.effect != Effect::ForgetTokens) continue;
    std::lock_guard lock(mutex);
    tokens.clear();
  }
  for (const Rule& rule : rules_now) {
    if (rule.effect != Effect::Trickle) continue;
    // The number of gaps is the body length minus one, and at least 1. For example, an 11-byte
    // body spread over 1000 ms gives 10 gaps of 100 ms each; integer division truncates.
    const auto gaps = static_cast<std::chrono::milliseconds::rep>(std::max<std::size_t>(body.size(), 2) - 1);
    const std::chrono::milliseconds interval = rule.spread ? rule.pause / gaps : rule.pause;
    // Only the first Trickle rule is applied.
    return serve_trickle(interval, std::move(body), answer->content_type, res);
  }
  res.set_content(std::move(body), answer->content_type.c_str());
}

// Sends one byte per call. Every byte after the first waits `interval`, and a shutdown ends the
// body. A failed write means the client left, and it is counted as abandoned.
void LoopbackServer::State::serve_trickle(std::chrono::milliseconds interval, std::string body,
                                          const std::string& content_type, httplib::Response& res) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(shared->size(), content_type.c_str(),
                           [this, shared, interval](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset > 0 && !pause(interval)) return false;
                             if (sink.write(shared->data() + offset, 1)) return true;
                             std::lock_guard lock(mutex);
                             ++trickles_abandoned;
                             return false;
                           });
}

void LoopbackServer::State::serve_large(const Rule& rule, httplib::Response& res) {
  res.status = 200;
  const std::size_t total = rule.size;
  const bool chunked = rule.chunked;
  // One piece per call; false ends the answer when the client has gone.
  auto provide = [this, total, chunked](std::size_t offset, httplib::DataSink& sink) {
    // A constant 64 KiB block of 'x', built once and shared by all threads, supplies every piece.
    static const std::string piece(64 * 1024, 'x');
    const std::size_t n = std::min(piece.size(), total - offset);
    if (n > 0 && !sink.write(piece.data(), n)) return false;
    {
      std::lock_guard lock(mutex);
      // Counts only bytes that the sink accepted.
      large_bytes_sent += n;
    }
    // In chunked mode the stream ends once `total` bytes are sent. With a size of 0, it ends on
    // the first call.
    if (chunked && offset + n == total) sink.done();
    return true;
  };
  if (chunked) {
    res.set_chunked_content_provider("application/octet-stream", provide);
  } else {
    res.set_content_provider(
        total, "application/octet-stream",
        [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
  }
}

std::optional<Answer> LoopbackServer::State::check_token(const httplib::Request& req, Caller& caller) {
  std::string auth = req.get_header_value("Authorization");
  // The token is the text after the 7-character "Bearer " prefix.
  if (!auth.starts_with("Bearer ")) return refusal(401, "auth_failed", "jeton absent");
  std::lock_guard lock(mutex);
  auto token = tokens.find(auth.substr(7));
  if (token == tokens.end()) return refusal(401, "token_unknown", "jeton inconnu");
  // A token is refused when expire_tokens() has flagged it or when its expiry time is in the past.
  if (token->second.expired || token->second.expires_at < now_seconds())
    return refusal(401, "token_expired", "jeton expiré");
  // The account id header must equal the UUID text of the account that owns the token.
  if (req.get_header_value("x-velnari-server-id") != uuid_text(token->second.account))
    return refusal(401, "auth_failed", "compte et jeton ne correspondent pas");
  // at() throws if the token's account is not in accounts.
  caller.account = &accounts.at(token->second.account);
  caller.token = token->second.raw;
  return std::nullopt;
}

// ---- public face ----

LoopbackServer::LoopbackServer(LoopbackOptions options) : state_(std::make_unique<State>(std::move(options))) {
  // Returns only after the accept loop runs, or throws.
  state_->start();
}

LoopbackServer::~LoopbackServer() { state_->stop(); }

std::uint16_t LoopbackServer::port() const { return static_cast<std::uint16_t>(state_->port); }
std::string LoopbackServer::base_url() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
// The pin is the base64 of the SHA-256 of the identity's public key.
std::string LoopbackServer::pin() const { return pin_of(state_->options.identity); }

std::string LoopbackServer::pin_of(TlsIdentity which) {
  return velnari_commun::base64_encode(spki_fingerprint(identity(which).key));
}

std::string LoopbackServer::certificate_pem(TlsIdentity which) {
  velnari_commun::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), identity(which).cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// Registers the account, replacing any account with the same id, and creates an empty mailbox for
// its key fingerprint if none exists.
Fingerprint LoopbackServer::add_account(const AccountId& server_id, std::string_view key_pem) {
  auto key = read_key(key_pem);
  Fingerprint fp = spki_fingerprint(key.get());
  std::lock_guard lock(state_->mutex);
  state_->accounts[server_id] = Account{server_id, std::move(key), fp};
  state_->boxes[fp];
  return fp;
}

void LoopbackServer::add_mailbox(const Fingerprint& fingerprint) {
  std::lock_guard lock(state_->mutex);
  // operator[] creates an empty mailbox, and an existing one is left untouched.
  state_->boxes[fingerprint];
}

std::string LoopbackServer::put_message(const Fingerprint& recipient, std::vector<std::uint8_t> bytes,
                                        std::optional<AccountId> sender) {
  return state_->store_message(recipient, std::move(bytes), sender);
}

// A copy is taken under the lock, in the map's order.
std::vector<StoredMessage> LoopbackServer::messages() const {
  std::lock_guard lock(state_->mutex);
  std::vector<StoredMessage> out;
  for (const auto& [id, m] : state_->stored) out.push_back(m);
  return out;
}

std::optional<StoredMessage> LoopbackServer::message(std::string_view transport_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->stored.find(std::string(transport_id));
  if (it == state_->stored.end()) return std::nullopt;
  return it->second;
}

void LoopbackServer::set_state(std::string_view transport_id, std::string state) {
  std::lock_guard lock(state_->mutex);
  // at() throws for an unknown transport id.
  state_->stored.at(std::string(transport_id)).state = std::move(state);
}

void LoopbackServer::set_ready(bool ready, std::optional<std::string> reason) {
  std::lock_guard lock(state_->mutex);
  state_->options.ready = ready;
  state_->options.reason = std::move(reason);
}

void LoopbackServer::expire_tokens() {
  std::lock_guard lock(state_->mutex);
  // Tokens stay known but are flagged, so check_token answers token_expired, whereas forget_tokens
  // leads to token_unknown.
  for (auto& [text, token] : state_->tokens) token.expired = true;
}

void LoopbackServer::forget_tokens() {
  std::lock_guard lock(state_->mutex);
  state_->tokens.clear();
}

// `times` is the number of matching requests affected. A negative value never runs out, and 0
// never fires.
void LoopbackServer::refuse(Endpoint endpoint, Refusal r, int times) {
  state_->add({endpoint,
               Effect::Refuse,
               times,
               {},
               refusal(r.status, std::move(r.code), std::move(r.message), std::move(r.transport_id))});
}

void LoopbackServer::delay(Endpoint endpoint, std::chrono::milliseconds pause, int times) {
  state_->add({endpoint, Effect::Delay, times, pause});
}

void LoopbackServer::hold(Endpoint endpoint, int times) {
  // The gate is read under the same lock that publishes the rule, so a concurrent release() cannot
  // slip between the two.
  Rule rule{endpoint, Effect::Hold, times};
  std::lock_guard lock(state_->mutex);
  rule.gate = state_->releases[endpoint];
  state_->rules.push_back(std::move(rule));
}

void LoopbackServer::release(Endpoint endpoint) {
  {
    std::lock_guard lock(state_->mutex);
    // Each release frees every request waiting on a hold of this endpoint that was added before
    // it.
    ++state_->releases[endpoint];
  }
  state_->changed.notify_all();
}

void LoopbackServer::wrong_digest(int times) { state_->add({Endpoint::Download, Effect::WrongDigest, times}); }

void LoopbackServer::redirect(Endpoint endpoint, int times) { state_->add({endpoint, Effect::Redirect, times}); }

void LoopbackServer::undefined_key(Endpoint endpoint, std::string key, int times) {
  state_->add({endpoint, Effect::UndefinedKey, times, {}, {}, std::move(key)});
}

void LoopbackServer::extra_headers(Endpoint endpoint, HeaderPairs headers, int times) {
  state_->add({endpoint, Effect::ExtraHeaders, times, {}, {}, {}, std::move(headers)});
}

void LoopbackServer::drop_connection(Endpoint endpoint, int times) { state_->add({endpoint, Effect::Drop, times}); }

void LoopbackServer::large_answer(Endpoint endpoint, std::size_t bytes, bool chunked, int times) {
  Rule rule{endpoint, Effect::Large, times};
  rule.size = bytes;
  rule.chunked = chunked;
  state_->add(std::move(rule));
}

void LoopbackServer::trickle(Endpoint endpoint, std::chrono::milliseconds interval, int times) {
  state_->add({endpoint, Effect::Trickle, times, interval});
}

void LoopbackServer::trickle_over(Endpoint endpoint, std::chrono::milliseconds total, int times) {
  // Unlike trickle(), the pause is the total time for the body, divided among the gaps between
  // bytes.
  Rule rule{endpoint, Effect::Trickle, times, total};
  rule.spread = true;
  state_->add(std::move(rule));
}

void LoopbackServer::forget_tokens_after(Endpoint endpoint, int times) {
  state_->add({endpoint, Effect::ForgetTokens, times});
}

void LoopbackServer::raw_answer(Endpoint endpoint, int status, std::string body, HeaderPairs headers, int times) {
  state_->add({endpoint,
               Effect::Raw,
               times,
               {},
               Answer{status, std::nullopt, std::move(body), "application/json", std::move(headers)}});
}

void LoopbackServer::clear_script() {
  std::lock_guard lock(state_->mutex);
  // Release counts, recordings and stored messages are kept.
  state_->rules.clear();
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

std::vector<std::string> LoopbackServer::header_order_violations() const {
  std::lock_guard lock(state_->mutex);
  return state_->order_violations;
}

std::size_t LoopbackServer::count(Endpoint endpoint) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->counts.find(endpoint);
  // An endpoint that was never called gives 0 without being inserted.
  return it == state_->counts.end() ? 0 : it->second;
}

std::size_t LoopbackServer::large_answer_bytes_sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->large_bytes_sent;
}

std::size_t LoopbackServer::trickles_abandoned() const {
  std::lock_guard lock(state_->mutex);
  return state_->trickles_abandoned;
}

std::size_t LoopbackServer::handshakes() const {
  std::lock_guard lock(state_->mutex);
  // With session tickets disabled, this matches the number of TLS connections.
  return state_->handshakes;
}

}  // namespace velnari_test_support
