// The now-playing file watcher.
#include "ui/inputs/now_playing.hpp"

#include <QFileInfo>

#include "ui/main/carried_text.hpp"
#include "ui/main/now_playing_text.hpp"
#include "ui/main/qt_text.hpp"

namespace np = skyfon::now_playing;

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
  attempts_ = 0;
  toldUnsuitable_ = false;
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
  // A replaced or removed file drops out of the watch: add it again whenever it is back. Only a
  // regular file is watched; a folder or FIFO at the path is seen through the folder's watch when
  // a file replaces it.
  if (!watcher_.files().contains(path_) && QFileInfo(path_).isFile()) watcher_.addPath(path_);
}

void TNowPlaying::Changed() {
  if (path_.isEmpty()) return;
  Watch();
  debounce_.start();  // restarted by each change: one reading after the writer is done
}

void TNowPlaying::ReadNow() {
  if (path_.isEmpty()) return;
  ++attempts_;
  Watch();
  const np::FileHead head = np::ReadHead(skyfon::text::ToNativePath(path_));
  switch (head.state.kind) {
    case np::FileKind::Regular:
      toldUnsuitable_ = false;
      emit radioTextRead(
          QString::fromStdU16String(np::RadioText(head.bytes, pattern_.toStdU16String(),
                                                  np::kRadioTextUnits, skyfon::text::TitleOnAir)));
      return;
    case np::FileKind::Unsuitable:
      if (!toldUnsuitable_) {
        toldUnsuitable_ = true;
        emit unsuitable(QStringLiteral("%1 is %2, not a regular file")
                            .arg(path_, QString::fromStdString(head.state.what)));
      }
      break;
    case np::FileKind::Missing:
    case np::FileKind::Unreadable:
      break;
  }
  retry_.start();  // keep the last radiotext; try again
}
