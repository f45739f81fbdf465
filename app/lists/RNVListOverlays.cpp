/*
 * Builds the panels that stand in for the list while it loads, after a load failed or came back
 * empty, and when there are no favourites. Each one fills itself white and centres its texts or
 * spinner. The loading panel starts transparent and fades in, while the other two place their
 * labels by hand whenever they are resized. A press on the retry button goes to a weakly held
 * delegate, and the favourites texts take their wording from the filter manager's current data
 * type.
 */
#include "app/lists/RNVListOverlays.h"

#include "app/look/RNVColors.h"
#include "app/look/RNVConstants.h"
#include "app/look/RNVFade.h"
#include "app/look/RNVFlatButton.h"
#include "app/lists/RNVFilterManager.h"
#include "app/look/RNVSpinner.h"

#include <QGridLayout>

namespace {
// A plain QWidget paints no background of its own; without the auto fill whatever lies underneath
// would show through.
void overlayWhiteBackground(QWidget* view) {
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    view->setPalette(palette);
}

QLabel* overlayLabel(QWidget* parent, int pixelSize, bool bold, const QColor& color) {
    auto* label = new QLabel(parent);
    // Country and type names reach these texts: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QFont font = RNVConstants::defaultFont(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}
}  // namespace

// Loading -------------------------------------------------------------------------------------

RNVLoadingView::RNVLoadingView(QWidget* parent) : QWidget(parent), m_progressIndicator(new RNVSpinner(this)) {
    overlayWhiteBackground(this);
    m_progressIndicator->setColor(RNVColors::primaryGray());
    m_progressIndicator->setFixedSize(32, 32);
    auto* layout = new QGridLayout(this);
    layout->addWidget(m_progressIndicator, 0, 0, Qt::AlignCenter);
    // Alpha goes to 0 before startLoading(), so the fade to 1 starts from nothing.
    RNVFade::setAlpha(this, 0);
    startLoading();
}

void RNVLoadingView::startLoading() {
    m_progressIndicator->startAnimation();
    RNVFade::fadeTo(this, 1);
}

// Error ---------------------------------------------------------------------------------------

RNVErrorView::RNVErrorView(QWidget* parent)
    : QWidget(parent), m_textErrorLabel(overlayLabel(this, 14, false, RNVColors::unselectedGray())),
      m_retryButton(new RNVFlatButton(QStringLiteral("Retry"), this)) {
    overlayWhiteBackground(this);
    m_retryButton->setCursor(Qt::PointingHandCursor);
    m_retryButton->setFont(RNVConstants::defaultFont(13));
    m_retryButton->setBox(QColor(151, 151, 151), 10, QColor(120, 120, 120));
    m_retryButton->setTextColor(Qt::white);
    // The delegate is locked at the moment of the click: one that is gone by then, or was never
    // set, makes the click do nothing.
    connect(m_retryButton, &QPushButton::clicked, this, [this] {
        if (auto d = delegate()) d->retryPressed();
    });
}

void RNVErrorView::setEmptyMessageForType(const QString& type, const QString& country) {
    // Both values go into a single arg() call, which fills the places in one pass, so a "%2"
    // inside the type would not be replaced by the country.
    m_textErrorLabel->setText(QStringLiteral("There are no %1 for the country %2.").arg(type, country));
}

void RNVErrorView::setErrorMessageForType(const QString& type) {
    m_textErrorLabel->setText(QStringLiteral("An error fetching %1 ocurred. Please try again later.").arg(type));
}

void RNVErrorView::showRetryButton() {
    m_retryButton->setEnabled(true);
    RNVFade::setAlpha(m_retryButton, 1);
}

// Transparency alone does not stop input, so the button is also disabled: it then takes neither
// clicks nor keyboard focus.
void RNVErrorView::hideRetryButton() {
    m_retryButton->setEnabled(false);
    RNVFade::setAlpha(m_retryButton, 0);
}

void RNVErrorView::resizeEvent(QResizeEvent*) {
    // In a view 480 by 400, top is 140: the label covers y 140 to 200 and is 420 wide, and the
    // button starts at x 190, y 212. The max() calls keep a tiny view from giving negative values.
    const int labelHeight = 60;
    const int top = std::max(0, height() / 2 - labelHeight);
    m_textErrorLabel->setGeometry(30, top, std::max(0, width() - 60), labelHeight);
    m_retryButton->setGeometry(width() / 2 - 50, top + labelHeight + 12, 100, 32);
}

// Empty favourites ----------------------------------------------------------------------------

RNVFavoritesEmptyView::RNVFavoritesEmptyView(QWidget* parent)
    : QWidget(parent), m_emptyText(overlayLabel(this, 13, false, RNVColors::primaryGray())),
      m_emptyTitle(overlayLabel(this, 15, true, RNVColors::unselectedGray())) {
    overlayWhiteBackground(this);
}

void RNVFavoritesEmptyView::updateToEmptyFavoriteMessage() {
    m_emptyTitle->setText(QStringLiteral("NO FAVORITES FOUND"));
    m_emptyText->setText(QStringLiteral("No %1 were added to your favorites yet. You can do that by pressing the star icon.")
                             .arg(RNVFilterManager::currentDataTypeString()));
}

void RNVFavoritesEmptyView::updateToEmptyRecentsAndFavoritesMessage() {
    const QString type = RNVFilterManager::currentDataTypeString();
    m_emptyTitle->setText(QStringLiteral("NO FAVORITES OR RECENT"));
    // One arg() fills both places marked %1.
    m_emptyText->setText(QStringLiteral("There are no favorites or recently played %1. The recent %1 will be added once "
                                        "you play them. To add to favorites press the star icon.")
                             .arg(type));
}

void RNVFavoritesEmptyView::resizeEvent(QResizeEvent*) {
    // At a height of 400 the title starts at 130 and the text at 164, 6 pixels below the title's
    // end.
    const int top = std::max(0, height() / 2 - 70);
    m_emptyTitle->setGeometry(30, top, std::max(0, width() - 60), 28);
    m_emptyText->setGeometry(40, top + 34, std::max(0, width() - 80), 80);
}
