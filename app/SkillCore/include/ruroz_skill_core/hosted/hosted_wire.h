#pragma once
// The checks every reader of hosted-publication and group-share values runs:
// required keys, the ban on private field names, timestamps, digests, paging
// cursors, the publication metadata limits, validation reports and the bytes
// of one public file. Every refusal is a bare protocolViolation, except the
// file check, which says that the exact bytes could not be verified. No check
// keeps state.
#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ruroz_skill_core/sync/sync_bundle.h"
#include "ruroz_skill_core/sync/sync_failure.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz::HostedWire {

using Check = std::expected<void, SyncFailure>;

// The field names no public hosted value may carry at any depth.
std::span<const std::string_view> privateFields();
bool isPrivateField(std::string_view key);

// The value is an object holding every listed key; further keys are allowed,
// and an empty list accepts any object.
Check keys(const SyncJSON& value, std::initializer_list<std::string_view> required);
Check keys(const SyncJSON& value, std::span<const std::string_view> required);
// The value is an object whose keys are exactly the listed ones.
Check exactKeys(const SyncJSON& value, std::initializer_list<std::string_view> expected);
Check exactKeys(const SyncJSON& value, std::span<const std::string_view> expected);

// No object key among the private fields at any level, and nothing nested
// more than 31 levels below the top value (called with depth 0): the limit
// bounds the work a hostile value can cause.
Check isPublic(const SyncJSON& value, int depth = 0);

// "YYYY-MM-DDTHH:MM:SSZ" naming a real instant: no fraction, no offset.
bool date(std::string_view text);
// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), read with English names
// in UTC; nothing for any other text.
std::optional<std::chrono::sys_seconds> httpDate(std::string_view text);
// A content digest: 64 lowercase hexadecimal digits.
bool hash(std::string_view text);
// A paging cursor: 32 to 2,048 of A-Z, a-z, 0-9, "_" and "-".
bool cursor(std::string_view text);

// The publication texts within their limits, in Unicode scalars: title 1-100,
// summary 0-1,024, licence 1-500, credit absent or 1-2,048.
Check metadata(std::string_view title, std::string_view summary, std::string_view license,
               const std::optional<std::string>& credit);

// The six validation-issue codes a report may name.
std::span<const std::string_view> issueCodes();
// Every entry has a known "code", a "path" of 1-240 and a "message" of 1-500
// scalars.
Check issues(const SyncJSON::Array& list);
// A validation report of the current baseline: "status" conforming or
// warnings, at most 100 issues, each well formed.
Check validation(const SyncJSON& value);
inline constexpr std::string_view validationBaseline = "agent-skills-2026-10-24-69ef37e9";

// The refusal text of a public file whose bytes do not verify.
inline constexpr std::string_view fileNotVerified = "The exact public file bytes could not be verified.";
// The largest "dataBase64" text accepted: the Base64 length of 4 MiB.
inline constexpr std::size_t maximumFileText = 5'592'408;
// The bytes of one public file {"dataBase64": ...}: canonical padded Base64,
// the entry's size and SHA-256. A missing key is protocolViolation; every
// other refusal is invalidBundle with fileNotVerified. The text's length is
// checked before anything is decoded.
std::expected<std::string, SyncFailure> file(const SyncJSON& value, const SyncFileEntry& entry);

}  // namespace ruroz::HostedWire
