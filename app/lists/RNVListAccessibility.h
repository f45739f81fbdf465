#pragma once

#include <QAccessibleWidget>
#include <QPointer>

#include <map>
#include <utility>

class RNVMouseClickedTableView;

// What assistive technologies see of the painted list: the list, one item per row (a header's
// text, or a row named after its station or song), and in each row its controls as the cell shows
// them: "Play" (the voice-over play button, also the row's default action), "Toggle favorite",
// "download on iTunes", "music id" and a chart row's number.
//
// Threads: the main thread only.
class RNVListAccessible : public QAccessibleWidget {
public:
    // The parts of a row, in the order of the row's children.
    enum class Part { Row = -1, Play = 0, Star, Store, MusicID, Number };

    explicit RNVListAccessible(RNVMouseClickedTableView* view);
    ~RNVListAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // The interface of a row or of one of its parts, made once and kept until the rows change.
    QAccessibleInterface* partInterface(int row, Part part) const;
    // The rows changed: every row and part interface is let go.
    void forgetRows();

    RNVMouseClickedTableView* tableView() const;

    // Installs the factory that gives the table its interface (once per process).
    static void installFactory();

private:
    mutable std::map<std::pair<int, int>, QAccessible::Id> m_parts;
};
