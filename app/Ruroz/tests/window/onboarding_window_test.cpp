// The first start in the window, over the real host: the welcome finds the
// skills of a fixture home and leads into the library; Quick Access finds a
// skill by a word and opens it; "Move Skill Files…" moves an agent's skill
// into the shared folder, leaving a link; Help opens the guide.
#include <QTest>
#include <filesystem>

#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "window_harness.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ruroz_test::textOf;

class OnboardingWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"OnboardingWindowTest"};

  // The listed skill of this folder name, if any.
  std::optional<ruroz::Skill> skill(const std::string& name) const {
    for (const auto& s : harness.app().model().skills())
      if (s.folder().filename() == name) return s;
    return std::nullopt;
  }

 private slots:
  void init() {
    const QString failed = harness.setUp({.welcome = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    fs::create_directories(harness.home() / ".codex");
    harness.writeSkill(".claude/skills", "code-review", "code-review", "Reviews code before it lands.");
    harness.writeSkill(".agents/skills", "release-notes", "release-notes", "Writes the release notes.");
  }
  void cleanup() { harness.tearDown(); }

  void welcomeQuickAccessMoveAndGuide();
};

void OnboardingWindowTest::welcomeQuickAccessMoveAndGuide() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();

  // The welcome fills the window while the host reads the agents' folders,
  // then shows what it found.
  QVERIFY(harness.waitFor([&] { return harness.shown("onboardingView"); }));
  if (harness.shown("findingBlock")) harness.shot("finding");
  QVERIFY(harness.waitFor([&] { return harness.shown("findings"); }, 60s));
  QVERIFY(harness.waitFor([&] { return harness.find("primary")->isEnabled(); }));
  QCOMPARE(textOf(harness.find("primary")), QString("Show me my skills"));
  harness.shot("findings");

  // "Show me my skills": the library, its first skill of the user's own selected.
  QVERIFY(harness.click("primary"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("onboardingView"); }, 60s));
  QVERIFY(harness.waitFor([&] { return model.selected().has_value(); }, 60s));
  QVERIFY(!model.selected()->managed);
  QVERIFY(model.features().completedOnboarding);
  harness.shot("library");

  // Ctrl+K, a word, Return: that skill's detail.
  harness.press(QKeySequence(QStringLiteral("Ctrl+K")));
  QVERIFY(harness.waitFor([&] { return harness.shown("quickAccess"); }));
  QVERIFY(harness.type("quickSearch", "release"));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("resultCount")) == "1 skill"; }));
  harness.shot("quick-access");
  harness.press(QKeySequence(Qt::Key_Return));
  QVERIFY(harness.waitFor([&] { return !harness.shown("quickAccess"); }));
  QVERIFY(harness.waitFor([&] { return model.selected() && model.selected()->folder().filename() == "release-notes"; },
                          60s));
  harness.shot("quick-access-opened");

  // The Claude skill: "Move Skill Files…" → "Move": into the shared folder,
  // a link left where it was.
  const auto review = skill("code-review");
  QVERIFY(review);
  model.select(review->id());
  QVERIFY(harness.waitFor([&] { return model.selected() && model.selected()->id() == review->id(); }));
  QVERIFY(harness.waitFor([&] { return harness.chooseMenuItem("skillActions", "Move Skill Files\u2026"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("organiseSkill"); }));
  harness.shot("organise");
  QVERIFY(harness.waitFor([&] { return harness.click("move"); }));
  QVERIFY2(harness.waitFor([&] { return !harness.shown("organiseSkill"); }, 60s),
           qPrintable(harness.texts("organiseError").join(", ")));
  const fs::path moved = harness.home() / ".agents/skills/code-review/SKILL.md";
  QVERIFY(fs::exists(moved));
  QVERIFY(fs::is_symlink(harness.home() / ".claude/skills/code-review"));
  QVERIFY(harness.waitFor([&] { return model.selected() && model.selected()->file == moved; }, 60s));
  harness.shot("moved");

  // Help → "How Zevaved works…": the guide, closed by Escape.
  QVERIFY(harness.trigger("guideAction"));
  QVERIFY(harness.waitFor([&] { return harness.shown("guide"); }));
  harness.shot("guide");
  harness.press(QKeySequence(Qt::Key_Escape));
  QVERIFY(harness.waitFor([&] { return !harness.shown("guide"); }));
}

RUROZ_TEST(OnboardingWindowTest)
#include "onboarding_window_test.moc"
