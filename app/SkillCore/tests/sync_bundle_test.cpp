// The app's bundle: the canonical bytes and hash the host computes, each
// refusal's fixed text, and the bundle built from loose files.
#include <QTest>

#include "qtest_main.h"
#include "ruroz_skill_core/sync/sync_bundle.h"
#include "zevaved_contracts/manifest.h"

using ruroz::JSONValue;
using ruroz::SyncBundle;
using ruroz::SyncFailure;
using ruroz::SyncFileEntry;
using ruroz::SyncManifest;

namespace {

std::string digestOf(const std::string& bytes) { return zevaved_contracts::sha256_hex(bytes); }

// An entry whose size and digest fit `bytes`.
SyncFileEntry fileOf(std::string path, const std::string& bytes, bool executable = false) {
  return {std::move(path), static_cast<std::int64_t>(bytes.size()), digestOf(bytes), executable};
}

SyncFileEntry sized(std::string path, std::int64_t size) { return {std::move(path), size, digestOf(""), false}; }

SyncManifest manifestOf(std::vector<SyncFileEntry> files) { return {std::string(SyncManifest::format1), std::move(files)}; }

std::string bundleOutcome(const std::expected<void, SyncFailure>& r) { return r ? "ok" : r.error().text; }

}  // namespace

class SyncBundleTest : public QObject {
  Q_OBJECT

 private slots:
  void exampleHash() {
    const auto hello = manifestOf({fileOf("SKILL.md", "hello")});
    QCOMPARE(hello.files[0].sha256, std::string("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"));
    QCOMPARE(hello.canonicalBytes(),
             std::string(R"({"format":"zevaved.bundle.v1","files":[{"path":"SKILL.md","size":5,"sha256":")"
                         R"(2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824","executable":false}]})"));
    QCOMPARE(hello.canonicalBytes().size(), std::size_t{164});
    // The SHA-256 of those 164 bytes, as the host computes it.
    QCOMPARE(hello.bundleHash(), std::string("421d16695e2be9d0b177df7aaad8840aaf0d19663c163672f66c962df66d5f52"));
    QCOMPARE(bundleOutcome(hello.validate()), std::string("ok"));
    auto executable = hello;
    executable.files[0].executable = true;
    QVERIFY(executable.bundleHash() != hello.bundleHash());
    auto renamed = hello;
    renamed.files[0].path = "SKILL.mD";
    QVERIFY(renamed.bundleHash() != hello.bundleHash());
    const SyncBundle bundle{hello, {"hello"}};
    QCOMPARE(bundle.hash(), hello.bundleHash());
  }

  void manifestRefusals() {
    const auto root = fileOf("SKILL.md", "# doc");
    auto many = [&](std::size_t n) {
      std::vector<SyncFileEntry> files{root};
      for (std::size_t i = 1; i < n; ++i) files.push_back(sized("f" + std::to_string(1000 + i), 0));
      return files;
    };
    auto wrongFormat = manifestOf({root});
    wrongFormat.format = "zevaved.bundle.v2";
    std::vector<SyncFileEntry> wideFiles{root};
    for (int i = 0; i < 255; ++i) wideFiles.push_back(sized(std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(60, 'c') +
                                         "/" + std::to_string(1000 + i), 0));
    auto upper = sized("a.md", 0);
    upper.sha256 = std::string(64, 'A');
    auto short63 = sized("a.md", 0);
    short63.sha256.pop_back();
    struct Case {
      const char* name;
      SyncManifest manifest;
      const char* text;
    };
    const Case cases[] = {
        {"format v2", wrongFormat, "Invalid manifest or missing SKILL.md"},
        {"no entries", manifestOf({}), "Invalid manifest or missing SKILL.md"},
        {"257 entries", manifestOf(many(257)), "Invalid manifest or missing SKILL.md"},
        {"256 entries", manifestOf(many(256)), "ok"},
        {"out of order", manifestOf({root, sized("B.md", 0)}), "Invalid manifest or missing SKILL.md"},
        {"nested SKILL.md only", manifestOf({sized("docs/SKILL.md", 3)}), "Invalid manifest or missing SKILL.md"},
        {"SKILL.md empty", manifestOf({sized("SKILL.md", 0)}), "SKILL.md size"},
        {"SKILL.md 262145", manifestOf({sized("SKILL.md", 262'145)}), "SKILL.md size"},
        {"SKILL.md 262144", manifestOf({sized("SKILL.md", 262'144)}), "ok"},
        {"file 4194305", manifestOf({root, sized("big", 4'194'305)}), "Invalid file size or digest"},
        {"negative size", manifestOf({root, sized("neg", -1)}), "Invalid file size or digest"},
        {"empty file", manifestOf({root, sized("empty", 0)}), "ok"},
        {"uppercase digest", manifestOf({root, upper}), "Invalid file size or digest"},
        {"63 digits", manifestOf({root, short63}), "Invalid file size or digest"},
        {"over 16 MiB",
         manifestOf({root, sized("a", 4'194'304), sized("b", 4'194'304), sized("c", 4'194'304), sized("d", 4'194'304)}),
         "Bundle limit"},
        {"exactly 16 MiB",
         manifestOf({sized("SKILL.md", 4), sized("a", 4'194'304), sized("b", 4'194'304), sized("c", 4'194'304),
                     sized("d", 4'194'300)}),
         "ok"},
        {"canonical form over 64 KiB", manifestOf(wideFiles), "Bundle limit"},
        {"README.md beside readme.md", manifestOf({sized("README.md", 0), root, sized("readme.md", 0)}),
         "Path collision"},
        {"Docs/a.md beside docs/b.md", manifestOf({sized("Docs/a.md", 0), root, sized("docs/b.md", 0)}),
         "Path collision"},
        {"file beside folder", manifestOf({root, sized("scripts", 0), sized("scripts/run.sh", 0)}), "Path collision"},
        {"same path twice", manifestOf({root, sized("x.md", 0), sized("x.md", 0)}), "Path collision"},
        {"docs/a.md beside docs/b.md", manifestOf({root, sized("docs/a.md", 0), sized("docs/b.md", 0)}), "ok"},
        {"sensitive segment", manifestOf({root, sized("server.KEY", 0)}), "Unsupported or sensitive path"},
        {"9 segments", manifestOf({root, sized("a/b/c/d/e/f/g/h/i", 0)}), "Path limit"},
    };
    for (const auto& c : cases) QVERIFY2(bundleOutcome(c.manifest.validate()) == c.text, c.name);
  }

  void pathRules() {
    struct Case {
      std::string path;
      const char* text;
    };
    const Case cases[] = {
        {std::string(241, 'a'), "Path limit"},
        {"a/b/c/d/e/f/g/h/i", "Path limit"},
        {"a/b/c/d/e/f/g/h", "ok"},
        {"/lead", "Unsupported or sensitive path"},
        {"trail/", "Unsupported or sensitive path"},
        {"a//b", "Unsupported or sensitive path"},
        {"con.txt", "Unsupported or sensitive path"},
        {"aux", "Unsupported or sensitive path"},
        {"COM9", "Unsupported or sensitive path"},
        {".hidden", "Unsupported or sensitive path"},
        {"notes.", "Unsupported or sensitive path"},
        {"a name", "Unsupported or sensitive path"},
        {"node_modules/x", "Unsupported or sensitive path"},
        {"Vendor/x", "Unsupported or sensitive path"},
        {"server.KEY", "Unsupported or sensitive path"},
        {"credentials.json", "Unsupported or sensitive path"},
        {"com0", "ok"},
        {"lpt10", "ok"},
        {"console.md", "ok"},
        {"secrets.yaml", "ok"},
    };
    for (const auto& c : cases) QVERIFY2(bundleOutcome(SyncManifest::validatePath(c.path)) == c.text, c.path.c_str());
  }

  void contentChecks() {
    const std::string invalidUtf8 = "\xff\xfe";
    struct Case {
      const char* name;
      SyncBundle bundle;
      const char* text;
    };
    const Case cases[] = {
        {"one content fewer", {manifestOf({fileOf("SKILL.md", "doc"), fileOf("x", "1")}), {"doc"}}, "Missing bytes"},
        {"same length, other digest", {manifestOf({fileOf("SKILL.md", "doc")}), {"dog"}}, "File digest mismatch"},
        {"other length", {manifestOf({fileOf("SKILL.md", "doc")}), {"docs"}}, "File digest mismatch"},
        {"SKILL.md not UTF-8", {manifestOf({fileOf("SKILL.md", invalidUtf8)}), {invalidUtf8}}, "SKILL.md must be UTF-8"},
        {"other file not UTF-8",
         {manifestOf({fileOf("SKILL.md", "doc"), fileOf("bin", invalidUtf8)}), {"doc", invalidUtf8}},
         "ok"},
        {"manifest refused first", {manifestOf({fileOf("x", "1")}), {}}, "Invalid manifest or missing SKILL.md"},
    };
    for (const auto& c : cases) QVERIFY2(bundleOutcome(c.bundle.validate()) == c.text, c.name);
  }

  void fromFilesSortsAndChecks() {
    auto built = SyncBundle::fromFiles({fileOf("z.sh", "run", true), fileOf("SKILL.md", "doc"), fileOf("a.txt", "a")},
                                       {"run", "doc", "a", "dropped"});
    QVERIFY(built);
    QCOMPARE(built->manifest.files.size(), std::size_t{3});
    QCOMPARE(built->manifest.files[0].path, std::string("SKILL.md"));
    QCOMPARE(built->manifest.files[2].path, std::string("z.sh"));
    QCOMPARE(built->contents, (std::vector<std::string>{"doc", "a", "run"}));
    // The host's own bundle of the same files has the same hash.
    auto host = zevaved_contracts::Bundle::from_files({{"z.sh", "run", true}, {"SKILL.md", "doc"}, {"a.txt", "a"}});
    QVERIFY(host);
    QCOMPARE(built->hash(), host->hash());

    QCOMPARE(SyncBundle::fromFiles({}, {}).error().text, std::string("Invalid manifest or missing SKILL.md"));
    QCOMPARE(SyncBundle::fromFiles({fileOf("SKILL.md", "doc")}, {"dog"}).error().text,
             std::string("File digest mismatch"));

    // The JSON form carries the bytes as base64 and reads back equal.
    const JSONValue json = built->toJSONValue();
    QCOMPARE(json["contents"][2].string(), std::optional<std::string>("cnVu"));
    auto back = SyncBundle::read(json);
    QVERIFY(back && *back == *built);
    auto broken = *json.asObject();
    broken["contents"] = JSONValue::array({"not base64!"});
    QVERIFY(!SyncBundle::read(JSONValue(broken)));
  }
};

RUROZ_TEST(SyncBundleTest)
#include "sync_bundle_test.moc"
