#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevaved_contracts/manifest.h"

namespace zc = zevaved_contracts;
using zc::AdmissionError;
using zc::FileEntry;
using zc::Manifest;
using zc::PathRefusal;
using Kind = AdmissionError::Kind;

namespace {

const std::string kHelloSha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
const std::string kZeroSha(64, '0');

FileEntry entry(std::string path, std::uint64_t size = 1, bool executable = false) {
  return FileEntry{std::move(path), size, kZeroSha, executable};
}

// Admission's refusal text, or "admitted".
std::string admit(std::vector<FileEntry> entries) {
  auto m = Manifest::from_entries(std::move(entries));
  return m ? "admitted" : m.error().text();
}

std::string read_text(std::string_view text) {
  auto m = Manifest::from_json(text);
  return m ? "admitted" : m.error().text();
}

std::string manifest_text(std::string_view files) {
  return R"({"format":"zevaved.bundle.v1","files":[)" + std::string(files) + "]}";
}

std::string skill_md_entry(std::string_view size = "5") {
  return R"({"path":"SKILL.md","size":)" + std::string(size) + R"(,"sha256":")" + kHelloSha +
         R"(","executable":false})";
}

// A path of exactly `length` bytes in five segments, unique by its first one.
std::string long_path(std::string first, std::size_t length) {
  std::string p = first;
  while (p.size() < length) {
    std::size_t room = length - p.size() - 1;
    p += "/" + std::string(std::min<std::size_t>(room, 58), 'x');
  }
  return p;
}

}  // namespace

TEST(Manifest, CanonicalBytesOfOneSkillMdAndTheirHash) {
  auto m = Manifest::from_entries({FileEntry{"SKILL.md", 5, kHelloSha, false}});
  ASSERT_TRUE(m) << m.error().text();
  const std::string expected = R"({"format":"zevaved.bundle.v1","files":[{"path":"SKILL.md","size":5,"sha256":")" +
                               kHelloSha + R"(","executable":false}]})";
  EXPECT_EQ(m->canonical_bytes(), expected);
  EXPECT_EQ(m->canonical_bytes().size(), 164u);
  EXPECT_EQ(m->bundle_hash(), "421d16695e2be9d0b177df7aaad8840aaf0d19663c163672f66c962df66d5f52");
  EXPECT_EQ(zc::sha256_hex(std::string_view("hello")), kHelloSha);

  auto b = zc::Bundle::from_files({{"SKILL.md", "hello", false}});
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->hash(), m->bundle_hash());
  EXPECT_EQ(b->manifest(), *m);

  zc::Sha256 incremental;
  incremental.update(std::string_view("hel"));
  incremental.update(std::string_view("lo"));
  EXPECT_EQ(incremental.finish_hex(), kHelloSha);
}

TEST(Manifest, EveryLimitAdmittedAtItsBoundAndRefusedOnePast) {
  auto files = [](std::size_t n) {
    std::vector<FileEntry> v{entry("SKILL.md")};
    for (std::size_t i = 1; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%03zu", i);
      v.push_back(entry(name));
    }
    return v;
  };
  EXPECT_EQ(admit({}), "a bundle has 1 to 256 files");
  EXPECT_EQ(admit(files(256)), "admitted");
  EXPECT_EQ(admit(files(257)), "a bundle has 1 to 256 files");

  EXPECT_EQ(admit({entry("SKILL.md"), entry(long_path("a", 240))}), "admitted");
  const std::string p241 = long_path("a", 241);
  EXPECT_EQ(admit({entry("SKILL.md"), entry(p241)}), "unsupported path \"" + p241 + "\" (TooLong)");
  EXPECT_EQ(admit({entry("SKILL.md"), entry("a/b/c/d/e/f/g/h")}), "admitted");
  EXPECT_EQ(admit({entry("SKILL.md"), entry("a/b/c/d/e/f/g/h/i")}),
            "unsupported path \"a/b/c/d/e/f/g/h/i\" (TooDeep)");
  EXPECT_EQ(admit({entry("SKILL.md"), entry(std::string(64, 'a'))}), "admitted");
  EXPECT_EQ(admit({entry("SKILL.md"), entry(std::string(65, 'a'))}),
            "unsupported path \"" + std::string(65, 'a') + "\" (Syntax)");

  EXPECT_EQ(admit({entry("SKILL.md"), entry("big", 4'194'304)}), "admitted");
  EXPECT_EQ(admit({entry("SKILL.md"), entry("big", 4'194'305)}), "\"big\" exceeds the per-file limit");
  EXPECT_EQ(admit({entry("SKILL.md", 262'144)}), "admitted");
  EXPECT_EQ(admit({entry("SKILL.md", 262'145)}), "SKILL.md must be nonempty and within its byte limit");
  EXPECT_EQ(admit({entry("SKILL.md", 0)}), "SKILL.md must be nonempty and within its byte limit");
  EXPECT_EQ(admit({entry("SKILL.md", 5 * 1024 * 1024)}), "\"SKILL.md\" exceeds the per-file limit");

  auto total = [](std::uint64_t last) {
    std::vector<FileEntry> v{entry("SKILL.md", 4)};
    for (int i = 0; i < 3; ++i) v.push_back(entry("f" + std::to_string(i), 4'194'304));
    v.push_back(entry("g", last));
    return v;
  };
  EXPECT_EQ(admit(total(4'194'304 - 4)), "admitted");  // exactly 16 MiB
  EXPECT_EQ(admit(total(4'194'304 - 3)), "bundle exceeds the total byte limit");

  // Canonical length: 164 + 356 per 240-byte entry, then one shorter entry
  // brings it to the limit exactly.
  auto sized = [](std::size_t last_path) {
    std::vector<FileEntry> v{FileEntry{"SKILL.md", 1, kZeroSha, false}};
    for (int i = 0; i < 183; ++i) {
      char first[16];
      std::snprintf(first, sizeof first, "p%03d", i);
      v.push_back(entry(long_path(first, 240), 0));
    }
    v.push_back(entry(long_path("q", last_path), 0));
    return v;
  };
  auto at_limit = Manifest::from_entries(sized(108));
  ASSERT_TRUE(at_limit) << at_limit.error().text();
  EXPECT_EQ(at_limit->canonical_bytes().size(), 65'536u);
  EXPECT_EQ(admit(sized(109)), "canonical manifest exceeds its byte limit");
  std::vector<FileEntry> many{entry("SKILL.md")};
  for (int i = 0; i < 199; ++i) many.push_back(entry(long_path("p" + std::to_string(1000 + i), 240), 0));
  EXPECT_EQ(admit(many), "canonical manifest exceeds its byte limit");
}

TEST(Manifest, AdmissionRefusalsInCheckOrder) {
  struct Case {
    std::vector<FileEntry> entries;
    std::string out;
  };
  FileEntry upper_digest = entry("x");
  upper_digest.sha256 = std::string(63, '0') + "A";
  FileEntry short_digest = entry("x");
  short_digest.sha256 = "abc";
  const Case cases[] = {
      {{entry("SKILL.md"), entry("b"), entry("a")}, "paths must be unique and sorted by ASCII bytes at a"},
      {{entry("SKILL.md"), entry("a"), entry("a")}, "paths must be unique and sorted by ASCII bytes at a"},
      {{entry("B"), entry("SKILL.md"), entry("a")}, "admitted"},
      {{entry("README.md"), entry("SKILL.md"), entry("readme.md")}, "case or file/directory collision at \"readme.md\""},
      {{entry("SKILL.md"), entry("a"), entry("a/b")}, "case or file/directory collision at \"a/b\""},
      {{entry("SKILL.md"), entry("docs/x"), entry("docs/y")}, "admitted"},
      {{entry("Docs/x"), entry("SKILL.md"), entry("docs/y")}, "case or file/directory collision at \"docs/y\""},
      {{entry("SKILL.md"), entry("skill.md")}, "case or file/directory collision at \"skill.md\""},
      {{entry("skill.md")}, "a bundle must contain a root SKILL.md"},
      {{entry("docs/SKILL.md")}, "a bundle must contain a root SKILL.md"},
      {{entry("SKILL.md"), upper_digest}, "invalid sha256 for \"x\""},
      {{entry("SKILL.md"), short_digest}, "invalid sha256 for \"x\""},
      {{entry("SKILL.md"), entry("a b")}, "unsupported path \"a b\" (Syntax)"},
      {{entry("SKILL.md"), entry("x\ty\x01")}, "unsupported path \"x\\ty\\u{1}\" (Syntax)"},
  };
  for (const auto& c : cases) EXPECT_EQ(admit(c.entries), c.out) << c.out;
}

TEST(Manifest, PathAndSegmentRules) {
  struct Case {
    std::string path;
    std::optional<PathRefusal> refusal;
  };
  const Case cases[] = {
      {"a//b", PathRefusal::Syntax},   {"/a", PathRefusal::Syntax},        {"a/", PathRefusal::Syntax},
      {"", PathRefusal::Syntax},       {"a/.hidden", PathRefusal::Syntax}, {"notes.", PathRefusal::Syntax},
      {".", PathRefusal::Syntax},      {"..", PathRefusal::Syntax},        {"a b", PathRefusal::Syntax},
      {"CON.txt", PathRefusal::Reserved}, {"lpt3.md", PathRefusal::Reserved}, {"aux", PathRefusal::Reserved},
      {"com0", std::nullopt},          {"lpt0.md", std::nullopt},          {"cons", std::nullopt},
      {"Vendor", PathRefusal::ExcludedDirectory}, {"a/node_modules/b", PathRefusal::ExcludedDirectory},
      {"ID_RSA", PathRefusal::CredentialName},    {"server.PEM", PathRefusal::CredentialName},
      {"credentials.json", PathRefusal::CredentialName}, {"con.pem", PathRefusal::Reserved},
      {"id_rsa.pem", PathRefusal::CredentialName}, {".pem", PathRefusal::Syntax},
      {"docs/Guide_1-a.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zc::validate_path(c.path), c.refusal) << c.path;
  EXPECT_EQ(zc::to_string(PathRefusal::ExcludedDirectory), "ExcludedDirectory");

  for (std::string_view name : {"._notes.md", ".DS_Store", ".GIT", "._", ".git"})
    EXPECT_TRUE(zc::ignored_entry(name)) << name;
  for (std::string_view name : {".", "_", "", "git", ".gitignore", "a._b"})
    EXPECT_FALSE(zc::ignored_entry(name)) << name;
}

TEST(Manifest, ReadsAnySpellingOfAnAdmissibleManifest) {
  const std::string canonical = manifest_text(skill_md_entry());
  auto m = Manifest::from_json(canonical);
  ASSERT_TRUE(m) << m.error().text();
  const std::string hash = m->bundle_hash();

  const std::string spellings[] = {
      "\n { \"files\" : [ {\"executable\":false, \"sha256\":\"" + kHelloSha +
          "\",\r\n\t\"size\" : 5 , \"path\":\"\\u0053KILL.md\"} ],\n \"format\" : \"zevaved.bundle.v1\" }\n",
      R"(["zevaved.bundle.v1",[["SKILL.md",5,")" + kHelloSha + R"(",false]]])",
      R"({"format":"zevaved.bundle.v1","files":[["SKILL.md",5,")" + kHelloSha + R"(",false]]})",
  };
  for (const auto& text : spellings) {
    auto other = Manifest::from_json(text);
    ASSERT_TRUE(other) << text << ": " << other.error().text();
    EXPECT_EQ(other->bundle_hash(), hash);
    EXPECT_EQ(other->canonical_bytes(), canonical);
  }
  auto empty_file = Manifest::from_json(
      manifest_text(skill_md_entry() + R"(,{"path":"z","size":0,"sha256":")" + kZeroSha + R"(","executable":true})"));
  ASSERT_TRUE(empty_file) << empty_file.error().text();
  EXPECT_EQ(empty_file->entries()[1].size, 0u);
}

TEST(Manifest, RefusesTextThatIsNotStrictV1) {
  const std::string pre = "manifest is not strict v1 JSON: ";
  struct Case {
    std::string text;
    std::string out;
  };
  const Case cases[] = {
      {"{\"format\":\"zevaved.bundle.v1\",\n \"format\":\"x\",\"files\":[]}",
       pre + "duplicate field `format` at line 2 column 9"},
      {R"({"format":"zevaved.bundle.v1","x":1,"files":[]})",
       pre + "unknown field `x`, expected `format` or `files` at line 1 column 33"},
      {manifest_text(R"({"path":"SKILL.md","size":5,"sha":"","executable":false})"),
       pre + "unknown field `sha`, expected one of `path`, `size`, `sha256`, `executable` at line 1 column 72"},
      {R"(["zevaved.bundle.v1"])", pre + "invalid length 1, expected struct WireManifest with 2 elements at line 1 column 21"},
      {manifest_text(R"(["SKILL.md",5])"), pre + "invalid length 2, expected struct WireEntry with 4 elements at line 1 column 53"},
      {R"({"format":"zevaved.bundle.v1"})", pre + "missing field `files` at line 1 column 30"},
      {R"({"format":"zevaved.bundle.v1","files":{}})", pre + "invalid type: map, expected a sequence at line 1 column 38"},
      {R"({"format":1,"files":[]})", pre + "invalid type: integer `1`, expected a string at line 1 column 11"},
      {"true", pre + "invalid type: boolean `true`, expected struct WireManifest at line 1 column 4"},
      {manifest_text("5"), pre + "invalid type: integer `5`, expected struct WireEntry at line 1 column 40"},
      {manifest_text(R"({"path":"SKILL.md","size":5,"sha256":"x","executable":"no"})"),
       pre + "invalid type: string \"no\", expected a boolean at line 1 column 97"},
      {manifest_text(skill_md_entry()) + " x", pre + "trailing characters at line 1 column 166"},
      {"", pre + "EOF while parsing a value at line 1 column 1"},
      {R"({"format":"zevaved.bundle.v2","files":[]})", "manifest format must be zevaved.bundle.v1"},
      {manifest_text(""), "a bundle has 1 to 256 files"},
      // A leading zero is already a JSON syntax fault.
      {manifest_text(skill_md_entry("07")), pre + "invalid number at line 1 column 67"},
      {manifest_text(skill_md_entry("1.0")), "manifest is not strict v1 JSON: size for \"SKILL.md\" is not a canonical integer"},
      {manifest_text(skill_md_entry("1e3")), "manifest is not strict v1 JSON: size for \"SKILL.md\" is not a canonical integer"},
      {manifest_text(skill_md_entry("-1")), "manifest is not strict v1 JSON: size for \"SKILL.md\" is not a canonical integer"},
      {manifest_text(skill_md_entry("\"5\"")), "manifest is not strict v1 JSON: size for \"SKILL.md\" is not a canonical integer"},
      {manifest_text(skill_md_entry("18446744073709551616")),
       "manifest is not strict v1 JSON: size for \"SKILL.md\" is not a canonical integer"},
      {manifest_text(skill_md_entry("18446744073709551615")), "\"SKILL.md\" exceeds the per-file limit"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text(c.text), c.out) << c.text;
}

TEST(Bundle, ContentsMustMatchTheirEntries) {
  auto m = Manifest::from_entries({FileEntry{"SKILL.md", 5, kHelloSha, false}, FileEntry{"b", 5, kHelloSha, true}});
  ASSERT_TRUE(m);
  auto too_few = zc::Bundle::make(*m, {"hello"});
  EXPECT_EQ(too_few.error().text(), "a bundle has 1 to 256 files");
  auto wrong = zc::Bundle::make(*m, {"hello", "hellx"});
  EXPECT_EQ(wrong.error().text(), "bytes for \"b\" do not match");
  auto longer = zc::Bundle::make(*m, {"hello", "hello!"});
  EXPECT_EQ(longer.error().text(), "bytes for \"b\" do not match");
  auto ok = zc::Bundle::make(*m, {"hello", "hello"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->hash(), m->bundle_hash());

  const std::string bad_utf8 = "he\xffo!";
  auto nm = Manifest::from_entries({FileEntry{"SKILL.md", 5, zc::sha256_hex(bad_utf8), false}});
  ASSERT_TRUE(nm);
  EXPECT_EQ(zc::Bundle::make(*nm, {bad_utf8}).error().text(), "SKILL.md must be UTF-8");
  EXPECT_EQ(zc::Bundle::from_files({{"SKILL.md", bad_utf8, false}}).error().text(), "SKILL.md must be UTF-8");
}

TEST(Bundle, FromFilesSortsStablyAndHashesContents) {
  auto b = zc::Bundle::from_files({{"z/run.sh", "#!/bin/sh\n", true}, {"SKILL.md", "hello", false}, {"B", "", false}});
  ASSERT_TRUE(b) << b.error().text();
  const auto& e = b->manifest().entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].path, "B");
  EXPECT_EQ(e[1].path, "SKILL.md");
  EXPECT_EQ(e[2].path, "z/run.sh");
  EXPECT_TRUE(e[2].executable);
  EXPECT_EQ(e[0].sha256, zc::sha256_hex(std::string_view("")));
  EXPECT_EQ(b->contents()[2], "#!/bin/sh\n");
  auto dup = zc::Bundle::from_files({{"SKILL.md", "hello", false}, {"a", "1", false}, {"a", "2", false}});
  EXPECT_EQ(dup.error().text(), "paths must be unique and sorted by ASCII bytes at a");
  EXPECT_EQ(zc::Bundle::from_files({}).error().text(), "a bundle has 1 to 256 files");
}

TEST(Manifest, QuotedPathsInRefusals) {
  EXPECT_EQ(zc::quote_path("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(zc::quote_path("t\tn\nr\r"), R"("t\tn\nr\r")");
  // NUL is a non-printable character like any other here, not "\0".
  EXPECT_EQ(zc::quote_path(std::string("a\0b\x01", 4)), R"("a\u{0}b\u{1}")");
  EXPECT_EQ(AdmissionError(Kind::InvalidSha256, std::string("x\0", 2)).text(), R"(invalid sha256 for "x\u{0}")");
  EXPECT_EQ(AdmissionError(Kind::Collision, "caf\xc3\xa9").text(), "case or file/directory collision at \"caf\xc3\xa9\"");
  EXPECT_EQ(AdmissionError(Kind::Unsorted, "a\xff").text(), "paths must be unique and sorted by ASCII bytes at a\xef\xbf\xbd");
  EXPECT_EQ(AdmissionError(Kind::UnsupportedPath, "x\x7f", PathRefusal::Syntax).text(),
            "unsupported path \"x\\u{7f}\" (Syntax)");
}
