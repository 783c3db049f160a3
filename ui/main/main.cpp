// Program entry: the application object and title, the driver backend, the window, the loop.
// On POSIX systems SIGTERM and SIGINT close the window the way the user does (FormClose runs),
// also while a message box is up.
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QSocketNotifier>

#include <QFileInfo>
#include <QStringList>

#include <cstring>
#include <iostream>

#include "hw/build_profile.hpp"
#include "sim/driver_select.hpp"
#include "transmitter/card_port.hpp"
#include "ui/main/now_playing_text.hpp"
#include "ui/main/qt_text.hpp"
#include "ui/inputs/remote_channel.hpp"
#include "ui/inputs/remote_server.hpp"
#include "ui/main/remote_requests.hpp"
#include "ui/main/tooltip_colours.hpp"
#include "ui/main/unMain.hpp"
#include "skyfon_version.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include <QFontDatabase>
#include <QToolTip>

#include <cstdlib>

#include "ui/main/window_design.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = write(g_signalPipe[1], &byte, 1);
}

// Once a termination signal has asked the program to end, every message box is answered as soon
// as it appears, as by its OK button: a box that follows the one the signal answered (a setting
// that does not convert, after the open-failure box) must not keep the program up.
class BoxAnswerer : public QObject {
 public:
  bool answering = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (answering && event->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        QMetaObject::invokeMethod(box, &QWidget::close, Qt::QueuedConnection);
      }
    }
    return false;
  }
};

// The handler only writes one byte into a pipe; the loop reads it and closes the window.
bool InstallTerminationHandlers() {
  if (pipe(g_signalPipe) != 0) return false;
  for (const int fd : g_signalPipe) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

}  // namespace
#endif

namespace {

// The program's arguments as the user typed them. On Windows the system keeps them as UTF-16
// (the 8-bit argv holds only what the ANSI code page can); elsewhere they are UTF-8, and an
// argument that is not (a byte string from a script in another encoding) gives an empty list.
QStringList ArgumentsAsText(int argc, char** argv) {
  QStringList arguments;
#ifdef _WIN32
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments << QString::fromWCharArray(wide[i]);
    LocalFree(wide);
    return arguments;
  }
#endif
  for (int i = 0; i < argc; ++i) {
    const QByteArray bytes(argv[i]);
    if (i > 0 && !skyfon::remote::IsUtf8(bytes)) return {};
    arguments << QString::fromUtf8(bytes);
  }
  return arguments;
}

#ifdef _WIN32
// The boxes' and tooltips' font: the system's message font (what Windows' own boxes use), its
// face named outright when present. The toolkit's default, the dialog alias "MS Shell Dlg 2", and
// the tooltips' status font resolve to a serif where Windows' faces are missing (Wine without
// its fonts); the window's sans faces follow as the fallback.
void UseSystemMessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  QFont font = QApplication::font();
  QStringList faces;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    faces << QString::fromWCharArray(metrics.lfMessageFont.lfFaceName);
    if (metrics.lfMessageFont.lfHeight != 0) {
      font.setPixelSize(std::abs(static_cast<int>(metrics.lfMessageFont.lfHeight)));
    }
  }
  faces << QStringLiteral("Segoe UI") << QStringLiteral("Tahoma") << design::SansFaces();
  const QStringList present = QFontDatabase().families();
  while (faces.size() > 1 && !present.contains(faces.front(), Qt::CaseInsensitive)) {
    faces.removeFirst();
  }
  font.setFamily(faces.front());
  font.setFamilies(faces);
  font.setStyleHint(QFont::SansSerif);
  // Every class's font, the tooltips' included, follows the application's.
  QApplication::setFont(font);
  QToolTip::setFont(font);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // --list-cards prints the cards this program can find and ends, without a window.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list-cards") == 0) {
      return skyfon::sim::ListCardsFromEnvironment(std::cout, skyfon::I2C::kTigerVendorId,
                                                   skyfon::I2C::kTigerDeviceId);
    }
  }
  // A command goes to the running copy; --help and --version answer here. Without a command a
  // running copy is brought to the front instead of opening a second window.
  const QStringList arguments = ArgumentsAsText(argc, argv);
  const skyfon::remote::ClientPlan plan =
      arguments.isEmpty() ? skyfon::remote::ClientPlan{skyfon::remote::ClientPlan::Mode::BadUsage, {},
                                                       QStringLiteral("an argument is not UTF-8 text")}
                          : skyfon::remote::PlanFromArguments(arguments);
  const QString programName = QFileInfo(arguments.value(0)).fileName();
  switch (plan.mode) {
    case skyfon::remote::ClientPlan::Mode::Help:
      std::cout << skyfon::remote::UsageText(programName).toStdString();
      return 0;
    case skyfon::remote::ClientPlan::Mode::Version:
      std::cout << programName.toStdString() << " (" << skyfon::BuildProfile.AppTitle << ") "
                << SKYFON_VERSION_TEXT << "\n";
      return 0;
    case skyfon::remote::ClientPlan::Mode::BadUsage:
      std::cerr << programName.toStdString() << ": " << plan.problem.toStdString()
                << " (--help lists the commands)\n";
      return skyfon::remote::kExitRefused;
    case skyfon::remote::ClientPlan::Mode::Command: {
      QCoreApplication client(argc, argv);
      const int code = skyfon::remote::RunClient(plan.request);
      const QString& file = plan.request.argument;
      const std::string_view player = skyfon::now_playing::kPlayerScheme;
      if (code == skyfon::remote::kExitDone && plan.request.command == QLatin1String("now-playing") &&
          !file.isEmpty() && !file.startsWith(QLatin1String(player.data(), static_cast<int>(player.size())))) {
        // Taken, but nothing can be read there yet: say so.
        const skyfon::now_playing::PathVerdict verdict =
            skyfon::now_playing::CheckPath(skyfon::text::ToNativePath(file), file.toStdString());
        if (!verdict.refused && !verdict.text.empty()) {
          std::cerr << "warning: " << verdict.text << "\n";
        }
      }
      return code;
    }
    case skyfon::remote::ClientPlan::Mode::Window:
      break;
  }

  // One copy only, from the start: the channel is claimed before anything else, before the card
  // is opened. A start that finds it claimed brings the copy that holds it to the front (also
  // while that copy shows a box of its start) and ends. Without a channel the window runs alone.
  TRemoteServer remote;
  QString channelProblem;
  bool claimed = false;
  for (int attempt = 0; attempt < 2 && !claimed && channelProblem.isEmpty(); ++attempt) {
    switch (remote.Listen(&channelProblem)) {
      case TRemoteServer::Claim::Listening:
        claimed = true;
        break;
      case TRemoteServer::Claim::Unavailable:
        break;
      case TRemoteServer::Claim::OtherCopy: {
        QCoreApplication probe(argc, argv);
        QString reason;
        switch (skyfon::remote::RaiseRunningCopy(&reason)) {
          case skyfon::remote::RaiseOutcome::Raised:
            return skyfon::remote::kExitDone;
          case skyfon::remote::RaiseOutcome::Busy:
            std::cerr << ("another copy of this program runs and is busy: " + reason.toStdString() +
                          "\n");
            return skyfon::remote::kExitBusy;
          case skyfon::remote::RaiseOutcome::NoCopy:
            break;  // it ended meanwhile: claim the channel again
        }
        break;
      }
    }
  }
  if (!claimed && channelProblem.isEmpty()) {
    channelProblem = QStringLiteral("another copy of this program holds the channel");
  }

#ifndef _WIN32
  const bool closeOnSignal = InstallTerminationHandlers();
#endif
  QApplication app(argc, argv);
  // The application title names the program (task bar, error reports). It is not set as Qt's
  // display name, which Qt would append to the window's caption.
  QApplication::setApplicationName(QString::fromUtf8(skyfon::BuildProfile.AppTitle));
#ifdef _WIN32
  UseSystemMessageFont();
#endif
  skyfon::look::KeepToolTipText(app);

  // Commands of later starts are served from here on; they are answered busy until the window
  // has ended its activation (a raise is carried out at once).
  if (claimed && !remote.Start(&channelProblem)) claimed = false;
  if (!claimed) {
    // One write, so that a reader of the log never sees half the line.
    std::cerr << ("remote control not available: " + channelProblem.toStdString() + "\n");
  }

  skyfon::sim::SelectDriverFromEnvironment();

#ifndef _WIN32
  // A termination signal closes the window as the user does. The event loop reads it, so it also
  // arrives while a modal message box runs a loop of its own: the box is answered first, as by
  // its OK button. FormCreate's box comes before the window exists; the program then goes on as
  // after OK (the window is shown and runs its activation) and closes the window right after.
  TfoMain* window = nullptr;
  bool closeRequested = false;
  BoxAnswerer answerer;
  app.installEventFilter(&answerer);
  if (closeOnSignal) {
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app,
                     [&window, &closeRequested, &answerer] {
      char buffer[16];
      while (read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
      }
      closeRequested = true;
      answerer.answering = true;
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
      // Hidden in the tray the window is not the last visible one: end the loop explicitly.
      if (window != nullptr && window->close()) QCoreApplication::quit();
    });
  }
#endif

  TfoMain foMain;  // FormCreate: the card is opened here

#ifndef _WIN32
  if (closeRequested) {
    foMain.show();
    foMain.FormActivate();
    foMain.close();
    return 0;
  }
  window = &foMain;
#endif
  remote.Attach(foMain, [&foMain](const skyfon::remote::Request& request) {
    return CarryOutRequest(foMain, request);
  });

  foMain.show();
  foMain.activateWindow();
  return QApplication::exec();
}
