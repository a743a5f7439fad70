// A real host and the files of a skill: a skill far larger than the host's
// memory is read, shown and duplicated under an address-space cap, and the
// temporary of a save killed half way is never one of the skill's files.
#include <sys/file.h>
#include <sys/resource.h>

#include <fstream>

#include "host_harness.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_platform/root.h"

namespace {

using namespace host_harness;

constexpr std::size_t kLargeFiles = 24;
constexpr std::uint64_t kLargeFileBytes = 15'900'000;
// One file far past what any whole-file read takes: a local read and copy
// have no size limit.
constexpr std::uint64_t kOneLargeFileBytes = 40'000'000;
// What the host may take on top of what it holds once started: a third of
// the skill's size, so that a host holding the skill's files dies of it.
constexpr std::uint64_t kCapBudget = 128ull << 20;

// The digest of a file, read in pieces.
std::string streamed_digest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  zevaved_contracts::Sha256 sha;
  std::string chunk(1 << 20, '\0');
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
    sha.update(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
  return sha.finish_hex();
}

// The address space a process has mapped, from its status file.
std::uint64_t mapped_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

class SkillFiles : public HostTest {
 protected:
  // A persistent host and a handshaken connection to it.
  std::pair<pid_t, Fd> start_host() {
    const pid_t pid = spawn({"serve"}, "serve");
    auto [fd, welcome] = connect_welcomed();
    return {pid, std::move(fd)};
  }

  std::string id_of(int fd, const std::string& name) {
    const json::Value listing = call(fd, "library.list");
    if (const json::Value* result = listing.find("result"))
      for (const auto& s : result->find("skills")->as_array())
        if (s.find("name")->as_string() == name) return s.find("id")->as_string();
    ADD_FAILURE() << json::write(listing);
    return {};
  }
};

// Sparse files cost no disk: each holds zeros but for its own number at a
// place of its own, so that a copy that mixed up or dropped bytes shows.
// Many files under the bundle's whole-file sizes, and one far past them.
TEST_F(SkillFiles, ASkillLargerThanTheHostsMemoryIsReadShownAndDuplicated) {
  const fs::path skill = home / ".agents/skills/big";
  fs::create_directories(skill);
  const std::string document = "---\nname: big\ndescription: Large files.\n---\nBody.\n";
  std::ofstream(skill / "SKILL.md") << document;
  std::map<std::string, std::string> expected{{"SKILL.md", zevaved_contracts::sha256_hex(document)}};
  std::map<std::string, std::uint64_t> sizes{{"SKILL.md", document.size()}};
  const auto sparse = [&](const std::string& name, std::uint64_t at, std::uint64_t size) {
    fs::create_directories((skill / name).parent_path());
    {
      std::ofstream out(skill / name, std::ios::binary);
      out.seekp(static_cast<std::streamoff>(at));
      out << name;
    }
    fs::resize_file(skill / name, size);
    expected[name] = streamed_digest(skill / name);
    sizes[name] = size;
  };
  for (std::size_t i = 0; i < kLargeFiles; ++i)
    sparse("data/part-" + std::to_string(100 + i) + ".bin", i * 65'537, kLargeFileBytes);
  sparse("data/whole.bin", kOneLargeFileBytes - 100, kOneLargeFileBytes);

  auto [host, fd] = start_host();
  const std::string id = id_of(fd.get(), "big");
  ASSERT_FALSE(id.empty());
  const rlimit cap{mapped_bytes(host) + kCapBudget, mapped_bytes(host) + kCapBudget};
  ASSERT_EQ(::prlimit(host, RLIMIT_AS, &cap, nullptr), 0);

  const auto listed_digests = [&](const json::Value& reply) {
    std::map<std::string, std::string> out;
    const json::Value* result = reply.find("result");
    if (!result) return out;
    for (const auto& file : result->find("files")->as_array()) {
      const json::Value* size = file.find("size");
      EXPECT_TRUE(size && size->as_number().as_u64() == sizes[file.find("path")->as_string()]) << json::write(file);
      out[file.find("path")->as_string()] = file.find("sha256") ? file.find("sha256")->as_string() : "";
    }
    return out;
  };
  json::Value asked = json::Value::object();
  asked.add("id", id);
  const json::Value read = call(fd.get(), "library.read", asked);
  EXPECT_EQ(listed_digests(read), expected) << json::write(read).substr(0, 400);

  const pid_t show = spawn({"library", "show", "big"}, "show");
  EXPECT_EQ(wait_exit(show, 60s), 0) << err_of("show");
  EXPECT_NE(out_of("show").find("Files: SKILL.md, data/part-100.bin"), std::string::npos) << out_of("show");

  json::Value duplicate = json::Value::object();
  duplicate.add("id", id).add("name", "big copy");
  const json::Value copied = call(fd.get(), "library.duplicate", duplicate);
  ASSERT_TRUE(copied.find("result")) << json::write(copied);
  const fs::path copy = home / ".agents/skills/big-copy";
  std::map<std::string, std::string> copied_digests;
  for (const auto& entry : fs::recursive_directory_iterator(copy))
    if (entry.is_regular_file())
      copied_digests[fs::relative(entry.path(), copy).string()] = streamed_digest(entry.path());
  std::map<std::string, std::string> renamed = expected;
  renamed.erase("SKILL.md");
  copied_digests.erase("SKILL.md");
  EXPECT_EQ(copied_digests, renamed);
  EXPECT_NE(read_file(copy / "SKILL.md").find("name: big-copy"), std::string::npos);

  // The host lived through all of it.
  EXPECT_TRUE(call(fd.get(), "status.snapshot").find("result"));
  stop(host);
}

// The temporaries of atomic writes in a folder, with their contents.
std::map<std::string, std::string> temporaries(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".zevaved-") && name.ends_with(".tmp")) out[name] = read_file(entry.path());
  }
  return out;
}

// A process of its own writing a temporary in `folder` as every atomic write
// does (locked and marked while it is written), until the test lets it go.
struct TemporaryWriter {
  TemporaryWriter(const fs::path& folder, const std::string& name) {
    int ready[2], release[2];
    // Not inherited by the hosts the test starts, so that the writer sees
    // the end of `release` once the test closes it.
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(release[1]);
      const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      const bool held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 && zevaved_platform::mark_write_temporary(fd) &&
                        ::write(fd, "being written", 13) == 13;
      (void)!::write(ready[1], held ? "y" : "n", 1);
      char c;
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
    release_fd = release[1];
  }
  // The writer goes, as a killed one would, without removing its file.
  void end() {
    if (release_fd < 0) return;
    ::close(release_fd);
    release_fd = -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ~TemporaryWriter() { end(); }
  pid_t pid = -1;
  int release_fd = -1;
};

// A host killed while it saves leaves its temporary, the unsaved text,
// beside SKILL.md. It is no file of the skill, and the next save clears it.
// A temporary that another process is writing there stays until its writer
// is gone. A file of the user's whose name looks like one, or is exactly
// one's, is a file of the skill like any other: only a temporary that this
// program marked as its own is passed over or removed.
TEST_F(SkillFiles, AKilledSavesTemporaryIsNeverListedAndTheNextWriterClearsIt) {
  const fs::path skill = home / ".agents/skills/memo";
  fs::create_directories(skill);
  const auto document = [](const std::string& body) { return "---\nname: memo\ndescription: Memo.\n---\n" + body + "\n"; };
  std::ofstream(skill / "SKILL.md") << document("first");
  std::ofstream(skill / ".zevaved-notes.tmp") << "the user's";
  const std::string named_alike = ".zevaved-7c9e6679-7425-40de-944b-e07fc1f90ae7.tmp";
  std::ofstream(skill / named_alike) << "the user's too";

  set_env("ZEVAVED_TEST_CRASH_AT", "skill-save-replace");
  auto [killed, killed_fd] = start_host();
  const std::string id = id_of(killed_fd.get(), "memo");
  ASSERT_FALSE(id.empty());
  const auto save = [&](const std::string& text, const std::string& base) {
    json::Value params = json::Value::object();
    params.add("id", id).add("text", text).add("expectedRevision", zevaved_contracts::sha256_hex(base));
    return request(1, "library.save", std::move(params));
  };
  ASSERT_TRUE(zevaved_host::write_frame(killed_fd.get(), save(document("unsaved"), document("first"))));
  EXPECT_FALSE(zevaved_host::read_frame(killed_fd.get()));
  EXPECT_EQ(wait_exit(killed, 30s), 128 + SIGKILL) << err_of("serve");
  set_env("ZEVAVED_TEST_CRASH_AT", std::nullopt);
  const auto left = temporaries(skill);
  ASSERT_EQ(left.size(), 3u);
  std::string abandoned;
  for (const auto& [name, text] : left)
    if (text == document("unsaved")) abandoned = name;
  ASSERT_FALSE(abandoned.empty());

  const std::string held = ".zevaved-0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
  TemporaryWriter writer(skill, held);
  auto [host, fd] = start_host();
  json::Value asked = json::Value::object();
  asked.add("id", id);
  const json::Value read = call(fd.get(), "library.read", asked);
  std::vector<std::string> listed;
  if (const json::Value* result = read.find("result"))
    for (const auto& file : result->find("files")->as_array()) listed.push_back(file.find("path")->as_string());
  EXPECT_EQ(listed, (std::vector<std::string>{named_alike, ".zevaved-notes.tmp", "SKILL.md"})) << json::write(read);

  ASSERT_TRUE(zevaved_host::write_frame(fd.get(), save(document("second"), document("first"))));
  const auto second = zevaved_host::read_frame(fd.get());
  ASSERT_TRUE(second && second->find("result")) << (second ? json::write(*second) : second.error().text());
  EXPECT_EQ(read_file(skill / "SKILL.md"), document("second"));
  EXPECT_EQ(temporaries(skill), (std::map<std::string, std::string>{{".zevaved-notes.tmp", "the user's"},
                                                                    {named_alike, "the user's too"},
                                                                    {held, "being written"}}));

  writer.end();
  ASSERT_TRUE(zevaved_host::write_frame(fd.get(), save(document("third"), document("second"))));
  const auto third = zevaved_host::read_frame(fd.get());
  ASSERT_TRUE(third && third->find("result")) << (third ? json::write(*third) : third.error().text());
  EXPECT_EQ(temporaries(skill), (std::map<std::string, std::string>{{".zevaved-notes.tmp", "the user's"},
                                                                    {named_alike, "the user's too"}}));
  stop(host);
}

}  // namespace
