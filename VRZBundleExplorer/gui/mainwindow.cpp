#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "bundlefile.h"
#include "ddsconvert.h"
#include "prompts.h"
#include "rawresource.h"
#include "texture.h"

#include <QGraphicsScene>
#include <QImage>
#include <QListWidgetItem>
#include <QPixmap>

#include <memory>

MainWindow::MainWindow(Prompts *prompts, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , m_Prompts(prompts)
{
    if (!m_Prompts) {
        m_OwnPrompts = std::make_unique<QtPrompts>();
        m_Prompts = m_OwnPrompts.get();
    }
    ui->setupUi(this);

    m_TextureIcon = QIcon(QStringLiteral(":/resources/icons/Picture_16x16.png"));
    m_ModelIcon = QIcon(QStringLiteral(":/resources/icons/Blue SRT-4.png"));
    m_OtherIcon = QIcon(QStringLiteral(":/resources/icons/New_16x16.png"));

    ui->listWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->listWidget, &QListWidget::customContextMenuRequested, this, &MainWindow::onListViewContextMenu);
    connect(ui->listWidget, &QListWidget::itemSelectionChanged, this, &MainWindow::onFileSelected);
}

MainWindow::~MainWindow()
{
    delete ui;
    delete bundle;
    delete previewScene;
}

int MainWindow::selectedResourceIndex() const
{
    const QList<QListWidgetItem *> selected = ui->listWidget->selectedItems();
    if (selected.isEmpty())
        return -1;
    bool ok = false;
    const int index = selected.first()->data(Qt::UserRole).toInt(&ok);
    return ok ? index : -1;
}

bool MainWindow::saveRawResource(int index, const QString &path)
{
    return bundle && ::saveRawResource(*bundle, index, path);
}

void MainWindow::on_action_Open_triggered()
{
    const QString name = m_Prompts->openFileName(this, tr("Select VRZ:KR bundle file"), QString(),
                                                 tr("VRZ:KR bundle (*.bndl *.bundle *.bin)"));
    if (isCancelledChoice(name))
        return;

    delete bundle;
    bundle = new BundleFile;
    const bool opened = bundle->open(name);
    fillList();
    if (!opened)
        m_Prompts->warning(this, tr("Error"), tr("Could not open bundle file") + QLatin1Char(' ') + name);
}

void MainWindow::fillList()
{
    QListWidget *list = ui->listWidget;
    list->clear();
    const QString pattern = tr("file_%1 (%2) [%3 KB]");
    // Repainting and relayout per row would cost more than building the rows.
    list->setUpdatesEnabled(false);
    for (int i = 0; i < bundle->resourceCount(); ++i) {
        const ResourceInfo &r = bundle->resource(i);
        const double kb = (double(r.headerSize) + double(r.bodySize)) / 1024.0;
        const QString text = pattern.arg(resourceIndexText(i), resourceTypeName(r.type),
                                         QString::number(kb, 'g', 6));
        auto *item = new QListWidgetItem(text);
        item->setIcon(r.type == ResourceTexture ? m_TextureIcon : r.type == ResourceModel ? m_ModelIcon : m_OtherIcon);
        item->setData(Qt::UserRole, i);
        list->addItem(item);
    }
    list->setUpdatesEnabled(true);
}

void MainWindow::on_actionClose_file_triggered()
{
    ui->listWidget->clear();
    delete bundle;
    bundle = nullptr;
}

void MainWindow::on_actionE_xit_triggered()
{
    close();
}

void MainWindow::on_actionAbout_triggered()
{
    m_Prompts->information(this, tr("About..."),
                           tr("VRZ:KR Bundle Explorer %1").arg(QStringLiteral(VRZ_VERSION)) + QLatin1Char('\n')
                               + tr("Made for the modders of VRZ:KR, 2010."));
}

void MainWindow::on_actionBundle_assembler_triggered()
{
}

void MainWindow::on_actionDDS_VRZ_triggered()
{
    const QString name =
        m_Prompts->openFileName(this, tr("Select DDS texture"), QString(), tr("DDS Images (*.dds)"));
    if (isCancelledChoice(name))
        return;
    if (convertDDSToRaw(name))
        m_Prompts->information(this, tr("Success"), QStringLiteral("Texture converted"));
    else
        m_Prompts->critical(this, tr("Error"), QStringLiteral("Texture not converted"));
}

void MainWindow::on_actionShow_file_information_triggered()
{
}

void MainWindow::on_actionRAW_data_extract_all_triggered()
{
}

void MainWindow::on_actionRAW_data_extract_selected_triggered()
{
}

void MainWindow::on_actionExtract_all_triggered()
{
}

void MainWindow::on_actionExtract_selected_triggered()
{
}

void MainWindow::onFileSelected()
{
    // Deleting the scene also takes it out of the view: every early return leaves the view empty.
    delete previewScene;
    previewScene = nullptr;

    const int index = selectedResourceIndex();
    if (index < 0)
        return;
    std::unique_ptr<CDDSTexture> texture(loadTexture(index));
    if (!texture)
        return;
    PreviewPixels pixels;
    const bool decoded = makePreviewPixels(*texture, pixels);
    texture.reset();
    if (!decoded)
        return;

    previewScene = new QGraphicsScene;
    // Rows are width x bytes-per-pixel bytes, not padded to four: the image must be told the pitch.
    const QImage image(pixels.bytes.data(), pixels.width, pixels.height, pixels.bytesPerLine,
                       pixels.format == PreviewFormat::RGB888 ? QImage::Format_RGB888 : QImage::Format_ARGB32);
    previewScene->addPixmap(QPixmap::fromImage(image));
    ui->graphicsView->resetCachedContent();
    ui->graphicsView->setScene(previewScene);
    ui->graphicsView->show();
}

void MainWindow::onListViewContextMenu(QPoint pos)
{
    Q_UNUSED(pos);
}

CDDSTexture *MainWindow::loadTexture(int index)
{
    return bundle ? ::loadTexture(*bundle, index) : nullptr;
}

CVRZModel *MainWindow::loadModel(int index)
{
    Q_UNUSED(index);
    return nullptr;
}
