/*
 * Tests that ByteWriter appends big-endian integers, raw bytes and length-prefixed fields to a
 * vector it is handed. It also checks that SecureByteWriter puts the same bytes into a SecureBytes
 * buffer, and that a field too long for its prefix ends the program rather than being cut. The
 * helper written() seeds each output with one 0xAA byte, so every expected hex string starts with
 * "aa". That shows the writer adds after existing content instead of overwriting it. Each writer
 * call returns the writer, which is what lets the chained case work.
 */
#include "velnari_commun/byte_writer.hpp"
#include "velnari_commun/hex.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace velnari_commun {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs one write against a fresh seeded buffer and returns the whole buffer, seed byte included,
// as lowercase hex.
std::string written(const std::function<void(ByteWriter&)>& write) {
  Bytes out = {0xAA};  // the writer appends after what is there
  ByteWriter writer(out);
  write(writer);
  return hex_lower(out);
}

TEST(ByteWriter, FieldsAreBigEndianAndAppended) {
  const Bytes three = {1, 2, 3};
  struct Case {
    const char* name;
    std::function<void(ByteWriter&)> write;
    std::string hex;
  };
  // field writes a 4-byte big-endian length before the bytes and field16 writes a 2-byte one:
  // "RSA" gives 00000003 then 525341, and {1,2,3} under field16 gives 0003 then 010203. i64(-2)
  // comes out as its two's-complement pattern, ending in fe.
  const Case cases[] = {
      {"u8", [](ByteWriter& w) { w.u8(0x7f); }, "aa7f"},
      {"u16", [](ByteWriter& w) { w.u16(0x0102); }, "aa0102"},
      {"u32", [](ByteWriter& w) { w.u32(0x01020304); }, "aa01020304"},
      {"u64", [](ByteWriter& w) { w.u64(0x0102030405060708); }, "aa0102030405060708"},
      {"i64 negative", [](ByteWriter& w) { w.i64(-2); }, "aafffffffffffffffe"},
      {"raw", [&](ByteWriter& w) { w.raw(three).raw("ab"); }, "aa0102036162"},
      {"field", [&](ByteWriter& w) { w.field(three); }, "aa00000003010203"},
      {"text field", [](ByteWriter& w) { w.field("RSA"); }, "aa00000003525341"},
      {"empty field", [](ByteWriter& w) { w.field(std::string_view()); }, "aa00000000"},
      {"u16 field", [&](ByteWriter& w) { w.field16(three); }, "aa0003010203"},
      {"chained", [](ByteWriter& w) { w.u8(1).field("x").u16(2); }, "aa0100000001780002"},
  };
  // The case name is streamed into the failure message, so a mismatch shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(written(c.write), c.hex) << c.name;
}

TEST(ByteWriter, SecureWriterWritesTheSameBytes) {
  SecureBytes secret;
  SecureByteWriter(secret).field("jeton").u8(9);
  Bytes plain;
  ByteWriter(plain).field("jeton").u8(9);
  // Both buffers are compared as plain byte vectors, so any difference in framing between the two
  // writers fails here.
  EXPECT_EQ(Bytes(secret.begin(), secret.end()), plain);
}

TEST(ByteWriter, LongestFieldKeepsItsWholeLength) {
  // 65535 bytes is the most a 2-byte prefix can count, so this is the largest field field16 must
  // accept.
  const Bytes longest(std::numeric_limits<std::uint16_t>::max(), 0x5a);
  Bytes out;
  ByteWriter(out).field16(longest);
  ASSERT_EQ(out.size(), 2u + longest.size());
  // The prefix must read ffff and all 65535 bytes must follow it, nothing dropped.
  EXPECT_EQ(out[0], 0xff);
  EXPECT_EQ(out[1], 0xff);
}

// A field one byte longer than its prefix can count would be signed as another
// string if its length were cut: the writer stops the program instead.
TEST(ByteWriterDeathTest, OverLongFieldIsRefusedNotTruncated) {
  // The threadsafe death-test style runs each death statement in a freshly started copy of the
  // test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One byte more than a 2-byte prefix can count, which must end the program with the given
  // message.
  const Bytes u16_plus_one(std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1, 0);
  EXPECT_DEATH(
      {
        Bytes out;
        ByteWriter(out).field16(u16_plus_one);
      },
      "champ de transcription trop long");

  // 2^32 bytes of address space, never touched: the check comes before any copy.
  const std::size_t size = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  // An anonymous read-only mapping with MAP_NORESERVE reserves the address space without
  // committing memory. The span can therefore be 2^32 bytes, one more than a 4-byte prefix counts,
  // even on a machine without that much memory.
  void* area = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // If the address space cannot be had, the rest is skipped rather than failed; the field16 death
  // check above has already run by then.
  if (area == MAP_FAILED) GTEST_SKIP() << "no room for 4 GiB of address space";
  const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(area), size);
  EXPECT_DEATH(
      {
        Bytes out;
        ByteWriter(out).field(huge);
      },
      "champ de transcription trop long");
  ::munmap(area, size);
}

}  // namespace
}  // namespace velnari_commun
