/*
 * Draws the player bar and keeps its widgets in step with playback. Button presses go out through
 * a weakly held delegate, while the volume is handled here: a slider change runs through
 * valueChanged, which redraws the icon, stores the level and applies it to the audio settings
 * manager. Pictures and status texts arrive later than they were asked for, so their callbacks
 * first check m_alive and then whether their row or status generation is still current. The
 * constructor places the children at fixed positions and loads the stored volume.
 */
#include "app/bar/RNVPlayerView.h"

#include "app/look/RNVColors.h"
#include "app/look/RNVConstants.h"
#include "app/look/RNVFade.h"
#include "app/look/RNVFlatButton.h"
#include "app/look/RNVImageView.h"
#include "app/look/RNVImages.h"
#include "app/look/RNVSpinner.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/qt/ImageViewFetch.h"
#include "player/audio/RNVAudioSettingsManager.h"
#include "services/settings/RNMDefaults.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace {
QIcon playerIcon(const char* name, QSize size) {
    return QIcon(QPixmap::fromImage(RNVImages::named(QString::fromLatin1(name), size * 2)));
}

void playerLabelColour(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Reached with Tab (with the ring), not focused by a click, which leaves the focus where the
// keyboard was.
QPushButton* playerButton(QWidget* parent, const QString& name) {
    auto* button = new RNVFlatButton(QString(), parent);
    button->setBox(Qt::transparent, 8);
    button->setFocusPolicy(Qt::TabFocus);
    button->setAccessibleName(name);
    return button;
}
}  // namespace

// Volume slider -------------------------------------------------------------------------------

RNVVolumeSlider::RNVVolumeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 100);
    // An arrow press moves it by a step one can hear.
    setSingleStep(5);
    setAccessibleName(QStringLiteral("Volume"));
    setFixedSize(150, 28);
}

void RNVVolumeSlider::wheelEvent(QWheelEvent* event) {
    // One step per notch (120 units), partial notches of smooth wheels added up.
    m_wheelRemainder += event->angleDelta().y();
    // The division cuts toward zero, so both directions behave alike: deltas of 50, 50 and 50 give
    // 0, 0 and 1 step with 30 left over, and -150 gives -1 with -30 left. setValue keeps the
    // result within 0 to 100.
    const int steps = m_wheelRemainder / 120;
    m_wheelRemainder -= steps * 120;
    if (steps) setValue(value() + steps);
    event->accept();
}

// Record indicator ----------------------------------------------------------------------------

RNVRecordCenter::RNVRecordCenter(QWidget* parent) : QWidget(parent) {
    // The dot lies over the record button at the same position; without this attribute it would
    // swallow the clicks meant for the button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // One loop goes out and back: the dot shrinks its inset from 10 to 7 and returns, 0.5 s each way.
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(1000);
    m_animation.setLoopCount(-1);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double p = value.toDouble();
        // Folds the progress so that it rises to 1 at half time and falls again: p = 0.25 and p =
        // 0.75 both give 0.5, which the easing leaves at 0.5, and the inset becomes 8.5; p = 0.5
        // gives the peak, 7.
        const double there = p < 0.5 ? p * 2 : 2 - p * 2;
        m_inset = 10 - 3 * QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(there);
        update();
    });
}

void RNVRecordCenter::startRecordAnimation() {
    // An endless pulse has no end value to jump to, so it keeps its own pace in tests too.
    if (!isAnimating()) m_animation.start();
}

void RNVRecordCenter::stopRecordAnimation() {
    m_animation.stop();
    // Stopping leaves the last animated value in place, so the inset is put back to its rest value
    // here; otherwise the dot would freeze in mid-pulse.
    m_inset = 10;
    update();
}

void RNVRecordCenter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(RNVColors::colorWithCalibratedRed(144, 54, 54));
    painter.drawEllipse(QRectF(rect()).adjusted(m_inset, m_inset, -m_inset, -m_inset));
}

// Player bar ----------------------------------------------------------------------------------

RNVPlayerView::RNVPlayerView(QWidget* parent)
    : QWidget(parent),
      m_radioImage(new RNVImageView(this)),
      m_radioName(new QLabel(this)),
      m_radioStatus(new QLabel(this)),
      m_playButton(playerButton(this, QStringLiteral("Play"))),
      m_progressIndicator(new RNVSpinner(this)),
      m_volumeMenuItem(nullptr),
      m_volumeSlider(new RNVVolumeSlider),
      m_volumeMenu(new QMenu(this)),
      m_volumeIcon(nullptr),
      m_recordCenter(nullptr),
      m_recordButton(playerButton(this, QStringLiteral("Record"))) {
    resize(kWidth, kHeight);
    m_recordCenter = new RNVRecordCenter(this);

    m_radioImage->setGeometry(22, 10, 55, 55);
    m_radioImage->setImage(RNVImages::named(QStringLiteral("DefaultRadioIcon"), {110, 110}));
    // Names and status texts are handed in from outside the bar; as plain text, markup in them is
    // shown as written and not interpreted.
    for (QLabel* label : {m_radioName, m_radioStatus}) label->setTextFormat(Qt::PlainText);
    QFont nameFont = RNVConstants::defaultFont(15);
    nameFont.setBold(true);
    m_radioName->setFont(nameFont);
    playerLabelColour(m_radioName, RNVColors::unselectedGray());
    m_radioStatus->setFont(RNVConstants::defaultFont(12));
    playerLabelColour(m_radioStatus, RNVColors::primaryGray());
    m_progressIndicator->setColor(RNVColors::primaryGray());
    m_progressIndicator->setGeometry(99, 41, 16, 16);
    m_progressIndicator->hide();

    // The slider lives in the volume icon's menu.
    m_volumeMenuItem = new QWidgetAction(m_volumeMenu);
    // The action takes ownership of the slider, which was created without a parent.
    m_volumeMenuItem->setDefaultWidget(m_volumeSlider);
    m_volumeMenu->addAction(m_volumeMenuItem);
    connect(m_volumeSlider, &QSlider::valueChanged, this, [this] { valueChanged(); });
    // After play and record in the Tab order.
    m_volumeIcon = playerButton(this, QStringLiteral("Volume"));
    m_volumeIcon->setGeometry(434, 23, 30, 30);
    m_volumeIcon->setIconSize({22, 22});
    // Lets eventFilter see the arrow keys, which then change the volume without the menu being
    // open.
    m_volumeIcon->installEventFilter(this);
    connect(m_volumeIcon, &QPushButton::clicked, this, [this] {
        // popup returns at once, so the two calls below run while the menu is open; exec would
        // hold them back until it had closed.
        m_volumeMenu->popup(m_volumeIcon->mapToGlobal(QPoint(4, m_volumeIcon->height() - 4)));
        // The slider takes the keys while the menu is open.
        m_volumeMenu->setActiveAction(m_volumeMenuItem);
        m_volumeSlider->setFocus(Qt::PopupFocusReason);
    });

    connect(m_playButton, &QPushButton::clicked, this, [this] {
        if (auto d = delegate()) d->playPressed();
    });
    connect(m_recordButton, &QPushButton::clicked, this, [this] {
        if (auto d = delegate()) d->recordPressed();
    });
    setRecordImage(QStringLiteral("RecordRing"));
    m_recordButton->setIconSize({30, 30});
    m_playButton->setIconSize({30, 30});

    // The status line's place as designed; the spinner's absence moves it left.
    m_originalMessageFrame = QRect(119, 39, 224, 20);
    m_radioStatus->setGeometry(m_originalMessageFrame);

    const float volume = RNMDefaults::defaultVolume();
    RNV::RNVAudioSettingsManager::getInstance()->setVolume(volume);
    // Rounded, not cut: a stored 0.29 is slightly less than that as a float, and a plain cast
    // would put the slider at 28 instead of 29.
    const int sliderValue = static_cast<int>(std::lround(volume * 100.0));
    updateVolumeIconForValue(volume * 100.0);
    {
        // Showing the stored value must not write it back.
        QSignalBlocker quiet(m_volumeSlider);
        m_volumeSlider->setValue(sliderValue);
    }
    updateToPlayButton();

    m_radioName->setGeometry(98, 17, 246, 27);
    m_radioStatus->setGeometry(119, 39, 224, 20);
    m_playButton->setGeometry(347, 23, 30, 32);
    m_recordButton->setGeometry(386, 23, 30, 32);
    m_recordCenter->setGeometry(386, 23, 30, 30);
    m_recordButton->show();
    m_recordCenter->show();
    m_recordCenter->raise();
}

RNVPlayerView::~RNVPlayerView() {
    // Callbacks still on their way hold a weak pointer to m_alive; dropping it here makes them
    // return before they touch the destroyed bar.
    m_pictureRequest.cancel();
    m_alive.reset();
}

QString RNVPlayerView::volumeIconName(double value) {
    // Each limit belongs to the upper level: 4 gives VolumeMuted, 5 and 29 give VolumeMin, 30
    // gives VolumeMid and 80 gives VolumeMax.
    if (value < 5) return QStringLiteral("VolumeMuted");
    if (value < 30) return QStringLiteral("VolumeMin");
    if (value < 80) return QStringLiteral("VolumeMid");
    return QStringLiteral("VolumeMax");
}

void RNVPlayerView::updateVolumeIconForValue(double value) {
    m_volumeIconName = volumeIconName(value);
    m_volumeIcon->setIcon(QIcon(QPixmap::fromImage(RNVImages::named(m_volumeIconName, {44, 44}))));
    m_volumeIcon->setAccessibleDescription(QStringLiteral("%1 %").arg(std::lround(value)));
}

void RNVPlayerView::valueChanged() {
    // Runs on each change of the slider, whether by wheel, arrows or drag. A value of 35 is stored
    // and applied as 0.35.
    const int value = m_volumeSlider->value();
    updateVolumeIconForValue(value);
    const float volume = static_cast<float>(value) / 100.0f;
    RNMDefaults::setDefaultVolume(volume);
    RNV::RNVAudioSettingsManager::getInstance()->setVolume(volume);
}

void RNVPlayerView::updateCurrentPlayingCell(const std::shared_ptr<RNVDataCellProtocol>& row) {
    if (!row) return;
    // An ID of 0 counts as no identity, so such rows are taken as new each time. An expired
    // earlier row also fails the test, and the same ID then loads name and picture again.
    if (auto shown = m_playingCell.lock(); shown && shown->cellID() != 0 && shown->cellID() == row->cellID()) return;
    m_playingCell = row;
    m_radioNameText = QString::fromStdString(row->displayName().value_or(""));
    m_radioName->setText(m_radioName->fontMetrics().elidedText(m_radioNameText, Qt::ElideRight, m_radioName->width()));
    update();

    m_pictureRequest.cancel();
    m_radioImage->setImage(RNVImages::named(QStringLiteral("DefaultRadioIcon"), {110, 110}));
    std::weak_ptr<bool> alive = m_alive;
    // Rows are compared as objects, not by ID. If the row has been freed and no other has taken
    // its place, both sides lock to null and the picture is still shown.
    const auto wanted = std::weak_ptr<RNVDataCellProtocol>(row);
    m_pictureRequest = platform::ImageViewFetch::fetch(
        QString::fromStdString(row->displayImageURL().value_or("")), [this, alive, wanted](const QImage& image) {
            // Only the picture of the row still shown replaces the placeholder.
            if (!alive.lock() || image.isNull() || wanted.lock() != m_playingCell.lock()) return;
            m_radioImage->setImage(image);
        });
}

void RNVPlayerView::updateStatusMessage(const QString& text) { showStatus(text, QString()); }

void RNVPlayerView::updateStatusMessage(const QString& lead, const QString& tail, const QString& toolTip) {
    showStatus(lead, toolTip, tail);
}

void RNVPlayerView::showStatus(const QString& text, const QString& toolTip, const QString& tail) {
    if (text.isEmpty()) return;
    std::weak_ptr<bool> alive = m_alive;
    // Taken when the text is queued and compared when it runs: a text queued at generation 4 is
    // dropped if hideStatusMessage has raised it to 5 meanwhile.
    const uint64_t generation = m_statusGeneration;
    platform::MainQueue::async([this, alive, text, toolTip, tail, generation] {
        if (!alive.lock() || generation != m_statusGeneration) return;
        const QFontMetrics metrics = m_radioStatus->fontMetrics();
        const int room = m_radioStatus->width() - metrics.horizontalAdvance(text);
        m_radioStatus->setText(tail.isEmpty() ? text
                                              : text + metrics.elidedText(tail, Qt::ElideLeft, std::max(room, 0)));
        // Set with each text, so a plain status, which passes an empty tip, removes the tip of the
        // one before.
        m_radioStatus->setToolTip(toolTip);
    });
}

void RNVPlayerView::hideStatusMessage() {
    ++m_statusGeneration;
    m_radioStatus->clear();
    m_radioStatus->setToolTip(QString());
    hideProgressIndicator();
}

void RNVPlayerView::showProgressIndicator() {
    m_progressIndicator->show();
    // Moves the text back to x = 119, clear of the spinner, which takes up 16 pixels from x = 99.
    m_radioStatus->setGeometry(m_originalMessageFrame);
    m_progressIndicator->startAnimation();
}

void RNVPlayerView::hideProgressIndicator() {
    QRect frame = m_radioStatus->geometry();
    // moveLeft shifts the frame from x = 119 to 99 and keeps its width, so the room for a
    // shortened text does not change. Repeating the call moves nothing further.
    frame.moveLeft(m_progressIndicator->geometry().left());
    m_radioStatus->setGeometry(frame);
    m_progressIndicator->hide();
}

void RNVPlayerView::setPlayImage(const QString& name) {
    m_playImageName = name;
    m_playButton->setIcon(QIcon(QPixmap::fromImage(RNVImages::named(name, {60, 60}))));
}

void RNVPlayerView::updateToPlayButton() {
    setPlayImage(QStringLiteral("PlayNormal"));
    m_playButton->setAccessibleName(QStringLiteral("Play"));
}

void RNVPlayerView::updateToStopButton() {
    setPlayImage(QStringLiteral("StopNormal"));
    m_playButton->setAccessibleName(QStringLiteral("Stop"));
}

void RNVPlayerView::enablePlay() {
    m_playButton->setEnabled(true);
    RNVFade::setAlpha(m_playButton, 1);
}

void RNVPlayerView::disablePlay() {
    RNVFade::setAlpha(m_playButton, 0.2);
    // A disabled button emits no clicks, so playPressed is not sent to the delegate until
    // enablePlay.
    m_playButton->setEnabled(false);
}

void RNVPlayerView::enableRecord() {
    RNVFade::setAlpha(m_recordCenter, 1);
    RNVFade::setAlpha(m_recordButton, 1);
    m_recordButton->setEnabled(true);
}

void RNVPlayerView::disableRecord() {
    m_recordButton->setEnabled(false);
    RNVFade::setAlpha(m_recordCenter, 0.2);
    RNVFade::setAlpha(m_recordButton, 0.2);
}

void RNVPlayerView::startRecordAnimation() { m_recordCenter->startRecordAnimation(); }
void RNVPlayerView::stopRecordAnimation() { m_recordCenter->stopRecordAnimation(); }

void RNVPlayerView::setRecordImage(const QString& name) {
    m_recordImageName = name;
    m_recordButton->setIcon(playerIcon(name.toLatin1().constData(), {30, 30}));
}

void RNVPlayerView::showRecordingFailure(const QString& message) {
    // The stored message is also the failed flag: showsRecordingFailure and clearRecordingFailure
    // test whether it is empty, so an empty message needs the substitute text.
    m_recordingFailure = message.isEmpty() ? QStringLiteral("Recording stopped") : message;
    m_recordCenter->stopRecordAnimation();
    m_recordCenter->hide();
    setRecordImage(QStringLiteral("RecordFailed"));
    m_recordButton->setToolTip(m_recordingFailure);
    m_recordButton->setAccessibleDescription(m_recordingFailure);
}

void RNVPlayerView::clearRecordingFailure() {
    if (m_recordingFailure.isEmpty()) return;
    m_recordingFailure.clear();
    setRecordImage(QStringLiteral("RecordRing"));
    m_recordCenter->show();
    m_recordCenter->raise();
    m_recordButton->setToolTip(QString());
    m_recordButton->setAccessibleDescription(QString());
}

bool RNVPlayerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_volumeIcon && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Up:
            // Moves by the slider's single step of 5, stopping at 100, and the change is stored
            // through valueChanged. Returning true keeps the key from the button, where arrows
            // would move the focus.
            case Qt::Key_Right: m_volumeSlider->triggerAction(QAbstractSlider::SliderSingleStepAdd); return true;
            case Qt::Key_Down:
            case Qt::Key_Left: m_volumeSlider->triggerAction(QAbstractSlider::SliderSingleStepSub); return true;
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RNVPlayerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, RNVColors::gradientMin());
    gradient.setColorAt(1, RNVColors::gradientMax());
    painter.fillRect(rect(), gradient);
    painter.fillRect(QRect(0, 0, width(), 1), RNVColors::radioSelectedColor());
}
