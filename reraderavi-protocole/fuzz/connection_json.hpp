#pragma once

// Writes a connection description back in both of the forms the reader takes,
// for the round trips of the fuzz targets.

#include "reraderavi_protocole/wire/connection.hpp"
#include "velnari_commun/json.hpp"

#include <string>

namespace protocole_fuzz {

using velnari_commun::json::Json;

// The object form with its keys in declaration order, or the array of its values.
inline std::string connection_text(const reraderavi_protocole::wire::ConnectionInfo& info, bool array_form) {
  using reraderavi_protocole::wire::ConnectionInfo;
  Json out = array_form ? Json::array() : Json::object();
  const auto put = [&](const char* key, Json value) {
    if (array_form)
      out.push_back(std::move(value));
    else
      out[key] = std::move(value);
  };
  if (const auto* http = std::get_if<ConnectionInfo::Http>(&info.value)) {
    put("type", "http");
    put("url", http->url);
    put("tls_pins", Json(http->tls_pins));
    put("ntfy_url", http->ntfy_url ? Json(*http->ntfy_url) : Json(nullptr));
  } else {
    put("type", "repertoire_local");
    put("chemin", std::get<ConnectionInfo::RepertoireLocal>(info.value).chemin);
  }
  return out.dump();
}

}  // namespace protocole_fuzz
