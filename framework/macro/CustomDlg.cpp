/*
 * Builds a Qt dialog from a component tree, fills its controls from a parameter text and turns
 * their state back into such a text. Run drives the steps in order: it checks the header, reads
 * the tree, has BuildForm and TBuilder create the widgets, calls FillControls, hides the marked
 * widgets, runs the dialog and, on result 1, calls ResultText. The steps are tied together by the
 * dfmClass property that TBuilder sets on a component: ComponentsOf finds components by it, and
 * later steps choose their static_cast by it. Click handlers pass on the button's name through the
 * owner's BtnName.
 */
#include "CustomDlg.h"

#include "CodePage.h"
#include "Prompt.h"
#include "SelectFileBox.h"
#include "StreamUtils.h"
#include "SysFuns.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <memory>

// Build looks class names up here with their exact case and throws for one that is missing. A name
// added here also needs its own branch in Build, whose last else makes a list box of whatever is
// left.
const QStringList& CustomDlgClasses()
{
    static const QStringList classes = {
        QStringLiteral("TLabel"),       QStringLiteral("TEdit"),        QStringLiteral("TMemo"),
        QStringLiteral("TButton"),      QStringLiteral("TBitBtn"),      QStringLiteral("TSpeedButton"),
        QStringLiteral("TImage"),       QStringLiteral("TCheckBox"),    QStringLiteral("TRadioButton"),
        QStringLiteral("TOpenDialog"),  QStringLiteral("TSaveDialog"),  QStringLiteral("TPanel"),
        QStringLiteral("TGroupBox"),    QStringLiteral("TComboBox"),    QStringLiteral("TOpenFileBox"),
        QStringLiteral("TSaveFileBox"), QStringLiteral("TListBox"),     QStringLiteral("TCheckListBox"),
    };
    return classes;
}

namespace {

// The component's class is kept on the object, as the stream named it.
const char* const ClassProp = "dfmClass";

QString ClassOf(const QObject* o) { return o->property(ClassProp).toString(); }

// Reads a number in whichever form the stream holds it. A real is cut toward zero, so 12.7 gives
// 12 and -12.7 gives -12; a missing property or one of another kind, such as text, gives def.
int64_t IntProp(const TDfmObject& o, const char* name, int64_t def)
{
    const TDfmValue* v = o.Prop(QLatin1String(name));
    if (!v)
        return def;
    if (v->IsInteger())
        return v->Int;
    if (v->IsReal())
        return static_cast<int64_t>(v->Real);
    return def;
}

// Null stands for both a missing property and one that is not text, so callers need a single test.
// An identifier does not count as text here; properties compared with identifier names, such as
// Style, are fetched with Prop instead.
const TDfmValue* TextProp(const TDfmObject& o, const char* name)
{
    const TDfmValue* v = o.Prop(QLatin1String(name));
    return v && v->IsText() ? v : nullptr;
}

// def counts only when the property is missing; a value that is present decides through ToBool.
bool BoolProp(const TDfmObject& o, const char* name, bool def)
{
    const TDfmValue* v = o.Prop(QLatin1String(name));
    return v ? v->ToBool() : def;
}

// Turns "&Name" into Qt's mnemonic form; the two use the same sign.
QString CaptionOf(const TDfmObject& o)
{
    const TDfmValue* v = TextProp(o, "Caption");
    return v ? v->Text : QString();
}

// The picture of a glyph or picture property: a bitmap behind a length (and,
// for pictures, the graphic's class name first).
QPixmap PictureOf(const QByteArray& data, bool withClassName)
{
    QByteArray b = data;
    if (withClassName) {
        if (b.isEmpty())
            return {};
        // The class name is a length byte followed by that many characters. For TBitmap the byte
        // is 7 and mid(8) leaves the data behind the name; a length that runs past the end gives a
        // null picture.
        const int n = static_cast<uint8_t>(b[0]);
        if (n + 1 > b.size())
            return {};
        b = b.mid(n + 1);
    }
    if (b.size() >= 4) {
        // Four bytes hold the length, low byte first: 36 03 00 00 gives 0x336, or 822. The top
        // byte is widened to 32 unsigned bits before its shift, as a value of 0x80 or more would
        // not fit an int.
        const uint32_t len = static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8 |
                             static_cast<uint8_t>(b[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24;
        // When the length fits what follows, exactly that many bytes are kept. Otherwise the data
        // stays whole and goes to the decoder from its first byte.
        if (len <= static_cast<uint32_t>(b.size() - 4))
            b = b.mid(4, static_cast<qsizetype>(len));
    }
    // Data that Qt cannot decode also ends as a null pixmap, so a bad picture leaves the control
    // without one and does not stop the dialog.
    QImage img;
    if (!img.loadFromData(b))
        return {};
    return QPixmap::fromImage(img);
}

// An entry's place in the table is its numeric result, so mrOk gives 1 and mrCancel 2, and the
// order has to stay as it is. A missing value or an unknown name gives 0, which leaves the form
// open on a click.
int ModalResultOf(const TDfmValue* v)
{
    if (!v)
        return 0;
    if (v->IsInteger())
        return static_cast<int>(v->Int);
    static const char* const names[] = {"mrNone", "mrOk", "mrCancel", "mrAbort", "mrRetry", "mrIgnore", "mrYes", "mrNo", "mrAll"};
    for (int i = 0; i < 9; ++i)
        if (v->Text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

// Creates the widgets of one form. Form is the context of the click handlers and the parent of
// non-visual components; Owner receives the clicked name, so it must live as long as the buttons
// can be clicked.
struct TBuilder {
    QDialog* Form;
    TMyCustomForm* Owner;

    void ApplyCommon(QWidget* w, const TDfmObject& o)
    {
        // A missing Width or Height falls back on the size the widget has now, while a missing
        // Left or Top puts it at 0.
        w->setGeometry(static_cast<int>(IntProp(o, "Left", 0)), static_cast<int>(IntProp(o, "Top", 0)),
                       static_cast<int>(IntProp(o, "Width", w->width())), static_cast<int>(IntProp(o, "Height", w->height())));
        // Hiding is left to Run, which looks for this mark once the controls are filled. A form
        // taken straight from BuildForm carries the mark, but the widget has not been hidden.
        if (o.Prop(QStringLiteral("Visible")) && !BoolProp(o, "Visible", true))
            w->setProperty("dfmHidden", true);
        w->setEnabled(BoolProp(o, "Enabled", true));
        if (const TDfmValue* h = TextProp(o, "Hint"))
            w->setToolTip(h->Text);
    }

    // A button: records its name on a click, then closes the form by its modal result.
    void WireButton(QAbstractButton* b, const QString& name, int modalResult)
    {
        // Name and result are captured by value, so the handler does not depend on the component
        // tree still existing. With Form as the context object, the connection ends when the form
        // is destroyed.
        QObject::connect(b, &QAbstractButton::clicked, Form, [form = Form, owner = Owner, name, modalResult] {
            owner->BtnName = name;
            // Zero leaves the form open, and a later click can replace the name. Otherwise done()
            // ends exec() with this number; the name has been stored by then, ready for
            // ResultText.
            if (modalResult != 0)
                form->done(modalResult);
        });
    }

    // Makes one component and then its children, recursively. A visual one is kept in w and gets
    // the common properties; a non-visual one sets made alone and skips ApplyCommon. When a class
    // is refused halfway, the widgets made so far are freed with the form through their parents.
    void Build(const TDfmObject& o, QWidget* parent)
    {
        const QString& cls = o.ClassName;
        if (!CustomDlgClasses().contains(cls))
            throw EDfmError(QStringLiteral("Class %1 not found").arg(cls));
        QObject* made = nullptr;
        QWidget* w = nullptr;
        if (cls == QLatin1String("TLabel")) {
            auto* l = new QLabel(CaptionOf(o), parent);
            l->setWordWrap(BoolProp(o, "WordWrap", false));
            w = l;
        } else if (cls == QLatin1String("TEdit")) {
            auto* e = new QLineEdit(parent);
            if (const TDfmValue* t = TextProp(o, "Text"))
                e->setText(t->Text);
            e->setReadOnly(BoolProp(o, "ReadOnly", false));
            w = e;
        } else if (cls == QLatin1String("TMemo")) {
            auto* m = new QPlainTextEdit(parent);
            if (const TDfmValue* l = o.Prop(QStringLiteral("Lines.Strings")))
                m->setPlainText(l->ToStrings().join(QLatin1Char('\n')));
            m->setReadOnly(BoolProp(o, "ReadOnly", false));
            w = m;
        } else if (cls == QLatin1String("TButton") || cls == QLatin1String("TBitBtn")) {
            auto* b = new QPushButton(CaptionOf(o), parent);
            int mr = ModalResultOf(o.Prop(QStringLiteral("ModalResult")));
            // Kind supplies a result and a caption for a bit button, but a ModalResult or Caption
            // present in the stream wins over it. Kind bkYes alone gives "&Yes" and 6; with
            // ModalResult 1 added it gives "&Yes" and 1. bkClose shares result 2 with bkCancel.
            if (const TDfmValue* k = o.Prop(QStringLiteral("Kind")); k && cls == QLatin1String("TBitBtn")) {
                static const struct {
                    const char* Kind;
                    const char* Caption;
                    int Result;
                } kinds[] = {{"bkOK", "OK", 1},       {"bkCancel", "Cancel", 2}, {"bkAbort", "&Abort", 3},
                             {"bkRetry", "&Retry", 4}, {"bkIgnore", "&Ignore", 5}, {"bkYes", "&Yes", 6},
                             {"bkNo", "&No", 7},       {"bkAll", "&All", 8},       {"bkClose", "&Close", 2}};
                for (const auto& kd : kinds)
                    if (k->Text.compare(QLatin1String(kd.Kind), Qt::CaseInsensitive) == 0) {
                        if (!o.Prop(QStringLiteral("ModalResult")))
                            mr = kd.Result;
                        if (!o.Prop(QStringLiteral("Caption")))
                            b->setText(QLatin1String(kd.Caption));
                    }
            }
            if (const TDfmValue* g = o.Prop(QStringLiteral("Glyph.Data")); g && g->Type == vaBinary)
                b->setIcon(QIcon(PictureOf(g->Binary, false)));
            b->setDefault(BoolProp(o, "Default", false));
            // Qt makes push buttons inside a dialog auto-default, so Enter could press one that
            // merely has the focus. Turning this off leaves Enter to the button whose Default is
            // set.
            b->setAutoDefault(false);
            WireButton(b, o.Name, mr);
            w = b;
        } else if (cls == QLatin1String("TSpeedButton")) {
            auto* b = new QToolButton(parent);
            b->setText(CaptionOf(o));
            b->setAutoRaise(BoolProp(o, "Flat", false));
            if (const TDfmValue* g = o.Prop(QStringLiteral("Glyph.Data")); g && g->Type == vaBinary)
                b->setIcon(QIcon(PictureOf(g->Binary, false)));
            // With result 0 a click just records the name and the form stays open.
            WireButton(b, o.Name, 0);
            w = b;
        } else if (cls == QLatin1String("TImage")) {
            auto* l = new QLabel(parent);
            l->setScaledContents(BoolProp(o, "Stretch", false));
            if (const TDfmValue* p = o.Prop(QStringLiteral("Picture.Data")); p && p->Type == vaBinary)
                l->setPixmap(PictureOf(p->Binary, true));
            w = l;
        } else if (cls == QLatin1String("TCheckBox")) {
            auto* c = new QCheckBox(CaptionOf(o), parent);
            c->setChecked(BoolProp(o, "Checked", false));
            w = c;
        } else if (cls == QLatin1String("TRadioButton")) {
            auto* r = new QRadioButton(CaptionOf(o), parent);
            r->setChecked(BoolProp(o, "Checked", false));
            w = r;
        } else if (cls == QLatin1String("TOpenDialog") || cls == QLatin1String("TSaveDialog")) {
            // The form is the parent whatever container the component sits in. w stays null, so no
            // geometry or hint is applied.
            made = new QObject(Form);  // not visual
        } else if (cls == QLatin1String("TPanel")) {
            auto* f = new QFrame(parent);
            const TDfmValue* bevel = o.Prop(QStringLiteral("BevelOuter"));
            const bool none = bevel && bevel->Text.compare(QLatin1String("bvNone"), Qt::CaseInsensitive) == 0;
            f->setFrameShape(none ? QFrame::NoFrame : QFrame::Panel);
            f->setFrameShadow(QFrame::Raised);
            // A frame has no caption of its own, so a label covers its face. The label gets no
            // dfmClass, which keeps it out of ComponentsOf, and it is lowered so that the panel's
            // children lie above it.
            if (const QString c = CaptionOf(o); !c.isEmpty()) {
                auto* l = new QLabel(c, f);
                l->setAlignment(Qt::AlignCenter);
                l->setGeometry(0, 0, static_cast<int>(IntProp(o, "Width", 185)), static_cast<int>(IntProp(o, "Height", 41)));
                l->lower();
            }
            w = f;
        } else if (cls == QLatin1String("TGroupBox")) {
            w = new QGroupBox(CaptionOf(o), parent);
        } else if (cls == QLatin1String("TComboBox")) {
            auto* c = new QComboBox(parent);
            const TDfmValue* style = o.Prop(QStringLiteral("Style"));
            // A missing Style counts as editable; csDropDownList is the one style that fixes the
            // choice to the items.
            c->setEditable(!style || style->Text.compare(QLatin1String("csDropDownList"), Qt::CaseInsensitive) != 0);
            if (const TDfmValue* l = o.Prop(QStringLiteral("Items.Strings")))
                c->addItems(l->ToStrings());
            // Has to follow addItems, since filling an empty combo box makes Qt select the first
            // item. The default of -1 then clears that selection.
            c->setCurrentIndex(static_cast<int>(IntProp(o, "ItemIndex", -1)));
            // The text comes after the index, because choosing an item would overwrite the edit
            // field.
            if (const TDfmValue* t = TextProp(o, "Text"); t && c->isEditable())
                c->setEditText(t->Text);
            w = c;
        } else if (cls == QLatin1String("TOpenFileBox") || cls == QLatin1String("TSaveFileBox")) {
            TCustomSelectFileBox* b = cls == QLatin1String("TOpenFileBox") ? static_cast<TCustomSelectFileBox*>(new TOpenFileBox(parent))
                                                                             : new TSaveFileBox(parent);
            if (const TDfmValue* v = TextProp(o, "FileName"))
                b->SetFileName(v->Text);
            if (const TDfmValue* v = TextProp(o, "Filter"))
                b->Filter = v->Text;
            if (const TDfmValue* v = TextProp(o, "InitialDir"))
                b->InitialDir = v->Text;
            if (const TDfmValue* v = TextProp(o, "DefaultExt"))
                b->DefaultExt = v->Text;
            if (const TDfmValue* v = TextProp(o, "Title"))
                b->Title = v->Text;
            b->UseFileDir = BoolProp(o, "UseFileDir", false);
            if (const TDfmValue* g = o.Prop(QStringLiteral("ButtonGrp.Data")); g && g->Type == vaBinary)
                b->SetButtonGrp(PictureOf(g->Binary, false));
            w = b;
        } else {  // TListBox, TCheckListBox
            auto* l = new QListWidget(parent);
            const bool checks = cls == QLatin1String("TCheckListBox");
            if (const TDfmValue* v = o.Prop(QStringLiteral("Items.Strings")))
                for (const QString& s : v->ToStrings()) {
                    // Giving the item its list as parent also appends it, so no addItem follows.
                    auto* item = new QListWidgetItem(s, l);
                    if (checks) {
                        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                        // Qt draws no check box until a check state has been set; the flag alone
                        // is not enough.
                        item->setCheckState(Qt::Unchecked);
                    }
                }
            if (BoolProp(o, "MultiSelect", false))
                l->setSelectionMode(QAbstractItemView::ExtendedSelection);
            w = l;
        }
        if (w) {
            ApplyCommon(w, o);
            made = w;
        }
        // FillControls and ResultText find parameters by the name and choose a cast by the class
        // mark. The mark therefore has to agree with the widget type made above.
        made->setObjectName(o.Name);
        made->setProperty(ClassProp, cls);
        // Children of a component without a widget go to the surrounding parent.
        for (const TDfmObject& c : o.Children)
            Build(c, w ? w : parent);
    }
};

// found passes on GetParamValue's answer, so that a caller can leave a control alone when its name
// was not given.
QString Param(const QString& params, const QString& name, bool& found)
{
    QString v;
    found = GetParamValue(name, params, v);
    return v;
}

// Accepts both line endings and drops one empty last line, so a closing line break adds no item:
// "a\r\nb\r\n" gives a and b, while "a\n\n" gives a and an empty line. An empty text gives no
// lines.
QStringList LinesOf(const QString& text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = t.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Components in stream order: depth first, as the form owns them.
QList<QObject*> ComponentsOf(QDialog* form)
{
    QList<QObject*> out;
    // A marked object is listed before its descendants. Objects that Qt creates for itself carry
    // no mark and are passed over, but their children are still searched.
    std::function<void(QObject*)> walk = [&](QObject* parent) {
        for (QObject* c : parent->children()) {
            if (c->property(ClassProp).isValid())
                out.append(c);
            walk(c);
        }
    };
    walk(form);
    return out;
}

// Parameters are looked up by the component's name in capitals, with suffixes for extras: _C for a
// caption, _L for the item lines, _F for a file filter. A parameter that is not given leaves the
// control as the dialog file set it.
void FillControls(QDialog* form, const QString& params)
{
    for (QObject* c : ComponentsOf(form)) {
        const QString cls = ClassOf(c);
        const QString name = c->objectName().toUpper();
        bool has = false;
        if (cls == QLatin1String("TLabel")) {
            // A label is handled before the common lookup and takes its text without a pass
            // through UnescapeQuotes.
            QString v;
            if (GetParamValue(name, params, v))
                static_cast<QLabel*>(c)->setText(v);
            continue;
        }
        const QString v = UnescapeQuotes(Param(params, name, has));
        bool hasSub = false;
        if (cls == QLatin1String("TEdit")) {
            if (has)
                static_cast<QLineEdit*>(c)->setText(v);
        } else if (cls == QLatin1String("TMemo")) {
            if (has)
                static_cast<QPlainTextEdit*>(c)->setPlainText(LinesOf(v).join(QLatin1Char('\n')));
        } else if (cls == QLatin1String("TCheckBox") || cls == QLatin1String("TRadioButton")) {
            auto* b = static_cast<QAbstractButton*>(c);
            // The comparison is with the text 1, so a value such as true does not check the
            // button.
            if (has)
                b->setChecked(v == QLatin1String("1"));
            const QString caption = UnescapeQuotes(Param(params, name + QStringLiteral("_C"), hasSub));
            if (hasSub)
                b->setText(caption);
        } else if (cls == QLatin1String("TComboBox")) {
            auto* box = static_cast<QComboBox*>(c);
            const QString items = UnescapeQuotes(Param(params, name + QStringLiteral("_L"), hasSub));
            // The new items go in before the value is applied, because clear() would drop a
            // selection made earlier and findText has to search the new items. An empty _L leaves
            // the box without items.
            if (hasSub) {
                box->clear();
                box->addItems(LinesOf(items));
            }
            if (has) {
                // An editable box accepts a text that is not among its items; a fixed one ends
                // with no selection when findText gives -1.
                if (box->isEditable())
                    box->setEditText(v);
                else
                    box->setCurrentIndex(box->findText(v));
            }
        } else if (cls == QLatin1String("TListBox") || cls == QLatin1String("TCheckListBox")) {
            auto* list = static_cast<QListWidget*>(c);
            const QString items = UnescapeQuotes(Param(params, name + QStringLiteral("_L"), hasSub));
            if (hasSub) {
                list->clear();
                for (const QString& s : LinesOf(items)) {
                    auto* item = new QListWidgetItem(s, list);
                    if (cls == QLatin1String("TCheckListBox")) {
                        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                        item->setCheckState(Qt::Unchecked);
                    }
                }
            }
            if (has) {
                // Rows count from 1 in the parameter text and from 0 in Qt, so 3 selects row 2.
                // Both 0 and a text that is no number end as -1, which selects nothing.
                bool ok = false;
                int n = v.toInt(&ok);
                list->setCurrentRow(ok ? n - 1 : -1);
            }
        } else if (cls == QLatin1String("TOpenFileBox") || cls == QLatin1String("TSaveFileBox")) {
            auto* box = static_cast<TCustomSelectFileBox*>(c);
            if (has)
                box->SetFileName(v);
            const QString filter = UnescapeQuotes(Param(params, name + QStringLiteral("_F"), hasSub));
            if (hasSub)
                box->Filter = filter;
        } else if (cls == QLatin1String("TImage")) {
            if (has) {
                QImage img;
                if (img.load(v))  // a picture that does not load is passed over
                    static_cast<QLabel*>(c)->setPixmap(QPixmap::fromImage(img));
            }
        }
    }
}

// Gives one NAME="value" entry: Edit1 with abc becomes EDIT1="abc". The capitals match the lookup
// in FillControls, and EscapeQuotes is the counterpart of the UnescapeQuotes used there.
QString Assign(const QString& name, const QString& value)
{
    return name.toUpper() + QStringLiteral("=\"") + EscapeQuotes(value) + QLatin1Char('"');
}

// The clicked button comes first, then the controls in component order, joined by commas: BtnOk
// clicked with abc in Edit1 gives BTNOK="1",EDIT1="abc". Classes without a branch, such as labels
// and images, add nothing.
QString ResultText(QDialog* form, const QString& btnName)
{
    QStringList out;
    if (!btnName.isEmpty())
        out.append(Assign(btnName, QStringLiteral("1")));
    for (QObject* c : ComponentsOf(form)) {
        const QString cls = ClassOf(c);
        const QString name = c->objectName();
        if (cls == QLatin1String("TEdit"))
            out.append(Assign(name, static_cast<QLineEdit*>(c)->text()));
        else if (cls == QLatin1String("TMemo"))
            out.append(Assign(name, static_cast<QPlainTextEdit*>(c)->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"))));
        else if (cls == QLatin1String("TCheckBox") || cls == QLatin1String("TRadioButton"))
            out.append(Assign(name, static_cast<QAbstractButton*>(c)->isChecked() ? QStringLiteral("1") : QStringLiteral("0")));
        else if (cls == QLatin1String("TComboBox"))
            out.append(Assign(name, static_cast<QComboBox*>(c)->currentText()));
        else if (cls == QLatin1String("TOpenFileBox") || cls == QLatin1String("TSaveFileBox"))
            out.append(Assign(name, static_cast<TCustomSelectFileBox*>(c)->FileName()));
        else if (cls == QLatin1String("TListBox") || cls == QLatin1String("TCheckListBox")) {
            auto* list = static_cast<QListWidget*>(c);
            const bool checks = cls == QLatin1String("TCheckListBox");
            // Gives 0 when no row is current, the same value FillControls reads as no selection.
            out.append(Assign(name, QString::number(list->currentRow() + 1)));
            // Holds one character per item in list order. With three items, the first and third
            // marked and the second current, a list named List1 gives LIST1="2",LIST1_S="101".
            QString marks;
            for (int i = 0; i < list->count(); ++i) {
                const QListWidgetItem* item = list->item(i);
                const bool on = checks ? item->checkState() == Qt::Checked : item->isSelected();
                marks += on ? QLatin1Char('1') : QLatin1Char('0');
            }
            out.append(Assign(name + QStringLiteral("_S"), marks));
        }
    }
    return out.join(QLatin1Char(','));
}

} // namespace

// The caller owns the returned form. Until release() the unique_ptr holds it, so a half-built form
// is freed when Build throws.
QDialog* TMyCustomForm::BuildForm(const TDfmObject& o, TMyCustomForm* owner)
{
    auto form = std::make_unique<QDialog>(QApplication::activeWindow());
    form->setObjectName(o.Name);
    if (const TDfmValue* c = TextProp(o, "Caption"))
        form->setWindowTitle(c->Text);
    QFont f(QStringLiteral("宋体"));
    if (const TDfmValue* n = TextProp(o, "Font.Name"))
        f.setFamily(n->Text);
    // The sign is dropped: -16 and 16 both give 16 pixels. 0 falls back on 12, as Qt does not
    // accept a pixel size of 0.
    const int64_t h = IntProp(o, "Font.Height", -12);
    f.setPixelSize(static_cast<int>(h < 0 ? -h : h > 0 ? h : 12));
    form->setFont(f);
    // The client size is preferred because the children's positions are relative to that area;
    // Width comes next and 400 last.
    const int w = static_cast<int>(IntProp(o, "ClientWidth", IntProp(o, "Width", 400)));
    const int ht = static_cast<int>(IntProp(o, "ClientHeight", IntProp(o, "Height", 300)));
    form->setFixedSize(w, ht);
    TBuilder b{form.get(), owner};
    for (const TDfmObject& c : o.Children)
        b.Build(c, form.get());
    return form.release();
}

// A wrong header, a damaged stream and an unlisted class all reach the one handler below, so the
// user sees the same message for each and the caller gets an empty text.
QString TMyCustomForm::Run(const QString& fileName, const QString& params)
{
    QString result;
    std::unique_ptr<QDialog> form;
    try {
        TDfmObject root;
        {
            // The block closes the file before the dialog opens, so it is not held while the user
            // works. The header has to be read first, as ReadComponentStream expects its signature
            // at the current position.
            TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
            if (ReadStreamString(f) != CustomDlgHeader)
                throw EDfmError(QStringLiteral("错误的文件类型"));
            root = ReadComponentStream(f);
        }
        form.reset(BuildForm(root, this));
        FillControls(form.get(), params);
        // ApplyCommon sets this mark on widgets alone, so the cast to QWidget never meets a
        // non-visual component.
        for (QObject* c : ComponentsOf(form.get()))
            if (c->property("dfmHidden").toBool())
                static_cast<QWidget*>(c)->hide();
        // Result 1 is mrOk. A form closed with another number, such as 6 from a Yes button,
        // returns an empty text whatever its controls hold.
        if (form->exec() == 1)
            result = ResultText(form.get(), BtnName);
    } catch (const std::exception&) {
        PromptMessageBox(QStringLiteral("打开文件: ") + fileName + QStringLiteral(" 失败"), QCoreApplication::applicationName(), MB_OK);
    }
    return result;
}

// Writes the header and the stream in the order in which Run reads them back.
void WriteCustomDlgFile(const QString& fileName, const TDfmObject& form)
{
    TFileStream f(fileName, fmCreate);
    WriteStreamString(f, CustomDlgHeader);
    WriteComponentStream(f, form);
}
