// Tasks as JSON: every type survives export and import unchanged, omitted keys take the
// wizard's defaults for a new task, and anything the wizard would refuse is refused with
// its key and the wizard's words, importing nothing.

#include "appcore/TaskJson.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "appcore/OverdueCheck.h"
#include "notify/TaskNotificationsSection.h"
#include "notify/TaskPingSection.h"
#include "tasks/AdvancedOptions.h"
#include "tasks/BackupFileName.h"
#include "tasks/EncryptionOptions.h"
#include "tasks/OffsiteRestoreOptions.h"
#include "tasks/RemoteOptions.h"
#include "tasks/TaskKinds.h"
#include "tasks/TaskOptionsStore.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

CServerInfo Server(const std::string& host, std::uint32_t port, const std::string& database = "") {
  CServerInfo server;
  server.ConnectionName = host + " connection";
  server.Host = host;
  server.Port = port;
  server.UserName = "admin";
  server.Password = "sécret\"\\";
  server.Database = database;
  server.UseCompression = 1;
  return server;
}

// One task of each type, each with values away from the defaults.
std::vector<CTaskItem> EveryType(const test::TempDir& dir) {
  std::vector<CTaskItem> tasks;
  for (const TaskKind& kind : TaskKinds()) {
    const int type = static_cast<int>(kind.Type);
    CTaskItem t;
    t.TaskName = "Task " + std::to_string(type) + " — ünïcode";
    t.Comment = "line one\nline two\t\x01";
    t.TaskType = static_cast<std::uint8_t>(type);
    t.SourceServer =
        Server("db1.example", 3307, kind.Selection == DatabaseSelection::OneDatabase ? "shop" : "");
    t.DestinationServer = Server("db2.example", 3308);
    t.Schedule.Kind = static_cast<std::uint8_t>(type % 6);
    t.Schedule.Hour = 2;
    t.Schedule.Minute = 30;
    t.Schedule.WeekDays = {0, 1, 0, 1, 0, 0, 1};
    t.Schedule.MonthDays[0] = 1;
    t.Schedule.MonthDays[30] = 1;
    t.Schedule.SpecialYear = 2027;
    t.Schedule.SpecialMonth = 2;
    t.Schedule.SpecialDay = 28;
    t.Schedule.IntervalMinutes = 15;
    tasks.push_back(t);
  }
  BackupSettings& b = tasks[0].BackupSettings;
  b.FileType = 2;
  b.FileGrouping = 3;
  b.MultipleRowInsert = 1;
  b.AutoDeleteMode = 2;
  b.AutoDeleteValue = 7;
  b.BackupFolder = dir.file("backups/");
  b.SameFilePath = dir.file("same.php");
  b.FileNameFormat = "%DATABASE%_%TABLE%_%DATE%";
  DatabaseItem shop{1, "shop", {{1, 1, "shop", "orders"}, {0, 2, "shop", "v_totals"}}};
  tasks[0].BackupDatabases = {shop};
  tasks[1].BackupDatabases = {shop};
  tasks[1].BackupSettings.IncludeNewDatabases = 1;
  tasks[2].BackupDatabases = {shop};
  tasks[2].BackupSettings.CreateNewDestinationDatabase = 1;
  tasks[2].BackupSettings.DestinationDatabase = "shop_copy";
  tasks[3].ExportSettings = {4, dir.file("export/"), "\t", "", "\\", "\n", 1};
  tasks[3].ExportTables = {{1, 1, "shop", "orders"}};
  tasks[4].ScriptStatements = {"DELETE FROM log WHERE day < CURDATE() - 30", "OPTIMIZE TABLE log"};
  tasks[5].RestoreOptions = {1, 0};
  for (const char* name : {"a.sql", "b.sql"}) {
    RestoreFileItem file;
    file.FileName = name;
    file.FullPath = dir.file(name);
    tasks[5].RestoreFiles.push_back(file);
  }
  tasks[6].BackupDatabases = {shop};
  tasks[7].BackupDatabases = {shop};
  tasks[7].BackupSettings.DestinationDatabase = "shop_old";
  return tasks;
}

class TaskJsonTest : public ::testing::Test {
 protected:
  // The wizard's checks create the folders they are given, so defaults point here.
  TaskJsonImport Import(const std::string& text, std::vector<std::string> existing = {},
                        bool replace = false) {
    return TasksFromJsonText(text, existing, replace,
                             {.BackupFolder = m_dir.file("backups"), .Now = m_now});
  }
  // The first problem as "key: message", or "" when the text was accepted.
  std::string FirstProblem(const std::string& text, std::vector<std::string> existing = {},
                           bool replace = false) {
    const TaskJsonImport imported = Import(text, std::move(existing), replace);
    if (imported.Problems.empty()) return "";
    EXPECT_TRUE(imported.Tasks.empty());
    return imported.Problems.front().Key + ": " + imported.Problems.front().Message;
  }
  TaskDateTime m_now{2026, 12, 7, 22, 0, 0, 1};
  test::TempDir m_dir;
};

TEST_F(TaskJsonTest, EveryTypeSurvivesExportAndImport) {
  const std::vector<CTaskItem> tasks = EveryType(m_dir);
  const std::string text = TasksToJsonText(tasks, {.WithPasswords = true});
  const TaskJsonImport imported = Import(text);
  ASSERT_TRUE(imported.Problems.empty())
      << imported.Problems.front().Key << ": " << imported.Problems.front().Message;
  ASSERT_EQ(imported.Tasks.size(), tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const CTaskItem& in = tasks[i];
    const CTaskItem& out = imported.Tasks[i];
    EXPECT_EQ(out.TaskName, in.TaskName);
    EXPECT_EQ(out.Comment, in.Comment);
    EXPECT_EQ(out.TaskType, in.TaskType);
    EXPECT_EQ(out.Schedule, in.Schedule);
    if (in.TaskType != 6) {
      EXPECT_EQ(out.SourceServer, in.SourceServer) << i;
    }
  }
  EXPECT_EQ(imported.Tasks[0].BackupSettings, tasks[0].BackupSettings);
  EXPECT_EQ(imported.Tasks[0].BackupDatabases, tasks[0].BackupDatabases);
  EXPECT_EQ(imported.Tasks[2].DestinationServer, tasks[2].DestinationServer);
  EXPECT_EQ(imported.Tasks[3].ExportSettings, tasks[3].ExportSettings);
  EXPECT_EQ(imported.Tasks[3].ExportTables, tasks[3].ExportTables);
  EXPECT_EQ(imported.Tasks[4].ScriptStatements, tasks[4].ScriptStatements);
  EXPECT_EQ(imported.Tasks[5].RestoreOptions, tasks[5].RestoreOptions);
  EXPECT_EQ(imported.Tasks[5].RestoreFiles, tasks[5].RestoreFiles);
  // And the text itself comes back byte for byte.
  EXPECT_EQ(TasksToJsonText(imported.Tasks, {.WithPasswords = true}), text);
}

TEST_F(TaskJsonTest, PasswordsStayOutUnlessAskedFor) {
  const std::vector<CTaskItem> tasks = EveryType(m_dir);
  const std::string without = TasksToJsonText(tasks);
  EXPECT_EQ(without.find("\"Password\""), std::string::npos);
  EXPECT_EQ(without.find("sécret"), std::string::npos);
  const TaskJsonImport imported = Import(without);
  ASSERT_TRUE(imported.Problems.empty());
  EXPECT_EQ(imported.Tasks[0].SourceServer.Password, "");
  EXPECT_FALSE(imported.HasPasswords[0].first);
  EXPECT_NE(TasksToJsonText(tasks, {.WithPasswords = true}).find("s\u00e9cret\\\"\\\\"),
            std::string::npos);
}

TEST_F(TaskJsonTest, OmittedKeysTakeTheWizardsDefaultsForANewTask) {
  const TaskJsonImport imported = Import(R"([
    {"TaskName": "Nightly", "TaskType": 1, "BackupDatabases": [{"Selected": 1, "DatabaseName": "shop"}]},
    {"TaskName": "Tables out", "TaskType": 4, "ExportTables": [{"DatabaseName": "shop", "TableName": "t"}]}
  ])");
  ASSERT_TRUE(imported.Problems.empty()) << imported.Problems.front().Message;
  const CTaskItem& backup = imported.Tasks[0];
  EXPECT_EQ(backup.SourceServer, CServerInfo());
  EXPECT_EQ(backup.BackupSettings.BackupFolder, m_dir.file("backups/Nightly/"));
  EXPECT_EQ(backup.BackupSettings.SameFilePath, m_dir.file("backups/Nightly.sql"));
  EXPECT_EQ(backup.BackupSettings.FileMode, 2);
  EXPECT_EQ(backup.BackupSettings.IncludeStructure, 1);
  EXPECT_EQ(backup.Schedule, ScheduleSettings());
  const ExportSettings& e = imported.Tasks[1].ExportSettings;
  EXPECT_EQ(e.Format, 1);
  EXPECT_EQ(e.Folder, m_dir.file("backups/Tables out/"));
  EXPECT_EQ(e.FieldsTerminatedBy, ",");
  EXPECT_EQ(e.FieldsEnclosedBy, "\"");
  EXPECT_EQ(e.LinesTerminatedBy, "\r\n");
  // Booleans are taken for flags.
  const TaskJsonImport flags = Import(R"([{"TaskName": "x", "TaskType": 5,
      "SourceServer": {"UseSSL": true}, "ScriptStatements": ["SELECT 1"]}])");
  ASSERT_TRUE(flags.Problems.empty());
  EXPECT_EQ(flags.Tasks[0].SourceServer.UseSSL, 1);
}

// Each case: the text of one task object, the key and the message expected.
struct Refusal {
  const char* task;
  const char* key;
  const char* message;
};

TEST_F(TaskJsonTest, RefusesWhatTheWizardRefusesWithItsWords) {
  const Refusal cases[] = {
      {R"({"TaskName": "", "TaskType": 5, "ScriptStatements": ["x"]})", "[0].TaskName",
       "Please input task name!"},
      {R"({"TaskName": "Old", "TaskType": 5, "ScriptStatements": ["x"]})", "[0].TaskName",
       "The task name is already existed!\nPlease choose a different task name."},
      {R"({"TaskName": "t", "TaskType": 9})", "[0].TaskType",
       "The task type must be a number from 1 to 8!"},
      {R"({"TaskName": "t", "TaskType": 5, "SourceServer": {"Host": ""}, "ScriptStatements": ["x"]})",
       "[0].SourceServer.Host", "Please input the Host name or IP address!"},
      {R"({"TaskName": "t", "TaskType": 5, "SourceServer": {"Port": 70000}, "ScriptStatements": ["x"]})",
       "[0].SourceServer.Port", "Please input a number between 1 and 65535!"},
      {R"({"TaskName": "t", "TaskType": 5})", "[0].ScriptStatements",
       "Please input the SQL script!"},
      {R"({"TaskName": "t", "TaskType": 6})", "[0].RestoreFiles", "Please add the files!"},
      {R"({"TaskName": "t", "TaskType": 4})", "[0].ExportTables",
       "Please choose the export tables!"},
      {R"({"TaskName": "t", "TaskType": 1})", "[0].BackupDatabases",
       "Please choose the source databases or tables!"},
      {R"({"TaskName": "t", "TaskType": 1, "BackupSettings": {"IncludeStructure": 0, "IncludeRecords": 0,
          "IncludeNewDatabases": 1}})",
       "[0].BackupSettings.IncludeStructure", "Please choose the table structure or records!"},
      {R"({"TaskName": "t", "TaskType": 2, "BackupDatabases": [{"Selected": 1, "DatabaseName": "d"}]})",
       "[0].DestinationServer", "The destination server can't same as the source server!"},
      {R"({"TaskName": "t", "TaskType": 3, "SourceServer": {"Database": "d"},
          "BackupSettings": {"IncludeNewTables": 1, "CreateNewDestinationDatabase": 1,
          "DestinationDatabase": "a.b"}})",
       "[0].BackupSettings.DestinationDatabase",
       "There are some invalid characters \n('/', '\\', or '.') \nin the database name!"},
      {R"({"TaskName": "t", "TaskType": 8, "SourceServer": {"Database": "d"},
          "BackupSettings": {"IncludeNewTables": 1, "DestinationDatabase": "d"}})",
       "[0].BackupSettings.DestinationDatabase",
       "The destination database can't same as the source database!"},
      {R"({"TaskName": "t", "TaskType": 5, "ScriptStatements": ["x"], "Schedule": {"Kind": 2}})",
       "[0].Schedule", "Please set the Every Week Settings!"},
      {R"({"TaskName": "t", "TaskType": 5, "ScriptStatements": ["x"], "Schedule": {"Kind": 5,
          "IntervalMinutes": 0}})",
       "[0].Schedule", "Please set the Time Interval Settings!"},
      // Kinds and ranges of values, before any rule.
      {R"({"TaskName": "t", "TaskType": 5, "SourceServer": {"Port": "3306"}})",
       "[0].SourceServer.Port", "must be a whole number from 0 to 4294967295"},
      {R"({"TaskName": "t", "TaskType": 300})", "[0].TaskType",
       "must be a whole number from 0 to 255"},
      {R"({"TaskName": 5, "TaskType": 5})", "[0].TaskName", "must be a text in double quotes"},
      {R"({"TaskName": "t", "TaskType": 5, "Schedule": {"WeekDays": [1, 0]}})",
       "[0].Schedule.WeekDays", "must be a list of 7 numbers (0 or 1)"},
      {R"({"TaskName": "t", "Tasktype": 5})", "[0].Tasktype", "unknown key"},
      {R"({"TaskName": "t", "TaskType": 5, "SourceServer": {"Hots": "x"}})",
       "[0].SourceServer.Hots", "unknown key"},
      {R"({"TaskName": "t", "TaskType": 5, "ScriptStatements": "SELECT 1"})",
       "[0].ScriptStatements", "must be a list of texts"},
      {R"(["not an object"])", "[0]", "must be an object in braces"},
  };
  for (const Refusal& refusal : cases) {
    const std::string text =
        refusal.task[0] == '[' ? refusal.task : "[" + std::string(refusal.task) + "]";
    const TaskJsonImport imported = Import(text, {"Old"});
    ASSERT_FALSE(imported.Problems.empty()) << refusal.task;
    EXPECT_EQ(imported.Problems.front().Key, refusal.key) << refusal.task;
    EXPECT_EQ(imported.Problems.front().Message, refusal.message) << refusal.task;
    EXPECT_TRUE(imported.Tasks.empty());
  }
}

TEST_F(TaskJsonTest, OneBadTaskOrABadTextImportsNothing) {
  const char* good = R"({"TaskName": "good", "TaskType": 5, "ScriptStatements": ["SELECT 1"]})";
  TaskJsonImport imported =
      Import(std::string("[") + good + R"(, {"TaskName": "bad", "TaskType": 5}])");
  EXPECT_EQ(imported.Problems.size(), 1u);
  EXPECT_EQ(imported.Problems.front().Key, "[1].ScriptStatements");
  EXPECT_TRUE(imported.Tasks.empty());

  // The same name twice in one file.
  imported = Import(std::string("[") + good + ", " + good + "]");
  ASSERT_EQ(imported.Problems.size(), 1u);
  EXPECT_EQ(imported.Problems.front().Key, "[1].TaskName");

  for (const char* text : {"", "[", "{\"TaskName\": \"x\"}", "[1, 2"}) {
    imported = Import(text);
    ASSERT_EQ(imported.Problems.size(), 1u) << text;
    EXPECT_EQ(imported.Problems.front().Key, "") << text;
    EXPECT_TRUE(imported.Tasks.empty());
  }
}

TEST_F(TaskJsonTest, ReplaceLetsANameOfTheListBeUsedAgain) {
  const char* text = R"([{"TaskName": "Old", "TaskType": 5, "ScriptStatements": ["SELECT 1"]}])";
  EXPECT_FALSE(Import(text, {"Old"}).Problems.empty());
  const TaskJsonImport imported = Import(text, {"Old"}, true);
  EXPECT_TRUE(imported.Problems.empty());
  ASSERT_EQ(imported.Tasks.size(), 1u);
}

TEST_F(TaskJsonTest, AdvancedOptionsAndNotificationsTravelWithTheirTask) {
  std::vector<CTaskItem> tasks = EveryType(m_dir);
  CAdvancedOptions options;
  options.Compression = Compression::Zstd;
  options.CompressionLevel = 12;
  options.Threads = 4;
  options.IncludeEvents = false;
  options.NullMarker = true;
  SetAdvancedOptions(tasks[0], options);
  TaskNotifications own;
  own.EmailTo = "dba@example.org; ops@example.org";
  own.EmailOnSuccess = true;
  own.Desktop = false;
  SetTaskNotifications(tasks[3], own);
  EncryptionOptions encryption;
  encryption.Recipients = {"age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p",
                           "age1lggyhqrw2nlhcxprm67z43rta597azn8gknawjehu9d9dl0jq3yqqvfafg"};
  SetEncryptionOptions(tasks[0], encryption);
  EncryptionOptions identity;
  identity.IdentityFile = "/etc/brevanto/key.txt";
  SetEncryptionOptions(tasks[5], identity);

  const std::string text = TasksToJsonText(tasks);
  const TaskJsonImport imported = Import(text);
  ASSERT_TRUE(imported.Problems.empty()) << imported.Problems.front().Message;
  EXPECT_EQ(FindAdvancedOptions(imported.Tasks[0]), options);
  EXPECT_TRUE(FindTaskNotifications(imported.Tasks[0]).Empty());
  EXPECT_EQ(FindTaskNotifications(imported.Tasks[3]), own);
  EXPECT_EQ(EncryptionOptionsOf(imported.Tasks[0]), encryption);
  EXPECT_EQ(EncryptionOptionsOf(imported.Tasks[5]), identity);
  EXPECT_TRUE(EncryptionOptionsOf(imported.Tasks[3]).Empty());
  // A task made before the options existed stays without them, and so keeps its old runs.
  EXPECT_FALSE(FindAdvancedOptions(imported.Tasks[3]).has_value());
  EXPECT_EQ(imported.GivenSections[0], (std::vector<std::string>{"Advanced", "Encryption"}));
  EXPECT_EQ(TasksToJsonText(imported.Tasks), text);

  // Keys left out of a section take the new task's defaults.
  const TaskJsonImport partial = Import(R"([{"TaskName": "t", "TaskType": 4,
      "ExportTables": [{"DatabaseName": "shop", "TableName": "t"}],
      "Advanced": {"Compression": "gzip"}, "Notifications": {}}])");
  ASSERT_TRUE(partial.Problems.empty()) << partial.Problems.front().Message;
  CAdvancedOptions gzip;
  gzip.Compression = Compression::Gzip;
  EXPECT_EQ(FindAdvancedOptions(partial.Tasks[0]), gzip);
  EXPECT_TRUE(GetTaskSection(partial.Tasks[0], kNotificationsSection).is_null());
}

TEST_F(TaskJsonTest, RefusesBadOptionValuesNamingTheirKey) {
  const Refusal cases[] = {
      {R"("Advanced": {"Compression": "lz4"})", "[0].Advanced.Compression",
       "must be \"none\", \"gzip\" or \"zstd\""},
      {R"("Advanced": {"Compression": "gzip", "CompressionLevel": 12})",
       "[0].Advanced.CompressionLevel",
       "must be a whole number from 0 (the default) to 9 for gzip"},
      {R"("Advanced": {"Threads": 0})", "[0].Advanced.Threads",
       "must be a whole number from 1 to 16"},
      {R"("Advanced": {"Threads": 2.5})", "[0].Advanced.Threads",
       "must be a whole number from 1 to 16"},
      {R"("Advanced": {"StatementBytes": 100})", "[0].Advanced.StatementBytes",
       "must be 0 (the task's own statements) or a whole number from 4096 to 1073741824"},
      {R"("Advanced": {"StatementBytes": -1})", "[0].Advanced.StatementBytes",
       "must be 0 (the task's own statements) or a whole number from 4096 to 1073741824"},
      {R"("Advanced": {"IncludeEvents": 1})", "[0].Advanced.IncludeEvents",
       "must be true or false"},
      {R"("Advanced": {"Snapshot": true})", "[0].Advanced.Snapshot", "unknown key"},
      {R"("Advanced": "zstd")", "[0].Advanced", "must be an object in braces"},
      {R"("Notifications": {"Desktop": "yes"})", "[0].Notifications.Desktop",
       "must be true or false"},
      {R"("Notifications": {"EmailTo": "dba@example.org, ops"})", "[0].Notifications.EmailTo",
       "\"ops\" is not an e-mail address (name@host)"},
      {R"("Notifications": {"EmailTo": ["dba@example.org"]})", "[0].Notifications.EmailTo",
       "must be a text in double quotes"},
      {R"("Notifications": {"WebhookUrl": "ftp://example.org/hook"})",
       "[0].Notifications.WebhookUrl", "must start with http:// or https://"},
      {R"("Notifications": {"OnFailure": true})", "[0].Notifications.OnFailure", "unknown key"},
      {R"("Encryption": {"Recipients": ["age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8q"]})",
       "[0].Encryption.Recipients",
       "Not an age public key (age1...): "
       "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8q"},
      {R"("Encryption": {"Recipients": "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p"})",
       "[0].Encryption.Recipients", "must be a list of age public keys in double quotes"},
      {R"("Encryption": {"IdentityFile": "key.txt"})", "[0].Encryption.IdentityFile",
       "must be a full path starting with /"},
      {R"("Encryption": {"Identity": "AGE-SECRET-KEY-1"})", "[0].Encryption.Identity",
       "unknown key"},
  };
  for (const Refusal& refusal : cases) {
    const std::string text = R"([{"TaskName": "t", "TaskType": 5, "ScriptStatements": ["x"], )" +
                             std::string(refusal.task) + "}]";
    const TaskJsonImport imported = Import(text);
    ASSERT_FALSE(imported.Problems.empty()) << refusal.task;
    EXPECT_EQ(imported.Problems.front().Key, refusal.key) << refusal.task;
    EXPECT_EQ(imported.Problems.front().Message, refusal.message) << refusal.task;
    EXPECT_TRUE(imported.Tasks.empty());
  }
}

TEST_F(TaskJsonTest, APingTravelsWithThePasswordsAndABadOneIsRefused) {
  const TaskJsonImport imported = Import(R"([{"TaskName": "t", "TaskType": 5,
      "ScriptStatements": ["x"], "Ping": {"Url": "https://hc.example.org/abc"}}])");
  ASSERT_TRUE(imported.Problems.empty()) << imported.Problems.front().Message;
  const TaskPing ping{"https://hc.example.org/abc", true};
  EXPECT_EQ(FindTaskPing(imported.Tasks[0]), ping);
  const std::string with = TasksToJsonText(imported.Tasks, {.WithPasswords = true});
  EXPECT_NE(with.find(R"("Ping": {)"), std::string::npos);
  EXPECT_EQ(FindTaskPing(Import(with).Tasks[0]), ping);
  // The URL lets anyone report the task as done: it stays out without the passwords.
  EXPECT_EQ(TasksToJsonText(imported.Tasks).find("hc.example.org"), std::string::npos);

  const Refusal cases[] = {
      {R"("Ping": {"OnStart": true})", "[0].Ping.Url",
       "must be given: the http:// or https:// URL to ping"},
      {R"("Ping": {"Url": "ftp://hc.example.org/abc"})", "[0].Ping.Url",
       "must start with http:// or https://"},
      {R"("Ping": {"Url": "https://hc.example.org/abc?x=1"})", "[0].Ping.Url",
       "must end in its path, without ? or #: /start and /fail are added to it"},
      {R"("Ping": {"Url": "https://hc.example.org/abc", "OnStart": 1})", "[0].Ping.OnStart",
       "must be true or false"},
      {R"("Ping": {"Url": "https://hc.example.org/abc", "OnFail": true})", "[0].Ping.OnFail",
       "unknown key"},
  };
  for (const Refusal& refusal : cases) {
    const TaskJsonImport refused =
        Import(R"([{"TaskName": "t", "TaskType": 5, "ScriptStatements": ["x"], )" +
               std::string(refusal.task) + "}]");
    ASSERT_FALSE(refused.Problems.empty()) << refusal.task;
    EXPECT_EQ(refused.Problems.front().Key, refusal.key) << refusal.task;
    EXPECT_EQ(refused.Problems.front().Message, refusal.message) << refusal.task;
  }
}

TEST_F(TaskJsonTest, AnOverdueGraceTravelsAndABadOneIsRefused) {
  const TaskJsonImport imported = Import(R"([{"TaskName": "t", "TaskType": 5,
      "ScriptStatements": ["x"], "Overdue": {"GraceMinutes": 90}}])");
  ASSERT_TRUE(imported.Problems.empty()) << imported.Problems.front().Message;
  EXPECT_EQ(FindOverdueGrace(imported.Tasks[0]), 90);
  EXPECT_EQ(FindOverdueGrace(Import(TasksToJsonText(imported.Tasks)).Tasks[0]), 90);
  for (const char* bad : {R"({"GraceMinutes": -1})", R"({})", R"({"GraceMinutes": "1h"})"}) {
    const TaskJsonImport refused =
        Import(R"([{"TaskName": "t", "TaskType": 5, "ScriptStatements": ["x"], "Overdue": )" +
               std::string(bad) + "}]");
    ASSERT_FALSE(refused.Problems.empty()) << bad;
    EXPECT_EQ(refused.Problems.front().Key, "[0].Overdue.GraceMinutes") << bad;
  }
}

TEST_F(TaskJsonTest, ServerTlsKeysTravelAndAFingerprintIsChecked) {
  std::string typed;  // as another tool prints it: lower case, no colons
  for (int i = 0; i < 32; ++i) typed += "0f";
  const TaskJsonImport imported = Import(R"([{"TaskName": "t", "TaskType": 5,
      "SourceServer": {"UseSSL": true, "SslCaFile": "/etc/ssl/ca.pem", "SslFingerprint": ")" +
                                         typed + R"(", "DefaultsFile": "/etc/brevanto/a.cnf"},
      "ScriptStatements": ["SELECT 1"]}])");
  ASSERT_TRUE(imported.Problems.empty()) << imported.Problems.front().Message;
  const CServerInfo& server = imported.Tasks[0].SourceServer;
  EXPECT_EQ(server.SslCaFile, "/etc/ssl/ca.pem");
  EXPECT_EQ(server.DefaultsFile, "/etc/brevanto/a.cnf");
  EXPECT_EQ(server.SslFingerprint.size(), 95u);
  EXPECT_EQ(server.SslFingerprint.substr(0, 6), "0F:0F:");
  const std::string text = TasksToJsonText(imported.Tasks);
  EXPECT_NE(text.find(server.SslFingerprint), std::string::npos);
  EXPECT_NE(text.find("\"DefaultsFile\": \"/etc/brevanto/a.cnf\""), std::string::npos);
  // Servers without them export as before.
  EXPECT_EQ(TasksToJsonText(EveryType(m_dir)).find("\"Ssl"), std::string::npos);

  const TaskJsonImport refused = Import(R"([{"TaskName": "t", "TaskType": 5,
      "SourceServer": {"SslFingerprint": "AB:CD"}, "ScriptStatements": ["SELECT 1"]}])");
  ASSERT_FALSE(refused.Problems.empty());
  EXPECT_EQ(refused.Problems.front().Key, "[0].SourceServer.SslFingerprint");
}

TEST_F(TaskJsonTest, AReplaceKeepsTheSectionsTheTextLeavesOut) {
  CTaskItem replaced;
  CAdvancedOptions options;
  options.Compression = Compression::Gzip;
  SetAdvancedOptions(replaced, options);
  SetTaskSection(replaced, "Written by a newer version", nlohmann::json{{"x", 1}});
  TaskNotifications own;
  own.WebhookUrl = "https://chat.example.org/hook";
  SetTaskNotifications(replaced, own);

  // The text gives "Notifications" empty (back to the defaults) and no "Advanced".
  const TaskJsonImport imported = Import(
      R"([{"TaskName": "Old", "TaskType": 5, "ScriptStatements": ["x"], "Notifications": {}}])",
      {"Old"}, true);
  ASSERT_TRUE(imported.Problems.empty());
  CTaskItem task = imported.Tasks[0];
  KeepSectionsNotGiven(replaced, imported.GivenSections[0], task);
  EXPECT_EQ(FindAdvancedOptions(task), options);
  EXPECT_TRUE(FindTaskNotifications(task).Empty());
  EXPECT_EQ(GetTaskSection(task, "Written by a newer version"), (nlohmann::json{{"x", 1}}));
}


// A script task with `extra` keys after its own.
std::string ScriptTask(const std::string& extra = "") {
  return R"({"TaskName": "t", "TaskType": 5, "ScriptStatements": ["x"])" + extra + "}";
}

TEST_F(TaskJsonTest, NumbersBeyondEveryRangeAreRefusedNamingTheirKey) {
  const std::string huge(5000, '7');
  const std::pair<std::string, std::string> cases[] = {
      {"[" + ScriptTask(R"(, "SourceServer": {"Port": 1e400})") + "]",
       "[0].SourceServer.Port: is a number beyond every range"},
      {"[" + ScriptTask() + ", " + ScriptTask(R"(, "Schedule": {"Hour": )" + huge + "}") + "]",
       "[1].Schedule.Hour: is a number beyond every range"},
      {"[" + ScriptTask(R"(, "Schedule": {"WeekDays": [0, 0, -1e999, 0, 0, 0, 0]})") + "]",
       "[0].Schedule.WeekDays[2]: is a number beyond every range"},
      {"[" + ScriptTask(R"(, "Advanced": {"Threads": )" + huge + "}") + "]",
       "[0].Advanced.Threads: is a number beyond every range"},
      // Large, but a number all the same: the usual range message.
      {"[" + ScriptTask(R"(, "SourceServer": {"Port": 1e300})") + "]",
       "[0].SourceServer.Port: must be a whole number from 0 to 4294967295"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(FirstProblem(text), expected) << text.substr(0, 200);
  }
}

TEST_F(TaskJsonTest, ADatabaseWithoutTablesIsTheWholeDatabaseNewTablesIncluded) {
  const TaskJsonImport whole = Import(R"([
    {"TaskName": "Nightly", "TaskType": 1, "BackupDatabases": [{"Selected": 1, "DatabaseName": "shop"}]},
    {"TaskName": "Listed", "TaskType": 1, "BackupDatabases": [{"Selected": 1, "DatabaseName": "shop",
        "Tables": [{"Selected": 1, "Kind": 1, "DatabaseName": "shop", "TableName": "orders"}]}]},
    {"TaskName": "Copy", "TaskType": 3, "SourceServer": {"Database": "shop"},
        "DestinationServer": {"Host": "db2"}, "BackupSettings": {"DestinationDatabase": "shop"}}
  ])");
  ASSERT_TRUE(whole.Problems.empty()) << whole.Problems.front().Key;
  EXPECT_EQ(whole.Tasks[0].BackupSettings.IncludeNewTables, 1);
  EXPECT_EQ(whole.Tasks[1].BackupSettings.IncludeNewTables, 0);
  // A database copy without a database copies the source database whole.
  EXPECT_EQ(whole.Tasks[2].BackupDatabases, (std::vector<DatabaseItem>{{1, "shop", {}}}));
  EXPECT_EQ(whole.Tasks[2].BackupSettings.IncludeNewTables, 1);

  // Said otherwise, the task would select nothing, or more than the listed tables.
  EXPECT_EQ(FirstProblem(R"([{"TaskName": "t", "TaskType": 1, "BackupSettings": {"IncludeNewTables": 0},
      "BackupDatabases": [{"Selected": 1, "DatabaseName": "shop"}]}])"),
            "[0].BackupSettings.IncludeNewTables: must be 1 (or left out) when a database is "
            "given without \"Tables\"");
  EXPECT_EQ(FirstProblem(R"([{"TaskName": "t", "TaskType": 2, "DestinationServer": {"Host": "db2"},
      "BackupDatabases": [{"Selected": 1, "DatabaseName": "a"},
                          {"Selected": 1, "DatabaseName": "b", "Tables": []}]}])"),
            "[0].BackupDatabases[1].Tables: must be left out here too when another database "
            "leaves it out");
}

TEST_F(TaskJsonTest, ATaskWithoutAdvancedOptionsTravelsAsNullAndStaysWithout) {
  CTaskItem old;
  old.TaskName = "Made before the options";
  old.TaskType = 5;
  old.ScriptStatements = {"SELECT 1"};
  const std::string text = TasksToJsonText({old});
  EXPECT_NE(text.find("\"Advanced\": null"), std::string::npos) << text;
  const TaskJsonImport imported = Import(text);
  ASSERT_TRUE(imported.Problems.empty());
  EXPECT_FALSE(FindAdvancedOptions(imported.Tasks[0]).has_value());
  EXPECT_EQ(TasksToJsonText(imported.Tasks), text);
  // Left out, the key gives the new task's defaults.
  const TaskJsonImport fresh = Import("[" + ScriptTask() + "]");
  ASSERT_TRUE(fresh.Problems.empty());
  EXPECT_EQ(FindAdvancedOptions(fresh.Tasks[0]), CAdvancedOptions());
}

TEST_F(TaskJsonTest, NamesAreTrimmedAndNeitherHoldControlsNorDifferOnlyInCase) {
  const TaskJsonImport trimmed = Import(R"([{"TaskName": "  dup ", "TaskType": 5, "ScriptStatements": ["x"]}])");
  ASSERT_TRUE(trimmed.Problems.empty());
  EXPECT_EQ(trimmed.Tasks[0].TaskName, "dup");

  const std::string taken = "The task name is already existed!\nPlease choose a different task name.";
  const auto named = [](const std::string& name) {
    return R"({"TaskName": ")" + name + R"(", "TaskType": 5, "ScriptStatements": ["x"]})";
  };
  EXPECT_EQ(FirstProblem("[" + named("Dup") + ", " + named("dup") + "]"), "[1].TaskName: " + taken);
  EXPECT_EQ(FirstProblem("[" + named("Dup") + ", " + named(" Dup") + "]"), "[1].TaskName: " + taken);
  EXPECT_EQ(FirstProblem("[" + named("DUP") + "]", {"dup"}), "[0].TaskName: " + taken);
  // A replace takes the list's name only as it is spelt there.
  EXPECT_EQ(FirstProblem("[" + named("DUP") + "]", {"dup"}, true), "[0].TaskName: " + taken);
  EXPECT_EQ(FirstProblem("[" + named("dup") + "]", {"dup"}, true), "");
  for (const char* name : {"a\\u0000b", "a\\nb", "a\\tb", "a\\u007fb"}) {
    EXPECT_EQ(FirstProblem("[" + named(name) + "]"),
              "[0].TaskName: The task name must not hold control characters (line breaks, tabs)!")
        << name;
  }
  EXPECT_EQ(FirstProblem("[" + named("   ") + "]"), "[0].TaskName: Please input task name!");
}

TEST_F(TaskJsonTest, RefusesValuesNoRunCouldUseNamingTheirKey) {
  const std::string backup = R"({"TaskName": "t", "TaskType": 1,
      "BackupDatabases": [{"Selected": 1, "DatabaseName": "shop"}], )";
  const std::pair<std::string, std::string> cases[] = {
      {ScriptTask(R"(, "Schedule": {"Kind": 1, "Hour": 25})"),
       "[0].Schedule.Hour: The hour must be a number from 0 to 23!"},
      {ScriptTask(R"(, "Schedule": {"Kind": 2, "Minute": 61, "WeekDays": [1, 0, 0, 0, 0, 0, 0]})"),
       "[0].Schedule.Minute: The minute must be a number from 0 to 59!"},
      {ScriptTask(R"(, "Schedule": {"Kind": 4, "SpecialYear": 2027, "SpecialMonth": 2, "SpecialDay": 30})"),
       "[0].Schedule.SpecialDay: The special date does not exist!"},
      {ScriptTask(R"(, "Schedule": {"Kind": 4, "SpecialYear": 2027, "SpecialMonth": 13, "SpecialDay": 1})"),
       "[0].Schedule.SpecialMonth: The month must be a number from 1 to 12!"},
      {ScriptTask(R"(, "Schedule": {"Kind": 4, "SpecialYear": 2026, "SpecialMonth": 12, "SpecialDay": 7,
          "Hour": 21, "Minute": 59})"),
       "[0].Schedule.SpecialYear: The special date is in the past and does not repeat!"},
      {backup + R"("BackupSettings": {"FileNameFormat": "../../x"}})",
       "[0].BackupSettings.FileNameFormat: There are some invalid characters in the file name "
       "format!\n\n\\ / : * ? \" < > |"},
      {backup + R"("BackupSettings": {"FileNameFormat": ""}})",
       "[0].BackupSettings.FileNameFormat: Please input file name format!"},
      {backup + R"("BackupSettings": {"FileGrouping": 3, "FileNameFormat": "%DATABASE%_%DATE%"}})",
       "[0].BackupSettings.FileNameFormat: Please include %TABLE% in file name format!"},
      {backup + R"("BackupSettings": {"BackupFolder": "backups/"}})",
       "[0].BackupSettings.BackupFolder: Please input a full path (starting with /)!"},
      {backup + R"("BackupSettings": {"FileMode": 1, "SameFilePath": "shop.sql"}})",
       "[0].BackupSettings.SameFilePath: Please input a full path (starting with /)!"},
      {R"({"TaskName": "t", "TaskType": 4, "ExportTables": [{"DatabaseName": "s", "TableName": "t"}],
          "ExportSettings": {"Folder": "out/"}})",
       "[0].ExportSettings: Please input a full path (starting with /)!"},
  };
  for (const auto& [task, expected] : cases) {
    EXPECT_EQ(FirstProblem("[" + task + "]"), expected) << task;
  }
  // What a clock can show, a date to come or one that repeats, the grouping's own format.
  for (const std::string& task : {
           ScriptTask(R"(, "Schedule": {"Kind": 1, "Hour": 23, "Minute": 59})"),
           ScriptTask(R"(, "Schedule": {"Kind": 4, "SpecialYear": 2028, "SpecialMonth": 2, "SpecialDay": 29})"),
           ScriptTask(R"(, "Schedule": {"Kind": 4, "SpecialYear": 2020, "SpecialMonth": 1, "SpecialDay": 1,
               "RepeatEveryDays": 7})"),
           backup + R"("BackupSettings": {"FileGrouping": 3}})"}) {
    EXPECT_EQ(FirstProblem("[" + task + "]"), "") << task;
  }
}

TEST_F(TaskJsonTest, CheckingCreatesNoFolder) {
  const TaskJsonImport imported = Import(R"([
    {"TaskName": "Nightly", "TaskType": 1, "BackupDatabases": [{"Selected": 1, "DatabaseName": "shop"}]},
    {"TaskName": "Out", "TaskType": 4, "ExportTables": [{"DatabaseName": "s", "TableName": "t"}],
     "ExportSettings": {"Folder": ")" + m_dir.file("exports/deep/") + R"("}}
  ])");
  ASSERT_TRUE(imported.Problems.empty()) << imported.Problems.front().Message;
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("backups")));
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("exports")));
  // A folder that could never be made is refused all the same.
  test::WriteWholeFile(m_dir.file("plain"), "x");
  EXPECT_EQ(FirstProblem(R"([{"TaskName": "t", "TaskType": 1,
      "BackupDatabases": [{"Selected": 1, "DatabaseName": "shop"}],
      "BackupSettings": {"BackupFolder": ")" + m_dir.file("plain/sub/") + R"("}}])"),
            "[0].BackupSettings.BackupFolder: Invalid folder!");
}

TEST_F(TaskJsonTest, AWebhookUrlTravelsOnlyWithThePasswords) {
  CTaskItem task;
  task.TaskName = "t";
  task.TaskType = 5;
  task.ScriptStatements = {"x"};
  TaskNotifications own;
  own.WebhookUrl = "https://u:secret@chat.example.org/hook/T0K3N?token=abc";
  own.WebhookOnSuccess = true;
  SetTaskNotifications(task, own);
  const std::string without = TasksToJsonText({task});
  EXPECT_EQ(without.find("chat.example.org"), std::string::npos) << without;
  EXPECT_NE(without.find("\"WebhookOnSuccess\": true"), std::string::npos) << without;
  EXPECT_NE(TasksToJsonText({task}, {.WithPasswords = true}).find(*own.WebhookUrl),
            std::string::npos);

  // Replacing from the text without it keeps the URL, as a replace keeps passwords.
  const TaskJsonImport imported = Import(without, {"t"}, true);
  ASSERT_TRUE(imported.Problems.empty());
  CTaskItem replacing = imported.Tasks[0];
  KeepSectionsNotGiven(task, imported.GivenSections[0], replacing);
  KeepWebhookUrlNotGiven(task, replacing);
  EXPECT_EQ(FindTaskNotifications(replacing), own);
}

// A backup task of each kind of off-site target, every key away from its default.
std::vector<RemoteOptions> EveryTarget() {
  RemoteOptions s3;
  s3.Kind = RemoteKind::S3;
  s3.Endpoint = "http://127.0.0.1:9000";
  s3.Region = "eu-west-3";
  s3.Bucket = "Legacy_Backups";
  s3.Prefix = "hosts/db1/";
  s3.PathStyle = true;
  s3.AccessKeyId = "AKIAIOSFODNN7EXAMPLE";
  s3.SecretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  s3.StorageClass = "STANDARD_IA";
  s3.CaFile = "/etc/ssl/minio-ca.pem";
  s3.KeepCopies = 14;
  s3.KeepLocalCopies = 0;
  s3.BandwidthBytesPerSecond = 18446744073709551615u;
  RemoteOptions sftp;
  sftp.Kind = RemoteKind::Sftp;
  sftp.Host = "vault.example.org";
  sftp.Port = 2222;
  sftp.User = "backup";
  sftp.Password = "sftp sécret\"\\";
  sftp.PrivateKeyFile = "/home/backup/.ssh/id_ed25519";
  sftp.HostKeySha256 = "SHA256:+xspGuW/PEF/5qpDMzUSFm9CUN7eQpfJk+E1hh4AsL0";
  sftp.Path = "offsite/db1";
  sftp.KeepCopies = 3;
  RemoteOptions rclone;
  rclone.Kind = RemoteKind::Rclone;
  rclone.RcloneRemote = ":local:";
  rclone.Path = "/mnt/usb/db1";
  rclone.Direct = true;
  return {s3, sftp, rclone};
}

CTaskItem BackupWithTarget(const test::TempDir& dir, const std::string& name,
                           const RemoteOptions& target) {
  CTaskItem task;
  task.TaskName = name;
  task.TaskType = static_cast<std::uint8_t>(TaskType::BackupToFiles);
  task.SourceServer = Server("db1.example", 3306);
  task.BackupDatabases = {{1, "shop", {}}};
  task.BackupSettings.IncludeNewTables = 1;
  task.BackupSettings.BackupFolder = dir.file("backups/" + name + "/");
  task.BackupSettings.SameFilePath = dir.file("backups/" + name + ".sql");
  task.BackupSettings.FileNameFormat = DefaultFileNameFormat(task.BackupSettings.FileGrouping);
  SetRemoteOptions(task, target);
  return task;
}

TEST_F(TaskJsonTest, EachKindOfOffsiteTargetSurvivesExportAndImport) {
  std::vector<CTaskItem> tasks;
  for (const RemoteOptions& target : EveryTarget()) {
    tasks.push_back(BackupWithTarget(m_dir, RemoteKindName(target.Kind), target));
  }
  tasks.push_back(BackupWithTarget(m_dir, "none", RemoteOptions()));
  const std::string text = TasksToJsonText(tasks, {.WithPasswords = true});
  const TaskJsonImport imported = Import(text);
  ASSERT_TRUE(imported.Problems.empty())
      << imported.Problems.front().Key << ": " << imported.Problems.front().Message;
  ASSERT_EQ(imported.Tasks.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(RemoteOptionsOf(imported.Tasks[i]), EveryTarget()[i]) << i;
  }
  EXPECT_TRUE(GetTaskSection(imported.Tasks[3], kRemoteSection).is_null());
  EXPECT_EQ(TasksToJsonText(imported.Tasks, {.WithPasswords = true}), text);

  // "Remote": null takes the target away.
  const TaskJsonImport removed = Import(
      R"([{"TaskName": "t", "TaskType": 1, "BackupDatabases": [{"Selected": 1, "DatabaseName": "shop"}],
           "Remote": null}])");
  ASSERT_TRUE(removed.Problems.empty());
  EXPECT_TRUE(GetTaskSection(removed.Tasks[0], kRemoteSection).is_null());
}

TEST_F(TaskJsonTest, AnOffsiteRestoreSurvivesExportAndImportWithoutLocalFiles) {
  CTaskItem restore;
  restore.TaskName = "Restore nightly";
  restore.TaskType = static_cast<std::uint8_t>(TaskType::RestoreFromFiles);
  restore.DestinationServer = Server("db2.example", 3308);
  SetRemoteOptions(restore, EveryTarget()[2]);
  SetOffsiteRestoreOptions(restore, {"2026-12-08_03-00-00", "shop_copy", true});
  const std::string text = TasksToJsonText({restore}, {.WithPasswords = true});
  const TaskJsonImport imported = Import(text);
  ASSERT_TRUE(imported.Problems.empty())
      << imported.Problems.front().Key << ": " << imported.Problems.front().Message;
  const OffsiteRestoreOptions offsite = OffsiteRestoreOptionsOf(imported.Tasks.at(0));
  EXPECT_TRUE(offsite.Set);
  EXPECT_EQ(offsite.Copy, "2026-12-08_03-00-00");
  EXPECT_EQ(offsite.Database, "shop_copy");
  EXPECT_EQ(RemoteOptionsOf(imported.Tasks[0]), EveryTarget()[2]);
  EXPECT_EQ(TasksToJsonText(imported.Tasks, {.WithPasswords = true}), text);
  // Other kinds never read a copy.
  EXPECT_EQ(FirstProblem("[" + ScriptTask(R"(, "OffsiteRestore": {"Copy": "x"})") + "]"),
            "[0].OffsiteRestore: only restores read an off-site copy: leave it out");
  EXPECT_EQ(FirstProblem(R"([{"TaskName": "t", "TaskType": 6, "OffsiteRestore": {"Cpy": "x"}}])"),
            "[0].OffsiteRestore.Cpy: unknown key");
}

TEST_F(TaskJsonTest, OffsiteSecretsTravelOnlyWithThePasswordsAndAReplaceKeepsThem) {
  const std::vector<RemoteOptions> targets = EveryTarget();
  std::vector<CTaskItem> tasks;
  for (const RemoteOptions& target : targets) {
    tasks.push_back(BackupWithTarget(m_dir, RemoteKindName(target.Kind), target));
  }
  const std::string without = TasksToJsonText(tasks);
  EXPECT_EQ(without.find("SecretAccessKey"), std::string::npos) << without;
  EXPECT_EQ(without.find(targets[0].SecretAccessKey), std::string::npos);
  EXPECT_EQ(without.find("sftp s"), std::string::npos);
  EXPECT_NE(without.find(targets[0].AccessKeyId), std::string::npos);

  // Replaced from the export, each task keeps its own secret.
  const TaskJsonImport imported = Import(without, {"s3", "sftp", "rclone"}, true);
  ASSERT_TRUE(imported.Problems.empty())
      << imported.Problems.front().Key << ": " << imported.Problems.front().Message;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    CTaskItem task = imported.Tasks[i];
    if (i < 2) EXPECT_NE(RemoteOptionsOf(task), targets[i]) << "no secret came with the text";
    KeepSectionsNotGiven(tasks[i], imported.GivenSections[i], task);
    KeepRemoteSecretsNotGiven(tasks[i], task);
    EXPECT_EQ(RemoteOptionsOf(task), targets[i]) << i;
  }

  // Never to another key id, host or user: the old secret is no one else's business.
  const auto replacedBy = [&](std::size_t i, const std::string& from, const std::string& to) {
    std::string changed = without;
    changed.replace(changed.find(from), from.size(), to);
    const TaskJsonImport other = Import(changed, {"s3", "sftp", "rclone"}, true);
    EXPECT_TRUE(other.Problems.empty());
    CTaskItem task = other.Tasks.at(i);
    KeepSectionsNotGiven(tasks[i], other.GivenSections[i], task);
    KeepRemoteSecretsNotGiven(tasks[i], task);
    return RemoteOptionsOf(task);
  };
  EXPECT_EQ(replacedBy(0, "AKIAIOSFODNN7EXAMPLE", "AKIAOTHERKEY").SecretAccessKey, "");
  EXPECT_EQ(replacedBy(1, "vault.example.org", "elsewhere.example.org").Password, "");
  EXPECT_EQ(replacedBy(1, "\"User\": \"backup\"", "\"User\": \"root\"").Password, "");
  EXPECT_EQ(replacedBy(1, "\"Host\"", "\"Port\": 22, \"Host\"").Password, targets[1].Password);
  // A secret in the text wins over the kept one.
  const std::string with = TasksToJsonText(tasks, {.WithPasswords = true});
  std::string newSecret = with;
  newSecret.replace(newSecret.find(targets[0].SecretAccessKey), 5, "NEW5!");
  const TaskJsonImport given = Import(newSecret, {"s3", "sftp", "rclone"}, true);
  ASSERT_TRUE(given.Problems.empty());
  CTaskItem task = given.Tasks[0];
  KeepRemoteSecretsNotGiven(tasks[0], task);
  EXPECT_EQ(RemoteOptionsOf(task).SecretAccessKey.substr(0, 5), "NEW5!");
}

TEST_F(TaskJsonTest, EveryBadOffsiteKeyIsRefusedByName) {
  struct Refusal {
    const char* remote;
    const char* key;
    const char* message;
  };
  const Refusal cases[] = {
      {R"([1])", "[0].Remote", "must be an object in braces"},
      {R"({"Bucket": "b"})", "[0].Remote.Kind", "must be given: \"s3\", \"sftp\" or \"rclone\""},
      {R"({"Kind": "ftp", "Host": "h"})", "[0].Remote.Kind",
       "must be \"s3\", \"sftp\" or \"rclone\", not \"ftp\""},
      {R"({"Kind": 1})", "[0].Remote.Kind", "must be a text in double quotes"},
      {R"({"Kind": "sftp", "Host": "h", "Hots": "h"})", "[0].Remote.Hots", "unknown key"},
      {R"({"Kind": "s3", "Endpoint": "https://s3.example", "Bucket": "bb1", "Host": "h"})",
       "[0].Remote.Host", "is not a setting of Kind \"s3\""},
      {R"({"Kind": "rclone", "RcloneRemote": "r", "Prefix": "x/"})", "[0].Remote.Prefix",
       "is not a setting of Kind \"rclone\""},
      {R"({"Kind": "s3", "Endpoint": "https://s3.example"})", "[0].Remote.Bucket",
       "must be given for Kind \"s3\""},
      {R"({"Kind": "s3", "Endpoint": "s3.example", "Bucket": "bb1"})", "[0].Remote.Endpoint",
       "must start with \"https://\" or \"http://\""},
      {R"({"Kind": "s3", "Endpoint": "https://s3.example", "Bucket": "bb1", "PathStyle": "yes"})",
       "[0].Remote.PathStyle", "must be true or false"},
      {R"({"Kind": "s3", "Endpoint": "https://s3.example", "Bucket": "bb1", "Prefix": "/x"})",
       "[0].Remote.Prefix", "must not start with \"/\": object names have no leading \"/\""},
      {R"({"Kind": "s3", "Endpoint": "https://s3.example", "Bucket": "bb1", "SecretAccessKey": "s"})",
       "[0].Remote.AccessKeyId", "must be given with SecretAccessKey"},
      {R"({"Kind": "sftp", "Host": "h", "Port": "22"})", "[0].Remote.Port",
       "must be a whole number from 1 to 65535"},
      {R"({"Kind": "sftp", "Host": "h", "Port": 0})", "[0].Remote.Port",
       "must be a whole number from 1 to 65535"},
      {R"({"Kind": "sftp", "Host": "h", "PrivateKeyFile": "id_rsa"})", "[0].Remote.PrivateKeyFile",
       "must be a full path starting with /"},
      {R"({"Kind": "sftp", "Host": "h", "HostKeySha256": "SHA256:abc"})",
       "[0].Remote.HostKeySha256",
       "must be \"SHA256:\" and 43 letters, digits, \"+\" or \"/\" (no \"=\"), as `ssh-keygen -lf` "
       "prints the host's key"},
      {R"({"Kind": "rclone"})", "[0].Remote.RcloneRemote",
       "must be given for Kind \"rclone\": the remote's name as `rclone config` shows it"},
      {R"({"Kind": "rclone", "RcloneRemote": "r", "KeepCopies": -1})", "[0].Remote.KeepCopies",
       "must be 0 (every copy) or a whole number up to 2147483647"},
      {R"({"Kind": "rclone", "RcloneRemote": "r", "KeepLocalCopies": -2})",
       "[0].Remote.KeepLocalCopies",
       "must be -1 (the task's own rule), 0 or a whole number up to 2147483647"},
      {R"({"Kind": "rclone", "RcloneRemote": "r", "Direct": true, "KeepLocalCopies": 2})",
       "[0].Remote.KeepLocalCopies",
       "must be left out with Direct: a direct copy makes no local files"},
      {R"({"Kind": "rclone", "RcloneRemote": "r", "BandwidthBytesPerSecond": -1})",
       "[0].Remote.BandwidthBytesPerSecond",
       "must be a whole number from 0 to 18446744073709551615"},
      {R"({"Kind": "rclone", "RcloneRemote": "r", "BandwidthBytesPerSecond": 1.5})",
       "[0].Remote.BandwidthBytesPerSecond",
       "must be a whole number from 0 to 18446744073709551615"},
  };
  for (const Refusal& refusal : cases) {
    EXPECT_EQ(FirstProblem(R"([{"TaskName": "t", "TaskType": 1,
        "BackupDatabases": [{"Selected": 1, "DatabaseName": "shop"}], "Remote": )" +
                           std::string(refusal.remote) + "}]"),
              std::string(refusal.key) + ": " + refusal.message)
        << refusal.remote;
  }
  // Only backups to files have copies to send.
  EXPECT_EQ(FirstProblem(
                "[" + ScriptTask(R"(, "Remote": {"Kind": "rclone", "RcloneRemote": "r"})") + "]"),
            "[0].Remote: only backups to files and restores have an off-site target: leave it out");
}

// The guide's off-site example imports as printed, secret and all.
TEST_F(TaskJsonTest, TheGuidesOffsiteExampleImports) {
  const std::string guide = test::ReadWholeFile(std::string(BREVANTO_DOCS_DIR) + "/ADMIN.md");
  const std::size_t section = guide.find("\n## Off-site copies\n");
  const std::size_t start = guide.find("```json\n", section);
  const std::size_t end = guide.find("```", start + 8);
  ASSERT_NE(section, std::string::npos);
  std::string example = guide.substr(start + 8, end - start - 8);
  // Its folders below the test's own.
  for (std::size_t at; (at = example.find("\"/srv/")) != std::string::npos;) {
    example.replace(at, 6, "\"" + m_dir.path() + "srv/");
  }
  const TaskJsonImport imported = Import(example);
  ASSERT_TRUE(imported.Problems.empty())
      << imported.Problems.front().Key << ": " << imported.Problems.front().Message;
  const RemoteOptions target = RemoteOptionsOf(imported.Tasks.at(0));
  EXPECT_EQ(RemoteOptionsProblem(target), "");
  EXPECT_EQ(target.KeepCopies, 30);
  EXPECT_FALSE(target.SecretAccessKey.empty());
}

}  // namespace
}  // namespace brevanto
