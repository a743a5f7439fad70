#pragma once
// The one place where the host client meets Qt: a finished call or an event
// is handed to a QObject's thread through its event loop, so that models
// never wait for the host on the GUI thread.
#include <QObject>
#include <functional>
#include <string>

#include "ruroz_engine_client/engine_client.h"

namespace ruroz {

// Runs the call on one of the client's threads; `done` then runs on the
// receiver's thread, and not at all once the receiver is gone. The receiver
// is deleted on its own thread (as every QObject with queued work must be).
void callOnThreadOf(EngineClient& client, QObject* receiver, std::string method, JSONValue params,
                    std::function<void(EngineResult<JSONValue>)> done);

// Runs `work` on the receiver's thread (queued), unless the receiver is gone.
void deliverTo(QObject* receiver, std::function<void()> work);

}  // namespace ruroz
