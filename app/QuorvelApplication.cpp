/*
 * Wires the status item together: the view supplies the icon and the tool tip, the host displays
 * them, and clicks, menu choices and termination signals come back as Qt signals. The panel
 * requests are passed on as this object's own signals, while the ways to quit meet in quit().
 */
#include "app/QuorvelApplication.h"

#include "app/system/RNVSignalQuit.h"
#include "app/tray/RNVStatusItemView.h"
#include "data/provider/RNVPelmarImageEngine.h"
#include "platform/net/ImageFetcher.h"
#include "platform/foundation/Log.h"
#include "platform/qt/StatusItemHost.h"

#include <QCoreApplication>

// Members are built in the order of their declaration, so m_view exists when the host takes its
// raw pointer. Declaring m_host first would hand over a pointer that is not set yet.
QuorvelApplication::QuorvelApplication()
    : m_view(std::make_unique<RNVStatusItemView>()),
      m_host(platform::StatusItemHost::create(m_view.get())),
      m_signals(std::make_unique<RNVSignalQuit>()) {
    m_host->setSquareIconSource([view = m_view.get()](int side) { return view->squareIcon(side); });
    connect(m_view.get(), &RNVStatusItemView::looksChanged, this,
            [this] { m_host->refresh(m_view->toolTipText()); });
    connect(m_host.get(), &platform::StatusItemHost::activated, this, &QuorvelApplication::togglePanelRequested);
    connect(m_host.get(), &platform::StatusItemHost::openRequested, this, &QuorvelApplication::openPanelRequested);
    connect(m_host.get(), &platform::StatusItemHost::quitRequested, this, &QuorvelApplication::quit);
    connect(m_signals.get(), &RNVSignalQuit::quitRequested, this, &QuorvelApplication::quit);
}

QuorvelApplication::~QuorvelApplication() {
    // The host lets go of the view before the view goes.
    m_host.reset();
    m_view.reset();
}

void QuorvelApplication::start() {
    // Row and player-bar pictures come through the catalogue host's cached engine.
    if (!platform::ImageFetcher::defaultEngine())
        platform::ImageFetcher::setDefaultEngine(RNVPelmarImageEngine::sharedInstance());
    // The tool tip is handed over before show(), so the item does not appear without it.
    m_host->refresh(m_view->toolTipText());
    m_host->show();
    platform::Log::info("quorvel: status item shown (%s)",
                        m_host->kind() == platform::StatusItemHost::Kind::Tray ? "tray" : "window");
}

void QuorvelApplication::quit() {
    if (m_quitHandler)
        m_quitHandler();
    else
        QCoreApplication::exit(0);  // not quit(): the panel refuses a close
}
