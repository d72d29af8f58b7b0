#ifndef VRZ_DLGFILEINFO_H
#define VRZ_DLGFILEINFO_H

#include <QDialog>

namespace vrz {
class BundleFile;
struct ResourceInfo;
} // namespace vrz

namespace Ui {
class DlgFileInfo;
}

class DlgFileInfo : public QDialog
{
    Q_OBJECT

public:
    explicit DlgFileInfo(QWidget *parent = nullptr);
    ~DlgFileInfo() override;

    // Fills the value labels; keeps no reference to either argument.
    void setResource(const vrz::ResourceInfo &resource, const vrz::BundleFile &bundle);
    // Below the size and checksum rows: which resource this is, and what it holds ("256 x 256, DXT1,
    // 9 mip levels"; a model's meshes), one fact a line. The dialog grows to show them.
    void setFacts(const QString &name, const QStringList &facts);

private slots:
    void on_pushButton_clicked();

private:
    Ui::DlgFileInfo *ui;
};

#endif
