// The hosted-skill app link: written, read back, and refused by kind.
#include <QTest>

#include "qtest_main.h"
#include "ruroz_skill_core/hosted/hosted_skill_link.h"

using namespace ruroz;

namespace {

const std::string publication = "0f8e2b1c-5d3a-4b6e-9c7d-1a2b3c4d5e6f";
const std::string release = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
const std::string prefix = "zevaved://hosted-skill?";

}  // namespace

class HostedLinkTest : public QObject {
  Q_OBJECT
 private slots:
  void roundTrip() {
    const auto link = HostedSkillLink::make(publication, release);
    QVERIFY(link);
    QCOMPARE(link->url(), prefix + "v=1&publicationId=" + publication + "&releaseId=" + release);
    QCOMPARE(link->url().size(), 124u);
    QCOMPARE(link->id(), publication + "/" + release);
    const std::string v = "v=1", p = "publicationId=" + publication, r = "releaseId=" + release;
    for (const std::string& query : {v + "&" + p + "&" + r, r + "&" + v + "&" + p, p + "&" + r + "&" + v}) {
      const auto parsed = HostedSkillLink::parse(prefix + query);
      QVERIFY2(parsed && *parsed == *link, query.c_str());
    }
  }

  void refusals() {
    const std::string ids = "&publicationId=" + publication + "&releaseId=" + release;
    const std::string good = prefix + "v=1" + ids;
    std::string long257 = good + "&x=";
    long257.resize(257, 'a');
    struct Case {
      const char* name;
      std::string address;
      bool linkText;  // else protocolViolation
    };
    const Case cases[] = {
        {"version 2", prefix + "v=2" + ids, true},
        {"version with a leading zero", prefix + "v=01" + ids, true},
        {"version twice", prefix + "v=1&v=1&publicationId=" + publication, true},
        {"version without a value", prefix + "v" + ids, true},
        {"extra item", good + "&utm_source=mail", true},
        {"missing release", prefix + "v=1&publicationId=" + publication, true},
        {"name in another case", prefix + "v=1&publicationID=" + publication + "&releaseId=" + release, true},
        {"publication without \"=\"", prefix + "v=1&publicationId&releaseId=" + release, true},
        {"trailing &", good + "&", true},
        {"empty piece", prefix + "v=1&&publicationId=" + publication + "&releaseId=" + release, true},
        {"fragment", good + "#top", true},
        {"empty fragment", good + "#", true},
        {"percent-encoded id", prefix + "v=1&publicationId=%30" + publication.substr(1) + "&releaseId=" + release,
         true},
        {"percent-encoded name", prefix + "v=1&publication%49d=" + publication + "&releaseId=" + release, true},
        {"port", "zevaved://hosted-skill:8080?v=1" + ids, true},
        {"empty port", "zevaved://hosted-skill:?v=1" + ids, true},
        {"user", "zevaved://me@hosted-skill?v=1" + ids, true},
        {"path", "zevaved://hosted-skill/?v=1" + ids, true},
        {"other scheme", "https://hosted-skill?v=1" + ids, true},
        {"scheme in capitals", "ZEVAVED://hosted-skill?v=1" + ids, true},
        {"host in capitals", "zevaved://Hosted-Skill?v=1" + ids, true},
        {"other host", "zevaved://hosted-skills?v=1" + ids, true},
        {"no query", "zevaved://hosted-skill", true},
        {"257 bytes", long257, true},
        {"not an address", "hosted skill", true},
        {"empty publication id", prefix + "v=1&publicationId=&releaseId=" + release, false},
        {"upper-case ids", prefix + "v=1&publicationId=0F8E2B1C-5D3A-4B6E-9C7D-1A2B3C4D5E6F&releaseId=" + release,
         false},
        {"version 6 release id",
         prefix + "v=1&publicationId=" + publication + "&releaseId=7a6b5c4d-3e2f-6a1b-8c9d-0e1f2a3b4c5d", false},
    };
    for (const auto& c : cases) {
      const auto parsed = HostedSkillLink::parse(c.address);
      QVERIFY2(!parsed, c.name);
      if (c.linkText) {
        const auto* error = std::get_if<LibraryError>(&parsed.error());
        QVERIFY2(error && error->message == "This hosted skill link is not supported.", c.name);
      } else {
        const auto* error = std::get_if<SyncFailure>(&parsed.error());
        QVERIFY2(error && *error == SyncFailure::protocolViolation(), c.name);
      }
    }
    QVERIFY(HostedSkillLink::parse(good));
  }

  void makingAndInert() {
    QCOMPARE(HostedSkillLink::make("", release).error(), SyncFailure::protocolViolation());
    QCOMPARE(HostedSkillLink::make(publication, "{" + release + "}").error(), SyncFailure::protocolViolation());
    const auto inert = HostedSkillLink::inert();
    QCOMPARE(inert.publicationID(), std::string("00000000-0000-4000-8000-000000000000"));
    QCOMPARE(inert.releaseID(), inert.publicationID());
    QCOMPARE(*HostedSkillLink::parse(inert.url()), inert);
  }
};

RUROZ_TEST(HostedLinkTest)
#include "hosted_link_test.moc"
