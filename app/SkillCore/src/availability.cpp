// Availability labels and the dates of the app's own files.
#include <array>
#include <cmath>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

namespace {

constexpr std::array kAll{Availability::available, Availability::enabledPlugin, Availability::configuredPlugin,
                          Availability::disabled,  Availability::cached,        Availability::older,
                          Availability::unknown};

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double kReferenceEpoch = 978307200.0;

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
  for (auto a : kAll)
    if (label(a) == text) return a;
  return std::nullopt;
}

std::span<const Availability> allAvailabilities() { return kAll; }

JSONValue toJSON(Availability a) { return JSONValue(label(a)); }

std::optional<Availability> availabilityFromJSON(const JSONValue& value) {
  auto text = value.string();
  return text ? availabilityFrom(*text) : std::nullopt;
}

double referenceSeconds(Date date) {
  using namespace std::chrono;
  return duration<double>(date.time_since_epoch()).count() - kReferenceEpoch;
}

Date fromReferenceSeconds(double seconds) {
  using namespace std::chrono;
  return Date(duration_cast<system_clock::duration>(duration<double>(seconds + kReferenceEpoch)));
}

}  // namespace ruroz
