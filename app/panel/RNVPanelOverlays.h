#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The conversion pop-up, drawn over the whole panel: title, message, the listening-time line and
// two buttons. Its texts come from the ad settings and are shown as plain text.
class RNVAdMessageView : public QWidget {
    Q_OBJECT
public:
    explicit RNVAdMessageView(QWidget* parent = nullptr);

    QLabel* adMessageTitle() const { return m_title; }
    QLabel* adMessageMessage() const { return m_message; }
    QLabel* adMessageTimePlayedText() const { return m_timePlayed; }
    QPushButton* adMessageActionButton() const { return m_action; }
    QPushButton* adMessageCancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_message;
    QLabel* m_timePlayed;
    QPushButton* m_action;
    QPushButton* m_cancel;
};

// The first-run window, drawn over the whole panel: start at login, or configure later.
class RNVStartupView : public QWidget {
    Q_OBJECT
public:
    explicit RNVStartupView(QWidget* parent = nullptr);

    QPushButton* startupButton() const { return m_startup; }
    QPushButton* configureLaterButton() const { return m_later; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* m_startup;
    QPushButton* m_later;
};
