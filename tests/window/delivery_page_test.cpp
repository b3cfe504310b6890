// The delivery page of the whole window, offscreen: a report built by page 2 from a test
// database, mailed through a real SMTP server (TLS from the first byte, AUTH) or saved, and a
// window closed while its mail is still on the way.
#include <gtest/gtest.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/window/main_window.h"
#include "tests/app/support/wizard_fakes.h"
#include "tests/support/firebird_server.h"
#include "tests/support/received_mail.h"
#include "tests/support/smtp_server.h"
#include "tests/window/support/window_test_support.h"

namespace ruv::window {
namespace {

namespace fs = std::filesystem;
using test::ProcessEventsUntil;
using test::Q;
using test::RecordingBoxes;
using test::ScopedEnv;
using test::ScriptedSaveDialog;
using test::SmtpServer;
using test::SmtpServerOptions;
using test::SteeredModule;
using test::TempDriveC;

constexpr const char* kSender = "odesilatel@example.test";
constexpr const char* kPassword = "Heslo-465";
constexpr const char* kMaker = "tvurce@example.test";

const std::string kSchema =
    "CREATE TABLE UserSetting (promenna VARCHAR(40), hodnota VARCHAR(255));\n"
    "CREATE TABLE jobs (protocolNumber VARCHAR(20));\n"
    "CREATE TABLE ZAKAZNIK (ID INTEGER NOT NULL, NAZEV VARCHAR(40) COLLATE PXW_CSY);\n"
    "COMMENT ON COLUMN ZAKAZNIK.NAZEV IS 'Název zákazníka\r\ndruhý řádek popisu';\n"
    "INSERT INTO UserSetting VALUES ('DBVer', '57');\n"
    "INSERT INTO jobs VALUES ('EMS1234-0001');\n";

// A send may take its whole time-outs before its outcome arrives.
constexpr std::chrono::seconds kOutcomeLimit{120};

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// windows-1250 back to UTF-8, to compare a saved file with the list it came from.
std::string FromWindows1250(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1250");
  std::string out(bytes.size() * 3 + 1, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* o = out.data();
  size_t oLeft = out.size();
  size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
  iconv_close(cd);
  EXPECT_NE(r, static_cast<size_t>(-1));
  out.resize(out.size() - oLeft);
  return out;
}

std::string NormalizedLineBreaks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

class DeliveryPage : public ::testing::Test {
 protected:
  void SetUp() override {
    RUV_REQUIRE_FIREBIRD(fbServer);
    fbServer_ = fbServer;
    databasePath_ = test::CreateFixtureDatabase(fbServer_, test::UniqueName("delivery"), kSchema);
    ASSERT_FALSE(databasePath_.empty());
    saveDir_ = fs::temp_directory_path() / test::UniqueName("delivery_save");
    fs::create_directories(saveDir_);
  }

  void TearDown() override {
    window_.reset();
    fb_.module.reset();
    if (!databasePath_.empty()) test::DropFixtureDatabase(fbServer_, databasePath_);
    std::error_code ec;
    fs::remove_all(saveDir_, ec);
  }

  void StartSmtp(SmtpServerOptions o = {}) {
    o.users = {{kSender, kPassword}};
    o.authRequired = true;
    smtp_ = std::make_unique<SmtpServer>(o);
    trust_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", smtp_->CaFile());
  }

  app::DeliverySettings Delivery(int port) const {
    app::DeliverySettings d;
    d.senderEmail = kSender;
    d.senderPassword = kPassword;
    d.recipientEmail = kMaker;
    d.smtpServer = "localhost";
    d.smtpPort = port;
    return d;
  }

  // The window with the report of the test database on its list, showing page 3. The code
  // page is the system's, as the application finds it, under a Czech locale.
  void OpenWindowWithReport(const app::DeliverySettings& delivery) {
    window_ = std::make_unique<TfrmMain>(fb_.module, WindowServices{&boxes_, &dialog_}, delivery);
    window_->show();
    QCoreApplication::processEvents();

    test::FillDatabaseSetup(window_->wizard().Nastaveni.Databaze, fbServer_, databasePath_);

    pgcMain()->setCurrentIndex(app::kPageStruktura);  // the tab: runs the structure work
    ASSERT_TRUE(btnSendData()->isEnabled()) << "the report was not built";
    Find<QPushButton>("btnStrukturaNext")->click();
    ASSERT_EQ(pgcMain()->currentIndex(), app::kPageOdeslani);
    ASSERT_TRUE(boxes_.boxes.empty()) << boxes_.boxes[0].text;
  }

  std::vector<std::string> ListLines() {
    std::vector<std::string> lines;
    auto* list = Find<QListWidget>("lstStruktura");
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
    return lines;
  }

  template <class T>
  T* Find(const char* name) {
    T* widget = window_->findChild<T*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QTabWidget* pgcMain() { return Find<QTabWidget>("pgcMain"); }
  QPushButton* btnSendData() { return Find<QPushButton>("btnSendData"); }
  QLabel* lblEmail() { return Find<QLabel>("lblEmail"); }

  test::FirebirdServer fbServer_;
  std::string databasePath_;
  fs::path saveDir_;
  TempDriveC drive_;
  ScopedEnv czech_{"LC_ALL", "cs_CZ.UTF-8"};
  SteeredModule fb_{true};
  RecordingBoxes boxes_;
  ScriptedSaveDialog dialog_;
  std::unique_ptr<SmtpServer> smtp_;
  std::unique_ptr<ScopedEnv> trust_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(DeliveryPage, SendsTheListedReportToTheMakerAndTheCopy) {
  StartSmtp();
  ASSERT_NO_FATAL_FAILURE(OpenWindowWithReport(Delivery(smtp_->Port())));
  std::vector<std::string> report = ListLines();
  ASSERT_NE(std::find(report.begin(), report.end(), "Struktura tabulky ZAKAZNIK:"), report.end());

  Find<QLineEdit>("inlKopieMail")->setText(QStringLiteral("kopie@example.test"));
  btnSendData()->click();
  EXPECT_FALSE(btnSendData()->isEnabled());
  EXPECT_EQ(lblEmail()->text(), Q("Odesílám mail se strukturou dat..."));

  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return lblEmail()->text() != Q("Odesílám mail se strukturou dat..."); }, kOutcomeLimit));
  EXPECT_EQ(lblEmail()->text(), Q("Mail úspěšně odeslán. Můžete ukončit aplikaci."))
      << smtp_->Output();
  EXPECT_FALSE(btnSendData()->isEnabled());
  EXPECT_TRUE(boxes_.boxes.empty());

  auto messages = smtp_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcptTos, (std::vector<std::string>{kMaker, "kopie@example.test"}));
  EXPECT_EQ(messages[0].authUser, kSender);
  EXPECT_TRUE(messages[0].tls);
  auto mail = test::ParseReceivedMail(messages[0].data);
  EXPECT_EQ(test::ParseAddressList(mail.Header("From").value_or("")),
            (std::vector<test::MailAddress>{{"RUV-Orbena Server", kSender}}));
  EXPECT_EQ(test::ParseAddressList(mail.Header("Cc").value_or("")),
            (std::vector<test::MailAddress>{{"", "kopie@example.test"}}));
  EXPECT_EQ(mail.Header("Subject"), "Struktura dat RUV-Orbena");
  // The body is the list's lines joined by CR LF; a description's own line breaks travel as
  // CR LF too.
  std::string expected;
  for (size_t i = 0; i < report.size(); ++i)
    expected += (i ? "\r\n" : "") + NormalizedLineBreaks(report[i]);
  EXPECT_EQ(mail.body, expected);
}

TEST_F(DeliveryPage, RefusedLoginShowsTheFailureAndSavingStillWorks) {
  SmtpServerOptions refusing;
  refusing.refuseAllAuth = true;
  StartSmtp(refusing);
  ASSERT_NO_FATAL_FAILURE(OpenWindowWithReport(Delivery(smtp_->Port())));

  btnSendData()->click();
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return lblEmail()->text() != Q("Odesílám mail se strukturou dat..."); }, kOutcomeLimit));
  // Two sentences, one line break between them.
  EXPECT_EQ(lblEmail()->text(),
            Q("E-mail se nepodařilo odeslat. Možná máte blokovaný port 465 pro odeslání mailu.\n"
              "Uložte data jako soubor a odešlete prosím jako přílohu z vaší adresy."));
  EXPECT_FALSE(btnSendData()->isEnabled());
  EXPECT_TRUE(smtp_->Messages().empty());
  EXPECT_TRUE(boxes_.boxes.empty());  // the cause is not shown

  fs::path file = saveDir_ / "Skelmar.txt";
  dialog_.answer = file.string();
  Find<QPushButton>("btnUlozit")->click();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_FALSE(boxes_.boxes[0].error) << boxes_.boxes[0].text;
  EXPECT_EQ(boxes_.boxes[0].text,
            "Struktura byla uložena do souboru. Odešlete prosím jako přílohu z vašeho e-mailu.");
  EXPECT_EQ(boxes_.boxes[0].title, "Uložení struktury databáze");

  std::string bytes = ReadBytes(file);
  // windows-1250 under the Czech locale: "Název zákazníka" as single bytes.
  EXPECT_NE(bytes.find("N\xE1zev z\xE1kazn\xEDka"), std::string::npos);
  std::string expected;
  for (const auto& line : ListLines()) expected += line + "\r\n";
  EXPECT_EQ(FromWindows1250(bytes), expected);
  EXPECT_FALSE(btnSendData()->isEnabled());  // saving does not bring mailing back
}

// A listener that takes the connection and never answers: the send stays under way until
// the test lets it fail.
class SilentServer {
 public:
  SilentServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() {
    Drop();
    close(listener_);
  }
  int Port() const { return port_; }
  // Waits (bounded) for the client's connection.
  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return false;
    client_ = accept(listener_, nullptr, nullptr);
    return client_ >= 0;
  }
  void Drop() {
    if (client_ >= 0) close(client_);
    client_ = -1;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
};

TEST_F(DeliveryPage, ClosingTheWindowDuringASendTouchesNothingAfterwards) {
  SilentServer silent;
  app::DeliverySettings delivery = Delivery(silent.Port());
  delivery.smtpServer = "127.0.0.1";
  ASSERT_NO_FATAL_FAILURE(OpenWindowWithReport(delivery));

  btnSendData()->click();
  ASSERT_TRUE(silent.Accept());  // the worker is connected and waits for the server
  EXPECT_EQ(TSendEmailThread::Running(), 1);

  EXPECT_TRUE(window_->close());  // a send does not hold the window open
  EXPECT_EQ(fb_.module, nullptr);  // FormClose released the module
  window_.reset();

  silent.Drop();  // now the send fails, with no window left to tell
  EXPECT_TRUE(ProcessEventsUntil([] { return TSendEmailThread::Running() == 0; }, kOutcomeLimit));
  QCoreApplication::processEvents();  // a queued outcome, if any, must find nothing
  EXPECT_TRUE(boxes_.boxes.empty());
}

}  // namespace
}  // namespace ruv::window
