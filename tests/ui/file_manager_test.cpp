// Showing an entry in the file manager, against a stand-in file manager on a
// private session bus that this program starts before the application
// object first looks for a bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Cp936.h"
#include "results/ResultRows.h"
#include "results/ui/FileManager.h"
#include "support/TempTree.h"
#include "support/ui/Dialogs.h"

using testing_support::TempTree;
using testing_support::WaitUntil;

namespace {

// ---- The private session bus ----

class PrivateBus {
 public:
  // Writes a configuration, runs dbus-daemon as a child and blocks until it prints its address on
  // the pipe. False means that the pipe or the fork failed, or that the child ended without
  // printing one.
  bool Start() {
    const std::string config = dir_.path("session.conf");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child can read it.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:tmpdir="
        << dir_.root()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    // In the child, the death signal ends the daemon even if this program dies without running the
    // destructor. Standard output becomes the pipe, where --print-address writes.
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      // --nofork keeps the daemon in the process that pid_ names; otherwise the destructor would
      // signal and wait for the wrong one.
      const std::string configArg = "--config-file=" + config;
      ::execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--print-address", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // With the parent's copy of the write end closed, a child that exits early gives end of file
    // here instead of a read that never returns. If exec fails, address_ stays empty.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    return !address_.empty();
  }
  // The check keeps out -1, which kill() takes as every process it may signal. Members are
  // destroyed after this body, so the directory outlives the daemon.
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  TempTree dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// Set by main, which owns the bus. It stays null when tests are only listed, as no test body runs
// then.
PrivateBus* g_bus = nullptr;

// ---- The stand-in file manager ----

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kObject = QStringLiteral("/org/freedesktop/FileManager1");

class FakeFileManager : public QDBusVirtualObject {
 public:
  explicit FakeFileManager(bool fail) : fail_(fail) {}

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
        "<arg name=\"uris\" type=\"as\" direction=\"in\"/><arg name=\"startupId\" type=\"s\" "
        "direction=\"in\"/>"
        "</method></interface>");
  }
  // Records the message before answering, so a caller that has its reply can already find the call
  // in calls(). Returning true marks the message as handled, also when the answer is an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(message);
    }
    connection.send(fail_ ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                     QStringLiteral("cannot show"))
                          : message.createReply());
    return true;
  }
  // Returns a copy, so the caller can index it without the lock while more calls arrive.
  std::vector<QDBusMessage> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  bool fail_;
  mutable std::mutex mutex_;
  std::vector<QDBusMessage> calls_;
};

// Registers a stand-in under the file manager's name on a connection of its
// own, so that calls travel through the bus.
class FileManagerOnBus {
 public:
  // The connection name is fixed and process-wide, so only one instance may exist at a time. The
  // object is registered before the service name: whoever sees the name finds the object behind
  // it.
  explicit FileManagerOnBus(bool fail = false)
      : fake_(fail),
        connection_(QDBusConnection::connectToBus(QString::fromStdString(g_bus->address()), name())) {
    registered_ = connection_.isConnected() && connection_.registerVirtualObject(kObject, &fake_) &&
                  connection_.registerService(kService);
  }
  // Gives the service name back, since the test without a file manager needs it to have no owner.
  ~FileManagerOnBus() {
    connection_.unregisterService(kService);
    connection_.unregisterObject(kObject);
    QDBusConnection::disconnectFromBus(name());
  }
  bool registered() const { return registered_; }
  std::vector<QDBusMessage> calls() const { return fake_.calls(); }

 private:
  static QString name() { return QStringLiteral("fake-file-manager"); }
  FakeFileManager fake_;
  QDBusConnection connection_;
  bool registered_ = false;
};

// Records what the fallback was asked to open.
struct Opened {
  std::vector<QUrl> urls;
  // The callback holds a pointer to this object, which must therefore stay in place for as long as
  // the callback may run.
  results::FolderOpener opener() {
    return [this](const QUrl& u) { urls.push_back(u); };
  }
};

// The bytes a file URI stands for.
std::string PathOf(const QString& uri) {
  EXPECT_TRUE(uri.startsWith(QStringLiteral("file://"))) << uri.toStdString();
  return QByteArray::fromPercentEncoding(uri.mid(7).toLatin1()).toStdString();
}
std::string PathOf(const QUrl& url) {
  EXPECT_EQ(url.scheme(), QStringLiteral("file"));
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// ---- Tests ----

TEST(FileManager, UriOfAnExactPath) {
  struct Case {
    std::string path;
    const char* uri;
  };
  // Letters, digits, "-", ".", "_", "~" and the slash stay as they are; other bytes are escaped
  // one by one. A comma becomes %2C, and 中 becomes three escapes for its three UTF-8 bytes.
  const Case cases[] = {
      {"/tmp/a b,c.txt", "file:///tmp/a%20b%2Cc.txt"},
      {"/tmp/it's \"q\"", "file:///tmp/it%27s%20%22q%22"},
      {"/tmp/中文", "file:///tmp/%E4%B8%AD%E6%96%87"},
      {"/tmp/a\xFF.txt", "file:///tmp/a%FF.txt"},
      {"/tmp/Az09-._~", "file:///tmp/Az09-._~"},
      {"/tmp/%#?&;=+@[]\\", "file:///tmp/%25%23%3F%26%3B%3D%2B%40%5B%5D%5C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(results::FileUri(c.path).toStdString(), c.uri);
    EXPECT_EQ(PathOf(results::FileUri(c.path)), c.path);
  }
}

class ShowInFileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running.
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no private session bus";
  }
  TempTree tree;
  Opened opened;
};

TEST_F(ShowInFileManager, FileManagerGetsTheExactEntry) {
  FileManagerOnBus fileManager;
  ASSERT_TRUE(fileManager.registered());
  // The last name is split into two literals because "b" is a hex digit and would otherwise be
  // read as part of the \xFF escape.
  const std::string names[] = {"two words.txt", "a,b,c.txt", "it's \"quoted\".txt", "中文 名字.txt",
                               "bad\xFF"
                               "byte.txt"};
  for (const std::string& name : names) tree.file("in it/" + name);

  // Counts the calls already checked. Each call is awaited before the next entry is shown, so the
  // call at this index belongs to the current name.
  std::size_t seen = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = tree.folder("in it") + name;
    results::ShowInFileManager(path, opened.opener());
    ASSERT_TRUE(WaitUntil([&] { return fileManager.calls().size() > seen; }, 10000));
    const QDBusMessage call = fileManager.calls()[seen++];
    EXPECT_EQ(call.interface(), kService);
    EXPECT_EQ(call.path(), kObject);
    EXPECT_EQ(call.member(), QStringLiteral("ShowItems"));
    // "as" is the array of URIs and the final "s" is the start-up id.
    EXPECT_EQ(call.signature(), QStringLiteral("ass"));
    ASSERT_EQ(call.arguments().size(), 2);
    const QStringList uris = call.arguments()[0].toStringList();
    ASSERT_EQ(uris.size(), 1);
    EXPECT_EQ(uris[0], results::FileUri(path));
    EXPECT_EQ(PathOf(uris[0]), path);
    EXPECT_EQ(call.arguments()[1].toString(), QString()) << "no start-up id";
  }
  // Gives a late fallback the chance to run before the check that it did not.
  QCoreApplication::processEvents();
  EXPECT_TRUE(opened.urls.empty()) << "the file manager answered";
}

// A row stands for its entry exactly, also when the name cannot be shown
// exactly; an edited name without an on-disk form shows nothing.
TEST_F(ShowInFileManager, RowsShowTheirOwnEntry) {
  FileManagerOnBus fileManager;
  ASSERT_TRUE(fileManager.registered());
  // This character has no CP936 form, so the row's text becomes the same as that of the real
  // "a?.txt". Only the stored disk name tells the two rows apart.
  const std::string smiley = "a\xF0\x9F\x98\x80.txt";
  tree.file(smiley);
  tree.file("a?.txt");
  results::RowStore rows;
  results::RowBatch batch;
  const results::FolderRef folder = results::MakeFolder(tree.folder(), cp936::FromDisk(tree.folder()).text);
  for (const std::string& name : {smiley, std::string("a?.txt"), std::string("edited.txt")}) {
    const cp936::Lossy l = cp936::FromDisk(name);
    batch.Add(folder, l.text, name, l.exact, false);
  }
  rows.Append(batch);
  ASSERT_EQ(rows.Name(0), rows.Name(1));
  // 0x81 is a CP936 lead byte with no trail byte after it, so the new name cannot be converted.
  ASSERT_TRUE(rows.SetName(2, "x\x81"));

  results::ShowRowInFileManager(rows, 0, opened.opener());
  // Row 2 goes between the two valid rows, so a call made for it would upset the count or the
  // order checked below.
  results::ShowRowInFileManager(rows, 2, opened.opener());
  results::ShowRowInFileManager(rows, 1, opened.opener());
  ASSERT_TRUE(WaitUntil([&] { return fileManager.calls().size() >= 2; }, 10000));
  QCoreApplication::processEvents();
  const std::vector<QDBusMessage> calls = fileManager.calls();
  ASSERT_EQ(calls.size(), 2u);
  // value(0) gives an empty string for an empty list, so a malformed call fails the comparison
  // instead of indexing out of range.
  EXPECT_EQ(PathOf(calls[0].arguments()[0].toStringList().value(0)), tree.folder() + smiley);
  EXPECT_EQ(PathOf(calls[1].arguments()[0].toStringList().value(0)), tree.folder() + "a?.txt");
  EXPECT_TRUE(opened.urls.empty());
}

TEST_F(ShowInFileManager, WithoutAFileManagerTheFolderOpens) {
  tree.file("a, \"b\" 中\xFF/x y.txt");
  // The folder path ends in a slash, and the opened URL is expected to keep it.
  const std::string folder = tree.folder("a, \"b\" 中\xFF");
  results::ShowInFileManager(folder + "x y.txt", opened.opener());
  ASSERT_TRUE(WaitUntil([&] { return !opened.urls.empty(); }, 10000));
  ASSERT_EQ(opened.urls.size(), 1u);
  EXPECT_EQ(PathOf(opened.urls[0]), folder);
}

TEST_F(ShowInFileManager, WhenTheFileManagerFailsTheFolderOpens) {
  FileManagerOnBus fileManager(/*fail=*/true);
  ASSERT_TRUE(fileManager.registered());
  tree.file("sub/it's.txt");
  results::ShowInFileManager(tree.folder("sub") + "it's.txt", opened.opener());
  ASSERT_TRUE(WaitUntil([&] { return !opened.urls.empty(); }, 10000));
  // One recorded call shows that the file manager was asked first and not asked again after its
  // error.
  EXPECT_EQ(fileManager.calls().size(), 1u);
  ASSERT_EQ(opened.urls.size(), 1u);
  EXPECT_EQ(PathOf(opened.urls[0]), tree.folder("sub"));
}

}  // namespace

// The bus must be in place before the application object exists: the
// session bus connection reads its address once.
int main(int argc, char** argv) {
  // A platform chosen by the caller is kept; otherwise the tests need no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  // Declared outside the application's scope, so the daemon is stopped only after the application
  // object is gone.
  std::optional<PrivateBus> bus;
  // Listing the tests needs no bus, so it also works where dbus-daemon is not installed.
  if (!::testing::GTEST_FLAG(list_tests)) {
    bus.emplace();
    if (!bus->Start()) {
      std::fprintf(stderr, "cannot start a private session bus (dbus-daemon)\n");
      return 1;
    }
    // The address replaces one inherited from the environment, which keeps the calls away from the
    // user's own session bus.
    g_bus = &*bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  }
  int result;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
