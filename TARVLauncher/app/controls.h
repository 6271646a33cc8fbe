#pragma once
// The window's reusable controls, drawn in the game's style: the two kinds of button, the square
// toggle, the flat pop-up button, the title, the rule, the progress bar and the spinning indicator.
#include "symbols.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace tarv {

// GameButtonStyle: prominent buttons are red with an ivory label and a gold border; plain buttons
// are a gold label alone. Either kind is drawn at 0.4 opacity while disabled.
class GameButton : public QPushButton {
    Q_OBJECT
public:
    GameButton(bool prominent, QWidget* parent = nullptr);
    bool prominent() const { return prominent_; }
    // A symbol before the label (after it when trailing), drawn at symbolSize with spacing between them.
    void setSymbol(std::optional<Symbol> symbol, int symbolSize = 13, int spacing = 12, bool trailing = false);
    std::optional<Symbol> symbol() const { return symbol_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QMargins padding() const;
    bool prominent_;
    std::optional<Symbol> symbol_;
    int symbolSize_ = 13;
    int spacing_ = 12;
    bool trailing_ = false;
};

// SquareToggleStyle: a 14-point gold-outlined square, filled with an 8-point square while on, then
// the label; the whole row toggles.
class SquareToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit SquareToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// MenuChoice's pop-up button: no border, no arrow, ivory items in the menu font, and a focus ring
// that is the rectangle of its bounds.
class FlatPopupButton : public QComboBox {
    Q_OBJECT
public:
    explicit FlatPopupButton(QWidget* parent = nullptr);
    // Replaces the items only when the titles differ from the current ones.
    void setTitles(const QStringList& titles);
    QStringList titles() const;
    void hidePopup() override;

signals:
    // The list closed, whether an item was chosen or not.
    void popupClosed();

protected:
    void paintEvent(QPaintEvent*) override;
};

// A label of at most `lines` lines, always that high: line breaks in the text become spaces, the text
// wraps at word boundaries and its last line is shortened with an ellipsis, so no text from outside
// can push the controls around it. The full text can be the help.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(Qt::TextElideMode mode, int lines, QWidget* parent = nullptr);
    void setFullText(const QString& text, bool asHelp = true);
    void setElideMode(Qt::TextElideMode mode) { mode_ = mode; }
    const QString& fullText() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    Qt::TextElideMode mode_;
    int lines_;
    QString full_;
    QString line_;
};

// "TARVHEIM" in the title font with a vertical gold gradient and a black shadow.
class TitleMark : public QWidget {
    Q_OBJECT
public:
    TitleMark(QString text, int size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    int size_;
};

// A horizontal rule of the given colour fading out at both ends (or solid).
class Rule : public QWidget {
    Q_OBJECT
public:
    Rule(int width, int height, QColor colour, bool fade, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor colour_;
    bool fade_;
};

// The preparation progress: a thin bar of fraction out of 1, tinted gold.
class ProgressLine : public QWidget {
    Q_OBJECT
public:
    explicit ProgressLine(int width, QWidget* parent = nullptr);
    void setFraction(double fraction);
    double fraction() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double fraction_ = 0;
};

// A small spinning indicator; it turns only while shown.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace tarv
