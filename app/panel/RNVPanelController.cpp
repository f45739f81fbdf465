/*
 * Connects the panel's widgets to the shared filter, favourites and stream managers, turning their
 * delegate calls into list rows, overlays, player-bar text and song events. Incoming lists are
 * kept in m_filteredContent and, for the favourites view, in m_favoritesAndRecentsWithSections;
 * currentRadios picks between them and reloadEntries hands the result to the table. Selecting a
 * row sets m_selectedRadio, and playing one sets m_playingRadio, which song events and device
 * restarts follow. Favourite and recent changes address the sections by index, so a pending
 * slide-out usually has to finish before an index is worked out. Deferred callbacks test m_alive
 * or a weak pointer before they touch the controller.
 */
#include "app/panel/RNVPanelController.h"

#include "app/system/RNVAutoStartupManager.h"
#include "app/lists/RNVDataCellTop.h"
#include "app/look/RNVFade.h"
#include "app/panel/RNVPanel.h"
#include "app/tray/RNVStatusItemView.h"
#include "app/look/RNVStringUtils.h"
#include "crosspromo/CVCrossSelling2.h"
#include "data/provider/RNVDataProvider.h"
#include "data/provider/RNVPelmarImageEngine.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/qt/UrlOpener.h"
#include "player/control/RNVKolmStreamPlayer.h"
#include "services/settings/RNMDefaults.h"
#include "services/remote/RNVAppEventsManager.h"
#include "services/reports/RNVCrashLogInfo.h"
#include "services/reports/RNVFeedbackManager.h"
#include "services/settings/RNVStringCase.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace {

constexpr const char* kPanelAppCodeName = RNVPanelController::kPubManagerCodeName;
constexpr const char* kPanelSecondOrMoreTimeLoading = RNVPanelController::kSecondOrMoreTimeLoadingKey;
// Stored only while the has-run flag is unset, so later starts keep whatever volume is stored by
// then.
constexpr float kPanelFirstRunVolume = 0.7f;

// One clock for all controllers, made on first use. While it is empty, now() reads the system
// clock; setting an empty function goes back to that.
RNVPanelController::Clock& panelClock() {
    static RNVPanelController::Clock clock;
    return clock;
}

// The text without case or diacritic differences: compatibility decomposition, combining marks
// dropped, case folded.
QString panelFoldedText(const QString& text) {
    // The compatibility form splits "É" into "E" and a combining accent. With the accent dropped
    // and the case folded, "Café" and "CAFE" both become "cafe".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing &&
            c.category() != QChar::Mark_SpacingCombining)
            folded.append(c);
    return folded.toCaseFolded();
}

}  // namespace

// The player delegate handed to the top bar: a restart after a device change plays again the row
// that was playing, not the one selected since.
class RNVPanelController::RestartDelegate : public RNVplayerViewDelegate {
public:
    explicit RestartDelegate(std::weak_ptr<RNVPanelController> owner) : m_owner(std::move(owner)) {}
    void playPressed() override {
        if (auto owner = m_owner.lock()) owner->playPressedWithRow(true);
    }
    void recordPressed() override {
        if (auto owner = m_owner.lock()) owner->recordPressed();
    }

private:
    // Weak because the controller itself holds this delegate in m_restartDelegate: a shared
    // pointer back would keep both alive for ever.
    std::weak_ptr<RNVPanelController> m_owner;
};

// Construction takes two steps because setUp calls shared_from_this, which works only once a
// shared pointer owns the object. Activation comes last, when the views and the window controller
// exist.
std::shared_ptr<RNVPanelController> RNVPanelController::createAndActivatePanel(bool activated,
                                                                               RNVStatusItemView* statusItem,
                                                                               RNVPanelTopBar* topView) {
    std::shared_ptr<RNVPanelController> controller(new RNVPanelController(statusItem, topView));
    controller->setUp();
    controller->setActivated(activated);
    return controller;
}

// Reaches only a top bar that is an RNVTopView. With any other RNVPanelTopBar the handler is
// dropped without notice.
void RNVPanelController::setQuitHandler(std::function<void()> handler) {
    if (auto* top = dynamic_cast<RNVTopView*>(m_topView)) top->setQuitHandler(std::move(handler));
}

void RNVPanelController::setSoftwareUpdater(std::weak_ptr<RNVSoftwareUpdaterProtocol> updater) {
    if (auto* top = dynamic_cast<RNVTopView*>(m_topView)) top->setSoftwareUpdater(std::move(updater));
}

// The host is kept as a plain pointer and stays the caller's. Null is allowed and makes
// statusItemFrameOnScreen use its other sources. The container view is the context of the
// connection, so setUp must have run before a host is set, and the connection ends with that
// widget.
void RNVPanelController::setStatusItemHost(platform::StatusItemHost* host) {
    m_statusItemHost = host;
    if (!host) return;
    // A tray tells where its icon is only some time after start: a panel already open moves
    // under the item then.
    auto alive = m_alive;
    QObject::connect(host, &platform::StatusItemHost::screenRectKnown, m_containerView.get(), [this, alive] {
        if (*alive && isActivated()) m_windowController->resizePanel();
    });
}

RNVPanelController::RNVPanelController(RNVStatusItemView* statusItem, RNVPanelTopBar* topView)
    : m_statusItem(statusItem), m_topView(topView) {}

// The shared flag is cleared first: slide-out callbacks and signal connections hold a copy of it
// and could still run while the widgets are torn down. A caller's top bar is unhooked from the
// background view, which would otherwise delete it as a Qt child.
RNVPanelController::~RNVPanelController() {
    *m_alive = false;
    // A top bar given by the caller stays the caller's.
    if (m_topViewWidget && !m_ownsTopView) m_topViewWidget->setParent(nullptr);
}

// The order matters. The window controller is given pointers to the finished views, awakeFromNib
// needs the window controller, and the filter and favourites managers get their delegate only when
// the table their calls write to exists.
void RNVPanelController::setUp() {
    m_pubManager = RNMPubManager::sharedWithServerAppCodeName(kPanelAppCodeName);
    // First run: the starting volume is stored before the player bar reads it; the first-run window
    // comes once the panel window exists.
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // Kept in a local because the flag itself is set just below, while awakeFromNib and the final
    // synchronize still need the answer.
    const bool firstRun = !defaults->boolForKey(kPanelSecondOrMoreTimeLoading);
    if (firstRun) {
        defaults->set(kPanelSecondOrMoreTimeLoading, platform::PlistValue(true));
        RNMDefaults::setDefaultVolume(kPanelFirstRunVolume);
    }
    // The views, as the interface file would be loaded.
    buildViews();
    m_windowController = std::make_unique<RNVPanelWindowController>(
        *this, m_pubManager, std::shared_ptr<platform::UrlOpener>(std::make_shared<platform::DesktopUrlOpener>()));
    m_windowController->setImageEngine(RNVPelmarImageEngine::sharedInstance());
    m_windowController->setLayoutViews(
        {m_rootBackgroundView, m_backgroundImage, m_topViewWidget, m_tableView, m_playerView});
    auto self = shared_from_this();
    // Before the views wake: their first record status (unavailable) must reach the player bar.
    RNVStreamManager::sharedInstance()->setDelegate(self);
    awakeFromNib(firstRun);
    if (firstRun) defaults->synchronize();

    RNVFilterManager::sharedInstance().setDelegate(self);
    RNVFavoritesManager::sharedInstance().setDelegate(self);

    m_playerView->setDelegate(self);
    m_restartDelegate = std::make_shared<RestartDelegate>(self);
    if (m_topView) {
        m_topView->setDelegate(self);
        m_topView->setPlayerDelegate(m_restartDelegate);
    }
    m_pubManager->setDelegate(self);

    m_lastSearch = QString();
    m_tableView->setExtendedDelegate(self);
    m_tableView->setCellDelegate(self);

    // Until a list arrives the loading overlay covers the table and play is off. dataChangedTo or
    // a loading error takes the overlay away; play comes back when a row is selected.
    showLoading();
    m_playerView->disablePlay();
    // The program's own top view starts the first load while the views are built, before this
    // controller listens to the filter manager: that list is loaded again for the panel.
    if (RNVFilterManager::sharedInstance().hasBegunLoading()) RNVFilterManager::sharedInstance().updateCurrentData();
}

void RNVPanelController::awakeFromNib(bool firstRun) {
    RNVStreamManager::sharedInstance()->disableRecord();
    // The first-run and pop-up overlays start transparent (the window controller makes them so).
    m_windowController->setBannersVisible(false);
    if (firstRun)
        m_windowController->displayAndConfigureStartupWindow();
    else
        m_windowController->configureLaterPressed(false);
    // A count of 0 means the rating window is due now. Storing -1 before showing it makes this
    // test fail at the next start, unless something sets the count to 0 again.
    if (RNMDefaults::defaultNumberOfTimesToDisplayAppRater() == 0) {
        RNMDefaults::setDefaultNumberOfTimesToDisplayAppRater(-1);
        m_windowController->displayAndConfigureAppRater();
    }
}

// Only m_containerView is held by a unique pointer. The views made here hang below it as Qt
// children and are deleted with it, so their members are plain pointers.
void RNVPanelController::buildViews() {
    // The window's layout gives every frame; these are the small layout's until then.
    m_containerView = std::make_unique<RNVPanelContainerView>();
    m_containerView->resize(RNVPanelWindowController::kPanelWidth, RNVPanelWindowController::kSmallHeight);
    m_rootBackgroundView = new RNVPanelBackgroundView(m_containerView.get());
    m_rootBackgroundView->setGeometry(m_containerView->rect());
    m_backgroundImage = new QLabel(m_rootBackgroundView);
    m_backgroundImage->setObjectName(QStringLiteral("backgroundImage"));

    // m_ownsTopView records which case applied, for the destructor. A given bar that is no QWidget
    // still gets its delegates in setUp but has no widget to place in the layout.
    if (!m_topView) {
        auto* own = new RNVTopView(m_rootBackgroundView);
        m_topView = own;
        m_topViewWidget = own;
        m_ownsTopView = true;
    } else if (auto* widget = dynamic_cast<QWidget*>(m_topView)) {
        widget->setParent(m_rootBackgroundView);
        m_topViewWidget = widget;
    }

    m_tableView = new RNVMouseClickedTableView(m_rootBackgroundView);
    m_tableView->setGeometry(2, 93, 478, 343);
    m_listModel = new RNVListModel(m_tableView);
    m_tableView->setListModel(m_listModel);
    // Connected after the list model is set: a Qt view gets a fresh selection model together with
    // its model, and a connection to an earlier one would hear nothing of later selections.
    auto alive = m_alive;
    QObject::connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, m_tableView,
                     [this, alive] {
                         if (*alive) tableViewSelectionDidChange();
                     });

    m_playerView = new RNVPlayerView(m_rootBackgroundView);
    m_playerView->setGeometry(1, 434, RNVPlayerView::kWidth, RNVPlayerView::kHeight);
}

// ---- The panel window ----

QWidget* RNVPanelController::contentContainerView() {
    return m_containerView.get();
}

// The first source that can answer wins: the tray host's rectangle if valid, then the frame source
// function, then the item view's own frame if it is visible. Empty means that the icon's place is
// not known.
std::optional<QRect> RNVPanelController::statusItemFrameOnScreen() {
    if (m_statusItemHost) {
        const QRect rect = m_statusItemHost->screenRect();
        if (rect.isValid()) return rect;
    }
    if (m_statusItemFrameSource)
        if (auto rect = m_statusItemFrameSource()) return rect;
    if (m_statusItem && m_statusItem->isVisible()) return m_statusItem->viewFrameOnScreen();
    return std::nullopt;
}

void RNVPanelController::setStatusItemHighlighted(bool highlighted) {
    if (m_statusItem) m_statusItem->setHighlighted(highlighted);
}

int RNVPanelController::currentPlayerStatus() {
    return RNVStreamManager::sharedInstance()->currentPlayerStatus();
}

void RNVPanelController::setStartAtLogin(bool start) {
    RNVAutoStartupManager::sharedInstance().setStartAtLogin(start);
}

void RNVPanelController::sendFeedback() {
    if (auto* top = dynamic_cast<RNVTopView*>(m_topView)) top->sendFeedback();
}

void RNVPanelController::loadBanner(const std::shared_ptr<KolmBanner>& banner) {
    onMain([this, banner] {
        m_windowController->loadBanner(banner);
        // The large layout moves the list: its overlays go with it.
        placeOverlaysOverTable();
    });
}

// Both overlays are made on first need, so either may still be null here.
void RNVPanelController::placeOverlaysOverTable() {
    for (QWidget* overlay : {static_cast<QWidget*>(m_loadingView), static_cast<QWidget*>(m_errorView)})
        if (overlay) overlay->setGeometry(m_tableView->geometry());
}

// Asks isHidden rather than isVisible, because a child of a closed window is never visible in Qt.
// An overlay that was shown therefore counts as shown even while the panel is closed.
bool RNVPanelController::isShown(const QWidget* overlay) {
    return overlay && !overlay->isHidden();
}

// ---- The shown list ----

std::vector<RNVPanelController::Row> RNVPanelController::arrangedObjects() const {
    if (!hasSearchFilter()) return m_filteredContent;
    std::vector<Row> arranged;
    for (const auto& row : m_filteredContent)
        if (row && displayNameMatches(*row, m_searchText)) arranged.push_back(row);
    return arranged;
}

// Row numbers from the table are positions in this result. With one recent A and favourites B and
// C, the unsearched favourites view gives five entries: header, A, header, B, C. A search that
// matches C gives C alone, without headers, because it looks in m_filteredContent, which for this
// view holds the favourites.
std::vector<RNVPanelController::Entry> RNVPanelController::currentRadios() const {
    if (RNVFilterManager::sharedInstance().currentOption() == RNVFilterOptionFavorites && !hasSearchFilter())
        return m_favoritesAndRecentsWithSections;
    std::vector<Entry> entries;
    for (auto& row : arrangedObjects()) entries.emplace_back(row);
    return entries;
}

bool RNVPanelController::displayNameMatches(RNVDataCellProtocol& row, const QString& text) {
    return panelFoldedText(qTextOf(row.displayName())).contains(panelFoldedText(text));
}

// Compares row objects by identity, not by station id, and returns the first match. In the
// favourites view an object standing in both sections is thus found among the recents. The result
// is -1 when a search hides the row.
int RNVPanelController::indexOfRow(const Row& row) const {
    const auto& entries = m_listModel->entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (auto* r = std::get_if<Row>(&entries[i]); r && *r == row) return static_cast<int>(i);
    return -1;
}

void RNVPanelController::reloadTable() {
    // Rows sliding out leave first: the reload shows the lists as they are now.
    m_tableView->finishSlideOut();
    reloadEntries();
}

// Refills the table without ending a slide-out. recentAddedInIndex needs that while a trimmed
// recent is still leaving, and removeRecentRow runs from the slide-out's own callback.
void RNVPanelController::reloadEntries() {
    m_tableView->rowDelegate()->setPlaceholderRefresh(m_lastSearch.isEmpty());
    m_listModel->setEntries(currentRadios());
    // The selection follows its row through the reload without being made again.
    if (const int index = m_selectedRadio ? indexOfRow(m_selectedRadio) : -1; index != -1) {
        // Unblocked, this would run tableViewSelectionDidChange and add the row to the recents at
        // each reload. The view does not hear of the blocked change either, hence the explicit
        // repaint below.
        QSignalBlocker block(m_tableView->selectionModel());
        m_tableView->selectionModel()->setCurrentIndex(m_listModel->index(index),
                                                       QItemSelectionModel::ClearAndSelect);
    }
    m_tableView->viewport()->update();
}

void RNVPanelController::createFilteredCellsWithData(const RNVDataCellList& rows) {
    m_filteredContent = rows;
}

// ---- Selection and playing ----

void RNVPanelController::tableViewSelectionDidChange() {
    const QModelIndexList selected = m_tableView->selectionModel()->selectedIndexes();
    // A cleared selection leaves m_selectedRadio as it was: the play button keeps its station, and
    // reloadEntries can select the row again when it comes back, for instance after a search that
    // hid it.
    if (selected.isEmpty()) return;
    const int index = selected.first().row();
    Row row = m_listModel->rowAt(index);
    if (!row) return;  // a header
    m_playerView->enablePlay();
    m_selectedRadio = row;
    m_playerView->updateCurrentPlayingCell(row);
    // Selecting a row, not playing it, is what enters it in the recents. m_selectedRadio is
    // already set, so if the list is reloaded in response, the selection can follow its row.
    RNVFavoritesManager::sharedInstance().addRecent(row);
}

// playSelectedCell plays m_selectedRadio and ignores the row number, so a click on a header has to
// stop here or it would start the station selected earlier.
void RNVPanelController::tableViewDidClickedRow(RNVMouseClickedTableView*, int row) {
    if (m_listModel->isHeader(row)) return;
    playSelectedCell();
}

void RNVPanelController::rowPressed(int) {
    playSelectedCell();
}

void RNVPanelController::playFirstRadio() {
    if (m_listModel->rowCount() == 0) return;
    // The selection signal is delivered before this call returns, so tableViewSelectionDidChange
    // has set m_selectedRadio by the time playSelectedCell reads it.
    m_tableView->selectionModel()->setCurrentIndex(m_listModel->index(0), QItemSelectionModel::ClearAndSelect);
    playSelectedCell();
}

void RNVPanelController::playSelectedCell() {
    // Files the song heard so far before the station changes. Passing null instead of a next song
    // is what lets a short listen count as zapping.
    setAppSongEvent(nullptr);
    // Nothing selected, nothing to play (not the station of id 0).
    if (!m_selectedRadio) return;
    startPlaying(m_selectedRadio);
}

// The row must not be null; both callers check. For the recording failure, the kind of row is
// compared beside the id, so a song and a station with equal ids count as different. A song row
// starts a list of songs, a station row a single stream by id.
void RNVPanelController::startPlaying(const Row& row) {
    // Every play, whichever control started it (a row, the play button, a device change).
    if (m_possibleSession) m_possibleSession();
    m_windowController->startAdTimer();
    m_windowController->displayAdMessageFromPlay();
    // A failed recording is told until another station plays.
    if (!m_playingRadio || m_playingRadio->cellID() != row->cellID() ||
        m_playingRadio->isStationRow() != row->isStationRow())
        m_playerView->clearRecordingFailure();
    // Set before the stream manager is called, because its callbacks read m_playingRadio and the
    // selection may have moved on by then. Clearing m_reportedSuccess lets a replay of the same
    // row report its success again.
    m_playingRadio = row;
    m_reportedSuccess = nullptr;
    auto manager = RNVStreamManager::sharedInstance();
    if (dynamic_cast<RNVDataCellTop*>(row.get())) {
        RNVCrashLogInfo::registerEntityIsRadio(false);
        auto list = RNVKolmPlayerStreamMasterList::create();
        // The song is looked up in the list as shown, and play runs from there to the end: with
        // songs A, B, C and D, starting C queues C and D. Headers are skipped.
        const auto entries = currentRadios();
        size_t start = entries.size();
        for (size_t i = 0; i < entries.size(); ++i)
            if (auto* r = std::get_if<Row>(&entries[i]); r && *r == row) {
                start = i;
                break;
            }
        for (size_t i = start; i < entries.size(); ++i) {
            const auto* song = std::get_if<Row>(&entries[i]);
            if (!song || !*song) continue;
            const auto url = (*song)->streamURL();
            // The row travels along as context data. streamDidStartPlayingObject looks for a Row
            // in the object it receives, which is how m_playingRadio can move on from song to
            // song.
            list->addStreamMaster(RNVKolmPlayerStreamMaster::playerStreamWithID(
                (*song)->streamIdentifier(), -1, url ? platform::Url::parse(*url) : std::nullopt,
                RNVKolmPlayerStream::ContextData(Row(*song)), false));
        }
        manager->playStreamMasterList(list);
    } else {
        RNVCrashLogInfo::registerEntityIsRadio(true);
        manager->playStreamFromRadioID(static_cast<uint64_t>(row->cellID()));
    }
    RNVCrashLogInfo::registerEntityIDPlayed(row->cellID());
}

void RNVPanelController::playPressed() {
    playPressedWithRow(false);
}

// A toggle: any status but stopped, loading included, makes the press a stop. Say A plays and B is
// selected since. Two presses of the play button stop A and then start B; a device restart passes
// true, so its second press starts A again. With no playing row, true falls back on the selected
// one.
void RNVPanelController::playPressedWithRow(bool playingRow) {
    setAppSongEvent(nullptr);
    auto manager = RNVStreamManager::sharedInstance();
    if (manager->currentPlayerStatus() != RNVStreamManagerPlayerStatusStopped) {
        manager->stopStream();
        m_windowController->stopAdTimer();
        return;
    }
    const Row row = playingRow && m_playingRadio ? m_playingRadio : m_selectedRadio;
    if (!row) return;
    // The tray item and the button change at once instead of waiting for the stream;
    // streamDidStartLoading repeats both steps later.
    if (m_statusItem) m_statusItem->loadingStarted();
    m_playerView->updateToStopButton();
    startPlaying(row);
}

void RNVPanelController::recordPressed() {
    auto manager = RNVStreamManager::sharedInstance();
    // Idle and Available both start a recording, and only a start is counted and reported. In any
    // state not listed, such as Unavailable, the press does nothing. The button's animation is not
    // touched here: it follows recordStateChanged.
    switch (manager->currentRecordStatus()) {
    case RNVStreamManagerRecordStatusIdle:
    case RNVStreamManagerRecordStatusAvailable:
        m_playerView->clearRecordingFailure();
        manager->startRecordStream();
        CVCrossSelling2::reachedGoal(1);
        RNVFeedbackManager::sendReportUsedRecord();
        break;
    case RNVStreamManagerRecordStatusRecording:
        manager->stopRecordStream();
        break;
    default:
        break;
    }
}

// ---- Stream manager ----

void RNVPanelController::onMain(std::function<void()> work) {
    // On the main thread the work is done before this returns, so callers can rely on its effects.
    // From another thread it is queued with a weak pointer and dropped if the controller is gone
    // by then; the check is needed because the work itself captures a plain this.
    if (platform::MainQueue::isMainThread()) {
        work();
        return;
    }
    std::weak_ptr<RNVPanelController> weak = weak_from_this();
    platform::MainQueue::async([weak, work = std::move(work)] {
        if (weak.lock()) work();
    });
}

void RNVPanelController::streamDidStartLoading() {
    m_playerView->showProgressIndicator();
    m_playerView->updateStatusMessage(kConnectingText);
    m_playerView->updateToStopButton();
    if (m_statusItem) m_statusItem->loadingStarted();
}

void RNVPanelController::streamDidStopWithResetMessage(bool reset) {
    // At once on the main thread: queued, a stop would land after the next play's "Connecting".
    onMain([this, reset] {
        m_playerView->updateToPlayButton();
        setAppSongEvent(nullptr);
        // Without a reset only the button and the song event change. The status text, progress
        // indicator, tray item and ad timer stay as they are.
        if (!reset) return;
        m_playerView->hideProgressIndicator();
        m_playerView->hideStatusMessage();
        if (m_statusItem) m_statusItem->stopCurrentRadio();
        m_windowController->stopAdTimer();
    });
}

void RNVPanelController::streamDidStartPlayingObject(const std::any& object) {
    Row row;
    // The pointer form of any_cast gives null for an empty or differently typed object instead of
    // throwing. The row started last is then used.
    if (const auto* given = std::any_cast<Row>(&object)) row = *given;
    if (row)
        m_playingRadio = row;
    else
        row = m_playingRadio;
    if (!row) return;
    m_playerView->updateCurrentPlayingCell(row);
    if (m_statusItem) m_statusItem->setCurrentStatusBarMessage(qTextOf(row->displayName()));
    m_playerView->updateStatusMessage(dynamic_cast<RNVDataCellTop*>(row.get()) ? kPreviewingText : kPlayingText);
    // Once per play: the stream reports playing again after each buffering.
    if (row != m_reportedSuccess) {
        // In a song list each following song is another row object and so gets a report of its
        // own.
        m_reportedSuccess = row;
        RNVFeedbackManager::sendReportStreamSuccess(row);
    }
}

void RNVPanelController::streamDidReceiveError(const std::string& error) {
    onMain([this, error] {
        platform::Log::info("Stream did receive error: %s", error.c_str());
        RNVFeedbackManager::sendReportStreamError(m_playingRadio);
        const QString text = QString::fromStdString(error);
        if (m_statusItem) m_statusItem->setCurrentStatusBarMessage(text, true);
        m_playerView->updateStatusMessage(text);
        m_playerView->hideProgressIndicator();
    });
}

void RNVPanelController::recordStateChanged(int status) {
    onMain([this, status] {
        // Idle and Available are kept apart although recordPressed treats them alike: Idle also
        // opens the recent recordings, while Available only makes the button usable again.
        switch (status) {
        case RNVStreamManagerRecordStatusIdle:
            m_playerView->stopRecordAnimation();
            RNVStreamManager::openRecentRecords();
            break;
        case RNVStreamManagerRecordStatusRecording:
            m_playerView->startRecordAnimation();
            break;
        case RNVStreamManagerRecordStatusUnavailable:
            m_playerView->stopRecordAnimation();
            m_playerView->disableRecord();
            break;
        case RNVStreamManagerRecordStatusAvailable:
            // Also after a recording that failed: nothing records any more.
            m_playerView->stopRecordAnimation();
            m_playerView->enableRecord();
            break;
        default:
            break;
        }
    });
}

void RNVPanelController::recordingDidFailWithError(const platform::Error& error) {
    onMain([this, error] {
        m_playerView->stopRecordAnimation();
        const auto message = recordingFailureMessage(error);
        m_playerView->updateStatusMessage(message.lead, message.folder, message.toolTip);
        // The next title takes the status line; the record button keeps telling.
        m_playerView->showRecordingFailure(message.toolTip);
    });
}

// Builds the short status text and the full tool tip from one error. A full disk while writing
// /home/a/Music/x.mp3, with /home/a as home, gives the lead "Disk full: ", the folder "~/Music"
// and the tool tip "Recording stopped: Disk full (/home/a/Music)". Without a file path the lead
// loses its colon and the tool tip its brackets.
RNVPanelController::RecordingFailureMessage RNVPanelController::recordingFailureMessage(const platform::Error& error) {
    int64_t code = 0;
    if (auto it = error.userInfo.find(RNVKolmStreamPlayer::kRecordingErrnoKey); it != error.userInfo.end())
        if (const auto* number = std::get_if<int64_t>(&it->second)) code = *number;
    QString reason;
    // An exceeded disk quota is told like a full disk. An error that carries no errno leaves the
    // code at 0 and is told by its description.
    if (code == ENOSPC || code == EDQUOT) {
        reason = QStringLiteral("Disk full");
    } else {
        reason = QString::fromStdString(error.description);
        // The full stop goes because a colon or a bracket may follow. It goes before the empty
        // test, so that a description of just "." becomes "Write error" and reason[0] has a
        // character to work on.
        if (reason.endsWith('.')) reason.chop(1);
        if (reason.isEmpty()) reason = QStringLiteral("Write error");
        reason[0] = reason[0].toUpper();
    }
    QString path;
    if (auto it = error.userInfo.find(RNVKolmStreamPlayer::kRecordingFileKey); it != error.userInfo.end())
        if (const auto* file = std::get_if<std::string>(&it->second))
            path = QString::fromStdString(std::filesystem::path(*file).parent_path().string());
    // The status line is short: the home folder as "~".
    QString folder = path;
    // The comparison includes the slash, so that with /home/a as home the folder /home/ab is not
    // shortened. A home of "/" is passed over, which leaves the root folder its own name.
    const QString home = QDir::homePath();
    if (!folder.isEmpty() && home.size() > 1 && (folder == home || folder.startsWith(home + '/')))
        folder = '~' + folder.mid(home.size());
    RecordingFailureMessage message;
    message.lead = folder.isEmpty() ? reason : reason + QStringLiteral(": ");
    message.folder = folder;
    message.toolTip = QStringLiteral("Recording stopped: ") + reason + (path.isEmpty() ? QString() : " (" + path + ")");
    return message;
}

void RNVPanelController::streamIsBufferingWithPercentage(int percentage) {
    m_playerView->updateStatusMessage(QString("Buffering (%1 %)").arg(percentage));
    m_playerView->showProgressIndicator();
}

void RNVPanelController::streamDidReceiveNewMetaInfo(const std::string& title, bool atAcquisitionTime) {
    if (atAcquisitionTime) return;
    m_playerView->updateStatusMessage(QString::fromStdString(RNVStringCase::capitalizedTitle(title)));
    // The song belongs to the row that plays, whatever was selected since.
    if (m_playingRadio && m_playingRadio->isStationRow()) {
        // The event keeps the title as it came; only the status line shows it capitalised.
        // setAppSongEvent compares these raw titles.
        auto event = KolmAppSongEvent::create();
        event->setMetadata(title);
        event->setStartDate(now());
        event->setRadio(m_playingRadio->cellID());
        setAppSongEvent(event);
    } else {
        setAppSongEvent(nullptr);
    }
}

// ---- Song events ----

void RNVPanelController::setClockForTesting(Clock clock) {
    panelClock() = std::move(clock);
}

KolmAppSongEvent::TimePoint RNVPanelController::now() {
    return panelClock() ? panelClock()() : std::chrono::system_clock::now();
}

// Ends the held song and files it if it has a title and the new event is null or has another
// title; a title sent twice in a row thus gives one entry. Only an end by null within
// kZappingLimit counts as zapping, never a change to the next title. A song without a start date
// counts as zero long.
void RNVPanelController::setAppSongEvent(std::shared_ptr<KolmAppSongEvent> event) {
    if (m_appSongEvent) {
        const auto& held = m_appSongEvent->metadata();
        const bool heldHasText = held && !held->empty();
        const bool differs = !event || event->metadata() != held;
        if (heldHasText && differs) {
            const auto end = now();
            m_appSongEvent->setEndDate(end);
            const auto start = m_appSongEvent->startDate().value_or(end);
            m_appSongEvent->setWasZapping(!event && end - start <= kZappingLimit);
            RNVDataProvider::addAppSongEventWithAppSongEvent(*m_appSongEvent);
        }
    }
    m_appSongEvent = std::move(event);
}

// ---- Search ----

void RNVPanelController::searchStringChangedTo(const QString& text) {
    // A search is registered when it is cleared, not while it is typed: "j", "ja", "jazz" and then
    // an empty text register "jazz" once.
    if (!m_lastSearch.isEmpty() && text.isEmpty()) {
        RNVAppEventsManager::sharedWithServerAppCodeName(std::string(kPanelAppCodeName))
            ->registerSearchEventWithTerm(m_lastSearch.toStdString(),
                                          RNVFilterManager::currentContextKey().toStdString(),
                                          RNVFilterManager::currentCountryCode().toStdString());
    }
    m_tableView->finishSlideOut();
    // Recents added while a search hid the sections did not go into them: shown again, they are
    // read afresh.
    if (text.isEmpty() && hasSearchFilter() &&
        RNVFilterManager::sharedInstance().currentOption() == RNVFilterOptionFavorites)
        updateFavorites();
    // Stored only now, after the tests above have used the previous term. m_searchText drives the
    // filter, while m_lastSearch remembers what was typed; a loading error clears only the filter.
    m_lastSearch = text;
    m_searchText = text;
    reloadTable();
}

// ---- Lists from the filter manager ----

void RNVPanelController::dataDidBeginLoad() {
    onMain([this] { showLoading(); });
}

void RNVPanelController::dataChangedTo(const RNVDataCellList& data) {
    onMain([this, data] {
        // Must come before the new list is stored: the callback of a leaving favourite can write
        // the favourites into m_filteredContent and would overwrite that list.
        m_tableView->finishSlideOut();
        hideOverlay(m_errorView);
        hideOverlay(m_emptyFavorites);
        m_tableView->show();
        // Stored before the search is reset, since the reset can reload the table through
        // searchStringChangedTo and would otherwise show the previous rows.
        createFilteredCellsWithData(data);
        if (m_topView)
            m_topView->resetSearch();
        else
            searchStringChangedTo(QString());
        removeView(m_loadingView);
        reloadTable();
    });
}

void RNVPanelController::changedToFavorites() {
    onMain([this] {
        // A row still sliding out leaves the list it slid in; the lists read now replace that list.
        m_tableView->finishSlideOut();
        // The sections are rebuilt first because dataChangedTo reloads the table from them. The
        // favourites passed to it are what a search in this view looks through.
        updateFavorites();
        dataChangedTo(RNVFavoritesManager::sharedInstance().favorites());
        std::weak_ptr<RNVPanelController> weak = weak_from_this();
        QTimer::singleShot(200, m_containerView.get(), [weak] {
            auto self = weak.lock();
            if (!self) return;
            auto& favorites = RNVFavoritesManager::sharedInstance();
            // Asked when the timer fires, not when it is set, so a favourite added during the 200
            // ms keeps the message away. With recents present the message goes below the rows;
            // otherwise it covers the whole table.
            if (!favorites.favorites().empty()) return;
            if (!favorites.recents().empty())
                self->showEmptyFavorites();
            else
                self->showEmptyRecentsAndFavorites();
        });
    });
}

void RNVPanelController::errorFectchingFromNetworkDidOcurredForContent(const std::string& content,
                                                                       int32_t errorCode) {
    onMain([this, content, errorCode] {
        m_tableView->finishSlideOut();
        if (!m_errorView) {
            m_errorView = new RNVErrorView(m_rootBackgroundView);
            m_errorView->setGeometry(m_tableView->geometry());
            m_errorView->hide();
            m_errorView->setDelegate(weak_from_this());
        }
        const QString type = QString::fromStdString(content);
        // Having no data counts as an answer, not a failed request, so the message names the
        // country and offers no retry. Without a current country, or one without a name, the text
        // for all countries is used.
        if (errorCode == RNVErrorCodeNoData) {
            const auto country = RNVFilterManager::sharedInstance().currentCountry();
            const QString name = country && country->name() ? QString::fromStdString(*country->name())
                                                            : QString(kAllCountriesText);
            m_errorView->setEmptyMessageForType(type, name);
            m_errorView->hideRetryButton();
        } else {
            m_errorView->setErrorMessageForType(type);
            m_errorView->showRetryButton();
        }
        // currentRadios is built from these three, so the reload leaves an empty table behind the
        // error view.
        m_favoritesAndRecentsWithSections.clear();
        m_filteredContent.clear();
        m_searchText.clear();
        reloadTable();
        removeView(m_loadingView);
        showOverlay(m_errorView);
    });
}

void RNVPanelController::retryPressed() {
    RNVFilterManager::sharedInstance().updateCurrentData();
}

// ---- Overlays ----

void RNVPanelController::showOverlay(QWidget* overlay) {
    // removeView leaves an overlay faded to 0, so the alpha has to be restored before it is used
    // again. Raising it also puts it above an overlay that is still fading out.
    RNVFade::setAlpha(overlay, 1);
    overlay->show();
    overlay->raise();
}

void RNVPanelController::hideOverlay(QWidget* overlay) {
    if (overlay) overlay->hide();
}

void RNVPanelController::showLoading() {
    if (!m_loadingView) {
        m_loadingView = new RNVLoadingView(m_rootBackgroundView);
        m_loadingView->setGeometry(m_tableView->geometry());
        m_loadingView->hide();
    }
    if (isShown(m_loadingView)) return;
    showOverlay(m_loadingView);
    m_loadingView->startLoading();
}

void RNVPanelController::removeView(QWidget* view) {
    if (!view) return;
    // The overlay is hidden and kept for its next use, not deleted. The guarded pointer turns null
    // if the widget is destroyed before the fade ends.
    QPointer<QWidget> guarded(view);
    RNVFade::fadeTo(view, 0, 300, [guarded] {
        if (guarded) guarded->hide();
    });
}

void RNVPanelController::showEmptyRecentsAndFavorites() {
    if (!m_emptyFavorites) {
        m_emptyFavorites = new RNVFavoritesEmptyView(m_rootBackgroundView);
        m_emptyFavorites->hide();
    }
    m_emptyFavorites->setGeometry(m_tableView->geometry());
    m_emptyFavorites->updateToEmptyRecentsAndFavoritesMessage();
    showOverlay(m_emptyFavorites);
}

void RNVPanelController::showEmptyFavorites() {
    if (!m_emptyFavorites) {
        m_emptyFavorites = new RNVFavoritesEmptyView(m_rootBackgroundView);
        m_emptyFavorites->hide();
    }
    // Below the last row in view.
    int bottom = 0;
    // Searches upwards from the last row for one whose top lies inside the viewport, so rows
    // scrolled out below are passed over. QRect::bottom() is the last pixel inside, hence the 1
    // added. Without rows, bottom stays 0.
    for (int row = m_listModel->rowCount() - 1; row >= 0; --row) {
        const QRect rect = m_tableView->visualRect(m_listModel->index(row));
        if (rect.isValid() && rect.top() < m_tableView->viewport()->height()) {
            bottom = rect.bottom() + 1;
            break;
        }
    }
    // With the table at top 93, 478 wide and 343 high, and rows ending at 120, the message starts
    // at 213 and is 474 wide and 213 high. When rows nearly fill the table the height would fall
    // below 0 and is held at 0.
    const QRect table = m_tableView->geometry();
    m_emptyFavorites->setGeometry(2, table.top() + bottom, table.width() - 4,
                                  std::max(0, table.height() - bottom - 10));
    m_emptyFavorites->updateToEmptyFavoriteMessage();
    showOverlay(m_emptyFavorites);
}

// ---- Favourites view ----

void RNVPanelController::updateFavorites() {
    // The layout that the index sums elsewhere rely on: recents first under their header, then
    // favourites under theirs. A section without rows has no header either.
    m_favoritesAndRecentsWithSections.clear();
    auto& manager = RNVFavoritesManager::sharedInstance();
    if (!manager.recents().empty()) {
        m_favoritesAndRecentsWithSections.emplace_back(QString(kRecentHeader));
        for (const auto& row : manager.recents()) m_favoritesAndRecentsWithSections.emplace_back(row);
    }
    if (!manager.favorites().empty()) {
        m_favoritesAndRecentsWithSections.emplace_back(QString(kFavoritesHeader));
        for (const auto& row : manager.favorites()) m_favoritesAndRecentsWithSections.emplace_back(row);
    }
}

// Skips the favourites header and, if there are recents, those and their header. With two recents,
// favourite 1 is at 1 + 1 + 3 = 5: header 0, recents 1 and 2, header 3, favourites 4 and 5.
size_t RNVPanelController::displayIndexOfFavorite(size_t index) {
    const size_t recents = RNVFavoritesManager::sharedInstance().recents().size();
    return index + 1 + (recents ? recents + 1 : 0);
}

void RNVPanelController::favoriteAddedInIndex(const Row& favorite, size_t index) {
    m_tableView->finishSlideOut();
    if (RNVFilterManager::sharedInstance().currentOption() == RNVFilterOptionFavorites) {
        hideOverlay(m_emptyFavorites);
        if (!hasSearchFilter()) createFilteredCellsWithData(RNVFavoritesManager::sharedInstance().favorites());
        std::vector<int> inserted;
        // Index 0 is taken as the first favourite, whose header is not there yet. The section
        // comes last, so the header goes at the end: after a header and two recents it lands at 3
        // and the favourite at 4.
        if (index == 0) {
            m_favoritesAndRecentsWithSections.emplace_back(QString(kFavoritesHeader));
            inserted.push_back(static_cast<int>(m_favoritesAndRecentsWithSections.size()) - 1);
        }
        // Recents added during a search are in the manager's count but not in the sections, so the
        // computed place can lie past the end and is limited to it.
        const size_t at = std::min(displayIndexOfFavorite(index), m_favoritesAndRecentsWithSections.size());
        m_favoritesAndRecentsWithSections.insert(m_favoritesAndRecentsWithSections.begin() + at, Entry(favorite));
        inserted.push_back(static_cast<int>(at));
        reloadTable();
        // The collected numbers are places in the sections. During a search the table shows the
        // filtered rows instead, so the numbers would not fit.
        if (!hasSearchFilter()) m_tableView->slideInRows(inserted);
    }
    updateFavoriteState();
}

void RNVPanelController::favoriteRemovedAtIndex(size_t index) {
    m_tableView->finishSlideOut();
    if (RNVFilterManager::sharedInstance().currentOption() == RNVFilterOptionFavorites) {
        // The row (and the header of the last favourite) slides out of the sections list before it
        // leaves the lists; until then the lists still hold it, so the shown rows keep their places.
        // It is found from the header rather than from the manager's recents: a search keeps new
        // recents out of the sections, never favourites. It leaves by identity: by then a recent
        // may stand above it or the lists may have been read again.
        const auto& sections = m_favoritesAndRecentsWithSections;
        const auto header = std::find(sections.begin(), sections.end(), Entry(QString(kFavoritesHeader)));
        const size_t headerAt = static_cast<size_t>(header - sections.begin());
        const size_t at = header == sections.end() ? sections.size() : headerAt + 1 + index;
        Row leaving;
        if (at < sections.size())
            if (const auto* row = std::get_if<Row>(&sections[at])) leaving = *row;
        std::vector<int> leavingRows;
        // With sections header, A, header, B, C, removing favourite 1 gives 2 + 1 + 1 = 4, the row
        // of C. The header joins only when the manager has no favourites left. During a search no
        // row slides, and the removal is left to the same callback.
        if (!hasSearchFilter() && leaving) {
            leavingRows.push_back(static_cast<int>(at));
            if (RNVFavoritesManager::sharedInstance().favorites().empty())
                leavingRows.push_back(static_cast<int>(headerAt));
        }
        auto alive = m_alive;
        m_tableView->slideOutRows(leavingRows, [this, alive, leaving] {
            if (*alive) removeFavoriteRow(leaving);
        });
    }
    updateFavoriteState();
}

void RNVPanelController::removeFavoriteRow(const Row& leaving) {
    auto& manager = RNVFavoritesManager::sharedInstance();
    auto& sections = m_favoritesAndRecentsWithSections;
    auto favoritesHeader = [&] {
        return std::find(sections.begin(), sections.end(), Entry(QString(kFavoritesHeader)));
    };
    if (auto header = favoritesHeader(); header != sections.end() && leaving) {
        // Searched after the header: the same row object may also stand among the recents.
        auto it = std::find(header + 1, sections.end(), Entry(leaving));
        if (it != sections.end()) sections.erase(it);
    }
    // The favourites come last: a header with nothing below it goes too.
    if (auto header = favoritesHeader(); header != sections.end() && header + 1 == sections.end())
        sections.erase(header);
    if (hasSearchFilter()) {
        // A search keeps its content and loses just this row, matched here by id. Without a search
        // the whole list is read again from the manager.
        auto it = std::find_if(m_filteredContent.begin(), m_filteredContent.end(),
                               [&](const Row& row) { return row && leaving && row->cellID() == leaving->cellID(); });
        if (it != m_filteredContent.end()) m_filteredContent.erase(it);
    } else {
        createFilteredCellsWithData(manager.favorites());
    }
    reloadTable();
    // The option is asked again because this runs after the slide-out, when another list may have
    // been chosen.
    if (manager.favorites().empty() && RNVFilterManager::sharedInstance().currentOption() == RNVFilterOptionFavorites)
        showEmptyFavorites();
    updateFavoriteState();
}

void RNVPanelController::recentAddedInIndex(const Row& recent, size_t index) {
    // The recent this one trimmed goes on sliding out below it.
    const bool besideLeaving = m_recentLeaving && m_tableView->isSlidingOut();
    if (!besideLeaving) m_tableView->finishSlideOut();
    if (RNVFilterManager::sharedInstance().currentOption() != RNVFilterOptionFavorites || hasSearchFilter()) {
        m_tableView->finishSlideOut();
        return;
    }
    std::vector<int> inserted;
    // A single recent means the section has just begun, so its header goes in at 0 and the row at
    // 1.
    if (RNVFavoritesManager::sharedInstance().recents().size() == 1) {
        m_favoritesAndRecentsWithSections.insert(m_favoritesAndRecentsWithSections.begin(), Entry(QString(kRecentHeader)));
        inserted.push_back(0);
    }
    const size_t at = std::min(index + 1, m_favoritesAndRecentsWithSections.size());
    m_favoritesAndRecentsWithSections.insert(m_favoritesAndRecentsWithSections.begin() + at, Entry(recent));
    inserted.push_back(static_cast<int>(at));
    if (besideLeaving) {
        // If the oldest recent is leaving at row 2 and the new one goes in at 1, the leaving one
        // moves to 3. The table is told before the reload, and reloadEntries is used because
        // reloadTable would end the slide-out.
        m_tableView->shiftLeavingRows(inserted);
        reloadEntries();
    } else {
        reloadTable();
    }
    m_tableView->slideInRows(inserted);
}

void RNVPanelController::recentRemovedInIndex(size_t index) {
    m_tableView->finishSlideOut();
    if (RNVFilterManager::sharedInstance().currentOption() != RNVFilterOptionFavorites || hasSearchFilter()) return;
    // The recents' header takes place 0, so recent 0 is at 1.
    const size_t at = index + 1;
    if (at >= m_favoritesAndRecentsWithSections.size()) return;
    const auto* row = std::get_if<Row>(&m_favoritesAndRecentsWithSections[at]);
    if (!row || !*row) return;
    // The row slides out before it leaves; the lists hold it until then, so the new recent reported
    // right after slides in above it.
    m_recentLeaving = true;
    auto alive = m_alive;
    // The callback takes a copy of the row: the pointer leads into the sections vector, and
    // inserting the new recent can move its elements.
    m_tableView->slideOutRows({static_cast<int>(at)}, [this, alive, leaving = *row] {
        if (*alive) removeRecentRow(leaving);
    });
}

void RNVPanelController::removeRecentRow(const Row& recent) {
    m_recentLeaving = false;
    // The recents come first in the sections, so the first match is the recent, not a favourite.
    auto& sections = m_favoritesAndRecentsWithSections;
    auto it = std::find(sections.begin(), sections.end(), Entry(recent));
    // The row may be gone already if the sections were read afresh while it was sliding out.
    if (it == sections.end()) return;
    sections.erase(it);
    reloadEntries();
}

void RNVPanelController::updateFavoriteState() {
    // The range only goes to the log, as first row and count: rows 2 to 9 give {2, 8}, an empty
    // list {0, 0}. indexAt gives -1 below the last row, so a list shorter than the viewport ends
    // at its final row.
    const QRect visible = m_tableView->viewport()->rect();
    const int first = m_tableView->indexAt(visible.topLeft()).row();
    int last = m_tableView->indexAt(QPoint(visible.left(), visible.bottom())).row();
    if (last == -1) last = m_listModel->rowCount() - 1;
    platform::Log::toSystemLog("Updating range {%d, %d}", std::max(first, 0), first == -1 ? 0 : last - first + 1);
    // The painted cells read the star from their rows at each paint.
    m_tableView->viewport()->update();
}

void RNVPanelController::favoriteCouldNotBeSaved(bool adding) {
    // Said once, in the status line: the star stays as it was.
    m_playerView->updateStatusMessage(adding ? kFavoriteNotSavedText : kFavoriteNotRemovedText);
}

// isFavorite is the state before the press, so true removes. The row number is checked against a
// list built now, and headers are ignored. The lists are not changed here: that happens when the
// favourites manager reports the change to this controller.
void RNVPanelController::favoritePressed(int row, bool isFavorite) {
    const auto entries = currentRadios();
    if (row < 0 || static_cast<size_t>(row) >= entries.size()) return;
    const auto* object = std::get_if<Row>(&entries[static_cast<size_t>(row)]);
    if (!object || !*object) return;
    auto& manager = RNVFavoritesManager::sharedInstance();
    if (isFavorite)
        manager.removeFavorite(*object);
    else
        manager.addFavorite(*object);
}
