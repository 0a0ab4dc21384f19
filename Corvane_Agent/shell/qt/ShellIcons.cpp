#include "Corvane_Agent/shell/qt/ShellIcons.h"

#include <QColor>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <algorithm>
#include <initializer_list>

namespace corvane::shell::qt {

namespace {

// Drawn at each size a tray or menu asks for, so that none is scaled from another.
constexpr std::initializer_list<int> kIconSizes = {16, 22, 24, 32, 48, 64};
constexpr std::initializer_list<int> kStateSizes = {16, 32};

const QColor kBadge(0x25, 0x63, 0xeb);
const QColor kRemoteBadge(0xe5, 0x48, 0x4d);

QPixmap blank(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A blue disc with an open white ring and a dot in its middle.
void drawAgentMark(QPainter& painter, double size) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBadge);
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));

    const double stroke = size / 8;
    const double inset = size * 0.26;
    QPen ring(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    // Angles in sixteenths of a degree: a ring open towards the right.
    painter.drawArc(QRectF(inset, inset, size - 2 * inset, size - 2 * inset), 45 * 16, 270 * 16);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const double dot = size * 0.16;
    painter.drawEllipse(QRectF((size - dot) / 2, (size - dot) / 2, dot, dot));
}

// The red mark of a running remote-support session, in the lower right corner.
void drawRemoteSupportBadge(QPainter& painter, double size) {
    const double badge = size * 0.46;
    const QRectF area(size - badge, size - badge, badge, badge);
    painter.setPen(QPen(Qt::white, size / 16));
    painter.setBrush(kRemoteBadge);
    painter.drawEllipse(area.adjusted(0.5, 0.5, -0.5, -0.5));
}

QIcon drawnIcon(std::initializer_list<int> sizes, void (*draw)(QPainter&, double)) {
    QIcon icon;
    for (const int size : sizes) {
        QPixmap pixmap = blank(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter, size);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A disc in `color` carrying a white mark drawn by `mark` in a unit square.
void drawDiscWithMark(QPainter& painter, double size, const QColor& color,
                      void (*mark)(QPainter&, double)) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    painter.setPen(QPen(Qt::white, size / 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    mark(painter, size);
}

void drawCheckMark(QPainter& painter, double size) {
    drawDiscWithMark(painter, size, QColor(0x30, 0xa4, 0x6c), [](QPainter& pen, double s) {
        const QPointF points[] = {{s * 0.28, s * 0.52}, {s * 0.44, s * 0.68}, {s * 0.72, s * 0.36}};
        pen.drawPolyline(points, 3);
    });
}

void drawCrossMark(QPainter& painter, double size) {
    drawDiscWithMark(painter, size, QColor(0xe5, 0x48, 0x4d), [](QPainter& pen, double s) {
        pen.drawLine(QPointF(s * 0.33, s * 0.33), QPointF(s * 0.67, s * 0.67));
        pen.drawLine(QPointF(s * 0.67, s * 0.33), QPointF(s * 0.33, s * 0.67));
    });
}

void drawEye(QPainter& painter, double size) {
    painter.setPen(QPen(QColor(0x5f, 0x63, 0x68), size / 12));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(size * 0.08, size * 0.28, size * 0.84, size * 0.44));
    painter.setBrush(QColor(0x5f, 0x63, 0x68));
    painter.drawEllipse(QRectF(size * 0.38, size * 0.38, size * 0.24, size * 0.24));
}

void drawSlashedEye(QPainter& painter, double size) {
    drawEye(painter, size);
    painter.setPen(QPen(QColor(0x5f, 0x63, 0x68), size / 12, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(size * 0.15, size * 0.85), QPointF(size * 0.85, size * 0.15));
}

QColor stateColor(MenuItemState state) {
    switch (state) {
        case MenuItemState::on:
            return QColor(0x30, 0xa4, 0x6c);
        case MenuItemState::mixed:
            return QColor(0xf5, 0xa5, 0x24);
        case MenuItemState::off:
            break;
    }
    return QColor(0x8b, 0x8d, 0x98);
}

// The agent's mark, drawn afresh for every size and pixel density it is asked for.
class AgentMarkEngine : public QIconEngine {
  public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const int side = std::min(rect.width(), rect.height());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2.0,
                           rect.y() + (rect.height() - side) / 2.0);
        drawAgentMark(*painter, side);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QIconEngine* clone() const override { return new AgentMarkEngine; }
};

}  // namespace

QIcon applicationIcon() {
    return QIcon(new AgentMarkEngine);
}

QImage applicationIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawAgentMark(painter, size);
    return image;
}

QIcon statusItemIcon(std::string_view imageName) {
    if (imageName == status_menu::kNormalImage) {
        return drawnIcon(kIconSizes, drawAgentMark);
    }
    if (imageName == status_menu::kRemoteSupportImage) {
        return drawnIcon(kIconSizes, [](QPainter& painter, double size) {
            drawAgentMark(painter, size);
            drawRemoteSupportBadge(painter, size);
        });
    }
    return QIcon();
}

QIcon statusTabIcon(std::string_view imageName) {
    if (imageName == "check-icon.png" || imageName == "cross-icon.png") {
        const bool check = imageName == "check-icon.png";
        return drawnIcon(kIconSizes, check ? drawCheckMark : drawCrossMark);
    }
    if (imageName == "eye" || imageName == "eye.slash") {
        return drawnIcon(kIconSizes, imageName == "eye" ? drawEye : drawSlashedEye);
    }
    return QIcon();
}

QIcon menuStateIcon(MenuItemState state) {
    const QColor color = stateColor(state);
    QIcon icon;
    for (const int size : kStateSizes) {
        QPixmap pixmap = blank(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color.darker(125), size / 16.0));
        painter.setBrush(color);
        const double dot = size * 0.625;
        painter.drawEllipse(QRectF((size - dot) / 2, (size - dot) / 2, dot, dot));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace corvane::shell::qt
