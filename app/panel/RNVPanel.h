#pragma once

#include <QWidget>

// The drop-down panel's window: one frameless tool window that takes keyboard focus.
class RNVPanel : public QWidget {
    Q_OBJECT
public:
    explicit RNVPanel(QWidget* parent = nullptr);
    bool canBecomeKeyWindow() const { return true; }
};

// The panel's content container; takes the focus once the panel opens.
class RNVPanelContainerView : public QWidget {
    Q_OBJECT
public:
    explicit RNVPanelContainerView(QWidget* parent = nullptr);
};

// The panel's background; parent of the list overlays.
class RNVPanelBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit RNVPanelBackgroundView(QWidget* parent = nullptr);
};
