// Shared-skill links: the one form that parses, and everything around it
// that is refused with the one message.
#include "ruroz_skill_core/community/shared_skill_link.h"

#include <QTest>

#include "qtest_main.h"
#include "ruroz_skill_core/build_environment.h"

using ruroz::SharedSkillLink;

namespace {

const std::string kLinkRepository = "https://github.com/o/r";

std::string link(const std::string& repository, const std::string& folder, const std::string& ref) {
  return "zevaved://skill?v=1&repository=" + repository + "&folder=" + folder + "&ref=" + ref;
}

}  // namespace

class SharedSkillLinkTest : public QObject {
  Q_OBJECT

 private slots:
  void parsing() {
    const std::string good = link(kLinkRepository, "skills/a", "main");
    struct Case {
      const char* name;
      std::string url;
      std::optional<SharedSkillLink> expected;
    };
    const SharedSkillLink base{kLinkRepository, "skills/a", "main"};
    const std::string hex40(40, 'a');
    const std::string query = "v=1&repository=" + kLinkRepository + "&folder=skills/a&ref=main";
    const Case cases[] = {
        {"plain", good, base},
        {"any order", "zevaved://skill?ref=main&folder=skills/a&v=1&repository=" + kLinkRepository, base},
        {"encoded values", "zevaved://skill?v=1&repository=https%3A%2F%2Fgithub.com%2Fo%2Fr&folder=skills%2Fa&ref=main",
         base},
        {"empty folder is the root", link(kLinkRepository, "", "main"), SharedSkillLink{kLinkRepository, "", "main"}},
        {"fifth item", good + "&x=1", std::nullopt},
        {"repeated ref", good + "&ref=main", std::nullopt},
        {"missing folder", "zevaved://skill?v=1&repository=" + kLinkRepository + "&ref=main", std::nullopt},
        {"repeated ref for the folder", "zevaved://skill?v=1&repository=" + kLinkRepository + "&ref=a&ref=b",
         std::nullopt},
        {"v 2", "zevaved://skill?v=2&repository=" + kLinkRepository + "&folder=a&ref=main", std::nullopt},
        {"v without value", "zevaved://skill?v&repository=" + kLinkRepository + "&folder=a&ref=main", std::nullopt},
        {"folder without value", "zevaved://skill?v=1&repository=" + kLinkRepository + "&folder&ref=main",
         std::nullopt},
        {"repository ends in /", link(kLinkRepository + "/", "a", "main"), std::nullopt},
        {"repository ends in .git", link(kLinkRepository + ".git", "a", "main"), std::nullopt},
        {"plain http", link("http://github.com/o/r", "a", "main"), std::nullopt},
        {"dot in owner", link("https://github.com/o.x/r", "a", "main"), std::nullopt},
        {"name .", link("https://github.com/o/.", "a", "main"), std::nullopt},
        {"name ..", link("https://github.com/o/..", "a", "main"), std::nullopt},
        {"another host", link("https://gitlab.com/o/r", "a", "main"), std::nullopt},
        {"line break after the name", link(kLinkRepository + "%0A", "a", "main"), std::nullopt},
        {"below the repository", link(kLinkRepository + "/tree", "a", "main"), std::nullopt},
        {"two components", link(kLinkRepository, "a/b", "main"), SharedSkillLink{kLinkRepository, "a/b", "main"}},
        {"dot-dot component", link(kLinkRepository, "a/../b", "main"), std::nullopt},
        {"dot component", link(kLinkRepository, "./b", "main"), std::nullopt},
        {"leading /", link(kLinkRepository, "/a", "main"), std::nullopt},
        {"trailing /", link(kLinkRepository, "a/", "main"), std::nullopt},
        {"doubled /", link(kLinkRepository, "a//b", "main"), std::nullopt},
        {"space in a component", link(kLinkRepository, "a%20b", "main"), std::nullopt},
        {"folder of 1,024 bytes", link(kLinkRepository, std::string(1024, 'f'), "main"),
         SharedSkillLink{kLinkRepository, std::string(1024, 'f'), "main"}},
        {"folder of 1,025 bytes", link(kLinkRepository, std::string(1025, 'f'), "main"), std::nullopt},
        {"version tag", link(kLinkRepository, "a", "v1.2.3"), SharedSkillLink{kLinkRepository, "a", "v1.2.3"}},
        {"commit", link(kLinkRepository, "a", hex40), SharedSkillLink{kLinkRepository, "a", hex40}},
        {"ref of 128", link(kLinkRepository, "a", std::string(128, 'r')),
         SharedSkillLink{kLinkRepository, "a", std::string(128, 'r')}},
        {"ref of 129", link(kLinkRepository, "a", std::string(129, 'r')), std::nullopt},
        {"ref with /", link(kLinkRepository, "a", "feature/x"), std::nullopt},
        {"ref starting with -", link(kLinkRepository, "a", "-x"), std::nullopt},
        {"ref with ..", link(kLinkRepository, "a", "a..b"), std::nullopt},
        {"empty ref", link(kLinkRepository, "a", ""), std::nullopt},
        {"path after the host", "zevaved://skill/x?" + query, std::nullopt},
        {"port", "zevaved://skill:80?" + query, std::nullopt},
        {"user", "zevaved://me@skill?" + query, std::nullopt},
        {"fragment", good + "#top", std::nullopt},
        {"empty fragment", good + "#", std::nullopt},
        {"scheme in capitals", "ZEVAVED://skill?" + query, std::nullopt},
        {"host in capitals", "zevaved://Skill?" + query, std::nullopt},
        {"no host", "zevaved:skill?" + query, std::nullopt},
        {"hosted skill", "zevaved://hosted-skill?" + query, std::nullopt},
        {"no query", "zevaved://skill", std::nullopt},
        {"not a URL", "zevaved://skill?v=1&repository=" + kLinkRepository + "&folder=a b&ref=main", std::nullopt},
        {"bad escape", "zevaved://skill?v=1&repository=" + kLinkRepository + "&folder=a%2&ref=main", std::nullopt},
    };
    const std::string refusal = SharedSkillLink::refusal();
    for (const auto& c : cases) {
      auto parsed = SharedSkillLink::fromURL(c.url);
      if (c.expected) {
        QVERIFY2(parsed, c.name);
        QVERIFY2(*parsed == *c.expected, c.name);
      } else {
        QVERIFY2(!parsed, c.name);
        QVERIFY2(parsed.error().message == refusal, c.name);
      }
    }
    const auto host = ruroz::MacBuildEnvironment(ruroz::MacBuildEnvironment::production).host();
    QCOMPARE(refusal, "This skill link isn’t supported. Open its publisher’s SKILL.md on " + host + " and try again.");
  }

  void lengthLimit() {
    // The repository name is the one part without a length limit of its own.
    const std::string shortest = link(kLinkRepository, "a", "main");
    const std::string name(4096 - shortest.size(), 'r');
    const std::string at = link(kLinkRepository + name, "a", "main");
    QCOMPARE(at.size(), 4096u);
    QVERIFY(SharedSkillLink::fromURL(at));
    QVERIFY(!SharedSkillLink::fromURL(link(kLinkRepository + name + "r", "a", "main")));
  }

  void identity() {
    const auto a = SharedSkillLink::fromURL(link(kLinkRepository, "skills/a", "main")).value();
    const auto b =
        SharedSkillLink::fromURL("zevaved://skill?ref=main&folder=skills/a&v=1&repository=" + kLinkRepository).value();
    QVERIFY(a == b);
    QCOMPARE(a.id(), b.id());
    QCOMPARE(a.id(), kLinkRepository + "/skills/a@main");
    QCOMPARE((SharedSkillLink{kLinkRepository, "", "v1"}).id(), kLinkRepository + "/@v1");
    // Unchecked values are kept as given.
    QCOMPARE((SharedSkillLink{"x", "../y", "-z"}).folder, std::string("../y"));
  }
};

RUROZ_TEST(SharedSkillLinkTest)
#include "shared_skill_link_test.moc"
