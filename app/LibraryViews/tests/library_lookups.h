#pragma once
// Lookups the library views' tests share: a skill of the model by its file,
// and a push button by its object name.
#include <QPushButton>
#include <QWidget>
#include <QtGlobal>
#include <filesystem>

#include "ruroz_app_core/library_model.h"

namespace library_lookups {

// The listed skill whose SKILL.md is `file`; the test stops when none is.
inline const ruroz::Skill& listed(const ruroz::LibraryModel& model, const std::filesystem::path& file) {
  for (const auto& skill : model.skills())
    if (skill.file == file) return skill;
  qFatal("not listed: %s", file.c_str());
}

inline QPushButton* button(const QWidget& view, const char* name) { return view.findChild<QPushButton*>(name); }

}  // namespace library_lookups
