#include "textfit.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <numeric>
#include <vector>

namespace {

// A widget that grows keeps the spacing the form gave it towards what it pushes away, up to this.
constexpr int kMaxKeptGap = 6;

struct Placed
{
    QWidget *widget;
    QRect before; // where the form (or the last fit) put it
    QRect after;
};

// Plain containers whose children sit at fixed positions. The inner widgets of lists, scroll
// areas and the like are theirs to place.
bool isContainer(const QWidget *w)
{
    if (w->layout())
        return false;
    const QMetaObject *meta = w->metaObject();
    return qobject_cast<const QGroupBox *>(w) || meta == &QFrame::staticMetaObject
        || meta == &QWidget::staticMetaObject;
}

std::vector<QWidget *> placedChildren(QWidget *container)
{
    std::vector<QWidget *> children;
    for (QObject *o : container->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (w && !w->isWindow() && w->isVisibleTo(container))
            children.push_back(w);
    }
    return children;
}

// One axis at a time; the other axis is "across".
struct Axis
{
    bool vertical;
    int pos(const QRect &r) const { return vertical ? r.y() : r.x(); }
    int len(const QRect &r) const { return vertical ? r.height() : r.width(); }
    int end(const QRect &r) const { return pos(r) + len(r); }
    bool overlapAcross(const QRect &a, const QRect &b) const
    {
        return vertical ? a.x() < b.x() + b.width() && b.x() < a.x() + a.width()
                        : a.y() < b.y() + b.height() && b.y() < a.y() + a.height();
    }
    void moveTo(QRect &r, int p) const { vertical ? r.moveTop(p) : r.moveLeft(p); }
};

// Moves every item along the axis no further than it must: past each item that stood wholly before
// it and overlaps it across, plus the gap the form had between them (at most kMaxKeptGap), and not
// before low. Items that started at the same position stay aligned, so a column of labels or a row
// of fields moves as one.
void spread(std::vector<Placed> &items, const Axis &axis, int low)
{
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return axis.pos(items[a].before) < axis.pos(items[b].before);
    });
    for (size_t first = 0; first < order.size();) {
        const int start = axis.pos(items[order[first]].before);
        size_t last = first;
        while (last < order.size() && axis.pos(items[order[last]].before) == start)
            ++last;
        int target = std::max(start, low);
        for (size_t k = first; k < last; ++k) {
            const Placed &item = items[order[k]];
            for (size_t h = 0; h < first; ++h) {
                const Placed &earlier = items[order[h]];
                if (axis.end(earlier.before) > start || !axis.overlapAcross(earlier.after, item.after))
                    continue;
                const int gap = std::min(start - axis.end(earlier.before), kMaxKeptGap);
                target = std::max(target, axis.end(earlier.after) + gap);
            }
        }
        for (size_t k = first; k < last; ++k)
            axis.moveTo(items[order[k]].after, target);
        first = last;
    }
}

// A container stretched by its parent: its children in the right half keep their distance to its
// right edge, the way a button strip keeps its buttons at both ends.
void stretchWidth(QWidget *w, int width)
{
    const int grow = width - w->width();
    if (grow <= 0)
        return;
    if (isContainer(w)) {
        for (QWidget *child : placedChildren(w)) {
            if (child->x() + child->width() / 2 > w->width() / 2)
                child->move(child->x() + grow, child->y());
        }
    }
    w->resize(width, w->height());
}

// Fits the children of container and returns the size the container needs to hold them.
QSize fitChildren(QWidget *container)
{
    const QSize size = container->size();
    std::vector<Placed> items;
    for (QWidget *child : placedChildren(container)) {
        const QRect before = child->geometry();
        if (isContainer(child))
            child->resize(fitChildren(child));
        items.push_back({child, before, QRect(before.topLeft(), child->size().expandedTo(textFitSize(child)))});
    }
    if (items.empty())
        return size;

    // Children of a group box stay below its title.
    const bool titled = qobject_cast<QGroupBox *>(container) != nullptr;
    const QRect contents = container->contentsRect();
    spread(items, Axis{false}, titled ? contents.left() : INT_MIN);
    spread(items, Axis{true}, titled ? contents.top() : INT_MIN);

    // The container keeps its margins around what it holds. A child spanning its whole width keeps
    // its own margins instead and stretches along.
    auto spans = [&](const Placed &p) { return p.before.x() <= 0 && p.before.x() + p.before.width() >= size.width(); };
    int contentRightBefore = INT_MIN;
    int contentRightAfter = INT_MIN;
    int contentBottomBefore = INT_MIN;
    int contentBottomAfter = INT_MIN;
    int width = size.width();
    for (const Placed &p : items) {
        if (spans(p)) {
            width = std::max(width, p.after.x() + p.after.width() + size.width() - (p.before.x() + p.before.width()));
        } else {
            contentRightBefore = std::max(contentRightBefore, p.before.x() + p.before.width());
            contentRightAfter = std::max(contentRightAfter, p.after.x() + p.after.width());
        }
        contentBottomBefore = std::max(contentBottomBefore, p.before.y() + p.before.height());
        contentBottomAfter = std::max(contentBottomAfter, p.after.y() + p.after.height());
    }
    if (contentRightAfter != INT_MIN)
        width = std::max(width, contentRightAfter + size.width() - contentRightBefore);
    const int height = std::max(size.height(), contentBottomAfter + size.height() - contentBottomBefore);

    for (const Placed &p : items) {
        p.widget->setGeometry(p.after);
        if (spans(p))
            stretchWidth(p.widget, width - (size.width() - (p.before.x() + p.before.width())) - p.after.x());
    }
    return QSize(width, height);
}

} // namespace

QSize textFitSize(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text().isEmpty() ? QSize() : label->sizeHint();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text().isEmpty() ? QSize() : button->sizeHint();
    // Without a layout a group box's size hint says nothing; its minimum is what its title needs.
    if (auto *group = qobject_cast<const QGroupBox *>(widget))
        return group->title().isEmpty() ? QSize() : group->minimumSizeHint();
    return QSize();
}

void fitTextsToFont(QWidget *root)
{
    // Size hints follow the style's metrics, which apply once the widgets are polished.
    root->ensurePolished();
    const bool fixed = root->minimumSize() == root->maximumSize();
    const QSize grown = fitChildren(root).expandedTo(root->size());
    if (grown == root->size())
        return;
    if (fixed) {
        root->setFixedSize(grown);
    } else {
        if (!root->minimumSize().isNull())
            root->setMinimumSize(root->minimumSize() + (grown - root->size()));
        root->resize(grown);
    }
}
