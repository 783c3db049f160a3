// Watches the now-playing file that playout software rewrites with the current title and turns
// its first line into a radiotext. Quick rewrites are gathered into one reading; a file that is
// replaced or removed is watched again when it is back, and read again every second while it is
// missing, unreadable or no regular file. Only a regular file is ever read, and never more than
// its head: a FIFO or a device at the path is refused without being opened, so nothing there can
// hold the window up.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

class TNowPlaying : public QObject {
  Q_OBJECT

 public:
  // Quiet time after the last change before the file is read.
  static constexpr int kDebounceMs = 300;
  // How often a missing, unreadable or unsuitable file is tried again.
  static constexpr int kRetryMs = 1000;

  explicit TNowPlaying(QObject* parent = nullptr);

  // Starts watching `path` (empty: stops). `pattern` makes the radiotext of the title: every "%s"
  // stands for it, nothing else in it is special; empty: the title alone. Reads the file soon.
  void SetSource(const QString& path, const QString& pattern);
  QString Path() const { return path_; }

  // Readings tried since the source was set, whatever their outcome. For the window tests, which
  // wait for readings instead of for a time.
  int Attempts() const { return attempts_; }

 signals:
  // The file was read: the radiotext of its first line (it may equal the one before). Empty when
  // the line is blank: the radiotext stays as it is.
  void radioTextRead(const QString& text);
  // The path names no regular file ("<path> is a FIFO, not a regular file"). Said once for a
  // source, again only after the file was read in between; the readings go on meanwhile.
  void unsuitable(const QString& problem);

 private:
  void Changed();
  void ReadNow();
  void Watch();

  QString path_;
  QString pattern_;
  QFileSystemWatcher watcher_;
  QTimer debounce_;
  QTimer retry_;
  int attempts_ = 0;
  bool toldUnsuitable_ = false;
};
