/*
 * Draws one option row and connects its pop-up to the stored value. Options flow in through
 * MenuRow::setOptions to MenuChoice, which maps the value to an index; a choice flows back through
 * choose, which maps the index to a value and emits selectionChosen. The row paints its own label,
 * highlight and chevron, and tracks hovering itself because the open list interrupts enter and
 * leave events.
 */
#include "menu_row.h"

#include "game_style.h"
#include "symbols.h"

#include <QCursor>
#include <QEnterEvent>
#include <QPainter>

namespace tarv {

using namespace GameStyle;

namespace {
constexpr int kRowHeight = 40;
constexpr int kLabelColumn = 212;
constexpr int kLabelInset = 14;
}  // namespace

MenuChoice::MenuChoice(QWidget* parent) : FlatPopupButton(parent) {
    setFixedSize(250, 30);
    setFont(menu(15));
    connect(this, &QComboBox::activated, this, &MenuChoice::choose);
}

void MenuChoice::setOptions(const QString& label, const QStringList& values, const QStringList& labels,
                            const QString& selection) {
    setAccessibleName(label);
    values_ = values;
    selection_ = selection;
    setTitles(labels);
    // Loading a selection must not look like a choice, so the combo box is silent here. A
    // selection missing from values gives index -1, which leaves no item current.
    const QSignalBlocker quiet(this);
    setCurrentIndex(int(values_.indexOf(selection)));
    update();
}

void MenuChoice::choose(int index) {
    if (index < 0 || index >= values_.size()) return;
    setCurrentIndex(index);
    // Picking the value already selected emits nothing, so listeners hear of real changes only.
    if (values_[index] == selection_) return;
    selection_ = values_[index];
    emit selectionChosen(selection_);
}

MenuRow::MenuRow(QWidget* parent) : QWidget(parent), choice_(new MenuChoice(this)) {
    setFixedHeight(kRowHeight);
    // Hover events are what event() relies on to restore the highlight.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    choice_->move(kLabelColumn, (kRowHeight - choice_->height()) / 2);
    // The open list holds the pointer, so the row hears no leave event while it is open: once it
    // closes, the row is hovered only if the pointer is really over it.
    connect(choice_, &FlatPopupButton::popupClosed, this,
            [this] { setHovered(rect().contains(mapFromGlobal(QCursor::pos()))); });
}

void MenuRow::setOptions(const QString& label, const QStringList& values, const QStringList& labels,
                         const QString& selection) {
    if (label != label_) {
        label_ = label;
        update();
    }
    choice_->setOptions(label, values, labels, selection);
}

void MenuRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hot = hovered_ && isEnabled();
    p.fillRect(rect(), hot ? withAlpha(red(), 0.13) : QColor(0, 0, 0, 41));
    if (hot) p.fillRect(QRect(0, 0, 3, height()), red());
    p.fillRect(QRect(0, height() - 1, width(), 1), withAlpha(gold(), 0.17));

    // Set after the background is filled, so a disabled row dims its label and chevron but not its
    // backdrop.
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    p.setFont(menu(16));
    p.setPen(hot ? gold() : ivory());
    // The label gets 212 - 14 - 6 = 192 points and is elided beyond that.
    const QRect labelBox(kLabelInset, 0, kLabelColumn - kLabelInset - 6, height());
    p.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(label_, Qt::ElideRight, labelBox.width()));
    // The choice starts at 212 and is 250 wide, so right() is 461 and the chevron's box starts at
    // 463.
    const int chevronLeft = choice_->geometry().right() + 2;
    drawSymbol(p, Symbol::ChevronDown, QRectF(chevronLeft, 0, width() - chevronLeft - 8, height()), 9, gold());
}

void MenuRow::setHovered(bool on) {
    if (on == hovered_) return;
    hovered_ = on;
    update();
}

void MenuRow::enterEvent(QEnterEvent*) { setHovered(true); }

void MenuRow::leaveEvent(QEvent*) { setHovered(false); }

bool MenuRow::event(QEvent* event) {
    // A pointer that is back over the row after the list closed brings the highlight back.
    if (event->type() == QEvent::HoverMove) setHovered(true);
    return QWidget::event(event);
}

void MenuRow::mousePressEvent(QMouseEvent*) {
    if (isEnabled()) choice_->showPopup();
}

void MenuRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(event);
}

}  // namespace tarv
