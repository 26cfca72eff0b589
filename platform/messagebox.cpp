/*
 * Shows a message as a modal box or as a line on standard error. ShowMessageBox settles which
 * thread does the work, then ShowOnThisThread settles the form, with HeadlessBoxLine supplying the
 * text for the second.
 */
#include "messagebox.h"

#include "displaychoice.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>

namespace {

void (*lineGuard)() = nullptr;

QMessageBox::Icon QtIcon(TMsgIcon icon)
{
    switch (icon) {
    case TMsgIcon::Information: return QMessageBox::Information;
    case TMsgIcon::Warning: return QMessageBox::Warning;
    case TMsgIcon::Error: return QMessageBox::Critical;
    case TMsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

void ShowOnThisThread(const std::string &title, const std::string &text, TMsgIcon icon)
{
    // Without an application object no widget can be created, so the text goes to standard error
    // even if a display exists.
    if (!qApp || IsHeadless()) {
        if (lineGuard)
            lineGuard();
        const std::string line = HeadlessBoxLine(title, text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return;
    }
    QMessageBox box(QtIcon(icon), QString::fromUtf8(title), QString::fromUtf8(text), QMessageBox::Ok);
    box.exec();
}

} // namespace

std::string HeadlessBoxLine(const std::string &title, const std::string &text)
{
    std::string line = title + ": " + text;
    // Each break becomes its own blank, in the title too: "a\r\nb" gives "a", two blanks, "b".
    for (char &c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    return line;
}

void SetHeadlessLineGuard(void (*before)())
{
    lineGuard = before;
}

void ShowMessageBox(const std::string &title, const std::string &text, TMsgIcon icon)
{
    // A blocking queued call to the caller's own thread would deadlock.
    if (!qApp || QThread::currentThread() == qApp->thread()) {
        ShowOnThisThread(title, text, icon);
        return;
    }
    // The main thread shows it; this thread waits, holding nothing the main thread needs.
    QMetaObject::invokeMethod(
        qApp, [&] { ShowOnThisThread(title, text, icon); }, Qt::BlockingQueuedConnection);
}
