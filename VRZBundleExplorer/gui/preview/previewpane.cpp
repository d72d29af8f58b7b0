/*
 * Routes each bundle row to one of three stacked pages: textures to the inspector, models to a
 * page supplied from outside, the rest to a message with an optional hex dump. showResource resets
 * all state first, then picks the page by resource type and falls back to the message page when a
 * picture or model cannot be shown. The shown bundle and index are set only once the inspector has
 * accepted a texture, and refreshBefore and flipBefore work from them. The bundle pointer is
 * borrowed, so the bundle must outlive the shown row or clear must run first.
 */
#include "previewpane.h"

#include "commands/previewtexts.h"
#include "container/bundlefile.h"
#include "content/ddstexture.h"
#include "content/model.h"
#include "prompts.h"
#include "textureinspector.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QMenu>

#include <memory>

using namespace vrz;

PreviewPane::PreviewPane(QWidget *parent)
    : QStackedWidget(parent)
{
    m_Message = new QLabel(this);
    m_Message->setObjectName(QStringLiteral("lblPreviewMessage"));
    m_Message->setAlignment(Qt::AlignCenter);
    m_Message->setWordWrap(true);
    m_Message->setMargin(12);
    // The reason a texture cannot be shown is worth copying into a bug report.
    m_Message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Rows without a picture show their bytes: what a modder compares a material with, or works
    // an unknown type out from.
    m_Hex = new QPlainTextEdit(this);
    m_Hex->setObjectName(QStringLiteral("hexView"));
    m_Hex->setReadOnly(true);
    m_Hex->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_Hex->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_Hex->hide();
    auto *messagePage = new QWidget(this);
    auto *messageLayout = new QVBoxLayout(messagePage);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    // The stretches share the height about 1 to 4 while the hex view shows: 500 pixels give
    // roughly 100 to the message and 400 to the bytes. A hidden hex view takes no room, so the
    // message then has the whole page.
    messageLayout->addWidget(m_Message, 1);
    messageLayout->addWidget(m_Hex, 4);
    m_MessagePage = messagePage;
    m_Inspector = new TextureInspector(this);
    // Inserted in the order of the Page enum, so its values are also the stack indexes; the model
    // page goes in later at 2.
    insertWidget(MessagePage, messagePage);
    insertWidget(TexturePage, m_Inspector);
    setCurrentIndex(MessagePage);
    connect(m_Inspector, &TextureInspector::contextMenuWanted, this, &PreviewPane::showContextMenu);
    connect(m_Inspector, &TextureInspector::beforeToggled, this, &PreviewPane::flipBefore);
}

PreviewPane::~PreviewPane() = default;

void PreviewPane::setModelPage(QWidget *page, ModelShower show)
{
    if (m_ModelPage) {
        // removeWidget only takes the page out of the stack and does not delete it, hence the
        // explicit delete.
        removeWidget(m_ModelPage);
        delete m_ModelPage;
    }
    m_ModelPage = page;
    m_ShowModel = std::move(show);
    if (page)
        insertWidget(ModelPage, page);
}

PreviewPane::Page PreviewPane::page() const
{
    if (currentWidget() == m_Inspector)
        return TexturePage;
    if (m_ModelPage && currentWidget() == m_ModelPage)
        return ModelPage;
    return MessagePage;
}

QString PreviewPane::messageText() const
{
    return m_Message->text();
}

void PreviewPane::clear()
{
    m_ShownBundle = nullptr;
    m_ShownIndex = -1;
    m_Inspector->setBeforeAvailable(false);
    m_Inspector->setFactsPrefix(QString());
    m_Inspector->clear();
    showMessage(QString());
}

void PreviewPane::showMessage(const QString &text)
{
    m_Message->setText(text);
    m_Hex->clear();
    m_Hex->hide();
    m_Message->setAlignment(Qt::AlignCenter);
    setCurrentWidget(m_MessagePage);
}

QString PreviewPane::hexText() const
{
    // isVisibleTo asks whether the view would show if its page did, so the answer holds even while
    // the window itself is hidden.
    return m_Hex->isVisibleTo(m_MessagePage) ? m_Hex->toPlainText() : QString();
}

void PreviewPane::showResource(const BundleFile &bundle, int index)
{
    // Every row starts at its present version.
    m_ShownBundle = nullptr;
    // Reset before the index is checked, so a row that does not exist leaves nothing of the last
    // texture behind.
    m_ShownIndex = -1;
    m_Inspector->setBeforeAvailable(false);
    m_Inspector->setFactsPrefix(QString());
    m_Inspector->clear();
    if (!bundle.hasResource(index)) {
        showMessage(QString());
        return;
    }
    const ResourceInfo &info = bundle.resource(index);
    QString error;
    if (info.type == ResourceTexture) {
        // The source returns a raw pointer, and the unique_ptr takes ownership of it here.
        std::unique_ptr<CDDSTexture> texture(m_TextureSource ? m_TextureSource(bundle, index, &error)
                                                             : loadTexture(bundle, index, &error));
        // The page is made current first, so that the default zoom is chosen for its size.
        setCurrentWidget(m_Inspector);
        // A null texture skips showTexture, so error keeps the loader's reason; otherwise
        // showTexture fills it in.
        if (texture && m_Inspector->showTexture(std::move(texture), &error)) {
            m_ShownBundle = &bundle;
            m_ShownIndex = index;
            refreshBefore();
            return;
        }
        showMessage(tr("This texture cannot be shown:") + QLatin1Char('\n')
                    + unreadableResourceText(bundle, index, error));
        return;
    }
    if (info.type == ResourceModel) {
        // Without a page or callback, or when the callback returns false, the row falls through to
        // a text of the model's facts.
        if (m_ModelPage && m_ShowModel && m_ShowModel(bundle, index)) {
            setCurrentWidget(m_ModelPage);
            return;
        }
        const std::unique_ptr<CVRZModel> model(loadModel(bundle, index, &error));
        if (model)
            showMessage(modelFactsText(*model));
        else
            showMessage(tr("This model cannot be read:") + QLatin1Char('\n')
                        + unreadableResourceText(bundle, index, error));
        return;
    }
    showMessage(noPreviewText(info));
    // Must follow showMessage, which empties and hides the hex view and centres the text again.
    m_Hex->setPlainText(resourceHexText(bundle, index));
    m_Hex->show();
    m_Message->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
}

void PreviewPane::refreshBefore()
{
    const QString what = m_ShownBundle && m_Before.what ? m_Before.what(m_ShownIndex) : QString();
    // Flipped back by hand, because setBeforeAvailable unchecks the toggle with its signals
    // blocked and the earlier version would stay on screen.
    if (what.isEmpty() && m_Inspector->isShowingBefore())
        flipBefore(false);
    m_Inspector->setBeforeAvailable(!what.isEmpty(), what);
}

void PreviewPane::flipBefore(bool before)
{
    if (!m_ShownBundle)
        return;
    QString error;
    std::unique_ptr<CDDSTexture> texture;
    if (before && m_Before.load)
        texture.reset(m_Before.load(m_ShownIndex, &error));
    else if (!before)
        texture.reset(m_TextureSource ? m_TextureSource(*m_ShownBundle, m_ShownIndex, &error)
                                      : loadTexture(*m_ShownBundle, m_ShownIndex, &error));
    // With no loader set, texture is still null here and the failure path below runs.
    if (texture && m_Inspector->swapTexture(std::move(texture), &error)) {
        // If what returns "backup", the facts line starts with "Before (backup): "; the present
        // version has no prefix.
        m_Inspector->setFactsPrefix(before ? tr("Before (%1): ").arg(m_Before.what(m_ShownIndex)) : QString());
        return;
    }
    // What cannot be shown is said where the picture was; the row's own version is a click away.
    const BundleFile *bundle = m_ShownBundle;
    // Both are copied before the members are reset, since the message for the present version
    // still needs them.
    const int index = m_ShownIndex;
    m_Inspector->clear();
    m_ShownBundle = nullptr;
    m_ShownIndex = -1;
    m_Inspector->setBeforeAvailable(false);
    if (before)
        showMessage(tr("The earlier version of this texture cannot be shown:") + QLatin1Char('\n') + error);
    else
        showMessage(tr("This texture cannot be shown:") + QLatin1Char('\n')
                    + unreadableResourceText(*bundle, index, error));
}

void PreviewPane::showContextMenu(QPoint globalPos)
{
    QMenu menu(this);
    // addAction does not take ownership of an existing action, so these outlive the menu, which
    // dies at the end of this call.
    for (QAction *a : m_ContextActions)
        menu.addAction(a);
    if (!m_ContextActions.isEmpty())
        menu.addSeparator();
    menu.addAction(m_Inspector->zoomInAction());
    menu.addAction(m_Inspector->zoomOutAction());
    menu.addAction(m_Inspector->fitAction());
    menu.addAction(m_Inspector->actualSizeAction());
    if (m_Prompts)
        m_Prompts->execMenu(&menu, globalPos);
    else
        menu.exec(globalPos);
}
