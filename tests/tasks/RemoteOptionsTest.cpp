// A task's "Remote" section: each kind survives the options file (owner-only, replaced
// whole), a damaged section still loads, and every value a store could not use is named by
// its key.

#include "tasks/RemoteOptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tasks/TaskFile.h"
#include "tasks/TaskOptionsStore.h"
#include "tests/support/TaskFileFolder.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using nlohmann::json;

// A real fingerprint's shape: 43 base64 characters, the last with two zero bits.
constexpr const char* kFingerprint = "SHA256:+xspGuW/PEF/5qpDMzUSFm9CUN7eQpfJk+E1hh4AsL0";

RemoteOptions S3() {
  RemoteOptions o;
  o.Kind = RemoteKind::S3;
  o.Endpoint = "https://s3.eu-central-1.amazonaws.com";
  o.Region = "eu-central-1";
  o.Bucket = "acme-backups";
  o.Prefix = "db1/nightly/";
  o.AccessKeyId = "AKIAIOSFODNN7EXAMPLE";
  o.SecretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  o.StorageClass = "STANDARD_IA";
  o.CaFile = "/etc/ssl/private-ca.pem";
  o.KeepCopies = 30;
  o.KeepLocalCopies = 2;
  o.BandwidthBytesPerSecond = 10'000'000;
  return o;
}

RemoteOptions Sftp() {
  RemoteOptions o;
  o.Kind = RemoteKind::Sftp;
  o.Host = "vault.example.org";
  o.Port = 2222;
  o.User = "backup";
  o.Password = "pässword \"quoted\"";
  o.PrivateKeyFile = "/home/backup/.ssh/id_ed25519";
  o.HostKeySha256 = kFingerprint;
  o.Path = "/srv/offsite/db1";
  o.KeepCopies = 7;
  o.KeepLocalCopies = 0;
  return o;
}

RemoteOptions Rclone() {
  RemoteOptions o;
  o.Kind = RemoteKind::Rclone;
  o.RcloneRemote = "gdrive:";
  o.Path = "Backups/db1";
  o.Direct = true;
  return o;
}

CTaskItem Task(const std::string& key, const RemoteOptions& options) {
  CTaskItem task;
  task.TaskKey = key;
  task.TaskName = "task " + key;
  SetRemoteOptions(task, options);
  return task;
}

class RemoteOptionsFileTest : public test::TaskFileFolder {};

TEST_F(RemoteOptionsFileTest, EachKindSurvivesTheOptionsFileSecretsIncluded) {
  ASSERT_TRUE(WriteTaskFile(taskPath(), {Task("1", S3()), Task("2", Sftp()), Task("3", Rclone()),
                                         Task("4", RemoteOptions())}));
  const std::vector<CTaskItem> loaded = read();
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(RemoteOptionsOf(loaded[0]), S3());
  EXPECT_EQ(RemoteOptionsOf(loaded[1]), Sftp());
  EXPECT_EQ(RemoteOptionsOf(loaded[2]), Rclone());
  EXPECT_TRUE(RemoteOptionsOf(loaded[3]).Empty());
  EXPECT_TRUE(GetTaskSection(loaded[3], kRemoteSection).is_null());
  for (const RemoteOptions& options : {S3(), Sftp(), Rclone()}) {
    EXPECT_EQ(RemoteOptionsProblem(options), "") << RemoteTargetText(options);
  }
}

// The secrets sit in the options file as server passwords sit in the server list: the file
// is the owner's alone, whatever mode the one it replaces had, and it is replaced whole.
TEST_F(RemoteOptionsFileTest, TheFileWithTheSecretsIsOwnerOnlyAndReplacedWhole) {
  ASSERT_TRUE(WriteTaskFile(taskPath(), {Task("1", S3())}));
  ASSERT_EQ(::chmod(optionsPath().c_str(), 0644), 0);
  const std::string before = test::ReadWholeFile(optionsPath());
  ASSERT_NE(before.find(S3().SecretAccessKey), std::string::npos);
  // A second name for the file as it is: a write in place would change it too.
  ASSERT_EQ(::link(optionsPath().c_str(), m_dir.file("before.json").c_str()), 0);

  ASSERT_TRUE(WriteTaskFile(taskPath(), {Task("1", S3()), Task("2", Sftp())}));
  struct stat info {};
  ASSERT_EQ(::stat(optionsPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(test::ReadWholeFile(m_dir.file("before.json")), before);
  EXPECT_NE(test::ReadWholeFile(optionsPath()).find(Sftp().HostKeySha256), std::string::npos);
  // Nothing but the two files and the link: no temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"before.json", "tasks_se.json", "tasks_se.tsk"}));
}

TEST_F(RemoteOptionsFileTest, ADamagedSectionStillLoadsItsTaskAndTheRunIsToldWhy) {
  ASSERT_TRUE(WriteTaskFile(taskPath(), {Task("1", S3()), Task("2", Sftp()), Task("3", Rclone())}));
  json sections = json::object();
  sections["1"] = {{"Remote",
                    {{"Kind", "s3"},
                     {"Bucket", 5},
                     {"Port", "22"},
                     {"KeepCopies", -3.5},
                     {"Direct", "yes"},
                     {"BandwidthBytesPerSecond", -1},
                     {"Endpoint", "https://minio.example"}}}};
  sections["2"] = {{"Remote", {{"Kind", "ftp"}, {"Host", "files.example"}}}};
  sections["3"] = {{"Remote", json::array({1, 2})}};
  ASSERT_TRUE(test::WriteWholeFile(optionsPath(), json{{"Format", 1}, {"Tasks", sections}}.dump()));
  const std::vector<CTaskItem> tasks = read();
  ASSERT_EQ(tasks.size(), 3u);

  const RemoteOptions wrongTypes = RemoteOptionsOf(tasks[0]);
  EXPECT_EQ(wrongTypes.Kind, RemoteKind::S3);
  EXPECT_EQ(wrongTypes.Bucket, "");
  EXPECT_EQ(wrongTypes.Port, 22);
  EXPECT_EQ(wrongTypes.KeepCopies, 0);
  EXPECT_FALSE(wrongTypes.Direct);
  EXPECT_EQ(wrongTypes.BandwidthBytesPerSecond, 0u);
  EXPECT_EQ(RemoteOptionsProblem(wrongTypes),
            "The off-site target's Bucket must be given for Kind \"s3\"");

  // A kind this program does not know is not "no target": the run says what is wrong.
  const RemoteOptions unknown = RemoteOptionsOf(tasks[1]);
  EXPECT_FALSE(unknown.Empty());
  EXPECT_EQ(RemoteOptionsProblem(unknown),
            "The off-site target's Kind must be \"s3\", \"sftp\" or \"rclone\", not \"ftp\"");
  // Written back, it keeps what the user wrote.
  EXPECT_EQ(RemoteOptionsToJson(unknown, true), (json{{"Kind", "ftp"}, {"Host", "files.example"}}));

  EXPECT_TRUE(RemoteOptionsOf(tasks[2]).Empty());
  EXPECT_EQ(RemoteOptionsProblem(RemoteOptionsFromJson(json{{"Bucket", "b"}})),
            "The off-site target's Kind must be given: \"s3\", \"sftp\" or \"rclone\"");
  // Numbers beyond a field's range are no value rather than one wrapped around.
  const RemoteOptions wrapped =
      RemoteOptionsFromJson(json{{"Kind", "sftp"}, {"Port", 4294967376u}, {"KeepCopies", -1}});
  EXPECT_EQ(wrapped.Port, 22);
  EXPECT_EQ(wrapped.KeepCopies, -1);
  EXPECT_EQ(RemoteOptionsProblem(wrapped),
            "The off-site target's Host must be given for Kind \"sftp\"");
}

TEST(RemoteOptionsTest, APrefixIsAFolderAndOnlyTheKindsKeysAreWritten) {
  RemoteOptions s3 = S3();
  s3.Prefix = "db1/nightly";
  s3.Host = "left.over";  // typed before the kind was changed
  s3.Password = "old sftp password";
  const json written = RemoteOptionsToJson(s3, true);
  EXPECT_EQ(written["Prefix"], "db1/nightly/");
  EXPECT_FALSE(written.contains("Host"));
  EXPECT_FALSE(written.contains("Password"));
  EXPECT_FALSE(written.contains("Port"));
  EXPECT_EQ(RemoteOptionsFromJson(written), S3());
  EXPECT_EQ(RemoteOptionsFromJson(json{{"Kind", "s3"}, {"Prefix", "a/b"}}).Prefix, "a/b/");

  const json withoutSecrets = RemoteOptionsToJson(S3(), false);
  EXPECT_FALSE(withoutSecrets.contains("SecretAccessKey"));
  EXPECT_EQ(withoutSecrets["AccessKeyId"], S3().AccessKeyId);
  EXPECT_FALSE(RemoteOptionsToJson(Sftp(), false).contains("Password"));
  EXPECT_EQ(RemoteOptionsToJson(Sftp(), true)["Password"], Sftp().Password);
  EXPECT_FALSE(RemoteOptionsToJson(Rclone(), true).contains("Port"));
}

struct Refusal {
  const char* what;
  std::function<RemoteOptions()> options;
  const char* key;
  const char* message;
};

// The options `base` gives, changed by `change`.
template <class Change>
std::function<RemoteOptions()> Changed(RemoteOptions (*base)(), Change change) {
  return [base, change] {
    RemoteOptions o = base();
    change(o);
    return o;
  };
}

TEST(RemoteOptionsTest, EveryValueAStoreCouldNotUseIsRefusedByItsKey) {
  const std::string buckets =
      "must be 3 to 63 lower-case letters, digits, \".\" and \"-\", "
      "starting and ending with a letter or digit";
  const std::string fingerprint =
      "must be \"SHA256:\" and 43 letters, digits, \"+\" or \"/\" (no \"=\"), as `ssh-keygen "
      "-lf` prints the host's key";
  const Refusal cases[] = {
      {"endpoint without scheme", Changed(S3, [](auto& o) { o.Endpoint = "s3.example.org"; }),
       "Endpoint", "must start with \"https://\" or \"http://\""},
      {"ftp endpoint", Changed(S3, [](auto& o) { o.Endpoint = "ftp://s3.example.org"; }),
       "Endpoint", "must start with \"https://\" or \"http://\""},
      {"endpoint without host", Changed(S3, [](auto& o) { o.Endpoint = "https:///x"; }), "Endpoint",
       "must be a URL: \"https://\" and the server's name, without spaces"},
      {"credentials in the endpoint",
       Changed(S3, [](auto& o) { o.Endpoint = "https://k:s@minio.example"; }), "Endpoint",
       "must not hold a user or password: give them as AccessKeyId and SecretAccessKey"},
      {"endpoint query", Changed(S3, [](auto& o) { o.Endpoint = "https://minio.example/?x=1"; }),
       "Endpoint", "must not hold a query (\"?\") or fragment (\"#\")"},
      {"region with a space", Changed(S3, [](auto& o) { o.Region = "eu central"; }), "Region",
       "must be a region's name, such as \"eu-central-1\""},
      {"no bucket", Changed(S3, [](auto& o) { o.Bucket.clear(); }), "Bucket",
       "must be given for Kind \"s3\""},
      {"short bucket", Changed(S3, [](auto& o) { o.Bucket = "ab"; }), "Bucket", buckets.c_str()},
      {"long bucket", Changed(S3, [](auto& o) { o.Bucket = std::string(64, 'a'); }), "Bucket",
       buckets.c_str()},
      {"bucket ending in -", Changed(S3, [](auto& o) { o.Bucket = "backups-"; }), "Bucket",
       buckets.c_str()},
      {"bucket with a slash", Changed(S3, [](auto& o) { o.Bucket = "acme/backups"; }), "Bucket",
       buckets.c_str()},
      {"capitals without path style", Changed(S3, [](auto& o) { o.Bucket = "Acme_Backups"; }),
       "Bucket",
       "holds capitals or \"_\", which only path-style addressing reaches: set PathStyle to true"},
      {"double dot",
       Changed(S3,
               [](auto& o) {
                 o.Bucket = "acme..backups";
                 o.PathStyle = true;
               }),
       "Bucket", "must not hold \"..\""},
      {"an address",
       Changed(S3,
               [](auto& o) {
                 o.Bucket = "192.168.1.10";
                 o.PathStyle = true;
               }),
       "Bucket", "must not read as an IP address"},
      {"dots over https", Changed(S3, [](auto& o) { o.Bucket = "backups.acme.com"; }), "Bucket",
       "holds \".\", so its virtual-host name fails the endpoint's TLS certificate: set "
       "PathStyle to true"},
      {"prefix from the root", Changed(S3, [](auto& o) { o.Prefix = "/db1/"; }), "Prefix",
       "must not start with \"/\": object names have no leading \"/\""},
      {"empty folder in the prefix", Changed(S3, [](auto& o) { o.Prefix = "db1//nightly/"; }),
       "Prefix", "must not hold an empty folder name (\"//\")"},
      {"prefix going up", Changed(S3, [](auto& o) { o.Prefix = "db1/../db2"; }), "Prefix",
       "must not hold \".\" or \"..\" as a folder name"},
      {"prefix with a backslash", Changed(S3, [](auto& o) { o.Prefix = "db1\\x/"; }), "Prefix",
       "must not hold control characters or \"\\\""},
      {"secret without key id", Changed(S3, [](auto& o) { o.AccessKeyId.clear(); }), "AccessKeyId",
       "must be given with SecretAccessKey"},
      {"key id without secret", Changed(S3, [](auto& o) { o.SecretAccessKey.clear(); }),
       "SecretAccessKey", "must be given with AccessKeyId"},
      {"key id with a line break", Changed(S3, [](auto& o) { o.AccessKeyId = "AKIA\nX"; }),
       "AccessKeyId", "must not hold spaces or control characters"},
      {"storage class in lower case", Changed(S3, [](auto& o) { o.StorageClass = "standard"; }),
       "StorageClass", "must be a storage class name in capitals, such as \"STANDARD_IA\""},
      {"an archive class", Changed(S3, [](auto& o) { o.StorageClass = "DEEP_ARCHIVE"; }),
       "StorageClass",
       "must not be DEEP_ARCHIVE: its objects cannot be read back without a restore request, so "
       "the copies could be neither listed nor restored (GLACIER_IR can)"},
      {"relative CA file", Changed(S3, [](auto& o) { o.CaFile = "ca.pem"; }), "CaFile",
       "must be a full path starting with /"},
      {"no host", Changed(Sftp, [](auto& o) { o.Host.clear(); }), "Host",
       "must be given for Kind \"sftp\""},
      {"user in the host", Changed(Sftp, [](auto& o) { o.Host = "backup@vault.example.org"; }),
       "Host", "must be the host alone: give the user as User"},
      {"a URL as host", Changed(Sftp, [](auto& o) { o.Host = "sftp://vault"; }), "Host",
       "must be a host name or address, without spaces or \"/\""},
      {"port 0", Changed(Sftp, [](auto& o) { o.Port = 0; }), "Port",
       "must be a whole number from 1 to 65535"},
      {"port 65536", Changed(Sftp, [](auto& o) { o.Port = 65536; }), "Port",
       "must be a whole number from 1 to 65535"},
      {"user with a line break", Changed(Sftp, [](auto& o) { o.User = "a\nb"; }), "User",
       "must not hold control characters"},
      {"relative key file", Changed(Sftp, [](auto& o) { o.PrivateKeyFile = "~/.ssh/id_ed25519"; }),
       "PrivateKeyFile", "must be a full path starting with /"},
      {"fingerprint without its tag",
       Changed(Sftp, [](auto& o) { o.HostKeySha256 = std::string(kFingerprint).substr(7); }),
       "HostKeySha256", fingerprint.c_str()},
      {"fingerprint with padding", Changed(Sftp, [](auto& o) { o.HostKeySha256 += "="; }),
       "HostKeySha256", fingerprint.c_str()},
      {"ssh-keygen's whole line",
       Changed(Sftp,
               [](auto& o) { o.HostKeySha256 = "256 " + o.HostKeySha256 + " vault (ED25519)"; }),
       "HostKeySha256", fingerprint.c_str()},
      {"an MD5 fingerprint",
       Changed(Sftp,
               [](auto& o) {
                 o.HostKeySha256 = "MD5:16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48";
               }),
       "HostKeySha256", fingerprint.c_str()},
      {"a character short",
       Changed(Sftp, [](auto& o) { o.HostKeySha256 = std::string(kFingerprint).substr(0, 49); }),
       "HostKeySha256", fingerprint.c_str()},
      {"a last character no digest ends in",
       Changed(Sftp, [](auto& o) { o.HostKeySha256.back() = '1'; }), "HostKeySha256",
       fingerprint.c_str()},
      {"no remote", Changed(Rclone, [](auto& o) { o.RcloneRemote.clear(); }), "RcloneRemote",
       "must be given for Kind \"rclone\": the remote's name as `rclone config` shows it"},
      {"an option as remote", Changed(Rclone, [](auto& o) { o.RcloneRemote = "--config=/tmp/x"; }),
       "RcloneRemote", "must not start with \"-\""},
      {"a path in the remote", Changed(Rclone, [](auto& o) { o.RcloneRemote = "gdrive:Backups"; }),
       "RcloneRemote",
       "must be the remote's name alone (\"gdrive\" or \"gdrive:\"): give the folder as Path"},
      {"an unfinished backend", Changed(Rclone, [](auto& o) { o.RcloneRemote = ":local"; }),
       "RcloneRemote",
       "must be a backend between colons, such as \":local:\", when it starts with \":\""},
      {"a remote with a slash", Changed(Rclone, [](auto& o) { o.RcloneRemote = "g/drive"; }),
       "RcloneRemote",
       "must be a remote's name as `rclone config` shows it: letters, digits, \"_\", \"-\", \".\", "
       "\"+\", \"@\" and inner spaces"},
      {"a path with a line break", Changed(Rclone, [](auto& o) { o.Path = "a\nb"; }), "Path",
       "must not hold control characters"},
      {"negative copies", Changed(Sftp, [](auto& o) { o.KeepCopies = -1; }), "KeepCopies",
       "must be 0 (every copy) or more"},
      {"local copies below -1", Changed(Sftp, [](auto& o) { o.KeepLocalCopies = -2; }),
       "KeepLocalCopies", "must be -1 (the task's own rule), 0 or more"},
      {"local copies of a direct copy", Changed(Rclone, [](auto& o) { o.KeepLocalCopies = 3; }),
       "KeepLocalCopies", "must be left out with Direct: a direct copy makes no local files"},
  };
  for (const Refusal& refusal : cases) {
    SCOPED_TRACE(refusal.what);
    const RemoteOptions options = refusal.options();
    const std::vector<RemoteOptionsFault> faults = RemoteOptionsFaults(options);
    ASSERT_EQ(faults.size(), 1u) << RemoteOptionsProblem(options);
    EXPECT_EQ(faults[0].Key, refusal.key);
    EXPECT_EQ(faults[0].Message, refusal.message);
    EXPECT_EQ(RemoteOptionsProblem(options),
              std::string("The off-site target's ") + refusal.key + " " + refusal.message);
  }
}

TEST(RemoteOptionsTest, TheLeastEachKindNeedsAndItsLegitimateVariantsPass) {
  std::vector<RemoteOptions> fine;
  RemoteOptions s3;
  s3.Kind = RemoteKind::S3;
  s3.Endpoint = "http://127.0.0.1:9000";
  s3.Bucket = "backups.db1";  // dots are fine without TLS
  fine.push_back(s3);
  s3.Endpoint = "https://minio.example/s3/";  // behind a proxy's path
  s3.PathStyle = true;
  s3.Bucket = "Legacy_Bucket";
  s3.StorageClass = "GLACIER_IR";
  fine.push_back(s3);
  RemoteOptions aws;  // no Endpoint: AWS itself, in the Region's endpoint
  aws.Kind = RemoteKind::S3;
  aws.Region = "eu-west-1";
  aws.Bucket = "acme-backups";
  fine.push_back(aws);
  RemoteOptions sftp;
  sftp.Kind = RemoteKind::Sftp;
  sftp.Host = "::1";  // an IPv6 address
  sftp.Port = 65535;
  fine.push_back(sftp);
  RemoteOptions rclone;
  rclone.Kind = RemoteKind::Rclone;
  for (const char* remote : {"gdrive", "my drive:", ":local:", "team.b2+eu@x"}) {
    rclone.RcloneRemote = remote;
    fine.push_back(rclone);
  }
  rclone.Direct = true;
  rclone.KeepLocalCopies = -1;
  fine.push_back(rclone);
  for (const RemoteOptions& options : fine) {
    EXPECT_EQ(RemoteOptionsProblem(options), "") << RemoteTargetText(options);
  }
  // An export without the secret is complete as an import sees it.
  RemoteOptions exported = S3();
  exported.SecretAccessKey.clear();
  EXPECT_TRUE(RemoteOptionsFaults(exported, false).empty());
  EXPECT_FALSE(RemoteOptionsFaults(exported, true).empty());
}

// The section of `doc` from the line "## `title`" to the next line starting with "## ".
std::string DocSection(const std::string& doc, const std::string& title) {
  const std::size_t start = doc.find("\n## " + title + "\n");
  if (start == std::string::npos) return {};
  const std::size_t end = doc.find("\n## ", start + 1);
  return doc.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Each example reads without a problem and is exactly what the program writes for it; the
// key table names every key the program writes, with the kinds it belongs to.
TEST(RemoteOptionsTest, TheDocumentedExamplesAndKeysAreTheProgramsOwn) {
  const std::string doc =
      test::ReadWholeFile(std::string(BREVANTO_DOCS_DIR) + "/formats/remote.md");
  const std::string examples = DocSection(doc, "Examples");
  std::set<RemoteKind> kinds;
  for (std::size_t at = 0; (at = examples.find("```json\n", at)) != std::string::npos;) {
    const std::size_t end = examples.find("```", at + 8);
    const json example = json::parse(examples.substr(at + 8, end - at - 8));
    const RemoteOptions options = RemoteOptionsFromJson(example);
    EXPECT_EQ(RemoteOptionsProblem(options), "") << example;
    EXPECT_EQ(RemoteOptionsToJson(options, true), example);
    kinds.insert(options.Kind);
    at = end + 3;
  }
  EXPECT_EQ(kinds, (std::set<RemoteKind>{RemoteKind::S3, RemoteKind::Sftp, RemoteKind::Rclone}));

  const std::string table = DocSection(doc, "Keys");
  std::set<std::string> documented;
  for (std::size_t at = 0; (at = table.find("\n| ", at)) != std::string::npos;) {
    const std::size_t line = at + 3;
    at = table.find('\n', line);
    const std::string row = table.substr(line, at - line);
    const std::string key = row.substr(0, row.find(' '));
    if (key == "Key" || key.starts_with("-")) continue;
    const std::size_t cell = row.find("| ") + 2;
    const std::string kindsCell = row.substr(cell, row.find(" |", cell) - cell);
    documented.insert(key);
    for (const RemoteKind kind : {RemoteKind::S3, RemoteKind::Sftp, RemoteKind::Rclone}) {
      const bool listed =
          kindsCell == "all" ||
          (kindsCell + ",").find(std::string(RemoteKindName(kind)) + ",") != std::string::npos;
      EXPECT_EQ(RemoteKeyAppliesTo(kind, key), listed) << key << " " << RemoteKindName(kind);
    }
  }
  RemoteOptions s3 = S3();
  s3.PathStyle = true;
  RemoteOptions rclone = Rclone();
  rclone.KeepCopies = 3;
  rclone.BandwidthBytesPerSecond = 1;
  for (const RemoteOptions& options : {s3, Sftp(), rclone}) {
    const json written = RemoteOptionsToJson(options, true);
    for (const auto& [key, value] : written.items()) EXPECT_TRUE(documented.contains(key)) << key;
  }
  EXPECT_EQ(documented.size(), 22u);
}

}  // namespace
}  // namespace brevanto
