#include "version_pane.h"

#include <QListView>

namespace ruroz {

VersionPane::VersionPane(const QString&, const std::optional<std::string>&, const std::optional<std::string>&,
                         QWidget* parent)
    : QWidget(parent), list_(new QListView(this)) {}

std::string VersionPane::shownText(const std::optional<std::string>&) { return {}; }
std::vector<std::string> VersionPane::lines(std::string_view) { return {}; }
std::vector<bool> VersionPane::inserted(const std::vector<std::string>& pane, const std::vector<std::string>&) {
  return std::vector<bool>(pane.size(), false);
}

}  // namespace ruroz
