/*
 * Shows one resource's type, packed and unpacked figures and CRC32 values in a dialog:
 * setResource() takes finished texts from describeResource() and copies them into the labels.
 */
#include "dlgfileinfo.h"
#include "ui_dlgfileinfo.h"

#include "commands/resourcetexts.h"
#include "textfit.h"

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
    // The constructor's call saw only the form's initial texts, so the fit is repeated now that
    // the labels hold new ones.
    fitTextsToFont(this);
}

void DlgFileInfo::on_pushButton_clicked()
{
    close();
}
