// The now-playing file watcher.
#include "ui/main/now_playing.hpp"

#include <QFile>
#include <QFileInfo>

TNowPlaying::TNowPlaying(QObject* parent) : QObject(parent) {
  debounce_.setSingleShot(true);
  debounce_.setInterval(kDebounceMs);
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMs);
  connect(&debounce_, &QTimer::timeout, this, &TNowPlaying::ReadNow);
  connect(&retry_, &QTimer::timeout, this, &TNowPlaying::ReadNow);
  // Writers rewrite the file in place or write a new one and rename it over the old; the folder's
  // watch sees the latter, and a file that was removed and comes back.
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &TNowPlaying::Changed);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &TNowPlaying::Changed);
}

void TNowPlaying::SetSource(const QString& path, const QString& pattern) {
  if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  debounce_.stop();
  retry_.stop();
  path_ = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
  pattern_ = pattern;
  if (path_.isEmpty()) return;
  Watch();
  debounce_.start();
}

void TNowPlaying::Watch() {
  const QString folder = QFileInfo(path_).absolutePath();
  if (!watcher_.directories().contains(folder) && QFileInfo(folder).isDir()) {
    watcher_.addPath(folder);
  }
  // A replaced or removed file drops out of the watch: add it again whenever it exists.
  if (!watcher_.files().contains(path_) && QFileInfo::exists(path_)) watcher_.addPath(path_);
}

void TNowPlaying::Changed() {
  if (path_.isEmpty()) return;
  Watch();
  debounce_.start();  // restarted by each change: one reading after the writer is done
}

void TNowPlaying::ReadNow() {
  if (path_.isEmpty()) return;
  Watch();
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) {
    retry_.start();  // keep the last radiotext; try again
    return;
  }
  const QByteArray content = file.read(kMaxReadBytes);
  emit radioTextRead(RadioText(content, pattern_, 64));
}

QString TNowPlaying::RadioText(const QByteArray& content, const QString& pattern, int limit) {
  QByteArray first = content;
  const qsizetype end = first.indexOf('\n');
  if (end >= 0) first.truncate(end);
  QString title = QString::fromUtf8(first).trimmed();
  // Control characters would reach the encoder as they are: a blank stands in for each.
  for (QChar& c : title) {
    if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
  }
  QString text = title;
  if (!pattern.isEmpty()) {
    text.clear();
    qsizetype from = 0;
    for (;;) {
      const qsizetype at = pattern.indexOf(QLatin1String("%s"), from);
      if (at < 0) break;
      text += pattern.mid(from, at - from) + title;
      from = at + 2;
    }
    text += pattern.mid(from);
  }
  return text.left(limit);
}
