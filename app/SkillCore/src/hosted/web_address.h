#pragma once
// Web addresses in hosted values: whether a text parses as an address, as the
// hosted readers and views ask it. Strict parsing, no base: an empty text,
// a space or a bad percent escape does not parse.
#include <QUrl>
#include <optional>
#include <string_view>

namespace ruroz::web_address {

std::optional<QUrl> parse(std::string_view text);

}  // namespace ruroz::web_address
