// The setup form: its widgets, how it copies settings in and how it draws its state.
// The operations behind the buttons are in setup_screen_actions.cpp.

#include "features/setup/setup_screen.h"

#include "app/app_controller.h"
#include "ui/action_button.h"
#include "ui/buttons.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/drop_down.h"
#include "ui/switch_button.h"
#include "features/status/error_texts.h"
#include "ui/l10n/app_localizations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace lumora {

namespace {

// Logical pixels. redraw() switches the button's icon size between the spinner's 14 and the
// ordinary icon's 18.
constexpr int kSpinnerSize = 14;
constexpr int kSpinnerStroke = 2;
constexpr int kIconSize = 18;

// Sets both together, so a screen reader does not keep the words of the previous language.
void setLabel(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setAccessibleName(text);
}

// One frame of the busy indicator: a three-quarter arc, turned by `angle` degrees.
QPixmap spinnerFrame(int angle, qreal devicePixelRatio)
{
    // The pixmap is sized in device pixels but drawn in logical ones: at a ratio of 2 it holds 28
    // x 28 pixels, while the painter still works on 14 x 14.
    QPixmap pixmap(QSize(kSpinnerSize, kSpinnerSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme::kOnPrimary, kSpinnerStroke, Qt::SolidLine, Qt::RoundCap));
    // A pen covers half its width on either side of the line. The inset of 1 gives a 12 x 12
    // circle whose 2 px stroke is not cut off at the edge.
    const qreal inset = kSpinnerStroke / 2.0;
    const QRectF circle(inset, inset, kSpinnerSize - 2 * inset, kSpinnerSize - 2 * inset);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negative start makes
    // the arc turn clockwise as `angle` grows: 30 gives a start of -480, with a span of 4320.
    painter.drawArc(circle, -angle * 16, 270 * 16);
    return pixmap;
}

// `path` with invisible break opportunities after each separator and inside long
// names: a word-wrapped label breaks only between words, and a long path without
// blanks would otherwise make the form wider than the window.
QString breakablePath(const QString& path)
{
    constexpr QChar kBreak(0x200B); // zero-width space
    constexpr int kLongestRun = 16;
    QString result;
    int run = 0;
    // The run starts again after each separator, blank or inserted break, so a 40-letter name gets
    // breaks after letters 16 and 32. A blank gets none, as the label can already break there.
    // Only the shown text is changed; watchFolder_ keeps the plain path.
    for (const QChar c : path) {
        result += c;
        ++run;
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.isSpace() || run >= kLongestRun) {
            if (!c.isSpace()) {
                result += kBreak;
            }
            run = 0;
        }
    }
    return result;
}

} // namespace

// The order matters: buildForm() creates the widgets that _applySettings() fills, and redraw()
// gives them their texts. The event request comes last, when the form and the selection it works
// on are complete.
SetupScreen::SetupScreen(std::shared_ptr<AppController> controller, SetupServices services, QWidget* parent)
    : QWidget(parent)
    , controller_(std::move(controller))
    , services_(std::move(services))
{
    buildForm();
    _applySettings(controller_->settings());
    redraw();
    _loadEventsOnStart();
}

SetupScreen::~SetupScreen() = default;

// buildForm() passes an empty text and redraw() fills it in, so the words live in one place and
// follow the language.
QLabel* SetupScreen::_fieldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold); // 600
    label->setFont(font);
    return label;
}

// Creates the widgets, layouts and connections once. Fixed texts are left to redraw() and stored
// values to _applySettings(). The scroll area takes all spare height, while the save bar sits
// outside it and stays in view.
void SetupScreen::buildForm()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    // Not a tab stop of its own: it scrolls to whichever field takes the focus.
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    scrollArea_->setWidgetResizable(true);
    // Content wider than the window could not be scrolled to, which is why breakablePath() and
    // fitFolderRow() keep the form narrow.
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scrollArea_);
    auto* column = new QVBoxLayout(content);
    column_ = column;
    column->setContentsMargins(16, 16, 16, 0);
    column->setSpacing(10);

    // 1. Heading in the large title style.
    heading_ = new QLabel(content);
    QFont headingFont = heading_->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.6);
    headingFont.setWeight(QFont::Normal);
    heading_->setFont(headingFont);
    column->addWidget(heading_);

    // 2.-3. Watch folder: the path in a rounded box, the chooser beside it.
    folderLabel_ = _fieldLabel(QString(), content);
    column->addWidget(folderLabel_);
    auto* folderRow = new QBoxLayout(QBoxLayout::LeftToRight);
    folderRow_ = folderRow;
    folderRow->setSpacing(10);
    auto* folderBox = new QFrame(content);
    folderBox_ = folderBox;
    // The style rule names this object, so the border is drawn on the box alone and not on the
    // label inside it.
    folderBox->setObjectName(QStringLiteral("lumoraFolderBox"));
    folderBox->setStyleSheet(QStringLiteral("#lumoraFolderBox { border: 1px solid %1; border-radius: %2px; }")
                                 .arg(theme::kOutline.name())
                                 .arg(kFolderBoxRadius));
    auto* folderBoxLayout = new QHBoxLayout(folderBox);
    folderBoxLayout->setContentsMargins(14, 8, 14, 8);
    folderText_ = new QLabel(folderBox);
    folderText_->setWordWrap(true);
    folderText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderBoxLayout->addWidget(folderText_);
    folderRow->addWidget(folderBox, 1);
    chooseFolderButton_ = makeButton(content);
    chooseFolderButton_->setIcon(icons::icon(QStringLiteral("folder"), theme::kOnPrimary));
    chooseFolderRow_ = actionButtonRow(chooseFolderButton_);
    folderRow->addWidget(chooseFolderRow_, 0);
    column->addLayout(folderRow);
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    // The operation catches its own failures.
    connect(chooseFolderButton_, &QPushButton::clicked, this, [this] { _chooseFolder(); });

    // 4.-6. Which files count.
    subfoldersSwitch_ = new SwitchButton(content);
    photosBox_ = new QCheckBox(content);
    videosBox_ = new QCheckBox(content);
    column->addWidget(subfoldersSwitch_);
    column->addWidget(photosBox_);
    column->addWidget(videosBox_);
    missedFilesSwitch_ = new SwitchButton(content);
    column->addWidget(missedFilesSwitch_);

    // 7.-9. API key, never shown, and the catalogue request.
    apiKeyLabel_ = _fieldLabel(QString(), content);
    column->addWidget(apiKeyLabel_);
    apiKeyField_ = new QLineEdit(content);
    apiKeyLabel_->setBuddy(apiKeyField_);
    apiKeyField_->setEchoMode(QLineEdit::Password);
    // Asks on-screen keyboards and input methods not to suggest, remember or capitalise what is
    // typed here.
    apiKeyField_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                      | Qt::ImhNoAutoUppercase);
    apiKeyField_->setContextMenuPolicy(Qt::NoContextMenu);
    column->addWidget(apiKeyField_);
    // textEdited reports only the user's edits, so the setText() in _applySettings() does not
    // count as a changed key.
    connect(apiKeyField_, &QLineEdit::textEdited, this, &SetupScreen::onKeyEdited);
    loadEventsButton_ = makeButton(content);
    column->addWidget(actionButtonRow(loadEventsButton_));
    connect(loadEventsButton_, &QPushButton::clicked, this, [this] { _fetchEvents(); });
    // Under the button whose request it mostly explains (a rejected key, no connection).
    errorLine_ = new QLabel(content);
    errorLine_->setWordWrap(true);
    errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    theme::setErrorState(errorLine_, true);
    errorLine_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    column->addWidget(errorLine_);
    spinnerTimer_ = new QTimer(this);
    // With the 30 degrees of advanceSpinner(), 12 steps of 80 ms make a full turn in about a
    // second.
    spinnerTimer_->setInterval(80);
    connect(spinnerTimer_, &QTimer::timeout, this, &SetupScreen::advanceSpinner);

    // 10.-13. Target event and album.
    eventLabel_ = _fieldLabel(QString(), content);
    column->addWidget(eventLabel_);
    eventList_ = new DropDown(content);
    eventLabel_->setBuddy(eventList_); // names the list in the accessibility tree
    column->addWidget(eventList_);
    // activated is sent for a choice by the user, not for an index set in code, so refilling the
    // lists is not mistaken for a choice.
    connect(eventList_, &QComboBox::activated, this, &SetupScreen::onEventChosen);
    albumLabel_ = _fieldLabel(QString(), content);
    column->addWidget(albumLabel_);
    albumList_ = new DropDown(content);
    albumLabel_->setBuddy(albumList_);
    column->addWidget(albumList_);
    connect(albumList_, &QComboBox::activated, this, &SetupScreen::onAlbumChosen);

    column->addSpacing(kBottomClearance);
    column->addStretch(1);
    scrollArea_->setWidget(content);
    outer->addWidget(scrollArea_, 1);

    // The bar with "Save settings", fixed below the list.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("lumoraSaveBar"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    auto* barLayout = new QVBoxLayout(bar);
    barLayout->setContentsMargins(16, 10, 16, 14);
    saveButton_ = makeButton(bar);
    barLayout->addWidget(actionButtonRow(saveButton_));
    outer->addWidget(bar, 0);
    connect(saveButton_, &QPushButton::clicked, this, [this] { _saveSettings(); });
}

void SetupScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitFolderRow();
}

void SetupScreen::fitFolderRow()
{
    // Side by side while the path keeps a useful width, else the button goes under
    // the path: the row must never make the form wider than the window.
    constexpr int kMinPathWidth = 120;
    // Room for the vertical scroll bar is set aside whether or not it shows, so its coming and
    // going cannot flip the row back and forth.
    const int available = scrollArea_->width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent)
        - column_->contentsMargins().left() - column_->contentsMargins().right();
    // With a path box of 120, a spacing of 10 and a button of 150, the row needs 280. A scroll
    // area 360 wide, less 16 for the bar and 32 for the margins, leaves 312 and keeps them side by
    // side; one 320 wide leaves 272 and puts the button below.
    const int pathWidth = std::max(kMinPathWidth, folderBox_->minimumSizeHint().width());
    const int sideBySide = pathWidth + folderRow_->spacing() + chooseFolderRow_->minimumSizeHint().width();
    const auto direction = available >= sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (folderRow_->direction() != direction) {
        folderRow_->setDirection(direction);
    }
}

// Fills the working copy from the settings without drawing; the constructor calls redraw()
// afterwards. A missing key or event id becomes an empty string, while a missing folder or album
// stays unset.
void SetupScreen::_applySettings(const AppSettings& settings)
{
    apiKeyField_->setText(settings.apiKey.value_or(QString()));
    selectedEventId_ = settings.linkId.value_or(QString());
    watchFolder_ = settings.watchFolder;
    subfoldersSwitch_->setChecked(settings.includeSubfolders);
    missedFilesSwitch_->setChecked(settings.uploadMissedFiles);
    photosBox_->setChecked(settings.includePhotos);
    videosBox_->setChecked(settings.includeVideos);
    selectedAlbumId_ = settings.albumId;
    languageCode_ = settings.languageCode;
    // The saved key counts as the owner of the saved event and album, and as already checked,
    // until the user types another.
    choicesKey_ = settings.apiKey.value_or(QString());
    checkedKey_ = choicesKey_;
}

QString SetupScreen::effectiveKey() const
{
    // Blanks around the key do not count: " abc " gives "abc". A field that is empty or holds only
    // blanks stands for the saved key, so clearing it does not mean "no key".
    const QString typed = apiKeyField_->text().trimmed();
    return typed.isEmpty() ? controller_->settings().apiKey.value_or(QString()) : typed;
}

void SetupScreen::onKeyEdited()
{
    // Compares the keys that would be used, not the raw text: a trailing blank, or clearing the
    // field while the saved key is in use, changes nothing.
    if (effectiveKey() == choicesKey_) {
        return;
    }
    // The list of one account means nothing to another: it waits until events are
    // loaded for the new key. The chosen event and album stay until that list says
    // otherwise, and saving checks the new key first: nothing is dropped unseen.
    choicesKey_ = effectiveKey();
    if (events_.isEmpty()) {
        return;
    }
    // Typing the former key again does not bring the list back; it has to be loaded once more.
    events_.clear();
    redraw();
}

void SetupScreen::_loadEventsOnStart()
{
    const std::optional<QString>& savedKey = controller_->settings().apiKey;
    // Without a saved key no request is sent on opening, and the list stays empty until the user
    // loads it.
    if (savedKey.has_value() && !savedKey->isEmpty()) {
        _fetchEvents();
    }
}

// Gives nothing while the list is not loaded, even if an event id is selected. The result is a
// copy, so it stays valid when events_ is replaced.
std::optional<LumoraEvent> SetupScreen::_selectedEvent() const
{
    const QString wanted = selectedEventId_.trimmed();
    for (const LumoraEvent& event : events_) {
        if (event.linkId == wanted) {
            return event;
        }
    }
    return std::nullopt;
}

// Fits the selection to a new list. An empty list clears event and album; a vanished event is
// replaced by the first one, without an album; an event still offered keeps its album only if it
// still has it. This changes state alone, so the lists show it after the next redraw().
void SetupScreen::applyLoadedEvents(QList<LumoraEvent> loaded)
{
    const QString previous = selectedEventId_.trimmed();
    events_ = std::move(loaded);
    if (events_.isEmpty()) {
        selectedEventId_.clear();
        selectedAlbumId_.reset();
        return;
    }
    const auto hasLinkId = [this](const QString& linkId) {
        return std::any_of(events_.cbegin(), events_.cend(),
                           [&linkId](const LumoraEvent& event) { return event.linkId == linkId; });
    };
    // With "e2" selected and a list of "e1" and "e3", the selection becomes "e1" with no album.
    if (!hasLinkId(previous)) {
        selectedEventId_ = events_.first().linkId;
        // The album was chosen for an event the service no longer offers; an album of
        // the first event that happens to carry the same id is not the user's choice.
        selectedAlbumId_.reset();
        return;
    }
    // hasLinkId() has just found this id, so the fallback is not reached; value_or only spares an
    // unchecked access.
    const LumoraEvent event = _selectedEvent().value_or(events_.first());
    const bool albumOffered = selectedAlbumId_.has_value()
        && std::any_of(event.albums.cbegin(), event.albums.cend(),
                       [this](const LumoraAlbum& album) { return album.id == *selectedAlbumId_; });
    if (!albumOffered) {
        selectedAlbumId_.reset();
    }
}

void SetupScreen::onEventChosen(int index)
{
    const QVariant linkId = eventList_->itemData(index);
    // An index of -1 has no data, and the selection then stays as it is.
    if (!linkId.isValid()) {
        return;
    }
    selectedEventId_ = linkId.toString();
    // Album ids belong to the event they were picked under, so a new choice starts without one.
    selectedAlbumId_.reset();
    redraw();
}

void SetupScreen::onAlbumChosen(int index)
{
    const QVariant albumId = albumList_->itemData(index);
    // The "No album" entry carries no data, and that is how it is told from a real album.
    selectedAlbumId_ = albumId.isValid() ? std::optional<QString>(albumId.toString()) : std::nullopt;
    redraw();
}

// Only switches the state and the timer. The caller needs redraw() to disable the button and, at
// the end, to enable it and replace the last spinner frame with the ordinary icon.
void SetupScreen::setLoading(bool loading)
{
    loading_ = loading;
    if (loading) {
        spinnerAngle_ = 0;
        spinnerTimer_->start();
    } else {
        spinnerTimer_->stop();
    }
}

void SetupScreen::advanceSpinner()
{
    // Wraps from 330 to 0. Only the icon is replaced, as a full redraw() at every tick would
    // refill the lists each time.
    spinnerAngle_ = (spinnerAngle_ + 30) % 360;
    loadEventsButton_->setIcon(QIcon(spinnerFrame(spinnerAngle_, devicePixelRatioF())));
}

// Builds the texts, lists and error line anew from the members, so it can be called after any
// change of state or language. The key field's content and the check marks are left alone, since
// those widgets hold their own values.
void SetupScreen::redraw()
{
    setLabel(heading_, tr("Setup"));
    const QString watchFolder = tr("Watch folder");
    setLabel(folderLabel_, watchFolder);
    const QString folderShown = watchFolder_.has_value() && !watchFolder_->isEmpty()
        ? *watchFolder_
        : tr("No folder chosen");
    folderText_->setText(breakablePath(folderShown));
    // Read out on its own, the path (or its absence) says what it belongs to.
    folderText_->setAccessibleName(watchFolder + QStringLiteral(": ") + folderShown);
    setButtonText(chooseFolderButton_, tr("Choose folder"));
    // Comes after the path and the button text are set, because both widths decide whether the two
    // fit side by side.
    fitFolderRow();
    setButtonText(subfoldersSwitch_, tr("Include subfolders"));
    // Has the layout ask for the size again, as the new text may need more or less room.
    subfoldersSwitch_->updateGeometry();
    setButtonText(missedFilesSwitch_,
            tr("Also upload photos and videos added while watching was off"));
    missedFilesSwitch_->updateGeometry();
    setButtonText(photosBox_, tr("Photos"));
    setButtonText(videosBox_, tr("Videos"));

    const QString apiKey = tr("API key");
    setLabel(apiKeyLabel_, apiKey);
    apiKeyField_->setAccessibleName(apiKey);
    const QString loadEvents = tr("Load events");
    setButtonText(loadEventsButton_, loadEvents);
    loadEventsButton_->setEnabled(!loading_);
    if (loading_) {
        // The size changes with the picture, so the 14 px spinner is not scaled to the 18 px of
        // the ordinary icon.
        loadEventsButton_->setIconSize(QSize(kSpinnerSize, kSpinnerSize));
        loadEventsButton_->setIcon(QIcon(spinnerFrame(spinnerAngle_, devicePixelRatioF())));
    } else {
        loadEventsButton_->setIconSize(QSize(kIconSize, kIconSize));
        loadEventsButton_->setIcon(icons::icon(QStringLiteral("refresh"), theme::kOnPrimary));
    }

    const QString targetEvent = tr("Target event");
    setLabel(eventLabel_, targetEvent);
    // Shown while no event is selected, it points the user to the button that fills the list.
    eventList_->setPlaceholderText(loadEvents);
    const QString targetAlbum =
        tr("Target album (optional)");
    setLabel(albumLabel_, targetAlbum);
    // Must run before the accessible names are set below, as these read the current entry of each
    // list.
    redrawEventLists();
    // Qt's bridge tells screen readers a drop-down's name only, not its entry: the
    // entry goes into the name ("Target event: Summer Party").
    const auto nameWithEntry = [](const QString& label, const QComboBox* list) {
        return list->currentIndex() >= 0 ? label + QStringLiteral(": ") + list->currentText() : label;
    };
    eventList_->setAccessibleName(nameWithEntry(targetEvent, eventList_));
    albumList_->setAccessibleName(nameWithEntry(targetAlbum, albumList_));

    const std::optional<QString> error = errorText();
    // A hidden label takes no room in the layout, so the form closes up when there is no error.
    errorLine_->setVisible(error.has_value());
    setLabel(errorLine_, error.has_value() ? tr("Error") + QStringLiteral(": ") + *error : QString());

    setButtonText(saveButton_, tr("Save settings"));
}

// Words the notice at each call, so the message follows the language in effect. Without a notice
// there is no text, and redraw() hides the line.
std::optional<QString> SetupScreen::errorText() const
{
    if (!notice_) {
        return std::nullopt;
    }
    // Without a default case, the compiler can warn when a new fact has no text here.
    switch (notice_->fact) {
    case Notice::Fact::eventsNotLoaded:
        return localizedError(notice_->error, ErrorContext::loadingEvents);
    case Notice::Fact::notSaved:
        return tr("Settings could not be saved: %1").arg(localizedError(notice_->error));
    case Notice::Fact::keyNotStored:
        return tr("The API key could not be stored in the system keyring. It is kept only until the app is closed.");
    case Notice::Fact::folderDialogFailed:
        // The same words in both languages.
        return tr("Folder selection failed: %1").arg(localizedError(notice_->error));
    }
    return std::nullopt;
}

// Empties both lists and fills them from events_ and the two selected ids. It only reads the
// selection, so it can run at every redraw().
void SetupScreen::redrawEventLists()
{
    // Clearing and refilling moves the current index several times; the blockers keep listeners
    // from seeing these in-between states.
    const QSignalBlocker blockEvents(eventList_);
    const QSignalBlocker blockAlbums(albumList_);

    eventList_->clear();
    for (const LumoraEvent& event : events_) {
        eventList_->addItem(event.title, event.linkId);
    }
    const std::optional<LumoraEvent> selected = _selectedEvent();
    // Set explicitly, so the box shows the placeholder when the selected event is not in the list,
    // rather than an entry the user did not choose.
    eventList_->setCurrentIndex(selected.has_value() ? eventList_->findData(selected->linkId) : -1);
    eventList_->setEnabled(!events_.isEmpty());

    albumList_->clear();
    albumList_->addItem(tr("No album"));
    // Index 0 is "No album", so 0 also means "not found yet" in the loop, and the first of several
    // albums with the same id wins. With albums "a" and "b" and "b" selected, the entries are "No
    // album", "a" and "b", and the index becomes 2.
    int albumIndex = 0;
    if (selected.has_value()) {
        for (const LumoraAlbum& album : selected->albums) {
            albumList_->addItem(album.title, album.id);
            if (albumIndex == 0 && selectedAlbumId_.has_value() && album.id == *selectedAlbumId_) {
                albumIndex = albumList_->count() - 1;
            }
        }
    }
    // While no events are loaded this shows "No album", yet selectedAlbumId_ is kept and appears
    // again once a list offers it.
    albumList_->setCurrentIndex(albumIndex);
    albumList_->setEnabled(true);
}

} // namespace lumora
