/*
 * Gives the two row views a message for when they have no rows. Both paint handlers let Qt paint
 * first and then call one helper that draws the text on top; a changed text schedules a repaint.
 */
#include "list/resourcelistview.h"

#include <QPainter>

namespace {

void drawEmptyText(QAbstractItemView *view, const QString &text)
{
    // Rows are counted under the view's root index, so a model that filters all of them out brings
    // the text up; a view without a model counts as empty too.
    if (text.isEmpty() || (view->model() && view->model()->rowCount(view->rootIndex()) > 0))
        return;
    QPainter painter(view->viewport());
    painter.setPen(view->palette().color(QPalette::Disabled, QPalette::Text));
    const int margin = view->fontMetrics().height();
    painter.drawText(view->viewport()->rect().adjusted(margin, margin, -margin, -margin),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
}

} // namespace

ResourceListView::ResourceListView(QWidget *parent)
    : QListView(parent)
{
}

void ResourceListView::setEmptyText(const QString &text)
{
    if (text == m_EmptyText)
        return;
    m_EmptyText = text;
    viewport()->update();
}

void ResourceListView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    drawEmptyText(this, m_EmptyText);
}

ResourceTableView::ResourceTableView(QWidget *parent)
    : QTreeView(parent)
{
}

void ResourceTableView::setEmptyText(const QString &text)
{
    if (text == m_EmptyText)
        return;
    m_EmptyText = text;
    viewport()->update();
}

void ResourceTableView::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    drawEmptyText(this, m_EmptyText);
}
