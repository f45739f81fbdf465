#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace platform {

// Where the program's status item lives on the desktop: a tray icon, or a small window where no
// tray exists. The host shows the item's view (a widget the program owns): the tray host renders it
// into its icon, the window host holds the widget itself. Both offer a context menu with "Open" and
// "Quit", because some trays only show menus.
//
// Threads: the application's (GUI) thread only.
class StatusItemHost : public QObject {
    Q_OBJECT
public:
    enum class Kind { Tray, Window };

    // The tray host when a system tray is available, else the window host.
    static std::unique_ptr<StatusItemHost> create(QWidget* view);
    ~StatusItemHost() override;

    virtual Kind kind() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // The view's looks changed (size, colours, text): render or place it again. The tooltip is
    // plain text.
    virtual void refresh(const QString& toolTip) = 0;
    // The item's place on the screen, for placing the panel.
    virtual QRect screenRect() const = 0;
    // Draws the item's state into a square of the given side: what a tray slot shows, since it
    // cannot grow like the item. Without one the tray shows the view as it is drawn.
    void setSquareIconSource(std::function<QImage(int side)> source) { m_squareIconSource = std::move(source); }

    QMenu* menu() const { return m_menu.get(); }
    QAction* openAction() const { return m_open; }
    QAction* quitAction() const { return m_quit; }

    // The view drawn at its current size, as the tray shows it.
    static QImage renderView(QWidget* view);
    // A plain text made safe for a tooltip that a tray may read as rich text: every character is
    // shown as it stands.
    static QString plainToolTip(const QString& text);
    // The top-right corner of the primary screen's available area.
    static QPoint topRightCorner();

signals:
    // The item was clicked: toggle the panel.
    void activated();
    void openRequested();
    void quitRequested();
    // The item's place on the screen became known, or changed (a tray tells it only once it has
    // embedded the icon, some time after it was shown).
    void screenRectKnown();

protected:
    explicit StatusItemHost(QWidget* view);
    QWidget* view() const { return m_view; }
    const std::function<QImage(int)>& squareIconSource() const { return m_squareIconSource; }

private:
    QWidget* m_view;
    std::function<QImage(int)> m_squareIconSource;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_open;
    QAction* m_quit;
};

// The tray icon host (QSystemTrayIcon).
class TrayStatusItemHost : public StatusItemHost {
    Q_OBJECT
public:
    explicit TrayStatusItemHost(QWidget* view);
    ~TrayStatusItemHost() override;

    Kind kind() const override { return Kind::Tray; }
    void show() override;
    void hide() override;
    void refresh(const QString& toolTip) override;
    QRect screenRect() const override;

    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
    // The side in pixels of the square icon drawn for the tray.
    static constexpr int kIconSide = 64;

private:
    std::unique_ptr<QSystemTrayIcon> m_tray;
    void pollGeometry();
    // Asks the tray for the icon's place for a while after it is shown.
    static constexpr int kGeometrySettlePolls = 20;
    static constexpr int kGeometryPolls = 100;
    QTimer* m_geometryPoll = nullptr;
    int m_geometryPolls = 0;
    QRect m_shownGeometry;
    bool m_geometryTrusted = false;
    QPoint m_clickPosition;
    bool m_clicked = false;
};

// A small frameless always-on-top window at the screen's top-right corner that holds the view.
class WindowStatusItemHost : public StatusItemHost {
    Q_OBJECT
public:
    explicit WindowStatusItemHost(QWidget* view);
    ~WindowStatusItemHost() override;

    Kind kind() const override { return Kind::Window; }
    void show() override;
    void hide() override;
    void refresh(const QString& toolTip) override;
    QRect screenRect() const override;

    QWidget* window() const { return m_window.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    std::unique_ptr<QWidget> m_window;
};

}  // namespace platform
