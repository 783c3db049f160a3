// The program's pictures: its icon (the window's and the tray's) and the RDS logo of the RDS panel
// (96 x 24, black on white, drawn in code).
#pragma once

#include <QIcon>
#include <QImage>
#include <QList>

namespace artwork {

// The icon of the menus and the Windows program file: the PNGs rendered from
// packaging/icons/skyfon-rds.svg, built into the program, at each of these sizes.
QList<int> programIconSizes();
QIcon programIcon();
QImage rdsLogo();

}  // namespace artwork
