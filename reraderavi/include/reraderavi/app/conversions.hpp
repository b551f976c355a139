#pragma once

// List conversions of the application controller that the stores call.

#include "reraderavi/conversation_records.hpp"
#include "reraderavi/directory.hpp"
#include "reraderavi/outbox.hpp"
#include "rsa_core/keys.hpp"

#include <optional>
#include <string>
#include <vector>

namespace reraderavi {

// Same order and length; contact_file_name and known_message_ids are dropped.
std::vector<ThreadSummary> to_thread_summaries(std::vector<ThreadMetadata> threads);

// The first entry in list order whose key has this fingerprint.
std::optional<ContactEntry> find_by_fingerprint(std::vector<ContactEntry> entries,
                                                const rsa_core::Fingerprint& fingerprint);

// The transport_id of each Distributed entry that has one, in order.
std::vector<std::string> select_distributed_entries(std::vector<OutboxEntry> entries);

}  // namespace reraderavi
