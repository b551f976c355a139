// Sealing a file to two recipients and opening it again, at 64 MiB and 1 GiB:
// peak resident memory of each operation (each one runs in its own forked
// child, so the figure belongs to that operation alone) and its time beside a
// bare AES-256-GCM pass over the same number of bytes, beside `cp` of the same
// file on the same disk, and beside a plain read/write copy in 1 MiB blocks
// (what any user-space program pays, since `cp` copies inside the kernel).
// The child's user and system CPU times are printed to tell a slow operation
// from a busy machine.
//
// Usage: rsa_enveloppe_bench [--runs N] [--sizes MiB,MiB,...] [--dir FOLDER]

#include "aes_core/crypto.hpp"
#include "aes_core/format.hpp"
#include "rsa_core/keys.hpp"
#include "rsa_enveloppe/envelope.hpp"
#include "velnari_commun/random.hpp"
#include "velnari_commun/sha256.hpp"
#include "velnari_test_support/fixture_keys.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velnari_test_support::FixtureKey;

constexpr std::size_t kMiB = 1048576;

struct Run {
  double seconds = 0;
  double user = 0;
  double system = 0;
  double peak_mib = 0;
  bool ok = false;
};

// Runs `work` in a forked child; the time is the parent's wall clock around the
// child, the memory is the child's own peak resident set. `output` is removed
// first, just before, so that every operation creates its file afresh under the
// same conditions (the pages its last output freed are the ones it gets back).
Run in_child(const std::function<bool()>& work, const fs::path& output = {}) {
  std::error_code ec;
  if (!output.empty()) fs::remove(output, ec);
  std::fflush(nullptr);
  // Every operation starts with no dirty pages left by the one before it.
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("wait4");
    std::exit(2);
  }
  const auto stop = std::chrono::steady_clock::now();
  Run run;
  run.seconds = std::chrono::duration<double>(stop - start).count();
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
  run.system = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

bool run_cp(const fs::path& from, const fs::path& to) {
  execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
  std::perror("exec cp");
  return false;
}

// The copy a user-space program can make: read and write 1 MiB at a time, no
// cipher. `cp` copies inside the kernel and never brings the bytes up.
bool plain_copy(const fs::path& from, const fs::path& to) {
  std::vector<std::uint8_t> buffer(kMiB);
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) return false;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) return false;
  }
  return ::close(out) == 0 && ::close(in) == 0;
}

// AES-256-GCM over `size` bytes in 1 MiB chunks, in memory, without any file.
bool bare_gcm(std::uint64_t size) {
  const aes_core::FileKey key = aes_core::random_file_key();
  const aes_core::Nonce nonce = aes_core::random_nonce();
  std::vector<std::uint8_t> plain(kMiB, 0x5a);
  std::vector<std::uint8_t> sealed(kMiB + aes_core::kTagSize);
  const aes_core::HeaderHash hash{};
  for (std::uint64_t done = 0, i = 0; done < size; done += kMiB, ++i) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, size - done));
    const auto aad = aes_core::chunk_aad(hash, i, done + n == size);
    if (!aes_core::aes_gcm_seal_into(key, nonce, std::span(plain.data(), n), aad, std::span(sealed.data(), n + 16)))
      return false;
  }
  return true;
}

velnari_commun::Digest32 digest_of(const fs::path& path) {
  velnari_commun::Sha256 sha;
  std::vector<std::uint8_t> buffer(kMiB);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    sha.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  return sha.finish();
}

// Random content, written 1 MiB at a time; answers its SHA-256.
velnari_commun::Digest32 write_random_file(const fs::path& path, std::uint64_t size) {
  velnari_commun::Sha256 sha;
  std::vector<std::uint8_t> buffer(kMiB);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("create plaintext");
    std::exit(2);
  }
  for (std::uint64_t done = 0; done < size; done += buffer.size()) {
    velnari_commun::fill_random(buffer);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) {
      std::perror("write plaintext");
      std::exit(2);
    }
    sha.update(std::span(buffer.data(), n));
  }
  ::close(fd);
  return sha.finish();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  std::vector<double> seconds;
  std::vector<double> user;
  std::vector<double> system;
  double peak_mib = 0;
  bool ok = true;

  void add(const Run& run) {
    seconds.push_back(run.seconds);
    user.push_back(run.user);
    system.push_back(run.system);
    peak_mib = std::max(peak_mib, run.peak_mib);
    ok = ok && run.ok;
  }
};

rsa_core::RsaPrivateKey load(FixtureKey which) {
  auto key = rsa_core::private_key_from_pkcs8_pem(velnari_test_support::fixture_key_pem(which), std::nullopt);
  if (!key) {
    std::fprintf(stderr, "fixture key does not load\n");
    std::exit(2);
  }
  return *key;
}

bool report_failure(const std::expected<void, rsa_enveloppe::EnvelopeError>& result) {
  if (!result) std::fprintf(stderr, "%s\n", rsa_enveloppe::format_envelope_error(result.error()).c_str());
  return result.has_value();
}

double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// The ratio to `cp` compares best times: on a shared virtual machine a run now
// and then pays for pages the host has to hand back, whichever operation it is.
void print_row(const char* name, const Figures& f, std::uint64_t size, double cp_best) {
  const double fastest = best(f.seconds);
  std::printf(
      "  %-26s median %7.3f s  best %7.3f s %7.1f MiB/s %5.2fx cp  peak RSS %4.1f MiB  cpu user %.3f s, sys %.3f s%s\n",
      name, median(f.seconds), fastest, static_cast<double>(size) / kMiB / fastest, fastest / cp_best, f.peak_mib,
      median(f.user), median(f.system), f.ok ? "" : "  FAILED");
}

struct Options {
  int runs = 3;
  std::vector<std::uint64_t> sizes_mib = {64, 1024};
  fs::path dir = fs::path(VELNARI_BENCH_FILES_DIR);
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") {
      o.runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--dir") {
      o.dir = argv[i + 1];
    } else if (flag == "--sizes") {
      o.sizes_mib.clear();
      for (const char* p = argv[i + 1]; *p;) {
        char* end = nullptr;
        o.sizes_mib.push_back(std::strtoull(p, &end, 10));
        p = (*end == ',') ? end + 1 : end;
        if (end == p && *p) break;
      }
    }
  }
  return o;
}

bool bench_size(const Options& o, std::uint64_t size, const std::vector<rsa_core::RsaPublicKey>& recipients,
                const rsa_core::RsaPrivateKey& opener) {
  const fs::path plain = o.dir / "plain";
  const fs::path copy = o.dir / "copy";
  const fs::path copy2 = o.dir / "copy-read-write";
  const fs::path sealed = o.dir / "sealed";
  const fs::path opened = o.dir / "opened";
  const auto expected = write_random_file(plain, size);

  Figures idle, cp, rw, gcm, seal, open;
  // Run 0 only warms the page cache and the allocator up.
  for (int r = 0; r <= o.runs; ++r) {
    if (r == 1) idle = cp = rw = gcm = seal = open = Figures{};
    idle.add(in_child([] { return true; }));
    cp.add(in_child([&] { return run_cp(plain, copy); }, copy));
    rw.add(in_child([&] { return plain_copy(plain, copy2); }, copy2));
    gcm.add(in_child([&] { return bare_gcm(size); }));
    seal.add(in_child([&] { return report_failure(rsa_enveloppe::seal_for_recipients(plain, sealed, recipients)); },
                      sealed));
    open.add(
        in_child([&] { return report_failure(rsa_enveloppe::open_for_recipient(sealed, opened, opener)); }, opened));
  }
  const bool same = in_child([&] { return digest_of(opened) == expected; }).ok;

  const double cp_best = best(cp.seconds);
  std::printf("%llu MiB, %d runs after one warm-up (throughput and ratio from the best time, highest peak):\n",
              static_cast<unsigned long long>(size / kMiB), o.runs);
  std::printf("  %-26s peak RSS %5.1f MiB\n", "child doing nothing", idle.peak_mib);
  print_row("cp", cp, size, cp_best);
  print_row("read/write copy, 1 MiB", rw, size, cp_best);
  print_row("bare AES-256-GCM (memory)", gcm, size, cp_best);
  print_row("seal to 2 recipients", seal, size, cp_best);
  print_row("open with one key", open, size, cp_best);
  std::printf("  opened file %s the plaintext; sealed file %llu bytes\n", same ? "matches" : "DIFFERS FROM",
              static_cast<unsigned long long>(fs::file_size(sealed)));
  std::error_code ec;
  for (const auto& p : {plain, copy, copy2, sealed, opened}) fs::remove(p, ec);
  return same && cp.ok && rw.ok && gcm.ok && seal.ok && open.ok;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::error_code ec;
  const bool created = fs::create_directories(o.dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", o.dir.c_str(), ec.message().c_str());
    return 2;
  }
  const rsa_core::RsaPrivateKey alice = load(FixtureKey::Alice);
  const rsa_core::RsaPrivateKey bob = load(FixtureKey::Bob);
  const std::vector<rsa_core::RsaPublicKey> recipients = {rsa_core::to_public_key(alice), rsa_core::to_public_key(bob)};

  std::printf("files under %s\n", o.dir.c_str());
  bool ok = true;
  for (const auto mib : o.sizes_mib) ok = bench_size(o, mib * kMiB, recipients, alice) && ok;
  // A folder the run did not create is left in place; the files are already gone.
  if (created) fs::remove(o.dir, ec);
  return ok ? 0 : 1;
}
