#pragma once

// Counts every Argon2id derivation of the process: the definition below takes
// libargon2's place at link time and hands each call on to the library. A
// benchmark program includes this header in exactly one of its files.

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace velnari_bench {

inline std::atomic<long> argon2id_derivations{0};

}  // namespace velnari_bench

extern "C" int argon2id_hash_raw(const std::uint32_t t_cost, const std::uint32_t m_cost,
                                 const std::uint32_t parallelism, const void* pwd, const std::size_t pwdlen,
                                 const void* salt, const std::size_t saltlen, void* hash, const std::size_t hashlen) {
  using Fn = int (*)(std::uint32_t, std::uint32_t, std::uint32_t, const void*, std::size_t, const void*, std::size_t,
                     void*, std::size_t);
  // This definition hides the library's from the linker, so the library is opened by name.
  static const Fn real = [] {
    Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "argon2id_hash_raw"));
    if (next == nullptr) {
      void* library = ::dlopen("libargon2.so.1", RTLD_NOW | RTLD_LOCAL);
      if (library != nullptr) next = reinterpret_cast<Fn>(::dlsym(library, "argon2id_hash_raw"));
    }
    if (next == nullptr) std::abort();
    return next;
  }();
  ++velnari_bench::argon2id_derivations;
  return real(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, hash, hashlen);
}
