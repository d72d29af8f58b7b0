/*
 * Shows a hint in a list that has no rows: setEmptyText() stores the text and asks for a repaint,
 * and paintEvent() draws it after the ordinary view.
 */
#include "list/resourcelistview.h"

#include <QPainter>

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
    // A view without a model counts as empty too.
    if (m_EmptyText.isEmpty() || (model() && model()->rowCount(rootIndex()) > 0))
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    const int margin = fontMetrics().height();
    painter.drawText(viewport()->rect().adjusted(margin, margin, -margin, -margin),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_EmptyText);
}
