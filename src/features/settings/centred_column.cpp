/*
 * Builds nested layouts that keep a settings page's content in a centred column of limited width
 * inside a scroll area. The caller adds its widgets to the returned layout; the widgets themselves
 * belong to `page` through their parents.
 */
#include "features/settings/centred_column.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QWidget>

namespace lumora {

CentredColumn makeCentredColumn(QWidget* page)
{
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    CentredColumn result;
    result.scrollArea = new QScrollArea(page);
    result.scrollArea->setFrameShape(QFrame::NoFrame);
    // Not a tab stop of its own: it scrolls to whichever field takes the focus.
    result.scrollArea->setFocusPolicy(Qt::NoFocus);
    // Lets the content follow the width of the view, which the centring below depends on.
    result.scrollArea->setWidgetResizable(true);
    result.scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(result.scrollArea);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    result.column = new QWidget(content);
    result.column->setMaximumWidth(kSettingsColumnMaxWidth);
    result.column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    result.layout = new QVBoxLayout(result.column);
    result.layout->setContentsMargins(16, 16, 16, 16);
    result.layout->setSpacing(12);
    // The column takes the width up to its maximum, and the two stretches share the rest: a view
    // 800 px wide leaves 150 px on each side of 500.
    row->addStretch(0);
    row->addWidget(result.column, 1);
    row->addStretch(0);
    contentLayout->addLayout(row);
    contentLayout->addStretch(1);
    result.scrollArea->setWidget(content);
    pageLayout->addWidget(result.scrollArea);
    return result;
}

} // namespace lumora
