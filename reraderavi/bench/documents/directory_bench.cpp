// Listing a directory of 1000 contacts and 5 administrators, beside the bare
// cost of the RSA-PSS verifications that listing has to make and beside the
// record verifications of the keystore on keys decoded beforehand, all three
// measured in every iteration of the same run. The documents are signed once,
// on several threads, from the committed fixture keys.

#include "reraderavi/documents/directory.hpp"
#include "reraderavi/documents/key_records.hpp"
#include "reraderavi/documents/public_key.hpp"
#include "rsa_core/sign.hpp"
#include "rsa_keystore/transcript.hpp"
#include "rsa_keystore/verify.hpp"
#include "velnari_commun/base64.hpp"
#include "velnari_test_support/fixture_documents.hpp"
#include "velnari_test_support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace ts = velnari_test_support;
using Clock = std::chrono::steady_clock;
using ts::FixtureKey;

// Server id from which directory_path derives the folder that the documents are written to and
// that list_directory reads back.
constexpr std::string_view kServer = "0b6f1d2e-3c4a-4d5e-8f90-a1b2c3d4e5f6";
constexpr int kAdmins = 5;
constexpr int kMembers = 800;
constexpr int kIndependents = 150;
// Documents are indexed admins first, then members, independents and senders from messages.
// Indices 0–4 are admins, 5–804 members, 805–954 independents and 955–1004 from messages, 1005
// documents in all.
constexpr int kFromMessages = 50;  // 1000 contacts in all

// Admin i signs with kAdminKeys[i]. Member i is issued by kAdminKeys[i % kAdmins], so the same
// index must be used when its certificate is checked.
constexpr std::array<FixtureKey, kAdmins> kAdminKeys = {FixtureKey::Admin1, FixtureKey::Admin2, FixtureKey::Alice,
                                                        FixtureKey::Bob, FixtureKey::Carol};

// One verification the listing must make: key, signed bytes, signature.
struct Verification {
  rsa_core::RsaPublicKey key;
  std::vector<std::uint8_t> message;
  std::vector<std::uint8_t> signature;
};

// One document's check through the keystore, its key already decoded.
struct RecordCheck {
  // Selects which keystore verification run() calls. Only OrganisationMember fills admin_signature
  // and admin; the other kinds leave them empty and nullopt.
  rsa_keystore::KeyKind kind;
  rsa_keystore::KeyRecord record;
  rsa_core::RsaPublicKey key;
  std::vector<std::uint8_t> signature;
  std::vector<std::uint8_t> admin_signature;
  std::optional<rsa_core::RsaPublicKey> admin;
};

// Reduces one record check to a single bool. Administrators and independents report their
// self-signature and members their issuer's signature. For members the admin key is dereferenced,
// so it must be present; any other kind falls through to false.
bool run(const RecordCheck& c, std::int64_t now) {
  switch (c.kind) {
    case rsa_keystore::KeyKind::Administrator:
      return rsa_keystore::verify_admin_record(c.record, c.key, c.signature, now).self_signature;
    case rsa_keystore::KeyKind::IndependentUser:
      return rsa_keystore::verify_independent_record(c.record, c.key, c.signature, now).self_signature;
    case rsa_keystore::KeyKind::OrganisationMember:
      return rsa_keystore::verify_org_user_certificate(c.record, c.key, c.signature, c.admin_signature, &*c.admin, now)
                 .issuer_signature == rsa_keystore::IssuerCheck::Passed;
  }
  return false;
}

// Decodes a base64 field of a generated document. The optional is dereferenced unchecked, so the
// field must decode.
std::vector<std::uint8_t> b64(const std::string& text) { return *velnari_commun::base64_decode(text); }

// Each admin document yields one bare verification of its self-signature over the admin
// transcript, and one record check of the same signature.
void add_admin(std::vector<Verification>& out, std::vector<RecordCheck>& checks, const std::string& text) {
  auto doc = *reraderavi::read_admin_doc(text);
  auto r = *reraderavi::admin_key_record(doc);
  auto der = b64(doc.admin_key_public);
  auto key = *rsa_core::public_key_from_der(der);
  out.push_back({key, rsa_keystore::admin_transcript(r, der), b64(doc.signature)});
  checks.push_back({rsa_keystore::KeyKind::Administrator, r, key, b64(doc.signature), {}, std::nullopt});
}

void add_independent(std::vector<Verification>& out, std::vector<RecordCheck>& checks, const std::string& text) {
  auto doc = *reraderavi::read_independent_user_doc(text);
  auto r = *reraderavi::independent_key_record(doc);
  auto der = b64(doc.key_public);
  auto key = *rsa_core::public_key_from_der(der);
  out.push_back({key, rsa_keystore::independent_transcript(r, der), b64(doc.user_signature)});
  checks.push_back({rsa_keystore::KeyKind::IndependentUser, r, key, b64(doc.user_signature), {}, std::nullopt});
}

// A member yields two bare verifications (its own signature, then the admin's certificate
// signature) and one record check.
void add_member(std::vector<Verification>& out, std::vector<RecordCheck>& checks, const std::string& text,
                const rsa_core::RsaPublicKey& admin) {
  auto doc = *reraderavi::read_org_user_final_doc(text);
  auto r = *reraderavi::org_user_key_record(doc);
  auto der = b64(doc.key_public);
  auto key = *rsa_core::public_key_from_der(der);
  auto user_signature = b64(doc.user_signature);
  out.push_back({key, rsa_keystore::org_user_transcript(r, der), user_signature});
  // The certificate transcript embeds the user's signature bytes, so the admin's signature covers
  // them as well.
  out.push_back({admin,
                 rsa_keystore::org_user_certificate_transcript(r, der, r.validity_start, r.validity_end,
                                                               r.admin_fingerprint, r.admin_name, user_signature),
                 b64(doc.admin_signature)});
  // The record check carries both signatures and the issuing admin's key, which run() needs for
  // the issuer check.
  checks.push_back(
      {rsa_keystore::KeyKind::OrganisationMember, r, key, user_signature, b64(doc.admin_signature), admin});
}

struct Fixture {
  ts::TempDir data;
  std::vector<Verification> verifications;
  std::vector<RecordCheck> record_checks;

  // Builds the folder once. Documents are generated on several threads into pre-sized slots and
  // written to disk on this thread. They are then parsed again to build the two lists the
  // benchmark verifies.
  Fixture() {
    const auto folder = reraderavi::directory_path(data.path(), kServer).value();
    std::filesystem::create_directories(folder);
    const int total = kAdmins + kMembers + kIndependents + kFromMessages;
    std::vector<std::string> names(total), texts(total);
    for (auto k : ts::kAllFixtureKeys) (void)ts::fixture_private_key(k);  // decoded before the threads start

    // Fills only slot i of texts and names. Threads working on different indices never touch the
    // same element, and the vectors, sized up front, never reallocate.
    auto make = [&](int i) {
      const FixtureKey key = ts::kAllFixtureKeys[i % 6];
      const std::string n = std::to_string(i);
      if (i < kAdmins) {
        texts[i] = ts::make_admin_document({.key = kAdminKeys[i], .organisation = "Organisation " + n});
        names[i] = "Organisation_" + n + "_admin.json";
      } else if (i < kAdmins + kMembers) {
        // Issuer index: member 12, for example, is issued by kAdminKeys[2]. One member in four (i
        // divisible by 4) carries the organisation "Service"; the others get an empty one.
        const int a = i % kAdmins;
        texts[i] = ts::make_member_document({.key = key,
                                             .issuer = kAdminKeys[a],
                                             .firstname = "Prénom" + n,
                                             .lastname = "Nom" + n,
                                             .organisation = (i % 4 ? "" : "Service")});
        names[i] = "Nom" + n + "_Prénom" + n + ".json";
      } else if (i < kAdmins + kMembers + kIndependents) {
        texts[i] = ts::make_independent_document({.key = key, .firstname = "Indé" + n, .lastname = "Libre" + n});
        names[i] = "Libre" + n + "_Indé" + n + ".json";
      } else {
        texts[i] = ts::make_from_message_document(key, "Expéditeur" + n, "Message" + n);
        names[i] = "Message" + n + "_Expéditeur" + n + ".json";
      }
    };
    // Between 2 and 8 threads: hardware_concurrency() returning 0 gives 2, and 16 cores give 8.
    const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
      threads.emplace_back([&, w] {
        // Strided split: with 4 workers, worker 1 makes documents 1, 5, 9 and so on, so each index
        // is made exactly once.
        for (int i = static_cast<int>(w); i < total; i += static_cast<int>(workers)) make(i);
      });
    for (auto& t : threads) t.join();

    // Files are written only after every thread has joined, so each text is complete.
    for (int i = 0; i < total; ++i) ts::write_file(folder / names[i], texts[i]);

    // Documents from messages are written and listed but add no verification or record check. With
    // the counts above this gives 5 + 2×800 + 150 = 1755 bare verifications and 955 record checks.
    for (int i = 0; i < total; ++i) {
      if (i < kAdmins)
        add_admin(verifications, record_checks, texts[i]);
      else if (i < kAdmins + kMembers)
        add_member(verifications, record_checks, texts[i], ts::fixture_public_key(kAdminKeys[i % kAdmins]));
      else if (i < kAdmins + kMembers + kIndependents)
        add_independent(verifications, record_checks, texts[i]);
    }
  }
};

// Function-local static: signing and writing happen on the first call, before the first timed
// iteration, and the folder then serves every iteration.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ListDirectory(benchmark::State& state) {
  Fixture& f = fixture();
  double list_s = 0, bare_s = 0, record_s = 0;
  std::size_t entries = 0, trusted = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto listing = reraderavi::list_directory(f.data.path(), kServer);
    const auto t1 = Clock::now();
    bool all_verify = true;
    // The verification is evaluated before the &&, so every signature is still checked after one
    // fails and the measured work stays the same.
    for (const auto& v : f.verifications)
      all_verify = rsa_core::verify_pss_sha256(v.key, v.message, v.signature).has_value() && all_verify;
    const auto t2 = Clock::now();
    const std::int64_t now = reraderavi::now_unix_seconds();
    // One timestamp per iteration, so every record's validity is judged against the same instant.
    for (const auto& c : f.record_checks) all_verify = run(c, now) && all_verify;
    const auto t3 = Clock::now();
    // Any failure ends the benchmark with an error instead of reporting timings of a partial run.
    if (!listing || !all_verify) {
      state.SkipWithError("listing failed or a bare verification failed");
      return;
    }
    // Overwritten each iteration, so the printout shows the last listing's counts.
    entries = listing->size();
    trusted = static_cast<std::size_t>(std::count_if(listing->begin(), listing->end(), [](const auto& e) {
      return e.status == reraderavi::ContactStatus::Trusted;
    }));
    const double l = std::chrono::duration<double>(t1 - t0).count();
    list_s += l;
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    record_s += std::chrono::duration<double>(t3 - t2).count();
    // With UseManualTime only the listing's time becomes the benchmark's reported time. The other
    // two phases appear only in the counters and the printout.
    state.SetIterationTime(l);
  }
  // Counters are per-iteration means in milliseconds. The ratio is listing time over bare time:
  // 120 ms of listing against 40 ms of bare verification gives 3.0.
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_verify_ms"] = bare_s / n * 1000;
  state.counters["record_verify_ms"] = record_s / n * 1000;
  state.counters["ratio"] = list_s / bare_s;
  std::printf("list_directory: %zu entries (%zu trusted), %zu signature verifications | listing %.1f ms | "
              "bare PSS verifications %.1f ms (listing %.2fx) | keystore record verifications on decoded keys "
              "%.1f ms (listing %.2fx)\n",
              entries, trusted, f.verifications.size(), list_s / n * 1000, bare_s / n * 1000, list_s / bare_s,
              record_s / n * 1000, list_s / record_s);
  std::fflush(stdout);
}

// Ten iterations, each timed by the SetIterationTime call in the loop.
BENCHMARK(BM_ListDirectory)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
