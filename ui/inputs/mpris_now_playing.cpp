// Now-playing from a media player on the session bus.
#include "ui/inputs/mpris_now_playing.hpp"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>

#include <utility>

#include "ui/main/carried_text.hpp"
#include "ui/main/now_playing_text.hpp"

namespace {

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kPlayerPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPlayerPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatus = QStringLiteral("PlaybackStatus");
const QString kMetadata = QStringLiteral("Metadata");
const QString kPlaying = QStringLiteral("Playing");

// Most of a title or an artist that is looked at: far more than a radiotext holds.
constexpr int kMaxTextUnits = 1024;

// A dictionary of strings to values as the bus hands it over; empty for anything else.
QVariantMap Dictionary(const QVariant& value) {
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return {};
  const QDBusArgument arg = value.value<QDBusArgument>();
  if (arg.currentSignature() != QLatin1String("a{sv}")) return {};
  QVariantMap map;
  arg >> map;
  return map;
}

// A list of strings (or one string) as the bus hands it over; empty for anything else.
QStringList Strings(const QVariant& value) {
  if (value.userType() == QMetaType::QString) return {value.toString()};
  if (value.userType() == QMetaType::QStringList) return value.toStringList();
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return {};
  const QDBusArgument arg = value.value<QDBusArgument>();
  if (arg.currentSignature() != QLatin1String("as")) return {};
  QStringList list;
  arg >> list;
  return list;
}

// Control characters become blanks, surrounding blanks go; only the head of a long text is kept.
QString Cleaned(const QString& text) {
  QString out = text.left(kMaxTextUnits);
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) c = QLatin1Char(' ');
  }
  return out.trimmed();
}

QString Text(const QVariant& value) {
  return value.userType() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace

namespace skyfon::inputs {

QString MprisTitle(const QVariantMap& metadata) {
  const QString title = Cleaned(Text(metadata.value(QStringLiteral("xesam:title"))));
  if (title.isEmpty()) return {};
  QStringList artists;
  for (const QString& artist : Strings(metadata.value(QStringLiteral("xesam:artist")))) {
    const QString clean = Cleaned(artist);
    if (!clean.isEmpty()) artists << clean;
    if (artists.join(QStringLiteral(", ")).size() > kMaxTextUnits) break;
  }
  if (artists.isEmpty()) return title;
  return artists.join(QStringLiteral(", ")).left(kMaxTextUnits) + QStringLiteral(" - ") + title;
}

bool IsPlayerName(const QString& name) {
  if (name.isEmpty()) return true;
  for (const QString& element : name.split(QLatin1Char('.'))) {
    if (element.isEmpty()) return false;
    for (const QChar c : element) {
      const char16_t u = c.unicode();
      const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                      u == '_' || u == '-';
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace skyfon::inputs

TMprisNowPlaying::TMprisNowPlaying(QObject* parent)
    : QObject(parent), bus_(QStringLiteral("skyfon-mpris-none")) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, &TMprisNowPlaying::Settle);
}

void TMprisNowPlaying::SetSource(const QString& name, const QString& pattern) {
  if (active_ && name == name_) {
    pattern_ = pattern;
    lastText_.clear();  // the title playing now, in the new template
    Decide();
    return;
  }
  Stop();
  active_ = true;
  name_ = name;
  pattern_ = pattern;
  // The session bus is looked up only when a player is to be followed.
  bus_ = QDBusConnection::sessionBus();
  if (!bus_.isConnected()) {
    emit unavailable(QStringLiteral("no session bus: ") + bus_.lastError().message());
    return;
  }
  if (!connected_) {
    // From any sender: a player is known by its unique name, which the signals carry. Connecting
    // for one well-known name would make the toolkit ask the bus for its owner and wait.
    connected_ =
        bus_.connect(QString(), kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), this,
                     SLOT(NameOwnerChanged(QDBusMessage))) &&
        bus_.connect(QString(), kPlayerPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                     SLOT(PropertiesChanged(QDBusMessage)));
  }
  const QDBusMessage list =
      QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("ListNames"));
  Await(bus_.asyncCall(list, kCallTimeoutMs), [this](const QDBusMessage& reply) {
    if (reply.arguments().isEmpty()) return;
    for (const QString& busName : reply.arguments().at(0).toStringList()) {
      if (!Matches(busName)) continue;
      QDBusMessage owner = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService,
                                                          QStringLiteral("GetNameOwner"));
      owner << busName;
      Await(bus_.asyncCall(owner, kCallTimeoutMs),
            [this, busName](const QDBusMessage& answer) {
              // Appeared since through NameOwnerChanged: that one is as new.
              if (answer.arguments().isEmpty() || players_.contains(busName)) return;
              const QString unique = Text(answer.arguments().at(0));
              if (!unique.isEmpty()) Appeared(busName, unique);
            });
    }
  });
}

void TMprisNowPlaying::Stop() {
  ++session_;
  settle_.stop();
  active_ = false;
  name_.clear();
  players_.clear();
  followed_.clear();
  told_ = false;
  lastText_.clear();
}

bool TMprisNowPlaying::Matches(const QString& busName) const {
  if (!busName.startsWith(kPlayerPrefix) || busName.size() == kPlayerPrefix.size()) return false;
  return name_.isEmpty() || busName.endsWith(QLatin1Char('.') + name_);
}

void TMprisNowPlaying::Await(const QDBusPendingCall& call,
                             std::function<void(const QDBusMessage&)> done) {
  auto* watcher = new QDBusPendingCallWatcher(call, this);
  const int session = session_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, session, done = std::move(done)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            // An error, no answer in time, or an answer for a source given up since: dropped.
            const QDBusMessage reply = w->reply();
            if (session != session_ || !active_ || reply.type() != QDBusMessage::ReplyMessage) {
              return;
            }
            done(reply);
          });
}

void TMprisNowPlaying::Appeared(const QString& busName, const QString& owner) {
  players_[busName] = Player{owner, {}, {}};
  Fetch(busName);
  Decide();
}

void TMprisNowPlaying::Fetch(const QString& busName) {
  const QString owner = players_.value(busName).owner;
  // Asked of the connection that owns the name now: an answer from an earlier owner cannot
  // come for a later one.
  QDBusMessage getAll =
      QDBusMessage::createMethodCall(owner, kPlayerPath, kProperties, QStringLiteral("GetAll"));
  getAll << kPlayerInterface;
  Await(bus_.asyncCall(getAll, kCallTimeoutMs), [this, busName, owner](const QDBusMessage& reply) {
    auto it = players_.find(busName);
    if (it == players_.end() || it->owner != owner || reply.arguments().isEmpty()) return;
    Take(*it, Dictionary(reply.arguments().at(0)));
    Decide();
  });
}

void TMprisNowPlaying::Take(Player& player, const QVariantMap& properties) {
  const auto status = properties.constFind(kStatus);
  if (status != properties.constEnd() && status->userType() == QMetaType::QString) {
    player.status = status->toString();
  }
  const auto metadata = properties.constFind(kMetadata);
  if (metadata != properties.constEnd()) {
    player.title = skyfon::inputs::MprisTitle(Dictionary(*metadata));
  }
}

void TMprisNowPlaying::NameOwnerChanged(const QDBusMessage& message) {
  const QVariantList args = message.arguments();
  if (!active_ || message.service() != kBusService || args.size() != 3) return;
  const QString busName = Text(args.at(0));
  const QString newOwner = Text(args.at(2));
  if (!Matches(busName)) return;
  if (newOwner.isEmpty()) {
    players_.remove(busName);
    Decide();
  } else {
    Appeared(busName, newOwner);
  }
}

void TMprisNowPlaying::PropertiesChanged(const QDBusMessage& message) {
  const QVariantList args = message.arguments();
  if (!active_ || args.size() < 2 || Text(args.at(0)) != kPlayerInterface) return;
  for (auto it = players_.begin(); it != players_.end(); ++it) {
    if (it->owner != message.service()) continue;
    Take(*it, Dictionary(args.at(1)));
    // A property said to have changed without its value: asked for.
    if (args.size() > 2) {
      const QStringList invalidated = Strings(args.at(2));
      if (invalidated.contains(kStatus) || invalidated.contains(kMetadata)) Fetch(it.key());
    }
    Decide();
    return;
  }
}

void TMprisNowPlaying::Decide() {
  auto plays = [this](const QString& busName) {
    const auto it = players_.constFind(busName);
    return it != players_.constEnd() && it->status == kPlaying;
  };
  QString next;
  if (plays(followed_)) {
    next = followed_;
  } else {
    for (auto it = players_.cbegin(); it != players_.cend(); ++it) {
      if (it->status == kPlaying) {
        next = it.key();
        break;
      }
    }
    if (next.isEmpty()) {
      next = players_.contains(followed_) ? followed_
                                          : (players_.isEmpty() ? QString() : players_.firstKey());
    }
  }
  followed_ = next;
  settle_.start();  // restarted by each change: one outcome once the players are quiet
}

void TMprisNowPlaying::Settle() {
  ++settled_;
  const auto player = players_.constFind(followed_);
  if (player != players_.constEnd() && player->status == kPlaying) {
    // Another player's title replaces the last one without going back in between; a blank
    // title leaves the radiotext as it is.
    const QString text = QString::fromStdU16String(skyfon::now_playing::RadioText(
        player->title.toUtf8().toStdString(), pattern_.toStdU16String(),
        skyfon::now_playing::kRadioTextUnits, skyfon::text::TitleOnAir));
    if (text.isEmpty() || (told_ && text == lastText_)) return;
    told_ = true;
    lastText_ = text;
    emit radioTextRead(text);
  } else if (told_) {
    told_ = false;
    lastText_.clear();
    emit stopped();
  }
}
