/*
 * Evaluates an expression on a macro interpreter, shows the result as text and assigns a new value
 * to a macro variable. Both button handlers go through DebugEvaluate, which reports failure by its
 * return value or by an exception, and each handler turns the two into one message. ModifyBtnClick
 * ends in CalBtnClick, so the result box is filled again after a change. The constructor reads the
 * history from the settings store and the destructor writes it back; in between, the item list of
 * the expression box is the history.
 */
#include "EValModDlg.h"

#include "Macro.h"
#include "SysIni.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

namespace {
const QString HistorySection = QStringLiteral("SourceDebug");
const QString HistoryIdent = QStringLiteral("Histroy");
constexpr int HistoryMax = 10;
} // namespace

bool DebugEvaluate(TMacro* macro, const QString& text, Variant& value)
{
    // The handler is taken off for the length of the evaluation, so a mistyped expression is
    // reported through the return value; both ways out put it back.
    TNotifyEvent saved = macro->OnError;
    macro->OnError = nullptr;
    int err = 0;
    try {
        value = macro->Cal(text);
        // Read before the next line, because evaluating "0" there is what clears the error state
        // left by the text.
        err = macro->ErrorNum();
        macro->Cal(QStringLiteral("0"));
    } catch (...) {
        macro->OnError = saved;
        throw;
    }
    macro->OnError = saved;
    return err == 0;
}

QString DebugValueText(const Variant& v)
{
    switch (v.Kind()) {
    case TVarKind::Null: return QStringLiteral("Null");
    case TVarKind::Boolean: return v.ToBool() ? QStringLiteral("True") : QStringLiteral("False");
    // Macro texts are 16-bit here; they show quoted as 8-bit ones do.
    case TVarKind::AnsiString:
    case TVarKind::WideString: return QLatin1Char('"') + v.ToString() + QLatin1Char('"');
    case TVarKind::Object:
        // A dispatch object is tested first, then any other non-null object; an empty reference
        // remains and shows as nil.
        return v.IsDispatch() ? QStringLiteral("Com对象") : v.ToObject() ? QStringLiteral("IInterface接口") : QStringLiteral("nil");
    default: return v.ToString();
    }
}

TEValModDlg::TEValModDlg(TMacro* macro, QWidget* parent) : QDialog(parent), FMacro(macro)
{
    setWindowTitle(QStringLiteral("表达式求值/变量修改"));
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    auto* bar = new QToolBar(this);
    bar->setGeometry(0, 0, 376, 26);
    CalBtn = new QToolButton(bar);
    CalBtn->setText(QStringLiteral("求值"));
    ModifyBtn = new QToolButton(bar);
    ModifyBtn->setText(QStringLiteral("修改"));
    HelpBtn = new QToolButton(bar);
    HelpBtn->setText(QStringLiteral("帮助"));
    bar->addWidget(CalBtn);
    bar->addWidget(ModifyBtn);
    bar->addWidget(HelpBtn);
    CalBtn->setEnabled(false);
    ModifyBtn->setEnabled(false);
    Label1 = new QLabel(QStringLiteral("表达式"), this);
    Label1->move(8, 32);
    Exp = new QComboBox(this);
    Exp->setObjectName(QStringLiteral("Exp"));
    Exp->setEditable(true);
    Exp->setInsertPolicy(QComboBox::NoInsert);
    // Without a completer the text stays as typed; the default one of an editable box would
    // complete it from the history.
    Exp->setCompleter(nullptr);
    Exp->move(8, 50);
    Label2 = new QLabel(QStringLiteral("结果"), this);
    Label2->move(8, 80);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setReadOnly(true);
    Memo1->move(8, 98);
    Label3 = new QLabel(QStringLiteral("新值"), this);
    NewVal = new QComboBox(this);
    NewVal->setObjectName(QStringLiteral("NewVal"));
    NewVal->setEditable(true);
    NewVal->setInsertPolicy(QComboBox::NoInsert);
    NewVal->setCompleter(nullptr);
    connect(CalBtn, &QToolButton::clicked, this, [this] { CalBtnClick(); });
    connect(ModifyBtn, &QToolButton::clicked, this, [this] { ModifyBtnClick(); });
    connect(Exp, &QComboBox::editTextChanged, this, [this] { UpdateButtons(); });
    connect(NewVal, &QComboBox::editTextChanged, this, [this] { UpdateButtons(); });
    connect(Exp->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (CalBtn->isEnabled())
            CalBtnClick();
    });
    QString history = RegSysIni().ReadString(HistorySection, HistoryIdent, QString());
    history.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The destructor ends each entry with a line break, so the split leaves an empty string at the
    // end: "a", "b" and "" for two entries. An empty history also gives one empty string. Both
    // cases are covered by dropping an empty last item.
    QStringList items = history.split(QLatin1Char('\n'));
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    Exp->addItems(items);
    // Filling an empty box makes its first entry current, so the text is cleared again; this also
    // disables both buttons through UpdateButtons.
    Exp->setEditText(QString());
    resize(376, 233);
    if (QScreen* s = QApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

TEValModDlg::~TEValModDlg()
{
    QString text;
    for (int i = 0; i < Exp->count(); ++i)
        text += Exp->itemText(i) + QStringLiteral("\r\n");
    try {
        RegSysIni().WriteString(HistorySection, HistoryIdent, text);
    } catch (const std::exception&) {
        // A settings store that cannot be written loses the history, not the debugger.
    }
}

void TEValModDlg::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    const int w = width() - 15;
    const int h = height();
    Exp->resize(w, Exp->sizeHint().height());
    // At the initial height of 233 the result box is 75 high and ends at 173, the label sits at
    // 193 and the new value at 209. The floor of 20 keeps a visible box in a low window.
    Memo1->resize(w, std::max(h - 158, 20));
    Label3->move(8, h - 40);
    NewVal->setGeometry(8, h - 40 + 16, w, NewVal->sizeHint().height());
}

void TEValModDlg::UpdateButtons()
{
    const bool exp = !Exp->currentText().trimmed().isEmpty();
    CalBtn->setEnabled(exp);
    ModifyBtn->setEnabled(exp && !NewVal->currentText().trimmed().isEmpty());
}

void TEValModDlg::CalBtnClick()
{
    const QString text = Exp->currentText();
    Variant v;
    bool ok = false;
    try {
        ok = DebugEvaluate(FMacro, text, v);
    } catch (const std::exception&) {
        ok = false;
    }
    ErrorNum = ok ? 0 : ExpressErrorNum;
    Memo1->clear();
    Memo1->appendPlainText(ErrorNum != 0 ? QStringLiteral("未定义变量或表达式错") : DebugValueText(v));
    // Keeps the history in order of last use without duplicates: a text at the top stays, one
    // further down moves up, and an eleventh entry pushes out the oldest.
    const int at = Exp->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at < 0) {
        Exp->insertItem(0, text);
        while (Exp->count() > HistoryMax)
            Exp->removeItem(Exp->count() - 1);
    } else if (at > 0) {
        Exp->removeItem(at);
        Exp->insertItem(0, text);
    }
    Exp->setCurrentIndex(0);
    Exp->setEditText(text);
}

void TEValModDlg::ModifyBtnClick()
{
    const QString name = Exp->currentText().trimmed().toUpper();
    // Private variables are asked before global ones, with the name in upper case; an empty
    // Variant counts as not found.
    Variant cur = FMacro->GetPrivateVar(name);
    if (cur.IsEmpty())
        cur = FMacro->GetGloabVar(name);
    if (cur.IsEmpty()) {
        Memo1->setPlainText(QStringLiteral("变量未找到"));
        return;
    }
    Variant v;
    bool ok = false;
    try {
        ok = DebugEvaluate(FMacro, NewVal->currentText(), v);
    } catch (const std::exception&) {
        ok = false;
    }
    // The new value is evaluated before the assignment, so a faulty expression leaves
    // UpdatePrivateVar uncalled.
    if (!ok) {
        Memo1->setPlainText(QStringLiteral("表达式错"));
        return;
    }
    FMacro->UpdatePrivateVar(name, v);
    CalBtnClick();
}

void ShowEValModDlg(TMacro* macro)
{
    TEValModDlg dlg(macro, QApplication::activeWindow());
    dlg.exec();
}
