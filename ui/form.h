#pragma once
// The generated form class, for every source of TfrmMain. uic names
// setupUi's parameter after the form's root widget, frmMain, which shadows
// the global window pointer of the same name.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "ui_mainwindow.h"
#pragma GCC diagnostic pop

#include <QColor>

// The form's fixed colours.
inline const QColor kSkyBlue(166, 202, 240);
inline const QColor kYellow(255, 255, 0);
inline const QColor kRed(255, 0, 0);
inline const QColor kWhite(255, 255, 255);
