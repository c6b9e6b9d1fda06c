// shellhost [FOLDER]: the stand-in file explorer, opened on FOLDER (the home folder by default).
#include "ShellHostForm.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    TShellHostForm form(args.size() > 1 ? args[1] : QDir::homePath());
    form.show();
    return QApplication::exec();
}
