#include "Sheets/supporting_file_editor.h"

#include <QHideEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QStringDecoder>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cerrno>
#include <system_error>

#include "Detail/line_ends.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "zevaved_platform/outside_file.h"

namespace ruroz {

namespace fs = std::filesystem;

namespace {

constexpr int kFileEditorPadding = 24;
constexpr int kFileEditorSpacing = 14;

// The path with its links resolved as far as it exists; the rest is kept as
// written, so a missing file is reported by the read, not as a link.
fs::path resolved(const fs::path& path) {
  std::error_code failed;
  fs::path out = fs::weakly_canonical(path, failed);
  return failed ? path.lexically_normal() : out;
}

std::string folderPrefix(const fs::path& folder) {
  std::string prefix = folder.string();
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return prefix;
}

// The path with every occurrence of the folder's path and its "/" removed.
QString locationText(const fs::path& file, const fs::path& folder) {
  std::string text = file.string();
  const std::string prefix = folderPrefix(folder);
  for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) text.erase(at, prefix.size());
  return QString::fromStdString(text);
}

std::string openFailure(const std::string& name, int error) {
  return std::string(SupportingFileEditor::kCouldNotOpen) + name + std::string(SupportingFileEditor::kOpenFailed) +
         std::generic_category().message(error) + ".";
}

}  // namespace

std::optional<std::string> SupportingFileEditor::relativePath(const fs::path& file, const fs::path& folder) {
  const std::string path = resolved(file).string();
  const std::string prefix = folderPrefix(resolved(folder));
  if (path.size() <= prefix.size() || !path.starts_with(prefix)) return std::nullopt;
  return path.substr(prefix.size());
}

std::expected<SupportingFileEditor::Contents, std::string> SupportingFileEditor::load(const fs::path& file,
                                                                                      const fs::path& folder) {
  // Both sides resolved: a skill listed through a linked folder keeps its
  // files, and a link inside the folder that leads out of it is refused.
  if (!relativePath(file, folder)) return std::unexpected(std::string(kOutsideLink));
  const std::string name = file.filename().string();
  // Read the platform's one way: a pipe in the file's place opens without
  // blocking the window and is refused unread, as is a file of the size
  // limit or more.
  auto bytes = zevaved_platform::read_outside_file(file, kSizeLimit - 1);
  if (!bytes) {
    using Refusal = zevaved_platform::OutsideReadError::Kind;
    if (bytes.error().kind == Refusal::TooLarge) return std::unexpected(std::string(kTooLarge));
    if (bytes.error().kind == Refusal::Special)
      return std::unexpected(std::string(kCouldNotOpen) + name + std::string(kOpenFailed) + bytes.error().reason() +
                             ".");
    return std::unexpected(openFailure(name, bytes.error().os_error));
  }
  // A leading byte order mark is kept as a character, so the text written
  // back has the bytes that were read.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = utf8.decode(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
  if (utf8.hasError()) return std::unexpected(std::string(kCouldNotOpen) + name + std::string(kNotUtf8));
  return Contents{std::move(*bytes), std::move(text)};
}

SupportingFileEditor::SupportingFileEditor(LibraryModel& model, SupportingFile file, QWidget* parent)
    : QDialog(parent), model_(model), file_(std::move(file)) {
  setObjectName("supportingFileEditor");
  const QString name = QString::fromStdString(file_.url.filename().string());
  const QString location = locationText(file_.url, file_.skill.folder());
  setWindowTitle(name);
  setFixedSize(kWidth, kHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kFileEditorPadding, kFileEditorPadding, kFileEditorPadding, kFileEditorPadding);
  column->setSpacing(kFileEditorSpacing);

  // Long names and paths are cut at the sheet's edge rather than widening it.
  auto* title = new QLabel(name);
  title->setObjectName("supportingTitle");
  title->setTextFormat(Qt::PlainText);
  title->setFont(Style::font(Style::Text::title2, QFont::DemiBold));
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->addWidget(title);

  auto* where = new QLabel(location);
  where->setObjectName("supportingLocation");
  where->setTextFormat(Qt::PlainText);
  where->setFont(Style::monospacedFont(Style::font(Style::Text::caption).pointSizeF()));
  where->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  where->setToolTip(plainToolTip(location));
  where->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Style::setLabelColor(where, Style::Label::secondary);
  column->addWidget(where);

  editor_ = new QPlainTextEdit;
  editor_->setObjectName("supportingText");
  editor_->setAccessibleName(name);
  ctrlTabLeaves(editor_);
  editor_->setFont(Style::monospacedFont(model_.settings().editorSize));
  editor_->setFrameShape(QFrame::NoFrame);
  const QColor border = Style::labelColor(Style::Label::quaternary, palette());
  editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; }").arg(border.name(QColor::HexArgb)));
  editor_->setEnabled(false);
  column->addWidget(editor_, 1);

  error_ = errorLine("supportingError");
  column->addWidget(error_);
  saved_ = new QLabel;
  saved_->setObjectName("supportingSaved");
  saved_->setTextFormat(Qt::PlainText);
  saved_->setFont(Style::font(Style::Text::caption));
  saved_->hide();
  column->addWidget(saved_);

  status_ = new QLabel;
  status_->setObjectName("supportingStatus");
  status_->setTextFormat(Qt::PlainText);
  status_->setFont(Style::font(Style::Text::caption));
  Style::setLabelColor(status_, Style::Label::secondary);
  close_ = new QPushButton;
  close_->setObjectName("closeSupporting");
  save_ = new QPushButton(qtext(kSave));
  save_->setObjectName("saveSupporting");
  column->addWidget(dialogActions({close_, save_}, close_, save_, nullptr, status_));

  connect(close_, &QPushButton::clicked, this, &SupportingFileEditor::closeSheet);
  connect(save_, &QPushButton::clicked, this, [this] { save(save_); });
  // Ctrl+S saves here too, as in the skill's own editor; the window's Save
  // does not reach this window. The focus stays where the key was pressed.
  auto* saveKey = new QShortcut(QKeySequence::Save, this);
  connect(saveKey, &QShortcut::activated, this, [this] {
    if (save_->isVisible() && save_->isEnabled()) save(focusWidget() ? focusWidget() : save_);
  });
  connect(editor_, &QPlainTextEdit::textChanged, this, &SupportingFileEditor::textEdited);
  connect(&model_, &LibraryModel::settingsChanged, this,
          [this] { editor_->setFont(Style::monospacedFont(model_.settings().editorSize)); });
  showState();
}

SupportingFileEditor::~SupportingFileEditor() {
  if (holdsModelDirty_) model_.setAuxiliaryDirty(false);
}

bool SupportingFileEditor::isDirty() const {
  if (draft_ == baseline_) return false;
  return draft_.normalized(QString::NormalizationForm_C) != canonicalBaseline_;
}

void SupportingFileEditor::reject() {
  if (isDirty()) return;
  QDialog::reject();
}

void SupportingFileEditor::keyPressEvent(QKeyEvent* event) {
  // "Save" looks prominent but answers no key: Return never saves.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void SupportingFileEditor::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Each opening reads the file again; showing again after the window was
  // minimised (spontaneous) keeps what is there, as does an unsaved draft.
  if (event->spontaneous() || loading_ || isDirty()) return;
  loading_ = true;
  tasks_.start(runLoad(file_.url, file_.skill.folder()));
}

void SupportingFileEditor::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (event->spontaneous()) return;
  holdsModelDirty_ = false;
  dirtyShown_ = false;
  model_.setAuxiliaryDirty(false);
}

tasks::Task<void> SupportingFileEditor::runLoad(fs::path file, fs::path folder) {
  auto read = tasks::onWorkerThread([file, folder](std::stop_token) { return load(file, folder); });
  auto contents = co_await read;
  loading_ = false;
  if (!contents) {
    showError(contents.error());
    showState();
    co_return;
  }
  setBaseline(std::move(*contents));
  draft_ = baseline_;
  crlf_ = endsLinesWithCrlf(baseline_);
  applying_ = true;
  editor_->setPlainText(draft_);
  applying_ = false;
  loaded_ = true;
  showState();
}

void SupportingFileEditor::setBaseline(Contents contents) {
  baselineBytes_ = std::move(contents.bytes);
  baseline_ = std::move(contents.text);
  canonicalBaseline_ = baseline_.normalized(QString::NormalizationForm_C);
}

QString SupportingFileEditor::editorText() const {
  // The raw text keeps every character as typed (no-break spaces among
  // them); only the breaks between blocks need turning back into line ends.
  QString text = editor_->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  if (crlf_) text.replace(u'\n', QStringLiteral("\r\n"));
  return text;
}

void SupportingFileEditor::textEdited() {
  if (applying_) return;
  draft_ = editorText();
  showState();
}

void SupportingFileEditor::closeSheet() {
  if (isDirty()) {
    const auto answer = model_.options().prompts->alert(std::string(kDiscardQuestion), std::string(),
                                                        {std::string(kKeepEditing), std::string(kDiscard)});
    if (answer.button != 1) return;
  }
  QDialog::accept();
}

void SupportingFileEditor::save(QWidget* control) {
  if (saving_ || !loaded_ || file_.skill.managed || !isDirty()) return;
  EngineClient* client = model_.accountSync().host();
  if (!client) {
    model_.noteHostFailure(EngineError::bundledHostMissing());
    return;
  }
  const auto& records = model_.hostRecords();
  const auto record = records.find(file_.skill.id());
  if (record == records.end()) return;
  // The folder may have changed since the load: a file now outside it is
  // not sent under a path that would name another.
  auto path = relativePath(file_.url, file_.skill.folder());
  outcome_.begin(control, control == save_ ? ActionOutcome::WhileWorking::off : ActionOutcome::WhileWorking::on);
  if (!path) {
    outcome_.refuse(error_, qtext(kOutsideLink));
    return;
  }
  saving_ = true;
  saved_->hide();
  showState();
  tasks_.start(runSave(client, record->second, std::move(*path), draft_, HostLibrary::digest(baselineBytes_)));
}

tasks::Task<void> SupportingFileEditor::runSave(EngineClient* client, HostLibrary::Record record, std::string path,
                                                QString text, std::string expectedRevision) {
  std::string bytes = text.toStdString();
  auto call = tasks::onClientThread(*client, [client, record, path, bytes, expectedRevision](std::stop_token) {
    return HostLibrary(*client).saveFile(record, path, bytes, expectedRevision);
  });
  auto saved = co_await call;
  saving_ = false;
  if (!saved) {
    outcome_.refuse(error_, qtext(LibraryModel::saveRefusalText(saved.error(), file_.url.parent_path(),
                                                               file_.url.filename().string())));
    showState();
    co_return;
  }
  // The text that was sent: edits typed while the save ran stay unsaved.
  setBaseline(Contents{std::move(bytes), std::move(text)});
  // What an earlier save was refused for no longer holds.
  error_->hide();
  error_->clear();
  // Told alone: the status beside the buttons says what holds now, and is
  // read where it stands.
  outcome_.finish(saved_, qtext(kSaved));
  // Typed meanwhile, the draft is unsaved again.
  if (isDirty()) saved_->hide();
  showState();
}

void SupportingFileEditor::showError(const std::string& text) {
  error_->setText(qtext(text));
  // Told as it shows: the file the sheet opened on could not be read.
  notifyAsItChanges(error_, error_->text(), true);
  error_->show();
}

void SupportingFileEditor::showState() {
  const bool dirty = isDirty();
  const bool managed = file_.skill.managed;
  editor_->setEnabled(loaded_ && !managed);
  // Pressed, Save keeps the focus as it turns off once the file is saved.
  setEnabledKeepingFocus(save_, dirty && loaded_ && !managed && !saving_);
  // A save's "Saved." no longer holds once the text is edited again.
  if (dirty && !saving_) saved_->hide();
  const QString before = status_->text();
  status_->setText(qtext(dirty ? kUnsaved : managed ? kManaged : kBackedUp));
  // "Unsaved changes" told as the first edit makes them (a save that lands
  // tells "Saved." itself); the first text, shown as the file opens, is no
  // news.
  if (!before.isEmpty() && before != status_->text() && dirty)
    notifyAsItChanges(status_, status_->text());
  else if (!status_->accessibleName().isEmpty())
    // Told once, the line is read by the name it was told with: it follows
    // the status, unspoken.
    status_->setAccessibleName(status_->text());
  // A button's text is also its mnemonic: "&" is doubled to be shown.
  close_->setText(qtext(dirty ? kDiscardAndClose : kDone).replace(u'&', QStringLiteral("&&")));
  if (dirty == dirtyShown_) return;
  dirtyShown_ = dirty;
  holdsModelDirty_ = dirty;
  model_.setAuxiliaryDirty(dirty);
}

}  // namespace ruroz
