#include "tests/ui/EveryDialog.h"

#include <QTabWidget>

#include "appcore/ApplicationCore.h"
#include "tasks/RemoteOptions.h"
#include "tasks/TaskKinds.h"
#include "tests/ui/UiFixture.h"
#include "ui/AboutDialog.h"
#include "ui/LogViewer.h"
#include "ui/OffsiteRestoreDialogs.h"
#include "ui/RenameTaskDialog.h"
#include "ui/dialogs/LoginDlg.h"
#include "ui/dialogs/NotificationsPage.h"
#include "ui/dialogs/OptionsSheet.h"
#include "ui/dialogs/ServerDlg.h"
#include "ui/dialogs/ServerManagerDlg.h"
#include "ui/dialogs/TipOfTheDayDlg.h"
#include "ui/wizard/BackupFilesSettingsDialog.h"
#include "ui/wizard/ScheduleSettingsDialog.h"
#include "ui/wizard/SheetContext.h"
#include "ui/wizard/TaskPropertySheet.h"
#include "ui/wizard/TaskTypeChooser.h"
#include "ui/wizard/TaskWizardSheet.h"

namespace brevanto::test {

using namespace brevanto::ui;

void ForEachSettingsDialog(CoreFixture& fixture, const DialogVisit& visit) {
  CApplicationCore& core = fixture.Core();
  CServerInfo server;
  server.ConnectionName = "Primary";
  core.Servers().Append(server);
  {
    CLoginDlg login("admin", "secret");
    visit(login, "login");
  }
  {
    COptionsSheet options(core.Options(), core.Folder());
    // As the program shows it: with the notifications page it adds.
    options.Tabs()->addTab(new CNotificationsPage(core.NotificationSettings(), &options),
                           QStringLiteral("Notifications"));
    visit(options, "options");
  }
  {
    CServerManagerDlg servers(core.Servers());
    visit(servers, "server manager");
  }
  {
    CServerDlg editor(ServerDlgMode::Edit, server, core.Servers().Entries(), 0);
    visit(editor, "server editor");
  }
  {
    CTipOfTheDayDlg tips(0, true);
    visit(tips, "tips");
  }
  {
    RenameTaskDialog rename(QStringLiteral("Sales"), [](const QString&) { return false; });
    visit(rename, "rename");
  }
  {
    AboutDialog about;
    visit(about, "about");
  }
  {
    // The off-site restore's two dialogs, the second for an encrypted copy (all its rows).
    CTaskItem backup = MakeTask("Nightly");
    OffsiteCopyDialog copies({backup}, 0, [](const CTaskItem&, std::vector<RemoteCopy>& listed) {
      listed.clear();
      return Status::Ok();
    });
    visit(copies, "off-site copy");
    RemoteCopy copy;
    copy.ManifestName = "2026-12-08_03-00.manifest.json";
    copy.Manifest.emplace();
    copy.Manifest->Recipients = {"fingerprint"};
    OffsiteTargetDialog target(core.Servers().Entries(), copy, "");
    visit(target, "off-site restore target");
  }
  {
    const CTaskItem task = core.Tasks().At(fixture.Add(MakeTask("Sales")));
    CTaskLogViewer viewer(core.TaskLog(), task.TaskName, task.LogFileName, 1, 1);
    visit(viewer, "log viewer");
  }
}

void ForEachTaskDialog(CoreFixture& fixture, const DialogVisit& visit) {
  CApplicationCore& core = fixture.Core();
  {
    wizard::CTaskTypeChooser chooser(nullptr);
    visit(chooser, "type chooser");
  }
  for (int kind = 1; kind <= 5; ++kind) {
    ScheduleSettings schedule;
    wizard::CScheduleSettingsDialog dialog(nullptr, kind, schedule, 1);
    visit(dialog, QStringLiteral("schedule settings %1").arg(kind));
  }
  {
    BackupSettings backup;
    wizard::CBackupFilesSettingsDialog dialog(nullptr, backup);
    visit(dialog, "backup files settings");
  }
  for (const TaskKind& kind : TaskKinds()) {
    const int type = static_cast<int>(kind.Type);
    for (const auto mode : {wizard::SheetMode::Edit, wizard::SheetMode::View}) {
      wizard::CSheetContext context;
      context.Core = &core;
      context.Mode = mode;
      context.Task = MakeTask("Task");
      context.Task.TaskType = static_cast<std::uint8_t>(type);
      // The tallest off-site fields, on the kinds that have them.
      RemoteOptions remote;
      remote.Kind = RemoteKind::S3;
      remote.Endpoint = "https://s3.eu-central-1.amazonaws.com";
      remote.Region = "eu-central-1";
      remote.Bucket = "shop-backups";
      remote.AccessKeyId = "AKIAIOSFODNN7EXAMPLE";
      remote.SecretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
      SetRemoteOptions(context.Task, remote);
      wizard::CTaskPropertySheet sheet(context);
      visit(sheet, QStringLiteral("%1 sheet, type %2")
                       .arg(mode == wizard::SheetMode::Edit ? "edit" : "properties")
                       .arg(type));
    }
    wizard::CSheetContext context;
    context.Core = &core;
    for (int id = 0;; ++id) {
      wizard::CTaskWizardSheet wizard(context, type);
      if (!wizard.pageIds().contains(id)) break;
      wizard.setStartId(id);
      visit(wizard, QStringLiteral("wizard type %1 step %2").arg(type).arg(id));
    }
  }
}

}  // namespace brevanto::test
