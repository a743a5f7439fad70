#pragma once
// A plain button whose whole face is a status pill, for pills that act when
// pressed; the pill lets every click through to the button.
#include <QAbstractButton>
#include <QResizeEvent>
#include <optional>

#include "brand.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

class PillButton : public QAbstractButton {
 public:
  PillButton(const char* name, std::optional<QString> symbol, Style::Tint tint, QWidget* parent)
      : QAbstractButton(parent), pill_(new StatusPill(QString(), std::move(symbol), std::move(tint), this)) {
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pill_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pill_->setFocusProxy(this);
  }
  StatusPill* pill() const { return pill_; }
  void setTitle(const QString& title) {
    pill_->setTitle(title);
    updateGeometry();
  }
  QSize sizeHint() const override { return pill_->sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {}
  void resizeEvent(QResizeEvent*) override { pill_->setGeometry(rect()); }

 private:
  StatusPill* pill_;
};

}  // namespace ruroz
