#pragma once
// Small readers shared by the service mechanisms and the service actions.
#include <charconv>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_host/profile.h"
#include "zevaved_lifecycle/cli.h"
#include "zevaved_lifecycle/runner.h"
#include "zevaved_lifecycle/service.h"

namespace zevaved_lifecycle::service::detail {

// Every occurrence of `from` replaced, left to right; replaced text is not
// searched again.
inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Runs a service tool; one that cannot be started is launch_failure's error.
inline std::expected<runner::Output, zevaved_core::Error> run_tool(runner::Runner& runner, std::string_view program,
                                                                   const std::vector<std::string>& arguments) {
  auto output = runner.run(program, arguments);
  if (!output) return std::unexpected(runner::launch_failure(program, output.error()));
  return std::move(*output);
}

// The error of a tool that ran and failed: "<label> failed (<reason>)".
inline zevaved_core::Error failed(std::string_view label, const runner::Output& output) {
  return zevaved_core::Error::internal(std::string(label) + " failed (" + output.reason() + ")");
}

// A tool's output lines: split at line feeds, a carriage return before one
// dropped.
inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view piece = text.substr(0, end);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.push_back(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// A decimal unsigned 32-bit number, a leading "+" accepted; nothing else.
inline std::optional<std::uint32_t> parse_u32(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

// The host that serves the service's profile, as the probe and the stop
// request reach it.
inline zevaved_host::Profile host_profile(const cli::Context& context, const Spec& spec) {
  return zevaved_host::Profile{spec.profile(), spec.state_dir(context.env), context.env.runtime_dir()};
}

}  // namespace zevaved_lifecycle::service::detail
