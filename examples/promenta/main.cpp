// A Qt program with the cross-promotion library: it makes its application object, starts the
// library with its application key, reports a session when asked, and leaves the library to show
// the alerts and images its server sends. It ends on Quit, on closing its window, or on SIGTERM or
// SIGINT.
//
// promenta-example [application key]
// The library's server is named by its settings file (or QUORVEL_CROSSPROMO_HOST and
// QUORVEL_CROSSPROMO_SCHEME in the environment).
#include <promenta/CVCrossSelling2.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

// Only wakes the event loop: everything else happens there.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = write(g_signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int64_t appKey = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 1234;

    if (pipe(g_signalPipe) != 0) return 1;
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application, &QApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Promenta example"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("The library shows its server's messages over this window.")));
    auto* session = new QPushButton(QStringLiteral("New session"));
    QObject::connect(session, &QPushButton::clicked, [] { CVCrossSelling2::hintSession(); });
    layout->addWidget(session);
    auto* quit = new QPushButton(QStringLiteral("Quit"));
    QObject::connect(quit, &QPushButton::clicked, &application, &QApplication::quit);
    layout->addWidget(quit);
    window.show();

    // After the application object, on its thread: the library's windows live on its event loop.
    CVCrossSelling2::requestWithAppKey(appKey, false, false, true);
    return application.exec();
}
