// The wizard's artwork, drawn from SVG or from PNGs rendered from it.
#include "app/Artwork.h"

#include <QPainter>

#if SETUP_ART_SVG
#include <QSvgRenderer>
#endif

namespace setup {

#if SETUP_ART_SVG

TArtwork::TArtwork(const QString& resource) : renderer_(std::make_unique<QSvgRenderer>(resource)) {}

// Defined here, where QSvgRenderer is complete: the header only forward-declares it, and
// unique_ptr needs the whole type to delete it.
TArtwork::~TArtwork() = default;

bool TArtwork::IsValid() const {
    return renderer_->isValid();
}

void TArtwork::Render(QPainter* painter, const QRectF& box) const {
    renderer_->render(painter, box);
}

#else

namespace {

// ":/art/side.svg" -> ":/art/side.png", or ":/art/side@2x.png" for twice the size.
QString PngFor(const QString& svgResource, bool twice) {
    QString base = svgResource;
    if (base.endsWith(QLatin1String(".svg"))) {
        // Drops the four characters of ".svg"; a name without that ending keeps its full length
        // and just gains the suffix.
        base.chop(4);
    }
    return base + (twice ? QLatin1String("@2x.png") : QLatin1String(".png"));
}

} // namespace

TArtwork::TArtwork(const QString& resource)
    : single_(PngFor(resource, false)), twice_(PngFor(resource, true)) {}

TArtwork::~TArtwork() = default;

bool TArtwork::IsValid() const {
    // Stricter than Render, which can still draw when only the larger picture failed to load.
    return !single_.isNull() && !twice_.isNull();
}

void TArtwork::Render(QPainter* painter, const QRectF& box) const {
    // The larger picture wherever the target has more pixels than the box has points.
    const qreal density = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1;
    // On a target of density 1 the box decides: a 32-pixel box over a 16-pixel single picture
    // takes the larger one, a 16-pixel box does not.
    const bool large =
        density > 1.0 || box.width() > single_.width() || box.height() > single_.height();
    const QPixmap& pixmap = large && !twice_.isNull() ? twice_ : single_;
    // Save and restore keep the smoothing hint from staying set on the caller's painter.
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(box, pixmap, QRectF(pixmap.rect()));
    painter->restore();
}

#endif

QIcon ArtworkIcon(const QString& resource, const QSize& size) {
    const TArtwork art(resource);
    QIcon icon;
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale);
        // A new pixmap's contents are undefined, so it is cleared before the drawing is blended
        // onto it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        art.Render(&painter, QRectF(QPointF(0, 0), QSizeF(size * scale)));
        // Painting must end before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon SetupIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 256}) {
        // Size 16 gives ":/art/icon-16.png"; the size passed along tells QIcon which file suits a
        // request.
        icon.addFile(QStringLiteral(":/art/icon-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

} // namespace setup
