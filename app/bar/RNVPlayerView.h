#pragma once

#include "platform/net/HttpEngine.h"
#include "services/RNVDataCellProtocol.h"

#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRect>
#include <QSlider>
#include <QVariantAnimation>
#include <QWidget>

#include <atomic>
#include <memory>

class RNVImageView;
class RNVSpinner;
class QWidgetAction;

// The panel's side of the player bar's buttons.
class RNVplayerViewDelegate {
public:
    virtual ~RNVplayerViewDelegate() = default;
    virtual void playPressed() = 0;
    virtual void recordPressed() = 0;
};

// The volume slider of the bar's menu: 0 to 100; the mouse wheel moves it one step per notch.
class RNVVolumeSlider : public QSlider {
    Q_OBJECT
public:
    explicit RNVVolumeSlider(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    int m_wheelRemainder = 0;
};

// The red recording dot; it pulses between two sizes while recording.
class RNVRecordCenter : public QWidget {
    Q_OBJECT
public:
    explicit RNVRecordCenter(QWidget* parent = nullptr);
    void startRecordAnimation();
    void stopRecordAnimation();
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }
    // How far the dot is inset from the bounds now: 10 at rest, down to 7 at the pulse's peak.
    double inset() const { return m_inset; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation m_animation;
    double m_inset = 10;
};

// The bar at the bottom of the panel: the playing row's picture and name, the status line with its
// spinner, play/stop, record and the volume control. It stores the volume itself (preferences and
// the audio settings manager); the buttons are reported to the delegate. Tab reaches play/stop,
// record and volume; Space presses them, and the arrows on volume move it.
//
// Threads: the main thread only (updateStatusMessage may be called from any thread).
class RNVPlayerView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 478;
    static constexpr int kHeight = 75;

    explicit RNVPlayerView(QWidget* parent = nullptr);
    ~RNVPlayerView() override;

    std::shared_ptr<RNVplayerViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<RNVplayerViewDelegate> d) { m_delegate = std::move(d); }

    void updateVolumeIconForValue(double value);
    void valueChanged();
    void updateCurrentPlayingCell(const std::shared_ptr<RNVDataCellProtocol>& row);
    void updateStatusMessage(const QString& text);
    // `lead` followed by `tail` (a folder) cut at its left to fit the line, with a tool tip that
    // stays until the next status text.
    void updateStatusMessage(const QString& lead, const QString& tail, const QString& toolTip);
    void hideStatusMessage();
    void showProgressIndicator();
    void hideProgressIndicator();
    void updateToPlayButton();
    void updateToStopButton();
    void enablePlay();
    void disablePlay();
    void enableRecord();
    void disableRecord();
    void startRecordAnimation();
    void stopRecordAnimation();
    // The record button looks failed, with the message as its tool tip and accessible description,
    // until clearRecordingFailure: the status line beside it goes on with the titles.
    void showRecordingFailure(const QString& message);
    void clearRecordingFailure();
    bool showsRecordingFailure() const { return !m_recordingFailure.isEmpty(); }
    const QString& recordButtonImageName() const { return m_recordImageName; }

    // The picture named for the volume level (0 to 100).
    static QString volumeIconName(double value);

    RNVImageView* radioImage() const { return m_radioImage; }
    QLabel* radioName() const { return m_radioName; }
    // The name as given (the label may show it shortened).
    const QString& radioNameText() const { return m_radioNameText; }
    QLabel* radioStatus() const { return m_radioStatus; }
    QPushButton* playButton() const { return m_playButton; }
    RNVSpinner* progressIndicator() const { return m_progressIndicator; }
    RNVVolumeSlider* volumeSlider() const { return m_volumeSlider; }
    QMenu* volumeMenu() const { return m_volumeMenu; }
    // Opens the volume menu (click, Space); the arrows change the volume while it has the focus.
    QPushButton* volumeIcon() const { return m_volumeIcon; }
    const QString& volumeIconImageName() const { return m_volumeIconName; }
    RNVRecordCenter* recordCenter() const { return m_recordCenter; }
    QPushButton* recordButton() const { return m_recordButton; }
    std::shared_ptr<RNVDataCellProtocol> playingCell() const { return m_playingCell.lock(); }
    const QString& playButtonImageName() const { return m_playImageName; }
    QRect originalMessageFrame() const { return m_originalMessageFrame; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setPlayImage(const QString& name);
    void setRecordImage(const QString& name);
    // Sets the status line (and its tool tip) on the main queue; an empty text is ignored.
    void showStatus(const QString& text, const QString& toolTip, const QString& tail = {});

    std::weak_ptr<RNVplayerViewDelegate> m_delegate;
    RNVImageView* m_radioImage;
    QLabel* m_radioName;
    QString m_radioNameText;
    QLabel* m_radioStatus;
    QPushButton* m_playButton;
    RNVSpinner* m_progressIndicator;
    QWidgetAction* m_volumeMenuItem;
    RNVVolumeSlider* m_volumeSlider;
    QMenu* m_volumeMenu;
    QPushButton* m_volumeIcon;
    QString m_volumeIconName;
    RNVRecordCenter* m_recordCenter;
    QPushButton* m_recordButton;
    std::weak_ptr<RNVDataCellProtocol> m_playingCell;
    QRect m_originalMessageFrame;
    QString m_playImageName;
    QString m_recordImageName;
    QString m_recordingFailure;
    // Ends picture fetches and queued status texts that arrive after the bar is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    platform::HttpRequest m_pictureRequest;
    // Raised by hideStatusMessage: a text queued before the status was cleared is dropped.
    std::atomic<uint64_t> m_statusGeneration{0};
};
