// Mouse-event helpers that read the same under Qt 6 and Qt 5.15.
#pragma once

#include <QMouseEvent>
#include <QtGlobal>

namespace vr {

// The pointer's position in the receiving widget's coordinates.
inline QPointF eventPos(const QMouseEvent* event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  return event->position();
#else
  return event->localPos();
#endif
}

}  // namespace vr
