// Availability labels and the dates of the app's own files.
#include <array>
#include <cmath>
#include <cstdint>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

namespace {

constexpr std::array kAllAvailabilities{Availability::available, Availability::enabledPlugin,
                                        Availability::configuredPlugin, Availability::disabled,
                                        Availability::cached, Availability::older, Availability::unknown};

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr std::int64_t kReferenceEpoch = 978'307'200;

}  // namespace

std::string_view label(Availability a) {
  switch (a) {
    case Availability::available: return "Available";
    case Availability::enabledPlugin: return "Enabled plugin";
    case Availability::configuredPlugin: return "Configured plugin";
    case Availability::disabled: return "Disabled";
    case Availability::cached: return "Cached only";
    case Availability::older: return "Other cached version";
    case Availability::unknown: break;
  }
  return "Unverified";
}

std::optional<Availability> availabilityFrom(std::string_view text) {
  for (auto a : kAllAvailabilities)
    if (label(a) == text) return a;
  return std::nullopt;
}

std::span<const Availability> allAvailabilities() { return kAllAvailabilities; }

JSONValue toJSON(Availability a) { return JSONValue(label(a)); }

std::optional<Availability> availabilityFromJSON(const JSONValue& value) {
  auto text = value.string();
  return text ? availabilityFrom(*text) : std::nullopt;
}

// Whole seconds and their fraction are converted apart: one double of
// nanoseconds since 1970 loses the fraction's last digits, so a date read and
// written back would drift from the number the file held.
double referenceSeconds(Date date) {
  using namespace std::chrono;
  const auto since = date.time_since_epoch();
  const auto whole = floor<seconds>(since);
  return static_cast<double>(whole.count() - kReferenceEpoch) + duration<double>(since - whole).count();
}

Date fromReferenceSeconds(double seconds) {
  using namespace std::chrono;
  const double whole = std::floor(seconds);
  const auto fraction = round<system_clock::duration>(duration<double>(seconds - whole));
  return Date(std::chrono::seconds(static_cast<std::int64_t>(whole) + kReferenceEpoch) + fraction);
}

}  // namespace ruroz
