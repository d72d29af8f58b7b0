#ifndef VRZ_TEXTUREINSPECTOR_H
#define VRZ_TEXTUREINSPECTOR_H

#include "content/texturelevels.h"

#include <QHash>
#include <QPixmap>
#include <QWidget>

#include <memory>
#include <vector>

namespace vrz {
class CDDSTexture;
}
class QAction;
class QActionGroup;
class QComboBox;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QLabel;
class TextureView;

// The texture page of the preview: one texture at any zoom, its colours or one channel, with or
// without alpha, any mip level the data holds, and its facts and the pixel under the pointer.
class TextureInspector : public QWidget
{
    Q_OBJECT

public:
    explicit TextureInspector(QWidget *parent = nullptr);
    ~TextureInspector() override;

    // Shows the texture's top level, decoded as the preview always decodes it, at the default zoom.
    // False, with the reason and nothing shown, when it has nothing to show.
    bool showTexture(std::unique_ptr<vrz::CDDSTexture> texture, QString *error = nullptr);
    // Shows another texture in the place of the shown one, keeping the level, channel and zoom where
    // it can: what "Before" flips between, so the two are compared at the same spot.
    bool swapTexture(std::unique_ptr<vrz::CDDSTexture> texture, QString *error = nullptr);
    // Drops the texture and its scene.
    void clear();

    // The "Before" toggle (key B): shown only while the texture has an earlier version, what says
    // which (for its tool tip). Turning it off leaves it unchecked without a signal.
    void setBeforeAvailable(bool available, const QString &what = QString());
    bool isBeforeAvailable() const;
    bool isShowingBefore() const;
    QAction *beforeAction() const { return m_Before; }
    // Put before the facts under the picture: which version is shown.
    void setFactsPrefix(const QString &prefix);

    // The channel and alpha choices stay from one texture to the next; the level does not.
    void setChannel(vrz::PixelChannel channel);
    vrz::PixelChannel channel() const { return m_Channel; }
    void setAlphaShown(bool shown);
    bool alphaShown() const { return m_AlphaShown; }
    // False, with the reason and the shown level unchanged, for a level the data does not hold.
    bool setLevel(int level, QString *error = nullptr);
    int level() const { return m_Level; }
    int levelCount() const { return int(m_Levels.size()); }

    TextureView *view() const { return m_View; }
    QGraphicsScene *scene() const;
    // The picture the view shows now (the chosen level, channel and alpha), or a null pixmap.
    QPixmap shownPixmap() const;
    // The decoded pixels of the shown level.
    const vrz::PreviewPixels &levelPixels() const { return m_Pixels; }
    QString factsText() const;
    QString pointerText() const;
    QString zoomText() const;

    QAction *zoomInAction() const { return m_ZoomIn; }
    QAction *zoomOutAction() const { return m_ZoomOut; }
    QAction *fitAction() const { return m_Fit; }
    QAction *actualSizeAction() const { return m_ActualSize; }

signals:
    void contextMenuWanted(QPoint globalPos);
    void beforeToggled(bool before);

private:
    void showVariant();
    QPixmap variantPixmap();
    void onZoomChanged(double zoom);
    void onPointerPixel(QPoint pixel);
    void updateControls();

    std::unique_ptr<vrz::CDDSTexture> m_Texture;
    std::vector<vrz::TextureLevel> m_Levels;
    vrz::PreviewPixels m_Pixels;
    int m_Level = 0;
    vrz::PixelChannel m_Channel = vrz::PixelChannel::RGB;
    bool m_AlphaShown = true;
    // The latest views of the shown level, by channel and alpha, least recent first in m_Recent.
    QHash<int, QPixmap> m_Variants;
    QList<int> m_Recent;
    // The memory of views given up, for the next ones of the same size.
    std::shared_ptr<std::vector<vrz::PixelBuffer>> m_SpareBuffers = std::make_shared<std::vector<vrz::PixelBuffer>>();

    QGraphicsScene *m_Scene = nullptr;
    QGraphicsPixmapItem *m_Item = nullptr;
    TextureView *m_View;
    QComboBox *m_LevelBox;
    QLabel *m_ZoomLabel;
    QLabel *m_Facts;
    QLabel *m_Pointer;
    QActionGroup *m_Channels;
    QAction *m_Alpha;
    QAction *m_ZoomIn;
    QAction *m_ZoomOut;
    QAction *m_Fit;
    QAction *m_ActualSize;
    QAction *m_Before;
    QAction *m_BeforeSeparator = nullptr;
    QString m_FactsPrefix;
};

#endif
