// Draws the launcher's stand-in branding at build time: the window artwork (a dusk landscape of
// ridges under a low sun) and the application icon at the sizes an .icns file holds.
//   make_branding artwork OUT.jpg
//   make_branding icon FOLDER        (writes icon_16.png … icon_128.png)
// Everything is drawn from fixed numbers, so every build makes the same images.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A small fixed pseudo-random sequence (xorshift), so the ridges look natural but never change.
struct Noise {
    // Must not start at zero: shifts and exclusive-ors of zero give zero, so the sequence would
    // never leave it.
    quint32 state;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The low 24 bits divided by their largest value give a number from 0 to 1, both ends
        // included.
        return (state & 0xffffff) / double(0xffffff);
    }
};

// Returns a closed shape from the ridge line down to the bottom edge, ready to be filled. The salt
// sets both the phase of the wave and the noise seed, so the same salt gives the same ridge. steps
// must be above zero, as it divides the width.
QPainterPath ridge(double width, double height, double base, double amplitude, int steps, quint32 salt) {
    Noise noise{salt};
    QPainterPath path;
    path.moveTo(0, height);
    double y = base;
    for (int i = 0; i <= steps; ++i) {
        const double x = width * i / steps;
        // The weights 0.55 and 0.45 add up to 1 and both terms lie between -1 and 1, so y stays
        // within amplitude of base.
        y = base + amplitude * (0.55 * std::sin(i * 0.37 + salt) + 0.45 * (noise.next() - 0.5) * 2);
        path.lineTo(x, y);
    }
    path.lineTo(width, height);
    path.closeSubpath();
    return path;
}

// Paints from back to front: sky, glow, sun, ridges, tower. Later shapes cover earlier ones, so
// the order is part of the picture. Positions are fractions of the image size, so it scales with
// the image.
void drawArtwork(QImage& image) {
    const double w = image.width(), h = image.height();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0.0, QColor(10, 8, 12));
    sky.setColorAt(0.45, QColor(58, 24, 18));
    sky.setColorAt(0.62, QColor(142, 68, 32));
    sky.setColorAt(0.75, QColor(70, 30, 20));
    sky.setColorAt(1.0, QColor(8, 6, 6));
    p.fillRect(image.rect(), sky);

    // Radii are taken from the height in both directions, which keeps the sun round in a wide
    // image. At 2160 by 1440 its centre is (1512, 835.2) and its radius 50.4.
    const QPointF sun(w * 0.7, h * 0.58);
    QRadialGradient glow(sun, h * 0.55);
    glow.setColorAt(0.0, QColor(255, 214, 140, 230));
    glow.setColorAt(0.08, QColor(240, 170, 90, 160));
    glow.setColorAt(0.35, QColor(170, 70, 30, 60));
    glow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.fillRect(image.rect(), glow);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 232, 180));
    p.drawEllipse(sun, h * 0.035, h * 0.035);

    // Far to near ridges, each darker and with a mist band above the next.
    const struct {
        // Both are fractions of the image height. Fewer steps make longer segments: across 2160
        // pixels, 90 steps are 24 pixels each and 34 steps about 64, so nearer ridges look
        // coarser.
        double base, amplitude;
        int steps;
        QColor colour;
    } layers[] = {
        {0.60, 0.05, 90, QColor(96, 44, 30)},
        {0.66, 0.07, 70, QColor(60, 26, 20)},
        {0.74, 0.08, 50, QColor(32, 15, 13)},
        {0.84, 0.09, 34, QColor(12, 7, 7)},
    };
    // Multiplying by a large odd constant, modulo 2^32, spreads the small salts 7 to 10 into very
    // different, nonzero seeds; 7 becomes 1401181143.
    quint32 salt = 7;
    for (const auto& layer : layers) {
        p.setBrush(layer.colour);
        p.drawPath(ridge(w, h, h * layer.base, h * layer.amplitude, layer.steps, salt++ * 2654435761u));
        // The gradient and the filled strip cover the same 0.12 of the height, from 0.02 above the
        // base to 0.10 below, and both ends are fully transparent, so no edge shows. The next
        // ridge is drawn over the lower part.
        QLinearGradient mist(0, h * (layer.base - 0.02), 0, h * (layer.base + 0.10));
        mist.setColorAt(0, QColor(200, 120, 80, 0));
        mist.setColorAt(0.5, QColor(200, 120, 80, 28));
        mist.setColorAt(1, QColor(200, 120, 80, 0));
        p.fillRect(QRectF(0, h * (layer.base - 0.02), w, h * 0.12), mist);
    }

    // A lone watchtower on the near ridge, lit from behind.
    p.setBrush(QColor(6, 4, 4));
    // The tower's outline is measured from this point: the roof tip lies 0.13 of the height above
    // it, the foot 0.05 below.
    const double tx = w * 0.82, ty = h * 0.78;
    QPainterPath tower;
    tower.moveTo(tx - h * 0.018, ty + h * 0.05);
    tower.lineTo(tx - h * 0.012, ty - h * 0.09);
    tower.lineTo(tx - h * 0.022, ty - h * 0.09);
    tower.lineTo(tx, ty - h * 0.13);
    tower.lineTo(tx + h * 0.022, ty - h * 0.09);
    tower.lineTo(tx + h * 0.012, ty - h * 0.09);
    tower.lineTo(tx + h * 0.018, ty + h * 0.05);
    tower.closeSubpath();
    p.drawPath(tower);
    p.setBrush(QColor(255, 190, 110));
    // Drawn after the tower so that it shows on the wall; at 1440 pixels high it is about 9 by 17
    // pixels.
    p.drawRect(QRectF(tx - h * 0.003, ty - h * 0.07, h * 0.006, h * 0.012));
}

// Scales everything by the width alone, so the image must be square. It also needs an alpha
// channel, because the area outside the rounded tile stays transparent.
void drawIcon(QImage& image) {
    const double s = image.width();
    // A new QImage has undefined pixels, and the tile does not reach the corners.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    QLinearGradient back(0, tile.top(), 0, tile.bottom());
    back.setColorAt(0, QColor(60, 22, 16));
    back.setColorAt(1, QColor(8, 6, 6));
    p.setBrush(back);
    // The lower limit keeps the outline visible at small sizes: 16 pixels would give 0.4 and get
    // 1, while 128 give 3.2.
    p.setPen(QPen(QColor(194, 153, 87), std::max(1.0, s * 0.025)));
    p.drawRoundedRect(tile, s * 0.19, s * 0.19);

    // A gold peak over a red sun: the artwork in one glance.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(171, 23, 17));
    p.drawEllipse(QPointF(s * 0.5, s * 0.47), s * 0.2, s * 0.2);
    QLinearGradient gold(0, s * 0.3, 0, s * 0.8);
    gold.setColorAt(0, QColor(242, 212, 135));
    gold.setColorAt(0.5, QColor(194, 153, 87));
    gold.setColorAt(1, QColor(117, 77, 33));
    QPainterPath peak;
    peak.moveTo(s * 0.16, s * 0.76);
    peak.lineTo(s * 0.42, s * 0.36);
    peak.lineTo(s * 0.52, s * 0.5);
    peak.lineTo(s * 0.6, s * 0.42);
    peak.lineTo(s * 0.84, s * 0.76);
    peak.closeSubpath();
    p.setBrush(gold);
    // Painted last, so the peak hides the lower part of the sun.
    p.drawPath(peak);
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage ends with status 2, a failed write with 1 and success with 0, so a build step
    // can tell them apart.
    if (argc != 3 || (std::strcmp(argv[1], "artwork") != 0 && std::strcmp(argv[1], "icon") != 0)) {
        std::fprintf(stderr, "usage: make_branding artwork OUT.jpg | icon FOLDER\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    if (std::strcmp(argv[1], "artwork") == 0) {
        // No alpha channel is needed: JPEG stores none, and the sky fills every pixel before
        // anything else is drawn.
        QImage art(2160, 1440, QImage::Format_RGB32);
        drawArtwork(art);
        if (!art.save(QString::fromLocal8Bit(argv[2]), "JPG", 90)) {
            std::fprintf(stderr, "make_branding: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    // The first failed write ends the run, leaving the sizes already written in place. The folder
    // must exist, since saving an image does not create it.
    for (int size : {16, 32, 48, 128}) {
        QImage icon(size, size, QImage::Format_ARGB32);
        drawIcon(icon);
        const QString path = QStringLiteral("%1/icon_%2.png").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        if (!icon.save(path, "PNG")) {
            std::fprintf(stderr, "make_branding: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
