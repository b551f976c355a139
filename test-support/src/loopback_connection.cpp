/*
 * Serves each TLS connection for the loopback HTTPS server itself, so that the raw head of every
 * request is kept and its header lines can be checked in the order they were sent.
 * process_and_close_socket accepts TLS and wraps the connection in a HeadKeepingStream. It then
 * loops over the kept-alive requests, clearing the stream's head before each one. Once a request
 * is read, its head is parsed into lowercased name/value pairs and stored in sent_, keyed by the
 * SSL pointer and guarded by sent_mutex_. Handlers find the SSL pointer on the request and look
 * the pairs up through sent_headers. The entry is erased when the connection closes.
 */
#include "loopback_detail.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <climits>

namespace velnari_test_support::loopback {
namespace {

// Retries poll when a signal interrupts it. It returns true on readiness and also on hangup or
// error, so a closed peer wakes the caller, whose next SSL call then fails. It returns false on
// timeout.
bool wait_for(int sock, short events, int timeout_ms) {
  pollfd fd{sock, events, 0};
  int n;
  do n = ::poll(&fd, 1, timeout_ms);
  while (n < 0 && errno == EINTR);
  return n > 0 && (fd.revents & (events | POLLHUP | POLLERR)) != 0;
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  int got = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                 : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  // When the lookup fails or the address is not IPv4, ip and port keep whatever the caller passed
  // in.
  if (got != 0 || address.ss_family != AF_INET) return;
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
  ip = text;
  port = ntohs(v4->sin_port);
}

// One TLS connection as a stream that keeps the bytes of each request's head
// (request line and header lines) as they arrived.
class HeadKeepingStream final : public httplib::Stream {
 public:
  HeadKeepingStream(SSL* ssl, int sock, int read_timeout_ms, int write_timeout_ms)
      : ssl_(ssl), sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

  // Must run before each request on the connection, or the next head would be appended to the
  // previous one and never end.
  void start_request() {
    head_.clear();
    head_done_ = false;
  }
  const std::string& head() const { return head_; }

  // Checks SSL_pending first: bytes that TLS has already decrypted and buffered do not make the
  // socket pollable.
  bool is_readable() const override { return SSL_pending(ssl_) > 0 || wait_for(sock_, POLLIN, read_timeout_ms_); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_ms_); }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    // SSL_read takes an int length, so larger buffers are clamped to INT_MAX.
    const int n = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (n <= 0) return -1;
    if (!head_done_) {
      // Searches from three bytes back so that a terminator split across reads is still found. For
      // example, if the head holds 100 bytes ending "\r\n\r" and the next read starts with "\n",
      // the search starts at 97 and matches there.
      const std::size_t from = head_.size() < 3 ? 0 : head_.size() - 3;
      head_.append(ptr, static_cast<std::size_t>(n));
      if (auto end = head_.find("\r\n\r\n", from); end != std::string::npos) {
        // Keeps the last header line's CRLF but drops the blank line and any body bytes that
        // arrived in the same read. The caller still receives those bytes through ptr.
        head_.resize(end + 2);
        head_done_ = true;
      }
    }
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    const int n = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    return n > 0 ? n : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  SSL* ssl_;
  int sock_;
  int read_timeout_ms_;
  int write_timeout_ms_;
  std::string head_;
  bool head_done_ = false;
};

// The header lines of a request head, names lowercased, in the order sent.
HeaderPairs header_lines(std::string_view head) {
  HeaderPairs lines;
  // Starts at the end of the request line, so that line is never taken as a header.
  std::size_t at = head.find("\r\n");
  // The head ends with one CRLF after its last header line, so the loop stops once no bytes follow
  // the CRLF that was found.
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    at = end;
    const std::size_t colon = line.find(':');
    // Lines without a colon are skipped.
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Only the value is trimmed of spaces and tabs. For example, "Content-Type:  application/json
    // \r\n" becomes ("content-type", "application/json").
    lines.emplace_back(lower(std::string(line.substr(0, colon))), std::string(value));
  }
  return lines;
}

}  // namespace

// Returns a copy taken under the lock, or nullopt when nothing is recorded for this connection.
std::optional<HeaderPairs> HeadKeepingServer::sent_headers(const SSL* ssl) const {
  std::lock_guard lock(sent_mutex_);
  auto found = sent_.find(ssl);
  if (found == sent_.end()) return std::nullopt;
  return found->second;
}

bool HeadKeepingServer::process_and_close_socket(socket_t sock) {
  // SO_RCVTIMEO bounds every blocking read during the TLS handshake to read_timeout_sec_ seconds.
  const timeval handshake_limit{static_cast<time_t>(read_timeout_sec_), 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &handshake_limit, sizeof(handshake_limit));
  const int no_delay = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof(no_delay));
  bool served = false;
  SSL* ssl = SSL_new(ssl_context());
  // If any step fails, the code goes straight to cleanup and served stays false.
  if (ssl != nullptr && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1) {
    HeadKeepingStream stream(ssl, sock, static_cast<int>(read_timeout_sec_ * 1000),
                             static_cast<int>(write_timeout_sec_ * 1000));
    // Waits for the next request of a kept-alive connection, a little at a time
    // so that a stopping server is seen.
    auto next_request = [&] {
      // Polls in 10 ms slices so that the loop ends once the listening socket becomes
      // INVALID_SOCKET, and gives up after keep_alive_timeout_sec_.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
      while (svr_sock_ != INVALID_SOCKET) {
        if (SSL_pending(ssl) > 0 || wait_for(sock, POLLIN, 10)) return true;
        if (std::chrono::steady_clock::now() > limit) return false;
      }
      return false;
    };
    // Serves at most keep_alive_max_count_ requests. Passing left == 1 marks the last one, so the
    // connection closes after it.
    for (std::size_t left = keep_alive_max_count_; left > 0 && next_request(); --left) {
      bool closed = false;
      stream.start_request();
      // The callback puts the SSL pointer on the request and overwrites this connection's entry
      // with the new head's pairs.
      served = process_request(stream, left == 1, closed, [&](httplib::Request& req) {
        req.ssl = ssl;
        std::lock_guard lock(sent_mutex_);
        sent_[ssl] = header_lines(stream.head());
      });
      if (!served || closed) break;
    }
    // close_notify is sent only when the last request was served.
    if (served) SSL_shutdown(ssl);
  }
  {
    std::lock_guard lock(sent_mutex_);
    // Runs on every path, including when nothing was inserted; erasing a missing key does nothing.
    sent_.erase(ssl);
  }
  SSL_free(ssl);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

bool authentication_headers_in_order(const HeaderPairs& sent) {
  auto first = [&sent](std::string_view name) {
    auto found = std::find_if(sent.begin(), sent.end(), [name](const auto& pair) { return pair.first == name; });
    // Gives the index of the first header with that name, or sent.size() when the name is absent.
    // Later repeats are ignored.
    return static_cast<std::size_t>(found - sent.begin());
  };
  const std::size_t account = first("x-velnari-server-id");
  const std::size_t token = first("authorization");
  const std::size_t content = first("content-type");
  if (account == sent.size() || token == sent.size()) return true;  // refused for the missing header instead
  // For example, [host, x-velnari-server-id, authorization, content-type] gives 1 < 2 and 2 < 3,
  // so the result is true. Sending content-type before authorization makes it false.
  return account < token && (content == sent.size() || token < content);
}

}  // namespace velnari_test_support::loopback
