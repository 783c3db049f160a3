// Borderless single-line edit: bold lime text, left-aligned, on black. changed() is raised on
// every real change of the text, typed or set from code; setting the text it already holds
// raises nothing.
//
// setMaxLength() limits typing only (QLineEdit's own limit would also cut text set from code):
// a longer text set from code is kept whole, and the user can shorten it but not lengthen it.
#pragma once

#include <QLineEdit>
#include <QString>

class TVrStrEdit : public QLineEdit {
  Q_OBJECT

public:
  explicit TVrStrEdit(QWidget* parent = nullptr);

  // Hides QLineEdit::setMaxLength/maxLength on purpose; see above. 0 or less: no limit.
  void setMaxLength(int maxLength);
  int maxLength() const { return m_maxTyped; }

signals:
  void changed();

protected:
  // The ways a user changes the text; the typing limit applies inside them only.
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  friend class TVrStrEditLengthGuard;

  void onTextChanged(const QString& text);

  QString m_last;          // the text as of the last changed()
  int m_maxTyped = 0;      // 0: no limit
  bool m_userInput = false;  // inside one of the user-input handlers
};
