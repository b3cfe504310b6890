// The window offscreen: controls and their initial states, the page flow through real
// widgets, the close guard, the release of the module, delivery, and pictures of the pages.
#include "app/window/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <fstream>
#include <iterator>

#include "tests/app/support/wizard_fakes.h"
#include "tests/support/firebird_server.h"
#include "tests/window/support/window_test_support.h"

namespace ruv::window {
namespace {

using test::ProcessEventsUntil;
using test::Q;
using test::RecordingBoxes;
using test::ScriptedSaveDialog;
using test::SteeredModule;
using test::TempDriveC;

// Delivery settings whose send fails by itself: the connection to this loopback port is refused,
// so tests can reach the failure outcome without a mail server or any network.
app::DeliverySettings NowhereDelivery() {
  app::DeliverySettings d;
  d.senderEmail = "sender@example.test";
  d.recipientEmail = "maker@example.test";
  d.smtpServer = "127.0.0.1";
  d.smtpPort = 1;  // nobody listens
  return d;
}

// Looks a widget up by object name and type. A missing widget or a wrong type is recorded as a
// non-fatal failure and null is returned, so a caller that dereferences the result at once crashes
// after the message.
template <class T>
T* Find(QWidget& window, const char* name) {
  T* widget = window.findChild<T*>(QLatin1String(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Each test gets a freshly shown window on a temporary drive C, with recorded message boxes and a
// scripted save dialog. The order of the members matters: the counter comes before the module that
// is given its address, and the window comes last, so it is destroyed before the module, boxes and
// dialog it was built with.
class Window : public ::testing::Test {
 protected:
  // The code page is passed in as a fixed windows-1250, so these tests do not depend on the locale
  // of the machine running them.
  Window()
      : fb(true, &modulesDestroyed),
        window(std::make_unique<TfrmMain>(fb.module, WindowServices{&boxes, &dialog},
                                          NowhereDelivery(),
                                          [] { return std::string("windows-1250"); })) {
    // Showing the window and running the event loop once lets the layout settle; the tests that
    // compare sizes and positions rely on that.
    window->show();
    QCoreApplication::processEvents();
  }

  TfrmMain& w() { return *window; }

  TempDriveC drive;
  int modulesDestroyed = 0;
  SteeredModule fb;
  RecordingBoxes boxes;
  ScriptedSaveDialog dialog;
  std::unique_ptr<TfrmMain> window;
};

// Pins the state of the untouched window. Nothing is clicked here, so each enabled flag, text and
// empty list is what the constructor left.
TEST_F(Window, FormAndControlsAsDesigned) {
  EXPECT_EQ(w().windowTitle(), Q("Struktura databáze RUV-ORBENA"));
  EXPECT_EQ(w().size(), QSize(509, 385));
  EXPECT_TRUE(w().windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w().windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w().windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_NE(w().minimumSize(), w().maximumSize());  // resizable
  EXPECT_FALSE(w().windowIcon().isNull());
  EXPECT_EQ(w().font().family(), QStringLiteral("Tahoma"));
  // The size is set in pixels; a font set in points would report -1 here and would change its
  // height with the screen's resolution.
  EXPECT_EQ(w().font().pixelSize(), 15);

  auto* pgcMain = Find<QTabWidget>(w(), "pgcMain");
  ASSERT_EQ(pgcMain->count(), 4);
  // Both arrays are indexed by page number, so the order of the tabs is checked together with the
  // texts and names. Other tests go to pages by these numbers.
  const char* tabs[] = {"Popis", "Nastavení", "Struktura", "Odeslání"};
  const char* pages[] = {"tbsUvod", "tbsHledani", "tbsStruktura", "tbsOdeslani"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pgcMain->tabText(i), Q(tabs[i]));
    EXPECT_EQ(pgcMain->widget(i)->objectName(), QLatin1String(pages[i]));
  }
  EXPECT_EQ(pgcMain->currentIndex(), 0);

  auto* memo = Find<QPlainTextEdit>(w(), "Memo1");
  // The blanks before some of the line ends belong to the expected text; trimming them breaks the
  // comparison.
  EXPECT_EQ(memo->toPlainText(),
            Q("Vážení uživatelé aplikací,\n\n"
              "na některých stanicích nabobtnala databáze do obřích rozměrů.\n"
              "Abychom mohli provést nezbytné přípravy na zeštíhlení systému, \n"
              "potřebujeme znát strukturu vámi používané databáze.\n\n"
              "Proto je tu tato aplikace, která si postupně projde všechny tabulky \n"
              "databáze, vypíše jejich strukturu a připraví k odeslání k dalšímu \n"
              "zpracování. Žádný únik vašich dat nehrozí. Vše je transparentní a \n"
              "budete vidět, co se vyčítá a připravuje k odeslání.\n"
              "Aplikace je tvořena formou průvodce, který můžete kdykoli \n"
              "zastavit.\n\n"
              "Za autorský tým\n"
              "Ing. Zelibor"));
  EXPECT_FALSE(memo->isReadOnly());
  EXPECT_EQ(memo->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  struct Button {
    const char* name;
    const char* text;
    bool enabled;
  };
  // Only the two buttons that wait for a page's work start disabled. Sending and saving are
  // enabled before any report exists; a failed connection is what turns sending off later.
  for (const Button& b : {Button{"btnUvodNext", "Pokračovat", true},
                          Button{"btnHledaniNext", "Pokračovat", false},
                          Button{"btnStrukturaNext", "Pokračovat", false},
                          Button{"btnSendData", "Odeslat data", true},
                          Button{"btnUlozit", "Uložit data do souboru", true}}) {
    auto* button = Find<QPushButton>(w(), b.name);
    EXPECT_EQ(button->text(), Q(b.text)) << b.name;
    EXPECT_EQ(button->isEnabled(), b.enabled) << b.name;
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor) << b.name;
    EXPECT_EQ(button->height(), 33) << b.name;
    // The width is fixed for the three buttons sharing this caption; the two on the delivery page
    // have longer texts and are checked for height only.
    if (QByteArray(b.text) == "Pokračovat") {
      EXPECT_EQ(button->width(), 91) << b.name;
    }
  }

  struct Label {
    const char* name;
    const char* text;
  };
  for (const Label& l : {Label{"Label1", "Vyhledávám nastavení systému..."},
                         Label{"lblCoHledam", "N/A"},
                         Label{"Label2", "Vyhledávám nastavení databáze..."},
                         Label{"Label3", "Odeslání struktury dat tvůrci aplikace..."},
                         Label{"Label4", "Chcete-li poslat kopii e-mailu i sobě, vyplňte platnou adresu."},
                         Label{"Label5", "Adresa pro kopii:"},
                         Label{"lblEmail", ""}})
    EXPECT_EQ(Find<QLabel>(w(), l.name)->text(), Q(l.text)) << l.name;

  // Equal minimum and maximum sizes fix the label, so the long failure text wraps inside 474 by 81
  // pixels and cannot push other controls around.
  auto* lblEmail = Find<QLabel>(w(), "lblEmail");
  EXPECT_TRUE(lblEmail->wordWrap());
  EXPECT_EQ(lblEmail->minimumSize(), QSize(474, 81));
  EXPECT_EQ(lblEmail->maximumSize(), QSize(474, 81));

  auto* copy = Find<QLineEdit>(w(), "inlKopieMail");
  EXPECT_EQ(copy->text(), QString());
  EXPECT_FALSE(copy->placeholderText().isEmpty());

  for (const char* name : {"lstHledani", "lstStruktura"}) {
    auto* list = Find<QListWidget>(w(), name);
    EXPECT_EQ(list->count(), 0) << name;
    EXPECT_EQ(list->font().family(), QStringLiteral("Courier New")) << name;
    EXPECT_EQ(list->font().pixelSize(), 15) << name;
  }

  // A widget's geometry is given in its parent's coordinates. Equality with the bar's own
  // rectangle therefore means that the progress bar fills the status bar, which in turn spans the
  // bottom edge of the window.
  auto* bar = Find<QWidget>(w(), "JvStatusBar1");
  auto* progress = Find<QProgressBar>(w(), "ProgressBar");
  EXPECT_EQ(bar->height(), 19);
  EXPECT_EQ(progress->geometry(), bar->rect());
  EXPECT_EQ(bar->geometry().bottom(), w().rect().bottom());
  EXPECT_EQ(bar->width(), w().width());
}

// Covers both sides of a multi-line item: how high it is drawn, and that its line breaks are not
// rewritten on the way to a file.
TEST_F(Window, ListItemsAreSeventeenPixelsPerTextLineAndKeepTheirText) {
  auto* list = Find<QListWidget>(w(), "lstStruktura");
  list->addItem(QStringLiteral("one line"));
  list->addItem(QStringLiteral("first\r\nsecond\rthird"));
  QCoreApplication::processEvents();
  EXPECT_EQ(list->visualItemRect(list->item(0)).height(), 17);
  // CR LF counts as one break and a lone CR as another, so the text has three lines and needs 3 *
  // 17 = 51 pixels.
  EXPECT_EQ(list->visualItemRect(list->item(1)).height(), 3 * 17);

  // The lines as the list holds them reach the file unchanged.
  auto path = (drive.Root() / "lines.txt").string();
  // The scripted dialog hands this path to the save code, so the click runs through without a real
  // dialog waiting for input.
  dialog.answer = path;
  Find<QPushButton>(w(), "btnUlozit")->click();
  std::ifstream in(path, std::ios::binary);
  // Saving ends each item with CR LF and leaves the breaks inside an item alone, so the lone CR
  // survives. The mail body differs: there, inner breaks become CR LF.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "one line\r\nfirst\r\nsecond\rthird\r\n");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, "Uložení struktury databáze");
}

// The click only has to change the page, and entering the page starts the discovery. If the click
// handler ran the discovery as well, the service would be queried twice.
TEST_F(Window, NextFromTheIntroductionRunsDiscoveryOnce) {
  Find<QPushButton>(w(), "btnUvodNext")->click();
  EXPECT_EQ(Find<QTabWidget>(w(), "pgcMain")->currentIndex(), 1);
  EXPECT_EQ(fb.services->queries, 1);
  auto* list = Find<QListWidget>(w(), "lstHledani");
  ASSERT_EQ(list->count(), 6);
  // The name is padded to 30 characters before the dash: 18 characters and 12 blanks. The padding
  // counts characters, not UTF-8 bytes, of which this name has 19.
  EXPECT_EQ(list->item(3)->text(), Q("Aplikace RUV-Sůlmo            - nenalezeno"));
  EXPECT_TRUE(Find<QPushButton>(w(), "btnHledaniNext")->isEnabled());
  EXPECT_EQ(Find<QLabel>(w(), "lblCoHledam")->text(), QString());
}

// The number of service queries stands for the number of discovery runs. It rises only when page 1
// is entered from another page.
TEST_F(Window, SelectingTheActiveTabRunsNothingAndReenteringRebuildsTheList) {
  auto* pgcMain = Find<QTabWidget>(w(), "pgcMain");
  pgcMain->tabBar()->setCurrentIndex(0);
  EXPECT_EQ(fb.services->queries, 0);

  pgcMain->tabBar()->setCurrentIndex(1);  // as a click on the tab does
  EXPECT_EQ(fb.services->queries, 1);
  pgcMain->tabBar()->setCurrentIndex(1);
  EXPECT_EQ(fb.services->queries, 1);
  // Leaving for pages 3 and 0 must neither start a discovery nor empty the list that the last one
  // filled.
  pgcMain->tabBar()->setCurrentIndex(3);
  pgcMain->tabBar()->setCurrentIndex(0);
  EXPECT_EQ(fb.services->queries, 1);
  EXPECT_EQ(Find<QListWidget>(w(), "lstHledani")->count(), 6);  // kept on other pages
  pgcMain->tabBar()->setCurrentIndex(1);
  EXPECT_EQ(fb.services->queries, 2);
  // Six lines and not twelve: the old list is cleared before the second run fills it.
  EXPECT_EQ(Find<QListWidget>(w(), "lstHledani")->count(), 6);
}

// Skipping page 1 leaves the wizard without connection data. The failure is reported as a line in
// the list, not in a box, and sending, enabled at the start, is switched off because there is no
// report to send.
TEST_F(Window, StructureTabStraightFromTheIntroductionReportsTheFailedConnection) {
  Find<QTabWidget>(w(), "pgcMain")->tabBar()->setCurrentIndex(2);
  auto* list = Find<QListWidget>(w(), "lstStruktura");
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), Q("Chyba připojení databáze!"));
  EXPECT_FALSE(Find<QPushButton>(w(), "btnStrukturaNext")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(w(), "btnSendData")->isEnabled());
  EXPECT_TRUE(boxes.boxes.empty());
}

// The report bound to the list, the progress bar and the buttons, from a real database.
TEST_F(Window, ReportPageFillsTheListAndTheProgressBar) {
  RUV_REQUIRE_FIREBIRD(server);
  // The column description contains a real line break, so the line after it must start at the left
  // margin; any indentation there would become part of the description.
  std::string database = test::CreateFixtureDatabase(server, test::UniqueName("window"), R"(
    CREATE TABLE UserSetting (promenna VARCHAR(40), hodnota VARCHAR(200));
    CREATE TABLE jobs (protocolNumber VARCHAR(20));
    COMMENT ON COLUMN jobs.protocolNumber IS 'two
lines';
  )");
  ASSERT_FALSE(database.empty());
  // Splits the path after its last slash, which stays with the directory: "/data/x.fdb" gives
  // dbPath "/data/" and dbName "x.fdb".
  auto slash = database.find_last_of('/');
  TempDriveC::Put("C:\\Programy\\RUV-Kestra\\RUV-Kestra.exe");
  // The connection data go into a setup file instead of straight into the wizard, so the test also
  // covers their way from discovery on page 1 to the connection on page 2.
  TempDriveC::Put("C:\\Programy\\RUV-Kestra\\RUV-Kestra Setup.xml",
                  "<r><databaze><fbClient>" + server.clientLibrary + "</fbClient><host>" +
                      server.host + "</host><port>" + std::to_string(server.port) +
                      "</port><dbPath>" + database.substr(0, slash + 1) + "</dbPath><dbName>" +
                      database.substr(slash + 1) + "</dbName><uzivatel>" + server.user +
                      "</uzivatel><heslo>" + server.password + "</heslo></databaze></r>");
  Find<QPushButton>(w(), "btnUvodNext")->click();
  Find<QPushButton>(w(), "btnHledaniNext")->click();

  auto* list = Find<QListWidget>(w(), "lstStruktura");
  auto* progress = Find<QProgressBar>(w(), "ProgressBar");
  // The streamed text is evaluated only when the check fails, that is, when there is a first box
  // to read.
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
  ASSERT_GT(list->count(), 20);
  EXPECT_EQ(list->item(0)->text(), Q("Zapsané verze databáze"));
  // One step for each of the two tables created above; the bar is back at 0 once the report is
  // complete.
  EXPECT_EQ(progress->maximum(), 2);
  EXPECT_EQ(progress->value(), 0);
  EXPECT_TRUE(Find<QPushButton>(w(), "btnStrukturaNext")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>(w(), "btnSendData")->isEnabled());
  bool twoLines = false;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text().contains(QStringLiteral("two\nlines"))) {
      twoLines = true;
      // Two text lines of 17 pixels each.
      EXPECT_EQ(list->visualItemRect(list->item(i)).height(), 34);
    }
  EXPECT_TRUE(twoLines);

  Find<QPushButton>(w(), "btnStrukturaNext")->click();
  EXPECT_EQ(Find<QTabWidget>(w(), "pgcMain")->currentIndex(), 3);
  // Releasing the module ends its connection, which has to happen before the database can be
  // dropped.
  fb.module.reset();
  test::DropFixtureDatabase(server, database);
}

// Tries to close the window from inside a running discovery. A stopped service makes the work
// raise an error box, and the callback calls close() while that box is up.
TEST_F(Window, CloseIsRefusedWhileWorkRunsAndAllowedAfterwards) {
  fb.services->running = false;
  std::vector<bool> closed;
  boxes.whileUp = [&](const RecordingBoxes::Box& box) {
    // Reacting to this title alone matters: the refused close raises a warning box of its own,
    // which must not start another close.
    if (box.title == "Závažná chyba") closed.push_back(w().close());
  };
  Find<QPushButton>(w(), "btnUvodNext")->click();

  ASSERT_EQ(closed, std::vector<bool>{false});
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, "Běžící aplikaci nyní nelze ukončit.");
  EXPECT_EQ(boxes.boxes[1].title, "Ukončení aplikace");
  EXPECT_EQ(boxes.boxes[1].icon, app::MessageIcon::Warning);
  EXPECT_TRUE(w().isVisible());
  EXPECT_EQ(modulesDestroyed, 0);
  // The work stopped after its first line; a full discovery gives six.
  EXPECT_EQ(Find<QListWidget>(w(), "lstHledani")->count(), 1);
  EXPECT_FALSE(Find<QPushButton>(w(), "btnHledaniNext")->isEnabled());

  EXPECT_TRUE(w().close());
  EXPECT_FALSE(w().isVisible());
  EXPECT_EQ(modulesDestroyed, 1);
  EXPECT_EQ(fb.module, nullptr);
  // Closing a window that is already closed must not release the module a second time.
  w().close();
  EXPECT_EQ(modulesDestroyed, 1);
}

TEST_F(Window, AnErrorEscapingPageWorkIsShownAndTheWindowStaysClosable) {
  TempDriveC::Put("C:\\Programy\\RUV-Orbena Server\\RUVOrbenaServerLib.dll");
  // This link can be opened, but reading from its start fails, even for root. That gives a read
  // error in the middle of discovery, which a missing file would not.
  TempDriveC::Link("C:\\Programy\\RUV-Orbena Server\\SetupApp.xml", "/proc/self/mem");
  Find<QPushButton>(w(), "btnUvodNext")->click();

  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].error);
  EXPECT_NE(boxes.boxes[0].text.find("SetupApp.xml"), std::string::npos);
  // The label still names the step that failed; a completed discovery empties it.
  EXPECT_EQ(Find<QLabel>(w(), "lblCoHledam")->text(), Q("Připojení k DB..."));
  EXPECT_FALSE(Find<QPushButton>(w(), "btnHledaniNext")->isEnabled());
  // The guard against closing must be lifted when the work ends by an exception too, or the user
  // could never leave the window.
  EXPECT_TRUE(w().close());
  EXPECT_EQ(modulesDestroyed, 1);
}

TEST_F(Window, SendingShowsItsOutcomeWithTheLineBreak) {
  Find<QLineEdit>(w(), "inlKopieMail")->setText(QStringLiteral("me@example.test"));
  auto* send = Find<QPushButton>(w(), "btnSendData");
  auto* label = Find<QLabel>(w(), "lblEmail");
  send->click();
  EXPECT_FALSE(send->isEnabled());
  // The outcome comes back through the event loop, so the click itself shows the sending text.
  QString notSent = Q("E-mail se nepodařilo odeslat. Možná máte blokovaný port 465 pro odeslání "
                      "mailu.\nUložte data jako soubor a odešlete prosím jako přílohu z vaší adresy.");
  // Waits for the final text itself, so the intermediate sending text cannot end the wait early.
  ASSERT_TRUE(ProcessEventsUntil([&] { return label->text() == notSent; })) << label->text().toStdString();
  EXPECT_FALSE(send->isEnabled());
}

// The refused connection may fail before or after the window goes, so either order has to work.
// The test passes if nothing crashes.
TEST_F(Window, AnOutcomeArrivingAfterTheWindowIsGoneTouchesNothing) {
  Find<QPushButton>(w(), "btnSendData")->click();
  window.reset();
  EXPECT_TRUE(ProcessEventsUntil([] { return TSendEmailThread::Running() == 0; }));
  // The thread may have queued its outcome just before it ended; one more round of the loop
  // delivers it while the test is still watching.
  QCoreApplication::processEvents();
}

TEST_F(Window, NothingIsCutOffAndPicturesOfThePages) {
  // Page 1 after a discovery, page 2 with a report, page 3 with the failure text.
  TempDriveC::Put("C:\\Programy\\RUV-Dravel\\RUV-Dravel.exe");
  TempDriveC::Put("C:\\Programy\\RUV-Dravel\\libeay32.dll");
  TempDriveC::Put("C:\\Programy\\RUV-Dravel\\ssleay32.dll");
  auto* pgcMain = Find<QTabWidget>(w(), "pgcMain");
  auto* report = Find<QListWidget>(w(), "lstStruktura");
  Find<QPushButton>(w(), "btnUvodNext")->click();
  for (const char* line : {"Zapsané verze databáze", "----------------------", "DBVer: 57",
                           "SulmoDBVer: ", "ServerDBVer: 12", "", "Seznam použitých stanic",
                           "-----------------------", "Stanice: 1234",
                           "NAZEV;VARCHAR(40);;WIN1250;PXW_CSY;;;;"})
    report->addItem(Q(line));
  Find<QLabel>(w(), "lblEmail")
      ->setText(Q("E-mail se nepodařilo odeslat. Možná máte blokovaný port 465 pro odeslání "
                  "mailu.\nUložte data jako soubor a odešlete prosím jako přílohu z vaší adresy."));

  QDir().mkpath(QStringLiteral("/tmp/ruv-shots"));
  for (int page = 0; page < 4; ++page) {
    // The loop starts at page 0, so page 1 is entered anew and its discovery runs again before the
    // picture is taken.
    pgcMain->setCurrentIndex(page);  // runs page 2's work once: put the lines back after it
    if (page == 2) {
      report->clear();
      report->addItem(Q("Zapsané verze databáze"));
      report->addItem(Q("NAZEV;VARCHAR(40);;WIN1250;PXW_CSY;;;;"));
    }
    // A page gets its final layout only once it is shown, so measuring has to wait for this.
    QCoreApplication::processEvents();
    for (QWidget* child : pgcMain->widget(page)->findChildren<QWidget*>()) {
      auto* label = qobject_cast<QLabel*>(child);
      auto* button = qobject_cast<QPushButton*>(child);
      // Labels that wrap are left out, since their text may need more width than they have and
      // continue on the next line.
      if (button || (label && !label->wordWrap())) {
        // A button's text needs some room left and right; a label its whole text.
        int needed = button ? button->fontMetrics().horizontalAdvance(button->text()) + 8
                            : label->sizeHint().width();
        // A button of 91 pixels, for example, may carry a text of at most 83.
        EXPECT_GE(child->width(), needed) << child->objectName().toStdString();
        EXPECT_TRUE(pgcMain->widget(page)->rect().contains(child->geometry()))
            << child->objectName().toStdString();
      }
    }
    QString file = QStringLiteral("/tmp/ruv-shots/page%1.png").arg(page);
    EXPECT_TRUE(w().grab().save(file)) << file.toStdString();
  }
}

}  // namespace
}  // namespace ruv::window
