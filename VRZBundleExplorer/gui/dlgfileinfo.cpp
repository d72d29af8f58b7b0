/*
 * Shows the sizes and checksums of one resource in the texts describeResource makes, with an
 * optional block of facts below them. setResource fills labels that belong to the form, while
 * setFacts creates its label on first use and enlarges the dialog to hold it.
 */
#include "dlgfileinfo.h"
#include "ui_dlgfileinfo.h"

#include "commands/resourcetexts.h"
#include "textfit.h"

#include <QLabel>

#include <algorithm>

using namespace vrz;

DlgFileInfo::DlgFileInfo(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DlgFileInfo)
{
    ui->setupUi(this);
    fitTextsToFont(this);
}

DlgFileInfo::~DlgFileInfo()
{
    delete ui;
}

void DlgFileInfo::setResource(const ResourceInfo &resource, const BundleFile &bundle)
{
    const ResourceDescription d = describeResource(bundle, resource);
    ui->lblFileType->setText(d.type);
    ui->lblFileHeaderPacked->setText(d.headerPacked);
    ui->lblFileHeaderUnpacked->setText(d.headerUnpacked);
    ui->lblFileDataPacked->setText(d.dataPacked);
    ui->lblFileDataUnpacked->setText(d.dataUnpacked);
    ui->lblFileHeaderCRC32->setText(d.headerCrc);
    ui->lblFileDataCRC32->setText(d.dataCrc);
    ui->lblFullFileCRC32->setText(d.fullCrc);
    fitTextsToFont(this);
}

void DlgFileInfo::setFacts(const QString &name, const QStringList &facts)
{
    // Looked up by object name, so a second call refills the label instead of laying another over
    // it.
    auto *label = findChild<QLabel *>(QStringLiteral("lblResourceFacts"));
    if (!label) {
        label = new QLabel(this);
        label->setObjectName(QStringLiteral("lblResourceFacts"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    const QStringList lines = QStringList{tr("Resource: %1").arg(name)} + facts;
    label->setText(lines.join(QLatin1Char('\n')));
    // Under the group box, across the dialog, which grows to hold it and stays of fixed size.
    const QRect rows = ui->groupBox->geometry();
    label->setGeometry(rows.left(), rows.bottom() + 10, width() - 2 * rows.left(),
                       label->fontMetrics().lineSpacing() * int(lines.size()));
    label->show();
    fitTextsToFont(this);
    // Measured after fitTextsToFont, which may alter the label. right() and bottom() are the last
    // pixels inside, hence the + 1: a bottom of 409 needs a height of 420. The maximum keeps the
    // dialog from shrinking.
    const QSize needed(std::max(width(), label->geometry().right() + 1 + rows.left()),
                       std::max(height(), label->geometry().bottom() + 1 + 10));
    setFixedSize(needed);
}

void DlgFileInfo::on_pushButton_clicked()
{
    close();
}
