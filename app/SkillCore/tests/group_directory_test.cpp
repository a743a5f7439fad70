// The group directory's resources and entries, and the recovery and
// personal-copy reviews.
#include <QTest>
#include <optional>

#include "group_fixtures.h"
#include "qtest_main.h"
#include "record_fixtures.h"
#include "ruroz_skill_core/group_sync/group_directory.h"
#include "ruroz_skill_core/group_sync/group_recovery.h"

using namespace ruroz;

namespace {

using group_test::kCollection;
using group_test::kGroup;
using group_test::key;
using group_test::memberAccount;
using record_test::parsed;

const std::string kDetail = R"({"groupId":"G","version":0,"name":"","description":"","visibility":"Public",)"
                            R"("ownerAttribution":null,"createdAt":"now","extra":1})";

}  // namespace

class GroupDirectoryTest : public QObject {
  Q_OBJECT

 private slots:
  void resourcePaths() {
    // Reading takes any texts: a key made that way is not checked again.
    const auto unchecked = *GroupCollectionKey::read(parsed(R"({"groupID":"G","collectionID":"c d"})"));
    struct Case {
      const char* name;
      GroupDirectoryResource resource;
      std::optional<std::string> path;
    };
    const Case cases[] = {
        {"collections", GroupDirectoryResource::collections(kGroup), "/groups/" + kGroup + "/collections"},
        {"collections, final line feed", GroupDirectoryResource::collections(kGroup + "\n"),
         "/groups/" + kGroup + "\n/collections"},
        {"collections, upper case", GroupDirectoryResource::collections("0B6F8E52-3C1D-4E2A-9F10-1A2B3C4D5E6F"),
         std::nullopt},
        {"collections, braces", GroupDirectoryResource::collections("{" + kGroup + "}"), std::nullopt},
        {"collections, empty", GroupDirectoryResource::collections(""), std::nullopt},
        {"releases", GroupDirectoryResource::releases(key()),
         "/groups/" + kGroup + "/collections/" + kCollection + "/releases"},
        {"releases, unchecked key", GroupDirectoryResource::releases(unchecked), "/groups/G/collections/c d/releases"},
        {"groups", GroupDirectoryResource::groups(), "/groups"},
        {"memberships", GroupDirectoryResource::memberships(), "/account/memberships"},
    };
    for (const auto& c : cases) {
      const auto path = c.resource.path();
      QVERIFY2(path.has_value() == c.path.has_value(), c.name);
      if (path)
        QVERIFY2(*path == *c.path, c.name);
      else
        QVERIFY2(path.error() == SyncFailure::protocolViolation(), c.name);
    }
  }

  void detailForm() {
    // Nothing but the JSON types is checked; the unknown key is ignored.
    const auto detail = GroupDirectoryDetail::read(parsed(kDetail));
    QVERIFY(detail);
    QVERIFY(detail->ownerAttribution.isNull());
    QCOMPARE(detail->visibility, std::string("Public"));
    QCOMPARE(detail->toJSON(), std::string(R"({"groupId":"G","version":0,"name":"","description":"",)"
                                           R"("visibility":"Public","ownerAttribution":null,"createdAt":"now"})"));
    QVERIFY(GroupDirectoryDetail::read(parsed(detail->toJSON())) == *detail);

    auto owned = *detail;
    owned.ownerAttribution = SyncJSON(SyncJSON::Object{{"displayName", "Ana"}, {"profileUrl", nullptr}});
    QVERIFY(GroupDirectoryDetail::read(parsed(owned.toJSON())) == owned);
    QVERIFY(!(owned == *detail));

    const char* refused[] = {
        R"({"groupId":"G","version":0,"name":"","description":"","visibility":"v","createdAt":"now"})",
        R"({"groupId":"G","version":"0","name":"","description":"","visibility":"v","ownerAttribution":null,"createdAt":"now"})",
        R"({"groupId":null,"version":0,"name":"","description":"","visibility":"v","ownerAttribution":null,"createdAt":"now"})",
        R"({"groupId":"G","version":0.5,"name":"","description":"","visibility":"v","ownerAttribution":null,"createdAt":"now"})",
    };
    for (const char* text : refused) QVERIFY2(!GroupDirectoryDetail::read(parsed(text)), text);

    const GroupServiceStatus status{true, false};
    QVERIFY(status.available && !status.resumeRequired);
  }

  void reviews() {
    const SyncBundle bundle{{std::string(SyncManifest::format1), {{"SKILL.md", 3, std::string(64, 'a'), false}}},
                            {"doc"}};
    const GroupReleaseEntry entry{kGroup, kCollection, "notes"};
    const auto copy = GroupPersonalCopyReview::presenting(memberAccount(), key(), entry, bundle, "notes-copy", true,
                                                          "/home/m/Skills/Team/notes");
    QVERIFY(copy.witness().items().empty());
    QVERIFY(copy.account() == memberAccount() && copy.key() == key() && copy.entry() == entry);
    QVERIFY(copy.bundle() == bundle);
    QCOMPARE(copy.destinationName(), std::string("notes-copy"));
    QVERIFY(copy.locallyModified());
    QCOMPARE(copy.source(), std::filesystem::path("/home/m/Skills/Team/notes"));

    const GroupRecoveryReview recovery(memberAccount(), "j1", "/home/m/Skills/Team", {}, {}, "/state/backup",
                                       "/home/m/Preserved", {}, {}, std::nullopt, std::nullopt, "", "", "");
    QVERIFY(recovery.currentFiles().empty() && recovery.restoredFiles().empty());
    QVERIFY(!recovery.currentWitness() && !recovery.backupWitness());
    QCOMPARE(recovery.preservationDirectory(), std::filesystem::path("/home/m/Preserved"));
  }
};

RUROZ_TEST(GroupDirectoryTest)
#include "group_directory_test.moc"
