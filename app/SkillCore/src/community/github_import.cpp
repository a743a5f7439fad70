// Reading GitHub's tree listing: one entry that does not read fails it all.
#include "ruroz_skill_core/community/github_import.h"

namespace ruroz::GitHubImport {

RecordResult<Entry> Entry::read(const JSONValue& value) {
  RecordReader r(value);
  Entry e;
  e.path = r.text("path");
  e.type = r.text("type");
  e.mode = r.text("mode");
  e.size = r.optionalInteger("size");
  return r.finish(std::move(e));
}

RecordResult<Tree> Tree::read(const JSONValue& value) {
  RecordReader r(value);
  Tree t;
  t.tree = r.list<Entry>("tree", &Entry::read);
  t.truncated = r.boolean("truncated");
  return r.finish(std::move(t));
}

}  // namespace ruroz::GitHubImport
