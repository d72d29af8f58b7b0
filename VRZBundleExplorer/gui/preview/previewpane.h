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

    // Entries for the preview's context menu, shown before the zoom entries (Save as PNG...).
    void addContextAction(QAction *action) { m_ContextActions << action; }

    // Modest: the pane takes the room the resource list leaves, rather than asking first for the
    // whole width of the inspector's tool bar.
    QSize sizeHint() const override { return QSize(320, 240); }

    Page page() const;
    TextureInspector *inspector() const { return m_Inspector; }
    QString messageText() const;

private:
    void showContextMenu(QPoint globalPos);

    TextureInspector *m_Inspector;
    QLabel *m_Message;
    QWidget *m_ModelPage = nullptr;
    ModelShower m_ShowModel;
    TextureSource m_TextureSource;
    QList<QAction *> m_ContextActions;
    Prompts *m_Prompts = nullptr;
};

#endif
