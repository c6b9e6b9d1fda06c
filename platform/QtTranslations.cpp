#include "QtTranslations.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyle>
#include <QTranslator>
#include <QTreeView>

#include <algorithm>
#include <utility>

namespace {

// The kinds the file dialog lists, which Qt's Chinese catalogue leaves out,
// and its size column, which the catalogue calls "体积" (a volume).
class TFileKindTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        static const struct {
            const char *Context, *En, *Zh;
        } words[] = {{"QAbstractFileIconProvider", "Folder", "文件夹"},
                     {"QAbstractFileIconProvider", "Drive", "驱动器"},
                     {"QAbstractFileIconProvider", "File", "文件"},
                     {"QAbstractFileIconProvider", "%1 File", "%1 文件"},
                     {"QFileSystemModel", "Size", "大小"},
                     {"QFileDialog", "Size", "大小"}};
        for (const auto& w : words)
            if (qstrcmp(context, w.Context) == 0 && qstrcmp(source, w.En) == 0)
                return QString::fromUtf8(w.Zh);
        return QString();
    }
};

// The file dialog's "modified" column in the programs' locale: Qt's file
// model writes its dates in the session's locale (English month names under
// "C"), which the default locale set below does not reach.
class TFileDateProxy : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (index.column() == 3 && role == Qt::DisplayRole)
            if (auto* files = qobject_cast<QFileSystemModel*>(sourceModel())) {
                const QDateTime t = files->lastModified(mapToSource(index));
                if (t.isValid())
                    return QLocale().toString(t, QLocale::ShortFormat);
            }
        return QIdentityProxyModel::data(index, role);
    }
};

// Gives every file dialog of Qt's own widgets the proxy, before it is shown;
// a dialog with a proxy of its own keeps it. When shown, its date column is
// as wide as a date: Qt sizes it for a short English date, which cut the
// Chinese one to "2026/1...", and a larger window only widens the names.
class TFileDialogDates : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Polish && event->type() != QEvent::Show)
            return false;
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        if (!dialog)
            return false;
        if (!dialog->proxyModel()) {
            auto* proxy = new TFileDateProxy(dialog);
            dialog->setProxyModel(proxy);
            if (dialog->proxyModel() != proxy)  // a native dialog: nothing to change
                delete proxy;
        }
        if (event->type() == QEvent::Show)
            fitDateColumn(dialog);
        return false;
    }

private:
    static void fitDateColumn(QFileDialog* dialog)
    {
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!view || view->header()->count() < 4)
            return;
        // the widest date of the locale's short form: two-digit month, day and hour
        const QString widest = QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(20, 58)), QLocale::ShortFormat);
        const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
        const int wanted = std::max(view->fontMetrics().horizontalAdvance(widest) + margins + view->fontMetrics().averageCharWidth(),
                                    view->header()->sectionSizeHint(3));
        if (view->header()->sectionSize(3) < wanted)
            view->header()->resizeSection(3, wanted);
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
    QCoreApplication::instance()->installEventFilter(new TFileDialogDates(QCoreApplication::instance()));
    return loaded;
}
