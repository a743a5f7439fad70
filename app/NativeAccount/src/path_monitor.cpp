// The system's network path monitor: Qt's network information, created and
// reporting on the GUI thread.
#include "ruroz_native_account/path_monitor.h"

#include <QNetworkInformation>
#include <QObject>

namespace ruroz {

namespace {

bool usable(QNetworkInformation::Reachability reachability) {
  // Only a known disconnection counts: an unknown state must not keep the
  // session offline on systems whose backend cannot tell.
  return reachability != QNetworkInformation::Reachability::Disconnected;
}

class SystemPathMonitor final : public PathMonitor {
 public:
  void start(std::function<void(bool satisfied)> update) override {
    // Qt keeps one backend for the process; loading it again changes nothing.
    static const bool loaded = QNetworkInformation::loadDefaultBackend();
    QNetworkInformation* information = loaded ? QNetworkInformation::instance() : nullptr;
    if (!information) {
      update(true);
      return;
    }
    update(usable(information->reachability()));
    // Tied to this monitor: no report reaches the session after it is gone.
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, &receiver_,
                     [update = std::move(update)](QNetworkInformation::Reachability r) { update(usable(r)); });
  }

 private:
  QObject receiver_;
};

}  // namespace

std::unique_ptr<PathMonitor> systemPathMonitor() { return std::make_unique<SystemPathMonitor>(); }

}  // namespace ruroz
