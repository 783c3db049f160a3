// Notification-area icon.
#include "ui/widgets/TVrTrayIcon.hpp"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace {
std::optional<bool>& trayOverride() {
  static std::optional<bool> value;
  return value;
}
}  // namespace

TVrTrayIcon::TVrTrayIcon(QObject* parent) : QObject(parent) {
  connect(&m_tray, &QSystemTrayIcon::activated, this, &TVrTrayIcon::onActivated);
}

TVrTrayIcon::~TVrTrayIcon() {
  if (m_window) m_window->removeEventFilter(this);
  if (m_iconWindow) m_iconWindow->removeEventFilter(this);
}

bool TVrTrayIcon::isTrayAvailable() {
  if (trayOverride()) return *trayOverride();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TVrTrayIcon::setTrayAvailableForTesting(std::optional<bool> available) {
  trayOverride() = available;
}

void TVrTrayIcon::setIconVisible(bool visible) {
  if (visible == m_visible) return;
  m_visible = visible;
  // Without a notification area there is nothing to add the icon to; the state is still kept,
  // so the window's logic reads back what it set.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  const QList<QWidget*> before = iconWindows();
  m_tray.setVisible(visible);
  if (visible) watchIconWindow(before);
}

// On X11 (XEmbed notification areas) the toolkit shows the icon in a top-level window of its own,
// made when the icon is shown and destroyed when it is hidden.
QList<QWidget*> TVrTrayIcon::iconWindows() {
  QList<QWidget*> found;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0) found << w;
  }
  return found;
}

void TVrTrayIcon::watchIconWindow(const QList<QWidget*>& before) {
  for (QWidget* w : iconWindows()) {
    if (before.contains(w)) continue;  // another icon's
    if (m_iconWindow) m_iconWindow->removeEventFilter(this);
    m_iconWindow = w;
    w->installEventFilter(this);
    return;
  }
}

void TVrTrayIcon::setHint(const QString& hint) {
  m_hint = hint;
  m_tray.setToolTip(hint);
}

void TVrTrayIcon::setIcon(const QIcon& icon) { m_tray.setIcon(icon); }

void TVrTrayIcon::setMainWindow(QWidget* window) {
  if (window == m_window) return;
  if (m_window) m_window->removeEventFilter(this);
  m_window = window;
  if (m_window) m_window->installEventFilter(this);
}

void TVrTrayIcon::HideToTray() {
  if (m_window) m_window->hide();
}

void TVrTrayIcon::RestoreFromTray() {
  if (!m_window) return;
  m_window->showNormal();
  m_window->raise();
  m_window->activateWindow();
}

bool TVrTrayIcon::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_iconWindow && event->type() == QEvent::MouseButtonDblClick) {
    // The toolkit reports only the left double click; it drops the second click of the others.
    const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
    if (button == Qt::RightButton || button == Qt::MiddleButton) {
      m_lastReason = QSystemTrayIcon::Unknown;
      raiseDoubleClick();
    }
    return QObject::eventFilter(watched, event);
  }
  if (watched == m_window && event->type() == QEvent::WindowStateChange &&
      m_window->isMinimized() && isTrayAvailable()) {
    // Hiding a window from inside its own state change confuses some window managers: hide it
    // once the change has been handled.
    QTimer::singleShot(0, this, &TVrTrayIcon::onMinimised);
  }
  return QObject::eventFilter(watched, event);
}

void TVrTrayIcon::onMinimised() {
  if (!m_window || !m_window->isMinimized()) return;  // restored again in the meantime
  HideToTray();
  setIconVisible(true);
}

void TVrTrayIcon::simulateDoubleClick() { onActivated(QSystemTrayIcon::DoubleClick); }

void TVrTrayIcon::simulateActivation(QSystemTrayIcon::ActivationReason reason) {
  onActivated(reason);
}

void TVrTrayIcon::raiseDoubleClick() {
  // Deferred: the click is still being delivered by the icon's window, which the handler may
  // destroy. Clicks that arrive before the deferred call runs belong to the same double click.
  if (m_dblClickQueued) return;
  m_dblClickQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_dblClickQueued = false;
        emit dblClick();
      },
      Qt::QueuedConnection);
}

void TVrTrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::DoubleClick:
      m_lastReason = QSystemTrayIcon::Unknown;
      raiseDoubleClick();
      return;
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::MiddleClick: {
      const bool paired = m_lastReason == reason && m_lastActivation.isValid() &&
                          m_lastActivation.elapsed() <= QApplication::doubleClickInterval();
      if (paired) {
        m_lastReason = QSystemTrayIcon::Unknown;
        raiseDoubleClick();
      } else {
        m_lastReason = reason;
        m_lastActivation.start();
      }
      return;
    }
    default:  // single left clicks do nothing
      m_lastReason = QSystemTrayIcon::Unknown;
      return;
  }
}
