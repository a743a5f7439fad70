// Handing results from the client's threads to a QObject's thread.
#include "ruroz_engine_client/qt_adapter.h"

#include <QMetaObject>
#include <QPointer>

namespace ruroz {

void deliverTo(QObject* receiver, std::function<void()> work) {
  QPointer<QObject> guard(receiver);
  if (!guard) return;
  // Queued on the receiver: Qt drops the call if the receiver is destroyed
  // before its thread gets to it.
  QMetaObject::invokeMethod(
      guard.data(), [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

void callOnThreadOf(EngineClient& client, QObject* receiver, std::string method, JSONValue params,
                    std::function<void(EngineResult<JSONValue>)> done) {
  QPointer<QObject> guard(receiver);
  client.callAsync(std::move(method), std::move(params),
                   [guard, done = std::move(done)](EngineResult<JSONValue> result) mutable {
                     if (!guard) return;
                     deliverTo(guard.data(), [done = std::move(done), result = std::move(result)]() mutable {
                       done(std::move(result));
                     });
                   });
}

}  // namespace ruroz
