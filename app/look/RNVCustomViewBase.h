#pragma once

#include <QWidget>

// A view whose content is one child, `view`, kept at the view's bounds. Subclasses build their
// content into it (the part an interface file would hold) rather than into the view itself, so the
// content can be shown, hidden or replaced as one.
//
// Threads: the main (GUI) thread only.
class RNVCustomViewBase : public QWidget {
public:
    explicit RNVCustomViewBase(QWidget* parent = nullptr);

    QWidget* view() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_view;
};
