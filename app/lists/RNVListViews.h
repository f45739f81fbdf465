#pragma once

#include "app/lists/RNVDataCellView.h"
#include "platform/net/HttpEngine.h"
#include "services/RNVDataCellProtocol.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTimer>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace platform {
class UrlOpener;
}
class RNVListAccessible;
class RNVMouseClickedTableView;

// Told of a press on a row (after the view has selected it); never for a header row or the empty
// area below the rows.
class RNVExtendedTableViewDelegate {
public:
    virtual ~RNVExtendedTableViewDelegate() = default;
    virtual void tableViewDidClickedRow(RNVMouseClickedTableView* tableView, int row) = 0;
};

// Told of the controls inside a row: the play action (keyboard or accessibility) and the star.
// A press on the star (or the store badge) is not a row press.
class RNVDataCellViewProtocol {
public:
    virtual ~RNVDataCellViewProtocol() = default;
    virtual void rowPressed(int row) = 0;
    // isFavorite is what the star showed when it was pressed.
    virtual void favoritePressed(int row, bool isFavorite) = 0;
};

// The list the panel shows: rows, and in the favourites view plain-text section headers between
// them. Row pictures are fetched once per address and the rows showing one repaint when it arrives.
//
// Threads: the main thread only.
class RNVListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using Row = std::shared_ptr<RNVDataCellProtocol>;
    using Entry = std::variant<Row, QString>;  // a row, or a header's text

    enum Role { RowKindRole = Qt::UserRole + 1 };
    static constexpr qsizetype kMaxPictures = 400;
    enum Kind { StationKind = 0, ChartKind = 1, HeaderKind = 2 };

    explicit RNVListModel(QObject* parent = nullptr);
    ~RNVListModel() override;

    void setRows(const std::vector<Row>& rows);
    void setEntries(std::vector<Entry> entries);
    const std::vector<Entry>& entries() const { return m_entries; }
    // Null for a header row or an index out of range.
    Row rowAt(int index) const;
    bool isHeader(int index) const;
    QString headerText(int index) const;
    bool hasHeaders() const { return m_hasHeaders; }
    // A chart song's row (not a station's): it gets its position shown.
    bool isChartRow(int index) const;
    // Repaints every row (favourite stars changed).
    void refreshAll();

    // The loaded picture for the address, or a null image while it is loading or when it cannot
    // be loaded; the first request starts the fetch.
    QImage pictureFor(const QString& url);
    // How far the picture has faded in since it arrived: 0 to 1 (1 once the fade is over, and for
    // animations scaled to nothing).
    double pictureOpacity(const QString& url) const;
    // Where pictures are fetched; the image fetcher's default engine when null.
    void setImageEngine(std::shared_ptr<platform::HttpEngine> engine) { m_imageEngine = std::move(engine); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Picture {
        QImage image;
        platform::HttpRequest request;
        bool done = false;
        qint64 arrivedAt = -1;  // on m_clock
    };
    void pictureArrived(const QString& url, const QImage& image);
    static int fadeMilliseconds();

    std::vector<Entry> m_entries;
    bool m_hasHeaders = false;
    QHash<QString, Picture> m_pictures;
    std::shared_ptr<platform::HttpEngine> m_imageEngine;
    // Repaints the rows while a picture fades in.
    QElapsedTimer m_clock;
    QTimer* m_fadeTimer = nullptr;
    qint64 m_lastArrival = -1;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Paints a row: its background, hover and selection fills, the separator and the cell.
class RNVTableRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit RNVTableRowDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The cell as it was configured for the row (used for painting and for hit tests).
    void configure(RNVDataCellView& cell, RNVListModel& model, int row, bool withPicture) const;
    // The panel passes false while a search text is typed.
    void setPlaceholderRefresh(bool on) { m_placeholderRefresh = on; }

    // The one cell reused for every row painted, as a reused table cell.
    RNVDataCellView& reusedCell() const { return m_cell; }

private:
    mutable RNVDataCellView m_cell;
    bool m_placeholderRefresh = true;
};

// The table of rows. A press selects the row as usual; its release over the same row reports it to
// the extended delegate. Presses on the star and the store badge act on those controls only. From
// the keyboard, Return plays the current row and Space toggles its star; assistive technologies
// read the rows and their controls through RNVListAccessible.
//
// Threads: the main thread only.
class RNVMouseClickedTableView : public QListView {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;

    explicit RNVMouseClickedTableView(QWidget* parent = nullptr);

    void setListModel(RNVListModel* model);
    RNVListModel* listModel() const { return m_model; }
    RNVTableRowDelegate* rowDelegate() const { return m_rowDelegate; }

    std::shared_ptr<RNVExtendedTableViewDelegate> extendedDelegate() const { return m_extendedDelegate.lock(); }
    void setExtendedDelegate(std::weak_ptr<RNVExtendedTableViewDelegate> d) { m_extendedDelegate = std::move(d); }
    std::shared_ptr<RNVDataCellViewProtocol> cellDelegate() const { return m_cellDelegate.lock(); }
    void setCellDelegate(std::weak_ptr<RNVDataCellViewProtocol> d) { m_cellDelegate = std::move(d); }
    // The store badge opens links through this opener (the desktop's by default).
    void setUrlOpener(std::shared_ptr<platform::UrlOpener> opener) { m_urlOpener = std::move(opener); }

    // The row under a point of the viewport; -1 for none.
    int rowAtPoint(const QPoint& point) const;

    // The row's controls, as a click, a key or an assistive technology presses them: the play
    // button (the row is selected, then played), the star, the store badge.
    void pressRow(int row);
    void pressStar(int row);
    void pressStore(int row);
    // The cell as it shows the row (no picture).
    void configureCell(RNVDataCellView& cell, int row) const;
    // The interface assistive technologies read, told when the rows change.
    void setAccessibleInterface(RNVListAccessible* accessible) { m_accessible = accessible; }

    // Rows just inserted slide in: their height grows from nothing to full over the animation.
    void slideInRows(const std::vector<int>& rows);
    // Rows about to leave slide out: their height shrinks to nothing, then removed() runs (which
    // takes them out of the model). Presses on them do nothing meanwhile. At once when animations
    // are scaled to nothing. A slide-out still running is finished first.
    void slideOutRows(const std::vector<int>& rows, std::function<void()> removed);
    // Ends a running slide-out now (its rows are removed); nothing when none runs.
    void finishSlideOut();
    bool isSlidingOut() const { return !m_leavingRows.empty(); }
    // Rows were inserted at these places (ascending, in the new numbering) while others slide out:
    // the leaving rows keep sliding at their new places.
    void shiftLeavingRows(const std::vector<int>& inserted);
    bool isLeaving(int row) const;
    // How much of the row's height shows: below 1 while it slides in or out.
    double rowReveal(int row) const;
    // The list has focus and is used from the keyboard: its current row is drawn with a ring.
    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    enum class Control { None, Star, Store };
    Control controlAt(int row, const QPoint& point, RNVDataCellView& cell) const;

    RNVListModel* m_model = nullptr;
    RNVTableRowDelegate* m_rowDelegate = nullptr;
    std::weak_ptr<RNVExtendedTableViewDelegate> m_extendedDelegate;
    std::weak_ptr<RNVDataCellViewProtocol> m_cellDelegate;
    std::shared_ptr<platform::UrlOpener> m_urlOpener;
    RNVListAccessible* m_accessible = nullptr;
    std::vector<int> m_slidingRows;
    QElapsedTimer m_slideClock;
    QTimer* m_slideTimer = nullptr;
    std::vector<int> m_leavingRows;
    std::function<void()> m_leavingRemoved;
    QElapsedTimer m_leaveClock;
    QTimer* m_leaveTimer = nullptr;
    // The row (or the row's control) a press went to, acted on when the release is over the same.
    int m_pressedRow = -1;
    Control m_pressedControl = Control::None;
    bool m_keyboardFocus = false;
};
