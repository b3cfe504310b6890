// Event triggers against the real server: created, listed and dropped through slot 0's Query,
// which errors become codes, the event names slot 0's alerter waits for, and events posted by
// another attachment arriving at the module's handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "db/ZDbcError.h"
#include "db/dm_Firebird.h"
#include "tests/db/support/db_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "trg_low" is a quoted lower-case name: it is found under ASCII case folding, but the
// statement DROP TRIGGER trg_low names TRG_LOW, which does not exist.
constexpr const char* kScript = R"sql(
CREATE TABLE UDALOSTI (ID INTEGER NOT NULL, POPIS VARCHAR(40));
CREATE TABLE JINA (ID INTEGER);
INSERT INTO JINA VALUES (1);
SET TERM ^ ;
CREATE TRIGGER "trg_low" FOR UDALOSTI AFTER DELETE AS BEGIN END^
SET TERM ; ^
)sql";

const std::vector<std::string> kSentinel = {"SELECT 'untouched' FROM RDB$DATABASE"};

// Alerts seen by the alerter's handler, recorded after the module's own handler ran.
class AlertLog {
 public:
  void Record(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.push_back(name);
    changed_.notify_all();
  }
  // How often `name` arrived so far.
  long Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count(names_.begin(), names_.end(), name);
  }
  // Waits (bounded, so that a lost event fails instead of hanging) until `name` arrived more
  // than `seen` times.
  bool WaitFor(const std::string& name, long seen = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return std::count(names_.begin(), names_.end(), name) > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
};

class TriggerTest : public ruv::test::FixtureDatabaseTest {
 protected:
  void SetUpWithServer() override {
    path_ = MakeDatabase("triggers", kScript);
    ASSERT_FALSE(path_.empty());
    fb_.FBLibrary(server.clientLibrary);
    ASSERT_EQ(fb_.OpenDatabase(server.host, static_cast<std::uint16_t>(server.port), path_,
                               server.user, server.password),
              0);
    fb_.LastError(kUntouched);
  }
  void TearDown() override {
    fb_.Events.UnRegisterEvents();
    fb_.CloseDatabase(0);
    FixtureDatabaseTest::TearDown();
  }

  // Observes slot 0's alerts without changing where they go: the module's handler still runs
  // first. Set before registration, which takes the handler as it is then.
  void ObserveAlerts() {
    auto moduleHandler = fb_.Events.OnEventAlert;
    ASSERT_TRUE(moduleHandler) << "slot 0's alerter reports to no handler";
    fb_.Events.OnEventAlert = [this, moduleHandler](TZIBEventAlerter* sender,
                                                    const std::string& name, long count,
                                                    bool& cancel) {
      moduleHandler(sender, name, count, cancel);
      alerts_.Record(name);
    };
  }

  // Runs statements in an attachment of another program (isql).
  void FromAnotherAttachment(const std::string& sql) {
    bool ok = false;
    std::string output = ruv::test::RunIsql(server, path_, sql, &ok);
    ASSERT_TRUE(ok) << output;
  }

  void SetQueryText(const std::vector<std::string>& lines) {
    fb_.Query.SQL.Clear();
    for (const auto& line : lines) fb_.Query.SQL.Add(line);
  }

  static constexpr std::int32_t kUntouched = 7;
  std::string path_;
  TFirebird fb_;
  AlertLog alerts_;
};

TEST_F(TriggerTest, CreatedListedAndDropped) {
  ASSERT_EQ(fb_.CreateTriggerEvent("UDALOSTI", "TRG_NOVY", "AFTER INSERT", "novy_zaznam"), 0);
  EXPECT_EQ(fb_.LastError(), 0);
  EXPECT_EQ(fb_.LastErr(), "No Errors");
  EXPECT_THAT(fb_.Query.SQL.Lines(),
              ElementsAre("CREATE TRIGGER TRG_NOVY", "FOR UDALOSTI", "AFTER INSERT AS", "BEGIN",
                          "  POST_EVENT 'novy_zaznam';", "END"));
  EXPECT_FALSE(fb_.Query.Active());
  EXPECT_TRUE(fb_.TriggerExists("UDALOSTI", "trg_novy"));
  EXPECT_THAT(fb_.Events.Events(), ElementsAre("novy_zaznam"));
  EXPECT_TRUE(fb_.Events.Registered());

  ruv::TStringList list{"stale entry"};
  fb_.LastError(kUntouched);
  ASSERT_EQ(fb_.GetListTriggers("UDALOSTI", list), 0);
  EXPECT_EQ(fb_.LastError(), kUntouched);
  EXPECT_THAT(list.Lines(), ElementsAre("TRG_NOVY", "trg_low"));
  ASSERT_EQ(fb_.GetListTriggers("JINA", list), 0);
  EXPECT_THAT(list.Lines(), IsEmpty());

  ASSERT_EQ(fb_.DeleteTriggerEvent("UDALOSTI", "trg_novy"), 0);
  EXPECT_THAT(fb_.Query.SQL.Lines(), ElementsAre("DROP TRIGGER trg_novy"));
  EXPECT_FALSE(fb_.Query.Active());
  EXPECT_FALSE(fb_.TriggerExists("UDALOSTI", "TRG_NOVY"));
  // The alerter keeps waiting for the event of a dropped trigger.
  EXPECT_THAT(fb_.Events.Events(), ElementsAre("novy_zaznam"));
  EXPECT_TRUE(fb_.Events.Registered());
}

TEST_F(TriggerTest, ExistingTriggerSendsNothingButItsEventIsStillWaitedFor) {
  ASSERT_EQ(fb_.CreateTriggerEvent("UDALOSTI", "TRG_A", "AFTER INSERT", "prvni"), 0);
  SetQueryText(kSentinel);
  fb_.LastError(kUntouched);
  EXPECT_EQ(fb_.CreateTriggerEvent("UDALOSTI", "trg_a", "this head would never parse", "druha"), 0);
  EXPECT_EQ(fb_.LastError(), 0);
  EXPECT_EQ(fb_.Query.SQL.Lines(), kSentinel);
  EXPECT_THAT(fb_.Events.Events(), ElementsAre("prvni", "druha"));
  EXPECT_TRUE(fb_.Events.Registered());
}

TEST_F(TriggerTest, OneEventForTwoTriggersIsWaitedForOnce) {
  ASSERT_EQ(fb_.CreateTriggerEvent("UDALOSTI", "TRG_VLOZENI", "AFTER INSERT", "zmena"), 0);
  ASSERT_EQ(fb_.CreateTriggerEvent("UDALOSTI", "TRG_OPRAVA", "AFTER UPDATE", "zmena"), 0);
  EXPECT_THAT(fb_.Events.Events(), ElementsAre("zmena"));
  ruv::TStringList list;
  ASSERT_EQ(fb_.GetListTriggers("UDALOSTI", list), 0);
  EXPECT_THAT(list.Lines(), ElementsAre("TRG_OPRAVA", "TRG_VLOZENI", "trg_low"));
}

TEST_F(TriggerTest, RejectedTriggerBecomesCode81AndLeavesTheAlerterAlone) {
  struct Row {
    const char* table;
    const char* timing;
  };
  for (const Row& row : {Row{"CHYBI", "AFTER INSERT"}, Row{"UDALOSTI", "SOMETIMES"},
                         Row{"UDALOSTI", "AFTER INSERT POSITION x"}}) {
    SCOPED_TRACE(std::string(row.table) + " / " + row.timing);
    fb_.LastError(kUntouched);
    EXPECT_EQ(fb_.CreateTriggerEvent(row.table, "TRG_ZLY", row.timing, "nikdy"), 81);
    EXPECT_EQ(fb_.LastErr(), "Create Trigger: Trigger not created");
    EXPECT_FALSE(fb_.Query.Active());
    EXPECT_FALSE(fb_.TriggerExists(row.table, "TRG_ZLY"));
    EXPECT_THAT(fb_.Events.Events(), IsEmpty());
    EXPECT_FALSE(fb_.Events.Registered());
  }
}

TEST_F(TriggerTest, DeletingAMissingTriggerSendsNothingAndARefusedDropIsCode82) {
  SetQueryText(kSentinel);
  EXPECT_EQ(fb_.DeleteTriggerEvent("UDALOSTI", "TRG_NENI"), 0);
  EXPECT_EQ(fb_.LastErr(), "No Errors");
  EXPECT_EQ(fb_.DeleteTriggerEvent("CHYBI", "trg_low"), 0) << "triggers are looked up per table";
  EXPECT_EQ(fb_.Query.SQL.Lines(), kSentinel);

  EXPECT_EQ(fb_.DeleteTriggerEvent("UDALOSTI", "trg_low"), 82);
  EXPECT_EQ(fb_.LastErr(), "Delete Trigger: Trigger not deleted");
  EXPECT_THAT(fb_.Query.SQL.Lines(), ElementsAre("DROP TRIGGER trg_low"));
  EXPECT_FALSE(fb_.Query.Active());
  EXPECT_TRUE(fb_.TriggerExists("UDALOSTI", "trg_low"));
}

TEST_F(TriggerTest, EventsPostedByAnotherAttachmentReachTheHandler) {
  ObserveAlerts();
  ASSERT_EQ(fb_.CreateTriggerEvent("UDALOSTI", "TRG_NOVY", "AFTER INSERT", "novy_zaznam"), 0);
  long seen = alerts_.Count("novy_zaznam");
  FromAnotherAttachment("INSERT INTO UDALOSTI VALUES (1, 'prvni');");
  EXPECT_TRUE(alerts_.WaitFor("novy_zaznam", seen));

  // A second trigger enlarges the set; the running wait restarts with both names.
  ASSERT_EQ(fb_.CreateTriggerEvent("UDALOSTI", "TRG_OPRAVA", "AFTER UPDATE", "oprava"), 0);
  EXPECT_THAT(fb_.Events.Events(), ElementsAre("novy_zaznam", "oprava"));
  seen = alerts_.Count("oprava");
  FromAnotherAttachment("UPDATE UDALOSTI SET POPIS = 'druhy';");
  EXPECT_TRUE(alerts_.WaitFor("oprava", seen));
  seen = alerts_.Count("novy_zaznam");
  FromAnotherAttachment(
      "SET TERM ^ ;\nEXECUTE BLOCK AS BEGIN POST_EVENT 'novy_zaznam'; END^\nSET TERM ; ^");
  EXPECT_TRUE(alerts_.WaitFor("novy_zaznam", seen));
}

// The listing behind the trigger checks fails when the server ended slot 0's attachment: the
// error reaches the caller, no code is set, Query is not written and the alerter is left alone.
TEST_F(TriggerTest, ListingErrorsPassOn) {
  fb_.TmpQuery.SQL.Add("SELECT CURRENT_CONNECTION AS id FROM RDB$DATABASE");
  fb_.TmpQuery.Open();
  const std::string slot0 = fb_.TmpQuery.FieldByName("id").AsString();
  fb_.TmpQuery.Close();
  FromAnotherAttachment("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + slot0 + ";");

  SetQueryText(kSentinel);
  ruv::TStringList list{"kept"};
  EXPECT_THROW(fb_.TriggerExists("UDALOSTI", "trg_low"), EZSQLException);
  EXPECT_THROW(fb_.GetListTriggers("UDALOSTI", list), EZSQLException);
  EXPECT_THROW(fb_.CreateTriggerEvent("UDALOSTI", "TRG_NOVY", "AFTER INSERT", "ev"),
               EZSQLException);
  EXPECT_THROW(fb_.DeleteTriggerEvent("UDALOSTI", "trg_low"), EZSQLException);
  EXPECT_THAT(list.Lines(), ElementsAre("kept"));
  EXPECT_EQ(fb_.LastError(), kUntouched);
  EXPECT_EQ(fb_.Query.SQL.Lines(), kSentinel);
  EXPECT_THAT(fb_.Events.Events(), IsEmpty());
}

// IsExclusiveAccess replaces slot 0's attachment; the alerter keeps waiting on the new one.
TEST_F(TriggerTest, EventsStillArriveAfterTheAttachmentCheckReconnected) {
  ObserveAlerts();
  ASSERT_EQ(fb_.CreateTriggerEvent("UDALOSTI", "TRG_NOVY", "AFTER INSERT", "novy_zaznam"), 0);
  const std::string dbName = std::filesystem::path(path_).filename().string();
  fb_.IsExclusiveAccess("127.0.0.1", dbName, "NO PROGRAM");
  EXPECT_TRUE(fb_.Events.Registered());
  const long seen = alerts_.Count("novy_zaznam");
  FromAnotherAttachment("INSERT INTO UDALOSTI VALUES (3, 'po kontrole');");
  EXPECT_TRUE(alerts_.WaitFor("novy_zaznam", seen));
}

// The event name is a value, not SQL: a quote in it is doubled and stays inside the literal.
TEST_F(TriggerTest, QuotesInTheEventNameStayInsideTheLiteral) {
  ObserveAlerts();
  const std::string event = "it's'; DELETE FROM JINA; '";
  ASSERT_EQ(fb_.CreateTriggerEvent("UDALOSTI", "TRG_UVOZOVKY", "AFTER INSERT", event), 0);
  EXPECT_EQ(fb_.Query.SQL[4], "  POST_EVENT 'it''s''; DELETE FROM JINA; ''';");
  EXPECT_THAT(fb_.Events.Events(), ElementsAre(event));
  const long seen = alerts_.Count(event);
  FromAnotherAttachment("INSERT INTO UDALOSTI VALUES (2, 'uvozovky');");
  EXPECT_TRUE(alerts_.WaitFor(event, seen));
  fb_.TmpQuery.SQL.Add("SELECT COUNT(*) AS n FROM JINA");
  fb_.TmpQuery.Open();
  EXPECT_EQ(fb_.TmpQuery.FieldByName("n").AsInteger(), 1) << "the trigger ran no other statement";
  fb_.TmpQuery.Close();
}

// Every trigger operation on a module whose slot 0 is not connected: code 1 in the current
// slot (slot 5 after creation), nothing written into Query, the alerter untouched.
TEST(TriggerClosedModule, AnswersOneAndTouchesNothing) {
  TFirebird fb;
  ASSERT_EQ(fb.FirebirdIndex(), 5);
  for (const auto& line : kSentinel) fb.Query.SQL.Add(line);
  struct Row {
    const char* title;
    std::function<std::int32_t(TFirebird&, ruv::TStringList&)> operation;
    std::int32_t result;  // for TriggerExists: 0 is false
  };
  const Row rows[] = {
      {"TriggerExists",
       [](TFirebird& f, ruv::TStringList&) { return f.TriggerExists("T", "TRG") ? 1 : 0; }, 0},
      {"GetListTriggers",
       [](TFirebird& f, ruv::TStringList& l) { return f.GetListTriggers("T", l); }, 1},
      {"CreateTriggerEvent",
       [](TFirebird& f, ruv::TStringList&) {
         return f.CreateTriggerEvent("T", "TRG", "AFTER INSERT", "ev");
       },
       1},
      {"DeleteTriggerEvent",
       [](TFirebird& f, ruv::TStringList&) { return f.DeleteTriggerEvent("T", "TRG"); }, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    fb.LastError(7);
    ruv::TStringList list{"kept"};
    EXPECT_EQ(row.operation(fb, list), row.result);
    EXPECT_EQ(fb.Setting(5).LastError, 1);
    EXPECT_EQ(fb.Setting(0).LastError, 0);
    EXPECT_THAT(list.Lines(), ElementsAre("kept"));
    EXPECT_EQ(fb.Query.SQL.Lines(), kSentinel);
    EXPECT_THAT(fb.Events.Events(), IsEmpty());
    EXPECT_FALSE(fb.Events.Registered());
  }
}

}  // namespace
