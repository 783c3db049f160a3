// Remote requests carried out on the window.
#include "ui/main/remote_server.hpp"

#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTimer>

#include "hw/build_profile.hpp"
#include "transmitter/skyfon.hpp"
#include "ui/main/frequency_text.hpp"
#include "ui/main/qt_text.hpp"
#include "ui/main/unMain.hpp"
#include "ui/widgets/TVrCheckLed.hpp"
#include "ui/widgets/TVrMatrix.hpp"
#include "ui/widgets/TVrStrEdit.hpp"
#include "ui/widgets/TVrTrackBar.hpp"

using skyfon::BuildProfile;
using skyfon::remote::Answer;
using skyfon::remote::Request;

namespace {

constexpr std::uint32_t kSynthesizerStepKHz = 50;

Answer Refuse(const QString& reason) { return {Answer::Kind::Refused, reason, {}}; }
Answer Done(QStringList lines = {}) { return {Answer::Kind::Ok, {}, std::move(lines)}; }

// A change made through a control: its handler's failure becomes the refusal.
Answer Through(TfoMain& w, const std::function<void()>& setControl) {
  const std::optional<QString> failure = w.ApplyFromOutside(setControl);
  return failure ? Refuse(*failure) : Done();
}

// Control characters have no place in a radio text and would end the request line.
bool HasControl(const QString& text) {
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control) return true;
  }
  return false;
}

Answer SetText(TfoMain& w, TVrStrEdit* edit, const QString& name, const QString& text) {
  if (text.size() > edit->maxLength()) {
    return Refuse(QStringLiteral("%1 is %2 characters long; the field takes at most %3")
                      .arg(name)
                      .arg(text.size())
                      .arg(edit->maxLength()));
  }
  if (HasControl(text)) return Refuse(QStringLiteral("%1 holds a control character").arg(name));
  return Through(w, [edit, &text] { edit->setText(text); });
}

}  // namespace

TRemoteServer::TRemoteServer(TfoMain& window) : QObject(&window), window_(window) {}

bool TRemoteServer::Listen(QString* problem) {
  const skyfon::remote::ChannelName channel = skyfon::remote::Channel();
  if (!channel.name) {
    *problem = channel.problem;
    return false;
  }
#ifdef _WIN32
  // A pipe name is public: one that some program holds already is ours only if it runs as this
  // user. Listening beside another user's pipe would hand our clients to it.
  {
    QLocalSocket probe;
    probe.connectToServer(*channel.name);
    if (probe.waitForConnected(1000)) {
      QString why;
      *problem = skyfon::remote::PeerIsThisUser(probe, true, &why)
                     ? QStringLiteral("another copy of this program already listens on %1").arg(*channel.name)
                     : QStringLiteral("%1 is held by a program that is not this user's (%2)")
                           .arg(*channel.name, why);
      return false;
    }
  }
#endif
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &TRemoteServer::Accept);
  if (!server_->listen(*channel.name)) {
    // Another copy that started at the same moment may listen there by now: its socket stays.
    QLocalSocket probe;
    probe.connectToServer(*channel.name);
    if (probe.waitForConnected(1000)) {
      *problem = QStringLiteral("another copy of this program already listens on %1").arg(*channel.name);
      return false;
    }
    // A socket left behind by a copy that ended without closing it: nobody answers on it, so it
    // may go.
    QLocalServer::removeServer(*channel.name);
    if (!server_->listen(*channel.name)) {
      *problem = server_->errorString();
      return false;
    }
  }
  return true;
}

void TRemoteServer::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) Serve(socket);
}

void TRemoteServer::Serve(QLocalSocket* socket) {
  // The pipe admits this user only; a client that is somebody else is not served at all.
  if (!skyfon::remote::PeerIsThisUser(*socket, false, nullptr)) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  auto* timeout = new QTimer(socket);
  timeout->setSingleShot(true);
  auto answered = std::make_shared<bool>(false);
  auto buffer = std::make_shared<QByteArray>();
  auto answer = [socket, answered, timeout](const Answer& a) {
    *answered = true;
    timeout->stop();
    socket->write(skyfon::remote::EncodeAnswer(a));
    socket->disconnectFromServer();  // after what was written has gone out
  };
  connect(timeout, &QTimer::timeout, socket, [answer, answered] {
    if (!*answered) answer(Refuse(QStringLiteral("no complete request in time")));
  });
  connect(socket, &QLocalSocket::readyRead, socket, [this, socket, answer, answered, buffer] {
    if (*answered) {
      socket->readAll();
      return;
    }
    *buffer += socket->read(skyfon::remote::kMaxRequestBytes + 1 - buffer->size());
    const qsizetype end = buffer->indexOf('\n');
    if (end < 0) {
      if (buffer->size() > skyfon::remote::kMaxRequestBytes) {
        answer(Refuse(QStringLiteral("request longer than %1 bytes")
                          .arg(skyfon::remote::kMaxRequestBytes)));
      }
      return;
    }
    const std::optional<Request> request = skyfon::remote::DecodeRequest(buffer->left(end));
    answer(request ? Execute(window_, *request) : Refuse(QStringLiteral("empty request")));
  });
  timeout->start(skyfon::remote::kRequestTimeoutMs);
  if (socket->bytesAvailable() > 0) emit socket->readyRead();
}

std::optional<std::uint32_t> TRemoteServer::ParseMHz(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^([0-9]{1,3})(?:\\.([0-9]{1,3}))?$"));
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QString fraction = (m.captured(2) + QStringLiteral("000")).left(3);
  const std::uint32_t khz = m.captured(1).toUInt() * 1000 + fraction.toUInt();
  if (khz < BuildProfile.LowerBoundKHz || khz > BuildProfile.UpperBoundKHz) return std::nullopt;
  if (khz % kSynthesizerStepKHz != 0) return std::nullopt;
  return khz;
}

Answer TRemoteServer::Execute(TfoMain& w, const Request& r) {
  const QString& c = r.command;
  const QString& v = r.argument;
  bool takes = false;
  if (c != QLatin1String("raise") && !skyfon::remote::IsClientCommand(c, &takes)) {
    return Refuse(QStringLiteral("unknown command '%1'").arg(c));
  }
  if (!takes && !v.isEmpty()) return Refuse(QStringLiteral("--%1 takes no value").arg(c));
  if (!w.HasActivated()) return {Answer::Kind::Busy, QStringLiteral("the window is still starting"), {}};

  if (c == QLatin1String("raise")) {
    w.BringToFront();
    return Done();
  }
  if (c == QLatin1String("status")) return Done(w.StatusLines());
  if (c == QLatin1String("freq")) {
    const std::optional<std::uint32_t> khz = ParseMHz(v);
    if (!khz) {
      return Refuse(QStringLiteral("'%1' is no frequency of this transmitter: %2 to %3 MHz in "
                                   "steps of 0.05 MHz")
                        .arg(v)
                        .arg(BuildProfile.LowerBoundKHz / 1000.0, 0, 'f', 3)
                        .arg(BuildProfile.UpperBoundKHz / 1000.0, 0, 'f', 3));
    }
    // The display holds the tuned frequency; StepFrequency(0) shows, stores and tunes it.
    const QString shown = QString::fromStdString(
        skyfon::freq::FrequencyText(*khz, BuildProfile.FrequencyDigits));
    return Through(w, [&w, shown] {
      w.VrMatrix1->setText(shown);
      w.StepFrequency(0);
    });
  }
  if (c == QLatin1String("power")) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
    if (!digits.match(v).hasMatch() || v.toInt() > 15) {
      return Refuse(QStringLiteral("'%1' is no power level: 0 to 15").arg(v));
    }
    const int level = v.toInt();
    return Through(w, [&w, level] { w.VrTrackBar1->setPosition(level); });
  }
  if (c == QLatin1String("on") || c == QLatin1String("off")) {
    const bool on = c == QLatin1String("on");
    return Through(w, [&w, on] { w.VrCheckLed2->setChecked(on); });
  }
  if (c == QLatin1String("stereo") || c == QLatin1String("mono")) {
    const bool stereo = c == QLatin1String("stereo");
    return Through(w, [&w, stereo] { w.VrCheckLed1->setChecked(stereo); });
  }
  if (c == QLatin1String("ps")) return SetText(w, w.VrStrEdit1, QStringLiteral("PS"), v);
  if (c == QLatin1String("rt")) return SetText(w, w.VrStrEdit2, QStringLiteral("RT"), v);
  if (c == QLatin1String("update-rds")) {
    if (w.LiveUpdatePending()) {
      return {Answer::Kind::Busy, QStringLiteral("a live radiotext update is being sent"), {}};
    }
    return Through(w, [&w] { w.Button1Click(); });
  }
  if (c == QLatin1String("now-playing") || c == QLatin1String("now-playing-template")) {
    const bool file = c == QLatin1String("now-playing");
    if (!file && !v.isEmpty() && !v.contains(QLatin1String("%s"))) {
      return Refuse(QStringLiteral("the template has no %s for the title"));
    }
    if (HasControl(v)) return Refuse(QStringLiteral("the value holds a control character"));
    const std::optional<QString> failure = file ? w.SetNowPlayingFile(v) : w.SetNowPlayingTemplate(v);
    return failure ? Refuse(*failure) : Done();
  }
  return Refuse(QStringLiteral("unknown command '%1'").arg(c));
}
