#pragma once
// The application's look: black primary with white text on it, light grey surfaces,
// grey cards, red errors, rounded outlined text fields. Built once by LumoraApp.
//
// Widgets opt into the shapes by dynamic properties the style sheet matches:
//   lumoraCard=true      a rounded card (#EEEEEE) on a QFrame
//   lumoraChip=true      a small outlined chip on a QFrame
//   lumoraErrorBanner=true  a rounded banner for errors on a QFrame: pale red, red outline
//   lumoraError=true     a text field (or label) in its error state; use setErrorState()
//   lumoraSemiBold=true  a semi-bold label
//   lumoraAppBar=true    the black app bar of a page (labels and tool buttons on it are white)

#include <QColor>

class QApplication;
class QWidget;

namespace lumora::theme {

inline const QColor kPrimary{0x00, 0x00, 0x00};
inline const QColor kOnPrimary{0xFF, 0xFF, 0xFF};
inline const QColor kSurface{0xF5, 0xF5, 0xF5};
inline const QColor kCard{0xEE, 0xEE, 0xEE};
inline const QColor kError{0xD4, 0x00, 0x20};
// The background of an error banner, outlined in kError.
inline const QColor kErrorSurface{0xFD, 0xEC, 0xEE};
// The status colours are also text colours on cards (#EEEEEE): each keeps at least
// 4.5:1 contrast against every surface of the theme.
inline const QColor kGreen{0x25, 0x6B, 0x29};
inline const QColor kOrange{0xB3, 0x47, 0x00};
inline const QColor kBlue{0x15, 0x65, 0xC0};
inline const QColor kBlueGrey{0x54, 0x6E, 0x7A};
inline const QColor kMuted{0x61, 0x61, 0x61};
// The outline of text fields, drop-downs and every other box the user fills in.
inline const QColor kOutline{0xC8, 0xC8, 0xC8};

// Style, palette and style sheet for the whole application.
void apply(QApplication& application);

// Switches a widget's lumoraError property and redraws it with the matching outline.
void setErrorState(QWidget* widget, bool error);

// Sets a dynamic property and lets the style sheet see the change.
void setStyleProperty(QWidget* widget, const char* name, bool value);

// The application's style sheet (exposed for tests of the outline colours).
QString styleSheet();

} // namespace lumora::theme
