#pragma once

// How the session hands message files to a server and takes them back: one
// interface, implemented over the HTTPS API and over a shared local folder.

#include "rsa_core/keys.hpp"
#include "velnari_commun/deadline.hpp"
#include "velnari_commun/stop.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace reraderavi {

struct MessageTransportError {
  enum class Kind : std::uint8_t {
    Io = 0,
    Unreachable = 1,
    TlsIdentityChanged = 2,
    ServerNotReady = 3,
    CertificateExpired = 4,
    AccessDenied = 5,
    RecipientUnknown = 6,
    MessageTooLarge = 7,
    RecipientMailboxFull = 8,
    TooManyRequests = 9,
    Sha256Mismatch = 10,
    FileNotFound = 11,
    NonConformingResponse = 12,
    // A shared folder's file that this program may not read, or that is no
    // longer a regular file since the listing: it stays where it is.
    Unreadable = 13,
    // The operation's longest duration ran out before or during the request.
    TimeLimit = 14,
    // A shared folder's file that could not be opened or read this time
    // (another program holds it, say): passed over, tried again next time.
    NotReadNow = 15,
    // A folder of the share that is a link: not followed, wherever it leads.
    LinkedFolder = 16,
  };

  Kind kind;
  // Io, Unreadable, NotReadNow: the system's text; NonConformingResponse: what
  // did not conform; LinkedFolder: the folder's name.
  std::string detail;

  static MessageTransportError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static MessageTransportError non_conforming_response(std::string what) {
    return {Kind::NonConformingResponse, std::move(what)};
  }
  static MessageTransportError of(Kind kind) { return {kind, {}}; }

  bool operator==(const MessageTransportError&) const = default;
};

std::string fmt_transport_error(const MessageTransportError& error);

// One message waiting for the user: a file of the shared folder, or a message
// on an HTTPS server with the digest its listing announced (when it gave one).
struct WaitingFile {
  std::filesystem::path path;
  bool operator==(const WaitingFile&) const = default;
};
struct WaitingRemote {
  std::string transport_id;
  std::optional<std::array<std::uint8_t, 32>> sha256;
  bool operator==(const WaitingRemote&) const = default;
};
using WaitingMessage = std::variant<WaitingFile, WaitingRemote>;
// What tells one listed message from the others of its server: the transport
// identifier, or the file's path.
std::string waiting_message_key(const WaitingMessage& message);

// State codes: 0 "delivered", 1 "received", 2 "undeliverable", 3 any other answer.
struct ReportedDelivery {
  std::string transport_id;
  std::uint8_t state = 3;
  bool operator==(const ReportedDelivery&) const = default;
};

template <class T>
using TransportResult = std::expected<T, MessageTransportError>;

// The most messages one synchronisation takes from a listing, over either
// transport; the rest wait for the next one.
inline constexpr std::uint32_t kMaxListedMessages = 500;

// What a synchronisation lists.
struct WaitingListing {
  std::vector<WaitingMessage> messages;
  // Entries of a shared folder named like messages that are no regular file
  // (links, pipes, devices, sockets, folders): never read.
  std::uint32_t special_entries = 0;
  // Entries of a shared folder read from it, whatever their name.
  std::uint32_t examined_entries = 0;
  // The folder holds more entries than a listing examines: those past the
  // bound were not looked at.
  bool examination_cut = false;
};

// What ends a synchronisation's listing of a large shared folder early: the
// lock of the session and the synchronisation's deadline. A listing ended by
// either is incomplete and is not to be worked through.
struct ListingBounds {
  velnari_commun::StopToken stop;
  velnari_commun::Deadline deadline;
};

class MessageTransport {
 public:
  virtual ~MessageTransport() = default;

  // Deposits one whole sealed file for the recipient. An identifier back means
  // the server follows the message's delivery; none means it does not. Every
  // failure is final for that attempt.
  virtual TransportResult<std::optional<std::string>> submit_message(std::span<const std::uint8_t> file_bytes,
                                                                     const rsa_core::Fingerprint& recipient) = 0;

  // Whether submit_message uses the recipient's fingerprint (a shared folder
  // does not, so an entry that lost it can still go through one).
  virtual bool addresses_by_fingerprint() const { return true; }
  virtual TransportResult<std::vector<WaitingMessage>> list_waiting_messages() = 0;
  // The listing of a synchronisation, which does not download again the
  // messages it keeps aside (by waiting_message_key). A transport that lists
  // again what was refused (a shared folder) lists those kept aside beyond its
  // bound, so that they never hide the others. By default the listing above.
  virtual TransportResult<WaitingListing> list_for_sync(const std::unordered_set<std::string>& kept_aside,
                                                        const ListingBounds& bounds);

  virtual TransportResult<std::vector<std::uint8_t>> fetch_message(const WaitingMessage& message) = 0;

  virtual TransportResult<void> acknowledge_message(const WaitingMessage& message, bool refuse) = 0;

  // None when this transport tracks no delivery.
  virtual TransportResult<std::optional<std::vector<ReportedDelivery>>> query_delivery_states(
      std::span<const std::string> transport_ids) = 0;

  // Every network request made from now on ends by `deadline`, its own
  // time-out cut to the time left; one that would begin after it fails at once
  // as Unreachable. A shared folder makes no request and keeps no bound.
  virtual void limit_requests_to(const velnari_commun::Deadline& deadline) { (void)deadline; }
};

}  // namespace reraderavi
