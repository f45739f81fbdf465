/*
 * Builds the two cards that can cover the panel from shared helpers for labels, layout and
 * painting. Each widget paints its own dimming and card, while its layout keeps the controls
 * inside that card by matching margins. The buttons are only created here: the window controller
 * connects them through the accessors, and it also sizes, fades and shows both widgets.
 */
#include "app/panel/RNVPanelOverlays.h"

#include "app/look/RNVColors.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel* overlayLabel(QWidget* parent, int pointSize, bool bold) {
    auto* label = new QLabel(parent);
    // With Qt's default format a text containing tags would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// A dimmed panel behind a white card in the middle.
void paintOverlayCard(QWidget* widget) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(widget->rect(), QColor(0, 0, 0, 150));
    // A widget of 480 by 600 gets a card of 408 by 380.
    const QRect card = widget->rect().adjusted(36, 110, -36, -110);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(card, 8, 8);
}

QVBoxLayout* cardLayout(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    // Each margin is the card's inset plus 20 (56 against 36, 130 against 110), so the two sets of
    // numbers must change together.
    layout->setContentsMargins(56, 130, 56, 130);
    layout->setSpacing(12);
    return layout;
}
}  // namespace

// The labels and buttons start without text; the window controller fills them each time before it
// shows the pop-up.
RNVAdMessageView::RNVAdMessageView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("adMessagePanel"));
    auto* layout = cardLayout(this);
    m_title = overlayLabel(this, 17, true);
    m_message = overlayLabel(this, 12, false);
    m_timePlayed = overlayLabel(this, 11, false);
    QPalette grey = m_timePlayed->palette();
    grey.setColor(QPalette::WindowText, RNVColors::primaryGray());
    m_timePlayed->setPalette(grey);
    m_action = new QPushButton(this);
    m_action->setDefault(true);
    m_cancel = new QPushButton(this);
    m_cancel->setFlat(true);
    // This stretch and the one at the end share the spare height, which centres the controls in
    // the card.
    layout->addStretch();
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    layout->addWidget(m_timePlayed);
    layout->addSpacing(8);
    layout->addWidget(m_action);
    layout->addWidget(m_cancel);
    layout->addStretch();
}

void RNVAdMessageView::paintEvent(QPaintEvent*) { paintOverlayCard(this); }

RNVStartupView::RNVStartupView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("startupPanel"));
    auto* layout = cardLayout(this);
    auto* title = overlayLabel(this, 17, true);
    title->setText(tr("Welcome to Quorvel"));
    auto* text = overlayLabel(this, 12, false);
    text->setText(tr("Start Quorvel when you log in, so your radio is always one click away in the tray."));
    m_startup = new QPushButton(tr("Start at login"), this);
    m_startup->setDefault(true);
    m_later = new QPushButton(tr("Configure later"), this);
    m_later->setFlat(true);
    layout->addStretch();
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addSpacing(8);
    layout->addWidget(m_startup);
    layout->addWidget(m_later);
    layout->addStretch();
}

void RNVStartupView::paintEvent(QPaintEvent*) { paintOverlayCard(this); }
