/*
 * Lays out the launcher's window and keeps it in step with the model. Control runs in a circle: a
 * click or key calls the model, the model emits stateChanged, and refresh() sets the texts,
 * visibility and enabled states again from what the model reports. The widgets therefore hold no
 * state of their own that matters, apart from the option rows, which are rebuilt when the number
 * of option lists changes. The guide lies on an overlay above the column, and while it shows, the
 * column is disabled. The background is painted by the view itself beneath both.
 */
#include "launcher_view.h"

#include "controls.h"
#include "game_style.h"
#include "guide_view.h"
#include "launcher_model.h"
#include "menu_row.h"
#include "options.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

namespace tarv {

using namespace GameStyle;

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 720;
constexpr int kColumnWidth = 506;
constexpr int kColumnContent = 482;
constexpr int kColumnPadding = 20;

GameButton* plainButton(int size, QWidget* parent) {
    auto* button = new GameButton(false, parent);
    button->setFont(menu(size));
    return button;
}

// The dim layer behind the guide panel; it takes the clicks meant for the controls below.
class Overlay : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // 204 of 255 is 80 per cent black.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 204)); }
};

}  // namespace

// The order matters: the overlay is created after the column and so stacks above it, and refresh()
// touches nearly every widget, so it may run only when all of them exist.
LauncherView::LauncherView(LauncherModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedSize(kWidth, kHeight);
    // This promises Qt that paintEvent covers every pixel, since nothing is erased beforehand. The
    // black fill there keeps the promise even without artwork.
    setAttribute(Qt::WA_OpaquePaintEvent);
    const QString art = QDir(model.resources()).filePath(QStringLiteral("Branding/TARV-Art.jpg"));
    // A failed load is not an error: the pixmap stays null and paintEvent leaves the picture out.
    artwork_.load(art);

    column_ = buildColumn();
    column_->setGeometry(kColumnPadding, 0, kColumnWidth, kHeight);

    overlay_ = new Overlay(this);
    overlay_->setGeometry(rect());
    auto* overlayLayout = new QVBoxLayout(overlay_);
    guide_ = new CatalogueGuideView(model, overlay_);
    overlayLayout->addWidget(guide_, 0, Qt::AlignCenter);
    overlay_->hide();

    // Qt tells the main Return key from the keypad's Enter, so each needs its own shortcut.
    returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    enterKey_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut* key : {returnKey_, enterKey_})
        connect(key, &QShortcut::activated, this, [this] {
            // click() takes the same path as the mouse, so while work is under way these keys stop
            // or cancel it, just as the button would.
            if (play_->isEnabled() && !model_.showCatalogueGuide()) play_->click();
        });

    connect(&model_, &LauncherModel::stateChanged, this, &LauncherView::refresh);
    refresh();
    play_->setFocus();  // Return plays; no option shows a focus ring before the player picks one
}

QWidget* LauncherView::buildColumn() {
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    // (506 - 482) / 2 leaves 12 on each side, so the option rows, fixed at 482 wide, fit exactly
    // between the margins.
    const int side = (kColumnWidth - kColumnContent) / 2;
    layout->setContentsMargins(side, 34, side, 22);
    layout->setSpacing(0);

    layout->addWidget(new TitleMark(QStringLiteral("TARVHEIM"), 48, column));
    remastered_ = textLabel(menu(16), gold(), column, false);
    remastered_->setText(QStringLiteral("REMASTERED"));
    layout->addWidget(remastered_);
    layout->addSpacing(8);
    layout->addWidget(new Rule(230, 2, red(), true, column));
    layout->addSpacing(20);

    rowsBox_ = new QWidget(column);
    auto* rowsLayout = new QVBoxLayout(rowsBox_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    layout->addWidget(rowsBox_);
    // rowsBox_ must already have its layout, because the rows are added to it. The box also keeps
    // their place in the column when they are rebuilt later.
    buildOptionRows();
    layout->addSpacing(10);

    rendering_ = textLabel(system(11), gold(), column, false);
    layout->addWidget(rendering_);
    layout->addSpacing(10);
    hud_ = new SquareToggle(column);
    hud_->setFont(menu(13));
    layout->addWidget(hud_);
    // clicked comes only from a user's action or click(), not from setChecked(), so refresh() can
    // set the toggle without writing the preference back.
    connect(hud_, &QAbstractButton::clicked, this, [this](bool on) {
        model_.changePrefs([on](Preferences& p) { p.hud = on; });
    });
    layout->addSpacing(6);
    shortcuts_ = textLabel(system(11), muted(), column, true);
    layout->addWidget(shortcuts_);
    layout->addSpacing(18);

    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(12);
    auto* folderText = new QVBoxLayout;
    folderText->setSpacing(2);
    folderTitle_ = textLabel(menu(13), gold(), column, false);
    folderPath_ = new ElidedLabel(Qt::ElideMiddle, 1, column);
    folderPath_->setFont(system(11));
    // This palette copy is used again for the status line further down.
    QPalette pal = folderPath_->palette();
    pal.setColor(QPalette::WindowText, ivory());
    folderPath_->setPalette(pal);
    folderText->addWidget(folderTitle_);
    folderText->addWidget(folderPath_);
    folderRow->addLayout(folderText, 1);
    folderButton_ = plainButton(13, column);
    folderRow->addWidget(folderButton_, 0, Qt::AlignVCenter);
    layout->addLayout(folderRow);
    connect(folderButton_, &QPushButton::clicked, this, [this] { model_.chooseFolder(); });
    layout->addSpacing(18);

    auto* playRow = new QHBoxLayout;
    playRow->setSpacing(14);
    play_ = new GameButton(true, column);
    play_->setFont(menu(22));
    play_->setMinimumWidth(124);
    playRow->addWidget(play_);
    spinner_ = new Spinner(column);
    playRow->addWidget(spinner_);
    playRow->addStretch();
    layout->addLayout(playRow);
    connect(play_, &QPushButton::clicked, this, [this] {
        // The button has two jobs, and the model is asked at the moment of the click, so the
        // choice does not depend on the label last shown.
        if (model_.busy())
            model_.stop();
        else
            model_.play();
    });
    layout->addSpacing(12);

    // Two lines hold the launcher's own longest messages in every language; a script's phase, however
    // long, takes no more. The full text is the help.
    status_ = new ElidedLabel(Qt::ElideRight, 2, column);
    status_->setFont(system(13));
    pal.setColor(QPalette::WindowText, ivory());
    status_->setPalette(pal);
    layout->addWidget(status_);
    layout->addSpacing(6);
    progress_ = new ProgressLine(268, column);
    layout->addWidget(progress_);
    layout->addSpacing(8);
    firstRun_ = textLabel(system(11), muted(), column, true);
    layout->addWidget(firstRun_);
    layout->addSpacing(4);
    version_ = textLabel(system(11), muted(), column, true);
    layout->addWidget(version_);

    // The stretch takes the spare height, which holds the row of small buttons and the last line
    // at the bottom of the window.
    layout->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(22);
    community_ = plainButton(11, column);
    // The identifiers are object names; screen readers read the buttons' visible texts.
    community_->setObjectName(QStringLiteral("communityShaders"));
    cache_ = plainButton(11, column);
    cache_->setObjectName(QStringLiteral("clearShaderCache"));
    logs_ = plainButton(11, column);
    bottom->addWidget(community_);
    bottom->addWidget(cache_);
    bottom->addWidget(logs_);
    bottom->addStretch();
    layout->addLayout(bottom);
    connect(community_, &QPushButton::clicked, this, [this] { model_.setShowCatalogueGuide(true); });
    connect(cache_, &QPushButton::clicked, this, [this] { model_.clearShaders(); });
    connect(logs_, &QPushButton::clicked, this, [this] { model_.openLogs(); });
    layout->addSpacing(4);
    fixed_ = textLabel(system(10), muted(), column, false);
    layout->addWidget(fixed_);
    return column;
}

// Creates one row for each option list and appends to rows_ and rowKeys_ together, so the same
// index means the same option in both. It does not clear them; a caller that rebuilds must do that
// first.
void LauncherView::buildOptionRows() {
    for (const OptionList& list : optionLists(model_)) {
        auto* row = new MenuRow(rowsBox_);
        row->setFixedWidth(kColumnContent);
        rowsBox_->layout()->addWidget(row);
        rows_.push_back(row);
        rowKeys_.push_back(list.labelKey);
        // The handler outlives the loop variable, so it keeps a copy of the key and finds the list
        // again when a value is chosen. If that option is no longer offered, nothing matches and
        // the choice is dropped.
        const QString key = list.labelKey;
        connect(row->choice(), &MenuChoice::selectionChosen, this, [this, key](const QString& value) {
            for (const OptionList& current : optionLists(model_))
                if (current.labelKey == key)
                    model_.changePrefs([&](Preferences& p) { current.field(p) = value; });
        });
    }
}

// Finds a row by its label key, or returns null when no such option is offered at present. The
// pointer is good only until the rows are next rebuilt.
MenuRow* LauncherView::optionRow(const QString& labelKey) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rowKeys_[i] == labelKey) return rows_[i];
    return nullptr;
}

void LauncherView::refreshOptionRows() {
    const std::vector<OptionList> lists = optionLists(model_);
    // Only the count is compared. With an equal count the rows are reused and matched to the lists
    // by position, so the lists must keep their order.
    if (lists.size() != rows_.size()) {  // the texture pack came or went
        // Deleting a widget also takes it out of its layout, so the new rows start in an empty
        // box.
        for (MenuRow* row : rows_) delete row;
        rows_.clear();
        rowKeys_.clear();
        buildOptionRows();
    }
    const bool idle = !model_.busy() && !model_.clearingShaders();
    // field() gives access to a member of the Preferences it is handed; a local copy lets the
    // current values be read without touching the model's.
    Preferences prefs = model_.prefs();
    for (size_t i = 0; i < lists.size(); ++i) {
        rows_[i]->setOptions(model_.t(lists[i].labelKey), lists[i].values, lists[i].labels, lists[i].field(prefs));
        rows_[i]->setEnabled(idle);
    }
}

// Rereads everything on each call and keeps nothing from the last one, so it may be called at any
// time and as often as needed. It only reads from the model.
void LauncherView::refresh() {
    auto t = [&](const char* key) { return model_.t(QString::fromLatin1(key)); };
    const bool busy = model_.busy(), running = model_.running();
    const bool clearing = model_.clearingShaders(), catalogue = model_.catalogueBusy();
    const bool guideShown = model_.showCatalogueGuide();

    refreshOptionRows();
    rendering_->setText(renderingLine(model_));
    hud_->setText(t("hud"));
    hud_->setChecked(model_.prefs().hud);
    hud_->setEnabled(!busy && !clearing);
    shortcuts_->setText(t("shortcuts"));

    folderTitle_->setText(t("folder"));
    const bool valid = model_.valid();
    // A path is shortened in its middle, where the least telling folders are; a message at its end.
    if (valid) {
        // setElideMode merely stores the mode, so it has to come before the text that is to be
        // shortened by it.
        folderPath_->setElideMode(Qt::ElideMiddle);
        // gamePath is optional and is dereferenced without a test, so valid() must be true only
        // when a path is set.
        folderPath_->setFullText(QDir::toNativeSeparators(*model_.prefs().gamePath));
    } else {
        folderPath_->setElideMode(Qt::ElideRight);
        // A path that is set but not valid counts as lost; no path at all counts as missing.
        folderPath_->setFullText(model_.prefs().gamePath ? t("lost") : t("missing"));
    }
    folderButton_->setText(valid ? t("change") : t("choose"));
    folderButton_->setEnabled(!busy && !clearing);

    // Three states share the button: idle shows play, busy with the game running shows stop, and
    // busy before that shows cancel.
    play_->setText(!busy ? t("play") : running ? t("stop") : t("cancel"));
    play_->setSymbol(busy ? Symbol::StopFill : Symbol::ChevronRight, 13, 12);
    play_->setEnabled(model_.playAvailable());
    // Work the player waits for: preparing, approving, clearing, or a catalogue script.
    spinner_->setVisible((busy && !running) || clearing || catalogue);

    // The count of the last preparation step means nothing once the game runs.
    status_->setFullText(running ? t("running") : model_.statusLine());
    progress_->setVisible(busy && !running && model_.progress().has_value());
    // With no value the bar keeps its last fraction, which does not show because the line above
    // has hidden it.
    if (model_.progress()) progress_->setFraction(*model_.progress());
    firstRun_->setText(t("firstRun"));
    firstRun_->setVisible(busy && !running);
    version_->setText(t("version"));

    QString communityText = t("shaderGuideTitle");
    // Three new records give the title followed by " (3)" and then the ellipsis; with none the
    // number is left out.
    if (model_.newCatalogueRecords() > 0) communityText += QStringLiteral(" (%1)").arg(model_.newCatalogueRecords());
    community_->setText(communityText + QStringLiteral("…"));
    // A catalogue script also blocks this button and the cache button, while the folder button and
    // the options stay usable during one.
    community_->setEnabled(!busy && !clearing && !catalogue);
    cache_->setText(clearing ? t("clearingShaders") : t("clearShaders"));
    cache_->setToolTip(t("clearShadersHelp"));
    cache_->setEnabled(!busy && !clearing && !catalogue);
    logs_->setText(t("logs"));
    fixed_->setText(t("fixed"));
    for (GameButton* b : {folderButton_, play_, community_, cache_, logs_}) b->updateGeometry();

    // The guide is refreshed even while hidden, so its words and record count are current when it
    // appears.
    guide_->refresh();
    overlay_->setVisible(guideShown);
    // Disabling the parent disables all its children, so neither the mouse nor Tab reaches the
    // controls under the guide. play_->isEnabled() is then false as well.
    column_->setEnabled(!guideShown);
    if (guideShown) {
        overlay_->raise();
        // Focus inside the guide is what lets its key handler receive Escape. This runs on each
        // refresh while the guide shows, so focus returns to this button every time.
        guide_->keepButton()->setFocus();
    }
}

void LauncherView::changeEvent(QEvent* event) {
    // The dump folder may have gone or come back while the player was elsewhere.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) refresh();
    QWidget::changeEvent(event);
}

void LauncherView::resizeEvent(QResizeEvent*) {
    // The overlay is in no layout, so its size has to follow the window by hand.
    if (overlay_) overlay_->setGeometry(rect());
}

void LauncherView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), Qt::black);
    if (!artwork_.isNull()) {
        // Scaled to fill and clipped: the image keeps its proportions and covers the whole window.
        const QSizeF size = QSizeF(artwork_.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatioByExpanding);
        // Centres the enlarged image, so the overflow is cut equally on both sides. A 1920 x 1080
        // picture in the 1080 x 720 window scales to 1280 x 720 and starts at x = -100.
        const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
        p.drawPixmap(target, artwork_, QRectF(artwork_.rect()));
    }
    // Darkens the left, where the column's text lies, and lets the artwork show on the right:
    // alpha falls from 247 at the left edge to 15 at the right. The column ends at x = 526,
    // between the stops at about 464 and 659.
    QLinearGradient across(0, 0, width(), 0);
    across.setColorAt(0.0, QColor(0, 0, 0, int(0.97 * 255)));
    across.setColorAt(0.43, QColor(0, 0, 0, int(0.94 * 255)));
    across.setColorAt(0.61, QColor(0, 0, 0, int(0.52 * 255)));
    across.setColorAt(1.0, QColor(0, 0, 0, int(0.06 * 255)));
    p.fillRect(rect(), across);
    // Above its first stop a gradient keeps that stop's colour, so the top 57 per cent, about 410
    // pixels, is untouched. Below it the black deepens towards the bottom edge, behind the small
    // buttons. It is painted last and adds to the first gradient.
    QLinearGradient down(0, 0, 0, height());
    down.setColorAt(0.57, QColor(0, 0, 0, 0));
    down.setColorAt(1.0, QColor(0, 0, 0, int(0.94 * 255)));
    p.fillRect(rect(), down);
}

}  // namespace tarv
