// `library list`, `library show`, `library recovery` and `apply`: the texts
// built from host replies, over a socket pair whose replies are queued in
// advance.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "host_harness.h"
#include "json_text.h"
#include "zevaved_cli/everyday.h"
#include "zevaved_cli/host.h"

namespace zevaved_cli {
namespace {

namespace json = zevaved_contracts::json;
using zevaved_host::Fd;

using json_text::parse;

class LibraryViews : public host_harness::QueuedReplies {
 protected:
  std::string list_text(std::string_view list_reply, std::string_view snapshot = "!") {
    SetUp();
    replies({list_reply, snapshot});
    auto out = everyday::library_list(client);
    EXPECT_TRUE(out) << (out ? "" : out.error().text());
    return out ? out->text : std::string();
  }

};

constexpr const char* kNotes =
    R"({"id":"n1","name":"notes","agents":["claude","codex"],"managed":"none","folder":"/Users/a/.agents/skills/notes",)"
    R"("browsingSources":["Shared library"],"scopes":["User"],"summary":"Keeps notes.","source":{"kind":"folder"}})";

TEST_F(LibraryViews, LabelsFollowTheRecordLeniently) {
  const everyday::SyncStatuses statuses =
      everyday::sync_statuses(parse(R"({"sync":{"skills":[{"skillId":"c1","status":"conflict"},{"skillId":"c2"},{"status":"x"}]}})"));
  EXPECT_EQ(statuses, (everyday::SyncStatuses{{"c1", "conflict"}, {"c2", "synced"}}));
  EXPECT_TRUE(everyday::sync_statuses(json::Value()).empty());

  struct Case {
    const char* skill;
    const char* agents;
    const char* place;
    const char* sync;
  };
  const Case cases[] = {
      {kNotes, "Claude, Codex", "Your library", "not synced"},
      {R"({"agents":["codex",1,"claude"]})", "Claude, Codex", "Your library", "not synced"},
      {R"({"agents":"claude"})", "none", "Your library", "not synced"},
      {R"({"managed":"plugin","cloudSkillId":"c1","agents":["claude"]})", "Claude", "Plugin", "-"},
      {R"({"managed":"plugin","plugin":{"label":" Helper "}})", "none", "Plugin  Helper", "-"},
      {R"({"managed":"builtin"})", "none", "Built in", "-"},
      {R"({"managed":"collection","agents":["codex"]})", "Codex", "Group collection", "-"},
      {R"({"managed":"none","browsingSources":["Project · web"],"scopes":["Project"]})", "none", "Project web",
       "not synced"},
      {R"({"managed":"none","browsingSources":["Project · web"],"scopes":["Project","User"]})", "none",
       "Your library", "not synced"},
      {R"({"browsingSources":["Project · web"]})", "none", "Your library", "not synced"},
      {R"({"browsingSources":["Project · web"],"scopes":[]})", "none", "Project web", "not synced"},
      {R"({"cloudSkillId":"c1"})", "none", "Your library", "conflict"},
      {R"({"cloudSkillId":"c9","managed":"none"})", "none", "Your library", "synced"},
  };
  for (const auto& c : cases) {
    const json::Value skill = parse(c.skill);
    EXPECT_EQ(everyday::agents_label(skill), c.agents) << c.skill;
    EXPECT_EQ(everyday::place_label(skill), c.place) << c.skill;
    EXPECT_EQ(everyday::sync_label(skill, statuses), c.sync) << c.skill;
  }
}

TEST_F(LibraryViews, ListPrintsATableWhoseColumnsCountCharacters) {
  EXPECT_EQ(list_text(std::string(R"({"skills":[)") + kNotes + "]}"),
            "Name   Agents         Where         Sync\n"
            "notes  Claude, Codex  Your library  not synced\n"
            "\n"
            "1 skill. Details: zevaved library show <name>\n");
  EXPECT_EQ(requests(), (std::vector<std::string>{"library.list {}", "status.snapshot {}"}));

  EXPECT_EQ(list_text(R"({"skills":[{"name":"café","cloudSkillId":"c1"},5],"warnings":["Codex configuration: bad",3]})",
                      R"({"sync":{"skills":[{"skillId":"c1","status":"uploading"}]}})"),
            "Name  Agents  Where         Sync\n"
            "café  none    Your library  uploading\n"
            "?     none    Your library  not synced\n"
            "\n"
            "2 skills. Details: zevaved library show <name>\n"
            "Note: Codex configuration: bad\n");

  const std::string none = "No skills yet. zevaved looks in {0}/.claude/skills, {0}/.codex/skills and {0}/.agents/skills.\n";
  auto with_home = [&](std::string h) {
    std::string out = none;
    for (std::size_t at; (at = out.find("{0}")) != std::string::npos;) out.replace(at, 3, h);
    return out;
  };
  // A library whose only folder was left out still says why.
  EXPECT_EQ(list_text(R"({"skills":[],"libraryHome":"/h","warnings":["w",1,"v"]})"),
            with_home("/h") + "Note: w\nNote: v\n");
  EXPECT_EQ(list_text(R"({"skills":[],"libraryHome":"/h"})"), with_home("/h"));
  EXPECT_EQ(list_text(R"({"skills":{}})"), with_home("~"));

  SetUp();
  replies({"!"});
  EXPECT_FALSE(everyday::library_list(client));

  // The JSON form is the listing as the host gave it, without the snapshot
  // that only the table's sync column uses.
  SetUp();
  const std::string listing = std::string(R"({"libraryHome":"/h","skills":[)") + kNotes + R"(],"warnings":[]})";
  replies({listing});
  auto json_form = everyday::library_list(client, false);
  ASSERT_TRUE(json_form) << json_form.error().text();
  EXPECT_EQ(json::write_canonical(json_form->json), json::write_canonical(parse(listing)));
  EXPECT_EQ(requests(), std::vector<std::string>{"library.list {}"});
}

// A wide, a combining or a replacement character keeps the columns after
// it where the terminal shows the other rows' columns.
TEST_F(LibraryViews, ListPadsColumnsToTheColumnsTheTerminalShows) {
  EXPECT_EQ(list_text(R"({"skills":[{"name":"ab\ufffd"},{"name":"\u65e5\u672c"},{"name":"cafe\u0301"},)"
                      R"({"name":"plain"}]})"),
            "Name   Agents  Where         Sync\n"
            "ab\xef\xbf\xbd    none    Your library  not synced\n"
            "\xe6\x97\xa5\xe6\x9c\xac   none    Your library  not synced\n"
            "cafe\xcc\x81   none    Your library  not synced\n"
            "plain  none    Your library  not synced\n"
            "\n"
            "4 skills. Details: zevaved library show <name>\n");
}

TEST_F(LibraryViews, ShowResolvesByIdThenByNameOrFolderName) {
  const std::string list = std::string(R"({"skills":[)") + kNotes +
                           R"(,{"id":"notes","name":"Other","folder":"/p/other","cloudSkillId":"c1"},)"
                           R"({"id":"m2","name":"memo","folder":"/p/Memo/","managed":"plugin"},)"
                           R"({"id":"m3","name":"MEMO","folder":"/q/x"}]})";
  auto show = [&](std::string_view operand, std::string_view read = "!") {
    SetUp();
    replies({list, "!", read});
    return everyday::library_show(client, operand);
  };

  auto by_id = show("notes");
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->text, "Other\n  Folder: /p/other\n  Agents: none\n  Where: Your library\n  Sync: synced\n  ID: notes\n");
  EXPECT_EQ(requests(), (std::vector<std::string>{"library.list {}", "status.snapshot {}", R"(library.read {"id":"notes"})"}));

  auto by_name = show("NOTES_X");
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error().message(), "no skill named \"NOTES_X\". See every skill with `zevaved library list`.");

  auto two = show("Memo");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind(), zevaved_core::ErrorKind::InvalidInput);
  EXPECT_EQ(two.error().message(), "2 skills are named \"Memo\"; show one by its ID:\n  m2  (/p/Memo/)\n  m3  (/q/x)");

  std::string files = R"({"files":[)";
  for (int i = 1; i <= 11; ++i) files += std::string(i > 1 ? "," : "") + R"({"path":"f)" + std::to_string(i) + R"("})";
  files += R"(,{"size":1}]})";
  auto eleven = show("n1", files);
  ASSERT_TRUE(eleven);
  EXPECT_EQ(eleven->text,
            "notes\n  Keeps notes.\n  Folder: /Users/a/.agents/skills/notes\n  Agents: Claude, Codex\n"
            "  Where: Your library\n  Sync: not synced\n  Came from: folder\n"
            "  Files: f1, f2, f3, f4, f5, f6, f7, f8 and 3 more\n  ID: n1\n"
            "To sync it (after zevaved auth login): zevaved sync enroll /Users/a/.agents/skills notes\n");
  EXPECT_EQ(json::write(eleven->json), R"({"files":)" + json::write(*parse(files).find("files")) +
                                           R"(,"skill":)" + json::write_canonical(parse(kNotes)) + "}");

  // A file the host could not read is listed among the others with why.
  auto unreadable = show("n1", R"({"files":[{"path":"SKILL.md"},{"path":"keys\u001b.md","unreadable":"open: Permission denied"},{"path":"z.md"}]})");
  ASSERT_TRUE(unreadable);
  EXPECT_NE(unreadable->text.find("  Files: SKILL.md, keys\\u{1b}.md (unreadable: open: Permission denied), z.md\n  ID"),
            std::string::npos)
      << unreadable->text;

  auto eight = show("n1", R"({"files":[{"path":"a"},{"path":"b"},{"path":"c"},{"path":"d"},{"path":"e"},{"path":"f"},{"path":"g"},{"path":"h"}]})");
  EXPECT_NE(eight->text.find("  Files: a, b, c, d, e, f, g, h\n  ID"), std::string::npos);

  // A folder's last component matches with or without a trailing "/"; a
  // managed skill has no hint.
  SetUp();
  replies({R"({"skills":[{"id":"m2","name":"x","folder":"/p/Memo/","managed":"plugin"}]})", "!", "!"});
  auto folder = everyday::library_show(client, "memo");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->text, "x\n  Folder: /p/Memo/\n  Agents: none\n  Where: Plugin\n  Sync: -\n  ID: m2\n");
  EXPECT_EQ(json::write(folder->json), R"({"files":null,"skill":{"folder":"/p/Memo/","id":"m2","managed":"plugin","name":"x"}})");
}

// The enroll hint can be pasted into a shell as it is shown: each operand is
// quoted when the shell would change it (a leading space, a quote, a "$"),
// and "--" comes first when one would read as an option.
TEST_F(LibraryViews, TheSyncHintIsQuotedForTheShell) {
  struct Case {
    const char* folder;  // as JSON text
    std::string operands;
  };
  const Case cases[] = {
      {"/Users/a/.agents/skills/notes", "/Users/a/.agents/skills notes"},
      {"/h/My Skills/ notes", "'/h/My Skills' ' notes'"},
      {"/h/it's/x", "'/h/it'\\''s' x"},
      {"/h/s/$HOME", "/h/s '$HOME'"},
      {"/h/s/--json", "-- /h/s --json"},
      {"/h/s/a\\u0007b", "/h/s 'a\\u{7}b'"},
  };
  for (const auto& c : cases) {
    SetUp();
    replies({std::string(R"({"skills":[{"id":"k1","name":"k","folder":")") + c.folder + R"("}]})", "!", "!"});
    auto shown = everyday::library_show(client, "k1");
    ASSERT_TRUE(shown) << c.folder;
    EXPECT_NE(shown->text.find("\nTo sync it (after zevaved auth login): zevaved sync enroll " + c.operands + "\n"),
              std::string::npos)
        << shown->text;
  }
}

TEST_F(LibraryViews, ApplyTellsWhatTheResultSays) {
  struct Case {
    const char* reply;
    const char* text;
  };
  const Case cases[] = {
      {R"({"installed":"/h/.agents/skills/memo","queued":true,"skillId":"k1"})", "Installed into /h/.agents/skills/memo\n"},
      {R"({"queued":true,"skillId":"k1"})", "Queued for upload as k1; it is sent on the next sync (zevaved sync once).\n"},
      {R"({"queued":true})", "Queued for upload as ; it is sent on the next sync (zevaved sync once).\n"},
      {R"({"installed":5,"queued":"true"})", "Applied.\n"},
      {"[]", "Applied.\n"},
  };
  for (const auto& c : cases) {
    SetUp();
    replies({c.reply});
    auto out = host::apply_review(client, "T");
    ASSERT_TRUE(out) << c.reply;
    EXPECT_EQ(out->text, c.text) << c.reply;
    EXPECT_EQ(json::write(out->json), c.reply);
    EXPECT_EQ(requests(), std::vector<std::string>{R"(operation.apply {"reviewToken":"T"})"});
  }
}

TEST_F(LibraryViews, LibraryRecoveryListsEachJournalWithItsPaths) {
  struct Case {
    const char* reply;
    const char* text;
  };
  const Case cases[] = {
      {R"({"libraryJournals":[{"journalId":"j1","paths":["/a","/b"],"title":"Remove skill"},)"
       R"({"journalId":"j2","paths":[],"title":"Rename skill"}]})",
       "j1 Remove skill\n  /a\n  /b\nj2 Rename skill\n"},
      {R"({"libraryJournals":[{"journalId":"j1","paths":[7],"title":null}]})", "j1 \n  \n"},
      {R"({"libraryJournals":[],"operations":[{"operationId":"o"}]})", "No interrupted library changes\n"},
      {R"({"libraryJournals":{}})", "No interrupted library changes\n"},
  };
  for (const auto& c : cases) {
    SetUp();
    replies({c.reply});
    auto out = host::library_recovery(client);
    ASSERT_TRUE(out) << c.reply;
    EXPECT_EQ(out->text, c.text) << c.reply;
    EXPECT_EQ(requests(), std::vector<std::string>{"recovery.list {}"});
  }
}

}  // namespace
}  // namespace zevaved_cli
