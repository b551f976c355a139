#include "velnari_commun/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace velnari_commun::json {
namespace {

TEST(StrictJson, RefusesTrailingValuesAndBadText) {
  for (const char* text : {"{} {}", "{}x", "", "{", "{\"a\":1,}", "[1] 2"}) {
    EXPECT_FALSE(parse_strict(text).has_value()) << text;
  }
  EXPECT_TRUE(parse_strict("  {\"a\": 1}\n").has_value());
}

TEST(StrictJson, RepeatedKeyFailsOnlyWhereItIsRead) {
  auto obj = Object::parse(
      R"({"a": 1, "b": {"c": 2, "c": 3}, "x": 1, "x": 2, "a2": [{"k": 1, "k": 1}, {"k": 2}], "r": {"c": 1}, "r": {"c": 4}})");
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(obj->integer<int>("a"), 1);
  EXPECT_FALSE(obj->object("r").has_value());
  EXPECT_EQ(obj->raw()["r"]["c"], 4);
  EXPECT_FALSE(obj->integer<int>("x").has_value());
  auto b = obj->object("b");
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->integer<int>("c").has_value());
  auto arr = obj->array("a2");
  ASSERT_TRUE(arr.has_value());
  auto first = arr->at(0).object();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->required("k").has_value());
  auto second = arr->at(1).object();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->integer<int>("k"), 2);
}

// Both shapes once took time growing with the square of their size (4 s and
// 2.4 s here): the path to every open container was rebuilt and kept, and each
// key was looked up by scanning its object.
TEST(StrictJson, LargeDocumentsParseInTimeLinearInTheirSize) {
  std::string many_keys = "{";
  for (int i = 0; i < 50000; ++i) many_keys += "\"" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  many_keys += "\"7\": 0}";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"20,000 nested arrays", std::string(20000, '[') + std::string(20000, ']')},
      {"an object of 50,000 keys, one repeated", many_keys},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const auto doc = parse_strict(c.text);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(doc.has_value()) << c.name;
    EXPECT_LT(took.count(), 1.0) << c.name;
  }

  const auto obj = Object::parse(many_keys);
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(obj->keys().size(), 50000U);
  EXPECT_EQ(obj->integer<int>("49999"), 49999);
  EXPECT_EQ(obj->integer<int>("6"), 6);
  EXPECT_FALSE(obj->integer<int>("7").has_value());
}

TEST(StrictJson, IntegersMustBeWholeAndInRange) {
  auto obj = Object::parse(R"({"one": 1.0, "exp": 1e3, "str": "1", "neg": -1, "big": 256, "max": 18446744073709551615,
                              "over": 18446744073709551616, "ok": 255})");
  ASSERT_TRUE(obj.has_value());
  EXPECT_FALSE(obj->integer<int>("one").has_value());
  EXPECT_FALSE(obj->integer<int>("exp").has_value());
  EXPECT_FALSE(obj->integer<int>("str").has_value());
  EXPECT_FALSE(obj->integer<std::uint32_t>("neg").has_value());
  EXPECT_EQ(obj->integer<std::int32_t>("neg"), -1);
  EXPECT_FALSE(obj->integer<std::uint8_t>("big").has_value());
  EXPECT_EQ(obj->integer<std::uint8_t>("ok"), 255);
  EXPECT_EQ(obj->integer<std::uint64_t>("max"), UINT64_MAX);
  EXPECT_FALSE(obj->integer<std::int64_t>("max").has_value());
  EXPECT_FALSE(obj->integer<std::uint64_t>("over").has_value());
}

TEST(StrictJson, NullAndMissingKeys) {
  auto obj = Object::parse(R"({"n": null, "s": "x"})");
  ASSERT_TRUE(obj.has_value());
  EXPECT_FALSE(obj->string("n").has_value());
  EXPECT_FALSE(obj->string("missing").has_value());
  auto opt = obj->optional_string("n");
  ASSERT_TRUE(opt.has_value());
  EXPECT_FALSE(opt->has_value());
  EXPECT_EQ(obj->optional_string("s").value(), std::optional<std::string>("x"));
}

TEST(StrictJson, OnlyKeysRefusesUndefinedOnes) {
  auto obj = Object::parse(R"({"a": 1, "extra": null})");
  ASSERT_TRUE(obj.has_value());
  EXPECT_FALSE(obj->only_keys({"a"}).has_value());
  EXPECT_TRUE(obj->only_keys({"a", "extra"}).has_value());
}

TEST(StrictJson, WritersKeepDeclarationOrder) {
  Json v;
  v["z"] = 1;
  v["a"] = "é";
  EXPECT_EQ(dump_compact(v), "{\"z\":1,\"a\":\"é\"}");
  EXPECT_EQ(dump_pretty(v), "{\n  \"z\": 1,\n  \"a\": \"é\"\n}");
}

}  // namespace
}  // namespace velnari_commun::json
