#pragma once

// The conversation records as the JSON library writes them, for the fuzz
// targets of the thread and metadata files: the object form with the keys in
// declaration order, whose compact text the store's writers must give byte for
// byte, and the array of the values, which the readers also take.

#include "reraderavi/store/conversations/conversation_records.hpp"
#include "velnari_commun/json.hpp"

#include <vector>

namespace conversation_fuzz {

using reraderavi::StoredMessage;
using reraderavi::ThreadMetadata;
using velnari_commun::json::Json;

inline Json message_tree(const StoredMessage& m, bool array_form) {
  if (array_form) return Json::array({m.message_id, m.from_me, m.content, m.timestamp});
  return Json{{"message_id", m.message_id}, {"from_me", m.from_me}, {"content", m.content}, {"timestamp", m.timestamp}};
}

inline Json messages_tree(const std::vector<StoredMessage>& messages, bool array_form) {
  Json out = Json::array();
  for (const auto& m : messages) out.push_back(message_tree(m, array_form));
  return out;
}

// known_message_ids in the set's own order, the order its writer follows.
inline Json thread_tree(const ThreadMetadata& t, bool array_form) {
  Json ids = Json::array();
  for (const auto& id : t.known_message_ids) ids.push_back(id);
  if (array_form)
    return Json::array(
        {t.id, t.contact_file_name, t.contact_firstname, t.contact_lastname, t.last_message_at, t.unread, ids});
  return Json{{"id", t.id},
              {"contact_file_name", t.contact_file_name},
              {"contact_firstname", t.contact_firstname},
              {"contact_lastname", t.contact_lastname},
              {"last_message_at", t.last_message_at},
              {"unread", t.unread},
              {"known_message_ids", ids}};
}

inline Json metadata_tree(const reraderavi::MetadataFile& file, bool array_form) {
  Json threads = Json::array();
  for (const auto& t : file.threads) threads.push_back(thread_tree(t, array_form));
  if (array_form) return Json::array({threads});
  return Json{{"threads", threads}};
}

}  // namespace conversation_fuzz
