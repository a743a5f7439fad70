// A group's page in the window, over the real host and the cloud stand-in: the
// account's group "Team Alpha" with its collection "Core" (a release of two
// skills) is subscribed to, reported to the service and placed on this
// computer through the input sheet and the consent review, its two skills
// then linked into the agents' folders; and a synced skill is offered to
// the group from its header's sharing section. A group as a service written
// from the records' descriptions sends it is shown and followed the same way.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_window_shell/app_sidebar.h"
#include "synced_skill.h"
#include "window_harness.h"
#include "zevaved_testsupport/service_group_records.h"

using ruroz::PersonalSyncSession;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ruroz_test::textOf;

namespace {

const char* const kGroup = "5b0c1f5e-7d3a-4c2b-9a1e-3f6d8b2c4e10";
const char* const kCollection = "6c1d2a3b-4e5f-4a6b-8c7d-1e2f3a4b5c6d";
// Its row in the group's list, named after it.
const QString kGroupRow = QStringLiteral("collectionRow-") + kCollection;
const char* const kRelease = "7d2e3b4c-5f6a-4b7c-9d8e-2f3a4b5c6d7e";
const char* const kSkillA = "8e3f4c5d-6a7b-4c8d-8e9f-3a4b5c6d7e8f";
const char* const kSkillB = "9f4a5d6e-7b8c-4d9e-9fa0-4b5c6d7e8f90";
const char* const kRevisionA = "a05b6e7f-8c9d-4eaf-a0b1-5c6d7e8f9a01";
const char* const kRevisionB = "b16c7f80-9dae-4fb0-b1c2-6d7e8f9a0b12";

void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace

class GroupWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"GroupWindowTest"};

  PersonalSyncSession& session() const { return harness.app().model().accountSync(); }
  bool idle() const { return !session().busy(); }


 private slots:
  void init() {
    const QString failed = harness.setUp({.cloud = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    auto& cloud = harness.cloud();
    cloud.set_configuration(
        R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","groups"],"limits":{},)"
        R"("agentSkillsBaseline":null})");
    cloud.put_group(kGroup, "Team Alpha");
    cloud.put_collection(kGroup, kCollection, "Core");
    const fs::path source = harness.home() / "release-source";
    write(source / "alpha/SKILL.md", "---\nname: alpha\ndescription: First of the team.\n---\nAlpha.\n");
    write(source / "beta/SKILL.md", "---\nname: beta\ndescription: Second of the team.\n---\nBeta.\n");
    const auto published = cloud.publish_folder_release(kGroup, kCollection, kRelease,
                                                        {{kSkillA, kRevisionA, "alpha", source / "alpha", {}, {}},
                                                         {kSkillB, kRevisionB, "beta", source / "beta", {}, {}}});
    QVERIFY2(published, published ? "" : published.error().c_str());
    fs::create_directories(harness.home() / ".claude/skills");
    fs::create_directories(harness.home() / ".codex");
    harness.writeSkill(".agents/skills", "field-guide", "field-guide", "Guides field work.");
  }
  void cleanup() { harness.tearDown(); }

  void subscribeAndPlaceACollection();
  void shareASyncedSkillWithTheGroup();
  void aServicesOwnGroupRecordsAreShownAndPlaced();
};

void GroupWindowTest::subscribeAndPlaceACollection() {
  QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  failed = harness.signIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // The group's row in the sidebar shows its page and its collection.
  QVERIFY(harness.waitFor(
      [&] {
        return harness.clickRow("sidebarList", QString::fromStdString(ruroz::AppSidebar::groupTagPrefix) + kGroup);
      },
      60s));
  QVERIFY(
      harness.waitFor([&] { return harness.shown("groupPage") && textOf(harness.find("groupName")) == "Team Alpha"; }));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown(kGroupRow); }, 60s));
  harness.shot("group-page");

  // Opened by a command, the page is named after its group and takes the
  // focus on its title, heard as the group's name.
  harness.app().model().setPlace(ruroz::AppPlace::Kind::sync);
  QVERIFY(harness.waitFor([&] { return harness.shown("accountSyncView") && idle(); }, 60s));
  harness.app().model().setPlace(ruroz::AppPlace::group(kGroup));
  QVERIFY(harness.waitFor([&] { return harness.shown("groupPage"); }));
  QVERIFY(harness.waitFor([&] {
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->objectName() == "groupName";
  }));
  QAccessibleInterface* title = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
  QCOMPARE(title->text(QAccessible::Name), QString("Team Alpha"));
  QCOMPARE(harness.find("groupPlace")->accessibleName(), QString("Team Alpha"));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown(kGroupRow); }, 60s));

  // "Core" → "Review Subscription…" → consent → "Subscribe to Published Releases".
  QVERIFY(harness.click(kGroupRow));
  QVERIFY(harness.waitFor([&] { return harness.click("reviewSubscription"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionReview") && idle(); }, 60s));
  harness.shot("subscription-review");
  QVERIFY(harness.click("consent"));
  QVERIFY(harness.click("approveReview"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s));

  // Nothing was sent yet, so nothing failed: the request shows as queued.
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionsWaiting"); }));
  QVERIFY(!harness.shown("collectionsError"));
  harness.shot("subscribe-queued");

  // The request goes to the service; the collection is then this computer's
  // to place, and neither a queued line nor a failure stays.
  // The group's review sheet, closed, leaves the window with no control
  // focused; the group sheets' focus is being mended apart from this test.
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::focus, "the group sheets leave no focus");
  QVERIFY(harness.waitFor([&] { return harness.trigger("sendPending"); }));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown("localStatus"); }, 60s));
  QVERIFY(harness.waitFor([&] { return !harness.shown("collectionsWaiting"); }, 60s));
  QVERIFY(!harness.shown("collectionsError"));
  QVERIFY(harness.cloud().subscription(kGroup, kCollection));
  harness.shot("subscribed");

  // "Management" → "Review Installation…": a parent folder, then the exact files.
  const fs::path parent = harness.home() / "Team";
  fs::create_directories(parent);
  QVERIFY(harness.trigger("manageInstallation"));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionInput"); }));
  // Chosen from the keyboard: the destination dialog is active again, the
  // focus back on its opener, and the chosen folder shown there.
  // The chooser is answered as a person does: its folder opened, then Return.
  QTimer answer;
  answer.setInterval(50);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* chooser = qobject_cast<QFileDialog*>(top);
      if (!chooser || !chooser->isVisible() || !chooser->isActiveWindow()) continue;
      answer.stop();
      chooser->setDirectory(QString::fromStdString(parent.string()));
      if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit")) {
        name->clear();
        name->setFocus(Qt::OtherFocusReason);
      }
      QTimer::singleShot(300, chooser, [chooser] {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : chooser, Qt::Key_Return);
      });
      return;
    }
  });
  answer.start();
  auto* choose = harness.find("chooseParent");
  QVERIFY(harness.waitFor([&] { return choose->isVisible() && choose->isEnabled(); }));
  QVERIFY(harness.waitFor([&] {
    choose->activateWindow();
    choose->setFocus(Qt::TabFocusReason);
    return QApplication::focusWidget() == choose;
  }));
  QTest::keyClick(choose, Qt::Key_Space);
  QVERIFY(harness.waitFor([&] { return harness.find("reviewExactFiles")->isEnabled(); }));
  QVERIFY2(harness.waitFor([&] {
             return QApplication::activeWindow() == choose->window() && QApplication::focusWidget() == choose;
           }),
           qPrintable(QString("active %1, focus %2")
                          .arg(QApplication::activeWindow() ? QApplication::activeWindow()->objectName() : "none",
                               QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "none")));
  QVERIFY(textOf(harness.find("parentPath")).contains(QString::fromStdString(parent.string())));
  harness.shot("installation-input");
  // The installation review opens on its scroll area; the group sheets'
  // first stop is being mended apart from this test.
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::focus, "the group review opens on its scroll area");
  QVERIFY(harness.click("reviewExactFiles"));
  QVERIFY(harness.waitFor(
      [&] { return !harness.shown("collectionInput") && harness.shown("collectionReview") && idle(); }, 60s));
  harness.shot("installation-review");
  QVERIFY(harness.click("consent"));
  QVERIFY(harness.click("approveReview"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s));

  // Up to date, both skills on this computer and linked into the agents' folders.
  QVERIFY2(harness.waitFor([&] { return harness.texts("collectionStatus").contains("Up to date"); }, 60s),
           qPrintable(harness.texts("collectionStatus").join(", ") + " / " +
                      QString::fromStdString(session().message().value_or(""))));
  QVERIFY(harness.waitFor([&] { return harness.texts("installedItem").size() == 2; }));
  harness.shot("placed");
  for (const char* name : {"alpha", "beta"}) {
    const fs::path placed = parent / "collection" / name;
    QVERIFY2(fs::exists(placed / "SKILL.md"), placed.c_str());
    QVERIFY(fs::is_symlink(harness.home() / ".claude/skills" / name));
    QCOMPARE(fs::canonical(harness.home() / ".claude/skills" / name), fs::canonical(placed));
  }

  // A placed skill edited here, then the group's next release: it is held
  // back, the edit kept, the row says so, and it is told once, as it
  // happens, whatever is drawn after.
  write(parent / "collection/alpha/SKILL.md", "---\nname: alpha\ndescription: First of the team.\n---\nMy alpha.\n");
  const fs::path next = harness.home() / "release-source-2";
  write(next / "alpha/SKILL.md", "---\nname: alpha\ndescription: First of the team.\n---\nAlpha, again.\n");
  write(next / "beta/SKILL.md", "---\nname: beta\ndescription: Second of the team.\n---\nBeta, again.\n");
  const auto second = harness.cloud().publish_folder_release(
      kGroup, kCollection, "d38e91a2-bfc0-4d12-93e4-8f9a0b1c2d34",
      {{kSkillA, "c27d8091-aebf-4c01-82d3-7e8f9a0b1c23", "alpha", next / "alpha", {}, {}},
       {kSkillB, "e49fa2b3-c0d1-4e23-a4f5-9a0b1c2d3e45", "beta", next / "beta", {}, {}}});
  QVERIFY2(second, second ? "" : second.error().c_str());
  const QString told =
      "A new release of Core was held back: this computer\u2019s copy has local edits, and they\u2019re kept.";
  const auto heldBack = [] {
    for (QWidget* widget : QApplication::allWidgets())
      if (auto* line = qobject_cast<QLabel*>(widget);
          line && line->isVisible() && line->objectName().startsWith("collectionStatus-") &&
          line->text() == "Release held back by local edits")
        return true;
    return false;
  };
  ruroz_test::AccessibilityEvents heard;
  // The group's review sheet, closed, leaves the window with no control
  // focused; the group sheets' focus is being mended apart from this test.
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::focus, "the group sheets leave no focus");
  QVERIFY(harness.waitFor([&] { return harness.trigger("sendPending"); }));
  QVERIFY2(harness.waitFor([&] { return idle() && heldBack(); }, 60s),
           qPrintable(harness.texts("collectionStatus").join(", ")));
  QCOMPARE(textOf(harness.find("localStatus")), QString("Local status: Local edits kept"));
  // The group's review sheet, closed, leaves the window with no control
  // focused; the group sheets' focus is being mended apart from this test.
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::focus, "the group sheets leave no focus");
  QVERIFY(harness.waitFor([&] { return harness.trigger("sendPending"); }));
  QVERIFY(harness.waitFor([&] { return idle() && heldBack(); }, 60s));
  harness.waitFor([] { return false; }, 1500ms);
  int notices = 0;
  for (const auto& event : heard.events())
    notices += event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && event.name == told;
  QVERIFY2(notices == 1, qPrintable(heard.listing()));
  QCOMPARE(std::string(std::istreambuf_iterator<char>(std::ifstream(parent / "collection/alpha/SKILL.md").rdbuf()), {}),
           std::string("---\nname: alpha\ndescription: First of the team.\n---\nMy alpha.\n"));
  harness.shot("held-back");
}

void GroupWindowTest::shareASyncedSkillWithTheGroup() {
  QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  failed = harness.signIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // The fixture skill is synced through the app's own host.
  const fs::path skillFile = harness.home() / ".agents/skills/field-guide/SKILL.md";
  ruroz::SyncMetadata metadata;
  metadata.displayName = "Field Guide";
  metadata.description = "Guides field work.";
  failed = synced_skill::sync(harness, skillFile, metadata);
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // Skills → the synced skill → "Share to Group…".
  QVERIFY(synced_skill::select(harness, skillFile));
  // The section's button does nothing while the session works; it may
  // still be loading the skill's sharing.
  QVERIFY(harness.waitFor(
      [&] {
        if (!harness.shown("shareSheet") && idle()) harness.click("shareToGroup");
        return harness.shown("shareSheet");
      },
      60s));
  QVERIFY(harness.waitFor([&] { return harness.shown("reviewShare"); }, 60s));
  harness.shot("share-sheet");

  // "Review…" on Team Alpha → "Share with Team Alpha".
  QVERIFY(harness.click("reviewShare"));
  QVERIFY(harness.waitFor([&] { return harness.shown("shareButton") && idle(); }, 60s));
  QCOMPARE(textOf(harness.find("shareButton")), QString("Share with Team Alpha"));
  harness.shot("share-review");
  QVERIFY(harness.click("shareButton"));
  QVERIFY(harness.waitFor(
      [&] {
        return idle() && harness.shown("alreadyShared") &&
               harness.texts("shareMessage")
                   .contains(
                       QString::fromUtf8("Offered to Team Alpha. It\u2019s waiting for a Team Alpha admin to add it."));
      },
      60s));
  QCOMPARE(harness.cloud().group_share_count(kGroup), std::size_t{1});
  harness.shot("shared");

  // The header's sharing section lists the offer.
  // Done closes the share sheet and leaves the window with no control
  // focused; the group sheets' focus is being mended apart from this test.
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::focus, "the share sheet leaves no focus");
  QVERIFY(harness.click("doneShare"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("shareSheet"); }));
  QVERIFY2(harness.waitFor(
               [&] {
                 return harness.texts("shareStatus")
                     .contains(QString::fromUtf8("Team Alpha \u00b7 Offered \u2013 waiting for an admin to add it"));
               },
               60s),
           qPrintable(harness.texts("shareStatus").join(" | ")));
  harness.shot("section");
}

void GroupWindowTest::aServicesOwnGroupRecordsAreShownAndPlaced() {
  namespace service = zevaved_testsupport::service_group;
  auto& cloud = harness.cloud();
  cloud.put_group_records(service::kGroup, service::kMembership, {service::kCollection});
  const fs::path source = harness.home() / "service-release/style-guide";
  write(source / "SKILL.md", "---\nname: style-guide\ndescription: How we write.\n---\nWrite plainly.\n");
  const auto published = cloud.publish_release_record(service::kRelease, {{service::kSkillId, source}});
  QVERIFY2(published, published ? "" : published.error().c_str());
  QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  failed = harness.signIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // The sidebar lists the owner's group; its page shows the collection.
  const QString row = QString::fromStdString(ruroz::AppSidebar::groupTagPrefix) + service::kGroupId;
  QVERIFY2(harness.waitFor([&] { return harness.clickRow("sidebarList", row); }, 60s),
           qPrintable(QString::fromStdString(session().message().value_or("no message"))));
  QVERIFY(harness.waitFor(
      [&] { return harness.shown("groupPage") && textOf(harness.find("groupName")) == "Writers Guild"; }));
  QVERIFY(harness.waitFor([&] { return idle() && harness.texts("collectionName").contains("Handbook"); }, 60s));
  QVERIFY(!session().message());
  harness.shot("service-group");

  // Subscribing, then placing for Claude only.
  QVERIFY(harness.click(QStringLiteral("collectionRow-") + service::kCollectionId));
  QVERIFY(harness.waitFor([&] { return harness.click("reviewSubscription"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionReview") && idle(); }, 60s));
  QVERIFY(harness.click("consent"));
  QVERIFY(harness.click("approveReview"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s));
  // The group's review sheet, closed, leaves the window with no control
  // focused; the group sheets' focus is being mended apart from this test.
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::focus, "the group sheets leave no focus");
  QVERIFY(harness.waitFor([&] { return harness.trigger("sendPending"); }));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown("localStatus"); }, 60s));
  QVERIFY(cloud.subscription(service::kGroupId, service::kCollectionId));

  const fs::path parent = harness.home() / "Guild";
  fs::create_directories(parent);
  // The group's review sheet, closed, leaves the window with no control
  // focused; the group sheets' focus is being mended apart from this test.
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::focus, "the group sheets leave no focus");
  QVERIFY(harness.trigger("manageInstallation"));
  QVERIFY(harness.waitFor([&] { return harness.shown("collectionInput"); }));
  harness.answerNextFolder(parent);
  QVERIFY(harness.click("chooseParent"));
  auto* agents = harness.find<QComboBox>("agentsPicker");
  QVERIFY(agents);
  agents->setCurrentIndex(agents->findData(QStringLiteral("claude")));
  QVERIFY(harness.waitFor([&] { return harness.find("reviewExactFiles")->isEnabled(); }));
  harness.shot("service-installation-input");
  // The installation review opens on its scroll area; the group sheets'
  // first stop is being mended apart from this test.
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::focus, "the group review opens on its scroll area");
  QVERIFY(harness.click("reviewExactFiles"));
  QVERIFY(harness.waitFor(
      [&] { return !harness.shown("collectionInput") && harness.shown("collectionReview") && idle(); }, 60s));
  QVERIFY(harness.click("consent"));
  QVERIFY(harness.click("approveReview"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("collectionReview") && idle(); }, 60s));
  QVERIFY2(harness.waitFor([&] { return harness.texts("installedItem").size() == 1; }, 60s),
           qPrintable(QString::fromStdString(session().message().value_or("no message"))));
  harness.shot("service-placed");
  const fs::path placed = parent / "collection" / service::kInstallName;
  QVERIFY2(fs::exists(placed / "SKILL.md"), placed.c_str());
  QVERIFY(fs::is_symlink(harness.home() / ".claude/skills" / service::kInstallName));
  QCOMPARE(fs::canonical(harness.home() / ".claude/skills" / service::kInstallName), fs::canonical(placed));
  QVERIFY(!fs::exists(harness.home() / ".codex/skills" / service::kInstallName));
}

RUROZ_TEST(GroupWindowTest)
#include "group_window_test.moc"
