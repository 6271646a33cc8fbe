/*
 * Builds the guide panel once and fills in its words separately. The constructor creates the
 * widgets and their connections, stepColumn makes the two numbered columns, and refresh() then
 * pulls every text from the model, so it can be repeated at any time without rebuilding. The
 * buttons do no work themselves: they call the model, and closing the panel means clearing the
 * model's guide flag, after which the owner of the panel has to hide it.
 */
#include "guide_view.h"

#include "controls.h"
#include "game_style.h"
#include "launcher_model.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace tarv {

using namespace GameStyle;

namespace {

GameButton* plainButton(QWidget* parent, int size = 13) {
    auto* button = new GameButton(false, parent);
    button->setFont(menu(size));
    return button;
}

}  // namespace

CatalogueGuideView::CatalogueGuideView(LauncherModel& model, QWidget* parent) : QFrame(parent), model_(model) {
    setObjectName(QStringLiteral("communityShaderGuide"));
    setFixedWidth(920);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 30, 40, 26);
    layout->setSpacing(8);

    title_ = textLabel(menu(25), gold(), this, false);
    intro_ = textLabel(system(14), ivory(), this, true);
    trust_ = textLabel(system(12), ivory(), this, true);
    coverage_ = textLabel(system(12), muted(), this, true);
    layout->addWidget(title_);
    layout->addWidget(intro_);
    layout->addSpacing(4);
    layout->addWidget(new Rule(32, 2, red(), false, this));
    layout->addSpacing(4);
    layout->addWidget(trust_);
    layout->addWidget(coverage_);
    layout->addSpacing(14);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(40);
    // stepColumn assigns the title and step members through its reference parameters, so they are
    // unset until these two calls have run.
    QWidget* receive = stepColumn("shaderReceiveTitle", "shaderReceive", receiveTitle_, receiveSteps_);
    QWidget* share = stepColumn("shaderShareTitle", "shaderShare", shareTitle_, shareSteps_);
    update_ = plainButton(receive);
    receive->layout()->addWidget(update_);
    // Without an alignment the vertical layout would stretch the button across the whole column.
    receive->layout()->setAlignment(update_, Qt::AlignLeft);
    discoveries_ = textLabel(system(13), gold(), share, true);
    contribute_ = plainButton(share);
    share->layout()->addWidget(discoveries_);
    share->layout()->addWidget(contribute_);
    share->layout()->setAlignment(contribute_, Qt::AlignLeft);
    // The columns share one height but not one content length; the stretch takes up the difference
    // below the last widget, so both start at the top. It has to be added after the buttons.
    static_cast<QVBoxLayout*>(receive->layout())->addStretch();
    static_cast<QVBoxLayout*>(share->layout())->addStretch();
    columns->addWidget(receive, 1);
    columns->addWidget(share, 1);
    layout->addLayout(columns);
    layout->addSpacing(16);
    // 840 is the panel's 920 less the 40 margin on each side.
    layout->addWidget(new Rule(840, 1, withAlpha(gold(), 0.25), false, this));
    layout->addSpacing(8);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(24);
    link_ = plainButton(this);
    advanced_ = plainButton(this);
    advanced_->setSymbol(Symbol::ChevronDown, 9, 6, true);
    advancedMenu_ = new QMenu(this);
    import_ = advancedMenu_->addAction(QString());
    export_ = advancedMenu_->addAction(QString());
    // A push button with a menu opens it when pressed, so advanced_ needs no clicked connection.
    // setMenu does not take ownership; the menu belongs to this view as its parent.
    advanced_->setMenu(advancedMenu_);
    keep_ = new GameButton(true, this);
    keep_->setFont(menu(15));
    footer->addWidget(link_);
    footer->addWidget(advanced_);
    footer->addStretch();
    footer->addWidget(keep_);
    layout->addLayout(footer);

    connect(update_, &QPushButton::clicked, this, [this] {
        // The guide flag is cleared first, so whatever signedCatalogue goes on to do starts with
        // the guide already dismissed. The contribute button keeps the same order.
        model_.setShowCatalogueGuide(false);
        model_.signedCatalogue(QStringLiteral("update"), false);
    });
    connect(contribute_, &QPushButton::clicked, this, [this] {
        model_.setShowCatalogueGuide(false);
        model_.signedCatalogue(QStringLiteral("contribute"), false);
    });
    connect(link_, &QPushButton::clicked, this, [this] { model_.openCatalogueGuide(); });
    // The flag picks the direction: true imports, false exports. Neither action clears the guide
    // flag here.
    connect(import_, &QAction::triggered, this, [this] { model_.communityCatalogue(true); });
    connect(export_, &QAction::triggered, this, [this] { model_.communityCatalogue(false); });
    connect(keep_, &QPushButton::clicked, this, [this] { model_.setShowCatalogueGuide(false); });
    refresh();
}

// Returns a column owned by this view, with a title and three numbered steps. The labels get no
// words here: each stores its text key as a property, which refresh() reads back, so a language
// change needs no second list of keys.
QWidget* CatalogueGuideView::stepColumn(const char* titleKey, const char* stepPrefix, QLabel*& title,
                                        std::vector<QLabel*>& steps) {
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    title = textLabel(menu(17), gold(), column, false);
    title->setProperty("textKey", QString::fromLatin1(titleKey));
    layout->addWidget(title);
    for (int i = 1; i <= 3; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        QLabel* number = textLabel(menu(17), gold(), column, false);
        number->setText(QString::number(i));
        number->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        // One width for all three numbers makes the step texts begin at the same x.
        number->setFixedWidth(16);
        QLabel* text = textLabel(system(13), ivory(), column, true);
        // The prefix and the number form the key: "shaderReceive" with i = 2 gives
        // "shaderReceive2".
        text->setProperty("textKey", QStringLiteral("%1%2").arg(QString::fromLatin1(stepPrefix)).arg(i));
        row->addWidget(number, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        layout->addLayout(row);
        steps.push_back(text);
    }
    return column;
}

void CatalogueGuideView::refresh() {
    auto t = [&](const QString& key) { return model_.t(key); };
    title_->setText(t(QStringLiteral("shaderGuideTitle")));
    setAccessibleName(title_->text());  // screen readers announce the panel by its visible title
    intro_->setText(t(QStringLiteral("shaderGuideIntro")));
    trust_->setText(t(QStringLiteral("shaderGuideTrust")));
    coverage_->setText(t(QStringLiteral("shaderGuideCoverage")));
    for (QLabel* label : {receiveTitle_, shareTitle_}) label->setText(t(label->property("textKey").toString()));
    for (auto* steps : {&receiveSteps_, &shareSteps_})
        for (QLabel* label : *steps) label->setText(t(label->property("textKey").toString()));
    const int records = model_.newCatalogueRecords();
    // A hidden widget takes no room in the layout, so with no new records the contribute button
    // moves up into its place.
    discoveries_->setVisible(records > 0);
    discoveries_->setText(t(QStringLiteral("shaderDiscoveries")) + ' ' + QString::number(records));
    update_->setText(t(QStringLiteral("updateOfficial")));
    contribute_->setText(t(QStringLiteral("contributeGithub")));
    link_->setText(t(QStringLiteral("shaderGuideLink")));
    advanced_->setText(t(QStringLiteral("shaderAdvanced")));
    import_->setText(t(QStringLiteral("importShaders")));
    export_->setText(t(QStringLiteral("exportShaders")));
    keep_->setText(t(QStringLiteral("keep")));
    // Label lengths change with the language; this makes the layouts ask each button for its
    // sizeHint again.
    for (GameButton* b : {update_, contribute_, link_, advanced_, keep_}) b->updateGeometry();
}

void CatalogueGuideView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Clicking the button sends Escape through the same connection as the mouse, so there is
        // one way of closing to maintain.
        keep_->click();
        return;
    }
    QFrame::keyPressEvent(event);
}

void CatalogueGuideView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // An alpha of 250 out of 255 lets a trace of what lies behind show through.
    p.fillRect(rect(), QColor(14, 11, 10, 250));
    p.setPen(QPen(gold(), 1));
    // A one-pixel pen is centred on its line, so the half-pixel inset makes the border cover whole
    // pixels: at a width of 920 the right edge runs at 919.5 and fills 919 to 920.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace tarv
