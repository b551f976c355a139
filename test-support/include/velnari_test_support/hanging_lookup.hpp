#pragma once

// A name lookup that does not answer, as behind a silent name server: a
// program linked with the velnari_hanging_lookup library has its own
// getaddrinfo, which holds every lookup of kHangingHost until
// release_hanging_lookups() or kHangingLookupHold, then answers that the name
// is unknown; every other name goes to the system's lookup. Only test and
// benchmark programs link it.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace velnari_test_support {

inline constexpr std::string_view kHangingHost = "lent.invalid";
// Long beyond any wait a test makes, short enough that a forgotten lookup ends.
inline constexpr std::chrono::seconds kHangingLookupHold{30};

// Lookups of kHangingHost begun since the program started.
std::size_t hanging_lookups_started();
// Of those, the ones still held.
std::size_t hanging_lookups_held();
// Lets every held lookup answer at once, and the later ones too.
void release_hanging_lookups();

}  // namespace velnari_test_support
