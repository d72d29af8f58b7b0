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

private slots:
    void on_pushButton_clicked();

private:
    Ui::DlgFileInfo *ui;
};

#endif
