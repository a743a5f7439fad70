#pragma once
// Where a skill comes from, as the approval sheet, the cloud history sheet
// and the publication sheet show it under a skill's name.
#include <QWidget>

#include "ruroz_skill_core/sync/sync_types.h"

namespace ruroz {

// The lines' leading texts, and what follows one whose value is absent.
inline constexpr auto kProvenanceSource = "Source: ";
inline constexpr auto kProvenanceAuthor = "Author: ";
inline constexpr auto kProvenanceLicense = "License: ";
inline constexpr auto kProvenanceSourceVersion = "Source version: ";
inline constexpr auto kProvenanceNotProvided = "Not provided";

// One left-aligned column of selectable secondary caption lines, 3 apart: the
// description, "Source: ", "Author: " and "License: " (each followed by its
// value, or by "Not provided" only when the value is absent), and
// "Source version: " only when one is present.
QWidget* provenance(const SyncMetadata& metadata, QWidget* parent = nullptr);

}  // namespace ruroz
