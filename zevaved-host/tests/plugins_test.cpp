// The plugin and marketplace catalogues as the tools print them, the action
// argument vectors, and the listing and executable-setting methods over the
// stand-in tools.
#include "host_fixture.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_host/plugin_methods.h"
#include "zevaved_host/plugins.h"
#include "zevaved_host/router.h"
#include "zevaved_testsupport/build_paths.h"

namespace zevaved_host::plugins {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using agents::Agent;

// One line per row: what a reader of the catalogue cares about.
std::string describe(const Plugin& p) {
  return p.catalogue_key() + " " + p.name + " v=" + p.version + (p.installed ? " I" : " A") + (p.managed ? "M" : "") +
         (p.enabled ? "E" : "") + " s=" + p.summary + " src=" + p.source + " lp=" + p.local_path +
         " mk=" + p.marketplace() + " t=" + p.marketplace_source_type;
}

std::vector<std::string> catalogue(std::string_view text, Agent agent = Agent::Claude) {
  auto rows = decode_catalogue(text, agent);
  if (!rows) return {rows.error().code + " " + rows.error().message};
  std::vector<std::string> out;
  for (const auto& r : *rows) out.push_back(describe(r));
  return out;
}

TEST(Catalogue, ReadsInstalledOverAvailableAndSkipsWhatItCannotUse) {
  const std::string unfamiliar = "invalid_input The agent returned an unfamiliar plugin list format.";
  std::string deep = R"({"installed":)" + std::string(200, '[') + std::string(200, ']') + "}";
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"[]", {}},
      {"{}", {unfamiliar}},
      {R"({"other":[]})", {unfamiliar}},
      {"5", {unfamiliar}},
      {"[1,", {unfamiliar}},
      {deep, {unfamiliar}},
      {R"({"installed":5})", {}},
      // The installed entry takes the available entry's fields under its own.
      {R"({"installed":[{"id":"formatter@tools","scope":"project","enabled":true}],)"
       R"("available":[{"pluginId":"formatter@tools","description":"Formats","version":"1.2","scope":7}]})",
       {"Claude:formatter@tools:project formatter v=1.2 IME s=Formats src= lp= mk=tools t=",
        "Claude:formatter@tools:user formatter v=1.2 A s=Formats src= lp= mk=tools t="}},
      // An empty pluginId ends the choice; a mistyped one does not.
      {R"([{"pluginId":"","id":"x@m"},{"pluginId":5,"id":"y@m","name":"Why"}])",
       {"Claude:y@m:user Why v= I s= src= lp= mk=m t="}},
      {R"([{"name":"solo"},{"id":"a@b@c","version":"1","version":"2"}])",
       {"Claude:a@b@c:user a v=2 I s= src= lp= mk=c t=", "Claude:solo:user solo v= I s= src= lp= mk= t="}},
      // The first of two rows with the same key stays; another scope is a row of its own.
      {R"([{"id":"p@m","version":"1"},{"id":"p@m","version":"2"},{"id":"p@m","scope":"project"}])",
       {"Claude:p@m:project p v= IM s= src= lp= mk=m t=", "Claude:p@m:user p v=1 I s= src= lp= mk=m t="}},
      {R"({"available":[{"id":"l@m","source":{"source":"local","path":"/x"},"installed":true,)"
       R"("installPolicy":"INSTALLED_BY_DEFAULT","marketplaceSource":{"sourceType":"git"}},)"
       R"({"id":"r@m","source":{"repo":"o/r","url":"https://u"},"installPath":"/p","installed":"yes"}]})",
       {"Claude:l@m:user l v= IM s= src=/x lp=/x mk=m t=git",
        "Claude:r@m:user r v= A s= src=https://u lp=/p mk=m t="}},
      // Installed first whatever the names; then lower-cased names.
      {R"({"available":[{"id":"Gamma@m"},{"id":"beta@m"},{"id":"Zeta@m","installed":true}]})",
       {"Claude:Zeta@m:user Zeta v= I s= src= lp= mk=m t=", "Claude:beta@m:user beta v= A s= src= lp= mk=m t=",
        "Claude:Gamma@m:user Gamma v= A s= src= lp= mk=m t="}},
  };
  for (const auto& c : cases) EXPECT_EQ(catalogue(c.text), c.rows) << c.text;

  auto rows = decode_catalogue(R"([{"id":"lint@tools","enabled":true,"version":"2"}])", Agent::Codex);
  ASSERT_TRUE(rows);
  EXPECT_EQ(json::write((*rows)[0].to_json()),
            R"({"agent":"codex","enabled":true,"id":"Codex:lint@tools:user","installed":true,"localPath":"",)"
            R"("managed":false,"marketplace":"tools","marketplaceSourceType":"","name":"lint",)"
            R"("scope":"user","selector":"lint@tools","source":"","summary":"","version":"2"})");
}

TEST(Catalogue, OrderAndTheRowOfAnAction) {
  Plugin alpha{.selector = "Alpha@m", .name = "Alpha"};
  Plugin beta{.selector = "beta@m", .name = "beta", .installed = true};
  EXPECT_TRUE(catalogue_order(beta, alpha));
  alpha.installed = true;
  EXPECT_TRUE(catalogue_order(alpha, beta));
  Plugin ab{.selector = "ab@m", .name = "ab"};
  Plugin a{.selector = "a@m", .name = "a"};
  EXPECT_TRUE(catalogue_order(a, ab));

  auto rows = decode_catalogue(
      R"({"installed":[{"id":"p@m","scope":"project"}],"available":[{"id":"p@m"},{"id":"q@m","scope":"local"}]})",
      Agent::Claude);
  ASSERT_TRUE(rows);
  EXPECT_EQ(service::find_plugin(*rows, "p@m")->catalogue_key(), "Claude:p@m:user");
  EXPECT_EQ(service::find_plugin(*rows, "q@m")->catalogue_key(), "Claude:q@m:local");
  auto missing = service::find_plugin(*rows, "P@m");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(missing.error().message, "the agent does not list P@m");
}

TEST(Catalogue, MarketplaceLists) {
  const std::string unfamiliar = "invalid_input The agent returned an unfamiliar marketplace list format.";
  auto sources = [](std::string_view text, Agent agent = Agent::Claude) {
    auto rows = decode_sources(text, agent);
    if (!rows) return std::vector<std::string>{rows.error().code + " " + rows.error().message};
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(json::write(r.to_json()));
    return out;
  };
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"{}", {unfamiliar}},
      {R"({"marketplaces":{}})", {unfamiliar}},
      {"nope", {unfamiliar}},
      {R"({"marketplaces":[]})", {}},
      {R"({"marketplaces":[{"name":"b","url":"u","installLocation":"/i","managed":true},{"name":""},{"name":5},7,)"
       R"({"name":"A","marketplaceSource":{"source":"github:o/r"},"repo":"x","root":"/r","managed":"yes"}]})",
       {R"({"agent":"claude","configurable":true,"id":"Claude:A","name":"A","root":"/r","source":"github:o/r"})",
        R"({"agent":"claude","configurable":false,"id":"Claude:b","name":"b","root":"/i","source":"u"})"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sources(c.text), c.rows) << c.text;
  EXPECT_EQ(sources(R"([{"name":"tools","path":"/t"}])", Agent::Codex),
            std::vector<std::string>{
                R"({"agent":"codex","configurable":true,"id":"Codex:tools","name":"tools","root":"","source":"/t"})"});
}

std::string command(const std::expected<PluginCommand, service::RpcError>& r) {
  if (!r) return r.error().code + " " + r.error().message;
  if (const auto* s = std::get_if<CodexSwitch>(&*r)) return "switch " + s->selector + (s->on ? " on" : " off");
  std::string out;
  for (const auto& a : std::get<std::vector<std::string>>(*r)) out += (out.empty() ? "" : " ") + a;
  return out;
}

TEST(Arguments, PluginActions) {
  const std::string managed = "invalid_input " + std::string(MANAGED_OR_PROJECT_TEXT);
  struct Case {
    Agent agent;
    std::string action;
    std::string selector;
    std::string scope;
    bool managed;
    std::string expected;
  };
  const std::string s200 = "a" + std::string(197, 'b') + "@m";
  const Case cases[] = {
      {Agent::Claude, "install", "u@m", "user", false, "plugin install u@m --scope user --json"},
      {Agent::Claude, "enable", "u@m", "user", false, "plugin enable u@m --scope user --json"},
      {Agent::Claude, "disable", "u@m", "user", false, "plugin disable u@m --scope user --json"},
      {Agent::Claude, "update", "u@m", "user", false, "plugin update u@m --scope user --json"},
      {Agent::Claude, "remove", "u@m", "user", false, "plugin uninstall u@m --scope user --json"},
      {Agent::Codex, "install", "u@m", "user", false, "plugin add u@m --json"},
      {Agent::Codex, "update", "u@m", "user", false, "plugin add u@m --json"},
      {Agent::Codex, "remove", "u@m", "user", false, "plugin remove u@m --json"},
      {Agent::Codex, "enable", "u@m", "user", false, "switch u@m on"},
      {Agent::Codex, "disable", "u@m", "user", false, "switch u@m off"},
      {Agent::Claude, "install", s200, "user", false, "plugin install " + s200 + " --scope user --json"},
      {Agent::Claude, "install", s200 + "x", "user", false, managed},
      {Agent::Claude, "install", "u@m", "project", false, managed},
      {Agent::Claude, "install", "u@m", "user", true, managed},
      {Agent::Claude, "Install", "u@m", "project", false, managed},  // the scope is checked first
      {Agent::Claude, "install", "-u@m", "user", false, managed},
      {Agent::Claude, "install", "u p@m", "user", false, managed},
      {Agent::Claude, "install", "", "user", false, managed},
      {Agent::Codex, "Install", "u@m", "user", false,
       "invalid_input action is install, enable, disable, update or remove"},
  };
  for (const auto& c : cases) {
    Plugin row{.selector = c.selector, .scope = c.scope, .agent = c.agent, .managed = c.managed};
    EXPECT_EQ(command(arguments(c.action, row)), c.expected) << c.action << " " << c.selector;
  }
}

TEST(Arguments, MarketplaceActions) {
  const fs::path home = "/home/u/library";
  const std::string enter = "invalid_input Enter a marketplace source or name.";
  const std::string form = "invalid_input Use owner/repository, an HTTPS or SSH Git URL, or a local folder.";
  const std::string unsafe_name = "invalid_input This marketplace name cannot be passed to the agent safely.";
  struct Case {
    Agent agent;
    std::string action;
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {Agent::Claude, "add", " owner/repo \t", "plugin marketplace add owner/repo --scope user --json"},
      {Agent::Codex, "add", "owner/re-po.x@v1.2/rc_1", "plugin marketplace add owner/re-po.x@v1.2/rc_1 --json"},
      {Agent::Codex, "add", "owner/repo@", form},
      {Agent::Codex, "add", "a/b/c", form},
      {Agent::Codex, "add", "word", form},
      {Agent::Codex, "add", "owner/repo@v 1", form},
      {Agent::Codex, "add", "/abs/a/b/c", "plugin marketplace add /abs/a/b/c --json"},
      {Agent::Codex, "add", "./rel@", "plugin marketplace add ./rel@ --json"},
      {Agent::Codex, "add", "~/markets/one", "plugin marketplace add /home/u/library/markets/one --json"},
      {Agent::Codex, "add", "https://any thing;", "plugin marketplace add https://any thing; --json"},
      {Agent::Codex, "add", "git@github.com:o/r.git", "plugin marketplace add git@github.com:o/r.git --json"},
      {Agent::Codex, "add", "ssh://git@host/r.git", "plugin marketplace add ssh://git@host/r.git --json"},
      // A host that ssh would read as an option.
      {Agent::Codex, "add", "ssh://-oProxyCommand=touch%20x/r", form},
      {Agent::Codex, "add", "ssh://git@-oProxyCommand=x/r", form},
      {Agent::Codex, "add", "ssh://[-oProxyCommand=x]/r", form},
      {Agent::Codex, "add", "git@-oProxyCommand=x:r", form},
      {Agent::Claude, "remove", "-tools", enter},
      {Agent::Claude, "add", " -owner/repo", enter},
      {Agent::Claude, "refresh", "  ", enter},
      {Agent::Claude, "remove", "a\nb", enter},
      {Agent::Claude, "remove", std::string("a\0b", 3), enter},
      {Agent::Claude, "Add", "owner/repo", "invalid_input action is add, refresh or remove"},
      {Agent::Claude, "refresh", "my_market-1.x", "plugin marketplace update my_market-1.x --json"},
      {Agent::Codex, "refresh", "my_market-1.x", "plugin marketplace upgrade my_market-1.x --json"},
      {Agent::Codex, "refresh", "my market", unsafe_name},
      {Agent::Codex, "remove", "_tools", unsafe_name},
      {Agent::Codex, "remove", "owner/repo", unsafe_name},
      {Agent::Codex, "remove", "tools", "plugin marketplace remove tools --json"},
  };
  for (const auto& c : cases) {
    auto got = marketplace_arguments(c.action, c.agent, c.value, home);
    std::string text;
    if (!got) text = got.error().code + " " + got.error().message;
    else
      for (const auto& a : *got) text += (text.empty() ? "" : " ") + a;
    EXPECT_EQ(text, c.expected) << c.action << " " << c.value;
  }
}

TEST(Arguments, SafeSourceCharacters) {
  for (std::string_view safe : {"owner/repo.git", "my_market-1", ""}) EXPECT_FALSE(has_unsafe_source_char(safe)) << safe;
  for (std::string_view unsafe : {"a b", "x;y", "caf\xC3\xA9", "a@b"}) EXPECT_TRUE(has_unsafe_source_char(unsafe)) << unsafe;
}

}  // namespace
}  // namespace zevaved_host::plugins

namespace zevaved_host::service {
namespace {

using namespace testing_host;

// The methods over a host whose Claude tool is the stand-in and whose Codex
// tool is nowhere.
class AgentToolMethods : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    fs::create_directories(root / "empty");
    set_env("PATH", (root / "empty").string());
    fs::create_directories(home / ".agent-standin");
  }
  std::expected<json::Value, RpcError> call(std::string_view method, std::string_view params) {
    return route(*shared, method, *json::parse(params));
  }
  std::string claude_choice() {
    return R"({"agent":"claude","path":")" + std::string(ZEVAVED_CLAUDE_STANDIN) + R"("})";
  }
  std::string stored() {
    auto s = shared->lock_state()->sync->engine().setting("agents.executables");
    return *s ? json::write(**s) : "none";
  }
};

TEST_F(AgentToolMethods, SettingAnExecutableIsCheckedStoredAndAnnounced) {
  const std::string codex_missing = R"("codex":{"overridden":false,"path":null})";
  EXPECT_EQ(json::write(*call("agents.executables", "{}")),
            R"({"claude":{"overridden":false,"path":null},)" + codex_missing + "}");
  auto set = call("agents.executable.set", claude_choice());
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(json::write(*set), R"({"claude":{"overridden":true,"path":")" + std::string(ZEVAVED_CLAUDE_STANDIN) +
                                   R"("},)" + codex_missing + "}");
  EXPECT_EQ(published(), (std::vector<std::string>{
                             R"(status.changed {"domains":["plugins"],"reason":"agents.executable.set"})"}));
  const std::string before = stored();

  const fs::path plain = root / "plain";
  testing::write_file(plain, "");
  struct Case {
    std::string params;
    std::string error;
  };
  const Case cases[] = {
      {R"({"agent":"claude","path":")" + root.string() + R"("})", "choose an executable file (an absolute path)"},
      {R"({"agent":"claude","path":")" + plain.string() + R"("})", "choose an executable file (an absolute path)"},
      {R"({"agent":"claude","path":""})", "choose an executable file (an absolute path)"},
      {R"({"agent":"claude","path":"bin/claude"})", "choose an executable file (an absolute path)"},
      {R"({"agent":"claude","path":5})", "path is an absolute path, or null to reset"},
      {R"({"agent":"CLAUDE","path":null})", "agent is claude or codex"},
      {R"({"path":null})", "agent is required"},
  };
  for (const auto& c : cases) {
    auto refused = call("agents.executable.set", c.params);
    ASSERT_FALSE(refused) << c.params;
    EXPECT_EQ(refused.error().code + " " + refused.error().message, "invalid_input " + c.error) << c.params;
  }
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(published().empty());

  // A reset of an agent without a choice still stores and announces.
  ASSERT_TRUE(call("agents.executable.set", R"({"agent":"codex","path":null})"));
  EXPECT_EQ(published().size(), 1u);
  ASSERT_TRUE(call("agents.executable.set", R"({"agent":"Claude"})"));
  EXPECT_EQ(stored(), "{}");
}

TEST_F(AgentToolMethods, ListingsReportAMissingToolAsAnErrorEntry) {
  testing::write_file(home / ".agent-standin/claude.json", R"({"responses":[
      {"args":["plugin","list"],"stdout":"{\"installed\":[{\"id\":\"formatter@tools\",\"version\":\"1.0\"}],\"available\":[{\"pluginId\":\"lint@tools\"}]}"},
      {"args":["plugin","marketplace","list"],"stdout":"[{\"name\":\"tools\",\"repo\":\"o/tools\"}]"}]})");
  // A skill that the Claude plugin brought, and one from Codex's cache of the same plugin.
  for (const char* agent : {".claude", ".codex"}) {
    const fs::path skill = home / agent / "plugins/cache/tools/formatter/1.0/skills/fmt";
    fs::create_directories(skill);
    testing::write_file(skill / "SKILL.md", "---\nname: fmt\ndescription: Formats.\n---\nBody\n");
  }
  ASSERT_TRUE(call("agents.executable.set", claude_choice()));
  (void)published();

  auto plugins = call("plugins.list", "{}");
  ASSERT_TRUE(plugins) << plugins.error().message;
  const std::string codex_error =
      R"([{"agent":"codex","code":"agent_unavailable","message":"Codex CLI wasn't found. Choose its executable in Settings → Import."}])";
  EXPECT_EQ(json::write(*plugins->find("errors")), codex_error);
  const auto& rows = plugins->find("plugins")->as_array();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].find("id")->as_string(), "Claude:formatter@tools:user");
  EXPECT_EQ(json::write(*rows[0].find("skills")),
            R"([{"folder":")" + (home / ".claude/plugins/cache/tools/formatter/1.0/skills/fmt").string() +
                R"(","name":"fmt"}])");
  EXPECT_EQ(json::write(*rows[1].find("skills")), "[]");
  // The reply's keys are in byte order, `skills` among them.
  EXPECT_EQ(json::write(rows[1]), json::write(json::canonical(rows[1])));

  auto markets = call("marketplaces.list", "{}");
  ASSERT_TRUE(markets);
  EXPECT_EQ(json::write(*markets),
            R"({"errors":)" + codex_error +
                R"(,"marketplaces":[{"agent":"claude","configurable":true,"id":"Claude:tools","name":"tools","root":"","source":"o/tools"}]})");
  // Only the named agent's tool runs.
  auto codex_only = call("marketplaces.list", R"({"agent":"Codex"})");
  ASSERT_TRUE(codex_only);
  EXPECT_EQ(json::write(*codex_only), R"({"errors":)" + codex_error + R"(,"marketplaces":[]})");
  EXPECT_EQ(call("plugins.list", R"({"agent":"nobody"})").error().message, "agent is claude or codex");
  // Listings change nothing.
  EXPECT_TRUE(published().empty());
}

}  // namespace
}  // namespace zevaved_host::service
