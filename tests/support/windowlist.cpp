/*
 * Each helper finds the list view again by its object name and reads through the view's model, so
 * row numbers are those of the view at the time of the call. The window must contain that view, as
 * its pointer is used without a null test. shownPicture instead goes through the preview pane.
 */
#include "windowlist.h"

#include "preview/previewpane.h"
#include "preview/textureinspector.h"

#include <QItemSelectionModel>
#include <QListView>

namespace windowlist {

QListView *view(QWidget &window)
{
    return window.findChild<QListView *>(QStringLiteral("listWidget"));
}

int rowCount(QWidget &window)
{
    return view(window)->model()->rowCount();
}

QStringList rowTexts(QWidget &window)
{
    QStringList texts;
    const QAbstractItemModel *model = view(window)->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, 0).data().toString();
    return texts;
}

int resourceIndex(QWidget &window, int row)
{
    bool ok = false;
    const int index = view(window)->model()->index(row, 0).data(Qt::UserRole).toInt(&ok);
    // toInt gives 0 for missing data as well, so ok is what tells resource 0 from a row without an
    // index.
    return ok ? index : -1;
}

void selectRows(QWidget &window, const QList<int> &rows)
{
    QListView *list = view(window);
    QItemSelectionModel *selection = list->selectionModel();
    QItemSelection wanted;
    for (const int row : rows) {
        if (row < 0)
            continue;
        const QModelIndex at = list->model()->index(row, 0);
        wanted.select(at, at);
    }
    // NoUpdate moves the current row without touching the selection, which the single call below
    // then replaces. Rows {4, 2} leave both selected and 4 current.
    if (!rows.isEmpty() && rows.first() >= 0)
        selection->setCurrentIndex(list->model()->index(rows.first(), 0), QItemSelectionModel::NoUpdate);
    selection->select(wanted, QItemSelectionModel::ClearAndSelect);
}

void selectRow(QWidget &window, int row)
{
    selectRows(window, {row});
}

QRect rowRect(QWidget &window, int row)
{
    QListView *list = view(window);
    return list->visualRect(list->model()->index(row, 0));
}

QImage shownPicture(QWidget &window)
{
    auto *pane = window.findChild<PreviewPane *>();
    if (!pane || pane->page() != PreviewPane::TexturePage)
        return QImage();
    const QPixmap shown = pane->inspector()->shownPixmap();
    // One fixed pixel format, so that comparing pictures does not depend on the pixmap's own.
    return shown.isNull() ? QImage() : shown.toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace windowlist
