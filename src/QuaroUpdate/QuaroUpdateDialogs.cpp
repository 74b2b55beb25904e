/*
 * Shows an update session as dialogs that report back through callbacks. Progress windows come
 * from showProgress() and are tracked in m_progress, so that each new step can close the one
 * before; the offer is tracked in m_offer and answers through its reply. The closing messages are
 * built by message(), opened by present() and then left to the user, who closes and thereby
 * deletes them.
 */
#include "QuaroUpdate/QuaroUpdateDialogs.h"

#include "QuaroUpdate/QuaroUpdateL10n.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

namespace quaro {

using L10nKey = QuaroUpdateL10n::Key;

namespace {

// Null while no window of the application is active; the dialog then has no parent.
QWidget* anchorWindow()
{
    return QApplication::activeWindow();
}

// Shows the finished box. Wide enough that a version and an address read on a line or two, not
// in a narrow column; the box lays itself out anew when its icon changes, so this comes last.
void present(QMessageBox* box)
{
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(420, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0,
                      1, grid->columnCount());
    // Returns at once; the user's answer arrives later through the box's signals.
    box->open();
}

} // namespace

QuaroStandardUserDriver::~QuaroStandardUserDriver()
{
    dismiss();
    if (m_offer) {
        // Still connected, the box would emit destroyed while being deleted and call reply.
        m_offer->disconnect(); // whoever asked is going away too
        delete m_offer;
    }
}

QString QuaroStandardUserDriver::notInstallableText(const QuaroUpdateOffer& offer)
{
    using Obstacle = QuaroUpdateOffer::Obstacle;
    const QUrl& link = offer.item.link;
    // A link that is not HTTPS counts as none and is left out of the text.
    const bool linked = link.isValid() && link.scheme() == u"https";
    const QString& version = offer.item.displayVersion;
    QString reason;
    switch (offer.obstacle) {
    case Obstacle::none:
        return {};
    case Obstacle::notReplaceable:
        // Returns at once because this text takes the link itself; the archive obstacles below get
        // it appended as a further sentence.
        if (linked)
            return QuaroUpdateL10n::trf(L10nKey::offerElsewhereLink, {version, link.toDisplayString()});
        return QuaroUpdateL10n::trf(L10nKey::offerElsewhereSystem, {version});
    case Obstacle::unsignedArchive:
        reason = QuaroUpdateL10n::trf(L10nKey::offerUnsignedArchive, {version});
        break;
    case Obstacle::invalidArchive:
        reason = QuaroUpdateL10n::trf(L10nKey::offerInvalidArchive, {version});
        break;
    case Obstacle::noArchive:
        reason = QuaroUpdateL10n::trf(L10nKey::offerNoArchive, {version});
        break;
    }
    if (linked)
        reason += u' ' + QuaroUpdateL10n::trf(L10nKey::offerGetFrom, {link.toDisplayString()});
    return reason;
}

// The box deletes itself once closed, so callers do not own it. They set icon, name and buttons
// before present() opens it.
QMessageBox* QuaroStandardUserDriver::message(const QString& headline, const QString& text)
{
    auto* box = new QMessageBox(anchorWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QuaroUpdateL10n::tr(L10nKey::offerTitle));
    box->setText(headline);
    box->setInformativeText(text);
    box->setTextFormat(Qt::PlainText);
    return box;
}

void QuaroStandardUserDriver::showUpdateFound(const QuaroUpdateOffer& offer,
                                              std::function<void(Choice)> reply)
{
    dismiss();
    // Unlike in the destructor the connections stay, so an offer still open is answered with
    // later.
    delete m_offer;
    QString text =
        QuaroUpdateL10n::trf(L10nKey::offerMessage, {offer.item.displayVersion, offer.currentVersion});
    if (!offer.installable())
        text += QStringLiteral("\n\n") + notInstallableText(offer);
    QMessageBox* box = message(QuaroUpdateL10n::tr(L10nKey::offerHeadline), text);
    box->setObjectName(QStringLiteral("QuaroUpdateOffer"));
    box->setIcon(QMessageBox::Information);
    // Stays null when the release cannot be installed here; OK then answers later.
    QPushButton* install = nullptr;
    if (offer.installable()) {
        install = box->addButton(QuaroUpdateL10n::tr(L10nKey::offerInstall), QMessageBox::AcceptRole);
        box->addButton(QuaroUpdateL10n::tr(L10nKey::offerLater), QMessageBox::RejectRole);
        box->setDefaultButton(install);
    } else {
        box->addButton(QuaroUpdateL10n::tr(L10nKey::ok), QMessageBox::AcceptRole);
    }
    // Exactly one answer per offer, however the window is closed.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::finished, box, [box, install, reply, answered](int) {
        // The flag is set before reply runs, so a reply that leads to the box's deletion does not
        // cause a second answer.
        if (std::exchange(*answered, true))
            return;
        // The test for null matters: without an install button, a box closed with no button
        // clicked would compare null with null and count as install.
        reply(install && box->clickedButton() == install ? Choice::install : Choice::later);
    });
    // Covers a box deleted without having finished, for instance along with its parent window.
    QObject::connect(box, &QObject::destroyed, [reply, answered] {
        if (!std::exchange(*answered, true))
            reply(Choice::later);
    });
    m_offer = box;
    present(box);
}

void QuaroStandardUserDriver::showCheckingStarted(std::function<void()> cancel)
{
    showProgress(QuaroUpdateL10n::tr(L10nKey::checking), QStringLiteral("QuaroUpdateChecking"),
                 std::move(cancel));
}

void QuaroStandardUserDriver::showDownloadStarted(std::function<void()> cancel)
{
    showProgress(QuaroUpdateL10n::tr(L10nKey::downloading), QStringLiteral("QuaroUpdateProgress"),
                 std::move(cancel));
}

// A busy indicator with Cancel, shown at once; until a range is set it only says that work goes on.
void QuaroStandardUserDriver::showProgress(const QString& text, const QString& name,
                                           std::function<void()> cancel)
{
    // Closes the previous step's window first, so that m_progress can follow the new one.
    dismiss();
    auto* progress = new QProgressDialog(text, QuaroUpdateL10n::tr(L10nKey::cancel), 0, 0, anchorWindow());
    progress->setObjectName(name);
    progress->setWindowTitle(QuaroUpdateL10n::tr(L10nKey::offerTitle));
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setMinimumDuration(0);
    // Left on, these two would reset and hide the dialog when its value reaches the maximum,
    // although the session still goes on.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    // Closing the window emits canceled as well, so it stops the work just as the button does.
    QObject::connect(progress, &QProgressDialog::canceled, progress, [cancel] { cancel(); });
    m_progress = progress;
    progress->show();
}

void QuaroStandardUserDriver::showDownloadProgress(qint64 received, qint64 total)
{
    // The window may be gone while reports still come in; m_progress is null once it is deleted.
    if (!m_progress)
        return;
    // In kibibytes, so that archives past 2 GiB still fit the dialog's range.
    m_progress->setMaximum(total > 0 ? int(total / 1024) + 1 : 0);
    // The maximum is one step beyond the last value, so the bar is not full while the archive is
    // still to be verified: 3000 of 3000 bytes show as 2 of 3. An unknown total keeps the busy
    // indicator.
    m_progress->setValue(total > 0 ? int(received / 1024) : 0);
}

void QuaroStandardUserDriver::showInstalled(const AppcastItem& item)
{
    dismiss();
    present(message(QuaroUpdateL10n::tr(L10nKey::offerTitle),
                    QuaroUpdateL10n::trf(L10nKey::installed, {item.displayVersion})));
}

void QuaroStandardUserDriver::showUpToDate(const QString& currentVersion)
{
    dismiss();
    present(message(QuaroUpdateL10n::tr(L10nKey::upToDateHeadline),
                    QuaroUpdateL10n::trf(L10nKey::upToDateMessage, {currentVersion})));
}

void QuaroStandardUserDriver::showError(const QString& message)
{
    dismiss();
    // Needs this-> because the parameter hides the method of the same name.
    QMessageBox* box = this->message(QuaroUpdateL10n::tr(L10nKey::failedHeadline), message);
    box->setIcon(QMessageBox::Warning);
    present(box);
}

void QuaroStandardUserDriver::showCheckFailed(const QString& reason)
{
    dismiss();
    QMessageBox* box = this->message(QuaroUpdateL10n::tr(L10nKey::checkFailedHeadline), reason);
    box->setObjectName(QStringLiteral("QuaroUpdateCheckFailed"));
    box->setIcon(QMessageBox::Warning);
    present(box);
}

// Leaves the offer and the message boxes alone. The engine calls this at the end of a session,
// right after showInstalled() or showError(), and the user must still be able to read those.
void QuaroStandardUserDriver::dismiss()
{
    if (m_progress) {
        // Closing is not cancelling: the session is over already.
        m_progress->disconnect();
        m_progress->close();
    }
}

} // namespace quaro
