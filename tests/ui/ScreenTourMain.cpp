// Shows every window, dialog, menu and wizard page of the program on a real X display and
// saves a picture of each, window frame and title bar included, into the folder named on
// the command line. scripts/screenshots.sh runs it under Xvfb with a window manager at
// each scale; the pictures are for reading by eye, nothing here checks them.
//
// The task list holds a run under way (progress in the Result column) and a failed run (its
// warning mark in the tray, its log). Dialogs are opened as the program opens them (exec);
// a timer armed before each one takes its picture and closes it. Wizard steps are opened
// directly (the wizard's start page set to the step), so no server is needed: the pages
// list a made-up catalogue.

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>

#include "logs/TaskLog.h"
#include "remote/RemoteCopyFetch.h"
#include "schedule/RunReport.h"
#include "tasks/RemoteOptions.h"
#include "tasks/TaskKinds.h"
#include "tasks/TaskList.h"
#include "tests/support/FakeClock.h"
#include "tests/ui/UiFixture.h"
#include "ui/AboutDialog.h"
#include "ui/BrevantoTasksView.h"
#include "ui/Dialogs.h"
#include "ui/HelpWindow.h"
#include "ui/LogViewer.h"
#include "ui/MainActions.h"
#include "ui/MainFrame.h"
#include "ui/OffsiteRestoreDialogs.h"
#include "ui/RenameTaskDialog.h"
#include "ui/RunMonitor.h"
#include "ui/TrayIcon.h"
#include "ui/dialogs/LoginDlg.h"
#include "ui/dialogs/OptionsSheet.h"
#include "ui/dialogs/ServerDlg.h"
#include "ui/dialogs/ServerManagerDlg.h"
#include "ui/dialogs/TipOfTheDayDlg.h"
#include "ui/wizard/AdvancedOptionsDialog.h"
#include "ui/wizard/BackupFilesSettingsDialog.h"
#include "ui/wizard/DumpSettingsDialog.h"
#include "ui/wizard/ScheduleSettingsDialog.h"
#include "ui/wizard/SheetContext.h"
#include "ui/wizard/TaskPropertySheet.h"
#include "ui/wizard/TaskTypeChooser.h"
#include "ui/wizard/TaskWizardSheet.h"

using namespace brevanto;

namespace {

constexpr int kSettleMs = 350;
// Rows of the tour's task list: one running with progress, one whose last run failed.
constexpr int kRunningRow = 0;
constexpr int kFailedRow = 1;

QString g_folder;
int g_count = 0;

void Settle(int ms = kSettleMs) {
  QEventLoop wait;
  QTimer::singleShot(ms, &wait, &QEventLoop::quit);
  wait.exec();
}

// The window as the screen shows it, frame and all (a menu or popup has no frame).
void Shoot(const QString& name, QWidget* widget) {
  // The window manager frames and places a window a moment after it shows; until the frame
  // is known and holds still, the picture would lose the title bar.
  const bool framed = (widget->windowType() & Qt::Popup) != Qt::Popup;
  for (int wait = 0; framed && wait < 20; ++wait) {
    const QRect before = widget->frameGeometry();
    Settle(100);
    if (before != widget->geometry() && before == widget->frameGeometry()) break;
  }
  QScreen* screen = widget->screen();
  const QRect frame = widget->frameGeometry();
  QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  const QString file = QDir(g_folder).filePath(QStringLiteral("%1-%2.png")
                                                    .arg(++g_count, 3, 10, QLatin1Char('0'))
                                                    .arg(name));
  // A picture that was not saved is said, not left for the reader to miss.
  if (!shot.save(file)) {
    std::printf("could not save %s (%dx%d)\n", qPrintable(file), shot.width(), shot.height());
    return;
  }
  std::printf("%s\n", qPrintable(file));
}

// The whole X screen: the tray, and whatever else is (or should not be) on it.
void ShootScreen(const QString& name) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QString file = QDir(g_folder).filePath(QStringLiteral("%1-%2.png")
                                                    .arg(++g_count, 3, 10, QLatin1Char('0'))
                                                    .arg(name));
  screen->grabWindow(0).save(file);
  std::printf("%s\n", qPrintable(file));
}

// Arms the picture of the next modal window, then runs `open`, which shows it and waits.
void ShootModal(const QString& name, const std::function<void()>& open,
                const std::function<void(QWidget*)>& before = nullptr) {
  QTimer::singleShot(kSettleMs, [name, before] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
      std::printf("no window for %s\n", qPrintable(name));
      return;
    }
    if (before) {
      before(modal);
      Settle(150);
    }
    Shoot(name, modal);
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->done(QDialog::Rejected);
    } else {
      modal->close();
    }
  });
  open();
}

void ShootDialog(const QString& name, QDialog& dialog,
                 const std::function<void(QWidget*)>& before = nullptr) {
  ShootModal(name, [&dialog] { dialog.exec(); }, before);
}

void ShootMenu(const QString& name, QMenu* menu, const QPoint& at) {
  menu->popup(at);
  Settle();
  Shoot(name, menu);
  menu->hide();
  Settle(100);
}

QString Slug(const std::string& text) {
  QString slug = QString::fromStdString(text).toLower();
  for (QChar& c : slug) {
    if (!c.isLetterOrNumber()) c = QLatin1Char('-');
  }
  return slug;
}

TableItem Table(const std::string& database, const std::string& name, int kind) {
  TableItem table;
  table.Selected = 1;
  table.Kind = static_cast<std::uint8_t>(kind);
  table.DatabaseName = database;
  table.TableName = name;
  return table;
}

// A made-up server catalogue, long names included, as the selection pages list it.
std::vector<DatabaseItem> Catalogue() {
  std::vector<DatabaseItem> databases;
  const struct {
    const char* name;
    std::vector<const char*> tables;
  } kDatabases[] = {
      {"shop", {"customers", "order_lines", "orders", "products", "v_monthly_sales"}},
      {"crm_archive_2019_to_2026", {"contacts", "interactions_with_a_rather_long_name"}},
      {"reporting", {"daily_totals", "v_top_customers"}},
  };
  for (const auto& d : kDatabases) {
    DatabaseItem database;
    database.Selected = 1;
    database.DatabaseName = d.name;
    for (const char* t : d.tables) {
      database.Tables.push_back(Table(d.name, t, t[0] == 'v' && t[1] == '_' ? 2 : 1));
    }
    databases.push_back(database);
  }
  return databases;
}

// A task of `type` with every field its pages show filled in.
CTaskItem FullTask(int type, const std::string& folder) {
  CTaskItem task = test::MakeTask("Nightly " + std::to_string(type), ScheduleKind::EveryWeek);
  task.TaskType = static_cast<std::uint8_t>(type);
  task.Comment = "Made for the screen tour";
  task.SourceServer.Host = "db-primary.internal.example";
  task.SourceServer.Port = 3306;
  task.SourceServer.Database = "shop";
  task.DestinationServer.Host = "db-replica.internal.example";
  task.DestinationServer.Port = 3307;
  task.DestinationServer.Database = "shop_copy";
  task.DestinationServer.UseSSL = 1;
  task.BackupDatabases = Catalogue();
  task.BackupSettings.BackupFolder = folder + "Data/";
  task.BackupSettings.DestinationDatabase = "shop_copy";
  task.ExportSettings.Folder = folder + "Data/export/";
  task.ExportSettings.FieldsTerminatedBy = ",";
  task.ExportSettings.FieldsEnclosedBy = "\"";
  task.ExportSettings.FieldsEscapedBy = "\\";
  task.ExportSettings.LinesTerminatedBy = "\r\n";
  task.ExportSettings.AddColumnNamesOnTop = 1;
  task.ExportTables = {Table("shop", "orders", 1), Table("shop", "v_monthly_sales", 2)};
  task.ScriptStatements = {"DELETE FROM sessions WHERE expires < NOW()", "OPTIMIZE TABLE sessions"};
  RestoreFileItem file;
  file.FileName = "localhost_2026-12-07_020000.sql";
  file.FullPath = folder + "Data/" + file.FileName;
  file.FileSize = 5 * 1024 * 1024;
  file.FileTime = TaskDateTime{2026, 12, 7, 2, 0, 0, 2};
  task.RestoreFiles = {file};
  task.Schedule.Kind = static_cast<std::uint8_t>(ScheduleKind::EveryWeek);
  task.Schedule.Hour = 2;
  task.Schedule.WeekDays = {0, 1, 1, 1, 1, 1, 0};
  RemoteOptions remote;
  remote.Kind = RemoteKind::S3;
  remote.Endpoint = "https://s3.eu-central-1.amazonaws.com";
  remote.Region = "eu-central-1";
  remote.Bucket = "shop-backups";
  remote.Prefix = "db-primary/nightly/";
  remote.AccessKeyId = "AKIAIOSFODNN7EXAMPLE";
  remote.SecretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  remote.StorageClass = "STANDARD_IA";
  remote.KeepCopies = 30;
  remote.KeepLocalCopies = 3;
  remote.BandwidthBytesPerSecond = 10 * 1024 * 1024;
  SetRemoteOptions(task, remote);
  return task;
}

// The other off-site kinds as the edit sheet shows them.
std::vector<std::pair<QString, RemoteOptions>> OtherTargets() {
  RemoteOptions sftp;
  sftp.Kind = RemoteKind::Sftp;
  sftp.Host = "vault.internal.example";
  sftp.Port = 2222;
  sftp.User = "backup";
  sftp.PrivateKeyFile = "/home/backup/.ssh/id_ed25519";
  sftp.HostKeySha256 = "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s";
  sftp.Path = "/srv/backups/shop";
  sftp.KeepCopies = 14;
  sftp.Direct = true;
  RemoteOptions rclone;
  rclone.Kind = RemoteKind::Rclone;
  rclone.RcloneRemote = "gdrive";
  rclone.Path = "backups/shop";
  rclone.KeepLocalCopies = 0;
  return {{QStringLiteral("sftp"), sftp}, {QStringLiteral("rclone"), rclone}};
}

void TourMainWindow(ui::CMainFrame& frame, test::CoreFixture& fixture) {
  frame.StartShown();
  frame.View()->SelectRow(1, true);
  // The failed run as the worker reports it: the tray icon takes its warning mark.
  RunReport report;
  report.TaskKey = fixture.Core().Tasks().At(kFailedRow).TaskKey;
  report.TaskName = fixture.Core().Tasks().At(kFailedRow).TaskName;
  report.Outcome = RunOutcome::Failed;
  report.ErrorCount = 2;
  frame.Runs()->RunEnded(report, false);
  frame.Runs()->Refresh();
  frame.Tray()->Add();  // as while hidden, to see the mark beside the window
  Settle(800);
  Shoot("main-details", &frame);
  // Wide enough for every column, as far as the screen allows: the Result column shows the
  // running task's progress and the failed one's mark.
  const QRect place = frame.geometry();
  auto* details = frame.View()->findChild<QTreeView*>("taskDetails");
  const QRect screen = frame.screen()->availableGeometry();
  frame.move(screen.left() + 10, place.top());
  frame.resize(std::min(details->header()->length() + 60, screen.width() - 40), place.height());
  Settle();
  // Where the screen is too narrow, the list is scrolled to its last column.
  details->horizontalScrollBar()->setValue(details->horizontalScrollBar()->maximum());
  Settle(150);
  Shoot("main-details-running-and-failed", &frame);
  ShootScreen("screen-running-and-failed-with-tray");
  details->horizontalScrollBar()->setValue(0);
  frame.setGeometry(place);
  const struct {
    ui::ListViewMode mode;
    const char* name;
  } kModes[] = {{ui::ListViewMode::LargeIcons, "main-large-icons"},
                {ui::ListViewMode::SmallIcons, "main-small-icons"},
                {ui::ListViewMode::List, "main-list"}};
  for (const auto& m : kModes) {
    frame.SetViewMode(m.mode);
    Settle();
    Shoot(m.name, &frame);
  }
  frame.SetViewMode(ui::ListViewMode::Details);

  // The menu bar's menus, each dropped under its title, then the context and tray menus.
  for (QAction* title : frame.menuBar()->actions()) {
    QMenu* menu = title->menu();
    if (menu == nullptr) continue;
    const QRect at = frame.menuBar()->actionGeometry(title);
    ShootMenu(QStringLiteral("menu-") + Slug(title->text().remove('&').toStdString()), menu,
              frame.menuBar()->mapToGlobal(at.bottomLeft()));
  }
  for (QMenu* menu : frame.findChildren<QMenu*>()) {
    if (menu->objectName() == QLatin1String("trayMenu")) {
      ShootMenu(QStringLiteral("menu-tray"), menu, frame.geometry().center());
      fixture.Core().Options().LoginUserName = "admin";
      frame.ApplyOptions(fixture.Core().Options());
      ShootMenu(QStringLiteral("menu-tray-with-login"), menu, frame.geometry().center());
      fixture.Core().Options().LoginUserName.clear();
      frame.ApplyOptions(fixture.Core().Options());
    }
  }
}

void TourSmallDialogs(ui::CMainFrame& frame, test::CoreFixture& fixture) {
  CApplicationCore& core = fixture.Core();
  {
    ui::CLoginDlg login("admin", "secret", &frame);
    ShootDialog("login", login);
  }
  {
    ui::COptionsSheet options(core.Options(), core.Folder(), &frame);
    ShootDialog("options-general", options);
    ShootDialog("options-backup-and-log", options, [](QWidget* sheet) {
      sheet->findChild<QTabWidget*>()->setCurrentIndex(1);
    });
  }
  {
    ui::CServerManagerDlg servers(core.Servers(), &frame);
    ShootDialog("server-manager", servers);
  }
  for (const auto mode : {ui::ServerDlgMode::Add, ui::ServerDlgMode::View}) {
    ui::CServerDlg server(mode, core.Servers().At(0), core.Servers().Entries(),
                          mode == ui::ServerDlgMode::Add ? -1 : 0, &frame);
    ShootDialog(mode == ui::ServerDlgMode::Add ? "server-add" : "server-view", server);
  }
  {
    ui::CTipOfTheDayDlg tips(0, true, &frame);
    ShootDialog("tip-of-the-day", tips);
  }
  {
    ui::AboutDialog about(&frame);
    ShootDialog("about", about);
  }
  {
    ui::RenameTaskDialog rename(QStringLiteral("Nightly sales backup"),
                                [](const QString&) { return false; }, &frame);
    ShootDialog("rename-task", rename);
  }
  {
    const CTaskItem task = core.Tasks().At(0);
    ui::CTaskLogViewer viewer(core.TaskLog(), task.TaskName, task.LogFileName, 1, 2, &frame);
    ShootDialog("log-viewer", viewer);
    const CTaskItem failed = core.Tasks().At(kFailedRow);
    ui::CTaskLogViewer failedLog(core.TaskLog(), failed.TaskName, failed.LogFileName, 1, 1,
                                 &frame);
    ShootDialog("log-viewer-failed-run", failedLog);
    // The manual opened from the modal viewer belongs to it and must land on screen.
    ShootModal("help-from-log-viewer", [&viewer] { viewer.exec(); }, [](QWidget*) {
      ui::HelpWindow* help = ui::HelpWindow::Open(QStringLiteral("::/introduction/tasklog.html"));
      Settle();
      Shoot("help-from-log-viewer-window", help);
      help->close();
    });
  }
  ui::HelpWindow* help = ui::HelpWindow::Open();
  Settle();
  Shoot("help-contents", help);
  help->close();

  // Message boxes of each kind, the shortest text included (its caption must still show).
  ShootModal("box-warning-short", [&] { ui::Dialogs::Warning(&frame, "Please choose a task!"); });
  ShootModal("box-question", [&] {
    ui::Dialogs::AskYesNo(&frame, "Quit the application and stop all tasks?");
  });
  ShootModal("box-question-cancel", [&] {
    ui::Dialogs::AskYesNoCancel(&frame, "Do you want to DELETE the task(s) now?\n\n"
                                        "The task(s) will be stopped.");
  });
  ShootModal("box-information", [&] {
    ui::Dialogs::Information(&frame, "Save the task list to a task file successfully!");
  });
  ShootModal("box-stop", [&] { ui::Dialogs::Stop(&frame, "Failed to initialization Task Server!"); });
  ShootModal("box-autorun", [&] {
    bool dontAsk = false;
    ui::Dialogs::AskWithCheckBox(
        &frame, "Brevanto Standard Edition",
        "Do you want to auto run the program when the current user log in?\n\n"
        "If No, you can set the option at the menu Tools->Options later.",
        "Don't ask me again", dontAsk);
  });
}

void TourTaskDialogs(ui::CMainFrame& frame, test::CoreFixture& fixture) {
  CApplicationCore& core = fixture.Core();
  {
    wizard::CTaskTypeChooser chooser(&frame);
    ShootDialog("task-type-chooser", chooser);
  }
  ScheduleSettings schedule;
  for (int kind = 1; kind <= 5; ++kind) {
    wizard::CScheduleSettingsDialog dialog(&frame, kind, schedule, 1);
    ShootDialog(QStringLiteral("schedule-settings-%1").arg(kind), dialog);
  }
  BackupSettings backup;
  {
    wizard::CBackupFilesSettingsDialog dialog(&frame, backup);
    ShootDialog("backup-files-settings", dialog);
  }
  ShootModal("dump-settings", [&] { wizard::EditDumpSettings(&frame, backup, false); });

  for (const TaskKind& kind : TaskKinds()) {
    const int type = static_cast<int>(kind.Type);
    // Every step of the wizard, opened directly.
    wizard::CSheetContext context;
    context.Core = &core;
    context.Catalogue = Catalogue();
    if (kind.Selection == DatabaseSelection::OneDatabase) context.Catalogue.resize(1);
    for (int id = 0;; ++id) {
      wizard::CTaskWizardSheet sheet(context, type, &frame);
      if (!sheet.pageIds().contains(id)) break;
      sheet.setStartId(id);
      ShootDialog(QStringLiteral("wizard-type%1-step%2").arg(type).arg(id), sheet);
    }
    // The edit sheet and the properties sheet, tab by tab.
    for (const auto mode : {wizard::SheetMode::Edit, wizard::SheetMode::View}) {
      wizard::CSheetContext sheetContext;
      sheetContext.Core = &core;
      sheetContext.Mode = mode;
      sheetContext.EditIndex = 0;
      sheetContext.Task = FullTask(type, core.Folder());
      wizard::CTaskPropertySheet sheet(sheetContext, &frame);
      const int tabs = sheet.findChild<QTabWidget*>()->count();
      for (int tab = 0; tab < tabs; ++tab) {
        ShootDialog(QStringLiteral("%1-type%2-tab%3")
                        .arg(mode == wizard::SheetMode::Edit ? "edit" : "properties")
                        .arg(type)
                        .arg(tab),
                    sheet, [tab](QWidget* w) { w->findChild<QTabWidget*>()->setCurrentIndex(tab); });
      }
    }
    const bool offsite =
        std::find(kind.Steps.begin(), kind.Steps.end(), WizardStep::Offsite) != kind.Steps.end();
    for (const auto& [name, remote] : OtherTargets()) {
      if (!offsite) break;
      wizard::CSheetContext sheetContext;
      sheetContext.Core = &core;
      sheetContext.Mode = wizard::SheetMode::Edit;
      sheetContext.EditIndex = 0;
      sheetContext.Task = FullTask(type, core.Folder());
      SetRemoteOptions(sheetContext.Task, remote);
      wizard::CTaskPropertySheet sheet(sheetContext, &frame);
      ShootDialog(QStringLiteral("edit-type%1-offsite-%2").arg(type).arg(name), sheet,
                  [](QWidget* w) {
                    auto* tabs = w->findChild<QTabWidget*>();
                    for (int tab = 0; tab < tabs->count(); ++tab) {
                      if (tabs->tabText(tab) == QObject::tr("Off-site Copy")) {
                        tabs->setCurrentIndex(tab);
                      }
                    }
                  });
    }
    if (kind.Advanced.Any()) {
      CTaskItem task = FullTask(type, core.Folder());
      wizard::CAdvancedOptionsDialog dialog(&frame, task);
      ShootDialog(QStringLiteral("advanced-options-type%1").arg(type), dialog);
    }
  }
}

// The restore of an off-site copy: two backup tasks with a target, a store holding three
// whole copies and one cut short, the newest encrypted so the second step asks for the key.
void TourOffsiteRestore(ui::CMainFrame& frame, test::CoreFixture& fixture) {
  CApplicationCore& core = fixture.Core();
  CTaskItem nightly = FullTask(static_cast<int>(TaskType::BackupToFiles), core.Folder());
  nightly.TaskName = "Nightly sales backup";
  CTaskItem weekly = FullTask(static_cast<int>(TaskType::BackupToFiles), core.Folder());
  weekly.TaskName = "Weekly full backup";
  SetRemoteOptions(weekly, OtherTargets().front().second);
  std::vector<RemoteCopy> copies;
  const struct {
    const char* name;
    const char* started;
    std::uint64_t size;
    bool complete;
    bool encrypted;
  } listed[] = {
      {"2026-12-04_020000", "2026-12-04T02:00:04Z", 412'310'528, true, false},
      {"2026-12-05_020000", "2026-12-05T02:00:03Z", 415'902'117, true, false},
      {"2026-12-06_020000", "2026-12-06T02:00:05Z", 187'236'352, false, true},
      {"2026-12-07_020000", "2026-12-07T02:00:02Z", 419'644'809, true, true},
  };
  for (const auto& l : listed) {
    RemoteCopy copy;
    copy.ManifestName = std::string(l.name) + ".manifest.json";
    copy.Manifest.emplace();
    copy.Manifest->TaskName = nightly.TaskName;
    copy.Manifest->Started = l.started;
    copy.Manifest->Server.Host = "db-primary.internal.example";
    copy.Manifest->Server.Hostname = "db-primary";
    copy.Manifest->Tables = {{"shop", "orders", "InnoDB", 2'412'000, ""},
                             {"shop", "customers", "InnoDB", 318'000, ""}};
    if (l.encrypted) copy.Manifest->Recipients = {"age1qy2example"};
    copy.ObjectNames = {RemoteCopyName(copy) + "/shop.sql.zst"};
    copy.Size = l.size;
    copy.Complete = l.complete;
    if (!l.complete) copy.Problem = "shop.sql.zst is missing";
    copies.push_back(copy);
  }
  ui::OffsiteCopyDialog copyDialog(
      {nightly, weekly}, 0,
      [copies](const CTaskItem&, std::vector<RemoteCopy>& out) {
        out = copies;
        return Status::Ok();
      },
      &frame);
  ShootDialog("offsite-restore-copy", copyDialog);
  ui::OffsiteTargetDialog target(core.Servers().Entries(), copies.back(),
                                 "/home/dba/.config/brevanto/identity.txt", &frame);
  ShootDialog("offsite-restore-target", target);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
    return 2;
  }
  g_folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_folder);
  test::FakeClock clock(test::MakeTime(2026, 12, 7, 9, 41, 5));
  test::CoreFixture fixture(clock);
  CServerInfo server;
  server.ConnectionName = "Primary (production)";
  server.Host = "db-primary.internal.example";
  server.SavePassword = 1;
  server.Password = "secret";
  server.Comment = "The shop's main server";
  fixture.Core().Servers().Append(server);
  // A run under way with its progress, a failed last run, a good one and tasks never run.
  const struct {
    const char* name;
    ScheduleKind kind;
    TaskStatus status;
    TaskType type;
    TaskRunResult result;
  } rows[] = {
      {"Nightly sales backup", ScheduleKind::EveryDay, TaskStatus::Running,
       TaskType::BackupToFiles, {RunResultKind::Ok, 0, 0}},
      {"Orders to reporting server", ScheduleKind::TimeInterval, TaskStatus::Waiting,
       TaskType::BackupToServer, {RunResultKind::Failed, 2, 0}},
      {"Weekly CSV export", ScheduleKind::EveryWeek, TaskStatus::Waiting, TaskType::ExportToFiles,
       {RunResultKind::Ok, 0, 1}},
      {"Purge old sessions", ScheduleKind::Manual, TaskStatus::Stop, TaskType::ExecuteScript, {}},
      {"Restore staging", ScheduleKind::SpecialDate, TaskStatus::Stop,
       TaskType::RestoreFromFiles, {}},
  };
  for (const auto& r : rows) {
    CTaskItem task = test::MakeTask(r.name, r.kind, r.status);
    task.TaskType = static_cast<std::uint8_t>(r.type);
    if (r.kind != ScheduleKind::Manual) {
      // Afternoon moments: "P.M" is the longest time text.
      task.LastRunTime = test::MakeTime(2026, 12, 6, 14, 0, 0);
      task.NextRunTime = test::MakeTime(2026, 12, 7, 14, 0, 0);
    }
    // The running task started a few minutes ago, so its time left is a few minutes too.
    if (r.status == TaskStatus::Running) task.LastRunTime = test::MakeTime(2026, 12, 7, 9, 38, 20);
    const int row = fixture.Add(task);
    if (r.result.Kind != RunResultKind::None) fixture.Core().Tasks().SetLastResult(row, r.result);
  }
  {
    const std::shared_ptr<TaskSlot> slot = fixture.Core().Tasks().SlotAt(kRunningRow);
    std::lock_guard lock(slot->Lock);
    slot->Progress = {true, "sales.orders", 812000, 1500000, 2412000, 318000000, 437};
  }
  fixture.Core().Options().TimeFormat = 2;
  CTaskLog& log = fixture.Core().TaskLog();
  const std::string logFile = fixture.Core().Tasks().At(0).LogFileName;
  log.AppendEntry(logFile, LogLevel::General, "Connecting to the MySQL server localhost:3306...");
  log.AppendEntry(logFile, LogLevel::Warning, "User canceled!");
  log.AppendEntry(logFile, LogLevel::Error, "Failed to open the file! - /backup/sales.sql");
  const std::string failedLog = fixture.Core().Tasks().At(kFailedRow).LogFileName;
  for (const auto& [level, text] : std::vector<std::pair<LogLevel, std::string>>{
           {LogLevel::General, "Running..."},
           {LogLevel::General, "Copying the database sales..."},
           {LogLevel::General, "Copying the table sales.customers..."},
           {LogLevel::Error, "Failed to use database sales on the destination server!"},
           {LogLevel::General, "Copying the table sales.orders..."},
           {LogLevel::Error, "Failed to insert a record to the table orders!"},
           {LogLevel::General, "Finished"}}) {
    log.AppendEntry(failedLog, level, text);
  }

  ui::CMainFrame frame(fixture.Core(), ui::FrameDialogs());
  QTimer::singleShot(0, [&] {
    TourMainWindow(frame, fixture);
    TourSmallDialogs(frame, fixture);
    TourTaskDialogs(frame, fixture);
    TourOffsiteRestore(frame, fixture);
    std::printf("%d pictures\n", g_count);
    frame.EndNow();
  });
  return app.exec();
}
