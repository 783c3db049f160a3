// Now-playing from a media player on the session bus.
#include "ui/inputs/mpris_now_playing.hpp"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QUrl>

#include <algorithm>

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
  connect(&settle_, &QTimer::timeout, this, &TMprisNowPlaying::Settle);
  busCheck_.setInterval(kBusCheckMs);
  connect(&busCheck_, &QTimer::timeout, this, &TMprisNowPlaying::CheckBus);
}

void TMprisNowPlaying::SetSource(const QString& name, const QString& pattern) {
  if (active_ && name == name_ && bus_.isConnected()) {
    pattern_ = pattern;
    lastText_.clear();  // the title playing now, in the new template
    Decide(true);
    return;
  }
  // A title sent for the source before stays told: the new source's player stopping takes it
  // back as any stop does.
  const bool told = told_;
  Stop();
  told_ = told;
  active_ = true;
  name_ = name;
  pattern_ = pattern;
  saidUnavailable_ = false;
  busCheck_.start();
  Connect();
}

void TMprisNowPlaying::Connect() {
  // A connection of its own each time: the toolkit's shared session bus stays dead once its
  // bus has gone. The bus is looked up only when a player is to be followed.
  if (!busConnection_.isEmpty()) QDBusConnection::disconnectFromBus(busConnection_);
  busConnection_ = QStringLiteral("skyfon-mpris-%1").arg(++busConnections_);
  bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, busConnection_);
  if (!bus_.isConnected()) {
    if (!saidUnavailable_) {
      saidUnavailable_ = true;
      emit unavailable(QStringLiteral("no session bus: ") + bus_.lastError().message());
    }
    return;
  }
  saidUnavailable_ = false;
  ++session_;
  // From any sender: a player is known by its unique name, which the signals carry. Connecting
  // for one well-known name would make the toolkit ask the bus for its owner and wait.
  bus_.connect(QString(), kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), this,
               SLOT(NameOwnerChanged(QDBusMessage)));
  bus_.connect(QString(), kPlayerPath, kProperties, QStringLiteral("PropertiesChanged"), this,
               SLOT(PropertiesChanged(QDBusMessage)));
  const QDBusMessage list =
      QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("ListNames"));
  ++pending_;
  auto done = [this] {
    --pending_;
    Decide(true);
  };
  Await(
      bus_.asyncCall(list, kCallTimeoutMs),
      [this, done](const QDBusMessage& reply) {
        const QStringList names =
            reply.arguments().isEmpty() ? QStringList() : reply.arguments().at(0).toStringList();
        for (const QString& busName : names) {
          if (!Matches(busName)) continue;
          QDBusMessage owner = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService,
                                                              QStringLiteral("GetNameOwner"));
          owner << busName;
          ++pending_;
          Await(
              bus_.asyncCall(owner, kCallTimeoutMs),
              [this, busName, done](const QDBusMessage& answer) {
                const QString unique =
                    answer.arguments().isEmpty() ? QString() : Text(answer.arguments().at(0));
                if (!unique.isEmpty()) Appeared(busName, unique);
                done();
              },
              done);
        }
        done();
      },
      done);
}

void TMprisNowPlaying::CheckBus() {
  if (!active_) return;
  if (bus_.isConnected()) return;
  if (busConnection_.isEmpty() || saidUnavailable_) {
    Connect();  // quietly, until a bus is there
    return;
  }
  // The bus went away: its players with it.
  saidUnavailable_ = true;
  emit unavailable(QStringLiteral("the session bus went away"));
  Reset();
  Settle();
  Connect();
}

void TMprisNowPlaying::Reset() {
  ++session_;
  pending_ = 0;
  settle_.stop();
  players_.clear();
  followed_.clear();
}

void TMprisNowPlaying::Stop() {
  Reset();
  busCheck_.stop();
  active_ = false;
  name_.clear();
  told_ = false;
  outcome_ = Outcome::Unknown;
  lastText_.clear();
}

QString TMprisNowPlaying::Followed() const {
  const auto it = players_.constFind(followed_);
  return it == players_.constEnd() || it->names.isEmpty() ? QString() : it->names.first();
}

bool TMprisNowPlaying::Matches(const QString& busName) const {
  if (!busName.startsWith(kPlayerPrefix) || busName.size() == kPlayerPrefix.size()) return false;
  return name_.isEmpty() || busName.endsWith(QLatin1Char('.') + name_);
}

void TMprisNowPlaying::Await(const QDBusPendingCall& call,
                             std::function<void(const QDBusMessage&)> done,
                             std::function<void()> failed) {
  auto* watcher = new QDBusPendingCallWatcher(call, this);
  const int session = session_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, session, done = std::move(done), failed = std::move(failed)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            // An answer for a source or a bus given up since: dropped.
            if (session != session_ || !active_) return;
            const QDBusMessage reply = w->reply();
            if (reply.type() == QDBusMessage::ReplyMessage) {
              done(reply);
            } else if (failed) {
              failed();
            }
          });
}

void TMprisNowPlaying::Appeared(const QString& busName, const QString& owner) {
  const bool fresh = !players_.contains(owner);
  Player& player = players_[owner];
  if (!player.names.contains(busName)) {
    player.names << busName;
    player.names.sort();
  }
  if (fresh) Fetch(owner);
}

void TMprisNowPlaying::Fetch(const QString& owner) {
  // Asked of the connection that owns the name now: an answer from an earlier owner cannot
  // come for a later one.
  QDBusMessage getAll =
      QDBusMessage::createMethodCall(owner, kPlayerPath, kProperties, QStringLiteral("GetAll"));
  getAll << kPlayerInterface;
  ++pending_;
  Await(
      bus_.asyncCall(getAll, kCallTimeoutMs),
      [this, owner](const QDBusMessage& reply) {
        --pending_;
        auto it = players_.find(owner);
        if (it == players_.end()) return Decide(true);
        Take(*it, reply.arguments().isEmpty() ? QVariantMap() : Dictionary(reply.arguments().at(0)));
        // One that says nothing of its state counts as one that does not play.
        if (it->status.isEmpty()) it->status = QStringLiteral("Unknown");
        Decide(true);
      },
      [this, owner] {
        --pending_;
        auto it = players_.find(owner);
        if (it != players_.end() && it->status.isEmpty()) it->status = QStringLiteral("Unknown");
        Decide(true);
      });
}

bool TMprisNowPlaying::Take(Player& player, const QVariantMap& properties) {
  bool taken = false;
  const auto status = properties.constFind(kStatus);
  if (status != properties.constEnd() && status->userType() == QMetaType::QString) {
    player.status = status->toString();
    taken = true;
  }
  const auto metadata = properties.constFind(kMetadata);
  if (metadata != properties.constEnd()) {
    const QVariantMap data = Dictionary(*metadata);
    player.title = skyfon::inputs::MprisTitle(data);
    player.ownTitle = Cleaned(Text(data.value(QStringLiteral("xesam:title"))));
    const QString url = Text(data.value(QStringLiteral("xesam:url")));
    // A path as it stands, or a URL (its name decoded).
    const QString fileName = Cleaned(url.startsWith(QLatin1Char('/'))
                                         ? url.mid(url.lastIndexOf(QLatin1Char('/')) + 1)
                                         : QUrl(url).fileName());
    if (fileName != player.fileName || !player.trackSince.isValid()) player.trackSince.start();
    player.fileName = fileName;
    taken = true;
  }
  return taken;
}

void TMprisNowPlaying::NameOwnerChanged(const QDBusMessage& message) {
  const QVariantList args = message.arguments();
  if (!active_ || message.service() != kBusService || args.size() != 3) return;
  const QString busName = Text(args.at(0));
  const QString oldOwner = Text(args.at(1));
  const QString newOwner = Text(args.at(2));
  if (!Matches(busName)) return;
  const QString before = followed_;
  auto old = players_.find(oldOwner);
  if (!oldOwner.isEmpty() && old != players_.end()) {
    old->names.removeAll(busName);
    if (old->names.isEmpty()) players_.erase(old);
  }
  if (!newOwner.isEmpty()) Appeared(busName, newOwner);
  Decide(before == oldOwner || !players_.contains(before));
}

void TMprisNowPlaying::PropertiesChanged(const QDBusMessage& message) {
  const QVariantList args = message.arguments();
  if (!active_ || args.size() < 2 || Text(args.at(0)) != kPlayerInterface) return;
  auto it = players_.find(message.service());
  if (it == players_.end()) return;
  bool changed = Take(*it, Dictionary(args.at(1)));
  // A property said to have changed without its value: asked for.
  if (args.size() > 2) {
    const QStringList invalidated = Strings(args.at(2));
    if (invalidated.contains(kStatus) || invalidated.contains(kMetadata)) {
      Fetch(it.key());
      changed = true;
    }
  }
  // Another property (the volume, the position) changes nothing that is sent.
  if (!changed) return;
  Decide(it.key() == followed_);
}

void TMprisNowPlaying::Decide(bool changed) {
  // Players in the order of their names.
  QStringList order;
  for (auto it = players_.cbegin(); it != players_.cend(); ++it) order << it->names.value(0);
  order.sort();
  auto ownerOf = [this](const QString& busName) {
    for (auto it = players_.cbegin(); it != players_.cend(); ++it) {
      if (it->names.value(0) == busName) return it.key();
    }
    return QString();
  };
  auto plays = [this](const QString& owner) {
    const auto it = players_.constFind(owner);
    return it != players_.constEnd() && it->status == kPlaying;
  };
  QString next;
  if (plays(followed_)) {
    next = followed_;
  } else {
    for (const QString& busName : order) {
      if (plays(ownerOf(busName))) {
        next = ownerOf(busName);
        break;
      }
    }
    if (next.isEmpty()) {
      next = players_.contains(followed_) ? followed_
                                          : (order.isEmpty() ? QString() : ownerOf(order.first()));
    }
  }
  if (next != followed_) changed = true;
  followed_ = next;
  if (!changed) return;
  // The quiet time starts again with each change, but the outcome waits at most kMaxWaitMs
  // from the first change it waits on.
  if (!settle_.isActive()) firstChange_.start();
  const qint64 left = kMaxWaitMs - firstChange_.elapsed();
  settle_.start(static_cast<int>(std::clamp<qint64>(left, 0, kSettleMs)));
}

QString TMprisNowPlaying::TitleOf(const Player& player, int* waitMs, bool* none) const {
  *waitMs = 0;
  *none = false;
  if (!player.ownTitle.isEmpty() && player.ownTitle != player.fileName) return player.title;
  if (player.fileName.isEmpty()) {
    *none = true;
    return {};
  }
  // The file's name stands in for a title only once the track has had time to give its own.
  const qint64 since = player.trackSince.isValid() ? player.trackSince.elapsed() : kProvisionalMs;
  if (since < kProvisionalMs) {
    *waitMs = static_cast<int>(kProvisionalMs - since);
    return {};
  }
  const int dot = player.fileName.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? player.fileName.left(dot) : player.fileName;
}

void TMprisNowPlaying::Settle() {
  const auto player = players_.constFind(followed_);
  bool halted = player == players_.constEnd() || player->status != kPlaying;
  // What is not known yet decides no stop: a player not answered yet may play (one that never
  // answers counts as not playing once its call has failed).
  if (halted && active_ && bus_.isConnected() &&
      (pending_ > 0 || (player != players_.constEnd() && player->status.isEmpty()))) {
    return;
  }
  if (!halted) {
    int waitMs = 0;
    bool none = false;
    const QString title = TitleOf(*player, &waitMs, &none);
    if (waitMs > 0) {
      ++settled_;  // worked out: nothing yet
      settle_.start(waitMs);
      return;
    }
    if (!none) {
      ++settled_;
      outcome_ = Outcome::Title;
      // Another player's title replaces the last one without going back in between; a blank
      // title leaves the radiotext as it is.
      const QString text = QString::fromStdU16String(skyfon::now_playing::RadioText(
          title.toUtf8().toStdString(), pattern_.toStdU16String(),
          skyfon::now_playing::kRadioTextUnits, skyfon::text::TitleOnAir));
      if (text.isEmpty() || (told_ && text == lastText_)) return;
      told_ = true;
      lastText_ = text;
      emit radioTextRead(text);
      return;
    }
    // A track with neither a title nor a file: as a stop.
  }
  ++settled_;
  outcome_ = Outcome::Stopped;
  if (told_) {
    told_ = false;
    lastText_.clear();
    emit stopped();
  }
}
