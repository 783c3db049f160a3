// Borderless edit. The typing limit is a validator that holds only while one of the user-input
// handlers runs; text set from code passes it whatever its length.
#include "ui/widgets/TVrStrEdit.hpp"

#include "ui/widgets/VrPalette.hpp"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QValidator>

#include <limits>

namespace {
// Marks the edit as taking user input for the lifetime of one handler.
class UserInputScope {
public:
  explicit UserInputScope(bool& flag) : m_flag(flag), m_saved(flag) { m_flag = true; }
  ~UserInputScope() { m_flag = m_saved; }
  UserInputScope(const UserInputScope&) = delete;
  UserInputScope& operator=(const UserInputScope&) = delete;

private:
  bool& m_flag;
  bool m_saved;
};
}  // namespace

class TVrStrEditLengthGuard : public QValidator {
public:
  explicit TVrStrEditLengthGuard(TVrStrEdit* edit) : QValidator(edit), m_edit(edit) {}

  State validate(QString& input, int&) const override {
    const int limit = m_edit->m_maxTyped;
    if (!m_edit->m_userInput || limit <= 0 || input.size() <= limit) return Acceptable;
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
  // QLineEdit cuts every text, also one set from code, to its own maximum length (32767 by
  // default); the typing limit above is the only limit.
  QLineEdit::setMaxLength(std::numeric_limits<int>::max());
  setValidator(new TVrStrEditLengthGuard(this));
  connect(this, &QLineEdit::textChanged, this, &TVrStrEdit::onTextChanged);
}

void TVrStrEdit::setMaxLength(int maxLength) { m_maxTyped = qMax(0, maxLength); }

void TVrStrEdit::onTextChanged(const QString& text) {
  if (text == m_last) return;
  m_last = text;
  emit changed();
}

void TVrStrEdit::keyPressEvent(QKeyEvent* event) {
  UserInputScope scope(m_userInput);
  QLineEdit::keyPressEvent(event);
}

void TVrStrEdit::inputMethodEvent(QInputMethodEvent* event) {
  UserInputScope scope(m_userInput);
  QLineEdit::inputMethodEvent(event);
}

void TVrStrEdit::dropEvent(QDropEvent* event) {
  UserInputScope scope(m_userInput);
  QLineEdit::dropEvent(event);
}

void TVrStrEdit::contextMenuEvent(QContextMenuEvent* event) {
  // The menu's Paste runs inside this call.
  UserInputScope scope(m_userInput);
  QLineEdit::contextMenuEvent(event);
}

void TVrStrEdit::mouseReleaseEvent(QMouseEvent* event) {
  // Middle-button paste of the selection happens here on X11.
  UserInputScope scope(m_userInput);
  QLineEdit::mouseReleaseEvent(event);
}
