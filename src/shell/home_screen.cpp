/*
 * Shows the application's home page as a stack of three views: loading, failed and ready. The
 * constructor builds only the loading view; start() builds the others and awaits the controller's
 * initialization, which leads to the ready view or to the failed one, whose button calls start()
 * again. From the ready view, the side menu and the status screen open further pages on the
 * navigator. confirmClose() decides whether the window may close: it asks the other open pages
 * first, then the user if uploads are still pending.
 */
#include "shell/home_screen.h"

#include "app/diagnostics_report.h"
#include "features/about/about_page.h"
#include "features/history/history_page.h"
#include "ui/icons.h"
#include "shell/main_window.h"
#include "ui/navigator.h"
#include "shell/side_menu.h"
#include "ui/theme.h"
#include "features/settings/settings_page.h"
#include "features/settings/setup_settings_page.h"
#include "features/status/error_texts.h"
#include "features/status/status_screen.h"
#include "ui/l10n/app_localizations.h"
#include "core/error.h"
#include "platform/identifiers.h"
#include "platform/log_sink.h"
#include "platform/preferences.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace lumora {

HomeScreen::HomeScreen(std::shared_ptr<AppController> controller, std::shared_ptr<FolderDialog> folderDialog,
                       QWidget* parent)
    : Page(parent)
    , controller_(std::move(controller))
    , folderDialog_(std::move(folderDialog))
{
    // Only a store backed by a settings file has a path; openAboutPage() hands it to the about
    // page.
    if (const auto* file = dynamic_cast<const QSettingsPreferences*>(controller_->preferences().get())) {
        settingsFile_ = file->filePath();
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    views_ = new QStackedWidget(this);
    // The rest is built by start(): the first frame shows only this.
    views_->addWidget(buildLoadingView());
    layout->addWidget(views_);

    showView(View::loading);
    retranslate();
}

// Builds the failed and ready views and the side menu on the first call. A retry finds readyView_
// set and returns, so no widget or connection is made twice.
void HomeScreen::buildViews()
{
    if (readyView_ != nullptr) {
        return;
    }
    // The stack now holds loading at index 0, failed at 1 and ready at 2. showView() casts a View
    // straight to that index, so the enumerators and the order of these calls must stay in step.
    views_->addWidget(buildFailedView());
    readyView_ = buildReadyView();
    views_->addWidget(readyView_);

    sideMenu_ = new SideMenu(icons::appIcon(), this);
    connect(sideMenu_, &SideMenu::settingsRequested, this, &HomeScreen::openSettingsPage);
    connect(sideMenu_, &SideMenu::aboutRequested, this, &HomeScreen::openAboutPage);
    connect(sideMenu_, &SideMenu::historyRequested, this, &HomeScreen::openHistoryPage);
    // The same path as the window's close button, so the same question is asked.
    connect(sideMenu_, &SideMenu::quitRequested, this, [this] {
        if (auto* main = qobject_cast<MainWindow*>(window())) {
            main->requestQuit();
        } else {
            window()->close();
        }
    });
    // statusScreen_ is created inside buildReadyView(), so this connection has to come after it.
    connect(statusScreen_, &StatusScreen::setupRequested, this, &HomeScreen::openSetupPage);
    // The constructor's call stopped before these widgets existed, so they have no translated
    // texts yet.
    retranslate();
}

HomeScreen::~HomeScreen() = default;

QString HomeScreen::title() const
{
    return ids::kWindowTitle;
}

QWidget* HomeScreen::buildLoadingView()
{
    auto* view = new QWidget(this);
    auto* layout = new QVBoxLayout(view);
    progress_ = new QProgressBar(view);
    // Minimum and maximum both zero make Qt show a busy indicator instead of a percentage, as the
    // length of the load is unknown.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(160);
    layout->addStretch(1);
    layout->addWidget(progress_, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return view;
}

QWidget* HomeScreen::buildFailedView()
{
    auto* view = new QWidget(this);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(32, 32, 32, 32);
    failedText_ = new QLabel(view);
    failedText_->setWordWrap(true);
    failedText_->setAlignment(Qt::AlignCenter);
    failedText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failedText_->setMaximumWidth(kMaxContentWidth);
    theme::setErrorState(failedText_, true);
    retryButton_ = new QPushButton(view);
    retryButton_->setCursor(Qt::PointingHandCursor);
    retryButton_->setMinimumWidth(220);
    layout->addStretch(1);
    layout->addWidget(failedText_, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(retryButton_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(retryButton_, &QPushButton::clicked, this, &HomeScreen::start);
    return view;
}

QWidget* HomeScreen::buildReadyView()
{
    auto* view = new QWidget(this);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* titleBar = new QWidget(view);
    titleBar->setAttribute(Qt::WA_StyledBackground);
    theme::setStyleProperty(titleBar, "lumoraAppBar", true);
    auto* barLayout = new QHBoxLayout(titleBar);
    barLayout->setContentsMargins(8, 6, 16, 6);
    menuButton_ = new QToolButton(titleBar);
    menuButton_->setIcon(icons::icon(QStringLiteral("menu"), theme::kOnPrimary));
    menuButton_->setIconSize(QSize(24, 24));
    menuButton_->setAutoRaise(true);
    menuButton_->setCursor(Qt::PointingHandCursor);
    titleLabel_ = new QLabel(ids::kWindowTitle, titleBar);
    barLayout->addWidget(menuButton_);
    barLayout->addSpacing(8);
    barLayout->addWidget(titleLabel_, 1);
    layout->addWidget(titleBar);
    // buildViews() creates the side menu after this view, so the lambda reads sideMenu_ at the
    // click and does not capture its value here.
    connect(menuButton_, &QToolButton::clicked, this, [this] { sideMenu_->open(); });

    scrollArea_ = new QScrollArea(view);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    // Not a tab stop of its own: it scrolls to whichever field takes the focus.
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scrollArea_);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    auto* centreRow = new QHBoxLayout;
    statusScreen_ = new StatusScreen(controller_, folderDialog_, content);
    statusScreen_->setMaximumWidth(kMaxContentWidth);
    statusScreen_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The status screen has all the stretch and grows first, up to kMaxContentWidth. Width beyond
    // that goes to the two empty stretches, which keeps the screen centred in a wide window.
    centreRow->addStretch(0);
    centreRow->addWidget(statusScreen_, 1);
    centreRow->addStretch(0);
    contentColumn->addLayout(centreRow);
    contentColumn->addStretch(1);
    scrollArea_->setWidget(content);
    layout->addWidget(scrollArea_, 1);
    return view;
}

// Sets the texts from the current language and the stored state, so it can be called repeatedly.
// Before buildViews() only the progress bar exists, hence the early return.
void HomeScreen::retranslate()
{
    progress_->setAccessibleName(tr("Loading"));
    if (readyView_ == nullptr) {
        return;
    }
    const QString menu = tr("Open navigation menu");
    menuButton_->setToolTip(menu);
    menuButton_->setAccessibleName(menu);
    const QString retry = tr("Retry");
    retryButton_->setText(retry);
    retryButton_->setAccessibleName(retry);
    // loadError_ is empty before a failure, and also when the load ended without an exception but
    // left the controller uninitialized; the placeholder then becomes an empty text.
    failedText_->setText(
        tr("The settings could not be loaded: %1").arg(loadError_ ? localizedError(*loadError_) : QString()));
    sideMenu_->retranslate();
    statusScreen_->redraw();
}

void HomeScreen::showView(View view)
{
    view_ = view;
    views_->setCurrentIndex(static_cast<int>(view));
    // The menu belongs to the ready view and must not stay open over the others. It does not exist
    // yet when the constructor shows the loading view.
    if (view != View::ready && sideMenu_ != nullptr) {
        sideMenu_->close();
    }
}

// Does nothing once the controller is initialized. After a failure it may be called again: the
// views are reused and the load is tried anew.
void HomeScreen::start()
{
    if (controller_->isInitialized()) {
        return;
    }
    buildViews();
    showView(View::loading);
    // _initialize catches every failure itself; the coroutine finishes on its own.
    _initialize();
}

QCoro::Task<void> HomeScreen::_initialize()
{
    // The page may be destroyed while the coroutine is suspended, so members are out of reach
    // until `self` has been checked. The local shared pointer keeps the controller alive through
    // its own initialize().
    QPointer<HomeScreen> self(this);
    const std::shared_ptr<AppController> controller = controller_;
    std::optional<AppError> failure;
    try {
        co_await controller->initialize();
    } catch (...) {
        failure = errorValue(std::current_exception());
    }
    if (!self) {
        co_return; // gone meanwhile: nothing to show, no language to apply
    }
    // A load can fail by throwing or by returning with the controller still uninitialized; both
    // show the failed view.
    if (failure.has_value() || !controller->isInitialized()) {
        // Stored before retranslate(), which composes the failed view's text from it.
        loadError_ = failure;
        retranslate();
        showView(View::failed);
        co_return;
    }
    // The status screen was built before the load, so it is redrawn with the loaded state before
    // it comes into view.
    statusScreen_->redraw();
    showView(View::ready);
    Q_EMIT settingsLoaded();
    // A slot connected to settingsLoaded() may have destroyed the page, so the second signal needs
    // its own check.
    if (self) {
        Q_EMIT self->initialized();
    }
}

void HomeScreen::openSettingsPage()
{
    // Without a navigator no page is opened, but the signal is still emitted; the other three open
    // functions work the same way.
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(new SettingsPage(controller_, SetupServices{folderDialog_}));
    }
    Q_EMIT settingsRequested();
}

void HomeScreen::openHistoryPage()
{
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(new HistoryPage(controller_->history()));
    }
    Q_EMIT historyRequested();
}

void HomeScreen::openAboutPage()
{
    if (Navigator* navigator = Navigator::of(this)) {
        const QString logFolder = LogSink::defaultFolder();
        // The function is handed on to the about page's facts, so it must not keep the controller
        // alive. Once the controller is gone, the report is an empty text.
        const std::weak_ptr<AppController> weak = controller_;
        // The data is gathered when the function is called, so the report describes the controller
        // at that moment and not when the page was opened.
        auto diagnostics = [weak, logFolder] {
            const std::shared_ptr<AppController> controller = weak.lock();
            return controller ? composeDiagnosticsReport(gatherDiagnostics(*controller, logFolder)) : QString();
        };
        navigator->push(new AboutPage(
            AboutPage::buildFacts(controller_->serviceBaseUrl(), settingsFile_, logFolder, std::move(diagnostics))));
    }
    Q_EMIT aboutRequested();
}

void HomeScreen::openSetupPage()
{
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->push(new SetupSettingsPage(controller_, SetupServices{folderDialog_}));
    }
    Q_EMIT setupRequested();
}

// Counts what a quit would interrupt: uploads that are queued, running or waiting for a retry.
// Zero means the window can close without a question about uploads.
int HomeScreen::pendingUploads() const
{
    if (!controller_->isInitialized()) {
        return 0;
    }
    const UploadCounters counters = controller_->counters();
    int visibleFailed = 0;
    int retrying = 0;
    for (const UploadQueueItem& item : controller_->recentItems()) {
        if (item.status != UploadStatus::failed) {
            continue;
        }
        ++visibleFailed;
        // A failed item still counts only if a retry is scheduled and attempts are left; one that
        // has used them up would not be uploaded by staying open.
        if (item.nextRetryAt.has_value() && item.attempts < kMaxUploadAttempts) {
            ++retrying;
        }
    }
    // Failed items beyond the recent list cannot be told apart: count them as waiting
    // for a retry rather than let a close lose them silently.
    retrying += std::max(0, counters.failed - visibleFailed);
    // With 2 queued, 1 uploading and 5 failed, where the recent list shows 3 of the failed and one
    // of those has a retry due, retrying is 1 + (5 - 3) = 3 and the result is 2 + 1 + 3 = 6. The
    // max() above keeps a list with more failed items than the counter from lowering the sum.
    return counters.queued + counters.uploading + retrying;
}

// Returns two texts: the headline with the count, then what quitting means for the files.
// confirmClose() reads them by index, so each branch has to supply both.
QStringList HomeScreen::quitQuestion(int pending, bool keptForNextStart)
{
    const QString head = tr("%n files have not been uploaded yet.", nullptr, pending);
    if (!keptForNextStart) {
        // The journal cannot keep them: quitting loses them for good.
        return {head, tr("The upload journal is not working, so these files will not be uploaded if you quit now. "
                         "Quit anyway?",
                         nullptr, pending)};
    }
    // The sentence shows no number, but `pending` still selects the singular or plural form of its
    // translation.
    return {head, tr("If you quit now, they are uploaded the next time watching starts for this folder and event. "
                     "Quit anyway?",
                     nullptr, pending)};
}

// Asks the navigator's pages from the last to the first, leaving out this one, and stops at the
// first refusal. Without a navigator there is nobody to ask.
bool HomeScreen::confirmQuitOfPages()
{
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr) {
        return true;
    }
    // A page may keep quitAgain and call it after this function has returned, so it captures a
    // guarded pointer to the window instead of the page. Calling it starts the quit afresh, and
    // does nothing once the window is gone.
    QPointer<QWidget> window(this->window());
    const auto quitAgain = [window] {
        if (auto* main = qobject_cast<MainWindow*>(window.data())) {
            main->requestQuit();
        } else if (window) {
            window->close();
        }
    };
    const QList<Page*> pages = navigator->pages();
    for (auto it = pages.crbegin(); it != pages.crend(); ++it) {
        if (*it != this && !(*it)->confirmQuit(quitAgain)) {
            return false;
        }
    }
    return true;
}

bool HomeScreen::confirmClose()
{
    if (!confirmQuitOfPages()) {
        return false;
    }
    if (pendingUploads() == 0) {
        return true;
    }
    QMessageBox box(window());
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(ids::kWindowTitle);
    QPushButton* quit = box.addButton(tr("Quit"),
                                      QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(tr("Cancel"),
                                      QMessageBox::RejectRole);
    quit->setAccessibleName(quit->text());
    stay->setAccessibleName(stay->text());
    // Cancel is both the default and the escape button, so a stray Enter or Escape leaves the
    // program running.
    box.setDefaultButton(stay);
    box.setEscapeButton(stay);
    // Uploads go on behind the question: it counts along, and once nothing is left
    // to lose it has nothing to ask.
    const auto redrawQuestion = [this, &box, quit] {
        const int pending = pendingUploads();
        if (pending == 0) {
            // Clicking the button in code ends the box as the user's own click would, so
            // clickedButton() below reports Quit and the close goes ahead.
            quit->click();
            return;
        }
        const QStringList question
            = quitQuestion(pending, controller_->keepsUploadsForNextStart());
        box.setText(question[0]);
        box.setInformativeText(question[1]);
    };
    // Fills in the texts before the box is shown; later changes of the controller repeat this
    // while exec() runs its event loop.
    redrawQuestion();
    // The lambda refers to the box on this stack frame, so the connection must not outlive it. The
    // box is therefore the context object, and the connection is cut as soon as exec() returns.
    const QMetaObject::Connection live = connect(controller_.get(), &AppController::changed, &box, redrawQuestion);
    box.exec();
    disconnect(live);
    // Any result other than the Quit button counts as staying.
    return box.clickedButton() == quit;
}

} // namespace lumora
