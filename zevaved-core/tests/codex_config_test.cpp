#include <gtest/gtest.h>

#include "temp_dir.h"
#include "zevaved_core/agents/codex_config.h"

namespace zevaved_core::manage {
namespace {

namespace fs = std::filesystem;
using ops::codex_plugin_enabled;
using ops::set_codex_plugin_entry;
using setup::edit_codex_config;

// The home folder of these tests does not exist, so entry paths resolve to
// themselves and the results do not depend on the machine.
const fs::path kHome = "/h";
const fs::path kFoo = "/h/.agents/skills/foo/SKILL.md";
const fs::path kBar = "/h/.agents/skills/bar/SKILL.md";
const fs::path kBaz = "/h/.agents/skills/baz/SKILL.md";

// A hand-kept configuration: comments everywhere, odd spacing, unrelated
// tables before, between and after the skill entries.
const std::string kConfig =
    "# Codex settings, kept by hand\n"
    "model = \"o4\"   # trailing comment\n"
    "\n"
    "[profiles.work]\n"
    "  approval = \"never\"\n"
    "\n"
    "[[skills.config]]\n"
    "# first entry\n"
    "path   =   \"~/.agents/skills/foo\"\n"
    "enabled = false  # off for now\n"
    "\n"
    "[[skills.config]]\n"
    "path = '/h/.agents/skills/bar/SKILL.md'\n"
    "\n"
    "# servers below\n"
    "[mcp_servers.x]\n"
    "command = \"run\"   # keep me\n"
    "args = [\n"
    "  \"a\",  # comment in array\n"
    "  \"b\",\n"
    "]\n";

std::string edit(const std::string& text, const fs::path& target, std::optional<bool> wanted) {
  auto r = edit_codex_config(text, kHome, target, wanted);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r.value_or("<error>");
}

std::string plugin(const std::string& text, std::string_view id, std::optional<bool> enabled) {
  auto r = set_codex_plugin_entry(text, id, enabled);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r.value_or("<error>");
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::vector<ops::CodexSkillEntry> entries_of(const std::string& text) {
  auto doc = ops::CodexDocument::parse(text);
  EXPECT_TRUE(doc.has_value());
  return doc ? ops::codex_skill_entries(*doc) : std::vector<ops::CodexSkillEntry>{};
}

void expect_error(const std::expected<std::string, Error>& r, ErrorKind kind, const std::string& message) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), kind);
  EXPECT_EQ(r.error().message(), message);
}

TEST(EditCodexConfig, EditsOnlyTheMatchingEntries) {
  // Already in the wanted state: not a byte changes.
  EXPECT_EQ(edit(kConfig, kFoo, false), kConfig);

  // An existing `enabled` keeps its place, spacing and comment.
  EXPECT_EQ(edit(kConfig, kFoo, true),
            replace_once(kConfig, "enabled = false  # off", "enabled = true  # off"));

  // A missing `enabled` is added at the end of the entry.
  EXPECT_EQ(edit(kConfig, kBar, false),
            replace_once(kConfig, "bar/SKILL.md'\n", "bar/SKILL.md'\nenabled = false\n"));

  // No entry: a new block after the last entry, before the unrelated tables.
  EXPECT_EQ(edit(kConfig, kBaz, false),
            replace_once(kConfig, "bar/SKILL.md'\n",
                         "bar/SKILL.md'\n\n[[skills.config]]\npath = \"/h/.agents/skills/baz/SKILL.md\"\n"
                         "enabled = false\n"));

  // Removal takes the entry's lines (and the blank line before it) only.
  EXPECT_EQ(edit(kConfig, kFoo, std::nullopt),
            replace_once(kConfig,
                         "\n[[skills.config]]\n# first entry\npath   =   \"~/.agents/skills/foo\"\n"
                         "enabled = false  # off for now\n",
                         ""));
  EXPECT_EQ(edit(kConfig, kBaz, std::nullopt), kConfig);
}

TEST(EditCodexConfig, EveryEditAndItsReverseKeepTheFile) {
  const std::string fixtures[] = {
      kConfig,
      "",
      "model = \"o4\"\n",
      "# only a comment\n",
      "[[skills.config]]\npath = \"/h/.agents/skills/foo\"\nenabled = true\n[tui]\nx = 1\n",
      "[skills]\nother = 1  # explicit skills table\n\n[plugins.\"p@m\"]\nenabled = true\n",
      "a = 1\r\n\r\n[[skills.config]]\r\npath = \"/h/.agents/skills/foo\"\r\nenabled = false\r\n",
  };
  for (const std::string& f : fixtures) {
    SCOPED_TRACE(f);
    // Add an entry, then remove it.
    const std::string added = edit(f, kBaz, false);
    EXPECT_NE(added, f);
    EXPECT_EQ(edit(added, kBaz, std::nullopt), f);
    // Turn a skill off and on again.
    const std::string off = edit(f, kFoo, false);
    EXPECT_EQ(edit(edit(off, kFoo, true), kFoo, false), off);
    // Add a plugin switch, then remove it.
    const std::string with_plugin = plugin(f, "new@market", true);
    EXPECT_EQ(plugin(with_plugin, "new@market", std::nullopt), f);
    EXPECT_EQ(codex_plugin_enabled(with_plugin, "new@market").value(), true);
  }
}

TEST(EditCodexConfig, EmptyTextGainsOneBlockWithoutSkillsHeader) {
  const std::string out = edit("", kFoo, false);
  EXPECT_EQ(out, "[[skills.config]]\npath = \"/h/.agents/skills/foo/SKILL.md\"\nenabled = false\n");
  EXPECT_EQ(entries_of(out), (std::vector<ops::CodexSkillEntry>{{kFoo.string(), false}}));
}

TEST(EditCodexConfig, MatchesThroughTheHomeFolderAndTheSkillFolder) {
  const std::string text = "[[skills.config]]\npath = \"~/.agents/skills/foo\"\n";
  const std::string out = edit(text, kFoo, true);
  EXPECT_EQ(out, text + "enabled = true\n");
  EXPECT_EQ(entries_of(out).size(), 1u);
}

TEST(EditCodexConfig, RemovesEverySameNamedEntryAndKeepsTheRest) {
  const std::string text =
      "[[skills.config]]\npath = \"/h/.agents/skills/foo/SKILL.md\"\nenabled = false\n\n"
      "# keep this comment\n[[skills.config]]\npath = \"/h/.agents/skills/bar\"\nenabled = false\n\n"
      "[[skills.config]]\npath = \"~/.agents/skills/foo\"\n\n"
      "[[skills.config]]\npath = 42  # not a text: never matched\n";
  const std::string out = edit(text, kFoo, std::nullopt);
  EXPECT_EQ(out,
            "\n# keep this comment\n[[skills.config]]\npath = \"/h/.agents/skills/bar\"\nenabled = false\n"
            "\n[[skills.config]]\npath = 42  # not a text: never matched\n");
}

TEST(EditCodexConfig, EntrySubTablesGoWithTheEntry) {
  const std::string text =
      "[[skills.config]]\npath = \"/h/.agents/skills/foo\"\n[skills.config.extra]\nnote = 1\n\n[other]\ny = 2\n";
  EXPECT_EQ(edit(text, kFoo, std::nullopt), "\n[other]\ny = 2\n");

  // A new entry must not capture the last entry's sub-table: it goes to the end.
  const std::string added = edit(text, kBaz, true);
  EXPECT_TRUE(added.starts_with(text)) << added;
  EXPECT_EQ(entries_of(added).size(), 2u);
}

TEST(EditCodexConfig, RefusesCompactSkillsTables) {
  const std::string compact =
      "this Codex config uses a compact skills table; change the availability in Codex settings (it is "
      "not rewritten)";
  const std::string shapes[] = {
      "skills.config = [{ path = \"/h/.agents/skills/foo\", enabled = false }]\n",
      "[skills]\nconfig = [ { path = \"/h/.agents/skills/zzz\" } ]\n",
      "skills = { config = [] }\n",
  };
  for (const auto& text : shapes) {
    for (const std::optional<bool> wanted : {std::optional<bool>(false), std::optional<bool>(true), std::optional<bool>()}) {
      expect_error(edit_codex_config(text, kHome, kFoo, wanted), ErrorKind::Unsupported, compact);
    }
  }
  // The reader still sees the entries of an inline array.
  EXPECT_EQ(entries_of(shapes[0]),
            (std::vector<ops::CodexSkillEntry>{{"/h/.agents/skills/foo", false}}));
}

TEST(EditCodexConfig, RefusesUnexpectedShapesOnlyWhenAnEntryMustBeAdded) {
  expect_error(edit_codex_config("skills = 3\n", kHome, kFoo, false), ErrorKind::Unsupported,
               "unexpected skills key");
  expect_error(edit_codex_config("skills = { other = 1 }\n", kHome, kFoo, true), ErrorKind::Unsupported,
               "unexpected skills key");
  EXPECT_EQ(edit("skills = 3\n", kFoo, std::nullopt), "skills = 3\n");
  expect_error(edit_codex_config("[skills]\nconfig = \"x\"\n", kHome, kFoo, false), ErrorKind::Unsupported,
               "unexpected skills.config");
  EXPECT_EQ(edit("[skills]\nconfig = \"x\"\n", kFoo, std::nullopt), "[skills]\nconfig = \"x\"\n");

  const auto bad = edit_codex_config("[[skills.config]\n", kHome, kFoo, false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidInput);
  EXPECT_TRUE(bad.error().message().starts_with("config.toml: ")) << bad.error().message();
}

TEST(EditCodexConfig, WritesTargetPathsAsTextWithoutVerbatimPrefix) {
  const std::string out = edit("", fs::path("\\\\?\\C:\\Users\\u\\SKILL.md"), false);
  EXPECT_EQ(entries_of(out), (std::vector<ops::CodexSkillEntry>{{"C:\\Users\\u\\SKILL.md", false}}));
  const std::string quoted = edit("", fs::path("/h/odd \"name\"/SKILL.md"), false);
  EXPECT_EQ(entries_of(quoted), (std::vector<ops::CodexSkillEntry>{{"/h/odd \"name\"/SKILL.md", false}}));
}

TEST(ParseCodexConfig, FirstMatchingEntryDecides) {
  const fs::path demo = "/h/.codex/skills/demo/SKILL.md";
  auto setting = [&](const std::string& text) { return ops::parse_codex_config(text, kHome, demo).value(); };
  EXPECT_EQ(setting("[[skills.config]]\npath = \"~/.codex/skills/demo/SKILL.md\"\n"), true);
  EXPECT_EQ(setting("[[skills.config]]\npath = \"/h/.codex/skills/demo\"\nenabled = false\n"), false);
  EXPECT_EQ(setting("[[skills.config]]\npath = \"/h/.codex/skills/demo/\"\nenabled = false\n"
                    "[[skills.config]]\npath = \"/h/.codex/skills/demo\"\nenabled = true\n"),
            false);
  EXPECT_EQ(setting("[[skills.config]]\npath = \"~other/demo\"\nenabled = false\n"), std::nullopt);
  EXPECT_EQ(setting("[[skills.config]]\npath = \"/h/.codex/skills/demo\"\nenabled = \"no\"\n"), true);
  EXPECT_EQ(setting(""), std::nullopt);
  EXPECT_FALSE(ops::parse_codex_config("= 1", kHome, demo).has_value());
}

TEST(ParseCodexConfig, EntryPathsResolveThroughLinks) {
  testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "real/demo");
  fs::create_directories(root / "home/.agents");
  fs::create_symlink(root / "real", root / "home/.agents/skills-link");
  const std::string text = "[[skills.config]]\npath = \"~/.agents/skills-link/demo\"\nenabled = false\n";
  EXPECT_EQ(ops::parse_codex_config(text, root / "home", root / "real/demo/SKILL.md").value(), false);
}

TEST(ReadCodexConfig, PlansTheChangeWithoutWriting) {
  testing::TempDir tmp;
  const fs::path skill = tmp / ".agents/skills/demo/SKILL.md";
  const fs::path config = tmp / ".codex/config.toml";

  // Available and no entry: nothing to do, and no file appears.
  EXPECT_EQ(ops::read_codex_config(tmp.path(), skill, true).value(), std::nullopt);
  EXPECT_FALSE(fs::exists(config));

  const auto off = ops::read_codex_config(tmp.path(), skill, false).value();
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(entries_of(*off), (std::vector<ops::CodexSkillEntry>{{skill.string(), false}}));
  EXPECT_FALSE(fs::exists(config));

  testing::write_file(config, *off);
  EXPECT_EQ(ops::read_codex_config(tmp.path(), skill, false).value(), std::nullopt);
  const auto on = ops::read_codex_config(tmp.path(), skill, true).value();
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(entries_of(*on), (std::vector<ops::CodexSkillEntry>{{skill.string(), true}}));
  EXPECT_EQ(testing::read_bytes(config), *off);
}

TEST(LoadCodexDocument, MissingFileIsNoDocument) {
  testing::TempDir tmp;
  EXPECT_FALSE(ops::load_codex_document(tmp / "config.toml").value().has_value());
  testing::write_file(tmp / "config.toml", "[plugins.a]\nenabled = false\n");
  const auto doc = ops::load_codex_document(tmp / "config.toml").value();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->plugin_enabled("a"), false);
  testing::write_file(tmp / "config.toml", "[plugins.a\n");
  const auto bad = ops::load_codex_document(tmp / "config.toml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidInput);
}

// --- Plugin switches -------------------------------------------------------

const std::string kPlugins =
    "model = \"o4\"\n"
    "\n"
    "# plugins I use\n"
    "[plugins.\"a@market\"]\n"
    "enabled   =   true   # on\n"
    "\n"
    "[plugins.\"b@market\"]\n"
    "enabled = false\n"
    "source = \"local\"\n"
    "\n"
    "[tui]\n"
    "theme = \"dark\"  # last table\n";

TEST(SetCodexPluginEntry, EditsOnlyThePluginsEntry) {
  EXPECT_EQ(plugin(kPlugins, "a@market", false),
            replace_once(kPlugins, "enabled   =   true   # on", "enabled   =   false   # on"));
  EXPECT_EQ(plugin(kPlugins, "a@market", true), kPlugins);
  // Removing the only key removes the plugin's table; the comment before it stays.
  EXPECT_EQ(plugin(kPlugins, "a@market", std::nullopt),
            replace_once(kPlugins, "[plugins.\"a@market\"]\nenabled   =   true   # on\n", ""));
  // Another key keeps the table.
  EXPECT_EQ(plugin(kPlugins, "b@market", std::nullopt), replace_once(kPlugins, "enabled = false\n", ""));
  EXPECT_EQ(plugin(kPlugins, "c@market", true),
            kPlugins + "\n[plugins.\"c@market\"]\nenabled = true\n");
  EXPECT_EQ(plugin(kPlugins, "absent", std::nullopt), kPlugins);
}

// A plugin table that holds nothing (no `enabled`, no other key) is empty
// after the step too, so it goes; comments, the neighbours and their blank
// lines stay byte for byte.
TEST(SetCodexPluginEntry, NoChoiceRemovesAnAlreadyEmptyPluginTable) {
  const std::string text =
      "# my codex setup\n"
      "model = \"o4\"  # default model\n"
      "\n"
      "[plugins.\"a@market\"]\n"
      "# nothing chosen yet\n"
      "\n"
      "[plugins.\"b@market\"]\n"
      "enabled = false  # off\n"
      "\n"
      "[tui]\n"
      "theme = \"dark\"\n";
  EXPECT_EQ(plugin(text, "a@market", std::nullopt),
            replace_once(text, "\n[plugins.\"a@market\"]\n", ""));
  EXPECT_EQ(plugin("plugins = { x = {}, y = { enabled = true } }  # inline\n", "x", std::nullopt),
            "plugins = { y = { enabled = true } }  # inline\n");
  // Not empty without `enabled`: left as it is.
  const std::string other = "[plugins.x]\nsource = \"local\"  # kept\n";
  EXPECT_EQ(plugin(other, "x", std::nullopt), other);
  const std::string sub = "[plugins.x]\n[plugins.x.extra]\nv = 1\n";
  EXPECT_EQ(plugin(sub, "x", std::nullopt), sub);
}

TEST(SetCodexPluginEntry, EmptyTextGainsThePluginHeaderOnly) {
  const std::string out = plugin("", "demo-plugin", true);
  EXPECT_EQ(out, "[plugins.demo-plugin]\nenabled = true\n");
  EXPECT_EQ(codex_plugin_enabled(out, "demo-plugin").value(), true);
  EXPECT_EQ(out.find("[plugins]"), std::string::npos);
  EXPECT_EQ(plugin(out, "demo-plugin", std::nullopt), "");
}

TEST(SetCodexPluginEntry, InlineTablesStayInline) {
  const std::string text = "plugins = { \"a@m\" = { enabled = true } }  # inline\n";
  const std::string added = plugin(text, "b@m", false);
  EXPECT_EQ(added, "plugins = { \"a@m\" = { enabled = true }, \"b@m\" = { enabled = false } }  # inline\n");
  EXPECT_EQ(plugin(added, "b@m", std::nullopt), text);
  EXPECT_EQ(plugin(added, "a@m", std::nullopt), "plugins = { \"b@m\" = { enabled = false } }  # inline\n");
  EXPECT_EQ(plugin(text, "a@m", std::nullopt), "plugins = {}  # inline\n");
  EXPECT_EQ(plugin("plugins = {}\n", "x", true), "plugins = { x = { enabled = true } }\n");
  EXPECT_EQ(plugin("plugins = { x = { other = 1 } }\n", "x", true),
            "plugins = { x = { other = 1, enabled = true } }\n");
  EXPECT_EQ(plugin("plugins = { x = { enabled = true, other = 1 } }\n", "x", std::nullopt),
            "plugins = { x = { other = 1 } }\n");
}

TEST(SetCodexPluginEntry, DottedAndImplicitTables) {
  EXPECT_EQ(plugin("plugins.demo.enabled = true\nother = 1\n", "demo", std::nullopt), "other = 1\n");
  EXPECT_EQ(plugin("[plugins]\ndemo.other = 1\n", "demo", true),
            "[plugins]\ndemo.other = 1\ndemo.enabled = true\n");
  EXPECT_EQ(plugin("  [plugins.demo]\n  other = 1\n[x]\n", "demo", false),
            "  [plugins.demo]\n  other = 1\n  enabled = false\n[x]\n");
  // Only a sub-table so far: the plugin's own header is added at the end.
  const std::string implicit = "[plugins.demo.extra]\nv = 1\n";
  const std::string out = plugin(implicit, "demo", true);
  EXPECT_EQ(out, implicit + "\n[plugins.demo]\nenabled = true\n");
}

TEST(SetCodexPluginEntry, RefusesUnexpectedShapes) {
  expect_error(set_codex_plugin_entry("plugins = \"x\"\n", "demo", true), ErrorKind::Unsupported,
               "this Codex config has an unexpected plugins key");
  expect_error(set_codex_plugin_entry("[[plugins]]\nname = \"x\"\n", "demo", false), ErrorKind::Unsupported,
               "this Codex config has an unexpected plugins key");
  expect_error(set_codex_plugin_entry("[plugins]\ndemo = 3\n", "demo", true), ErrorKind::Unsupported,
               "this Codex config has an unexpected plugin entry");
  // Nothing to remove: the text stays as it is.
  EXPECT_EQ(plugin("plugins = \"x\"\n", "demo", std::nullopt), "plugins = \"x\"\n");
  EXPECT_EQ(plugin("[plugins]\ndemo = 3\n", "demo", std::nullopt), "[plugins]\ndemo = 3\n");

  const auto bad = set_codex_plugin_entry("plugins = [\n", "demo", true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidInput);
  EXPECT_TRUE(bad.error().message().starts_with("config.toml: "));
}

TEST(CodexPluginEnabled, ReadsOnlyBooleans) {
  EXPECT_EQ(codex_plugin_enabled("", "demo").value(), std::nullopt);
  EXPECT_EQ(codex_plugin_enabled(kPlugins, "a@market").value(), true);
  EXPECT_EQ(codex_plugin_enabled(kPlugins, "b@market").value(), false);
  EXPECT_EQ(codex_plugin_enabled("plugins = { demo = { enabled = true } }", "demo").value(), true);
  EXPECT_EQ(codex_plugin_enabled("plugins.demo.enabled = \"yes\"", "demo").value(), std::nullopt);
  EXPECT_EQ(codex_plugin_enabled("plugins = 1", "demo").value(), std::nullopt);
  const auto bad = codex_plugin_enabled("plugins = ", "demo");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidInput);
}

// Texts on which the TOML library, given them as they are, would reach
// undefined behaviour (its test for non-ASCII white space) or fail one of its
// own checks: each is refused as a file that cannot be read, where it goes
// wrong, and non-ASCII text where TOML allows it still reads.
TEST(CodexDocumentParse, RefusesWhatTheTomlLibraryCannotReadSoundly) {
  struct Case {
    std::string text;
    std::string message;  // empty: the text reads
  };
  const std::string outside = "config.toml: non-ASCII text outside a string or comment at line ";
  const std::string backslash = "config.toml: non-ASCII text after a backslash in a string at line ";
  const std::string check = "config.toml: the TOML reader could not follow this text";
  const std::vector<Case> cases = {
      {"\xc3\xa9", outside + "1, column 1"},
      {"[\xc3\xa9]", outside + "1, column 2"},
      {"a = \xce\xbe", outside + "1, column 5"},
      {"a = 1\n\xe3\x80\x81 = 2\n", outside + "2, column 1"},
      {"a = \"\xc3\xa9\" \xc3\xa9\n", outside + "1, column 9"},
      {"a = \"\"\"x\"\"\"\xc3\xa9\n", outside + "1, column 12"},
      {"a = \xe4\xb8\xad\n", outside + "1, column 5"},
      {"a = \"\"\"x\\\n  \xc3\xa9\"\"\"\n", ""},
      {"a = \"\"\"x\\  \xc3\xa9\"\"\"\n",
       "config.toml: Error while parsing string: line-ending backslashes must be the last non-whitespace character "
       "on the line at line 1, column 12"},
      {"a = \"\"\"\\\xc3\xa9\"\"\"\n", backslash + "1, column 9"},
      {"a = 1979-05-27T'''\"\"\xce\xbe", "config.toml: Error while parsing value: could not determine value type at line 1, column 5"},
      {"a = 1.\"\xc3\xa9\"", "config.toml: Error while parsing floating-point: expected decimal digit, saw '\"' at line 1, column 7"},
      {"a = [+1\"\xc3\xa9\"]", "config.toml: Error while parsing floating-point: expected decimal digit, saw '\"' at line 1, column 8"},
      // The library steps back before the quote after a date and a space
      // and refuses the string there itself, reading none of it.
      {"a = 1979-05-27 \"\xc3\xa9\"",
       "config.toml: Error while parsing key-value pair: expected a comment or whitespace, saw '\"' at line 1, "
       "column 16"},
      // A literal string is named with its own quote where the library stops
      // at it.
      {"a = 1979-05-27 '\xc3\xa9'",
       "config.toml: Error while parsing key-value pair: expected a comment or whitespace, saw ''' at line 1, "
       "column 16"},
      {"a = 1979-05-27 07:32:00 # \xc3\xa9\nb = [1, \"\xc3\xa9\", -2.5e3]\nc = {x = 1, y = '\xce\xbe'}\n", ""},
      {"1979-05-27T='''x''' \xc3\xa9", outside + "1, column 21"},
      {"1.\"\xc3\xa9\" = {x = [[1], 2, \"\xc3\xa9\"], 3.\"\xce\xbe\" = 4}\n", ""},
      {"[}", check},
      {"a=1979-05-27TM7:3", check},
      {"a = \"\xc3\xa9\"\n", ""},
      {"\xef\xbb\xbf# \xc3\xa9\na = '\xce\xbe' # \xe3\x80\x81\n", ""},
      {"[\"\xc3\xa9\"]\n'\xce\xbe' = 1\n", ""},
      {"a = \"\\\\\xc3\xa9 \\\"\xc3\xa9\"\n", ""},
      {"a = \"\"\"\xc3\xa9\n\xce\xbe\\\\\xc3\xa9\"\"\xc3\xa9\"\"\"\"\"\n", ""},
      {"a = \"\"\"x\\\n  y\xc3\xa9\"\"\"\n", ""},
      {"a = \'\'\'\\\xc3\xa9\n\xce\xbe\'\'\'\'\n", ""},
  };
  for (const auto& c : cases) {
    const auto doc = ops::CodexDocument::parse(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(doc.has_value()) << c.text << ": " << doc.error().message();
      continue;
    }
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error().kind(), ErrorKind::InvalidInput) << c.text;
    EXPECT_EQ(doc.error().message(), c.message) << c.text;
  }
  // Non-ASCII names and values still read and edit.
  const std::string named = "[plugins.\"\xc3\xa9@m\"]\nenabled = true # \xce\xbe\n";
  EXPECT_EQ(codex_plugin_enabled(named, "\xc3\xa9@m").value(), true);
  EXPECT_EQ(codex_plugin_enabled(plugin(named, "\xc3\xa9@m", false), "\xc3\xa9@m").value(), false);
}

// Non-ASCII text of every length in keys, strings and comments, before the
// value an edit changes on the same line and around it: it reads as written,
// each edit lands on its value, and every other byte stays.
TEST(EditCodexConfig, NonAsciiTextInStringsAndCommentsReadsAndStaysByteForByte) {
  const std::string text =
      "\xef\xbb\xbf# R\xc3\xa9glages \xe2\x98\x83 \xf0\x9f\x98\x80\n"
      "plugins = { '\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80' = { enabled = false }, \"\xc3\xbc\\u00e9\" = { enabled = true } }"
      "  # \xe4\xb8\xad\n"
      "note = \"\"\"\n\xc3\xa9 \\\n  \xe2\x82\xac\"\"\"  # '\xc3\xbc\"\n"
      "[[skills.config]]\n"
      "path = '/h/\xc3\xbcn\xc3\xaf/\xe2\x82\xac/\xf0\x9f\x98\x80'  # \xe2\x98\x83 '\"\n"
      "enabled = false # \xc3\xbc\n";
  const std::string first = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", second = "\xc3\xbc\xc3\xa9";
  const fs::path skill = "/h/\xc3\xbcn\xc3\xaf/\xe2\x82\xac/\xf0\x9f\x98\x80/SKILL.md";

  EXPECT_EQ(codex_plugin_enabled(text, first).value(), false);
  EXPECT_EQ(codex_plugin_enabled(text, second).value(), true);
  EXPECT_EQ(entries_of(text),
            (std::vector<ops::CodexSkillEntry>{{"/h/\xc3\xbcn\xc3\xaf/\xe2\x82\xac/\xf0\x9f\x98\x80", false}}));

  EXPECT_EQ(plugin(text, first, true), replace_once(text, "{ enabled = false }", "{ enabled = true }"));
  EXPECT_EQ(plugin(text, second, false), replace_once(text, "{ enabled = true }", "{ enabled = false }"));
  EXPECT_EQ(plugin(text, first, std::nullopt),
            replace_once(text, "'" + first + "' = { enabled = false }, ", ""));
  EXPECT_EQ(plugin(text, "n\xc3\xa9", true),
            replace_once(text, "{ enabled = true } }", "{ enabled = true }, \"n\xc3\xa9\" = { enabled = true } }"));
  EXPECT_EQ(edit(text, skill, true), replace_once(text, "enabled = false #", "enabled = true #"));
  EXPECT_EQ(edit(text, skill, std::nullopt), text.substr(0, text.find("[[skills.config]]")));
  const fs::path added = "/h/\xc3\xb1/SKILL.md";
  const std::string with_added = edit(text, added, false);
  EXPECT_EQ(with_added, text + "\n[[skills.config]]\npath = \"/h/\xc3\xb1/SKILL.md\"\nenabled = false\n");
  EXPECT_EQ(edit(with_added, added, std::nullopt), text);
}

// Texts put together from TOML's delimiters and the characters above, each
// read whole: under the sanitizers, any that still reached the library's
// undefined behaviour or a failed check would stop the test.
TEST(CodexDocumentParse, PiecesOfStringsCommentsAndNonAsciiTextNeverBreakTheReader) {
  const std::vector<std::string> pieces = {
      "\"",  "'",    "\"\"\"", "'''",  "\\",   "\n",   "\r\n",        " ",    "\t",        "#",
      "=",   "[",    "]",      "{",    "}",    ",",    ".",           "a",    "1",         "true",
      "1979-05-27T", "M7:3",   "\\u00e9", "\xc3\xa9", "\xce\xbe", "\xe3\x80\x81", "\xe4\xb8\xad", "\xef\xbb\xbf",
      "\xe2\x80\x83", "1979-05-27 ", "-", "+", "inf", "0x", "e", ":", "\\\n", "\xef\xbc\x81"};
  std::uint32_t state = 1;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int round = 0; round < 50000; ++round) {
    std::string text;
    for (std::uint32_t n = next() % 40; n > 0; --n) text += pieces[next() % pieces.size()];
    const auto doc = ops::CodexDocument::parse(text);
    if (!doc) {
      EXPECT_EQ(doc.error().kind(), ErrorKind::InvalidInput) << text;
      EXPECT_TRUE(doc.error().message().starts_with("config.toml: ")) << text;
    }
  }
}

}  // namespace
}  // namespace zevaved_core::manage

namespace zevaved_core::manage {
namespace {

// Configurations assembled from the pieces real files have (comments, blank
// lines, indentation, tabs, CRLF, a byte order mark, non-ASCII text, inline
// and header tables), each edited every way; every edit must succeed, do what
// was asked, and be undone byte for byte by its reverse.
class Generated {
 public:
  explicit Generated(unsigned seed) : state_(seed * 2654435761u + 1) {}

  std::string config() {
    const bool crlf = pick(5) == 0;
    std::string out;
    if (pick(8) == 0) out += "\xEF\xBB\xBF";
    auto line = [&](const std::string& l) { out += l + (crlf ? "\r\n" : "\n"); };
    const bool inline_plugins = pick(4) == 0;
    for (int i = pick(3); i > 0; --i) line(junk_line());
    if (inline_plugins) line("plugins = { \"p1@m\" = { enabled = true }, p2 = {} }  # inline");
    for (int sections = pick(6); sections > 0; --sections) {
      if (pick(2)) line("");
      switch (pick(4)) {
        case 0: {
          line(indent() + "[other" + std::to_string(counter_++) + "]" + comment());
          for (int i = pick(3); i > 0; --i) line(indent() + "k" + std::to_string(i) + " = " + value() + comment());
          break;
        }
        case 1:
        case 2: {
          const std::string ind = indent();
          line(ind + "[[skills.config]]" + comment());
          if (pick(3) == 0) line(ind + "# about this entry \u2603");
          line(ind + "path" + spaces() + "=" + spaces() + entry_path() + comment());
          if (pick(2)) line(ind + "enabled = " + (pick(2) ? "true" : "false") + comment());
          break;
        }
        case 3:
          if (!inline_plugins) {
            line("[plugins.\"q" + std::to_string(counter_++) + "@m\"]");
            if (pick(2)) line("enabled = true" + comment());
            line("source = \"x\"");
          }
          break;
      }
    }
    if (pick(4) == 0) {  // no final newline
      while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    }
    return out;
  }

  unsigned pick(unsigned n) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) % n;
  }

 private:
  std::string junk_line() {
    switch (pick(3)) {
      case 0: return "# \u00dcnic\u00f6de comment \u2603";
      case 1: return "model" + std::to_string(counter_++) + " = \"o4-\u00e9\"" + comment();
      default: return "";
    }
  }
  std::string comment() {
    switch (pick(4)) {
      case 0: return "  # note \u2713";
      case 1: return "\t#tab";
      default: return "";
    }
  }
  std::string indent() { return pick(4) == 0 ? "  " : ""; }
  std::string spaces() { return pick(3) == 0 ? "   " : " "; }
  std::string value() {
    switch (pick(4)) {
      case 0: return "[\n  1,  # one\n  2,\n]";
      case 1: return "{ a = 1, b = \"\u00e9\" }";
      case 2: return "\"\"\"\nmulti [[skills.config]]\nline\"\"\"";
      default: return "42";
    }
  }
  std::string entry_path() {
    switch (pick(4)) {
      case 0: return "\"~/.agents/skills/foo\"";
      case 1: return "'/h/.agents/skills/foo/SKILL.md'";
      case 2: return "\"/h/.agents/skills/bar\"";
      default: return "\"/h/\u00fcnicode/skill\"";
    }
  }

  unsigned state_;
  int counter_ = 0;
};

std::vector<std::optional<bool>> settings_for(const std::string& text, const fs::path& target) {
  std::vector<std::optional<bool>> out;
  const fs::path folder = target.parent_path();
  for (const auto& e : entries_of(text))
    if (setup::codex_entry_matches(kHome, target, folder, e.path)) out.push_back(e.enabled);
  return out;
}

TEST(EditCodexConfig, GeneratedConfigurations) {
  for (unsigned seed = 0; seed < 150; ++seed) {
    Generated gen(seed);
    const std::string text = gen.config();
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
    const auto parsed = ops::CodexDocument::parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    const auto others_before = settings_for(text, kBar);

    for (const fs::path& target : {kFoo, kBaz}) {
      for (const std::optional<bool> wanted :
           {std::optional<bool>(false), std::optional<bool>(true), std::optional<bool>()}) {
        const auto out = edit_codex_config(text, kHome, target, wanted);
        ASSERT_TRUE(out.has_value()) << out.error().message();
        const auto now = settings_for(*out, target);
        if (wanted) {
          ASSERT_FALSE(now.empty());
          for (const auto& s : now) EXPECT_EQ(s, wanted);
        } else {
          EXPECT_TRUE(now.empty());
        }
        EXPECT_EQ(settings_for(*out, kBar), others_before);  // other entries untouched
      }
    }
    // A new entry and its removal.
    // (A file without a final newline keeps the one added before the block.)
    const bool ends_clean = text.empty() || text.ends_with('\n');
    if (ends_clean) {
      EXPECT_EQ(edit(edit(text, kBaz, true), kBaz, std::nullopt), text);
    }
    // Flipping an entry twice.
    const std::string off = edit(text, kFoo, false);
    EXPECT_EQ(edit(edit(off, kFoo, true), kFoo, false), off);
    // Plugin switches.
    for (const std::string id : {"p1@m", "p2", "q0@m", "fresh-plugin"}) {
      const std::string on = plugin(text, id, true);
      EXPECT_EQ(codex_plugin_enabled(on, id).value(), true);
      const std::string flipped = plugin(on, id, false);
      EXPECT_EQ(codex_plugin_enabled(flipped, id).value(), false);
      EXPECT_EQ(plugin(flipped, id, true), on);
      EXPECT_EQ(codex_plugin_enabled(plugin(on, id, std::nullopt), id).value(), std::nullopt);
    }
    if (ends_clean) {
      EXPECT_EQ(plugin(plugin(text, "fresh-plugin", true), "fresh-plugin", std::nullopt), text);
    }
  }
}

}  // namespace
}  // namespace zevaved_core::manage
