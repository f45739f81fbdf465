#pragma once

#include "app/RNVAppInterfaces.h"
#include "app/panel/RNVBannerAdView.h"
#include "app/lists/RNVFavoritesManager.h"
#include "app/lists/RNVFilterManager.h"
#include "app/lists/RNVListOverlays.h"
#include "app/lists/RNVListViews.h"
#include "app/panel/RNVPanelOverlays.h"
#include "app/panel/RNVPanelWindowController.h"
#include "app/bar/RNVPlayerView.h"
#include "app/header/RNVTopView.h"
#include "data/wrappers/KolmAppSongEvent.h"
#include "platform/qt/StatusItemHost.h"
#include "services/remote/RNMPubManager.h"
#include "services/playback/RNVStreamManager.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class RNVPanelBackgroundView;
class RNVPanelContainerView;
class QLabel;
class RNVStatusItemView;

// The panel's hub: shows the filter manager's list (with the favourites view's sections and the
// search filter), plays the selected row through the stream manager, and shows what the stream
// manager reports in the player bar and the status item. It is the delegate of the stream, filter,
// favourites and ad managers, the player bar, the table and its cells, the error view and the top
// bar. It holds the panel window (RNVPanelWindowController) and is that window's delegate: the
// window shows its content (top bar, list, overlays, player bar) in the two layouts.
//
// Threads: the main thread only. The stream and filter managers call from the main thread; a
// callback that arrives elsewhere is moved to the main queue before it touches anything.
class RNVPanelController : public RNVStreamManagerDelegate,
                           public RNVplayerViewDelegate,
                           public RNVTopViewProtocol,
                           public RNVFilterProtocol,
                           public RNVDataCellViewProtocol,
                           public RNVErrorViewProtocol,
                           public RNVFavoritesManagerProtocol,
                           public RNVExtendedTableViewDelegate,
                           public RNMPubManagerDelegate,
                           public RNVPanelWindowDelegate,
                           public RNVPanelInterface,
                           public std::enable_shared_from_this<RNVPanelController> {
public:
    using Row = std::shared_ptr<RNVDataCellProtocol>;
    using Entry = RNVListModel::Entry;
    using Clock = std::function<KolmAppSongEvent::TimePoint()>;

    static constexpr const char* kRecentHeader = "RECENT";
    static constexpr const char* kFavoritesHeader = "FAVORITES";
    static constexpr const char* kConnectingText = "Connecting";
    static constexpr const char* kPlayingText = "Playing";
    static constexpr const char* kPreviewingText = "Previewing 30 seconds";
    static constexpr const char* kAllCountriesText = "All Countries";
    // A song heard this long or less before a stop counts as zapped away.
    static constexpr std::chrono::seconds kZappingLimit{15};

    static constexpr const char* kPubManagerCodeName = "quorvel_mac_oas";
    static constexpr const char* kSecondOrMoreTimeLoadingKey = "secondOrMoreTimeLoading";

    // Makes the controller, sets it up and opens (or closes) its panel. The status item may be null;
    // without a top bar the controller makes its own RNVTopView; a top bar that is a widget is placed
    // in the panel.
    static std::shared_ptr<RNVPanelController> createAndActivatePanel(bool activated,
                                                                      RNVStatusItemView* statusItem = nullptr,
                                                                      RNVPanelTopBar* topView = nullptr);
    ~RNVPanelController() override;
    RNVPanelController(const RNVPanelController&) = delete;
    RNVPanelController& operator=(const RNVPanelController&) = delete;

    bool isActivated() const override { return m_windowController->isActivated(); }
    void setActivated(bool activated) override { m_windowController->setActivated(activated); }
    bool consumeDeactivationClose() override { return m_windowController->consumeDeactivationClose(); }
    void setQuitHandler(std::function<void()> handler) override;
    void setSoftwareUpdater(std::weak_ptr<RNVSoftwareUpdaterProtocol> updater) override;
    // A click on the status item.
    void tooglePanelState() { m_windowController->tooglePanelState(); }
    // The application's possible-session step, run before every play request.
    void setPossibleSession(std::function<void()> step) { m_possibleSession = std::move(step); }
    RNVPanelWindowController* windowController() const { return m_windowController.get(); }
    // The panel opens under this host's item (its place on the screen).
    void setStatusItemHost(platform::StatusItemHost* host);
    // Where the status item is on the screen, when neither the host nor the item view can tell
    // (tests, hosts without geometry).
    void setStatusItemFrameSource(std::function<std::optional<QRect>()> source) {
        m_statusItemFrameSource = std::move(source);
    }

    // Views.
    RNVPanelContainerView* containerView() const { return m_containerView.get(); }
    RNVPanelBackgroundView* rootBackgroundView() const { return m_rootBackgroundView; }
    QLabel* backgroundImage() const { return m_backgroundImage; }
    // The top bar when it is a widget (the controller's own RNVTopView or the one given).
    QWidget* topViewWidget() const { return m_topViewWidget; }
    RNVMouseClickedTableView* tableView() const { return m_tableView; }
    RNVListModel* listModel() const { return m_listModel; }
    RNVPlayerView* playerView() const { return m_playerView; }
    RNVLoadingView* loadingView() const { return m_loadingView; }
    RNVErrorView* errorView() const { return m_errorView; }
    RNVFavoritesEmptyView* emptyFavorites() const { return m_emptyFavorites; }
    // The overlay is in the list (not faded out and removed).
    static bool isShown(const QWidget* overlay);

    // The shown list.
    std::vector<Entry> currentRadios() const;
    const std::vector<Entry>& favoritesAndRecentsWithSections() const { return m_favoritesAndRecentsWithSections; }
    const Row& selectedRadio() const { return m_selectedRadio; }
    // The row of the last play request (what the stream manager plays now).
    const Row& playingRadio() const { return m_playingRadio; }
    const QString& lastSearch() const { return m_lastSearch; }
    const std::shared_ptr<KolmAppSongEvent>& appSongEvent() const { return m_appSongEvent; }
    // Case- and diacritic-insensitive "contains" on the display name.
    static bool displayNameMatches(RNVDataCellProtocol& row, const QString& text);

    // Operations.
    void playSelectedCell();
    void playFirstRadio() override;
    void setAppSongEvent(std::shared_ptr<KolmAppSongEvent> event);
    void showLoading();
    void removeView(QWidget* view);
    void updateFavorites();
    void updateFavoriteState();
    void createFilteredCellsWithData(const RNVDataCellList& rows);
    void tableViewSelectionDidChange();

    // RNVStreamManagerDelegate
    void streamDidStartLoading() override;
    void streamDidStopWithResetMessage(bool reset) override;
    void streamDidStartPlayingObject(const std::any& object) override;
    void streamDidStartPlayingObjectWithExtendedInfo(const std::any& object, const std::optional<std::string>&,
                                                     const std::optional<std::string>&) override {
        streamDidStartPlayingObject(object);
    }
    bool respondsToStreamDidStartPlayingObjectWithExtendedInfo() const override { return false; }
    void streamDidReceiveError(const std::string& error) override;
    void streamDidComplete() override {}
    void streamIsBufferingWithPercentage(int percentage) override;
    void streamDidReceiveNewMetaInfo(const std::string& title, bool atAcquisitionTime) override;
    void recordStateChanged(int status) override;
    void recordingDidFailWithError(const platform::Error& error) override;
    // The status line after a failed recording: why ("Disk full" for a full disk) and the folder
    // (home written "~"), which the bar cuts at its left when the line is too short for it; the
    // tool tip says it whole.
    struct RecordingFailureMessage {
        QString lead, folder, toolTip;
    };
    static RecordingFailureMessage recordingFailureMessage(const platform::Error& error);

    // RNVplayerViewDelegate
    void playPressed() override;
    void recordPressed() override;

    // RNVTopViewProtocol
    void searchStringChangedTo(const QString& text) override;

    // RNVFilterProtocol
    void dataDidBeginLoad() override;
    void dataChangedTo(const RNVDataCellList& data) override;
    void changedToFavorites() override;
    void errorFectchingFromNetworkDidOcurredForContent(const std::string& content, int32_t errorCode) override;

    // RNVDataCellViewProtocol and RNVExtendedTableViewDelegate
    void rowPressed(int row) override;
    void favoritePressed(int row, bool isFavorite) override;
    void tableViewDidClickedRow(RNVMouseClickedTableView* tableView, int row) override;

    // RNVErrorViewProtocol
    void retryPressed() override;

    // RNMPubManagerDelegate
    void loadBanner(const std::shared_ptr<KolmBanner>& banner) override;

    // RNVPanelWindowDelegate
    QWidget* contentContainerView() override;
    std::optional<QRect> statusItemFrameOnScreen() override;
    void setStatusItemHighlighted(bool highlighted) override;
    int currentPlayerStatus() override;
    void setStartAtLogin(bool start) override;
    void sendFeedback() override;

    // RNVFavoritesManagerProtocol
    void favoriteAddedInIndex(const Row& favorite, size_t index) override;
    void favoriteRemovedAtIndex(size_t index) override;
    void recentAddedInIndex(const Row& recent, size_t index) override;
    void recentRemovedInIndex(size_t index) override;
    void favoriteCouldNotBeSaved(bool adding) override;
    static constexpr const char* kFavoriteNotSavedText = "The favorite could not be saved";
    static constexpr const char* kFavoriteNotRemovedText = "The favorite could not be removed";

    // Tests: the clock of the song events (the system clock when empty).
    static void setClockForTesting(Clock clock);

private:
    class RestartDelegate;
    RNVPanelController(RNVStatusItemView* statusItem, RNVPanelTopBar* topView);
    void setUp();
    void buildViews();
    // The window-side steps of loading the interface: layout, first-run window, rating count.
    void awakeFromNib(bool firstRun);
    void placeOverlaysOverTable();
    void reloadTable();
    // The reload without ending a slide-out first (rows were only inserted meanwhile).
    void reloadEntries();
    // Takes a removed favourite out of the lists and the table once it has slid out.
    void removeFavoriteRow(const Row& leaving);
    // Takes a trimmed recent out of the lists and the table once it has slid out.
    void removeRecentRow(const Row& recent);
    void startPlaying(const Row& row);
    void playPressedWithRow(bool playingRow);
    // Runs now on the main thread, else queued there (dropped once the controller is gone).
    void onMain(std::function<void()> work);
    static KolmAppSongEvent::TimePoint now();
    bool hasSearchFilter() const { return !m_searchText.isEmpty(); }
    std::vector<Row> arrangedObjects() const;
    // Display index of a favourites-manager index.
    size_t displayIndexOfFavorite(size_t index);
    void showEmptyFavorites();
    void showEmptyRecentsAndFavorites();
    void showOverlay(QWidget* overlay);
    void hideOverlay(QWidget* overlay);
    int indexOfRow(const Row& row) const;

    RNVStatusItemView* m_statusItem;
    RNVPanelTopBar* m_topView;
    QWidget* m_topViewWidget = nullptr;
    bool m_ownsTopView = false;
    QPointer<platform::StatusItemHost> m_statusItemHost;
    std::function<std::optional<QRect>()> m_statusItemFrameSource;
    std::function<void()> m_possibleSession;
    std::shared_ptr<RNMPubManager> m_pubManager;
    std::shared_ptr<RestartDelegate> m_restartDelegate;
    std::unique_ptr<RNVPanelContainerView> m_containerView;
    RNVPanelBackgroundView* m_rootBackgroundView = nullptr;
    QLabel* m_backgroundImage = nullptr;
    RNVMouseClickedTableView* m_tableView = nullptr;
    RNVListModel* m_listModel = nullptr;
    RNVPlayerView* m_playerView = nullptr;
    RNVLoadingView* m_loadingView = nullptr;
    RNVErrorView* m_errorView = nullptr;
    RNVFavoritesEmptyView* m_emptyFavorites = nullptr;
    // After the content: goes first, handing the content back.
    std::unique_ptr<RNVPanelWindowController> m_windowController;

    // filteredCells: its content and its filter ("" is none).
    std::vector<Row> m_filteredContent;
    QString m_searchText;
    std::vector<Entry> m_favoritesAndRecentsWithSections;
    Row m_selectedRadio;
    Row m_playingRadio;
    // The row whose successful start went to the analytics since the last play request.
    Row m_reportedSuccess;
    QString m_lastSearch;
    std::shared_ptr<KolmAppSongEvent> m_appSongEvent;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // A trimmed recent is sliding out: the new recent reported right after it slides in beside it.
    bool m_recentLeaving = false;
};
