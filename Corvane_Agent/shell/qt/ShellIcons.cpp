#include "Corvane_Agent/shell/qt/ShellIcons.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QRectF>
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

}  // namespace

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
