#include "Detail/reader_content.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ruroz {

namespace {

using BlockKind = ReaderBlock::Kind;
using InlineKind = ReaderInline::Kind;

// The node's extension type ("table", "table_row", "table_cell",
// "strikethrough", "tasklist"); cmark's own node types name themselves too.
bool isType(cmark_node* node, const char* name) {
  const char* type = cmark_node_get_type_string(node);
  return type && std::strcmp(type, name) == 0;
}

std::string literalOf(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? text : "";
}

std::string urlOf(cmark_node* node) {
  const char* url = cmark_node_get_url(node);
  return url ? url : "";
}

ReaderInlines inlinesOf(cmark_node* parent);

ReaderInline inlineOf(cmark_node* node) {
  ReaderInline run;
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
      run.kind = InlineKind::text;
      run.literal = literalOf(node);
      break;
    case CMARK_NODE_CODE:
      run.kind = InlineKind::code;
      run.literal = literalOf(node);
      break;
    case CMARK_NODE_HTML_INLINE:
      run.kind = InlineKind::html;
      run.literal = literalOf(node);
      break;
    case CMARK_NODE_SOFTBREAK:
      run.kind = InlineKind::softBreak;
      break;
    case CMARK_NODE_LINEBREAK:
      run.kind = InlineKind::hardBreak;
      break;
    case CMARK_NODE_EMPH:
      run.kind = InlineKind::emphasis;
      run.children = inlinesOf(node);
      break;
    case CMARK_NODE_STRONG:
      run.kind = InlineKind::strong;
      run.children = inlinesOf(node);
      break;
    case CMARK_NODE_LINK:
      run.kind = InlineKind::link;
      run.url = urlOf(node);
      run.children = inlinesOf(node);
      break;
    case CMARK_NODE_IMAGE:
      run.kind = InlineKind::image;
      run.url = urlOf(node);
      run.children = inlinesOf(node);
      break;
    default:
      if (isType(node, "strikethrough")) {
        run.kind = InlineKind::strikethrough;
        run.children = inlinesOf(node);
      } else {
        // Footnote references and anything newer: shown by their text.
        run.kind = InlineKind::text;
        run.literal = literalOf(node);
      }
  }
  return run;
}

ReaderInlines inlinesOf(cmark_node* parent) {
  ReaderInlines runs;
  for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child))
    runs.push_back(inlineOf(child));
  return runs;
}

std::vector<ReaderBlock> blocksOf(cmark_node* parent);

ReaderBlock tableOf(cmark_node* node) {
  ReaderBlock table;
  table.kind = BlockKind::table;
  const int columns = cmark_gfm_extensions_get_table_columns(node);
  const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
  for (int c = 0; c < columns; ++c) {
    const uint8_t a = alignments ? alignments[c] : 0;
    table.alignments.push_back(a == 'l'   ? ReaderBlock::Alignment::left
                               : a == 'c' ? ReaderBlock::Alignment::center
                               : a == 'r' ? ReaderBlock::Alignment::right
                                          : ReaderBlock::Alignment::none);
  }
  for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
    // The header row names itself "table_header".
    if (!isType(row, "table_row") && !isType(row, "table_header")) continue;
    std::vector<ReaderInlines> cells;
    for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell))
      cells.push_back(inlinesOf(cell));
    // Every row has the header's columns, so the view can lay out a grid.
    cells.resize(static_cast<std::size_t>(columns));
    table.rows.push_back(std::move(cells));
  }
  return table;
}

ReaderBlock blockOf(cmark_node* node) {
  ReaderBlock block;
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_HEADING:
      block.kind = BlockKind::heading;
      block.level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
      block.inlines = inlinesOf(node);
      break;
    case CMARK_NODE_PARAGRAPH:
      block.kind = BlockKind::paragraph;
      block.inlines = inlinesOf(node);
      break;
    case CMARK_NODE_CODE_BLOCK: {
      block.kind = BlockKind::codeBlock;
      const char* info = cmark_node_get_fence_info(node);
      block.info = info ? info : "";
      block.literal = literalOf(node);
      break;
    }
    case CMARK_NODE_BLOCK_QUOTE:
      block.kind = BlockKind::quote;
      block.children = blocksOf(node);
      break;
    case CMARK_NODE_LIST:
      block.kind = BlockKind::list;
      block.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
      block.start = cmark_node_get_list_start(node);
      block.tight = cmark_node_get_list_tight(node) != 0;
      block.children = blocksOf(node);
      break;
    case CMARK_NODE_ITEM:
      block.kind = BlockKind::item;
      if (isType(node, "tasklist")) block.checked = cmark_gfm_extensions_get_tasklist_item_checked(node);
      block.children = blocksOf(node);
      break;
    case CMARK_NODE_THEMATIC_BREAK:
      block.kind = BlockKind::thematicBreak;
      break;
    case CMARK_NODE_HTML_BLOCK:
      block.kind = BlockKind::html;
      block.literal = literalOf(node);
      break;
    default:
      if (isType(node, "table")) return tableOf(node);
      // Footnote definitions and the like: their content, as a quote would
      // hold it, keeps the text visible.
      block.kind = BlockKind::quote;
      block.children = blocksOf(node);
  }
  return block;
}

std::vector<ReaderBlock> blocksOf(cmark_node* parent) {
  std::vector<ReaderBlock> blocks;
  for (cmark_node* child = cmark_node_first_child(parent); child; child = cmark_node_next(child))
    blocks.push_back(blockOf(child));
  return blocks;
}

}  // namespace

std::string ReaderInline::plainText() const {
  switch (kind) {
    case Kind::text:
    case Kind::code:
    case Kind::html:
      return literal;
    case Kind::softBreak:
    case Kind::hardBreak:
      return " ";
    default: {
      std::string text;
      for (const auto& child : children) text += child.plainText();
      return text;
    }
  }
}

std::shared_ptr<const ParsedReaderContent> ParsedReaderContent::parse(const std::string& text) {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser, extension);
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* document = cmark_parser_finish(parser);

  auto content = std::make_shared<ParsedReaderContent>();
  if (document) content->blocks = blocksOf(document);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return content;
}

ReaderContentCache& ReaderContentCache::shared() {
  static ReaderContentCache* cache = new ReaderContentCache;
  return *cache;
}

std::shared_ptr<const ParsedReaderContent> ReaderContentCache::content(const std::string& text) {
  // The parse of a miss runs under the lock: callers wait for one another,
  // and two asks for the same new text parse it once.
  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(text); found != entries_.end()) return found->second;

  auto parsed = ParsedReaderContent::parse(text);
  ++parses_;
  lastParseThread_ = std::this_thread::get_id();
  entries_.emplace(text, parsed);
  order_.push_back(text);
  if (order_.size() > kCapacity) {
    entries_.erase(order_.front());
    order_.erase(order_.begin());
  }
  return parsed;
}

std::vector<std::string> ReaderContentCache::order() const {
  std::lock_guard lock(mutex_);
  return order_;
}

std::size_t ReaderContentCache::parseCount() const {
  std::lock_guard lock(mutex_);
  return parses_;
}

std::thread::id ReaderContentCache::lastParseThread() const {
  std::lock_guard lock(mutex_);
  return lastParseThread_;
}

}  // namespace ruroz
