#pragma once
// The reader's parsed documents: an immutable block tree made from
// cmark-gfm's document (tables, strikethrough, autolinks and task lists on),
// and the process-wide cache of parses, so that showing a skill again does
// not parse its text again.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ruroz {

// One parsed text; immutable once made, shared between readers.
struct ParsedReaderContent {
  // Parses `text` as GitHub-flavoured Markdown; never fails.
  static std::shared_ptr<const ParsedReaderContent> parse(const std::string& text);
};

// At most 24 parses, keyed by the full text; the oldest insertion leaves
// first and a hit changes nothing. Callers are serialised by one mutex; a
// miss is parsed on the caller's thread, which is a worker, never the GUI
// thread.
class ReaderContentCache {
 public:
  static constexpr std::size_t kCapacity = 24;

  static ReaderContentCache& shared();

  std::shared_ptr<const ParsedReaderContent> content(const std::string& text);

  // For tests and benches: the texts in insertion order, and how many
  // parses the cache has made.
  std::vector<std::string> order() const;
  std::size_t parseCount() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const ParsedReaderContent>> entries_;
  std::vector<std::string> order_;
  std::size_t parses_ = 0;
};

}  // namespace ruroz
