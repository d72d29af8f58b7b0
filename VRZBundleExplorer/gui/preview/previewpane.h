#ifndef VRZ_PREVIEWPANE_H
#define VRZ_PREVIEWPANE_H

#include <QList>
#include <QStackedWidget>

#include <functional>

namespace vrz {
class BundleFile;
class CDDSTexture;
}
class Prompts;
class QAction;
class QLabel;
class QPlainTextEdit;
class TextureInspector;

// The window's preview: one page per kind of resource. Textures go to the inspector, models to the
// model page once one is set, and every other row, or one that cannot be shown, to a message that
// says why. The pane keeps nothing of the bundle.
class PreviewPane : public QStackedWidget
{
    Q_OBJECT

public:
    enum Page { MessagePage, TexturePage, ModelPage };

    explicit PreviewPane(QWidget *parent = nullptr);
    ~PreviewPane() override;

    // The pane's popup menus are asked through these; null: shown directly.
    void setPrompts(Prompts *prompts) { m_Prompts = prompts; }

    // Shows resource index of bundle on the page of its kind.
    void showResource(const vrz::BundleFile &bundle, int index);
    // Nothing selected: the texture and its scene are dropped, the page is empty.
    void clear();
    void showMessage(const QString &text);

    // Shows a model on page and returns true, or returns false to leave the row to the message page
    // (which then gives the model's counts).
    using ModelShower = std::function<bool(const vrz::BundleFile &bundle, int index)>;
    // Takes page over and shows model rows on it through show.
    void setModelPage(QWidget *page, ModelShower show);
    QWidget *modelPage() const { return m_ModelPage; }

    // Where texture rows get their texture: the bundle's own by default; the window's, with its
    // pending replacements, once it sets one.
    using TextureSource = std::function<vrz::CDDSTexture *(const vrz::BundleFile &bundle, int index, QString *error)>;
    void setTextureSource(TextureSource source) { m_TextureSource = std::move(source); }

    // Where a texture row gets its "before" (an earlier version to flip to): what names it, empty
    // when it has none, and what loads it.
    struct BeforeSource
    {
        std::function<QString(int index)> what;
        std::function<vrz::CDDSTexture *(int index, QString *error)> load;
    };
    void setBeforeSource(BeforeSource source) { m_Before = std::move(source); }
    // Asks again whether the shown texture has a before (a comparison made or cleared).
    void refreshBefore();

    // Entries for the preview's context menu, shown before the zoom entries (Save as PNG...).
    void addContextAction(QAction *action) { m_ContextActions << action; }

    // Modest: the pane takes the room the resource list leaves, rather than asking first for the
    // whole width of the inspector's tool bar.
    QSize sizeHint() const override { return QSize(320, 240); }

    Page page() const;
    TextureInspector *inspector() const { return m_Inspector; }
    QString messageText() const;
    // The bytes shown under the message of a row without a preview, or empty.
    QString hexText() const;

private:
    void showContextMenu(QPoint globalPos);
    void flipBefore(bool before);

    TextureInspector *m_Inspector;
    QLabel *m_Message;
    QPlainTextEdit *m_Hex;
    QWidget *m_MessagePage;
    QWidget *m_ModelPage = nullptr;
    ModelShower m_ShowModel;
    TextureSource m_TextureSource;
    QList<QAction *> m_ContextActions;
    BeforeSource m_Before;
    // The texture row shown, and the bundle it is of, while it shows: what the toggle flips.
    const vrz::BundleFile *m_ShownBundle = nullptr;
    int m_ShownIndex = -1;
    Prompts *m_Prompts = nullptr;
};

#endif
