// preferences.json: parse_preferences on the input as given and the reading
// that load_preferences makes of a file's text (preferences_from_text). The
// reading gives what parses, with a theme of 4 or more as 0, and the defaults
// for anything else. What parses is written as the file's exact four-line
// text, which is the JSON library's indented form of it and reads back the same.

#include "reraderavi/store/preferences.hpp"

#include "fuzz_check.hpp"
#include "velnari_commun/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reraderavi;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_preferences(text);
  const Preferences read = preferences_from_text(text);
  if (!parsed) {
    FUZZ_CHECK(read == Preferences{});
    return 0;
  }
  // Only an object that the strict reader takes is preferences.
  FUZZ_CHECK(velnari_commun::json::Object::parse(text).has_value());
  Preferences in_range = *parsed;
  if (in_range.theme >= 4) in_range.theme = 0;
  FUZZ_CHECK(read == in_range);

  const std::string written = serialize_preferences(*parsed);
  const velnari_commun::json::Json tree = {{"theme", parsed->theme},
                                           {"permanent_connection", parsed->permanent_connection}};
  FUZZ_CHECK(written == tree.dump(2));
  FUZZ_CHECK(parse_preferences(written) == parsed);
  FUZZ_CHECK(preferences_from_text(written) == read);
  return 0;
}
