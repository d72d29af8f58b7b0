#ifndef VRZ_TEST_WINDOWLIST_H
#define VRZ_TEST_WINDOWLIST_H

#include <QImage>
#include <QList>
#include <QRect>
#include <QStringList>

class QListView;
class QWidget;

// The main window's resource list as a test sees it: the rows shown, in view order.
namespace windowlist {

QListView *view(QWidget &window);
int rowCount(QWidget &window);
QStringList rowTexts(QWidget &window);
// The resource index a shown row stands for.
int resourceIndex(QWidget &window, int row);
// Selects exactly these shown rows, as clicks with Ctrl would; the first becomes current. An empty
// list (or -1) clears the selection.
void selectRows(QWidget &window, const QList<int> &rows);
void selectRow(QWidget &window, int row);
QRect rowRect(QWidget &window, int row);
// The picture the window's preview shows, or a null image when it shows none.
QImage shownPicture(QWidget &window);

} // namespace windowlist

#endif
