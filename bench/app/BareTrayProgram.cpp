// The floor of the tray program's idle memory: a bare Qt tray program linked with the same libraries
// as quorvel (see CMakeLists.txt) that shows what quorvel shows at start and nothing more: the
// 24-point item window at the screen's top-right corner (there is no tray under Xvfb) and a panel
// of 482 by 509 points with a list of station names under it. It runs until it is told to end.
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    QLabel item(QStringLiteral("Q"));
    item.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    item.setAlignment(Qt::AlignCenter);
    item.setGeometry(screen.right() - 23, screen.top(), 24, 24);
    item.show();

    QWidget panel;
    panel.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&panel);
    auto* list = new QListWidget(&panel);
    for (int i = 0; i < 200; ++i) list->addItem(QStringLiteral("Station %1").arg(i + 1));
    layout->addWidget(list);
    panel.setGeometry(screen.right() - 481, screen.top() + 24, 482, 509);
    panel.show();
    return QApplication::exec();
}
