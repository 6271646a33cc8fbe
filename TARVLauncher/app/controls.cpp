/*
 * Draws the launcher's own widgets in its gold, ivory and red look. The interactive ones keep the
 * behaviour of their Qt base class and replace only its painting, so each paintEvent must itself
 * show the disabled, focused, pressed or checked state where that applies. Size hints and painting
 * share the same measurements and have to be changed together. Setters store the new state and
 * then ask for a repaint, a new layout or both, depending on what the change affects.
 */
#include "controls.h"

#include "game_style.h"

#include <QFocusEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QAbstractItemView>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>

namespace tarv {

using namespace GameStyle;

// ---- GameButton -----------------------------------------------------------------------------------

GameButton::GameButton(bool prominent, QWidget* parent) : QPushButton(parent), prominent_(prominent) {
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
    setFlat(true);
}

// The symbol takes part in the size hint, so the layout is told as well as the painter. Passing no
// symbol removes it.
void GameButton::setSymbol(std::optional<Symbol> symbol, int symbolSize, int spacing, bool trailing) {
    symbol_ = symbol;
    trailing_ = trailing;
    symbolSize_ = symbolSize;
    spacing_ = spacing;
    updateGeometry();
    update();
}

QMargins GameButton::padding() const { return prominent_ ? QMargins(28, 11, 28, 11) : QMargins(0, 4, 0, 4); }

QSize GameButton::sizeHint() const {
    const QFontMetrics fm(font());
    int w = fm.horizontalAdvance(text());
    // Rounded up so that a fractional symbol width is not cut off.
    if (symbol_) w += int(std::ceil(symbolWidth(*symbol_, symbolSize_))) + spacing_;
    const QMargins m = padding();
    // A prominent button without a symbol and with text 100 wide asks for 100 + 28 + 28 = 156, or
    // for its minimum width if that is larger.
    return {std::max(minimumWidth(), w + m.left() + m.right()), fm.height() + m.top() + m.bottom()};
}

void GameButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to everything painted after it, so a disabled button fades as a whole.
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    // A one-pixel pen is centred on its path; the half-pixel inset places it on whole pixels,
    // which keeps the line sharp and inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (prominent_) {
        p.setBrush(withAlpha(red(), isDown() ? 0.55 : 0.87));
        p.setPen(QPen(withAlpha(gold(), 0.65), 1));
        p.drawRect(bounds);
    }
    if (hasFocus() && !prominent_) {
        p.setPen(QPen(withAlpha(gold(), 0.5), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(bounds);
    }
    const QColor label = prominent_ ? ivory() : gold();
    const QFontMetrics fm(font());
    qreal contentWidth = fm.horizontalAdvance(text());
    if (symbol_) contentWidth += symbolWidth(*symbol_, symbolSize_) + spacing_;
    // Symbol, gap and text are centred as one group. At width 200, with a symbol of 16, a gap of 8
    // and text of 100, the content is 124 wide and starts at 38; after a leading symbol the text
    // starts at 62.
    qreal x = (width() - contentWidth) / 2;
    const qreal sw = symbol_ ? symbolWidth(*symbol_, symbolSize_) : 0;
    if (symbol_ && !trailing_) {
        drawSymbol(p, *symbol_, QRectF(x, 0, sw, height()), symbolSize_, label);
        x += sw + spacing_;
    }
    p.setPen(label);
    p.setFont(font());
    const qreal textWidth = fm.horizontalAdvance(text());
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (symbol_ && trailing_) drawSymbol(p, *symbol_, QRectF(x + textWidth + spacing_, 0, sw, height()), symbolSize_, label);
}

// ---- SquareToggle ---------------------------------------------------------------------------------

SquareToggle::SquareToggle(QWidget* parent) : QAbstractButton(parent) {
    // Without this a click would not change the checked state that paintEvent shows.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

QSize SquareToggle::sizeHint() const {
    const QFontMetrics fm(font());
    // The box of 14 and the gap of 10 make up the 24 at which paintEvent starts the text.
    return {14 + 10 + fm.horizontalAdvance(text()) + 2, std::max(18, fm.height())};
}

void SquareToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    const qreal top = (height() - 14) / 2.0;
    p.setPen(QPen(withAlpha(gold(), 0.65), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, top + 0.5, 13, 13));
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(gold());
        // The outline covers 14 pixels, so a square of 8 that starts 3 pixels in leaves the same
        // margin on every side.
        p.drawRect(QRectF(3, top + 3, 8, 8));
    }
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(gold(), 0.5), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    p.setPen(ivory());
    p.setFont(font());
    p.drawText(QRectF(24, 0, width() - 24, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- FlatPopupButton ------------------------------------------------------------------------------

FlatPopupButton::FlatPopupButton(QWidget* parent) : QComboBox(parent) {
    setFrame(false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The list that drops down is dark, with ivory items and a red selection.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor(20, 17, 15));
    pal.setColor(QPalette::Window, QColor(20, 17, 15));
    pal.setColor(QPalette::Text, ivory());
    pal.setColor(QPalette::WindowText, ivory());
    pal.setColor(QPalette::Highlight, withAlpha(red(), 0.85));
    pal.setColor(QPalette::HighlightedText, ivory());
    setPalette(pal);
    // The drop-down list is a widget of its own and is given the same palette directly.
    view()->setPalette(pal);
}

QStringList FlatPopupButton::titles() const {
    QStringList list;
    for (int i = 0; i < count(); ++i) list << itemText(i);
    return list;
}

void FlatPopupButton::setTitles(const QStringList& newTitles) {
    // An unchanged list is left alone, which avoids rebuilding the items and disturbing the
    // selection.
    if (newTitles == titles()) return;
    // Clearing and refilling moves the current index; without the blocker, listeners would take
    // that for a choice by the player.
    const QSignalBlocker quiet(this);
    const int current = currentIndex();
    clear();
    const QFont itemFont = font();
    for (const QString& title : newTitles) {
        addItem(title);
        setItemData(count() - 1, ivory(), Qt::ForegroundRole);
        // Each item keeps the font the control has at this moment, so the font has to be set
        // before the titles.
        setItemData(count() - 1, itemFont, Qt::FontRole);
    }
    // The selection is kept by position, not by text, so it survives a change of language. If the
    // new list is too short for the old position, that position is not restored.
    if (current >= 0 && current < count()) setCurrentIndex(current);
}

void FlatPopupButton::hidePopup() {
    // The base class closes the list first, so receivers of popupClosed find it already hidden.
    // The signal comes whether or not a title was picked.
    QComboBox::hidePopup();
    emit popupClosed();
}

void FlatPopupButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(gold(), 0.8), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    p.setPen(ivory());
    p.setFont(font());
    // The same rectangle limits both the shortening and the drawing. The base class does not
    // paint, so no arrow needs room on the right.
    const QRect text = rect().adjusted(8, 0, -4, 0);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font()).elidedText(currentText(), Qt::ElideRight, text.width()));
}

// ---- ElidedLabel ----------------------------------------------------------------------------------

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, int lines, QWidget* parent)
    : QLabel(parent), mode_(mode), lines_(std::max(1, lines)) {
    // Plain text keeps markup characters in the text literal. Word wrap is off because elide()
    // inserts the line breaks itself.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void ElidedLabel::setFullText(const QString& text, bool asHelp) {
    full_ = text;
    line_ = text.simplified();  // every run of white space, line breaks included, becomes one space
    // The tooltip gets the text as given, with its line breaks, while the label shows the
    // single-spaced form.
    setToolTip(asHelp ? text : QString());
    updateGeometry();
    elide();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    // Measured from the whole text, not from what is shown; otherwise a label once shortened would
    // never ask for its space back. Two lines need one font height plus one line spacing.
    return {fm.horizontalAdvance(line_), fm.height() + (lines_ - 1) * fm.lineSpacing()};
}

// A minimum width of zero lets a layout squeeze the label, which then shortens its text instead of
// widening the window.
QSize ElidedLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new font changes every text width, so the line breaks have to be found again.
    if (event->type() == QEvent::FontChange) elide();
}

void ElidedLabel::elide() {
    const QFontMetrics fm(font());
    QStringList shown;
    QString rest = line_;
    // Whole words fill the lines before the last; the last takes what is left, shortened.
    while (int(shown.size()) < lines_ - 1 && fm.horizontalAdvance(rest) > width()) {
        // Moves the cut back from space to space until the part before it fits. With two lines and
        // room for "one two", the text "one two three" is cut at 7; the first line is "one two"
        // and "three" is left for the last.
        qsizetype cut = rest.size();
        while (cut > 0 && fm.horizontalAdvance(rest.left(cut)) > width()) cut = rest.lastIndexOf(u' ', cut - 1);
        if (cut <= 0) break;  // one word wider than the label: the ellipsis shortens it
        shown << rest.left(cut);
        // The extra 1 drops the space at the cut, so the next line does not begin with it.
        rest = rest.mid(cut + 1);
    }
    shown << fm.elidedText(rest, mode_, width());
    const QString joined = shown.join(u'\n');
    // setText makes the layout look at the label again, which can lead back here through a resize;
    // skipping equal text ends that circle.
    if (joined != text()) setText(joined);
}

// ---- TitleMark ------------------------------------------------------------------------------------

TitleMark::TitleMark(QString text, int size, QWidget* parent) : QWidget(parent), text_(std::move(text)), size_(size) {
    // The title is painted as a shape, so assistive tools can learn it only from this name. It
    // uses text_ because the parameter has been moved from.
    setAccessibleName(text_);
}

QSize TitleMark::sizeHint() const {
    const QFontMetrics fm(title(size_));
    // The extra 4 pixels leave room for the shadow, which reaches 3 pixels below the letters.
    return {fm.horizontalAdvance(text_) + 4, fm.ascent() + fm.descent() / 2 + 4};
}

void TitleMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = title(size_);
    const QFontMetrics fm(font);
    QPainterPath path;
    // addText places the baseline, not the top, at the given y, hence the ascent.
    path.addText(0, fm.ascent(), font, text_);
    p.setPen(Qt::NoPen);
    // The copies overlap, so the shadow is darkest close to the letters and thins out downwards.
    for (int i = 3; i >= 1; --i) {  // a soft shadow from three offset copies
        p.setBrush(QColor(0, 0, 0, 70));
        p.drawPath(path.translated(0, i));
    }
    // Runs from the top of the capitals to the baseline, so they show the full range of colours;
    // parts beyond it take the nearest end colour.
    QLinearGradient gradient(0, fm.ascent() - fm.capHeight(), 0, fm.ascent());
    gradient.setColorAt(0, QColor::fromRgbF(0.95f, 0.83f, 0.53f));
    gradient.setColorAt(0.5, gold());
    gradient.setColorAt(1, QColor::fromRgbF(0.46f, 0.30f, 0.13f));
    p.setBrush(gradient);
    p.drawPath(path);
}

// ---- Rule -----------------------------------------------------------------------------------------

Rule::Rule(int width, int height, QColor colour, bool fade, QWidget* parent)
    : QWidget(parent), colour_(colour), fade_(fade) {
    setFixedSize(width, height);
}

void Rule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!fade_) {
        p.fillRect(rect(), colour_);
        return;
    }
    QLinearGradient gradient(0, 0, width(), 0);
    // The ends use the same colour with zero alpha, so the line fades out without changing its
    // hue.
    gradient.setColorAt(0, withAlpha(colour_, 0));
    gradient.setColorAt(0.5, colour_);
    gradient.setColorAt(1, withAlpha(colour_, 0));
    p.fillRect(rect(), gradient);
}

// ---- ProgressLine ---------------------------------------------------------------------------------

ProgressLine::ProgressLine(int width, QWidget* parent) : QWidget(parent) { setFixedSize(width, 4); }

void ProgressLine::setFraction(double fraction) {
    // Values outside the range are pulled to its ends: 1.2 fills the line and a negative fraction
    // empties it.
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    update();
}

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(gold(), 0.2));
    p.drawRoundedRect(rect(), 2, 2);
    p.setBrush(gold());
    p.drawRoundedRect(QRectF(0, 0, width() * fraction_, height()), 2, 2);
}

// ---- Spinner --------------------------------------------------------------------------------------

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    // The spokes end 7 pixels from the centre and their round caps add 1, which just fits half of
    // 16.
    setFixedSize(16, 16);
    // Eight steps of 80 ms make one turn in 640 ms.
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 8;
        update();
    });
}

// The timer runs only between show and hide, so a hidden spinner causes no wake-ups.
void Spinner::showEvent(QShowEvent*) { timer_.start(); }
void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 8; ++i) {
        // Adding 8 keeps the value from going negative: step 2 and spoke 5 give age 5 and an alpha
        // of 0.45. The spoke at step_ has age 0 and is fully opaque; the oldest, at age 7, still
        // has 0.23.
        const int age = (step_ - i + 8) % 8;
        p.setPen(QPen(withAlpha(ivory(), 1.0 - age * 0.11), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -3.5), QPointF(0, -7));
        // Rotations add up, so each spoke is drawn with the same coordinates, 45 degrees clockwise
        // from the one before.
        p.rotate(45);
    }
}

}  // namespace tarv
