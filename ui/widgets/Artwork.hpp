// The program's pictures, drawn in code: its icon (32 x 32, also the tray icon) and the RDS
// logo of the RDS panel (96 x 24, black on white).
#pragma once

#include <QIcon>
#include <QImage>

namespace artwork {

QImage programIconImage(int size = 32);
QIcon programIcon();
QImage rdsLogo();

}  // namespace artwork
