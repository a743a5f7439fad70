#pragma once
// One running copy of the app per library. The first start listens on a
// local socket in the user's private runtime folder; a later start of the
// same library hands its `zevaved:` links to it there, one per line, and
// exits. A hand-off without links asks the running copy to come forward.
//
// A second start calls handOff() first and, when nothing answers, listen();
// should another copy have started in between, listen() says so and the
// links are handed off again.
#include <QObject>
#include <QString>
#include <QStringList>
#include <expected>
#include <filesystem>

class QLocalServer;
class QLocalSocket;

namespace ruroz {

class LinkHandoff : public QObject {
  Q_OBJECT

 public:
  // A connection that sends more is dropped whole.
  static constexpr qsizetype maximumBytes = 16 * 1024;
  // Said of links that do not fit, by the start that has them and by the
  // running copy, which is where a user who clicked a link looks.
  static constexpr QLatin1StringView tooLongText{"The links are too long to hand to the running Zevaved."};

  enum class Start { first, otherCopyRuns };

  explicit LinkHandoff(std::filesystem::path libraryHome, QObject* parent = nullptr);
  ~LinkHandoff() override;

  // <runtime folder>/ruroz-<FNV-1a 64 of the home's real path, 16 lowercase
  // hex digits>; a home that cannot be resolved counts by its absolute path.
  static QString socketPath(const std::filesystem::path& libraryHome);
  // Text of the scheme `zevaved` (any letter case); whether it parses is for
  // the link parsers to say.
  static bool isLink(QStringView text);

  QString path() const { return path_; }

  // Listens for hand-offs, replacing a socket that nothing answers. Making
  // sure a socket is stale connects to it, which a running copy takes as an
  // empty hand-off.
  std::expected<Start, QString> listen();
  // True when a running copy took the links; false when nothing answers (no
  // copy runs). Links are sent in order; a line break inside one is sent
  // percent-encoded. Links over maximumBytes are refused with tooLongText,
  // and a running copy is told so, which it shows (handOffRefused).
  std::expected<bool, QString> handOff(const QStringList& links) const;
  // Whether the links are more than one hand-off carries.
  static bool tooLong(const QStringList& links);

 signals:
  void linkReceived(const QString& link);
  void raiseRequested();
  // A later start had links this copy could not be handed.
  void handOffRefused(const QString& why);

 private:
  void accept();
  void deliver(const QByteArray& bytes);

  QString path_;
  QLocalServer* server_;
};

}  // namespace ruroz
