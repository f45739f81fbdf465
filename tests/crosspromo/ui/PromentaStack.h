#pragma once

#include "crosspromo/CVCrossSelling2Manager.h"
#include "tests/crosspromo/CacheFolder.h"
#include "tests/crosspromo/PingQuery.h"
#include "tests/support/FixtureHttpServer.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using PromentaQuery = PingQuery;

// Records the addresses the library would open. Threads: any.
class RecordingPromentaOpener : public CVCrossSelling2URLOpener {
public:
    void openURL(const std::string& url) override {
        std::lock_guard lock(m_mutex);
        m_opened.push_back(url);
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

// A fake cross-promotion server: "/tap/tap.php" answers from a script ({"success": true} once it is
// used up) and records the pings' queries, still escaped.
class FakePromentaServer {
public:
    FakePromentaServer() {
        m_server.get("/tap/tap.php", [this](const httplib::Request& req, httplib::Response& res) {
            std::string body = R"({"success": true})";
            {
                std::lock_guard lock(m_mutex);
                std::size_t question = req.target.find('?');
                m_queries.push_back(parse(question == std::string::npos ? "" : req.target.substr(question + 1)));
                if (!m_script.empty()) {
                    body = m_script.front();
                    m_script.pop_front();
                }
            }
            res.set_content(body, "application/json");
        });
        // One request per connection: stopping the server never waits out a kept-alive one.
        m_server.raw().set_keep_alive_max_count(1);
    }
    testsupport::FixtureHttpServer& http() { return m_server; }
    void start() { m_server.start(); }
    std::string baseUrl() const { return m_server.url(""); }
    void script(std::string reply) {
        std::lock_guard lock(m_mutex);
        m_script.push_back(std::move(reply));
    }
    std::vector<PromentaQuery> pings() const {
        std::lock_guard lock(m_mutex);
        return m_queries;
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> codes;
        for (auto& query : pings()) codes.push_back(query["p"]);
        return codes;
    }

private:
    static PromentaQuery parse(const std::string& query) { return pingQueryMap(query); }

    testsupport::FixtureHttpServer m_server;
    mutable std::mutex m_mutex;  // guards m_script and m_queries (the server's threads use them)
    std::deque<std::string> m_script;
    std::vector<PromentaQuery> m_queries;
};

// Runs the main thread's events until the predicate holds (generous: the machine may be loaded).
inline bool promentaWaitFor(const std::function<bool()>& predicate, int milliseconds = 20000) {
    return QTest::qWaitFor(predicate, milliseconds);
}

// The visible top-level widget with this object name, or null.
template <class Widget = QWidget>
Widget* promentaVisibleWindow(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name) && widget->isVisible()) return qobject_cast<Widget*>(widget);
    }
    return nullptr;
}

// Saves a picture of the widget under the build's screenshot folder.
inline void promentaScreenshot(QWidget* widget, const QString& name) {
    const QString folder = QStringLiteral(PROMENTA_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder.toStdString());
    widget->grab().save(folder + "/" + name + ".png");
}
