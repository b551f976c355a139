/*
 * Free conversions between store records and what callers use: thread metadata into summaries, a
 * contact picked by fingerprint, and the transport ids of distributed outbox entries. Each
 * function takes its vector by value and moves out of it.
 */
#include "reraderavi/app/conversions.hpp"

namespace reraderavi {

std::vector<ThreadSummary> to_thread_summaries(std::vector<ThreadMetadata> threads) {
  std::vector<ThreadSummary> out;
  out.reserve(threads.size());
  for (auto& t : threads) {
    out.push_back(ThreadSummary{std::move(t.id), std::move(t.contact_firstname), std::move(t.contact_lastname),
                                t.last_message_at, t.unread});
  }
  return out;
}

std::optional<ContactEntry> find_by_fingerprint(std::vector<ContactEntry> entries,
                                                const rsa_core::Fingerprint& fingerprint) {
  for (auto& entry : entries)
    if (entry.fingerprint == fingerprint) return std::move(entry);
  return std::nullopt;
}

std::vector<std::string> select_distributed_entries(std::vector<OutboxEntry> entries) {
  std::vector<std::string> out;
  for (auto& entry : entries)
    if (entry.delivery == DeliveryState::Distributed && entry.transport_id) out.push_back(std::move(*entry.transport_id));
  return out;
}

}  // namespace reraderavi
