#ifndef VRZ_MODELVIEW_H
#define VRZ_MODELVIEW_H

#include "modelrenderer.h"

#include <QHash>
#include <QImage>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace vrz {
class CVRZModel;
}
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class ModelCanvas;

// The preview's page for a model row: the model drawn lit and framed, turned by dragging, zoomed by the
// wheel, reset by a double-click (or the arrow keys, + and -, Home); a wireframe switch; a choice of
// shading, plain, a UV checker, or one of the bundle's textures; and what the model holds beside it.
// Where no OpenGL context can be had, the page says so in a sentence and still shows the facts.
class ModelView : public QWidget
{
    Q_OBJECT

public:
    // The picture of texture resource index as the preview shows it; a null image, with the reason, when
    // it cannot be read.
    using TextureLoader = std::function<QImage(int index, QString *error)>;

    explicit ModelView(QWidget *parent = nullptr);
    ~ModelView() override;

    static QString noOpenGLText();

    // The textures of the open bundle that a model can be shown with. A new bundle: every pick is
    // forgotten, since nothing links a model to a texture but the user's choice.
    void setTextureSource(std::vector<int> textureIndices, TextureLoader loader);

    // Shows the model of resource index; a null model shows why it could not be read. The model is only
    // read here: the caller keeps it.
    void showModel(int index, const vrz::CVRZModel *model, const QString &error = QString());
    // Lets go of the model and its buffers on the graphics card (another kind of row is shown).
    void clear();

    bool openGLAvailable() const { return m_OpenGL; }
    int modelIndex() const { return m_ModelIndex; }
    // The texture picked for a model, or -1.
    int texturePick(int modelIndex) const { return m_Picks.value(modelIndex, -1); }
    const ModelRenderer::Options &options() const { return m_Options; }
    // The frame as the page shows it now, drawn first if anything changed; null without OpenGL.
    QImage currentFrame();

public slots:
    void resetView();

private:
    enum ShadingChoice { ChoicePlain = -2, ChoiceChecker = -1 };

    void fillShadingChoices();
    void selectChoice(int choice);
    void onShadingActivated(int row);
    // Puts the picked texture on the card; on failure the model is shown plain and the reason told.
    void applyTexture(int textureIndex);
    void updateFacts();
    // What the page says in place of a model that has nothing to draw.
    QString emptyModelText(const ModelGeometry &geometry) const;
    void turn(float yawDegrees, float pitchDegrees);
    void zoom(float steps);
    void frameChanged();
    QImage renderFrame(const QSize &size);

    ModelRenderer m_Renderer;
    bool m_OpenGLTried = false;
    bool m_OpenGL = false;
    QString m_OpenGLFailure;

    ModelRenderer::Options m_Options;
    ModelGeometry m_Facts; // its vertex and index lists are dropped once on the card
    QStringList m_MeshLines;
    QString m_ModelError;
    QString m_TextureNote;
    int m_ModelIndex = -1;
    bool m_HasModel = false;

    std::vector<int> m_Textures;
    TextureLoader m_Loader;
    bool m_ChoicesStale = true;
    QHash<int, int> m_Picks;            // model index -> texture index
    int m_LastMode = ChoicePlain;       // plain or checker, for models without a pick
    int m_TextureOnCard = -1;

    QStackedWidget *m_Stack;
    ModelCanvas *m_Canvas;
    QLabel *m_NoOpenGL;
    QLabel *m_Empty;
    QCheckBox *m_Grid;
    QComboBox *m_Shading;
    QCheckBox *m_Wireframe;
    QPushButton *m_Reset;
    QLabel *m_FactsLabel;
};

#endif
