// Notification-area icon of the program, over QSystemTrayIcon.
//
// HideToTray() hides the main window (and with it its task-bar button); RestoreFromTray() shows
// it normal again, from minimised or hidden, and activates it. Minimising the main window sends
// it to the tray and shows the icon, but only where a notification area exists: without one the
// window would have no way back, so minimising then stays an ordinary minimise.
//
// dblClick() is raised on a double click with any button. Qt reports left double clicks
// directly. Right and middle clicks arrive as single activations, so two of the same kind within
// the system's double-click interval count as a double click; on X11 the toolkit swallows the
// second click of a right or middle double click, so the icon's own window is watched for it.
// Single clicks do nothing and there is no menu.
//
// dblClick() is always delivered from the event loop, after the click that caused it has been
// handled: its handler hides the icon, which destroys the icon's window, and that must never
// happen while the window is still delivering the click.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include <optional>

class TVrTrayIcon : public QObject {
  Q_OBJECT

public:
  explicit TVrTrayIcon(QObject* parent = nullptr);
  ~TVrTrayIcon() override;

  // Adds the icon to or removes it from the notification area; nothing when already so.
  void setIconVisible(bool visible);
  bool isIconVisible() const { return m_visible; }

  // Tooltip of the icon; takes effect at once, also while the icon is shown.
  void setHint(const QString& hint);
  QString hint() const { return m_hint; }

  void setIcon(const QIcon& icon);
  QIcon icon() const { return m_tray.icon(); }

  // The window that HideToTray/RestoreFromTray act on and whose minimising is watched.
  void setMainWindow(QWidget* window);
  QWidget* mainWindow() const { return m_window; }

  void HideToTray();
  void RestoreFromTray();

  // Whether a notification area exists; tests may pin the answer (nullopt: ask the system).
  static bool isTrayAvailable();
  static void setTrayAvailableForTesting(std::optional<bool> available);

  // What a double click on the icon does, for tests.
  void simulateDoubleClick();
  // Feeds one activation as the notification area reports it, for tests.
  void simulateActivation(QSystemTrayIcon::ActivationReason reason);

signals:
  void dblClick();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void onActivated(QSystemTrayIcon::ActivationReason reason);
  void onMinimised();
  void raiseDoubleClick();
  void watchIconWindow(const QList<QWidget*>& before);
  static QList<QWidget*> iconWindows();

  QSystemTrayIcon m_tray;
  QPointer<QWidget> m_window;
  QPointer<QWidget> m_iconWindow;  // the toolkit's window of the icon on X11, while shown
  bool m_dblClickQueued = false;
  QString m_hint;
  bool m_visible = false;
  // Last single activation by the right or middle button, to pair them into double clicks.
  QSystemTrayIcon::ActivationReason m_lastReason = QSystemTrayIcon::Unknown;
  QElapsedTimer m_lastActivation;
};
