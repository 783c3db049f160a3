// Borderless edit. The typing limit is a validator: QLineEdit does not validate text set from
// code, so only typed or pasted input is held to it.
#include "ui/widgets/TVrStrEdit.hpp"

#include "ui/widgets/VrPalette.hpp"

#include <QValidator>

class TVrStrEditLengthGuard : public QValidator {
public:
  explicit TVrStrEditLengthGuard(TVrStrEdit* edit) : QValidator(edit), m_edit(edit) {}

  State validate(QString& input, int&) const override {
    const int limit = m_edit->m_maxTyped;
    if (limit <= 0 || input.size() <= limit) return Acceptable;
    // Over the limit: allowed only when it is not longer than before, so a long text set from
    // code can be edited down but never grown by typing.
    return input.size() <= m_edit->m_last.size() ? Acceptable : Invalid;
  }

private:
  TVrStrEdit* m_edit;
};

TVrStrEdit::TVrStrEdit(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont f = font();
  f.setBold(true);
  f.setPixelSize(13);
  setFont(f);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, vr::kBlack);
  pal.setColor(QPalette::Text, vr::kLime);
  pal.setColor(QPalette::Highlight, vr::kLime);
  pal.setColor(QPalette::HighlightedText, vr::kBlack);
  setPalette(pal);
  setValidator(new TVrStrEditLengthGuard(this));
  connect(this, &QLineEdit::textChanged, this, &TVrStrEdit::onTextChanged);
}

void TVrStrEdit::setMaxLength(int maxLength) { m_maxTyped = qMax(0, maxLength); }

void TVrStrEdit::onTextChanged(const QString& text) {
  if (text == m_last) return;
  m_last = text;
  emit changed();
}
