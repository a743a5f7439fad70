#include <cstdio>
#include <string_view>

#include "zevaved_cli/commands.h"
#include "zevaved_cli/entry.h"
#include "zevaved_cli/host.h"
#include "zevaved_cli/installation.h"
#include "zevaved_cli/options.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_lifecycle/cli.h"
#include "render.h"

namespace zevaved_cli {
namespace {

namespace json = zevaved_contracts::json;
using zevaved_core::Error;
using zevaved_core::ErrorKind;

constexpr std::string_view kSchema = "zevaved.cli.preview.v0";
constexpr std::string_view kErrorPrefix = "zevaved: ";
constexpr std::string_view kSignInCancelled = "sign-in cancelled";
constexpr std::string_view kSignInCancelledText = "Sign-in cancelled. Run `zevaved auth login` to try again.\n";

bool write_all(std::FILE* stream, const std::string& text) {
  if (text.empty()) return true;
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

// The error as one escaped line, except that the installation usage text,
// fixed text that closes some of their messages, keeps its lines.
std::string shown_error(const Error& error) {
  const std::string text = error.text();
  const std::string_view usage = zevaved_lifecycle::cli::USAGE;
  if (!text.ends_with(usage)) return json::display_text(text);
  return json::display_text(std::string_view(text).substr(0, text.size() - usage.size())) + std::string(usage);
}

}  // namespace

int exit_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidInput: return 2;
    case ErrorKind::ReviewStale: return 3;
    case ErrorKind::NameTaken: return 2;
    case ErrorKind::RecoveryRequired: return 4;
    case ErrorKind::Busy: return 5;
    case ErrorKind::Unsupported: return 6;
    case ErrorKind::IncompatibleState: return 7;
    case ErrorKind::SignInRequired: return 8;
    case ErrorKind::Internal: return 1;
  }
  return 1;
}

Printed print_result(const CommandResult& result, bool json) {
  Printed printed;
  if (result) {
    if (!json) {
      printed.out = result->text;
    } else {
      // The envelope's members are written in their canonical (byte) order
      // around the result, which is written canonically where it stands: a
      // listing of thousands of skills is neither copied into the envelope
      // nor copied again to be put in order.
      std::string written = R"({"ok":true,"result":)";
      json::write_canonical_to(written, result->json);
      written += R"(,"schema":)";
      json::write_to(written, json::Value(kSchema));
      written += "}\n";
      printed.out = render::json_exact(std::move(written));
    }
    return printed;
  }
  const Error& error = result.error();
  printed.status = exit_status(error.kind());
  if (!json) {
    if (error.kind() == ErrorKind::SignInRequired && error.message() == kSignInCancelled)
      printed.err = kSignInCancelledText;
    else
      printed.err = std::string(kErrorPrefix) + shown_error(error) + "\n";
    return printed;
  }
  auto host_error = host::LAST_HOST_ERROR.get();
  auto body = json::Value::object();
  body.add("code", error.code())
      .add("host", host_error ? std::move(*host_error) : json::Value())
      .add("message", error.text());
  auto envelope = json::Value::object();
  envelope.add("error", std::move(body)).add("ok", false).add("schema", kSchema);
  printed.out = render::json_exact(json::write(json::canonical(envelope))) + "\n";
  return printed;
}

CommandResult evaluate(const std::vector<std::string>& arguments) {
  // An argument that is not UTF-8 cannot be carried in the options (nor
  // printed back inside a JSON document), so it is refused by position.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!zevaved_contracts::valid_utf8(arguments[i]))
      return std::unexpected(Error::invalid_input("argument " + std::to_string(i + 1) + " is not valid UTF-8"));
  }
  if (auto answer = offer_to_installation(arguments)) return std::move(*answer);
  auto options = parse_options(arguments);
  if (!options) return std::unexpected(std::move(options).error());
  // JSON mode follows the scan of every argument, not the parse: in
  // `--name --json` the parse takes "--json" as the name.
  options->json = options->json || json_mode(arguments);
  return run_engine_command(*options);
}

int run(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const bool json = json_mode(arguments);
  const auto printed = print_result(evaluate(arguments), json);
  const bool out_ok = write_all(stdout, printed.out);
  write_all(stderr, printed.err);
  // A result that could not be written must not pass for a success.
  if (!out_ok && printed.status == 0) return exit_status(ErrorKind::Internal);
  return printed.status;
}

}  // namespace zevaved_cli
