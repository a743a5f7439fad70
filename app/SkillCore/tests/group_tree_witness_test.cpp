// File-instance texts of real files, links and folders, the normalisation of
// stored texts, and the witness's modes, exclusions and JSON form.
#include <fcntl.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "qtest_main.h"
#include "ruroz_skill_core/group_sync/group_tree_witness.h"

using namespace ruroz;
namespace fs = std::filesystem;
using Items = GroupTreeWitness::Items;

namespace {

std::string typeBits(const std::string& text) { return text.substr(text.rfind(':') + 1); }

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

class GroupTreeWitnessTest : public QObject {
  Q_OBJECT

 private slots:
  void instancesOfLocations() {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    write(root / "SKILL.md", "one");
    fs::create_directory(root / "scripts");
    fs::create_symlink("missing-target", root / "link");

    const auto file = GroupTreeWitness::instance(root / "SKILL.md");
    QVERIFY(file);
    QCOMPARE(typeBits(*file), std::string("32768"));
    QCOMPARE(typeBits(*GroupTreeWitness::instance(root / "scripts")), std::string("16384"));
    // The link itself, though its target does not exist.
    QCOMPARE(typeBits(*GroupTreeWitness::instance(root / "link")), std::string("40960"));
    // A text made from a location is already in its stored form.
    QCOMPARE(*GroupTreeWitness::instance(std::string_view(*file)), *file);

    const auto missing = GroupTreeWitness::instance(root / "absent");
    QVERIFY(!missing && missing.error() == SyncFailure::of(SyncFailure::Kind::unsafeFilesystem));

    // A mode change keeps the text; another file renamed onto the path does not.
    fs::permissions(root / "SKILL.md", fs::perms::owner_exec, fs::perm_options::add);
    QCOMPARE(*GroupTreeWitness::instance(root / "SKILL.md"), *file);
    write(root / "replacement", "one");
    fs::rename(root / "replacement", root / "SKILL.md");
    QVERIFY(*GroupTreeWitness::instance(root / "SKILL.md") != *file);
  }

  void instanceOfStatRecord() {
    // A device whose 32-bit form has the top bit set is written negative; a
    // birth time the file system did not report is 0:0.
    struct statx record {};
    record.stx_mask = STATX_BASIC_STATS;
    record.stx_dev_major = 0;
    record.stx_dev_minor = 0x80000;
    record.stx_ino = 18446744073709551615ULL;
    record.stx_mode = S_IFREG | 0644;
    record.stx_btime = {123, 456, 0};
    QCOMPARE(GroupTreeWitness::instance(record), std::string("-2147483648:18446744073709551615:0:0:32768"));
    record.stx_mask |= STATX_BTIME;
    record.stx_dev_minor = 1;
    record.stx_dev_major = 8;
    QCOMPARE(GroupTreeWitness::instance(record), std::string("2049:18446744073709551615:123:456:32768"));
  }

  void instancesOfTexts() {
    const std::pair<const char*, const char*> cases[] = {
        {"1:2:3:4:33188", "1:2:3:4:32768"},
        {"1::2:3:4:16384", "1:2:3:4:16384"},
        {"-5:2:3:4:40960", "-5:2:3:4:40960"},
        {"1:2:3:4:4294967295", "1:2:3:4:61440"},
        {"1:2:3:4", nullptr},
        {"1:2:3:4:5:6", nullptr},
        {"1:2:3:4:x", nullptr},
        {"1:2:3:4:-1", nullptr},
        {"1:2:3:4:4294967296", nullptr},
        {"", nullptr},
    };
    for (const auto& [text, normal] : cases) {
      const auto result = GroupTreeWitness::instance(std::string_view(text));
      if (normal) {
        QVERIFY2(result && *result == normal, text);
      } else {
        QVERIFY2(!result && result.error() == SyncFailure::of(SyncFailure::Kind::recoveryRequired), text);
      }
    }
  }

  void modesAndExclusions() {
    const GroupTreeWitness one(Items{{"s/SKILL.md", "1:2:3:4:32768"}});
    QVERIFY((one.modes() == std::map<std::string, std::string>{{"s/SKILL.md", "32768"}}));
    QVERIFY(!(one == GroupTreeWitness(Items{{"s/SKILL.md", "1:2:3:5:32768"}})));

    const GroupTreeWitness tree(Items{{"skill-a", "1:1:0:0:16384"},
                                 {"Skill-A/SKILL.md", "1:2:0:0:32768"},
                                 {"skill-ab/x", "1:3:0:0:32768"},
                                 {"other/skill-a", "1:4:0:0:32768"},
                                 {"", "1:5:0:0:16384"},
                                 {"/", "1:6:0:0:16384"}});
    const auto kept = tree.excluding({"skill-a"});
    QVERIFY((kept == GroupTreeWitness(Items{{"skill-ab/x", "1:3:0:0:32768"},
                                       {"other/skill-a", "1:4:0:0:32768"},
                                       {"", "1:5:0:0:16384"},
                                       {"/", "1:6:0:0:16384"}})));
    QVERIFY(tree.excluding({}) == tree);
    QVERIFY(tree.excluding({"a"}) == tree);
  }

  void jsonForm() {
    const GroupTreeWitness tree(Items{{"s/SKILL.md", "1:2:3:4:32768"}});
    QVERIFY(GroupTreeWitness::read(tree.toJSONValue()) == tree);
    QVERIFY(GroupTreeWitness::read(*JSONValue::parse(R"({"items":{}})"))->items().empty());
    for (const char* text : {R"({})", R"({"items":null})", R"({"items":[]})", R"({"items":{"s":1}})"})
      QVERIFY2(!GroupTreeWitness::read(*JSONValue::parse(text)), text);
  }
};

RUROZ_TEST(GroupTreeWitnessTest)
#include "group_tree_witness_test.moc"
