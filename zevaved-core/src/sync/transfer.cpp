#include "transfer.h"

#include "zevaved_core/sync/base64.h"

namespace zevaved_core::sync {

namespace {

// Characters, not bytes, of a UTF-8 text; counted only when the bytes alone
// exceed the limit.
bool within_limit(std::string_view text) {
  if (text.size() <= groups::TRANSFER_TEXT_LIMIT) return true;
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars <= groups::TRANSFER_TEXT_LIMIT;
}

}  // namespace

std::expected<std::string, SyncError> transferred_file(const zevaved_contracts::json::Value& reply,
                                                       const zevaved_contracts::FileEntry& entry,
                                                       std::string_view mismatch_text) {
  auto mismatch = [&] { return std::unexpected(SyncError::invalid_bundle(std::string(mismatch_text))); };
  const zevaved_contracts::json::Value* data = reply.is_object() ? reply.find("dataBase64") : nullptr;
  if (!data || !data->is_string() || !within_limit(data->as_string())) return mismatch();
  const std::string& text = data->as_string();
  auto bytes = base64::decode(text);
  if (!bytes) return std::unexpected(invalid_base64_error());
  // The strict decoder takes only the encoder's own form; comparing again
  // keeps that promise true whatever the decoder lets through.
  if (base64::encode(*bytes) != text || bytes->size() != entry.size ||
      zevaved_contracts::sha256_hex(*bytes) != entry.sha256)
    return mismatch();
  return std::move(*bytes);
}

}  // namespace zevaved_core::sync
