/*
 * Sets up the panel's widgets: a frameless tool window and a container that accept the focus, and
 * a self-filling background.
 */
#include "app/RNVPanel.h"

RNVPanel::RNVPanel(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setFocusPolicy(Qt::StrongFocus);
}

RNVPanelContainerView::RNVPanelContainerView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

RNVPanelBackgroundView::RNVPanelBackgroundView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
}
