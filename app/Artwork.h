// The wizard's artwork: drawings named by their resource path (":/art/NAME.svg"). Where Qt Svg
// is at hand they are drawn as vectors; elsewhere (the Windows build) from PNGs rendered from
// the same SVGs at build time, at one and at two times their size.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QString>

#include <memory>

class QPainter;
class QSvgRenderer;

namespace setup {

class TArtwork {
public:
    explicit TArtwork(const QString& resource);
    ~TArtwork();
    TArtwork(const TArtwork&) = delete;
    TArtwork& operator=(const TArtwork&) = delete;

    bool IsValid() const;
    // Draws the whole drawing stretched to `box`.
    void Render(QPainter* painter, const QRectF& box) const;

private:
#if SETUP_ART_SVG
    std::unique_ptr<QSvgRenderer> renderer_;
#else
    QPixmap single_;
    QPixmap twice_;
#endif
};

// An icon drawn from the artwork at `size` and at twice that for high-density screens.
QIcon ArtworkIcon(const QString& resource, const QSize& size);

// Setup's own icon at the sizes of title bars, task bars and Explorer (16 to 256 pixels); the
// program gives it to every window, message boxes included.
QIcon SetupIcon();

} // namespace setup
