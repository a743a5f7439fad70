#pragma once
// The reader's parsed documents: an immutable block tree made from
// cmark-gfm's document (tables, strikethrough, autolinks and task lists on),
// and the process-wide cache of parses, so that showing a skill again does
// not parse its text again.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ruroz {

// A run of inline content. Emphasis, strong, strikethrough and links hold
// their content in `children`; an image holds its alternative text there.
struct ReaderInline {
  enum class Kind { text, code, html, emphasis, strong, strikethrough, link, image, softBreak, hardBreak };
  Kind kind = Kind::text;
  std::string literal;  // text, code and raw HTML
  std::string url;      // link and image destination, as written
  std::vector<ReaderInline> children;

  // The run's text without any markup: an image's alternative text, a
  // break as a space.
  std::string plainText() const;
};

using ReaderInlines = std::vector<ReaderInline>;

struct ReaderBlock {
  enum class Kind { heading, paragraph, codeBlock, quote, list, item, table, thematicBreak, html };
  enum class Alignment { none, left, center, right };

  Kind kind = Kind::paragraph;
  int level = 0;                      // heading, 1 to 6
  std::string info;                   // code block's info string
  std::string literal;                // code block's lines and raw HTML, as written
  ReaderInlines inlines;              // heading and paragraph
  std::vector<ReaderBlock> children;  // quote, list (its items) and item

  bool ordered = false;         // list
  int start = 1;                // ordered list's first number
  bool tight = true;            // list
  std::optional<bool> checked;  // item of a task list

  std::vector<Alignment> alignments;             // table, one per column
  std::vector<std::vector<ReaderInlines>> rows;  // table; the first row is the header
};

// One parsed text; immutable once made, shared between readers.
struct ParsedReaderContent {
  std::vector<ReaderBlock> blocks;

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

  // For tests and benches: the texts in insertion order, how many parses the
  // cache has made, and the thread that made the latest.
  std::vector<std::string> order() const;
  std::size_t parseCount() const;
  std::thread::id lastParseThread() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const ParsedReaderContent>> entries_;
  std::vector<std::string> order_;
  std::size_t parses_ = 0;
  std::thread::id lastParseThread_;
};

}  // namespace ruroz
