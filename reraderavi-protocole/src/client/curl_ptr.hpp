#pragma once

// Owning handles for libcurl objects.

#include "velnari_commun/openssl_ptr.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

namespace reraderavi_protocole::client {

using EasyPtr = std::unique_ptr<CURL, velnari_commun::FreeWith<curl_easy_cleanup>>;
using MultiPtr = std::unique_ptr<CURLM, velnari_commun::FreeWith<curl_multi_cleanup>>;
using SharePtr = std::unique_ptr<CURLSH, velnari_commun::FreeWith<curl_share_cleanup>>;

// Header lines may carry the bearer token: wiped before they are released.
struct WipingSlistFree {
  void operator()(curl_slist* list) const noexcept {
    for (curl_slist* n = list; n != nullptr; n = n->next) OPENSSL_cleanse(n->data, std::strlen(n->data));
    curl_slist_free_all(list);
  }
};
using SlistPtr = std::unique_ptr<curl_slist, WipingSlistFree>;

}  // namespace reraderavi_protocole::client
