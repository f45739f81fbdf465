/*
 * Holds the list's rows and headers, paints them and turns mouse and keyboard input into calls on
 * two weakly held delegates. The view asks the row delegate for each height and painting; the
 * delegate configures a cell from the model, which fetches pictures on first use and repaints
 * while they fade in. Slides work through row heights: a timer lays the items out again and
 * sizeHint scales each height by rowReveal(). Hit tests configure a cell the same way as painting
 * does, so a click meets the controls that are shown.
 */
#include "app/lists/RNVListViews.h"

#include "app/lists/RNVListAccessibility.h"

#include "app/look/RNVColors.h"
#include "app/look/RNVConstants.h"
#include "app/look/RNVFade.h"
#include "app/look/RNVFocusRing.h"
#include "platform/qt/ImageViewFetch.h"
#include "platform/qt/UrlOpener.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

// The model -----------------------------------------------------------------------------------

RNVListModel::RNVListModel(QObject* parent) : QAbstractListModel(parent), m_fadeTimer(new QTimer(this)) {
    // Started once and never restarted: the arrival times of all pictures are milliseconds on this
    // clock.
    m_clock.start();
    m_fadeTimer->setInterval(16);
    // The repaint is requested before the time check, so the tick that stops the timer still leads
    // to a last painting at full opacity. The newest arrival decides, as earlier pictures finish
    // their fade before it.
    connect(m_fadeTimer, &QTimer::timeout, this, [this] {
        refreshAll();
        if (m_clock.elapsed() - m_lastArrival >= fadeMilliseconds()) m_fadeTimer->stop();
    });
}

int RNVListModel::fadeMilliseconds() { return RNVFade::scaled(RNVFade::kDefaultMilliseconds); }

// With a fade of 200 ms, a picture that arrived at 1000 has opacity 0.25 at 1050 and stays at 1
// from 1200 on. An unknown, loading or failed picture gives 0.
double RNVListModel::pictureOpacity(const QString& url) const {
    auto it = m_pictures.constFind(url);
    if (it == m_pictures.constEnd() || it->image.isNull() || it->arrivedAt < 0) return 0.0;
    const int fade = fadeMilliseconds();
    // Also keeps the division below from dividing by zero.
    if (fade <= 0) return 1.0;
    return std::min(1.0, double(m_clock.elapsed() - it->arrivedAt) / fade);
}

RNVListModel::~RNVListModel() {
    // Fetches still running are cancelled. A callback that comes later all the same finds m_alive
    // expired and does not touch the model.
    for (const auto& picture : m_pictures) picture.request.cancel();
}

void RNVListModel::setRows(const std::vector<Row>& rows) {
    std::vector<Entry> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) entries.emplace_back(row);
    setEntries(std::move(entries));
}

// Replaces the whole list as a model reset. The header flag must be right before endResetModel(),
// because the table view reads hasHeaders() in its modelReset handler to choose uniform row
// heights.
void RNVListModel::setEntries(std::vector<Entry> entries) {
    beginResetModel();
    m_entries = std::move(entries);
    m_hasHeaders = false;
    for (const auto& entry : m_entries)
        if (std::holds_alternative<QString>(entry)) m_hasHeaders = true;
    endResetModel();
}

// The negative check comes before the cast to size_t, which would turn -1 into a huge number. The
// caller gets a shared pointer, so the row outlives a reset of the list while it is held.
RNVListModel::Row RNVListModel::rowAt(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return nullptr;
    if (auto* row = std::get_if<Row>(&m_entries[static_cast<size_t>(index)])) return *row;
    return nullptr;
}

bool RNVListModel::isHeader(int index) const {
    return index >= 0 && static_cast<size_t>(index) < m_entries.size() &&
           std::holds_alternative<QString>(m_entries[static_cast<size_t>(index)]);
}

QString RNVListModel::headerText(int index) const {
    if (!isHeader(index)) return {};
    return std::get<QString>(m_entries[static_cast<size_t>(index)]);
}

bool RNVListModel::isChartRow(int index) const {
    auto row = rowAt(index);
    return row && !row->isStationRow();
}

void RNVListModel::refreshAll() {
    // An empty list has no first or last index to report, so nothing is emitted.
    if (!m_entries.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

int RNVListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant RNVListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int i = index.row();
    // An entry holding a null row counts as a station row here, since only a row that exists can
    // be a chart row.
    if (role == RowKindRole) return isHeader(i) ? HeaderKind : (rowAt(i) && !rowAt(i)->isStationRow() ? ChartKind : StationKind);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        if (isHeader(i)) return headerText(i);
        if (auto row = rowAt(i)) return QString::fromStdString(row->displayName().value_or(""));
    }
    return {};
}

Qt::ItemFlags RNVListModel::flags(const QModelIndex& index) const {
    // Without flags a header can be neither selected nor activated by the view.
    if (!index.isValid() || isHeader(index.row())) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Called from painting, so it returns at once: the first call for an address starts the fetch and
// gives a null image, and later calls give whatever has arrived. A failed fetch stays in the map
// as a null image, so it is not tried again on each repaint.
QImage RNVListModel::pictureFor(const QString& url) {
    if (url.isEmpty()) return {};
    auto it = m_pictures.find(url);
    if (it != m_pictures.end()) return it->image;
    // Scrolling through tens of thousands of stations must not keep every picture: past the
    // bound the loaded ones are let go (the engine's cache answers again if they come back).
    if (m_pictures.size() >= kMaxPictures) m_pictures.removeIf([](const auto& entry) { return entry.value().done; });
    // The entry is made before the fetch starts, so further rows or repaints asking for the same
    // address find it and start no second fetch. Entries still loading survive the clearing above,
    // which means the map can grow past the bound for a while.
    Picture& picture = m_pictures[url];
    // The callback holds only a weak reference to the model's lifetime marker, as it may run after
    // the model is gone.
    std::weak_ptr<bool> alive = m_alive;
    auto request = platform::ImageViewFetch::fetch(
        url,
        [this, alive, url](const QImage& image) {
            if (alive.lock()) pictureArrived(url, image);
        },
        m_imageEngine);
    // A refused address is never fetched: the row keeps its placeholder.
    if (request.url().empty()) picture.done = true;
    // Kept so that the destructor can cancel it.
    picture.request = request;
    return {};
}

void RNVListModel::pictureArrived(const QString& url, const QImage& image) {
    auto it = m_pictures.find(url);
    // An address no longer in the map, or one already answered, is ignored.
    if (it == m_pictures.end() || it->done) return;
    it->done = true;
    // Kept at twice the row picture's size: enough for sharp painting, little memory per row.
    const QSize keep = RNVDataCellView::imageFrame().size() * 2;
    // The picture is scaled down but never up. If the frame were 40 by 40, the limit would be 80
    // by 80: a picture of 300 by 150 becomes 80 by 40, while one of 60 by 60 stays as it is.
    it->image = image.isNull() || (image.width() <= keep.width() && image.height() <= keep.height())
                    ? image
                    : image.scaled(keep, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (it->image.isNull()) return;
    it->arrivedAt = m_lastArrival = m_clock.elapsed();
    // Every row is repainted because several rows may show the same address.
    refreshAll();
    if (fadeMilliseconds() > 0) m_fadeTimer->start();
}

// The delegate --------------------------------------------------------------------------------

void RNVTableRowDelegate::configure(RNVDataCellView& cell, RNVListModel& model, int row, bool withPicture) const {
    // The reset comes before the early return, so for a header or an index out of range the cell
    // does not keep the setup of the row before.
    cell.prepareForReuse();
    auto data = model.rowAt(row);
    if (!data) return;
    cell.configureCellWithData(*data, m_placeholderRefresh);
    // Every chart row shows its index in the shown list + 1, with or without a store link, also
    // between the favourites view's headers.
    if (model.isChartRow(row)) cell.setNumber(row + 1);
    // Hit tests and presses pass false: they need the controls only and must not start a fetch.
    // The address is read after the cell has been configured for this row.
    if (withPicture) {
        const QImage picture = model.pictureFor(cell.lastImageURL());
        cell.setImage(picture, model.pictureOpacity(cell.lastImageURL()));
    }
}

// Slides happen here: a row of height 60 with a reveal of 0.25 is laid out 15 high. With another
// parent than the table view, rows have their full height.
QSize RNVTableRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const bool header = index.data(RNVListModel::RowKindRole).toInt() == RNVListModel::HeaderKind;
    const int height = header ? RNVDataCellView::kHeaderHeight : RNVDataCellView::kRowHeight;
    const auto* view = qobject_cast<const RNVMouseClickedTableView*>(parent());
    const double reveal = view ? view->rowReveal(index.row()) : 1.0;
    return {RNVMouseClickedTableView::kWidth, static_cast<int>(std::lround(height * reveal))};
}

void RNVTableRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The const is cast away because painting fills the model's picture cache. With an index from
    // another kind of model nothing is painted.
    auto* model = const_cast<RNVListModel*>(qobject_cast<const RNVListModel*>(index.model()));
    if (!model) return;
    const QRect r = option.rect;
    painter->save();
    // A row sliding in shows only its top part.
    painter->setClipRect(r, Qt::IntersectClip);
    // The order of the fills matters: white first, then hover and selection over it, both for a
    // selected row under the pointer, and the separator last on the row's bottom pixel line so
    // that no fill covers it.
    painter->fillRect(r, Qt::white);
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(r, RNVColors::colorWithCalibratedRed(220, 220, 220, 0.2));
    if (option.state & QStyle::State_Selected) painter->fillRect(r, RNVColors::colorWithCalibratedRed(220, 220, 220, 0.4));
    painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), RNVColors::radioSelectedColor());
    const auto* view = qobject_cast<const RNVMouseClickedTableView*>(parent());
    // The ring's rectangle ends one pixel early to leave the separator free.
    if ((option.state & QStyle::State_HasFocus) && view && view->showsFocusRing())
        RNVFocusRing::paint(*painter, QRectF(r.adjusted(0, 0, 0, -1)), 4, option.palette);

    // From here on coordinates count from the row's corner, which is what the cell's frames use.
    // controlAt() makes the same shift for the pointer, and the two must stay alike.
    painter->translate(r.topLeft());
    if (model->isHeader(index.row())) {
        QFont font = RNVConstants::defaultFont(12);
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(RNVColors::primaryGray());
        const QRect frame = RNVDataCellView::headerTextFrame();
        painter->drawText(frame, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          painter->fontMetrics().elidedText(model->headerText(index.row()), Qt::ElideRight, frame.width()));
    } else {
        configure(m_cell, *model, index.row(), true);
        m_cell.paint(*painter);
    }
    painter->restore();
}

// The table view ------------------------------------------------------------------------------

RNVMouseClickedTableView::RNVMouseClickedTableView(QWidget* parent)
    : QListView(parent), m_rowDelegate(new RNVTableRowDelegate(this)),
      m_urlOpener(std::make_shared<platform::DesktopUrlOpener>()) {
    // The delegate was made with the view as its parent, and it reads rowReveal() and
    // showsFocusRing() through that parent.
    setItemDelegate(m_rowDelegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, Qt::white);
    viewport()->setPalette(palette);
    RNVListAccessible::installFactory();
}

// Expects a non-null model, as signals are connected to it. The two handlers also run once right
// away, because the model may already hold rows.
void RNVMouseClickedTableView::setListModel(RNVListModel* model) {
    m_model = model;
    setModel(model);
    auto uniform = [this] { setUniformItemSizes(m_model && !m_model->hasHeaders()); };
    uniform();
    // Lists of many thousands of stations have no headers: all rows one height, laid out at once.
    connect(model, &QAbstractItemModel::modelReset, this, uniform);
    // What assistive technologies hold of the rows goes with the rows.
    auto forget = [this] {
        if (m_accessible) m_accessible->forgetRows();
    };
    forget();
    connect(model, &QAbstractItemModel::modelReset, this, forget);
    connect(model, &QAbstractItemModel::layoutChanged, this, forget);
    connect(model, &QAbstractItemModel::rowsInserted, this, forget);
    connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
}

// A second call replaces the rows of a slide still running: those no longer listed jump to their
// full height.
void RNVMouseClickedTableView::slideInRows(const std::vector<int>& rows) {
    const int duration = RNVFade::scaled(RNVFade::kDefaultMilliseconds);
    if (rows.empty() || duration <= 0) return;
    if (!m_slideTimer) {
        m_slideTimer = new QTimer(this);
        m_slideTimer->setInterval(16);
        connect(m_slideTimer, &QTimer::timeout, this, [this] {
            // The rows are cleared before the layout below, so the last tick lays them out at
            // exactly full height.
            if (m_slideClock.elapsed() >= RNVFade::scaled(RNVFade::kDefaultMilliseconds)) {
                m_slidingRows.clear();
                m_slideTimer->stop();
            }
            doItemsLayout();
        });
    }
    m_slidingRows = rows;
    m_slideClock.start();
    m_slideTimer->start();
    // Laid out at once, or the new rows would show at full height until the first tick.
    doItemsLayout();
}

// The removed callback runs in every case: at once when there is nothing to animate, otherwise
// from finishSlideOut(), whether the timer or a later call ends the slide.
void RNVMouseClickedTableView::slideOutRows(const std::vector<int>& rows, std::function<void()> removed) {
    finishSlideOut();
    const int duration = RNVFade::scaled(RNVFade::kDefaultMilliseconds);
    if (rows.empty() || duration <= 0) {
        if (removed) removed();
        return;
    }
    if (!m_leaveTimer) {
        m_leaveTimer = new QTimer(this);
        m_leaveTimer->setInterval(16);
        connect(m_leaveTimer, &QTimer::timeout, this, [this] {
            if (m_leaveClock.elapsed() >= RNVFade::scaled(RNVFade::kDefaultMilliseconds))
                finishSlideOut();
            else
                doItemsLayout();
        });
    }
    m_leavingRows = rows;
    m_leavingRemoved = std::move(removed);
    // A row on its way out is not left selected under the pointer.
    m_pressedRow = -1;
    m_pressedControl = Control::None;
    m_leaveClock.start();
    m_leaveTimer->start();
    doItemsLayout();
}

// The leaving rows are cleared before the callback runs. The callback changes the model, and old
// row numbers would then mark the wrong rows as leaving and shrink them.
void RNVMouseClickedTableView::finishSlideOut() {
    if (m_leaveTimer) m_leaveTimer->stop();
    m_leavingRows.clear();
    // Taken out first: the removal reloads the list, which must not finish it a second time.
    auto removed = std::exchange(m_leavingRemoved, {});
    if (removed) removed();
}

void RNVMouseClickedTableView::shiftLeavingRows(const std::vector<int>& inserted) {
    // Each place is compared with the row as already shifted, which is why the places must ascend.
    // Leaving row 3 with insertions at 1 and 4 first becomes 4, then 5, its right place; in the
    // order 4, 1 it would end at 4.
    for (int& row : m_leavingRows)
        for (int at : inserted)
            if (at <= row) ++row;
    doItemsLayout();
}

bool RNVMouseClickedTableView::isLeaving(int row) const {
    return std::find(m_leavingRows.begin(), m_leavingRows.end(), row) != m_leavingRows.end();
}

// Leaving is checked first, so a row in both lists shrinks. Over 200 ms, after 50 ms a leaving row
// shows 0.75 of its height and an entering one 0.25. The clamp holds the value in range when a
// tick comes late.
double RNVMouseClickedTableView::rowReveal(int row) const {
    if (isLeaving(row)) {
        const int duration = RNVFade::scaled(RNVFade::kDefaultMilliseconds);
        return duration <= 0 ? 0.0 : std::clamp(1.0 - double(m_leaveClock.elapsed()) / duration, 0.0, 1.0);
    }
    if (m_slidingRows.empty() || std::find(m_slidingRows.begin(), m_slidingRows.end(), row) == m_slidingRows.end())
        return 1.0;
    const int duration = RNVFade::scaled(RNVFade::kDefaultMilliseconds);
    return duration <= 0 ? 1.0 : std::clamp(double(m_slideClock.elapsed()) / duration, 0.0, 1.0);
}

void RNVMouseClickedTableView::configureCell(RNVDataCellView& cell, int row) const {
    if (m_model) m_rowDelegate->configure(cell, *m_model, row, false);
}

void RNVMouseClickedTableView::pressRow(int row) {
    // rowAt() gives null for headers and for indexes out of range, so this one test refuses both.
    // pressStar() and pressStore() start with the same checks.
    if (!m_model || !m_model->rowAt(row) || isLeaving(row)) return;
    setCurrentIndex(m_model->index(row));
    if (auto d = cellDelegate()) d->rowPressed(row);
}

void RNVMouseClickedTableView::pressStar(int row) {
    if (!m_model || !m_model->rowAt(row) || isLeaving(row)) return;
    // A fresh cell is configured from the row's data, so the delegate hears the star's state at
    // the time of the press. The cell used for painting may hold another row by now.
    RNVDataCellView cell;
    configureCell(cell, row);
    if (auto d = cellDelegate()) d->favoritePressed(row, cell.isFavorite());
}

void RNVMouseClickedTableView::pressStore(int row) {
    if (!m_model || !m_model->rowAt(row) || isLeaving(row) || !m_urlOpener) return;
    RNVDataCellView cell;
    configureCell(cell, row);
    cell.downloadOnItunes(*m_urlOpener);
}

int RNVMouseClickedTableView::rowAtPoint(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    return index.isValid() ? index.row() : -1;
}

// Fills the given cell for the row as a side effect, since the store badge counts only where that
// row shows one.
RNVMouseClickedTableView::Control RNVMouseClickedTableView::controlAt(int row, const QPoint& point,
                                                                      RNVDataCellView& cell) const {
    if (!m_model || row < 0 || m_model->isHeader(row)) return Control::None;
    // For a row whose top is at y 120 in the viewport, the point (200, 130) becomes (200, 10)
    // within the row.
    const QPoint local = point - visualRect(m_model->index(row)).topLeft();
    m_rowDelegate->configure(cell, *m_model, row, false);
    if (RNVDataCellView::favButtonFrame().contains(local)) return Control::Star;
    if (cell.isDownloadOnItunesVisible() && RNVDataCellView::downloadOnItunesFrame().contains(local)) return Control::Store;
    return Control::None;
}

void RNVMouseClickedTableView::focusInEvent(QFocusEvent* event) {
    m_keyboardFocus = RNVFocusRing::cameFromKeyboard(event->reason(), m_keyboardFocus);
    QListView::focusInEvent(event);
}

void RNVMouseClickedTableView::mousePressEvent(QMouseEvent* event) {
    // The ring is for the keyboard: a click hides it, the next key shows it again.
    m_keyboardFocus = false;
    const QPoint point = event->position().toPoint();
    const int row = rowAtPoint(point);
    // A point outside the rows gives -1, which is never a leaving row, so such a press goes on to
    // the list's normal handling.
    if (isLeaving(row)) {
        // A row sliding out takes no press: it is neither selected nor played.
        m_pressedRow = -1;
        m_pressedControl = Control::None;
        event->accept();
        return;
    }
    RNVDataCellView cell;
    if (event->button() == Qt::LeftButton) {
        const Control control = controlAt(row, point, cell);
        if (control != Control::None) {
            // The control takes the press: the row is neither selected nor played.
            m_pressedRow = row;
            // While this is set, moves and the release bypass QListView, which never saw the
            // press.
            m_pressedControl = control;
            event->accept();
            return;
        }
    }
    m_pressedControl = Control::None;
    QListView::mousePressEvent(event);
    // The row plays once the button is released over it, as a click: a press alone only selects.
    m_pressedRow = event->button() == Qt::LeftButton && row != -1 && m_model && !m_model->isHeader(row) ? row : -1;
}

void RNVMouseClickedTableView::mouseMoveEvent(QMouseEvent* event) {
    // The list must not start selecting by dragging from a press that went to a control.
    if (m_pressedControl != Control::None) {
        event->accept();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void RNVMouseClickedTableView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_pressedControl == Control::None) {
        QListView::mouseReleaseEvent(event);
        // The remembered row is cleared whichever button was released, so a press can be acted on
        // once at most.
        const int pressed = std::exchange(m_pressedRow, -1);
        if (event->button() != Qt::LeftButton || pressed == -1 || isLeaving(pressed) ||
            rowAtPoint(event->position().toPoint()) != pressed)
            return;
        if (auto d = extendedDelegate()) d->tableViewDidClickedRow(this, pressed);
        return;
    }
    event->accept();
    const Control pressed = std::exchange(m_pressedControl, Control::None);
    const QPoint point = event->position().toPoint();
    const int row = rowAtPoint(point);
    RNVDataCellView cell;
    // The control is looked up again at the release point: pressing the star and letting go over
    // the badge, or over another row's star, does nothing.
    if (row != m_pressedRow || controlAt(row, point, cell) != pressed) return;  // released elsewhere
    if (pressed == Control::Star)
        pressStar(row);
    else
        pressStore(row);
}

void RNVMouseClickedTableView::keyPressEvent(QKeyEvent* event) {
    // The first key after a click only needs a repaint to bring the ring back; the key itself is
    // still handled below.
    if (!m_keyboardFocus) {
        m_keyboardFocus = true;
        viewport()->update();
    }
    const bool play = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Space with a modifier is left to QListView.
    const bool star = event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier;
    if (play || star) {
        const int row = currentIndex().isValid() ? currentIndex().row() : -1;
        if (row != -1 && m_model && !m_model->isHeader(row)) {
            // The key is swallowed for a row sliding out, so QListView does not act on it either.
            if (isLeaving(row)) {
                event->accept();
                return;
            }
            if (play) {
                // Told directly and not through pressRow(), as the row is already the current one.
                if (auto d = cellDelegate()) d->rowPressed(row);
            } else {
                pressStar(row);
            }
            event->accept();
            return;
        }
    }
    // Reached by all other keys, and by Return or Space when there is no current row or it is a
    // header.
    QListView::keyPressEvent(event);
}
