// The single running copy per library and the hand-off of links to it.
#include "ruroz_app/link_handoff.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "ruroz_engine_client/host_profile.h"
#include "ruroz_skill_core/app_file.h"
#include "ruroz_engine_client/host_socket.h"
#include "zevaved_platform/error.h"
#include "zevaved_platform/runtime_folder.h"

namespace ruroz {

namespace fs = std::filesystem;

namespace {

constexpr QLatin1StringView kScheme("zevaved:");
// Long enough for a start that is making its server right now.
constexpr int kLockWaitMs = 5000;

QString fromEngine(const EngineError& error) {
  // A folder or a connection that is not this user's: its cause and the
  // way out, without the words about the helper that come with them.
  if (error.kind() == EngineError::Kind::foreignEndpoint && !error.message().empty())
    return QString::fromStdString(error.message() + "; " + error.hostCode() + ".");
  if (error.kind() == EngineError::Kind::posix)
    return QString::fromStdString(error.message() + ": " + std::strerror(error.number()));
  return QString::fromStdString(error.userMessage());
}

bool nothingAnswers(const EngineError& error) {
  return error.kind() == EngineError::Kind::posix && (error.number() == ENOENT || error.number() == ECONNREFUSED);
}

// A line break would split a link in two on the wire.
QByteArray line(const QString& link) {
  QByteArray bytes = link.toUtf8();
  bytes.replace("\r", "%0D").replace("\n", "%0A");
  return bytes + '\n';
}

QByteArray lines(const QStringList& links) {
  QByteArray bytes;
  for (const QString& link : links) bytes += line(link);
  return bytes;
}

// Sent in place of links too long to hand off; no link, so no older copy
// takes it for one.
constexpr QByteArrayView kTooLongLine("refused: too long");

}  // namespace

LinkHandoff::LinkHandoff(fs::path libraryHome, QObject* parent)
    : QObject(parent), path_(socketPath(libraryHome)), server_(new QLocalServer(this)) {
  connect(server_, &QLocalServer::newConnection, this, &LinkHandoff::accept);
}

LinkHandoff::~LinkHandoff() = default;

QString LinkHandoff::socketPath(const fs::path& libraryHome) {
  std::error_code ec;
  fs::path real = fs::canonical(libraryHome, ec);
  if (ec) real = fs::absolute(libraryHome, ec);
  if (ec) real = libraryHome;
  const auto hash = HostProfile::fnv1a(real.native());
  return QString::fromStdString(HostProfile::defaultRuntimeDirectory()) + QStringLiteral("/ruroz-") +
         QString::number(hash, 16).rightJustified(16, u'0');
}

bool LinkHandoff::isLink(QStringView text) { return text.startsWith(kScheme, Qt::CaseInsensitive); }

std::expected<LinkHandoff::Start, QString> LinkHandoff::listen() {
  if (server_->isListening()) return Start::first;
  // The runtime folder is looked at as the host and the host's client look
  // at it, and made only where nothing is: a link in its place is named,
  // never followed, and another account's folder is told as theirs.
  const std::string runtime = HostProfile::defaultRuntimeDirectory();
  auto refused = zevaved_platform::runtime_folder::refusal_at(runtime);
  if (!refused && refused.error() == ENOENT) {
    if (auto made = createPrivateDirectory(runtime); !made) return std::unexpected(fromEngine(made.error()));
    refused = zevaved_platform::runtime_folder::refusal_at(runtime);
  }
  if (!refused)
    return std::unexpected(QStringLiteral("The runtime folder %1 can't be looked at (%2).")
                               .arg(QString::fromStdString(zevaved_platform::display_path(runtime)),
                                    QString::fromUtf8(std::strerror(refused.error()))));
  if (*refused) return std::unexpected(QString::fromStdString("The runtime folder " + (*refused)->text(runtime) + "."));

  // Two starts that both find a stale socket must not each remove it: the
  // second would take away the first one's fresh server.
  // QLockFile reads a lock it finds with a blocking open: anything but a
  // regular file there (a pipe would hold the start for good) is moved
  // aside first.
  const fs::path lockPath = (path_ + QStringLiteral(".lock")).toStdString();
  const AppFile lockFile(lockPath.parent_path(), lockPath.filename().string(), [](std::string_view) {
    return std::nullopt;
  });
  if (auto found = lockFile.load(); !found) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(lockPath, ec))) return std::unexpected(QString::fromStdString(found.error().message));
    qWarning("%s", found.error().message.c_str());
  }
  QLockFile lock(path_ + QStringLiteral(".lock"));
  lock.setStaleLockTime(0);
  if (!lock.tryLock(kLockWaitMs))
    return std::unexpected(QStringLiteral("Another start of Zevaved holds %1.").arg(lock.fileName()));

  if (server_->listen(path_)) return Start::first;
  if (server_->serverError() != QAbstractSocket::AddressInUseError) return std::unexpected(server_->errorString());
  auto running = HostSocket::connect(path_.toStdString());
  if (running) return Start::otherCopyRuns;
  if (!nothingAnswers(running.error())) return std::unexpected(fromEngine(running.error()));
  QLocalServer::removeServer(path_);
  if (!server_->listen(path_)) return std::unexpected(server_->errorString());
  return Start::first;
}

std::expected<bool, QString> LinkHandoff::handOff(const QStringList& links) const {
  auto running = HostSocket::connect(path_.toStdString());
  if (!running) {
    if (nothingAnswers(running.error())) return false;
    return std::unexpected(fromEngine(running.error()));
  }
  QByteArray bytes = lines(links);
  const bool refused = bytes.size() > maximumBytes;
  if (refused) bytes = kTooLongLine.toByteArray() + '\n';
  if (auto sent = (*running)->writeAll(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
      !sent)
    return std::unexpected(fromEngine(sent.error()));
  (*running)->close();
  if (refused) return std::unexpected(QString(tooLongText));
  return true;
}

bool LinkHandoff::tooLong(const QStringList& links) { return lines(links).size() > maximumBytes; }

void LinkHandoff::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!HostSocket::peerIsThisUser(static_cast<int>(socket->socketDescriptor()))) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto received = std::make_shared<QByteArray>();
    const auto take = [this, socket, received] {
      *received += socket->readAll();
      if (received->size() <= maximumBytes) return true;
      socket->disconnect();
      socket->abort();
      socket->deleteLater();
      emit handOffRefused(QString(tooLongText));
      return false;
    };
    connect(socket, &QLocalSocket::readyRead, this, take);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, received, take] {
      if (!take()) return;
      socket->disconnect();
      socket->deleteLater();
      deliver(*received);
    });
  }
}

void LinkHandoff::deliver(const QByteArray& bytes) {
  bool anyLine = false;
  for (const QByteArray& text : bytes.split('\n')) {
    if (text.isEmpty()) continue;
    anyLine = true;
    if (QByteArrayView(text) == kTooLongLine) {
      emit handOffRefused(QString(tooLongText));
      continue;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString link = utf8(text);
    if (utf8.hasError() || !isLink(link)) continue;
    emit linkReceived(link);
  }
  if (!anyLine) emit raiseRequested();
}

}  // namespace ruroz
