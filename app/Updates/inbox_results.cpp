#include "inbox_results.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

InboxResults::InboxResults(LibraryModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {}

void InboxResults::setFilter(Filter filter) { filter_ = filter; }
void InboxResults::reload() {}
InboxResults::Kind InboxResults::kind(int) const { return Kind::skill; }
const InboxEntry& InboxResults::entry(int row) const { return model_.updateEntries().at(skillRows_.at(row)); }
const PluginUpdateCheck& InboxResults::check(int row) const {
  return model_.pluginUpdateEntries().at(pluginRows_.at(row));
}
int InboxResults::rowOf(const std::string&) const { return -1; }
bool InboxResults::passes(const InboxEntry&, Filter) { return false; }
bool InboxResults::passes(const PluginUpdateCheck&, Filter) { return false; }
bool InboxResults::batchEligible(const InboxEntry&) { return false; }
int InboxResults::rowCount(const QModelIndex&) const { return 0; }
QVariant InboxResults::data(const QModelIndex&, int) const { return {}; }

}  // namespace ruroz
