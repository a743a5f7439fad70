#pragma once
// An engine error's text form read back. An error that crossed a process or
// protocol boundary (a host's reply, the host's own failure) arrives as its
// text form; reading the kind back keeps a printer from putting a second one
// in front.
#include <optional>
#include <string_view>

#include "zevaved_core/error.h"

namespace zevaved_core {

// The kind whose text opens `text` followed by ": ", and the message after it.
struct TextForm {
  ErrorKind kind;
  std::string_view message;
};
std::optional<TextForm> read_text_form(std::string_view text);

}  // namespace zevaved_core
