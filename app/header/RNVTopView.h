#pragma once

#include "app/bar/RNVPlayerView.h"
#include "app/look/RNVFlatButton.h"
#include "app/update/RNVSoftwareUpdater.h"
#include "data/wrappers/KolmCountry.h"

#include <QColor>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QSlider;
class QToolButton;
class QWidgetAction;
class RNVFilterManager;

namespace platform {
class UrlOpener;
}

// The panel's side of the top view: the search field's whole text after every change.
class RNVTopViewProtocol {
public:
    virtual ~RNVTopViewProtocol() = default;
    virtual void searchStringChangedTo(const QString& text) = 0;
};

// What the panel needs of its top bar; the top view implements it.
class RNVPanelTopBar {
public:
    virtual ~RNVPanelTopBar() = default;
    virtual void setDelegate(std::weak_ptr<RNVTopViewProtocol> delegate) = 0;
    // Asked to restart playback when the output device changes.
    virtual void setPlayerDelegate(std::weak_ptr<RNVplayerViewDelegate> delegate) = 0;
    // Empties the search field and reports the empty text.
    virtual void resetSearch() = 0;
};

// A tab or option button: a non-zero state draws it dark and rounded with a white title, zero
// plain with a black title. The state is only drawn; the button never toggles by itself.
class RNVTopButton : public RNVFlatButton {
    Q_OBJECT
public:
    explicit RNVTopButton(const QString& title, QWidget* parent = nullptr);
    void setState(int state);
    int state() const { return m_state; }
    QColor backgroundColor() const;
    int cornerRadius() const { return m_state ? 10 : 0; }

private:
    int m_state = 0;
};

// The search field: grey rounded box, small font; Ctrl+X/C/V/A edit as usual (the line edit's own
// shortcuts), Ctrl+Shift+V is left alone.
class RNVSearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit RNVSearchField(QWidget* parent = nullptr);
    void updatePlaceHolderTo(const QString& text) { setPlaceholderText(text); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The bar at the top of the panel: tabs (stations, podcasts, charts), options (popular,
// favourites), the country pop-up, the search field, the program's name and the settings menu
// with its output-device section. Writes the user's choices into the filter manager and follows
// its state back.
//
// Threads: the main thread only.
class RNVTopView : public QWidget, public RNVPanelTopBar {
    Q_OBJECT
public:
    // The maker's links and the feedback address (build configuration).
    struct Links {
        QString website;
        QString phoneAndTablet;
        QString moreApps;
        QString supportAddress;
    };
    static Links configuredLinks();

    // What the top view reaches outside itself; the program's own unless a test gives others.
    struct Environment {
        // The countries of the pop-up: called with a block that gets them (the catalogue's at once).
        std::function<void(std::function<void(std::vector<std::shared_ptr<KolmCountry>>)>)> allCountries;
        // The stream manager's player status (0 stopped, 1 playing, 100 loading, 200 buffering).
        std::function<int()> currentPlayerStatus;
        // The records folder chooser: the chosen folder, nothing when cancelled.
        std::function<std::optional<QString>(QWidget* parent)> chooseFolder;
        // Opens a local folder in the file manager.
        std::function<bool(const QString& folder)> openFolder;
        // Runs after a delay on the main thread (the restart on another output device).
        std::function<void(int milliseconds, std::function<void()>)> after;
        platform::UrlOpener* urlOpener = nullptr;
        Links links = configuredLinks();
    };
    static Environment programEnvironment();

    // Marker and section tags of the settings menu's output-device section.
    static constexpr int kDeviceMarkerTag = 1;
    static constexpr int kDeviceItemTag = 2;
    static constexpr qint64 kDefaultOutputTag = -1;
    static constexpr int kRestartDelayMilliseconds = 500;

    explicit RNVTopView(QWidget* parent = nullptr);
    RNVTopView(Environment environment, QWidget* parent = nullptr);
    ~RNVTopView() override;

    void setDelegate(std::weak_ptr<RNVTopViewProtocol> delegate) override { m_delegate = std::move(delegate); }
    void setPlayerDelegate(std::weak_ptr<RNVplayerViewDelegate> delegate) override {
        m_playerDelegate = std::move(delegate);
    }
    void setSoftwareUpdater(std::weak_ptr<RNVSoftwareUpdaterProtocol> updater);
    // What "Quit" runs (the program's shut-down); without one the event loop ends.
    void setQuitHandler(std::function<void()> handler) { m_quitHandler = std::move(handler); }
    QAction* quitAction() const { return m_quit; }
    // The player status the device-change restart looks at (the stream manager's by default).
    void setCurrentPlayerStatus(std::function<int()> status) { m_env.currentPlayerStatus = std::move(status); }

    RNVTopButton* popularButton() const { return m_popularButton; }
    RNVTopButton* favoritesButton() const { return m_favoritesButton; }
    RNVTopButton* radiosButton() const { return m_radiosButton; }
    RNVTopButton* podcastsButton() const { return m_podcastsButton; }
    RNVTopButton* topsButton() const { return m_topsButton; }
    RNVSearchField* searchField() const { return m_searchField; }
    QComboBox* countryPopUp() const { return m_countryPopUp; }
    QMenu* settingsMenu() const { return m_settingsMenu; }
    // The items of the settings menu's output-device section, in menu order, and the check button
    // and volume slider of one.
    std::vector<QWidgetAction*> deviceItems() const;
    static QCheckBox* deviceCheckOf(const QWidgetAction* item);
    static QSlider* deviceSliderOf(const QWidgetAction* item);
    QToolButton* settingsButton() const { return m_settingsButton; }
    QAction* startupButton() const { return m_startupButton; }
    QAction* splitIfPossibleButton() const { return m_splitIfPossibleButton; }
    QAction* checkForUpdatesAutomatically() const { return m_checkForUpdatesAutomatically; }
    QAction* checkForUpdates() const { return m_checkForUpdates; }
    QLabel* topBarAppName() const { return m_topBarAppName; }
    // The settings menu's action with this text (tests and the panel's keyboard paths).
    QAction* settingsAction(const QString& text) const;

    void radiosPressed();
    void podcastsPressed();
    void topsPressed();
    void popularPressed();
    void favoritesPressed();

    void initPopUpMenu();
    // A country pop-up item chosen (also the one already shown).
    void countrySelected(const QString& title);

    void searchEnded();
    void resetSearch() override;

    void setRecordsFolderPressed();
    void splitIfPossible();
    void showRecords();
    void sendFeedback();
    void openWebsite();
    void getQuorvelForiPhoneiPad();
    void getMoreMacApps();
    void startupStateChanged();
    void checkForUpdatesAutomaticallyChanged();
    void checkForUpdatesClicked();
    void updateStartupCheckbox();
    void updateCheckForUpdatesAutomaticallyMenuItem();
    void addAppAsLoginItem();
    void deleteAppFromLoginItem();

    // Rebuilds the output-device section (runs each time the settings menu opens).
    void menuWillOpen();
    // A device's check button clicked: its tag is the chosen device id, kDefaultOutputTag the default.
    void deviceMenuItemClicked(QObject* sender);
    void deviceVolumeSliderChanged(QObject* sender);

    // The feedback address: "mailto:<address>?SUBJECT=...&BODY=..." with every part escaped.
    static QUrl feedbackMailUrl(const QString& supportAddress);
    static QString emailBody();

private:
    void build();
    void observeFilterManager();
    void filterStateChanged();
    void countriesArrived(const std::vector<std::shared_ptr<KolmCountry>>& countries);
    void openLink(const QString& link);
    QWidget* makeDeviceItemView(const QString& title, qint64 tag, bool checked);

    Environment m_env;
    std::weak_ptr<RNVTopViewProtocol> m_delegate;
    std::weak_ptr<RNVplayerViewDelegate> m_playerDelegate;
    std::weak_ptr<RNVSoftwareUpdaterProtocol> m_softwareUpdater;

    RNVTopButton* m_popularButton = nullptr;
    RNVTopButton* m_favoritesButton = nullptr;
    RNVTopButton* m_radiosButton = nullptr;
    RNVTopButton* m_podcastsButton = nullptr;
    RNVTopButton* m_topsButton = nullptr;
    RNVSearchField* m_searchField = nullptr;
    QComboBox* m_countryPopUp = nullptr;
    QMenu* m_settingsMenu = nullptr;
    QToolButton* m_settingsButton = nullptr;
    QAction* m_startupButton = nullptr;
    QAction* m_splitIfPossibleButton = nullptr;
    QAction* m_checkForUpdatesAutomatically = nullptr;
    QAction* m_checkForUpdates = nullptr;
    QAction* m_deviceMarker = nullptr;
    QAction* m_quit = nullptr;
    std::function<void()> m_quitHandler;
    QLabel* m_topBarAppName = nullptr;
    std::unique_ptr<platform::UrlOpener> m_ownUrlOpener;
};
