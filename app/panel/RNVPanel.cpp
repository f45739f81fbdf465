#include "app/panel/RNVPanel.h"

// Above other windows, as a pop-up menu is: the panel hangs off the item over whatever is open.
RNVPanel::RNVPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // Not a Tab stop: it shows no focus of its own.
    setFocusPolicy(Qt::ClickFocus);
}

RNVPanelContainerView::RNVPanelContainerView(QWidget* parent) : QWidget(parent) {
    // Holds the focus when the panel opens, unseen, so it is no Tab stop.
    setFocusPolicy(Qt::ClickFocus);
}

RNVPanelBackgroundView::RNVPanelBackgroundView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
}
