#pragma once

// What an assistive technology reads of a program: a private session bus for the program, the
// accessibility bus it brings up on it (at-spi), and the program's accessible tree read over it
// with gdbus, as a screen reader reads it.
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace atspitest {

struct Node {
    std::string bus;
    std::string path;
};

class AtSpiReader {
public:
    // A session bus of the test's own; the accessibility bus it starts keeps its socket in the folder.
    explicit AtSpiReader(const testsupport::TempDir& dir) {
        const std::string addressFile = dir.file("session-bus.txt");
        const std::string pidFile = dir.file("session-bus.pid");
        const std::string home = (dir.path() / "a11y-home").string();
        testsupport::run("mkdir -p " + testsupport::shellQuote(home));
        const int started = testsupport::run(
            "env HOME=" + testsupport::shellQuote(home) + " XDG_CACHE_HOME=" + testsupport::shellQuote(home) +
            " XDG_RUNTIME_DIR=" + testsupport::shellQuote(home) + " dbus-daemon --session --fork --print-address=3" +
            " --print-pid=4 3>" + testsupport::shellQuote(addressFile) + " 4>" + testsupport::shellQuote(pidFile));
        if (started != 0) return;
        m_session = trimmed(testsupport::readFile(addressFile));
        m_pid = std::atoi(testsupport::readFile(pidFile).c_str());
    }
    ~AtSpiReader() {
        // The accessibility bus launcher leaves with the session bus.
        if (m_pid > 0) kill(m_pid, SIGTERM);
    }
    AtSpiReader(const AtSpiReader&) = delete;
    AtSpiReader& operator=(const AtSpiReader&) = delete;

    bool ok() const { return m_pid > 0 && !m_session.empty(); }
    static bool available() {
        return testsupport::run("command -v dbus-daemon gdbus >/dev/null") == 0 &&
               access("/usr/libexec/at-spi-bus-launcher", X_OK) == 0;
    }
    // For the program's environment: its session bus, and Qt's bridge on whether or not a screen
    // reader announced itself.
    std::vector<std::string> programEnv() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + m_session, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
    }

    // The accessibility bus, once it is up.
    bool connect(std::chrono::seconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            const std::string answer = gdbus("--address " + testsupport::shellQuote(m_session) +
                                             " --dest org.a11y.Bus --object-path /org/a11y/bus"
                                             " --method org.a11y.Bus.GetAddress");
            std::smatch match;
            if (std::regex_search(answer, match, std::regex("'([^']+)'"))) {
                m_a11y = match[1];
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The applications registered with the accessibility registry.
    std::vector<Node> applications() const {
        return children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
    }
    std::vector<Node> children(const Node& node) const {
        const std::string answer = call(node, "org.a11y.atspi.Accessible.GetChildren");
        std::vector<Node> nodes;
        static const std::regex pair(R"(\('([^']*)', (?:objectpath )?'([^']*)'\))");
        for (auto it = std::sregex_iterator(answer.begin(), answer.end(), pair); it != std::sregex_iterator(); ++it)
            nodes.push_back({(*it)[1], (*it)[2]});
        return nodes;
    }
    std::string name(const Node& node) const {
        return quoted(gdbus(target(node) +
                            " --method org.freedesktop.DBus.Properties.Get org.a11y.atspi.Accessible Name"));
    }
    std::string roleName(const Node& node) const { return quoted(call(node, "org.a11y.atspi.Accessible.GetRoleName")); }

    // The first node, depth first from `from`, for which the test holds (at most `limit` nodes read).
    std::optional<Node> find(const Node& from, const std::function<bool(const Node&)>& test, int limit = 2000) const {
        std::vector<Node> stack{from};
        int read = 0;
        while (!stack.empty() && read++ < limit) {
            Node node = stack.back();
            stack.pop_back();
            if (test(node)) return node;
            auto below = children(node);
            for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(*it);
        }
        return std::nullopt;
    }

private:
    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }
    static std::string quoted(const std::string& answer) {
        std::smatch match;
        if (std::regex_search(answer, match, std::regex("'((?:[^'\\\\]|\\\\.)*)'"))) return match[1];
        return {};
    }
    std::string target(const Node& node) const {
        return "--address " + testsupport::shellQuote(m_a11y) + " --dest " + testsupport::shellQuote(node.bus) +
               " --object-path " + testsupport::shellQuote(node.path);
    }
    std::string call(const Node& node, const std::string& method) const {
        return gdbus(target(node) + " --method " + method);
    }
    static std::string gdbus(const std::string& arguments) {
        return testsupport::capture("gdbus call --timeout 10 " + arguments + " 2>/dev/null");
    }

    std::string m_session;
    std::string m_a11y;
    pid_t m_pid = -1;
};

}  // namespace atspitest
