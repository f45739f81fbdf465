/*
 * Presents the list table to assistive technology as a tree: the table, its rows, and the controls
 * visible in each row. Row and control objects hold just the view, a row number and a part, and
 * fill a temporary cell when asked, so their answers follow the model's present content.
 * partInterface makes them on demand, registers them with QAccessible and remembers their ids in
 * m_parts until forgetRows deletes them. Parent and child lookups go through that cache, which
 * keeps one object per row and part. Actions are passed on to the table's pressRow, pressStar and
 * pressStore.
 */
#include "app/lists/RNVListAccessibility.h"

#include "app/lists/RNVListViews.h"

#include <QAccessible>
#include <QWindow>

#include <memory>
#include <mutex>
#include <vector>

namespace {

using Part = RNVListAccessible::Part;

// The query makes the list's interface through the installed factory if there is none yet. The
// cast gives null when the view is served by some other kind of interface.
RNVListAccessible* listInterfaceOf(RNVMouseClickedTableView* view) {
    return view ? dynamic_cast<RNVListAccessible*>(QAccessible::queryAccessibleInterface(view)) : nullptr;
}

// The parts the cell shows for the row, in child order.
std::vector<Part> rowParts(RNVMouseClickedTableView& view, int row) {
    std::vector<Part> parts;
    RNVListModel* model = view.listModel();
    // A row for which the model has no item gets no children.
    if (!model || !model->rowAt(row)) return parts;
    RNVDataCellView cell;
    view.configureCell(cell, row);
    // Play and Star are fixed, the rest depend on the cell, so an index does not stand for a fixed
    // part: Number is child 4 when everything shows, but child 2 when Store and MusicID are
    // hidden.
    parts = {Part::Play, Part::Star};
    if (cell.isDownloadOnItunesVisible()) parts.push_back(Part::Store);
    if (cell.isMusicIDVisible()) parts.push_back(Part::MusicID);
    if (cell.isTopNumberVisible()) parts.push_back(Part::Number);
    return parts;
}

// Frames are relative to the cell's top left corner; the caller moves them to the row's place on
// the screen. A whole row has no frame here and gives an empty one.
QRect partFrame(Part part) {
    switch (part) {
    case Part::Play: return RNVDataCellView::voiceoverPlayButtonFrame();
    case Part::Star: return RNVDataCellView::favButtonFrame();
    case Part::Store: return RNVDataCellView::downloadOnItunesFrame();
    case Part::MusicID: return RNVDataCellView::musicIDFrame();
    case Part::Number: return RNVDataCellView::topNumberFrame();
    case Part::Row: break;
    }
    return {};
}

// Common ground of a row and a row's part: the table and the row, valid while the row exists.
class RNVRowPartBase : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RNVRowPartBase(RNVMouseClickedTableView* view, int row) : m_view(view), m_row(row) {}

    bool isValid() const override {
        // The row is a plain number that does not follow its item. After the model changes, the
        // object describes whatever now stands at that number, or turns invalid when the list has
        // become shorter.
        return m_view && m_view->listModel() && m_row >= 0 && m_row < m_view->listModel()->rowCount();
    }
    // There is no QObject behind a row or a control, so QAccessible knows these objects by their
    // registered id alone.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}
    // Qt finds the actions through this cast. The static_cast matters because the action interface
    // is a second base class and lies at a different address than the object's first base.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    // The row's rectangle on the screen.
    QRect rowRect() const {
        if (!isValid()) return {};
        // visualRect answers in viewport coordinates, so the corner is mapped to the screen while
        // the size stays as it is.
        const QRect local = m_view->visualRect(m_view->listModel()->index(m_row));
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

protected:
    // Becomes null by itself when the table is destroyed, which isValid relies on.
    QPointer<RNVMouseClickedTableView> m_view;
    int m_row;
};

// One of a row's controls.
class RNVRowPartAccessible : public RNVRowPartBase {
public:
    RNVRowPartAccessible(RNVMouseClickedTableView* view, int row, Part part) : RNVRowPartBase(view, row), m_part(part) {}

    QAccessibleInterface* parent() const override {
        auto* list = listInterfaceOf(m_view);
        // Asks the list's cache for the row, so the parent is the same object that the list hands
        // out as its child.
        return list ? list->partInterface(m_row, Part::Row) : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        switch (m_part) {
        case Part::Play: return QStringLiteral("Play");
        case Part::Star: return QStringLiteral("Toggle favorite");
        case Part::Store: return QStringLiteral("download on iTunes");
        case Part::MusicID: return QStringLiteral("music id");
        case Part::Number: {
            RNVDataCellView cell;
            m_view->configureCell(cell, m_row);
            return cell.topNumberText();
        }
        case Part::Row: break;
        }
        return {};
    }
    QAccessible::Role role() const override {
        switch (m_part) {
        case Part::Play:
        case Part::Store: return QAccessible::Button;
        // The check box role goes with the checkable state and the toggle action below.
        case Part::Star: return QAccessible::CheckBox;
        case Part::MusicID: return QAccessible::Graphic;
        case Part::Number: return QAccessible::StaticText;
        case Part::Row: break;
        }
        return QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        if (m_part == Part::Star) {
            state.checkable = true;
            // The favorite mark is read from a freshly filled cell on each query, so no copy of it
            // can go stale here.
            RNVDataCellView cell;
            m_view->configureCell(cell, m_row);
            state.checked = cell.isFavorite();
        }
        return state;
    }
    QRect rect() const override {
        const QRect row = rowRect();
        // A frame at (10, 5) in a row whose corner is at (100, 200) on the screen comes out at
        // (110, 205). Without the test, an invalid row would place its controls at the screen's
        // origin.
        return row.isValid() ? partFrame(m_part).translated(row.topLeft()) : QRect();
    }

    QStringList actionNames() const override {
        if (m_part == Part::Play || m_part == Part::Store) return {pressAction()};
        if (m_part == Part::Star) return {toggleAction(), pressAction()};
        return {};
    }
    void doAction(const QString& name) override {
        // Turns away names the part does not offer, which is each name for MusicID and Number.
        // Past this point the name no longer matters: toggle and press on the star both end in
        // pressStar.
        if (!isValid() || !actionNames().contains(name)) return;
        if (m_part == Part::Play) m_view->pressRow(m_row);
        if (m_part == Part::Star) m_view->pressStar(m_row);
        if (m_part == Part::Store) m_view->pressStore(m_row);
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (m_part == Part::Play && name == pressAction()) return {QStringLiteral("Return")};
        if (m_part == Part::Star && name == toggleAction()) return {QStringLiteral("Space")};
        return {};
    }

private:
    Part m_part;
};

// A row: a header's text, or a station's or song's item whose default action plays it.
class RNVRowAccessible : public RNVRowPartBase {
public:
    using RNVRowPartBase::RNVRowPartBase;

    QAccessibleInterface* parent() const override { return listInterfaceOf(m_view); }
    int childCount() const override { return isValid() ? static_cast<int>(rowParts(*m_view, m_row).size()) : 0; }
    QAccessibleInterface* child(int index) const override {
        if (!isValid()) return nullptr;
        const auto parts = rowParts(*m_view, m_row);
        auto* list = listInterfaceOf(m_view);
        // The index counts the parts shown now, so one obtained earlier may point past the end
        // after the row has changed.
        if (!list || index < 0 || static_cast<size_t>(index) >= parts.size()) return nullptr;
        return list->partInterface(m_row, parts[static_cast<size_t>(index)]);
    }
    // Comparing pointers works because partInterface returns the same object for the same row and
    // part for as long as it stays registered.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child) return i;
        return -1;
    }
    // The point and the part rectangles are both in screen coordinates. A point inside the row but
    // outside its controls gives null.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* part = child(i); part && part->rect().contains(x, y)) return part;
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        RNVListModel* model = m_view->listModel();
        // A header has a name and no other text, and no cell is filled for it.
        if (model->isHeader(m_row)) return t == QAccessible::Name ? model->headerText(m_row) : QString();
        RNVDataCellView cell;
        m_view->configureCell(cell, m_row);
        if (t == QAccessible::Name) return cell.name();
        if (t == QAccessible::Description) return cell.countryText();
        return {};
    }
    QAccessible::Role role() const override {
        if (isValid() && m_view->listModel()->isHeader(m_row)) return QAccessible::StaticText;
        return QAccessible::ListItem;
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        // Headers keep the plain state: neither selectable nor focusable.
        if (m_view->listModel()->isHeader(m_row)) return state;
        state.selectable = true;
        state.focusable = true;
        const bool current = m_view->currentIndex().row() == m_row;
        state.selected = m_view->selectionModel() && m_view->selectionModel()->isRowSelected(m_row);
        // The current row stays current when the keyboard focus goes elsewhere, so the table must
        // have the focus as well.
        state.focused = current && m_view->hasFocus();
        const QRect shown = m_view->viewport()->rect();
        // Both rectangles are in viewport coordinates, and a partly visible row counts as shown:
        // in a viewport 400 high, a row starting at 390 is visible and one starting at 400 is not.
        state.invisible = !shown.intersects(m_view->visualRect(m_view->listModel()->index(m_row)));
        state.offscreen = state.invisible;
        return state;
    }
    QRect rect() const override { return rowRect(); }

    // The row's default action is its voice-over play button.
    QStringList actionNames() const override {
        if (!isValid() || m_view->listModel()->isHeader(m_row)) return {};
        return {pressAction()};
    }
    void doAction(const QString& name) override {
        // The test for an empty action list keeps headers and rows that no longer exist from being
        // pressed.
        if (name == pressAction() && !actionNames().isEmpty()) m_view->pressRow(m_row);
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        return name == pressAction() ? QStringList{QStringLiteral("Return")} : QStringList{};
    }
};

// Qt offers class names to its factories; returning null leaves the object to the others. The new
// interface belongs to Qt's cache, not to the view.
QAccessibleInterface* listAccessibleFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("RNVMouseClickedTableView")) return nullptr;
    auto* view = qobject_cast<RNVMouseClickedTableView*>(object);
    return view ? new RNVListAccessible(view) : nullptr;
}

}  // namespace

RNVListAccessible::RNVListAccessible(RNVMouseClickedTableView* view) : QAccessibleWidget(view, QAccessible::List) {
    // Gives the view a pointer back to this object without ownership; the destructor clears it
    // again.
    view->setAccessibleInterface(this);
}

RNVListAccessible::~RNVListAccessible() {
    // The table may already be going away at this point, in which case tableView gives null and
    // there is nothing to clear.
    if (auto* view = tableView()) view->setAccessibleInterface(nullptr);
    forgetRows();
}

RNVMouseClickedTableView* RNVListAccessible::tableView() const {
    return qobject_cast<RNVMouseClickedTableView*>(object());
}

void RNVListAccessible::installFactory() {
    static std::once_flag installed;
    // call_once makes repeated calls harmless, from several threads too; the factory is registered
    // a single time.
    std::call_once(installed, [] { QAccessible::installFactory(listAccessibleFactory); });
}

int RNVListAccessible::childCount() const {
    auto* view = tableView();
    // Headers count as children too, so child index and model row are the same number.
    return view && view->listModel() ? view->listModel()->rowCount() : 0;
}

QAccessibleInterface* RNVListAccessible::child(int index) const {
    // partInterface does not check the row itself, so this test keeps it from making and caching
    // objects for rows outside the model.
    if (index < 0 || index >= childCount()) return nullptr;
    return partInterface(index, Part::Row);
}

int RNVListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const QAccessible::Id id = child ? QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child)) : 0;
    // Searches the rows made so far by id, without making objects for the rest of the list as a
    // walk through child would. Controls inside a row are not direct children and give -1.
    for (const auto& [key, known] : m_parts)
        if (known == id && key.second == static_cast<int>(Part::Row)) return key.first;
    return -1;
}

QAccessibleInterface* RNVListAccessible::childAt(int x, int y) const {
    auto* view = tableView();
    if (!view) return nullptr;
    // The point comes in screen coordinates, whereas rowAtPoint expects the viewport's.
    const int row = view->rowAtPoint(view->viewport()->mapFromGlobal(QPoint(x, y)));
    return row == -1 ? nullptr : child(row);
}

QAccessibleInterface* RNVListAccessible::focusChild() const {
    auto* view = tableView();
    if (!view || !view->hasFocus() || !view->currentIndex().isValid()) return nullptr;
    return child(view->currentIndex().row());
}

QAccessibleInterface* RNVListAccessible::partInterface(int row, Part part) const {
    const auto key = std::make_pair(row, static_cast<int>(part));
    if (auto it = m_parts.find(key); it != m_parts.end())
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(it->second)) return known;
    auto* view = tableView();
    if (!view) return nullptr;
    // The cast gives both branches a common type, since pointers to two unrelated derived classes
    // cannot be mixed in one conditional.
    QAccessibleInterface* made = part == Part::Row ? static_cast<QAccessibleInterface*>(new RNVRowAccessible(view, row))
                                                   : new RNVRowPartAccessible(view, row, part);
    // Registering hands the object to Qt's cache. Keeping the id and not the pointer is what lets
    // the lookup above notice a deleted object.
    m_parts[key] = QAccessible::registerAccessibleInterface(made);
    return made;
}

void RNVListAccessible::forgetRows() {
    // The map is emptied before the deletions, so code reached from a destructor finds no entry
    // that is about to go and cannot change the map being walked.
    auto parts = std::exchange(m_parts, {});
    for (const auto& [key, id] : parts) QAccessible::deleteAccessibleInterface(id);
}
