#include "quick_access_view.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "quick_search_field.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "ruroz_window_shell/row_list_view.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

constexpr int kHeaderPadding = 18;
constexpr int kFieldHeight = 32;
constexpr int kCloseSide = 18;
constexpr int kFooterPadding = 16;
constexpr int kFooterSpacing = 12;

// Rows: the selection's fill stands kInset in from the list's sides, the
// content kPadding further; 5 above and below the content, and the inset
// list's own 4 around each row.
constexpr int kInset = 8;
constexpr int kPadding = 10;
constexpr int kRowVertical = 5 + 4;
constexpr int kIconWidth = 24;
constexpr int kIconSide = 20;
constexpr int kRowSpacing = 12;
constexpr int kLineSpacing = 4;

constexpr std::string_view kSkill = "skill";
constexpr std::string_view kSkills = "skills";
constexpr std::string_view kPathSeparator = " \u00B7 ";

enum Role {
  summaryRole = Qt::UserRole + 1,  // the description, or the source without one
  detailRole,                      // the source and the skill's folder
  managedRole,
};

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Texts compare lower-cased and in their composed form, so that a letter
// typed precomposed finds the same letter stored decomposed, and back.
QString folded(const QString& text) { return text.toLower().normalized(QString::NormalizationForm_C); }

// The query's words: split at every white space, line breaks included.
QStringList tokensOf(const QString& query) {
  const QString lowered = query.toLower();
  QStringList tokens;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= lowered.size(); ++i) {
    if (i < lowered.size() && !lowered[i].isSpace()) continue;
    if (i > start) tokens << lowered.mid(start, i - start).normalized(QString::NormalizationForm_C);
    start = i + 1;
  }
  return tokens;
}

}  // namespace

// The results as rows, read from the model's skills as they are shown, so a
// long list costs only its visible rows. The rows keep the skills they were
// ranked in, which the model replaces whole when it lists again.
class QuickResultsModel final : public QAbstractListModel {
 public:
  using Skills = std::shared_ptr<const std::vector<Skill>>;
  QuickResultsModel(Skills skills, QObject* parent) : QAbstractListModel(parent), skills_(std::move(skills)) {}

  void setOrder(Skills skills, std::vector<std::size_t> order) {
    beginResetModel();
    skills_ = std::move(skills);
    order_ = std::move(order);
    endResetModel();
  }
  std::size_t count() const { return order_.size(); }
  // The result at a row; null past the end, or while the model's skills are
  // being replaced ahead of the new order.
  const Skill* skill(std::size_t row) const {
    if (row >= order_.size() || order_[row] >= skills_->size()) return nullptr;
    return &(*skills_)[order_[row]];
  }

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(order_.size()); }

  QVariant data(const QModelIndex& index, int role) const override {
    const Skill* s = index.isValid() ? skill(std::size_t(index.row())) : nullptr;
    if (!s) return {};
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return shownText(s->name);
      case Qt::UserRole:
        return fromUtf8(s->id());
      case summaryRole:
      case Qt::AccessibleDescriptionRole:
        return shownText(s->summary.empty() ? s->source() : s->summary);
      case detailRole:
        return shownText(s->source()) + qtext(kPathSeparator) + shownText(s->folder().string());
      case managedRole:
        return s->managed;
      default:
        return {};
    }
  }

 private:
  Skills skills_;
  std::vector<std::size_t> order_;
};

namespace {

// A result's row: the symbol, the name, the description and the place, and
// "Managed" at the end for a managed skill.
class ResultDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    const Fonts f;
    // Every row has this height, the list lays them out without measuring.
    return {120, kRowVertical + f.name.height() + kLineSpacing + f.body.height() + kLineSpacing + f.caption.height() +
                     kRowVertical};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) {
      QPainterPath fill;
      fill.addRoundedRect(QRectF(row.adjusted(kInset, 1, -kInset, -1)), 6, 6);
      const auto group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
      painter->fillPath(fill, option.palette.color(group, QPalette::Highlight));
    }
    QColor primary = Style::labelColor(Style::Label::primary, option.palette);
    QColor secondary = Style::labelColor(Style::Label::secondary, option.palette);
    QColor tertiary = Style::labelColor(Style::Label::tertiary, option.palette);
    if (selected) {
      // On the selection's fill the label colours come from its text colour.
      primary = secondary = tertiary = option.palette.color(QPalette::HighlightedText);
      secondary.setAlphaF(0.8f);
      tertiary.setAlphaF(0.6f);
    }

    const Fonts f;
    const QRect content = row.adjusted(kInset + kPadding, kRowVertical, -(kInset + kPadding), -kRowVertical);
    const bool managed = index.data(managedRole).toBool();
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap icon = Symbols::pixmap(managed ? "shippingbox" : "doc.text", kIconSide, secondary, ratio);
    if (!icon.isNull())
      painter->drawPixmap(QPointF(content.left() + (kIconWidth - kIconSide) / 2.0,
                                  content.top() + (content.height() - kIconSide) / 2.0),
                          icon);

    int textRight = content.right();
    if (managed) {
      const QString text = qtext(QuickAccessView::kManaged);
      const int width = f.caption.horizontalAdvance(text);
      const QRect badge(content.right() - width + 1, content.top(), width, content.height());
      painter->setFont(f.captionFont);
      painter->setPen(secondary);
      painter->drawText(badge, Qt::AlignRight | Qt::AlignVCenter, text);
      textRight = badge.left() - kRowSpacing - 1;
    }
    const int left = content.left() + kIconWidth + kRowSpacing;
    const int width = std::max(0, textRight - left + 1);
    const int top = content.top() + (content.height() - f.block()) / 2;
    const auto line = [&](int y, int height, const QFont& font, const QFontMetrics& metrics, const QColor& colour,
                          const QString& text, Qt::TextElideMode elide) {
      painter->setFont(font);
      painter->setPen(colour);
      QString flat = text;
      flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
      painter->drawText(QRect(left, y, width, height), Qt::AlignLeft | Qt::AlignVCenter,
                        metrics.elidedText(flat, elide, width));
    };
    int y = top;
    line(y, f.name.height(), f.nameFont, f.name, primary, index.data(Qt::DisplayRole).toString(), Qt::ElideRight);
    y += f.name.height() + kLineSpacing;
    line(y, f.body.height(), f.bodyFont, f.body, secondary, index.data(summaryRole).toString(), Qt::ElideRight);
    y += f.body.height() + kLineSpacing;
    line(y, f.caption.height(), f.captionFont, f.caption, tertiary, index.data(detailRole).toString(), Qt::ElideMiddle);
    painter->restore();
  }

 private:
  struct Fonts {
    QFont nameFont = Style::font(Style::Text::headline);
    QFont bodyFont = Style::font(Style::Text::body);
    QFont captionFont = Style::font(Style::Text::caption);
    QFontMetrics name{nameFont}, body{bodyFont}, caption{captionFont};
    int block() const { return name.height() + kLineSpacing + body.height() + kLineSpacing + caption.height(); }
  };
};

}  // namespace

QuickAccessView::QuickAccessView(LibraryModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("quickAccess");
  setWindowTitle(qtext(kTitle));
  setAccessibleName(qtext(kTitle));
  setFixedSize(kWidth, kHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(kHeaderPadding, kHeaderPadding, kHeaderPadding, kHeaderPadding);
  field_ = new QuickSearchField({
                                    .text = [this](const QString& text) { setQuery(text); },
                                    .move = [this](int delta) { move(delta); },
                                    .open = [this] { perform(QuickAction::open); },
                                    .cancel = [this] { reject(); },
                                },
                                header);
  field_->setFixedHeight(kFieldHeight);
  headerRow->addWidget(field_, 1, Qt::AlignVCenter);
  close_ = new QToolButton(header);
  close_->setObjectName("closeQuickAccess");
  close_->setAutoRaise(true);
  close_->setToolTip(qtext(kCloseTip));
  close_->setAccessibleName(qtext(kCloseTip));
  close_->setIconSize(QSize(kCloseSide, kCloseSide));
  Symbols::setSymbol(close_, "xmark.circle.fill");
  paintCloseSymbol();
  connect(close_, &QToolButton::clicked, this, &QDialog::reject);
  headerRow->addWidget(close_, 0, Qt::AlignVCenter);
  column->addWidget(header);
  column->addWidget(divider(this));

  body_ = new QStackedWidget(this);
  rows_ = new QuickResultsModel(model_.sharedSkills(), this);
  list_ = new RowListView(body_);
  list_->setObjectName("results");
  list_->setAccessibleName(qtext(kTitle));
  list_->setModel(rows_);
  list_->setItemDelegate(new ResultDelegate(list_));
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFrameShape(QFrame::NoFrame);
  // The field keeps the keyboard: typing, the arrows and Return act there.
  list_->setFocusPolicy(Qt::NoFocus);
  body_->addWidget(list_);
  empty_ = new CenteredEmptyState(qtext(kEmptyTitle), QStringLiteral("magnifyingglass"), qtext(kEmptyText), body_);
  empty_->setObjectName("noMatches");
  body_->addWidget(empty_);
  column->addWidget(body_, 1);
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { userSelected(); });
  connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    setSelectedID(index.data(Qt::UserRole).toString().toStdString());
    perform(QuickAction::open);
  });

  column->addWidget(divider(this));
  footer_ = new QWidget(this);
  auto* footerRow = new QHBoxLayout(footer_);
  footerRow->setContentsMargins(kFooterPadding, kFooterPadding, kFooterPadding, kFooterPadding);
  footerRow->setSpacing(kFooterSpacing);
  count_ = plainLabel(QString(), "resultCount", Style::Text::caption, footer_);
  Style::setLabelColor(count_, Style::Label::secondary);
  footerRow->addWidget(count_);
  footerRow->addStretch(1);
  const auto button = [this, footerRow](std::string_view text, const char* name, QuickAction action) {
    auto* b = new QPushButton(qtext(text), footer_);
    b->setObjectName(name);
    // Only "Open" answers Return, even while another button has focus.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, action] { perform(action); });
    footerRow->addWidget(b);
    return b;
  };
  reveal_ = button(kReveal, "reveal", QuickAction::reveal);
  reveal_->setToolTip(qtext(kRevealTip));
  reveal_->setAccessibleDescription(qtext(kRevealTip));
  availability_ = button(kAvailability, "availability", QuickAction::availability);
  edit_ = button(kEdit, "edit", QuickAction::edit);
  open_ = button(kOpen, "open", QuickAction::open);
  open_->setDefault(true);
  column->addWidget(footer_);

  // The list follows the library: a refresh while the palette is open shows
  // at once, and the highlight keeps its skill while it is still listed.
  connect(&model_, &LibraryModel::skillsChanged, this, [this] { reload(); });
  reload();
  setSelectedID(rows_->count() ? std::optional(rows_->skill(0)->id()) : std::nullopt);
}

QuickAccessView::~QuickAccessView() = default;

std::vector<std::size_t> QuickAccessView::rank(const std::vector<Skill>& skills, const QString& query) {
  const QStringList tokens = tokensOf(query);
  const QString needle = folded(query.trimmed());

  struct Match {
    std::size_t index;
    int tier;
  };
  std::vector<Match> matches;
  for (std::size_t i = 0; i < skills.size(); ++i) {
    const Skill& skill = skills[i];
    if (!tokens.isEmpty()) {
      const QString haystack =
          folded(fromUtf8(skill.name + ' ' + skill.summary + ' ' + skill.source() + ' ' + skill.id()));
      const bool all = std::ranges::all_of(tokens, [&](const QString& token) { return haystack.contains(token); });
      if (!all) continue;
    }
    // Only the name decides how good a match is; an empty query ranks all
    // skills alike.
    int tier = 1;
    if (!needle.isEmpty()) {
      const QString name = folded(fromUtf8(skill.name));
      tier = name == needle ? 0 : name.startsWith(needle) ? 1 : 2;
    }
    matches.push_back({i, tier});
  }
  std::ranges::stable_sort(matches, [&](const Match& a, const Match& b) {
    if (a.tier != b.tier) return a.tier < b.tier;
    const Skill& sa = skills[a.index];
    const Skill& sb = skills[b.index];
    if (const int order = record_rules::finderCompare(sa.name, sb.name); order != 0) return order < 0;
    return record_rules::plainLess(sa.id(), sb.id());
  });
  std::vector<std::size_t> order;
  order.reserve(matches.size());
  for (const Match& m : matches) order.push_back(m.index);
  return order;
}

std::vector<Skill> QuickAccessView::results(const std::vector<Skill>& skills, const QString& query) {
  std::vector<Skill> out;
  for (std::size_t index : rank(skills, query)) out.push_back(skills[index]);
  return out;
}

QString QuickAccessView::countText(std::size_t count) {
  return QString::number(count) + QLatin1Char(' ') + qtext(count == 1 ? kSkill : kSkills);
}

const Skill* QuickAccessView::selected() const {
  const int row = highlightedRow();
  return rows_->skill(row < 0 ? 0 : std::size_t(row));
}

int QuickAccessView::highlightedRow() const {
  if (!selectedID_) return -1;
  for (std::size_t row = 0; row < rows_->count(); ++row)
    if (const Skill* s = rows_->skill(row); s && s->id() == *selectedID_) return int(row);
  return -1;
}

void QuickAccessView::move(int delta) {
  const std::size_t count = rows_->count();
  if (count == 0) return;
  const int current = std::max(0, highlightedRow());
  const int next = int(std::clamp<qint64>(qint64(current) + delta, 0, qint64(count) - 1));
  if (const Skill* s = rows_->skill(std::size_t(next))) setSelectedID(s->id());
}

void QuickAccessView::perform(QuickAction action) {
  const Skill* skill = selected();
  if (!skill) return;
  // A managed skill is read-only: it cannot be edited, nor its availability
  // changed; the palette stays open.
  if (skill->managed && (action == QuickAction::edit || action == QuickAction::availability)) return;
  model_.pendingQuickAction() = std::pair{skill->id(), action};
  accept();
}

void QuickAccessView::setQuery(const QString& query) {
  query_ = query;
  field_->update(query_);
  reload();
  // Typing always highlights the best match.
  setSelectedID(rows_->count() ? std::optional(rows_->skill(0)->id()) : std::nullopt);
}

void QuickAccessView::reload() {
  rows_->setOrder(model_.sharedSkills(), rank(model_.skills(), query_));
  const bool any = rows_->count() > 0;
  body_->setCurrentWidget(any ? static_cast<QWidget*>(list_) : empty_);
  count_->setText(countText(rows_->count()));
  showSelection(false);
}

void QuickAccessView::setSelectedID(std::optional<std::string> id) {
  selectedID_ = std::move(id);
  showSelection(selectedID_.has_value());
}

void QuickAccessView::showSelection(bool scroll) {
  showingSelection_ = true;
  QItemSelectionModel* selection = list_->selectionModel();
  if (const int row = highlightedRow(); row >= 0) {
    const QModelIndex index = rows_->index(row);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    // No anchor: the list moves as little as it needs to.
    if (scroll) list_->scrollTo(index, QAbstractItemView::EnsureVisible);
  } else {
    // A refresh took the highlighted skill away: nothing is highlighted, and
    // the actions go to the first result.
    selection->clear();
  }
  showingSelection_ = false;
  updateFooter();
}

void QuickAccessView::userSelected() {
  if (showingSelection_) return;
  const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
  if (chosen.isEmpty()) {
    selectedID_.reset();
    updateFooter();
    return;
  }
  setSelectedID(chosen.front().data(Qt::UserRole).toString().toStdString());
}

void QuickAccessView::updateFooter() {
  const Skill* skill = selected();
  footer_->setEnabled(skill != nullptr);
  const bool changeable = skill && !skill->managed;
  availability_->setEnabled(changeable);
  edit_->setEnabled(changeable);
}

void QuickAccessView::paintCloseSymbol() {
  const QPixmap symbol = Symbols::pixmap("xmark.circle.fill", kCloseSide,
                                         Style::labelColor(Style::Label::secondary, palette()), devicePixelRatioF());
  if (!symbol.isNull()) close_->setIcon(QIcon(symbol));
}

void QuickAccessView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  setSelectedID(rows_->count() ? std::optional(rows_->skill(0)->id()) : std::nullopt);
}

void QuickAccessView::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) paintCloseSymbol();
}

}  // namespace ruroz
