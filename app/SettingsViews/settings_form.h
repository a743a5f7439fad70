#pragma once
// The settings window's grouped forms: a scrolling column of titled
// sections, each a box of rows, with caption notes in the secondary colour.
// Every tab that is a form, and the background-sync section, is built from
// these so that all of them look alike.
#include <QString>

class QGroupBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace ruroz::SettingsForm {

// Makes `tab` a scrolling form, the scroll area named `title` (the tab's);
// the sections go in the returned column, top-aligned, with the form's
// margins and spacing.
QVBoxLayout* form(QWidget* tab, const QString& title);
// Gives a group box the sections' title, margins and spacing, with an empty
// column of rows; for a section that is a class of its own.
QVBoxLayout* shapeSection(QGroupBox* box, const QString& title);
// A new section at the end of the form; its rows go in the returned column.
QVBoxLayout* section(QVBoxLayout* form, const QString& title, const char* objectName);
// A wrapping caption note in the secondary colour.
QLabel* note(const QString& text, const char* objectName, QWidget* parent = nullptr);

}  // namespace ruroz::SettingsForm
