/*
 * Turns a cell's number format string into dialog controls and back. SetData splits the string
 * through ParseCellFormat and fills the controls; after that a user's change runs lbFLClick or
 * SpDecChange, which rebuild the preview from GetFormatText. FFilling mutes these handlers while
 * SetData is filling, so that no half-filled state reaches the preview. The parser takes off the
 * suffixes GetFormatText appends in reverse order, so the two must change together.
 */
#include "SetCellFormat.h"

#include "StdCtrls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>

TCellFormatParts ParseCellFormat(QString fmt)
{
    TCellFormatParts p;
    if (fmt.startsWith(QLatin1String("[RMB]"))) {
        p.RMB = true;
        fmt.remove(0, 5);
    }
    // The zero section is cut off early, so that a comma, dot or percent sign inside it is not
    // read as part of the number format. The first semicolon decides: "0.00;[-]" gives ZeroText
    // "-", and a tail without the brackets is dropped.
    if (const int semi = fmt.indexOf(u';'); semi >= 0) {
        const QString zero = fmt.mid(semi + 1);
        if (zero.startsWith(u'[') && zero.endsWith(u']') && zero.size() >= 2)
            p.ZeroText = zero.mid(1, zero.size() - 2);
        fmt = fmt.left(semi);
    }
    if (fmt.endsWith(u'%')) {
        p.Percent = true;
        fmt.chop(1);
    }
    p.Thousands = fmt.contains(u',');
    fmt.remove(u',');
    // Keeps what follows the dot: "###0.0#_(" becomes "0#_(", which counts two decimals, since a
    // "#" counts like a "0". Without a dot Decimals stays 0 and the whole string goes on.
    if (const int dot = fmt.indexOf(u'.'); dot >= 0) {
        fmt = fmt.mid(dot + 1);
        while (p.Decimals < fmt.size() && (fmt[p.Decimals] == u'0' || fmt[p.Decimals] == u'#'))
            ++p.Decimals;
    }
    // The bracket mark has to go before the next test, which expects the "#" as the last
    // character.
    if (fmt.endsWith(QLatin1String("_("))) {
        p.Brackets = true;
        fmt.remove(QStringLiteral("_("));
    }
    p.TrailingZero = fmt.endsWith(u'#');
    p.Rest = fmt;
    return p;
}

TCellFormat::TCellFormat(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("单元格格式"));
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    QFont f(QStringLiteral("微软雅黑"));
    f.setPixelSize(12);
    setFont(f);
    setFixedSize(506, 371);
    PageControl1 = new QTabWidget(this);
    PageControl1->setGeometry(8, 8, 490, 318);
    // Created without a parent: addTab takes the page into the tab widget, which then owns it.
    TabSheet1 = new QWidget;
    PageControl1->addTab(TabSheet1, QStringLiteral("数字"));
    Label1 = new QLabel(QStringLiteral("分类"), TabSheet1);
    Label1->setGeometry(12, 10, 60, 18);
    lbFL = new TListBox(TabSheet1);
    lbFL->setObjectName(QStringLiteral("lbFL"));
    lbFL->setGeometry(12, 32, 130, 240);
    lbFL->SetItems({QStringLiteral("常规"), QStringLiteral("数字"), QStringLiteral("百分比"), QStringLiteral("大写人民币")});
    lbFL->SetItemHeight(20);
    GroupBox1 = new QGroupBox(QStringLiteral("数字格式"), TabSheet1);
    GroupBox1->setGeometry(154, 26, 318, 246);
    GroupBox1->setAutoFillBackground(true);
    QPalette pal = GroupBox1->palette();
    pal.setColor(QPalette::Window, Qt::white);
    GroupBox1->setPalette(pal);
    Label2 = new QLabel(QStringLiteral("类型"), GroupBox1);
    Label2->setGeometry(12, 22, 60, 18);
    edFormat = new QLineEdit(GroupBox1);
    edFormat->setObjectName(QStringLiteral("edFormat"));
    edFormat->setReadOnly(true);
    edFormat->setGeometry(12, 42, 294, 24);
    Label4 = new QLabel(QStringLiteral("小数位数"), GroupBox1);
    Label4->setGeometry(12, 80, 70, 22);
    SpDec = new QSpinBox(GroupBox1);
    SpDec->setObjectName(QStringLiteral("SpDec"));
    SpDec->setRange(0, 6);
    SpDec->setGeometry(90, 80, 70, 24);
    Label3 = new QLabel(QStringLiteral("数字0时显"), GroupBox1);
    Label3->setGeometry(12, 114, 70, 22);
    cbZero = new QComboBox(GroupBox1);
    cbZero->setObjectName(QStringLiteral("cbZero"));
    cbZero->setEditable(true);
    cbZero->addItems({QStringLiteral("0"), QString(), QStringLiteral("-")});
    cbZero->setGeometry(90, 114, 70, 24);
    cbSplit = new QCheckBox(QStringLiteral("使用千位分隔符(，)"), GroupBox1);
    cbSplit->setGeometry(12, 150, 290, 22);
    cbKh = new QCheckBox(QStringLiteral("负数加括号"), GroupBox1);
    cbKh->setGeometry(12, 178, 290, 22);
    cbLastZero = new QCheckBox(QStringLiteral("去除小数点尾数的0"), GroupBox1);
    cbLastZero->setGeometry(12, 206, 290, 22);
    OkBtn = new QPushButton(QStringLiteral("确定"), this);
    OkBtn->setGeometry(326, 336, 80, 26);
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("取消"), this);
    CancelBtn->setGeometry(416, 336, 80, 26);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(lbFL, &QListWidget::currentRowChanged, this, [this] {
        if (!FFilling)
            lbFLClick();
    });
    // The spin box and the combo box also signal when SetData sets them, hence the test of
    // FFilling. The check boxes are wired to clicked, which setChecked does not emit.
    auto change = [this] {
        if (!FFilling)
            SpDecChange();
    };
    connect(SpDec, &QSpinBox::valueChanged, this, change);
    connect(cbZero, &QComboBox::currentTextChanged, this, change);
    connect(cbSplit, &QCheckBox::clicked, this, change);
    connect(cbKh, &QCheckBox::clicked, this, change);
    connect(cbLastZero, &QCheckBox::clicked, this, change);
    cbZero->setCurrentIndex(0);
    lbFL->SetItemIndex(0);
    // Called directly, so that visibility and preview are right even if selecting the row
    // signalled nothing.
    lbFLClick();
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

// Appends the parts in the order ParseCellFormat relies on. Two decimals with separator, trailing
// zeros dropped, brackets, percent and "-" for zero grow as "#,##0.00", "#,##0.0#", "#,##0.0#_(",
// "#,##0.0#_(%" and "#,##0.0#_(%;[-]".
QString TCellFormat::GetFormatText() const
{
    QString s = cbSplit->isChecked() ? QStringLiteral("#,##0.") : QStringLiteral("0.");
    s += QString(SpDec->value(), u'0');
    if (cbLastZero->isChecked())
        s[s.size() - 1] = u'#';
    if (cbKh->isChecked())
        s += QLatin1String("_(");
    if (lbFL->ItemIndex() == 2)
        s += u'%';
    if (!cbZero->currentText().isEmpty())
        s += QLatin1String(";[") + cbZero->currentText() + u']';
    if (lbFL->ItemIndex() == 3)
        s.prepend(QLatin1String("[RMB]"));
    return s;
}

void TCellFormat::lbFLClick()
{
    const int k = lbFL->ItemIndex();
    const bool number = k == 1 || k == 2;
    for (QWidget* w : {static_cast<QWidget*>(Label3), static_cast<QWidget*>(cbZero), static_cast<QWidget*>(cbSplit),
                       static_cast<QWidget*>(cbKh), static_cast<QWidget*>(cbLastZero)})
        w->setVisible(number);
    // The upper-case amount has decimal places too: they show with it.
    Label4->setVisible(k >= 1);
    SpDec->setVisible(k >= 1);
    // GetFormatText builds a number format whatever row is selected, so the text of the general
    // category is put in here.
    edFormat->setText(k <= 0 ? QStringLiteral("常规") : GetFormatText());
}

void TCellFormat::SpDecChange() { edFormat->setText(GetFormatText()); }

void TCellFormat::SetData(const QString& sou)
{
    FFilling = true;
    const TCellFormatParts p = ParseCellFormat(sou);
    // Rest is what the parser left over: "00" from "0.00", or the whole string where there is no
    // dot. An empty one or the general category's name selects the first row and leaves the other
    // controls as they were.
    if (!p.Rest.isEmpty() && p.Rest != QStringLiteral("常规")) {
        // The spin box clamps to its range, so a string with eight decimals shows six.
        SpDec->setValue(p.Decimals);
        cbZero->setCurrentText(p.ZeroText);
        cbSplit->setChecked(p.Thousands);
        cbKh->setChecked(p.Brackets);
        cbLastZero->setChecked(p.TrailingZero);
        // Percent wins over the "[RMB]" prefix when a string has both.
        lbFL->SetItemIndex(p.Percent ? 2 : p.RMB ? 3 : 1);
    } else {
        lbFL->SetItemIndex(0);
    }
    FFilling = false;
    // The handlers were muted during the fill, so this one call shows the fitting controls and
    // builds the preview from the final values.
    lbFLClick();
}
