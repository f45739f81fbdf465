#include "app/panel/RNVPanel.h"

// Above other windows, as a pop-up menu is: the panel hangs off the item over whatever is open.
RNVPanel::RNVPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setFocusPolicy(Qt::StrongFocus);
}

RNVPanelContainerView::RNVPanelContainerView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

RNVPanelBackgroundView::RNVPanelBackgroundView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
}
