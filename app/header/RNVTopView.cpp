/*
 * Builds the panel's header and turns its clicks into changes of shared state: the browse filter,
 * the preferences, the login entry and the audio output. The tabs and the country pop-up write to
 * RNVFilterManager, and its change signals come back to colour the buttons and reword the search
 * field. Therefore the constructor builds the widgets first, subscribes next and sets the starting
 * filter after that. The output devices in the settings menu are made anew at each opening and
 * found again by a tag property. Folder dialogs, links and timers go through an Environment, so
 * they can be replaced.
 */
#include "app/header/RNVTopView.h"

#include "app/system/RNVAutoStartupManager.h"
#include "app/look/RNVColors.h"
#include "app/look/RNVConstants.h"
#include "app/look/RNVFocusRing.h"
#include "app/lists/RNVFilterManager.h"
#include "app/look/RNVImages.h"
#include "data/provider/RNVDataProvider.h"
#include "platform/foundation/Log.h"
#include "platform/qt/UrlOpener.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "player/audio/RNVRemoteOutputDevice.h"
#include "services/settings/DirectoryLocations.h"
#include "services/settings/RNMDefaults.h"
#include "services/settings/RNVDeviceInfo.h"
#include "services/reports/RNVFeedbackManager.h"
#include "services/playback/RNVStreamManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace {

// A dynamic property with two uses: on menu actions it holds the kind of entry, on the check
// buttons and sliders inside them it tells which output they stand for.
constexpr const char* kTopViewTagProperty = "tag";
// The device slider's steps for the volume range 0 to 1.
constexpr int kTopViewSliderSteps = 1000;
// The slider's value when the device's volume cannot be read.
constexpr int kTopViewSliderDesignValue = kTopViewSliderSteps;

// Keeps the mouse wheel from changing the country pop-up: a country is chosen from its menu only.
class RNVWheelBlocker : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        // Returning true keeps the wheel from the combo box, while ignore() leaves the event
        // unaccepted, so it can go on to the parent widget.
        event->ignore();
        return true;
    }
};

// A missing object, or one without the property, gives 0.
qint64 topViewTagOf(const QObject* object) { return object ? object->property(kTopViewTagProperty).toLongLong() : 0; }

}  // namespace

// ---- RNVTopButton ----

RNVTopButton::RNVTopButton(const QString& title, QWidget* parent) : RNVFlatButton(title, parent) {
    // The selected look comes from setState and not from Qt's checked state, so a click alone does
    // not light the button; the filter manager's signal does.
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setFont(RNVConstants::defaultFont(11));
    setMinimumHeight(20);
    setPadding(QMargins(8, 2, 8, 2));
    setState(0);
}

void RNVTopButton::setState(int state) {
    m_state = state;
    setTextColor(state ? QColor(Qt::white) : QColor(Qt::black));
    setBox(backgroundColor(), cornerRadius());
}

QColor RNVTopButton::backgroundColor() const { return m_state ? RNVColors::unselectedGray() : QColor(Qt::transparent); }

// ---- RNVSearchField ----

RNVSearchField::RNVSearchField(QWidget* parent) : QLineEdit(parent) {
    QFont font = RNVConstants::defaultFont(12);
    setFont(font);
    // A clear button of our own drawing: the style's would load its pictures from files, and
    // every image-format plugin with them, at each start.
    QAction* clear = addAction(RNVImages::namedIcon(QStringLiteral("SearchClear")), QLineEdit::TrailingPosition);
    clear->setToolTip(QStringLiteral("Clear"));
    clear->setVisible(false);
    // clear() raises textChanged, which hides this action again, but not textEdited. The view
    // passes the search on at textEdited, so without the extra signal the old search would stay in
    // force.
    connect(clear, &QAction::triggered, this, [this] {
        QLineEdit::clear();
        emit textEdited(QString());  // a user's edit, as the style's button reports it
    });
    connect(this, &QLineEdit::textChanged, clear, [clear](const QString& text) { clear->setVisible(!text.isEmpty()); });
    setMinimumHeight(22);
    // A grey rounded box of our own drawing (paintEvent) around black text, 20 points in.
    setFrame(false);
    setTextMargins(20, 0, 20, 0);
    QPalette colours = palette();
    // An opaque base would paint over the rounded box when the line edit draws itself on top of
    // it.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
}

void RNVSearchField::paintEvent(QPaintEvent* event) {
    {
        // This painter ends with its block, because the base class opens its own on the same
        // widget and two may not be active at once. The order gives the layers: box, text, then
        // focus ring.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(box, RNVColors::searchBackgroundColor());
    }
    QLineEdit::paintEvent(event);
    // As a text field's frame shows focus, whether it came by a click or by the keyboard.
    if (hasFocus()) {
        QPainter painter(this);
        RNVFocusRing::paint(painter, QRectF(rect()), 10, palette());
    }
}

// ---- RNVTopView ----

RNVTopView::Links RNVTopView::configuredLinks() {
    return {QStringLiteral(QUORVEL_WEBSITE_URL), QStringLiteral(QUORVEL_PHONE_APPS_URL),
            QStringLiteral(QUORVEL_MORE_APPS_URL), QStringLiteral(QUORVEL_SUPPORT_ADDRESS)};
}

RNVTopView::Environment RNVTopView::programEnvironment() {
    // The link opener and the timer are left unset; the constructor supplies them, as the timer
    // needs the view itself.
    Environment env;
    env.allCountries = [](std::function<void(std::vector<std::shared_ptr<KolmCountry>>)> block) {
        RNVDataProvider::allCountriesOnComplete([block](RNVDataProvider::KolmList<KolmCountry> countries) {
            // A null list becomes an empty one, so the view still gets its answer and fills the
            // pop-up with "All".
            block(countries ? *countries : std::vector<std::shared_ptr<KolmCountry>>{});
        });
    };
    env.currentPlayerStatus = [] { return RNVStreamManager::sharedInstance()->currentPlayerStatus(); };
    env.chooseFolder = [](QWidget* parent) -> std::optional<QString> {
        QFileDialog dialog(parent, QStringLiteral("Choose the Records Folder"));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().first();
    };
    env.openFolder = [](const QString& folder) { return platform::openInDesktop(QUrl::fromLocalFile(folder)); };
    return env;
}

RNVTopView::RNVTopView(QWidget* parent) : RNVTopView(programEnvironment(), parent) {}

RNVTopView::RNVTopView(Environment environment, QWidget* parent) : QWidget(parent), m_env(std::move(environment)) {
    // An opener handed in is held as a raw pointer and must outlive the view; the default one is
    // owned by m_ownUrlOpener.
    if (!m_env.urlOpener) {
        m_ownUrlOpener = std::make_unique<platform::DesktopUrlOpener>();
        m_env.urlOpener = m_ownUrlOpener.get();
    }
    if (!m_env.after)
        m_env.after = [this](int milliseconds, std::function<void()> work) {
            // The view is the timer's context: if it is destroyed first, the work is not run.
            QTimer::singleShot(milliseconds, this, std::move(work));
        };
    // 0 is none of the states that deviceMenuItemClicked restarts, so without a source a change of
    // output presses nothing.
    if (!m_env.currentPlayerStatus) m_env.currentPlayerStatus = [] { return 0; };
    build();

    // Start-up, in order.
    observeFilterManager();
    // Each edit reports the text, and Return or leaving the field reports it again, so the
    // delegate may get the same text twice.
    connect(m_searchField, &QLineEdit::textEdited, this, [this] { searchEnded(); });
    connect(m_searchField, &QLineEdit::editingFinished, this, [this] { searchEnded(); });
    // The subscriptions are in place by now, so the changes made here light the right tabs and set
    // the search field's placeholder.
    RNVFilterManager::sharedInstance().setCurrentDataType(RNVFilterDataTypeRadios);
    RNVFilterManager::sharedInstance().setCurrentOption(RNVFilterOptionPopular);
    initPopUpMenu();
    m_splitIfPossibleButton->setChecked(RNMDefaults::defaultShouldSplitRecords());
    updateStartupCheckbox();
    updateCheckForUpdatesAutomaticallyMenuItem();
    m_checkForUpdatesAutomatically->setVisible(true);
    m_checkForUpdates->setVisible(true);
    m_topBarAppName->setText(QStringLiteral("Quorvel Radio"));
}

RNVTopView::~RNVTopView() = default;

void RNVTopView::build() {
    // Without it the Window colour set below would not be painted by a child widget.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, RNVColors::gradientMin());
    setPalette(palette);

    m_topBarAppName = new QLabel(this);
    QFont nameFont = RNVConstants::defaultFont(14);
    nameFont.setBold(true);
    m_topBarAppName->setFont(nameFont);
    m_topBarAppName->setTextFormat(Qt::PlainText);

    m_settingsMenu = new QMenu(this);
    m_settingsButton = new QToolButton(this);
    m_settingsButton->setText(QStringLiteral("\u2699"));
    m_settingsButton->setToolTip(QStringLiteral("Settings"));
    m_settingsButton->setPopupMode(QToolButton::InstantPopup);
    m_settingsButton->setAutoRaise(true);
    m_settingsButton->setMenu(m_settingsMenu);
    connect(m_settingsMenu, &QMenu::aboutToShow, this, [this] { menuWillOpen(); });
    // The first-run window turns start at login on too: the check mark is read at each opening.
    connect(m_settingsMenu, &QMenu::aboutToShow, this, [this] { updateStartupCheckbox(); });

    auto addItem = [this](const QString& text, void (RNVTopView::*slot)()) {
        QAction* action = m_settingsMenu->addAction(text);
        // Connected to triggered, which setChecked does not raise, so showing a stored setting
        // does not switch it. For a checkable entry Qt has already flipped the tick when the
        // handler runs; the handler sets it again from the stored state, which has the last word.
        connect(action, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
        return action;
    };
    addItem(QStringLiteral("Set Records Folder…"), &RNVTopView::setRecordsFolderPressed);
    m_splitIfPossibleButton = addItem(QStringLiteral("Split Recordings by Song"), &RNVTopView::splitIfPossible);
    m_splitIfPossibleButton->setCheckable(true);
    addItem(QStringLiteral("Show Records"), &RNVTopView::showRecords);
    m_settingsMenu->addSeparator();
    QAction* outputTitle = m_settingsMenu->addAction(QStringLiteral("Output Device"));
    outputTitle->setEnabled(false);
    m_deviceMarker = m_settingsMenu->addSeparator();
    // The section goes before the marker, which closes it.
    m_deviceMarker->setProperty(kTopViewTagProperty, kDeviceMarkerTag);
    addItem(QStringLiteral("Send Feedback"), &RNVTopView::sendFeedback);
    addItem(QStringLiteral("Website"), &RNVTopView::openWebsite);
    addItem(QStringLiteral("Quorvel for Phone and Tablet"), &RNVTopView::getQuorvelForiPhoneiPad);
    addItem(QStringLiteral("More Desktop Apps"), &RNVTopView::getMoreMacApps);
    m_settingsMenu->addSeparator();
    m_startupButton = addItem(QStringLiteral("Start at Login"), &RNVTopView::startupStateChanged);
    m_startupButton->setCheckable(true);
    m_checkForUpdatesAutomatically =
        addItem(QStringLiteral("Check for Updates Automatically"), &RNVTopView::checkForUpdatesAutomaticallyChanged);
    m_checkForUpdatesAutomatically->setCheckable(true);
    m_checkForUpdates = addItem(QStringLiteral("Check for Updates…"), &RNVTopView::checkForUpdatesClicked);
    m_settingsMenu->addSeparator();
    // A tray program has no other way out.
    m_quit = m_settingsMenu->addAction(QStringLiteral("Quit"));
    // Queued: the shut-down runs once the menu has closed. Not QCoreApplication::quit(), which
    // asks every window to close first, and the panel refuses (it only hides).
    connect(
        m_quit, &QAction::triggered, this,
        [this] {
            if (m_quitHandler)
                m_quitHandler();
            else
                QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);

    m_radiosButton = new RNVTopButton(QStringLiteral("Stations"), this);
    m_podcastsButton = new RNVTopButton(QStringLiteral("Podcasts"), this);
    m_topsButton = new RNVTopButton(QStringLiteral("Charts"), this);
    m_popularButton = new RNVTopButton(QStringLiteral("Popular"), this);
    m_favoritesButton = new RNVTopButton(QStringLiteral("Favorites"), this);
    connect(m_radiosButton, &QPushButton::clicked, this, [this] { radiosPressed(); });
    connect(m_podcastsButton, &QPushButton::clicked, this, [this] { podcastsPressed(); });
    connect(m_topsButton, &QPushButton::clicked, this, [this] { topsPressed(); });
    connect(m_popularButton, &QPushButton::clicked, this, [this] { popularPressed(); });
    connect(m_favoritesButton, &QPushButton::clicked, this, [this] { favoritesPressed(); });

    m_countryPopUp = new QComboBox(this);
    m_countryPopUp->setIconSize(QSize(20, 20));
    m_countryPopUp->setFont(RNVConstants::defaultFont(11));
    m_countryPopUp->setMinimumWidth(120);
    m_countryPopUp->installEventFilter(new RNVWheelBlocker(m_countryPopUp));
    // Activated, not changed: choosing the item already shown ("All" again) reloads too.
    connect(m_countryPopUp, &QComboBox::activated, this,
            [this](int index) { countrySelected(m_countryPopUp->itemText(index)); });

    m_searchField = new RNVSearchField(this);

    auto* top = new QHBoxLayout;
    top->addWidget(m_topBarAppName);
    top->addStretch(1);
    top->addWidget(m_settingsButton);
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(2);
    tabs->addWidget(m_radiosButton);
    tabs->addWidget(m_podcastsButton);
    tabs->addWidget(m_topsButton);
    tabs->addStretch(1);
    tabs->addWidget(m_popularButton);
    tabs->addWidget(m_favoritesButton);
    tabs->addSpacing(6);
    tabs->addWidget(m_countryPopUp);
    // The panel's list covers the lower edge of this view: the rows sit at the top, within the
    // part above the list.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 4, 10, 4);
    column->setSpacing(2);
    column->addLayout(top);
    column->addLayout(tabs);
    column->addWidget(m_searchField);
    column->addStretch(1);
}

QAction* RNVTopView::settingsAction(const QString& text) const {
    // Compares the visible text exactly and returns the first match, so a reworded entry is no
    // longer found under its old text.
    for (QAction* action : m_settingsMenu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// ---- browse state ----

void RNVTopView::observeFilterManager() {
    RNVFilterManager* filter = &RNVFilterManager::sharedInstance();
    // The three tabs are cleared first and one is lit after, so a value outside the three leaves
    // them dark. The view is the context object, which ends the subscription when it is destroyed;
    // the filter manager is a shared instance.
    connect(filter, &RNVFilterManager::currentDataTypeChanged, this, [this](int32_t newValue, int32_t) {
        for (RNVTopButton* button : {m_radiosButton, m_podcastsButton, m_topsButton}) button->setState(0);
        if (newValue == RNVFilterDataTypeRadios) m_radiosButton->setState(1);
        if (newValue == RNVFilterDataTypePodcasts) m_podcastsButton->setState(1);
        if (newValue == RNVFilterDataTypeTops) m_topsButton->setState(1);
        filterStateChanged();
    });
    // Type and option are separate groups: Charts and Favorites can be lit together.
    connect(filter, &RNVFilterManager::currentOptionChanged, this, [this](int32_t newValue, int32_t) {
        m_popularButton->setState(0);
        m_favoritesButton->setState(0);
        if (newValue == RNVFilterOptionPopular) m_popularButton->setState(1);
        if (newValue == RNVFilterOptionFavorites) m_favoritesButton->setState(1);
        filterStateChanged();
    });
    connect(filter, &RNVFilterManager::currentCountryChanged, this,
            [this](std::shared_ptr<KolmCountry>) { filterStateChanged(); });
}

void RNVTopView::filterStateChanged() {
    RNVFilterManager& filter = RNVFilterManager::sharedInstance();
    QString where;
    // Favorites outranks the country: with a country chosen and favorites on, the hint names the
    // favorites. Both texts are filled in by one arg call, so a percent sign in a country's name
    // is not taken for a place marker.
    if (filter.currentOption() == RNVFilterOptionFavorites)
        where = QStringLiteral("favorites");
    else if (auto country = filter.currentCountry())
        where = QString::fromStdString(country->name().value_or(""));
    else
        where = QStringLiteral("all countries");
    m_searchField->updatePlaceHolderTo(
        QStringLiteral("Search %1 in %2").arg(RNVFilterManager::currentDataTypeString(), where));
}

// The five tab handlers only write to the filter manager; the button's look follows from its
// signal.
void RNVTopView::radiosPressed() { RNVFilterManager::sharedInstance().setCurrentDataType(RNVFilterDataTypeRadios); }
void RNVTopView::podcastsPressed() {
    RNVFilterManager::sharedInstance().setCurrentDataType(RNVFilterDataTypePodcasts);
}
void RNVTopView::topsPressed() { RNVFilterManager::sharedInstance().setCurrentDataType(RNVFilterDataTypeTops); }
void RNVTopView::popularPressed() { RNVFilterManager::sharedInstance().setCurrentOption(RNVFilterOptionPopular); }
void RNVTopView::favoritesPressed() {
    RNVFilterManager::sharedInstance().setCurrentOption(RNVFilterOptionFavorites);
}

// ---- countries ----

void RNVTopView::initPopUpMenu() {
    if (!m_env.allCountries) return;
    // The answer may come after the view is gone; QPointer is null then and the list is dropped.
    QPointer<RNVTopView> self(this);
    m_env.allCountries([self](std::vector<std::shared_ptr<KolmCountry>> countries) {
        if (self) self->countriesArrived(countries);
    });
}

void RNVTopView::countriesArrived(const std::vector<std::shared_ptr<KolmCountry>>& countries) {
    RNVFilterManager& filter = RNVFilterManager::sharedInstance();
    m_countryPopUp->clear();
    // "All" takes index 0, which is also the fallback when the current country is not in the list.
    m_countryPopUp->addItem(QStringLiteral("All"));
    for (const auto& country : countries) {
        if (!country) continue;
        const QString code = QString::fromStdString(country->countryCode().value_or("")).toLower();
        m_countryPopUp->addItem(RNVImages::countryBadgeIcon(code),
                                QString::fromStdString(country->name().value_or("")));
        filter.countries().push_back(country);
    }
    // Runs after the list is filled; the country current afterwards decides which entry is shown.
    filter.initCountryWithValidCountries();
    int index = 0;
    if (auto current = filter.currentCountry()) {
        int found = m_countryPopUp->findText(QString::fromStdString(current->name().value_or("")), Qt::MatchExactly);
        if (found >= 0) index = found;
    }
    // Setting the index in code does not raise activated, so restoring the country neither changes
    // the filter nor sends a report.
    m_countryPopUp->setCurrentIndex(index);
}

void RNVTopView::countrySelected(const QString& title) {
    RNVFilterManager& filter = RNVFilterManager::sharedInstance();
    if (title == QStringLiteral("All")) {
        // A null country stands for all countries, as filterStateChanged reads it.
        filter.setCurrentCountry(nullptr);
    } else {
        // The pop-up's text is turned back into a country by name. A name not found leaves the
        // filter as it was, though the two reports below are sent regardless.
        size_t index = filter.indexOfCountryName(title.toStdString());
        if (index != RNVFilterManager::kNotFound && index < filter.countries().size())
            filter.setCurrentCountry(filter.countries()[index]);
    }
    RNVFeedbackManager::sendReportChangeCountry();
    RNVFeedbackManager::sendReportChangeCountry(title.toStdString());
}

// ---- search ----

void RNVTopView::searchEnded() {
    if (auto delegate = m_delegate.lock()) delegate->searchStringChangedTo(m_searchField->text());
}

void RNVTopView::resetSearch() {
    m_searchField->setText(QString());
    // setText does not raise textEdited, so the delegate has to be told here; otherwise it would
    // keep the old search.
    searchEnded();
}

// ---- settings ----

void RNVTopView::setRecordsFolderPressed() {
    if (!m_env.chooseFolder) return;
    auto folder = m_env.chooseFolder(window());
    if (folder && !folder->isEmpty()) RNMDefaults::setDefaultRecordsPath(folder->toStdString());
}

void RNVTopView::splitIfPossible() {
    // The stored value is flipped, not the tick, which is then set to match.
    bool split = !RNMDefaults::defaultShouldSplitRecords();
    RNMDefaults::setDefaultShouldSplitRecords(split);
    m_splitIfPossibleButton->setChecked(split);
}

void RNVTopView::showRecords() {
    auto folder = DirectoryLocations::recordDirectory();
    if (!folder || !m_env.openFolder) return;
    m_env.openFolder(QString::fromStdString(*folder));
}

void RNVTopView::sendFeedback() { m_env.urlOpener->open(feedbackMailUrl(m_env.links.supportAddress)); }

void RNVTopView::openLink(const QString& link) {
    if (link.isEmpty()) return;
    if (!m_env.urlOpener->open(QUrl(link, QUrl::StrictMode)))
        platform::Log::warning("Top view: the link could not be opened");
}

void RNVTopView::openWebsite() { openLink(m_env.links.website); }
void RNVTopView::getQuorvelForiPhoneiPad() { openLink(m_env.links.phoneAndTablet); }
void RNVTopView::getMoreMacApps() { openLink(m_env.links.moreApps); }

void RNVTopView::startupStateChanged() {
    RNVAutoStartupManager& manager = RNVAutoStartupManager::sharedInstance();
    manager.setStartAtLogin(!manager.startAtLogin());
    // Read back from the manager, so the tick shows what took effect even if the switch failed.
    // The helper called below then finds the state already as wanted and writes nothing: after
    // switching on, addAppAsLoginItem sees startAtLogin true.
    updateStartupCheckbox();
    if (m_startupButton->isChecked())
        addAppAsLoginItem();
    else
        deleteAppFromLoginItem();
}

// The login items and the launch-at-login switch are one autostart entry here.
void RNVTopView::addAppAsLoginItem() {
    RNVAutoStartupManager& manager = RNVAutoStartupManager::sharedInstance();
    if (!manager.startAtLogin()) manager.setStartAtLogin(true);
}

void RNVTopView::deleteAppFromLoginItem() {
    RNVAutoStartupManager& manager = RNVAutoStartupManager::sharedInstance();
    if (manager.startAtLogin()) manager.setStartAtLogin(false);
}

void RNVTopView::updateStartupCheckbox() {
    m_startupButton->setChecked(RNVAutoStartupManager::sharedInstance().startAtLogin());
}

void RNVTopView::setSoftwareUpdater(std::weak_ptr<RNVSoftwareUpdaterProtocol> updater) {
    m_softwareUpdater = std::move(updater);
    // The updater arrives after construction; until then the tick is off, since there is nothing
    // to ask.
    updateCheckForUpdatesAutomaticallyMenuItem();
}

void RNVTopView::checkForUpdatesAutomaticallyChanged() {
    if (auto updater = m_softwareUpdater.lock())
        updater->setAutomaticallyChecksForUpdates(!updater->automaticallyChecksForUpdates());
    // Runs without an updater too: Qt has flipped the tick on the click, and this takes it back.
    updateCheckForUpdatesAutomaticallyMenuItem();
}

void RNVTopView::checkForUpdatesClicked() {
    if (auto updater = m_softwareUpdater.lock()) updater->checkForUpdatesFrom(this);
}

void RNVTopView::updateCheckForUpdatesAutomaticallyMenuItem() {
    auto updater = m_softwareUpdater.lock();
    m_checkForUpdatesAutomatically->setChecked(updater && updater->automaticallyChecksForUpdates());
}

// ---- feedback mail ----

QString RNVTopView::emailBody() {
    return QStringLiteral("Version: %1 - OSX %2; %3 \nCountry: %4\n\nWrite your message here:\n")
        .arg(QStringLiteral(QUORVEL_APP_VERSION), QString::fromStdString(RNVDeviceInfo::OSVersion()),
             QString::fromStdString(RNVDeviceInfo::hardwareModel()),
             QString::fromStdString(RNVDeviceInfo::currentLocale()));
}

QUrl RNVTopView::feedbackMailUrl(const QString& supportAddress) {
    // Every part escaped whole: no text of an address, a version or a locale can add fields.
    const QString subject = QStringLiteral("%1 Feedback").arg(RNVConstants::appName());
    // The "@" is exempt from escaping so that the address keeps its form; in the other parts an
    // ampersand becomes %26 and a line break %0A, and neither ends the field.
    QByteArray text = "mailto:" + QUrl::toPercentEncoding(supportAddress, "@") + "?SUBJECT=" +
                      QUrl::toPercentEncoding(subject) + "&BODY=" + QUrl::toPercentEncoding(emailBody());
    // fromEncoded takes the text as already escaped, so the escapes are not escaped again.
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

// ---- output devices ----

std::vector<QWidgetAction*> RNVTopView::deviceItems() const {
    std::vector<QWidgetAction*> items;
    // Includes the "Default Output" entry, which carries the same tag as the devices.
    for (QAction* action : m_settingsMenu->actions())
        if (topViewTagOf(action) == kDeviceItemTag)
            if (auto* item = qobject_cast<QWidgetAction*>(action)) items.push_back(item);
    return items;
}

QCheckBox* RNVTopView::deviceCheckOf(const QWidgetAction* item) {
    QWidget* view = item->defaultWidget();
    // Looked up by the object name that makeDeviceItemView gives; null when the item has no view.
    return view ? view->findChild<QCheckBox*>(QStringLiteral("deviceCheck")) : nullptr;
}

QSlider* RNVTopView::deviceSliderOf(const QWidgetAction* item) {
    QWidget* view = item->defaultWidget();
    return view ? view->findChild<QSlider*>(QStringLiteral("deviceSlider")) : nullptr;
}

QWidget* RNVTopView::makeDeviceItemView(const QString& title, qint64 tag, bool checked) {
    // Created without a parent: the QWidgetAction owns it once setDefaultWidget is called, and
    // deleting the item deletes the row.
    auto* view = new QWidget;
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(16, 2, 12, 2);
    auto* check = new QCheckBox(title, view);
    check->setObjectName(QStringLiteral("deviceCheck"));
    check->setProperty(kTopViewTagProperty, tag);
    check->setChecked(checked);
    auto* slider = new QSlider(Qt::Horizontal, view);
    slider->setObjectName(QStringLiteral("deviceSlider"));
    slider->setRange(0, kTopViewSliderSteps);
    // Full volume until menuWillOpen puts in the device's own reading.
    slider->setValue(kTopViewSliderDesignValue);
    slider->setFixedWidth(110);
    row->addWidget(check, 1);
    row->addWidget(slider);
    // clicked and not toggled: deviceMenuItemClicked sets these ticks in code, which would
    // otherwise call it again.
    connect(check, &QCheckBox::clicked, this, [this, check] { deviceMenuItemClicked(check); });
    return view;
}

namespace {

// The listed device the menu ticks when a device (not the default output) is chosen: the one the
// sound plays on, else the chosen one, else where the next start plays.
std::optional<RNV::AudioDeviceID> topViewTickedDevice(const std::vector<RNV::RNVRemoteOutputDevice>& devices) {
    // With devices 3 and 5 listed: if 7 was chosen but 5 is playing, 5 is ticked; if both are
    // playing and 5 was chosen, 5 again. If nothing plays, a chosen 3 is ticked, and a chosen 7
    // gives the default device.
    const RNV::AudioDeviceID chosen = RNV::RNVAudioSettingsManager::getInstance()->getOutputDevice();
    auto listed = [&](RNV::AudioDeviceID id) {
        return std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.getDeviceID() == id; });
    };
    // Where the sound plays, which is not the chosen device while that one is away.
    auto playing = RNV::GetPlayingOutputDevices();
    // A playing device without a menu entry could not be ticked, so it is left out.
    std::erase_if(playing, [&](RNV::AudioDeviceID id) { return !listed(id); });
    if (!playing.empty())
        return std::find(playing.begin(), playing.end(), chosen) != playing.end() ? chosen : playing.front();
    if (listed(chosen)) return chosen;
    // Nothing plays and the chosen device is away: the next start plays on the default one.
    return RNV::GetDefaultOutputDevice();
}

}  // namespace

void RNVTopView::menuWillOpen() {
    // The loop runs over a copy of the list, so entries can be removed on the way. Removal takes
    // effect at once, while deleteLater puts off the deletion until control is back in the event
    // loop.
    for (QAction* action : m_settingsMenu->actions()) {
        if (topViewTagOf(action) == kDeviceItemTag) {
            m_settingsMenu->removeAction(action);
            action->deleteLater();
        }
    }
    // Read again after the removal, so that the marker's index no longer counts the old device
    // entries.
    QList<QAction*> actions = m_settingsMenu->actions();
    int markerIndex = 0;
    for (int i = 0; i < actions.size(); ++i)
        if (topViewTagOf(actions[i]) == kDeviceMarkerTag) markerIndex = i;

    auto insertAt = [this](int index, QAction* action) {
        QList<QAction*> now = m_settingsMenu->actions();
        // A null action as the target makes insertAction append.
        m_settingsMenu->insertAction(index < now.size() ? now[index] : nullptr, action);
    };
    // Return on the item, or a click beside its check button, triggers the item itself: the same
    // choice as the check button.
    auto chooseOnTrigger = [this](QWidgetAction* item) {
        // The check button belongs to the item's view and lives as long as the item, so the
        // captured pointer stays valid.
        QCheckBox* check = deviceCheckOf(item);
        connect(item, &QAction::triggered, this, [this, check] { deviceMenuItemClicked(check); });
    };

    auto devices = RNV::GetAllOutputDevices();
    auto audio = RNV::RNVAudioSettingsManager::getInstance();
    const bool usesDefault = audio->usesDefaultOutputDevice();
    // Empty while the output follows the default; the comparison with an ID is then false for each
    // device and none is ticked.
    const std::optional<RNV::AudioDeviceID> ticked = usesDefault ? std::nullopt : topViewTickedDevice(devices);

    auto* defaultItem = new QWidgetAction(m_settingsMenu);
    defaultItem->setProperty(kTopViewTagProperty, kDeviceItemTag);
    defaultItem->setText(QStringLiteral("Default Output"));
    defaultItem->setCheckable(true);
    defaultItem->setChecked(usesDefault);
    defaultItem->setDefaultWidget(makeDeviceItemView(QStringLiteral("Default Output"), kDefaultOutputTag, usesDefault));
    // The row is built like the others, but no device is tied to this slider.
    deviceSliderOf(defaultItem)->setVisible(false);
    chooseOnTrigger(defaultItem);
    insertAt(markerIndex, defaultItem);

    for (size_t i = 0; i < devices.size(); ++i) {
        const auto& device = devices[i];
        const RNV::AudioDeviceID id = device.getDeviceID();
        std::string name;
        // A device whose name cannot be read is still listed, with an empty title.
        if (!device.getName(name)) name.clear();
        const QString title = QString::fromStdString(name);
        const bool on = ticked == id;

        auto* item = new QWidgetAction(m_settingsMenu);
        item->setProperty(kTopViewTagProperty, kDeviceItemTag);
        item->setText(title);
        item->setData(QVariant::fromValue<qulonglong>(id));
        item->setCheckable(true);
        item->setChecked(on);
        item->setDefaultWidget(makeDeviceItemView(title, static_cast<qint64>(id), on));
        QSlider* slider = deviceSliderOf(item);
        slider->setProperty(kTopViewTagProperty, static_cast<qint64>(id));
        const float volume = device.getVolume();
        // A volume of 0.25 becomes 250. A reading outside 0 to 1 leaves the slider at 1000. The
        // value is set before the signal is connected, or opening the menu would write it back to
        // the device.
        if (volume >= 0.0f && volume <= 1.0f) slider->setValue(qRound(volume * kTopViewSliderSteps));
        slider->setTracking(true);
        connect(slider, &QSlider::valueChanged, this, [this, slider] { deviceVolumeSliderChanged(slider); });
        chooseOnTrigger(item);
        // In the menu as built the marker is at index 5: the default entry goes to 5 and pushes it
        // to 6, the first device goes to 6, the second to 7, so they keep their order and stay
        // before the marker.
        insertAt(markerIndex + 1 + static_cast<int>(i), item);
    }
    m_deviceMarker->setVisible(!devices.empty());
}

void RNVTopView::deviceMenuItemClicked(QObject* sender) {
    const qint64 chosen = topViewTagOf(sender);
    // Qt has toggled the clicked button by itself, so choosing the one already ticked would clear
    // it. Going through the entries ticks the chosen one again and clears the others.
    for (QWidgetAction* item : deviceItems()) {
        QCheckBox* check = deviceCheckOf(item);
        if (!check) continue;
        const qint64 tag = topViewTagOf(check);
        const bool on = tag == kDefaultOutputTag ? chosen == kDefaultOutputTag : tag == chosen;
        check->setChecked(on);
        item->setChecked(on);
    }

    auto audio = RNV::RNVAudioSettingsManager::getInstance();
    if (chosen == kDefaultOutputTag) {
        // Choosing the default again changes nothing and does not interrupt the sound.
        if (audio->usesDefaultOutputDevice()) return;
        audio->useDefaultOutputDevice();
        RNMDefaults::setUserSelectedDefaultOutput(true);
    } else {
        // Asked before setOutputDevice, because the restart below depends on the mode in force
        // until now.
        const bool usedDefault = audio->usesDefaultOutputDevice();
        const auto device = static_cast<RNV::AudioDeviceID>(chosen);
        audio->setOutputDevice(device);
        RNMDefaults::setUserSelectedOutputDevice(device);
        // Between two devices the output moves by itself.
        if (!usedDefault) return;
    }

    const int status = m_env.currentPlayerStatus();
    auto player = m_playerDelegate.lock();
    // The restart is two presses of play, kRestartDelayMilliseconds apart. The delegate is held
    // weakly in between, so if it is gone by then the second press is dropped.
    if ((status == 100 || status == 200 || status == 1) && player) {
        player->playPressed();
        std::weak_ptr<RNVplayerViewDelegate> weak = m_playerDelegate;
        m_env.after(kRestartDelayMilliseconds, [weak] {
            if (auto again = weak.lock()) again->playPressed();
        });
    }
}

void RNVTopView::deviceVolumeSliderChanged(QObject* sender) {
    auto* slider = qobject_cast<QSlider*>(sender);
    if (!slider) return;
    // The device is addressed afresh by the ID on the slider, so no device object has to outlive
    // menuWillOpen. A slider value of 500 is sent as 0.5, and tracking sends each step of a drag.
    RNV::RNVRemoteOutputDevice device(static_cast<RNV::AudioDeviceID>(topViewTagOf(slider)));
    device.setVolume(static_cast<float>(slider->value()) / kTopViewSliderSteps);
}
