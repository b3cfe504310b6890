/*
 * Builds the four-page wizard window and ties it to the flow in wizard_ in both directions.
 * Clicks, tab changes and close requests are forwarded to the flow, which in turn drives the
 * controls through the view methods further down. Page work runs on the UI thread and holds up the
 * event loop, so progress is repainted by hand. The exception is the callable from
 * SendOutcomeReceiver: the mail worker calls it on its own thread, and it finds the window through
 * the mutex-guarded mailbox_, which the destructor empties.
 */
#include "app/window/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/window/display_text.h"
#include "app/window/line_list_delegate.h"
#include "app/window/qt_dialogs.h"

// Stands outside the namespaces because Q_INIT_RESOURCE declares a global function and does not
// work inside one.
static void InitWindowResources() { Q_INIT_RESOURCE(resources); }

namespace ruv::window {
namespace {

// Sizes are in pixels, the fonts included, so the text keeps its proportion to the fixed heights.
// Width and height are only the starting size; the layouts follow when the window grows.
constexpr int kClientWidth = 509;
constexpr int kClientHeight = 385;
constexpr int kWindowFontPixels = 15;
constexpr int kListFontPixels = 15;
// Height of one text line, not of a whole item: the delegate multiplies it by the number of lines.
constexpr int kListItemHeight = 17;
constexpr int kNextButtonWidth = 91;
constexpr int kButtonHeight = 33;
constexpr int kStatusBarHeight = 19;
constexpr int kEmailLabelWidth = 474;
constexpr int kEmailLabelHeight = 81;

constexpr const char* kMemoText =
    "Vážení uživatelé aplikací,\n"
    "\n"
    "na některých stanicích nabobtnala databáze do obřích rozměrů.\n"
    "Abychom mohli provést nezbytné přípravy na zeštíhlení systému, \n"
    "potřebujeme znát strukturu vámi používané databáze.\n"
    "\n"
    "Proto je tu tato aplikace, která si postupně projde všechny tabulky \n"
    "databáze, vypíše jejich strukturu a připraví k odeslání k dalšímu \n"
    "zpracování. Žádný únik vašich dat nehrozí. Vše je transparentní a \n"
    "budete vidět, co se vyčítá a připravuje k odeslání.\n"
    "Aplikace je tvořena formou průvodce, který můžete kdykoli \n"
    "zastavit.\n"
    "\n"
    "Za autorský tým\n"
    "Ing. Zelibor";

QString Q(const char* text) { return QString::fromUtf8(text); }

// Returns the widget with its own type, so creating, naming and assigning fit in one expression.
template <class Widget>
Widget* Named(Widget* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

// A width of 0 means fit the caption: a text 100 pixels wide gives a button of 128. The text is
// measured here, once, so the parent must already carry the window's font.
QPushButton* Button(const char* name, const char* caption, QWidget* parent, int width = 0) {
  auto* button = Named(new QPushButton(Q(caption), parent), name);
  button->setCursor(Qt::PointingHandCursor);
  if (width == 0) width = button->fontMetrics().horizontalAdvance(button->text()) + 28;
  button->setFixedSize(width, kButtonHeight);
  return button;
}

QListWidget* LineList(const char* name, QWidget* parent) {
  auto* list = Named(new QListWidget(parent), name);
  QFont font(QStringLiteral("Courier New"));
  // Where the Windows fonts are missing, their metric twins look closest.
  font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
  font.setPixelSize(kListFontPixels);
  // If neither family is installed, the hint and the fixed pitch steer the font match towards
  // another monospaced font.
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  list->setFont(font);
  // A view does not take ownership of its delegate; the list is passed as parent so that it
  // deletes it.
  list->setItemDelegate(new LineListDelegate(kListItemHeight, list));
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  return list;
}

QLabel* Heading(const char* name, const char* text, QWidget* parent) {
  auto* label = Named(new QLabel(Q(text), parent), name);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

// The buttons of a page sit in its bottom-right corner and stay there when it grows.
QHBoxLayout* BottomRight(std::initializer_list<QWidget*> buttons) {
  // Created without a parent; the addLayout call in BuildControls gives the row its owner.
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (QWidget* button : buttons) row->addWidget(button);
  return row;
}

}  // namespace

// A service passed in is used by reference and must outlive the window; otherwise the window
// creates its own Qt version. Members initialise in declaration order, so ownBoxes_ and ownDialog_
// must be declared before the references that read them. Handing *this to wizard_ this early works
// because the Wizard constructor only stores the reference.
TfrmMain::TfrmMain(std::unique_ptr<TFirebird>& Firebird, WindowServices services,
                   ruv::app::DeliverySettings delivery, ruv::app::CodePageSource codePage)
    : QWidget(nullptr),
      ownBoxes_(services.boxes ? nullptr : std::make_unique<QtMessageBoxes>(this)),
      ownDialog_(services.dlgSave ? nullptr : std::make_unique<QtSaveDialog>(this)),
      boxes_(services.boxes ? *services.boxes : *ownBoxes_),
      dlgSave_(services.dlgSave ? *services.dlgSave : *ownDialog_),
      mailbox_(std::make_shared<OutcomeMailbox>()),
      wizard_(Firebird, *this, dlgSave_, std::move(delivery), std::move(codePage)) {
  // Must precede BuildControls, which loads the window icon from these resources.
  InitWindowResources();
  mailbox_->window = this;
  BuildControls();
  // Connected after the tabs exist, because adding the first tab already changes the current index
  // and would signal.
  connect(pgcMain, &QTabWidget::currentChanged, this, &TfrmMain::pgcMainChange);
  wizard_.FormCreate();
}

// The lock waits for a worker that is just queuing its outcome. Once the pointer is null, later
// outcomes are dropped; the mailbox itself lives on as long as a worker's callable shares it.
TfrmMain::~TfrmMain() {
  std::lock_guard lock(mailbox_->mutex);
  mailbox_->window = nullptr;
}

void TfrmMain::BuildControls() {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(Q(kWindowCaption));
  setWindowIcon(QIcon(QStringLiteral(":/ruv/ruv-struktura.png")));
  // With CustomizeWindowHint only the hints named here apply, which leaves out the maximise
  // button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  QFont font(QStringLiteral("Tahoma"));
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans")});
  font.setPixelSize(kWindowFontPixels);
  // Set before the child widgets are created: they inherit it, and Button measures its captions
  // with it.
  setFont(font);

  pgcMain = Named(new QTabWidget(this), "pgcMain");
  // The pages start without a parent; addTab makes the tab widget their owner.
  tbsUvod = Named(new QWidget, "tbsUvod");
  tbsHledani = Named(new QWidget, "tbsHledani");
  tbsStruktura = Named(new QWidget, "tbsStruktura");
  tbsOdeslani = Named(new QWidget, "tbsOdeslani");
  pgcMain->addTab(tbsUvod, Q("Popis"));
  pgcMain->addTab(tbsHledani, Q("Nastavení"));
  pgcMain->addTab(tbsStruktura, Q("Struktura"));
  pgcMain->addTab(tbsOdeslani, Q("Odeslání"));

  // Page 0: the introduction.
  Memo1 = Named(new QPlainTextEdit(tbsUvod), "Memo1");
  Memo1->setPlainText(Q(kMemoText));
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  btnUvodNext = Button("btnUvodNext", "Pokračovat", tbsUvod, kNextButtonWidth);
  auto* uvod = new QVBoxLayout(tbsUvod);
  uvod->addWidget(Memo1, 1);
  uvod->addLayout(BottomRight({btnUvodNext}));

  // Page 1: discovery.
  Label1 = Heading("Label1", "Vyhledávám nastavení systému...", tbsHledani);
  lblCoHledam = Named(new QLabel(QStringLiteral("N/A"), tbsHledani), "lblCoHledam");
  lstHledani = LineList("lstHledani", tbsHledani);
  btnHledaniNext = Button("btnHledaniNext", "Pokračovat", tbsHledani, kNextButtonWidth);
  // Stays disabled until discovery calls EnableSearchNext.
  btnHledaniNext->setEnabled(false);
  auto* hledani = new QVBoxLayout(tbsHledani);
  auto* heading = new QHBoxLayout;
  heading->addWidget(Label1);
  heading->addSpacing(8);
  heading->addWidget(lblCoHledam, 1);
  hledani->addLayout(heading);
  hledani->addWidget(lstHledani, 1);
  hledani->addLayout(BottomRight({btnHledaniNext}));

  // Page 2: the structure report.
  Label2 = Heading("Label2", "Vyhledávám nastavení databáze...", tbsStruktura);
  lstStruktura = LineList("lstStruktura", tbsStruktura);
  btnStrukturaNext = Button("btnStrukturaNext", "Pokračovat", tbsStruktura, kNextButtonWidth);
  btnStrukturaNext->setEnabled(false);
  auto* struktura = new QVBoxLayout(tbsStruktura);
  struktura->addWidget(Label2);
  struktura->addWidget(lstStruktura, 1);
  struktura->addLayout(BottomRight({btnStrukturaNext}));

  // Page 3: delivery.
  Label3 = Heading("Label3", "Odeslání struktury dat tvůrci aplikace...", tbsOdeslani);
  Label4 = Named(new QLabel(Q("Chcete-li poslat kopii e-mailu i sobě, vyplňte platnou adresu."),
                            tbsOdeslani),
                 "Label4");
  Label4->setWordWrap(true);
  Label5 = Named(new QLabel(Q("Adresa pro kopii:"), tbsOdeslani), "Label5");
  inlKopieMail = Named(new QLineEdit(tbsOdeslani), "inlKopieMail");
  inlKopieMail->setPlaceholderText(Q(kCopyAddressHint));
  lblEmail = Named(new QLabel(tbsOdeslani), "lblEmail");
  lblEmail->setWordWrap(true);
  // The fixed size keeps the controls around the label in place, however long the outcome text is.
  lblEmail->setFixedSize(kEmailLabelWidth, kEmailLabelHeight);
  lblEmail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  btnSendData = Button("btnSendData", "Odeslat data", tbsOdeslani);
  btnUlozit = Button("btnUlozit", "Uložit data do souboru", tbsOdeslani);
  auto* odeslani = new QVBoxLayout(tbsOdeslani);
  odeslani->addWidget(Label3);
  odeslani->addSpacing(6);
  odeslani->addWidget(Label4);
  auto* copy = new QHBoxLayout;
  copy->addWidget(Label5);
  copy->addWidget(inlKopieMail, 1);
  odeslani->addLayout(copy);
  odeslani->addSpacing(6);
  odeslani->addWidget(lblEmail);
  odeslani->addStretch(1);
  odeslani->addLayout(BottomRight({btnSendData, btnUlozit}));

  // The status bar, wholly filled by the progress bar.
  JvStatusBar1 = Named(new QWidget(this), "JvStatusBar1");
  JvStatusBar1->setFixedHeight(kStatusBarHeight);
  ProgressBar = Named(new QProgressBar(JvStatusBar1), "ProgressBar");
  // A provisional range; the report sets the maximum to its number of tables.
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  auto* bar = new QHBoxLayout(JvStatusBar1);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->addWidget(ProgressBar);

  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(0, 0, 0, 0);
  window->setSpacing(0);
  window->addWidget(pgcMain, 1);
  window->addWidget(JvStatusBar1);

  // The three buttons can share one handler because the flow works out the next page from the
  // active one.
  connect(btnUvodNext, &QPushButton::clicked, this, &TfrmMain::NextPage);
  connect(btnHledaniNext, &QPushButton::clicked, this, &TfrmMain::NextPage);
  connect(btnStrukturaNext, &QPushButton::clicked, this, &TfrmMain::NextPage);
  connect(btnUlozit, &QPushButton::clicked, this, &TfrmMain::btnUlozitClick);
  connect(btnSendData, &QPushButton::clicked, this, &TfrmMain::btnSendDataClick);

  resize(kClientWidth, kClientHeight);
  // Without a screen the window stays where the platform puts it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect desktop = screen->availableGeometry();
    // Half the size is subtracted in whole pixels, 254 and 192: a desktop centre of (959, 539)
    // puts the window at (705, 347).
    move(desktop.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }
}

// --- Events -----------------------------------------------------------------------------

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Refused while AllowExit is false, which is the case during page work; ignoring the event keeps
  // the window open.
  if (!wizard_.FormCloseQuery()) {
    event->ignore();
    return;
  }
  // Only after the guard has agreed, since this releases the database module. Page work started
  // later would end in the error box.
  wizard_.FormClose();
  event->accept();
}

// Reached when the user picks a tab. NextPage selects its page with signals blocked and runs the
// dispatch itself, so the page's work starts once either way.
void TfrmMain::pgcMainChange() { wizard_.pgcMainChange(); }
void TfrmMain::NextPage() { wizard_.NextPage(); }
// The result is dropped, as the flow has already shown the confirmation or the error.
void TfrmMain::btnUlozitClick() { wizard_.btnUlozitClick(); }
void TfrmMain::btnSendDataClick() { wizard_.btnSendDataClick(); }
void TfrmMain::ApplySendOutcome(bool uspech) { wizard_.ApplySendOutcome(uspech); }

// --- What the flow drives ---------------------------------------------------------------

void TfrmMain::ClearStatusLines() { lstHledani->clear(); }

void TfrmMain::AddStatusLine(const std::string& line) {
  lstHledani->addItem(QString::fromStdString(line));
}

void TfrmMain::SetStepText(const std::string& text) {
  lblCoHledam->setText(QString::fromStdString(text));
  lblCoHledam->repaint();  // the event loop does not run during discovery
}

void TfrmMain::EnableSearchNext() { btnHledaniNext->setEnabled(true); }

void TfrmMain::ShowMessage(const std::string& text, const std::string& title,
                           ruv::app::MessageIcon icon) {
  boxes_.ShowMessage(text, title, icon);
}

void TfrmMain::ClearReport() { lstStruktura->clear(); }

// The text is stored with its carriage returns. Only the delegate turns them into line breaks, for
// display, so ReportLines still gives the report as it was appended.
void TfrmMain::AppendLine(const std::string& line) {
  lstStruktura->addItem(QString::fromStdString(line));
}

// A database without tables gives 0, which becomes 1 here; at position 0 the bar is then empty.
void TfrmMain::SetProgressMax(int maximum) {
  // An empty range would make the bar a busy indicator; an empty bar is meant.
  ProgressBar->setMaximum(maximum > ProgressBar->minimum() ? maximum : ProgressBar->minimum() + 1);
  ProgressBar->repaint();
}

void TfrmMain::SetProgressPosition(int position) {
  // QProgressBar ignores a value outside its range, so the maximum has to be set before positions
  // are reported.
  ProgressBar->setValue(position);
  // Painted at once, because the report runs inside an event handler and a normal update would
  // wait until it ends.
  ProgressBar->repaint();
}

// The two buttons sit on different pages: one leads on from the report, the other mails it.
void TfrmMain::SetReportButtonsEnabled(bool enabled) {
  btnStrukturaNext->setEnabled(enabled);
  btnSendData->setEnabled(enabled);
}

int TfrmMain::ActivePage() const { return pgcMain->currentIndex(); }

void TfrmMain::SelectPage(int index) {
  // Blocks only the tab widget's own signals; its inner tab bar still switches the page. The block
  // ends with this method.
  const QSignalBlocker blocker(pgcMain);  // selecting from code runs no work
  pgcMain->setCurrentIndex(index);
}

void TfrmMain::SetSendEnabled(bool enabled) { btnSendData->setEnabled(enabled); }

// A label has no delegate to convert carriage returns, so it is done here.
void TfrmMain::SetEmailText(const std::string& text) { lblEmail->setText(DisplayText(text)); }

std::string TfrmMain::CopyAddress() const { return inlKopieMail->text().toStdString(); }

// Returns copies in list order, taken on the UI thread, so the mail worker never reads the list
// widget.
std::vector<std::string> TfrmMain::ReportLines() const {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(lstStruktura->count()));
  for (int i = 0; i < lstStruktura->count(); ++i)
    lines.push_back(lstStruktura->item(i)->text().toStdString());
  return lines;
}

void TfrmMain::ShowError(const std::string& message) { boxes_.ShowError(message); }

// Runs on the worker's thread. The outcome is queued to the UI thread while the window is
// known to exist (the mailbox's lock keeps the destructor out meanwhile); a window gone by
// the time the queued call would run drops it, since the toolkit discards calls queued for a
// deleted object.
TSendEmailThread::Finished TfrmMain::SendOutcomeReceiver() {
  // Captures the shared mailbox and not the window, so calling it stays valid after the window is
  // destroyed.
  return [mailbox = mailbox_](bool uspech) {
    std::lock_guard lock(mailbox->mutex);
    if (!mailbox->window) return;
    QPointer<TfrmMain> window(mailbox->window);
    // Queued, so the worker holds the lock just long enough to post the call and does not wait for
    // the UI.
    QMetaObject::invokeMethod(
        mailbox->window,
        [window, uspech] {
          if (window) window->ApplySendOutcome(uspech);
        },
        Qt::QueuedConnection);
  };
}

}  // namespace ruv::window
