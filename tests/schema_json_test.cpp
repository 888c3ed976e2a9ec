// The schema document: valid JSON, complete, and carrying the known rows.
//
// A small strict parser builds a tree so the checks read as paths into the
// document; it rejects anything outside plain JSON (trailing commas, bare
// words, control characters in strings), which is the validity check.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "schema_fillers.h"
#include "tables/event_table.h"
#include "tables/syscall_table.h"

namespace {

// One node of the parsed tree. kind tells which of b, n, s, a and o the parser filled; the others
// keep their defaults, so reading the wrong one gives 0, false or empty text, not an error.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool b = false;
  int64_t n = 0;
  std::string s;
  std::vector<Json> a;
  std::map<std::string, Json> o;

  // An absent key yields a shared null node, so a path such as e["info"]["kind"].s needs no test
  // at each step. The price is that an expectation of kNull, 0 or "" also holds for a member that
  // is not there.
  const Json& operator[](const std::string& k) const {
    static const Json missing;
    auto it = o.find(k);
    return it == o.end() ? missing : it->second;
  }
  // An index past the end gives a null node too, so it is the size checks in the tests that show a
  // row exists.
  const Json& operator[](size_t i) const {
    static const Json missing;
    return i < a.size() ? a[i] : missing;
  }
};

class Parser {
 public:
  // Only a reference to the text is kept, so the string must outlive the parser. The cursor p_ is
  // never set back, which makes a parser good for one parse.
  explicit Parser(const std::string& text) : t_(text) {}

  // Parses the whole text as one value; false on any syntax error.
  bool parse(Json* out) {
    if (!value(out)) return false;
    ws();
    // Whitespace may follow the value, but nothing else: in "{} {}" the first object ends at 2,
    // ws() moves to 3, and 3 is not the length 5.
    return p_ == t_.size();
  }

 private:
  void ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\n' || t_[p_] == '\t' || t_[p_] == '\r'))
      ++p_;
  }
  // Moves the cursor only on a full match, so value() can try one word after another. compare()
  // stops at the end of the text, so "nul" is simply unequal to "null".
  bool lit(const char* word) {
    const std::string w(word);
    if (t_.compare(p_, w.size(), w) != 0) return false;
    p_ += w.size();
    return true;
  }
  // Starts on the opening quote and, on success, leaves the cursor past the closing one. Text is
  // appended to *out, so callers pass an empty string.
  bool string(std::string* out) {
    if (p_ >= t_.size() || t_[p_] != '"') return false;
    ++p_;
    while (p_ < t_.size() && t_[p_] != '"') {
      const unsigned char c = static_cast<unsigned char>(t_[p_]);
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++p_ >= t_.size()) return false;
        const char e = t_[p_];
        if (e == 'u') {
          // The cursor is on the 'u', so the last of the four digits sits at p_ + 4 and must lie
          // inside the text.
          if (p_ + 4 >= t_.size()) return false;
          for (int i = 1; i <= 4; ++i)
            if (!isxdigit(static_cast<unsigned char>(t_[p_ + i]))) return false;
          out->push_back(static_cast<char>(std::stoi(t_.substr(p_ + 1, 4), nullptr, 16)));
          // This stops on the last digit; the ++p_ shared by all branches steps over it.
          p_ += 4;
        } else if (e == '"' || e == '\\' || e == '/') {
          out->push_back(e);
        } else if (e == 'n' || e == 't' || e == 'r' || e == 'b' || e == 'f') {
          out->push_back(' ');
        } else {
          return false;
        }
      } else {
        out->push_back(static_cast<char>(c));
      }
      ++p_;
    }
    // The loop also ends when the text runs out before a closing quote, as it does for the
    // unterminated "x in the malformed list.
    if (p_ >= t_.size()) return false;
    ++p_;
    return true;
  }
  // Reads one value into *v and calls itself for nested ones. *v must be a fresh node, since
  // members and elements are added to it, and after a failure it holds whatever was read so far.
  bool value(Json* v) {
    ws();
    if (p_ >= t_.size()) return false;
    const char c = t_[p_];
    if (c == '{') {
      v->kind = Json::kObject;
      ++p_;
      ws();
      // Taking the empty object here lets the loop demand a key in every round. That is what
      // refuses {"a":1,}, where a brace follows the comma.
      if (p_ < t_.size() && t_[p_] == '}') {
        ++p_;
        return true;
      }
      for (;;) {
        ws();
        std::string k;
        if (!string(&k)) return false;
        ws();
        if (p_ >= t_.size() || t_[p_++] != ':') return false;
        // count() has to run before o[k] creates the entry; a repeated key then fails the parse
        // and does not overwrite the first value.
        if (v->o.count(k) || !value(&v->o[k])) return false;
        ws();
        if (p_ < t_.size() && t_[p_] == ',') {
          ++p_;
          continue;
        }
        return p_ < t_.size() && t_[p_++] == '}';
      }
    }
    if (c == '[') {
      v->kind = Json::kArray;
      ++p_;
      ws();
      if (p_ < t_.size() && t_[p_] == ']') {
        ++p_;
        return true;
      }
      for (;;) {
        // The element is parsed in place. Nested arrays grow the element's own vector, not this
        // one, so the pointer stays good during the call.
        v->a.emplace_back();
        if (!value(&v->a.back())) return false;
        ws();
        if (p_ < t_.size() && t_[p_] == ',') {
          ++p_;
          continue;
        }
        // [1 2] fails here, because after the 1 comes neither a comma nor a bracket.
        return p_ < t_.size() && t_[p_++] == ']';
      }
    }
    if (c == '"') {
      v->kind = Json::kString;
      return string(&v->s);
    }
    if (lit("null")) return true;
    if (lit("true") || lit("false")) {
      v->kind = Json::kBool;
      v->b = t_[p_ - 1] == 'e' && t_[p_ - 2] == 'u';  // "true" ends in "ue"
      return true;
    }
    if (c == '-' || isdigit(static_cast<unsigned char>(c))) {
      // Integers only: in 1.5 the number ends at the dot, and whoever looks for a comma, a bracket
      // or the end of the text then fails. A value outside int64_t makes stoll throw.
      const size_t start = p_;
      if (c == '-') ++p_;
      if (p_ >= t_.size() || !isdigit(static_cast<unsigned char>(t_[p_]))) return false;
      if (t_[p_] == '0' && p_ + 1 < t_.size() && isdigit(static_cast<unsigned char>(t_[p_ + 1])))
        return false;
      while (p_ < t_.size() && isdigit(static_cast<unsigned char>(t_[p_]))) ++p_;
      v->kind = Json::kNumber;
      v->n = std::stoll(t_.substr(start, p_ - start));
      return true;
    }
    return false;
  }

  const std::string& t_;
  size_t p_ = 0;
};

class SchemaJsonTest : public ::testing::Test {
 protected:
  // The document is built and parsed once, and the tests only read it. A failed parse leaves a
  // partial tree, so the result is kept in valid_ and each test asserts it before following a
  // path.
  static void SetUpTestSuite() {
    text_ = new std::string(quorl_schema_json_with_fillers());
    doc_ = new Json;
    valid_ = Parser(*text_).parse(doc_);
  }
  static void TearDownTestSuite() {
    delete doc_;
    delete text_;
  }
  static std::string* text_;
  static Json* doc_;
  static bool valid_;
};

std::string* SchemaJsonTest::text_ = nullptr;
Json* SchemaJsonTest::doc_ = nullptr;
bool SchemaJsonTest::valid_ = false;

TEST(SchemaJsonParserTest, RejectsMalformedText) {
  const char* bad[] = {
      "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{\"a\":01}", "[\"x]", "nul", "{} {}", "{\"a\":1,\"a\":2}",
  };
  for (const char* t : bad) {
    Json j;
    const std::string s(t);
    EXPECT_FALSE(Parser(s).parse(&j)) << t;
  }
  Json j;
  const std::string ok = "{\"a\":[1,-2,{\"b\":null}],\"c\":\"q\\\"\"}";
  ASSERT_TRUE(Parser(ok).parse(&j));
  EXPECT_EQ(j["a"][1].n, -2);
  EXPECT_EQ(j["c"].s, "q\"");
}

TEST_F(SchemaJsonTest, IsOneValidDocumentWithVersions) {
  ASSERT_TRUE(valid_);
  EXPECT_EQ((*doc_)["version"].s, "10.1.0+driver");
  EXPECT_EQ((*doc_)["api_version"].s, "10.0.0");
  EXPECT_EQ((*doc_)["schema_version"].s, "4.5.0");
  ASSERT_EQ((*doc_)["events"].a.size(), PPM_EVENT_MAX);
  for (uint32_t c = 0; c < PPM_EVENT_MAX; ++c) {
    const Json& e = (*doc_)["events"][c];
    // Position and code must agree, because the other tests reach a row by using its code as the
    // index.
    ASSERT_EQ(e["code"].n, c);
    ASSERT_EQ(e["params"].a.size(), size_t(e["nparams"].n)) << "code " << c;
  }
  // These counts are written out, so adding or dropping a table means changing them here.
  EXPECT_EQ((*doc_)["name_tables"].a.size(), 55u);
  EXPECT_EQ((*doc_)["dynamic_tables"].a.size(), 4u);
  ASSERT_EQ((*doc_)["syscalls"].a.size(), SYSCALL_TABLE_SIZE);
}

TEST_F(SchemaJsonTest, EventsCarryTheirRows) {
  ASSERT_TRUE(valid_);
  const Json& openat_x = (*doc_)["events"][307];
  EXPECT_EQ(openat_x["name"].s, "openat");
  EXPECT_EQ(openat_x["direction"].s, "exit");
  // The parser reads decimal only, so the document spells this 514; the test uses hex for
  // readability.
  EXPECT_EQ(openat_x["category"].n, 0x202);
  EXPECT_EQ(openat_x["flags"].n, 0x1021);
  EXPECT_EQ(openat_x["filler_id"].n, 93);
  const Json& name = openat_x["params"][2];
  EXPECT_EQ(name["name"].s, "name");
  EXPECT_EQ(name["type"].n, PTYPE_DIRFD_PATH);
  EXPECT_EQ(name["type_name"].s, "PTYPE_DIRFD_PATH");
  EXPECT_EQ(name["format_name"].s, "FMT_NONE");
  EXPECT_EQ(name["info"]["kind"].s, "dirfd");
  EXPECT_EQ(name["info"]["index"].n, 1);
  const Json& flags = openat_x["params"][3];
  EXPECT_EQ(flags["format"].n, FMT_HEX);
  EXPECT_EQ(flags["info"]["kind"].s, "names");
  EXPECT_EQ(flags["info"]["table"].s, "file_flags");
  // A null info and an absent one both satisfy this check, and the same goes for the filler of
  // event 0 below.
  EXPECT_EQ(openat_x["params"][0]["info"].kind, Json::kNull);

  const Json& syscall_x = (*doc_)["events"][1];
  EXPECT_EQ(syscall_x["filler"].s, "f_sys_generic");
  EXPECT_EQ((*doc_)["events"][0]["filler"].kind, Json::kNull);
  EXPECT_EQ((*doc_)["events"][148]["filler"].s, "f_sched_drop");

  const Json& keyctl_arg2 = (*doc_)["events"][453]["params"][2]["info"];
  EXPECT_EQ(keyctl_arg2["kind"].s, "dynamic");
  EXPECT_EQ(keyctl_arg2["table"].s, "keyctl_dynamic_param");
  EXPECT_EQ(keyctl_arg2["ninfo"].n, 2);
  EXPECT_EQ(keyctl_arg2["entries"][1]["type_name"].s, "PTYPE_STRING");

  const Json& mount_x = (*doc_)["events"][257];
  ASSERT_EQ(mount_x["autofill_args"].a.size(), 4u);
  EXPECT_EQ(mount_x["autofill_args"][0]["source"].n, -1);
  EXPECT_EQ(mount_x["autofill_args"][3]["source"].n, 2);
  EXPECT_EQ(mount_x["autofill_args"][3]["default"].n, 0);

  const Json& na = (*doc_)["events"][269];
  EXPECT_EQ(na["name"].s, "NA");
  EXPECT_EQ(na["nparams"].n, 3);
}

// A row's routine is named through its id: each routine is named alike on
// all its rows and each name stands for one routine, so a row copied with
// the id of another shows. (lchown's row runs chown's routine under a name
// of its own.)
TEST_F(SchemaJsonTest, RowsNameTheirRoutines) {
  ASSERT_TRUE(valid_);
  // Both directions are collected: names catches one routine under two names, routines catches one
  // name used for two routines. Either alone would miss the other mistake.
  std::map<FillerFn, std::set<std::string>> names;
  std::map<std::string, std::set<FillerFn>> routines;
  for (uint32_t c = 0; c < PPM_EVENT_MAX; ++c) {
    const Json& filler = (*doc_)["events"][c]["filler"];
    const FillerFn fn = g_ppm_events[c].filler;
    // The document must give a name exactly where the compiled table has a routine. Rows without
    // one are then skipped, as null would otherwise count as a routine.
    ASSERT_EQ(filler.kind, fn ? Json::kString : Json::kNull) << "code " << c;
    if (!fn) continue;
    names[fn].insert(filler.s);
    routines[filler.s].insert(fn);
  }
  for (const auto& [fn, n] : names) {
    // Only this exact pair is let through; a third name for the same routine makes the set differ
    // and the size check fail.
    if (n == std::set<std::string>{"f_sys_chown_x", "f_sys_lchown_x"}) continue;
    EXPECT_EQ(n.size(), 1u) << *n.begin();
  }
  for (const auto& [name, fns] : routines) EXPECT_EQ(fns.size(), 1u) << name;
}

TEST_F(SchemaJsonTest, TablesKeepTheirOrder) {
  ASSERT_TRUE(valid_);
  // The table is found by name because its position is not fixed by this test. The pointer refers
  // into the shared tree, which stays unchanged.
  const Json* families = nullptr;
  for (const Json& t : (*doc_)["name_tables"].a) {
    if (t["name"].s == "socket_families") families = &t;
  }
  ASSERT_NE(families, nullptr);
  const Json& rows = (*families)["rows"];
  ASSERT_EQ(rows.a.size(), 40u);
  EXPECT_EQ(rows[0]["name"].s, "AF_NFC");
  EXPECT_EQ(rows[37]["name"].s, "AF_LOCAL");
  EXPECT_EQ(rows[38]["name"].s, "AF_UNIX");
  EXPECT_EQ(rows[38]["value"].n, 1);
  const Json& sockopt = (*doc_)["dynamic_tables"][3];
  EXPECT_EQ(sockopt["name"].s, "sockopt_dynamic_param");
  EXPECT_EQ(sockopt["entries"][4]["type_name"].s, "PTYPE_DURATION");
  // openat (native 56) reaches the codes of its pair.
  EXPECT_EQ((*doc_)["syscalls"][56]["enter_event"].n, g_syscall_table[56].enter_event);
  EXPECT_EQ((*doc_)["syscalls"][56]["exit_event"].n, g_syscall_table[56].exit_event);
}

}  // namespace
