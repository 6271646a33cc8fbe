#pragma once
// One option of the control column: its label, the pop-up choice of values and a chevron.
#include "controls.h"

#include <QStringList>
#include <QWidget>

namespace tarv {

// The pop-up of one option: shows the label of the selected value and reports the value chosen.
class MenuChoice : public FlatPopupButton {
    Q_OBJECT
public:
    explicit MenuChoice(QWidget* parent = nullptr);
    // values and labels pair up by index; the item of selection is selected.
    void setOptions(const QString& label, const QStringList& values, const QStringList& labels,
                    const QString& selection);
    QString selection() const { return selection_; }
    const QStringList& values() const { return values_; }
    // Chooses the item at index as the player would.
    void choose(int index);

signals:
    void selectionChosen(const QString& value);

private:
    QString selection_;
    QStringList values_;
};

// MenuRow: 40 points high, the label in a 212-point column (gold while hovered), the choice, a
// chevron; a faint background, red while hovered with a red bar at the leading edge.
class MenuRow : public QWidget {
    Q_OBJECT
public:
    explicit MenuRow(QWidget* parent = nullptr);
    void setOptions(const QString& label, const QStringList& values, const QStringList& labels,
                    const QString& selection);
    MenuChoice* choice() const { return choice_; }
    QString label() const { return label_; }
    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void changeEvent(QEvent*) override;
    bool event(QEvent*) override;

private:
    void setHovered(bool on);

    QString label_;
    MenuChoice* choice_;
    bool hovered_ = false;
};

}  // namespace tarv
