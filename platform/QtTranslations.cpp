#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <utility>

namespace {

// The kinds the file dialog lists, which Qt's Chinese catalogue leaves out.
class TFileKindTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        static const std::pair<const char*, const char*> kinds[] = {
            {"Folder", "文件夹"}, {"Drive", "驱动器"}, {"File", "文件"}, {"%1 File", "%1 文件"}};
        for (const auto& [en, zh] : kinds)
            if (qstrcmp(source, en) == 0)
                return QString::fromUtf8(zh);
        return QString();
    }
};

} // namespace

bool InstallQtTranslations()
{
    static bool done = false, loaded = false;
    if (done || !QCoreApplication::instance())
        return loaded;
    done = true;
    // dates, sizes and file kinds in the dialogs follow the same language
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* t = new QTranslator(QCoreApplication::instance());
    loaded = t->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (loaded)
        QCoreApplication::installTranslator(t);
    QCoreApplication::installTranslator(new TFileKindTranslator(QCoreApplication::instance()));
    return loaded;
}
