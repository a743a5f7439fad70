#include "Detail/reader_content.h"

namespace ruroz {

std::shared_ptr<const ParsedReaderContent> ParsedReaderContent::parse(const std::string&) {
  return std::make_shared<const ParsedReaderContent>();
}

ReaderContentCache& ReaderContentCache::shared() {
  static ReaderContentCache* cache = new ReaderContentCache;
  return *cache;
}

std::shared_ptr<const ParsedReaderContent> ReaderContentCache::content(const std::string& text) {
  std::lock_guard lock(mutex_);
  return ParsedReaderContent::parse(text);
}

std::vector<std::string> ReaderContentCache::order() const {
  std::lock_guard lock(mutex_);
  return order_;
}

std::size_t ReaderContentCache::parseCount() const {
  std::lock_guard lock(mutex_);
  return parses_;
}

}  // namespace ruroz
