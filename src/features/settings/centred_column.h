#pragma once
// The body of a settings page: a column at most 500 px wide, centred at the top of
// the page; the page scrolls as a whole when the window is too low for it.

#include <QVBoxLayout>

class QScrollArea;
class QWidget;

namespace lumora {

inline constexpr int kSettingsColumnMaxWidth = 500;

struct CentredColumn {
    QScrollArea* scrollArea = nullptr;
    QWidget* column = nullptr;      // at most kSettingsColumnMaxWidth wide
    QVBoxLayout* layout = nullptr;  // of `column`; add the page's content here
};

// Fills `page` with a scroll area that holds the centred column.
CentredColumn makeCentredColumn(QWidget* page);

} // namespace lumora
