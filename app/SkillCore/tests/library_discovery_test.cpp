// The local discovery summary on fixture homes.
#include <QTemporaryDir>
#include <QTest>

#include "qtest_main.h"
#include "ruroz_skill_core/library_discovery.h"

using ruroz::Library;
using ruroz::LibraryDiscovery;
using ruroz::ScanResult;
using ruroz::Skill;
namespace fs = std::filesystem;

namespace {

Skill copy(std::string name, std::set<std::string> agents, bool managed) {
  Skill s;
  s.file = "/h/" + name + "/SKILL.md";
  s.name = std::move(name);
  s.agents = std::move(agents);
  s.managed = managed;
  return s;
}

}  // namespace

class LibraryDiscoveryTest : public QObject {
  Q_OBJECT

 private slots:
  void emptyHome() {
    QTemporaryDir dir;
    const auto lib = Library::open(dir.path().toStdString(), fs::path("/s"));
    const auto d = LibraryDiscovery::compute(lib, {});
    const LibraryDiscovery expected{{{"Claude", false, 0}, {"Codex", false, 0}}, 0, 0, 0, 0, 0, {}};
    QVERIFY(d == expected);
  }

  void countsAndIssues() {
    QTemporaryDir dir;
    const fs::path home = dir.path().toStdString();
    fs::create_directories(home / ".claude");
    fs::create_directories(home / ".agents");
    fs::create_symlink(home / "deleted", home / ".agents/skills");
    fs::create_symlink(home / "deleted", home / ".codex");  // a dangling link is no configuration
    const auto lib = Library::open(home, home / "s");
    const std::string broken = "Shared library has a broken folder link: " + (home / ".agents/skills").string();
    ScanResult scan{{copy("PDF", {"Claude"}, false), copy(" pdf\n", {"Claude", "Codex"}, false),
                     copy("Tools", {"Claude", "Codex"}, true), copy("x", {}, true)},
                    {"Z warning", broken, "A warning"}};
    const auto d = LibraryDiscovery::compute(lib, scan);
    const LibraryDiscovery expected{
        {{"Claude", true, 3}, {"Codex", false, 2}}, 3, 4, 2, 2, 1, {"A warning", broken, "Z warning"}};
    QVERIFY(d == expected);
  }
};

RUROZ_TEST(LibraryDiscoveryTest)
#include "library_discovery_test.moc"
