/*
 * Builds the mount proposal banner: a rounded, shadowed frame with a drive icon, a one-line
 * sentence naming the new media, and "Not Now" and "Review Files" buttons. The banner acts on
 * neither button itself. Each click is passed on as a signal. `setSources` stores the volumes and
 * rebuilds the sentence from them.
 */
#include "MountProposalBanner.h"

#include <PellwickApp/Views/Kit/ElidedLabel.h>
#include <PellwickApp/Views/Kit/PellwickControlStyles.h>
#include <PellwickApp/Views/Kit/PellwickTheme.h>
#include <PellwickApp/Views/Kit/SymbolIcons.h>

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace Pellwick {

MountProposalBanner::MountProposalBanner(QWidget *parent)
    : QFrame(parent)
    , m_message(new ElidedLabel(QString(), 1, this))
{
    // The `#mount-proposal` ID selector makes the rounded background apply to this frame only, not
    // to the labels and buttons inside it.
    setObjectName(QStringLiteral("mount-proposal"));
    setStyleSheet(QStringLiteral("#mount-proposal { background-color: %1; border-radius: 12px; }")
                      .arg(PellwickTheme::controlBackground().name()));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 84));
    shadow->setBlurRadius(16);
    // A zero offset spreads the shadow evenly on every side, like a halo. An alpha of 84 out of
    // 255 makes it about a third opaque.
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    auto *icon = new QLabel(this);
    icon->setPixmap(
        SymbolIcons::icon(QStringLiteral("externaldrive.connected.to.line.below")).pixmap(18, 18));
    layout->addWidget(icon);
    m_message->setObjectName(QStringLiteral("mount-proposal.message"));
    // A volume's name is whatever its medium was labelled: shown as it is, never as markup. The
    // sentence takes the width the buttons leave; a long one is shortened, whole in its tooltip,
    // instead of widening the window.
    QFont font = m_message->font();
    font.setWeight(QFont::Medium);
    m_message->setFont(font);
    // Expanding, together with stretch 1 when added to the layout, lets the sentence take all
    // width the icon and buttons leave. Fixed keeps its height.
    m_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(m_message, 1);

    auto *notNow = new QPushButton(QStringLiteral("Not Now"), this);
    notNow->setObjectName(QStringLiteral("mount-proposal.not-now"));
    notNow->setFlat(true);
    layout->addWidget(notNow);
    auto *review = new QPushButton(QStringLiteral("Review Files"), this);
    review->setObjectName(QStringLiteral("mount-proposal.review"));
    PellwickControlStyles::pellwickPrimaryButton(*review);
    layout->addWidget(review);
    // The buttons connect straight to the banner's signals, so whoever listens decides what
    // dismissing or reviewing means.
    connect(notNow, &QPushButton::clicked, this, &MountProposalBanner::dismissRequested);
    connect(review, &QPushButton::clicked, this, &MountProposalBanner::reviewRequested);
}

QString MountProposalBanner::message(const QList<ImportScanVolume> &sources)
{
    // Exactly one source gives its name. Any other count gives the number: three sources give "3
    // new media sources detected", and an empty list gives "0 new media sources detected".
    if (sources.size() == 1)
        return QStringLiteral("New media detected: ") + sources.first().name;
    return QString::number(sources.size()) + QStringLiteral(" new media sources detected");
}

void MountProposalBanner::setSources(const QList<ImportScanVolume> &sources)
{
    // The sources are stored first because `message()` reads `m_sources`. Reversing the order
    // would show the previous list's sentence.
    m_sources = sources;
    m_message->setText(message());
}

} // namespace Pellwick
