/*
 * Tests the strict JSON layer. parse_strict and Object/Value::parse refuse trailing values, a
 * leading byte-order mark and malformed text. Accessors such as integer, string, object and
 * required refuse a key that appears more than once, but only when that key is read. The dump
 * writers keep insertion order, report text that is not UTF-8 as an error carrying the library's
 * own message, and can write into SecretText; wipe_strings zeroes every string in place. Record
 * reads a structure given either as an object or as a positional array, with error wording that
 * depends on the RecordForm.
 */
#include "velnari_commun/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace velnari_commun::json {
namespace {

TEST(StrictJson, RefusesTrailingValuesAndBadText) {
  // Refused are two values in a row, junk after a value, empty text, an unclosed object, a
  // trailing comma and an array followed by a number. Surrounding whitespace alone is accepted.
  for (const char* text : {"{} {}", "{}x", "", "{", "{\"a\":1,}", "[1] 2"}) {
    EXPECT_FALSE(parse_strict(text).has_value()) << text;
  }
  EXPECT_TRUE(parse_strict("  {\"a\": 1}\n").has_value());
}

TEST(StrictJson, RepeatedKeyFailsOnlyWhereItIsRead) {
  // Repeats sit at several depths: "x" twice at the top, "c" twice inside "b", "k" twice in the
  // first array element, and "r" twice holding different objects.
  auto obj = Object::parse(
      R"({"a": 1, "b": {"c": 2, "c": 3}, "x": 1, "x": 2, "a2": [{"k": 1, "k": 1}, {"k": 2}], "r": {"c": 1}, "r": {"c": 4}})");
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(obj->integer<int>("a"), 1);
  // object("r") refuses the repeated key even though raw() still exposes one of the values, the
  // one with c = 4.
  EXPECT_FALSE(obj->object("r").has_value());
  EXPECT_EQ(obj->raw()["r"]["c"], 4);
  EXPECT_FALSE(obj->integer<int>("x").has_value());
  // Opening "b" succeeds; its inner repeat only surfaces when "c" is read from it.
  auto b = obj->object("b");
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->integer<int>("c").has_value());
  auto arr = obj->array("a2");
  ASSERT_TRUE(arr.has_value());
  auto first = arr->at(0).object();
  ASSERT_TRUE(first.has_value());
  // Here "k" repeats with the same value 1 and is still refused, while the second element, holding
  // one "k", reads normally.
  EXPECT_FALSE(first->required("k").has_value());
  auto second = arr->at(1).object();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->integer<int>("k"), 2);
}

// Both shapes once took time growing with the square of their size: the path
// to every open container was rebuilt and kept, and each key was looked up by
// scanning its object. A return of that shows here as the test's time-out;
// bench/json_bench.cpp measures how the time grows with the size.
TEST(StrictJson, LargeDocumentsParse) {
  std::string many_keys = "{";
  // 50,000 distinct keys, then "7" once more before the brace, so exactly one key is repeated.
  for (int i = 0; i < 50000; ++i) many_keys += "\"" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  many_keys += "\"7\": 0}";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"20,000 nested arrays", std::string(20000, '[') + std::string(20000, ']')},
      {"an object of 50,000 keys, one repeated", many_keys},
  };
  for (const auto& c : cases) EXPECT_TRUE(parse_strict(c.text).has_value()) << c.name;

  const auto obj = Object::parse(many_keys);
  ASSERT_TRUE(obj.has_value());
  // keys() reports 50,000, so the repeated key is counted once. Reading "7" fails while its
  // neighbours, such as "6" and "49999", still read.
  EXPECT_EQ(obj->keys().size(), 50000U);
  EXPECT_EQ(obj->integer<int>("49999"), 49999);
  EXPECT_EQ(obj->integer<int>("6"), 6);
  EXPECT_FALSE(obj->integer<int>("7").has_value());
}

TEST(StrictJson, IntegersMustBeWholeAndInRange) {
  // The inputs cover a number with a decimal point, one with an exponent, a quoted number, a
  // negative value, and values at and just past the limits of uint8_t and uint64_t.
  auto obj = Object::parse(R"({"one": 1.0, "exp": 1e3, "str": "1", "neg": -1, "big": 256, "max": 18446744073709551615,
                              "over": 18446744073709551616, "ok": 255})");
  ASSERT_TRUE(obj.has_value());
  // 1.0 and 1e3 are refused although their values are whole.
  EXPECT_FALSE(obj->integer<int>("one").has_value());
  EXPECT_FALSE(obj->integer<int>("exp").has_value());
  EXPECT_FALSE(obj->integer<int>("str").has_value());
  // The requested type sets the range. -1 fits int32_t but not uint32_t, and 256 does not fit
  // uint8_t while 255 does. 18446744073709551615 fits uint64_t but not int64_t, and one more fits
  // neither.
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
  // string refuses both a null and a missing key. optional_string, by contrast, gives an engaged
  // result holding an empty inner optional for null.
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
  // only_keys refuses a key outside its list even when that key's value is null.
  EXPECT_FALSE(obj->only_keys({"a"}).has_value());
  EXPECT_TRUE(obj->only_keys({"a", "extra"}).has_value());
}

TEST(StrictJson, RefusesAByteOrderMarkTheLibraryWouldSkip) {
  // Each entry point refuses a leading EF BB BF, as does parse_strict when whitespace comes before
  // it.
  EXPECT_FALSE(parse_strict("\xEF\xBB\xBF{}").has_value());
  EXPECT_FALSE(Object::parse("\xEF\xBB\xBF{\"a\":1}").has_value());
  EXPECT_FALSE(Value::parse("\xEF\xBB\xBF[]").has_value());
  EXPECT_FALSE(parse_strict(" \xEF\xBB\xBF{}").has_value());
  EXPECT_TRUE(parse_strict("{\"t\":\"\xEF\xBB\xBF\"}").has_value());  // inside a string it is a character
}

TEST(StrictJson, WritersKeepDeclarationOrder) {
  Json v;
  v["z"] = 1;
  v["a"] = "é";
  v["l"] = Json::array({Json::object(), "x\n\"\x01", nullptr, -2.5});
  const std::string compact = "{\"z\":1,\"a\":\"é\",\"l\":[{},\"x\\n\\\"\\u0001\",null,-2.5]}";
  const std::string pretty =
      "{\n  \"z\": 1,\n  \"a\": \"é\",\n  \"l\": [\n    {},\n    \"x\\n\\\"\\u0001\",\n    null,\n"
      "    -2.5\n  ]\n}";
  EXPECT_EQ(dump(v), compact);
  EXPECT_EQ(dump(v, 2), pretty);
  // dump returns a JsonResult whose value equals the library's own dump at the same indent.
  EXPECT_EQ(dump(v).value(), v.dump());
  EXPECT_EQ(dump(v, 4).value(), v.dump(4));
  // The text of a value holding secrets comes in the wiping buffer, byte for byte the same.
  static_assert(std::is_same_v<decltype(dump<SecretText>(v, 2)), JsonResult<SecretText>>);
  EXPECT_EQ(dump<SecretText>(v).value().view(), compact);
  EXPECT_EQ(dump<SecretText>(v, 2).value().view(), pretty);
}

TEST(StrictJson, WriterGivesAnErrorForTextThatIsNotUtf8) {
  // Each of these byte sequences is text that is not valid UTF-8.
  for (const char* bad : {"\xc3", "a\xff", "\xed\xa0\x80"}) {
    Json v = Json::object();
    v["ok"] = "é";
    v["bad"] = bad;
    std::string thrown;
    // The library's own dump throws on such text; its message is caught here to compare with the
    // error that dump returns.
    try {
      (void)v.dump(2);
    } catch (const Json::exception& e) {
      thrown = e.what();
    }
    auto text = dump(v, 2);
    ASSERT_FALSE(text.has_value()) << bad;
    // The library's own text, as the writers have always reported it.
    EXPECT_EQ(text.error().message, thrown);
    EXPECT_NE(thrown.find("UTF-8"), std::string::npos) << thrown;
    // The SecretText form refuses the same text, here held inside an array.
    EXPECT_FALSE(dump<SecretText>(Json::array({bad})).has_value()) << bad;
  }
}

TEST(StrictJson, WipeStringsReachesEveryString) {
  Json v = Json::parse(R"({"a":"secret","b":[["deep"],{"c":"plus"}],"n":5})");
  // Each string becomes as many zero bytes as it had characters, at any depth. Keys and the number
  // are kept.
  wipe_strings(v);
  EXPECT_EQ(v["a"], std::string(6, '\0'));
  EXPECT_EQ(v["b"][0][0], std::string(4, '\0'));
  EXPECT_EQ(v["b"][1]["c"], std::string(4, '\0'));
  EXPECT_EQ(v["n"], 5);
  EXPECT_TRUE(v.contains("a"));
}

// The two forms of one record: a structure of the server API refuses keys it
// does not define and locates its errors; a stored record skips them and
// names itself in its errors.
TEST(JsonRecord, ReadsBothShapesAndWordsErrorsByForm) {
  // read opens the text as a Record named struct Pair with fields name then count. That field
  // order also gives the array positions, so ["a",2] reads the same as the object.
  const auto read = [](std::string_view text, RecordForm form) -> JsonResult<std::pair<std::string, std::int64_t>> {
    // Each VELNARI_TRY step takes its value from a JsonResult. The expected messages show that the
    // first failing step's error is what read returns.
    VELNARI_TRY(root, Value::parse(text));
    VELNARI_TRY(r, Record::open(root, "struct Pair", {"name", "count"}, form));
    VELNARI_TRY(name, r.string("name"));
    VELNARI_TRY(count, r.integer<std::int64_t>("count"));
    return std::pair{name, count};
  };
  struct Case {
    const char* text;
    RecordForm form;
    std::optional<std::string> error;  // none: read as ("a", 2)
  };
  // For ["a",2.5] the error points at /1, the second array slot, because count is the second
  // declared field.
  const Case cases[] = {
      {R"({"name":"a","count":2})", RecordForm::Wire, std::nullopt},
      {R"({"count":2,"name":"a"})", RecordForm::Stored, std::nullopt},
      {R"(["a",2])", RecordForm::Wire, std::nullopt},
      {R"(["a",2])", RecordForm::Stored, std::nullopt},
      {R"({"name":"a","count":2,"extra":[1]})", RecordForm::Stored, std::nullopt},
      {R"({"name":"a","count":2,"extra":[1]})", RecordForm::Wire, "champ inconnu : extra (racine)"},
      {R"(["a"])", RecordForm::Wire, "longueur de tableau invalide (1), attendu struct Pair with 2 elements (racine)"},
      {R"(["a"])", RecordForm::Stored, "longueur 1 invalide, attendu struct Pair à 2 éléments"},
      {R"("a")", RecordForm::Wire, "type inattendu, attendu struct Pair (racine)"},
      {R"("a")", RecordForm::Stored, "type inattendu, attendu struct Pair"},
      {R"({"name":"a"})", RecordForm::Wire, "champ manquant : count"},
      {R"({"name":"a"})", RecordForm::Stored, "struct Pair : champ manquant : count"},
      {R"({"name":"a","name":"b","count":2})", RecordForm::Wire, "champ en double : name"},
      {R"({"name":"a","name":"b","count":2})", RecordForm::Stored, "struct Pair : champ en double : name"},
      {R"(["a",2.5])", RecordForm::Wire, "type inattendu, attendu un nombre entier : /1"},
      {R"({"name":7,"count":2})", RecordForm::Stored, "struct Pair : type inattendu, attendu un texte : /name"},
  };
  for (const auto& c : cases) {
    auto got = read(c.text, c.form);
    if (!c.error) {
      EXPECT_EQ(got, (std::pair<std::string, std::int64_t>{"a", 2})) << c.text;
    } else {
      // ASSERT stops the test before error() is read on a result that holds a value.
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message, *c.error) << c.text;
    }
  }
}

TEST(JsonRecord, NestedRecordsLocateTheirValueAndListsPassElementErrors) {
  // "items" mixes both shapes of struct Item, an array and an object, while "more" holds a number
  // where an Item is expected.
  auto root = Value::parse(R"({"items":[["x",true],{"id":"y","on":false}],"more":[3]})");
  ASSERT_TRUE(root);
  auto outer = Record::open(*root, "struct Outer", {"items", "more"}, RecordForm::Wire);
  ASSERT_TRUE(outer);
  const auto item = [](const Value& v) -> JsonResult<std::string> {
    VELNARI_TRY(r, Record::open(v, "struct Item", {"id", "on"}, RecordForm::Wire));
    return r.string("id");
  };
  // list applies the element reader to each entry of the array and collects the results in order.
  EXPECT_EQ(outer->list<std::string>("items", item), (std::vector<std::string>{"x", "y"}));
  auto bad = outer->list<std::string>("more", item);
  ASSERT_FALSE(bad);
  // The element's error comes back located at /more/0, the list key followed by the index.
  EXPECT_EQ(bad.error().message, "type inattendu, attendu struct Item : /more/0");

  auto stored = Record::open(*root, "struct Outer", {"items", "more"}, RecordForm::Stored);
  ASSERT_TRUE(stored);
  auto texts = stored->list<std::string>("more", [](const Value& v) { return v.string(); });
  ASSERT_FALSE(texts);
  EXPECT_EQ(texts.error().message, "type inattendu, attendu un texte : /more/0");
  // Under Stored, the error from list carries no record name; named() adds the "struct Outer : "
  // prefix when asked.
  EXPECT_EQ(stored->named(texts.error()).message, "struct Outer : type inattendu, attendu un texte : /more/0");
}

TEST(JsonRecord, OptionalFieldsAreMissingOrNull) {
  // The three texts are b missing, b null, and b null by position. In both forms each must read b
  // as absent and a as "x".
  for (const char* text : {R"({"a":"x"})", R"({"a":"x","b":null})", R"(["x",null])"}) {
    auto root = Value::parse(text);
    ASSERT_TRUE(root) << text;
    for (RecordForm form : {RecordForm::Wire, RecordForm::Stored}) {
      auto r = Record::open(*root, "struct Opt", {"a", "b"}, form);
      ASSERT_TRUE(r) << text;
      EXPECT_EQ(r->optional_string("b").value(), std::optional<std::string>{}) << text;
      EXPECT_EQ(r->optional_string("a").value(), std::optional<std::string>("x")) << text;
    }
  }
}

}  // namespace
}  // namespace velnari_commun::json
