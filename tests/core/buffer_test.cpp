#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exceptions.h"
#include "core/text_buffer.h"
#include "tests/support/support.h"

using namespace repl;

namespace {

// ---------------------------------------------------------------------------------------------------------------
// TTextBuffer

TEST(TextBuffer, CapacityGrowsToTheNextMultipleOf1024) {
  struct Case {
    uint64_t length;
    uint64_t capacity;
  } cases[] = {{0, 1024}, {1, 1024}, {1023, 1024}, {1024, 2048}, {2047, 2048}, {2048, 3072}, {5000, 5120}};
  for (const Case& c : cases) {
    std::string text(c.length, 'q');
    TTextBuffer b(text.c_str());
    EXPECT_EQ(b.Capacity(), c.capacity) << c.length;
    EXPECT_EQ(b.Length(), c.length);
    EXPECT_EQ(std::string(b.Data()), text);
  }
}

TEST(TextBuffer, OneMoreCharacterPast1023GrowsTo2048NotByDoubling) {
  TTextBuffer b(std::string(1023, 'a').c_str());
  EXPECT_EQ(b.Capacity(), 1024u);
  char* end = b.AppendChar('b');
  EXPECT_EQ(b.Capacity(), 2048u);
  EXPECT_EQ(b.Length(), 1024u);
  EXPECT_EQ(end, b.Data() + 1024);
  EXPECT_EQ(*end, '\0');
  b.Append(std::string(1024, 'c'));
  EXPECT_EQ(b.Capacity(), 3072u);  // linear steps, not 4,096
}

TEST(TextBuffer, EmptyBufferHasNoArea) {
  TTextBuffer b;
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_EQ(b.Capacity(), 0u);
  EXPECT_EQ(b.Detach(), "");
  TTextBuffer copy(b);
  EXPECT_EQ(copy.Data(), nullptr);
}

TEST(TextBuffer, DropLastOnEmptyStaysEmpty) {
  TTextBuffer never_stored;
  never_stored.DropLast();
  EXPECT_EQ(never_stored.Length(), 0u);
  EXPECT_EQ(never_stored.Data(), nullptr);

  TTextBuffer b("a,");
  b.DropLast();
  EXPECT_STREQ(b.Data(), "a");
  b.DropLast();
  b.DropLast();
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_STREQ(b.Data(), "");
}

TEST(TextBuffer, BuildsAnSqlText) {
  TTextBuffer b;
  b.Assign("SELECT ");
  for (const char* column : {"A", "B", "C"}) {
    b.Append(column);
    b.AppendChar(',');
  }
  b.DropLast();
  b.Append(" FROM T WHERE ID=", 17);
  b.AppendInt(-2147483647 - 1);
  EXPECT_STREQ(b.Data(), "SELECT A,B,C FROM T WHERE ID=-2147483648");
  EXPECT_EQ(b.Length(), strlen(b.Data()));

  std::string detached = b.Detach();
  EXPECT_EQ(detached, b.Data());  // the buffer keeps its own text
  b.Assign("x");
  EXPECT_STREQ(b.Data(), "x");
  EXPECT_EQ(b.Capacity(), 1024u);  // assigning shorter text keeps the area
}

TEST(TextBuffer, AssignCopiesExactBytesAndTerminates) {
  TTextBuffer b("previous longer text");
  b.Assign("abc\0def", 7);
  EXPECT_EQ(b.Length(), 7u);
  EXPECT_EQ(std::string(b.Data(), 7), std::string("abc\0def", 7));
  EXPECT_EQ(b.Data()[7], '\0');
}

TEST(TextBuffer, AppendingItsOwnTextWhileGrowingIsSafe) {
  // The source lies in the area that Reserve replaces: the copy must come from the new area.
  TTextBuffer b(std::string(1000, 'x').c_str());
  b.Append(b.Data(), b.Length());
  EXPECT_EQ(b.Length(), 2000u);
  EXPECT_EQ(b.Detach(), std::string(2000, 'x'));
  b.Assign(b.Data() + 1990);
  EXPECT_STREQ(b.Data(), "xxxxxxxxxx");
}

TEST(TextBuffer, CopiesAreIndependent) {
  TTextBuffer a("one");
  TTextBuffer b(a);
  b.Append(" two");
  EXPECT_STREQ(a.Data(), "one");
  EXPECT_STREQ(b.Data(), "one two");
  a = b;
  EXPECT_STREQ(a.Data(), "one two");
  EXPECT_NE(a.Data(), b.Data());
  TTextBuffer moved(std::move(a));
  EXPECT_STREQ(moved.Data(), "one two");
}

// ---------------------------------------------------------------------------------------------------------------
// TBufferPool

// Owners of pool buffers: any distinct addresses (statements, in the drivers).
int a_owner, b_owner, c_owner, d_owner;

TEST(BufferPool, TooSmallSharedBufferGivesPrivateBufferThenGrows) {
  TBufferPool pool;
  char* first = pool.Get(&a_owner, 100);
  EXPECT_EQ(pool.SharedSize(), 4096u);
  EXPECT_EQ(first, pool.SharedBuffer());
  EXPECT_EQ(pool.UseCount(), 1);

  char* second = pool.Get(&b_owner, 5000);
  EXPECT_NE(second, first);
  EXPECT_EQ(pool.PrivateCount(), 1u);
  EXPECT_EQ(pool.UseCount(), 1);
  EXPECT_EQ(pool.WantedCapacity(), 8192u);
  memset(second, 0x5A, 5000);  // exactly 5,000 bytes belong to the caller (ASan checks the bound)

  pool.Release(&a_owner, first);
  EXPECT_EQ(pool.SharedBuffer(), nullptr);
  EXPECT_EQ(pool.SharedSize(), 0u);
  pool.Release(&b_owner, second);
  EXPECT_EQ(pool.PrivateCount(), 0u);

  char* third = pool.Get(&c_owner, 100);
  EXPECT_EQ(third, pool.SharedBuffer());
  EXPECT_EQ(pool.SharedSize(), 8192u);
  memset(third, 0, 8192);
  pool.Release(&c_owner, third);
}

TEST(BufferPool, UsersShareOneBuffer) {
  TBufferPool pool;
  std::vector<char*> taken;
  int* owners[] = {&a_owner, &b_owner, &c_owner, &d_owner};
  uint64_t sizes[] = {10u, 4096u, 1u, 0u};
  for (int i = 0; i < 4; ++i) taken.push_back(pool.Get(owners[i], sizes[i]));
  for (char* p : taken) EXPECT_EQ(p, taken[0]);
  EXPECT_EQ(pool.UseCount(), 4);
  for (int i = 0; i < 4; ++i) pool.Release(owners[i], taken[i]);
  EXPECT_EQ(pool.UseCount(), 0);
  EXPECT_EQ(pool.SharedBuffer(), nullptr);
}

TEST(BufferPool, ReleasingMoreOftenThanTakenFreesOnce) {
  // Under ASan a second free of the shared buffer would abort this test.
  TBufferPool pool;
  char* p = pool.Get(&a_owner, 100);
  pool.Release(&a_owner, p);
  pool.Release(&a_owner, p);
  pool.Release(&a_owner, nullptr);
  EXPECT_EQ(pool.SharedBuffer(), nullptr);
  EXPECT_EQ(pool.SharedSize(), 0u);
  EXPECT_EQ(pool.UseCount(), 0);
  EXPECT_EQ(pool.PrivateCount(), 0u);
  EXPECT_EQ(pool.WantedCapacity(), 4096u);  // the next shared buffer still gets the largest size seen

  char* again = pool.Get(&a_owner, 10);
  EXPECT_EQ(pool.UseCount(), 1);
  pool.Release(&a_owner, again);
}

// The measured fault: a statement that releases once too often, after the allocator has handed the freed
// shared buffer's memory out again as the next shared buffer, must not free it under the statement now using it.
// Also a buffer released by an owner that never took it, and a private buffer released twice.
TEST(BufferPool, AnExtraReleaseNeverFreesAnotherOwnersBuffer) {
  TBufferPool pool;
  char* a = pool.Get(&a_owner, 100);
  pool.Release(&a_owner, a);
  // Whatever address the next shared buffer gets, the stale release below names the same address as B's
  // buffer when the allocator reuses the memory; the pool must tell the owners apart either way.
  char* b = pool.Get(&b_owner, 100);
  pool.Release(&a_owner, b);  // A holds nothing any more: this must not count B's use down
  EXPECT_EQ(pool.UseCount(), 1);
  EXPECT_EQ(pool.SharedBuffer(), b);
  pool.Release(&c_owner, b);  // C never took it
  EXPECT_EQ(pool.UseCount(), 1);
  memset(b, 0x11, 100);  // still B's (ASan would report a use after free)

  char* big = pool.Get(&c_owner, 10000);  // too large for the shared buffer: private
  EXPECT_EQ(pool.PrivateCount(), 1u);
  pool.Release(&c_owner, big);
  pool.Release(&c_owner, big);
  EXPECT_EQ(pool.PrivateCount(), 0u);
  pool.Release(&b_owner, b);
  EXPECT_EQ(pool.UseCount(), 0);
  EXPECT_EQ(pool.SharedBuffer(), nullptr);
}

TEST(BufferPool, ProcessPoolsAreDistinctAndLasting) {
  TBufferPool* pools[] = {&KeyPool(), &RowPool(), &ParameterPool()};
  EXPECT_NE(pools[0], pools[1]);
  EXPECT_NE(pools[1], pools[2]);
  EXPECT_NE(pools[0], pools[2]);
  EXPECT_EQ(&KeyPool(), pools[0]);
  char* p = ParameterPool().Get(&a_owner, 64);
  EXPECT_EQ(ParameterPool().Get(&b_owner, 32), p);
  ParameterPool().Release(&a_owner, p);
  ParameterPool().Release(&b_owner, p);
  EXPECT_EQ(ParameterPool().UseCount(), 0);
}

// ---------------------------------------------------------------------------------------------------------------
// TTempFile

// The targets of this process's descriptors that point into `folder`.
std::vector<std::string> OpenFilesIn(pid_t pid, const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
    if (!link_ec && target.rfind(folder + "/", 0) == 0) found.push_back(target);
  }
  return found;
}

bool FolderIsEmpty(const std::string& folder) { return std::filesystem::is_empty(folder); }

TEST(TempFile, CreatedAtFirstByteUnderYorNameAndGoneAfterClose) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv tmp("TMPDIR", dir.Path());
  TTempFile f;
  EXPECT_FALSE(f.IsOpen());
  f.Write("", 0);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(OpenFilesIn(getpid(), dir.Path()).empty());

  f.Write("x", 1);
  ASSERT_TRUE(f.IsOpen());
  std::vector<std::string> open = OpenFilesIn(getpid(), dir.Path());
  ASSERT_EQ(open.size(), 1u);
  std::string name = open[0].substr(dir.Path().size() + 1);
  EXPECT_EQ(name.rfind("YOR", 0), 0u) << name;
  EXPECT_NE(name.find("(deleted)"), std::string::npos) << "the name must leave the folder at once: " << name;
  EXPECT_TRUE(FolderIsEmpty(dir.Path()));

  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(OpenFilesIn(getpid(), dir.Path()).empty());
  EXPECT_TRUE(FolderIsEmpty(dir.Path()));
  f.Close();  // closing twice is harmless
}

TEST(TempFile, DestructorCloses) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv tmp("TMPDIR", dir.Path());
  {
    TTempFile f;
    f.Write("abc", 3);
    EXPECT_EQ(OpenFilesIn(getpid(), dir.Path()).size(), 1u);
  }
  EXPECT_TRUE(OpenFilesIn(getpid(), dir.Path()).empty());
}

TEST(TempFile, GoneAfterItsProcessIsKilled) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv tmp("TMPDIR", dir.Path());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    int status = 1;
    try {
      TTempFile f;
      std::string data(100000, 'd');
      f.Write(data.data(), data.size());
      status = 0;
      if (write(ready[1], "r", 1) != 1) _exit(2);
      for (;;) pause();  // hold the file open until killed
    } catch (...) {
    }
    _exit(status);
  }
  close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  char byte = 0;
  bool child_ready = poll(&p, 1, 30000) == 1 && read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (child_ready) {
    std::vector<std::string> open = OpenFilesIn(pid, dir.Path());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].rfind(dir.Path() + "/YOR", 0), 0u) << open[0];
  }
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(child_ready) << "the child did not write its temporary file";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(FolderIsEmpty(dir.Path()));
}

TEST(TempFile, TwentyMebibyteRoundTrip) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv tmp("TMPDIR", dir.Path());
  const size_t size = 20u << 20;
  std::vector<unsigned char> data(size);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 24);
  }
  TTempFile f;
  f.Write(data.data(), 7);  // one small piece, then the rest in one call
  f.Write(data.data() + 7, size - 7);
  f.Rewind();
  std::vector<unsigned char> back(size);
  size_t got = 0;
  const size_t pieces[] = {1, 4095, 1 << 20, 3 << 20};
  for (size_t i = 0; got < size; ++i) {
    size_t want = std::min(pieces[i % 4], size - got);
    size_t n = f.Read(back.data() + got, want);
    ASSERT_EQ(n, want);
    got += n;
  }
  EXPECT_EQ(f.Read(back.data(), 10), 0u);  // end of the file
  EXPECT_TRUE(back == data);

  f.Rewind();
  std::vector<unsigned char> head(100);
  EXPECT_EQ(f.Read(head.data(), head.size()), 100u);
  EXPECT_EQ(memcmp(head.data(), data.data(), 100), 0);
}

TEST(TempFile, CreationFailureLeavesItClosedAndALaterWriteRetries) {
  testsupport::TempDir dir;
  TTempFile f;
  {
    testsupport::ScopedEnv tmp("TMPDIR", dir.File("missing"));
    try {
      f.Write("x", 1);
      FAIL() << "no exception";
    } catch (const ReplException& e) {
      EXPECT_STREQ(e.Kind(), "TTempFile::Write-CF");
      EXPECT_EQ(std::string(e.Message()), "Could not create temporary file (" + std::to_string(ENOENT) + ")");
    }
    EXPECT_FALSE(f.IsOpen());
  }
  testsupport::ScopedEnv tmp("TMPDIR", dir.Path());
  f.Write("y", 1);
  EXPECT_TRUE(f.IsOpen());
  f.Rewind();
  char c = 0;
  EXPECT_EQ(f.Read(&c, 1), 1u);
  EXPECT_EQ(c, 'y');
}

TEST(TempFile, RewindAndReadWithoutAFileReportTheSystemError) {
  TTempFile f;
  try {
    f.Rewind();
    FAIL() << "no exception";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "TTempFile::Rewind");
    EXPECT_EQ(std::string(e.Message()), "Seek failed (" + std::to_string(EBADF) + ")");
  }
  char buffer[4];
  try {
    f.Read(buffer, sizeof buffer);
    FAIL() << "no exception";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "TTempFile::Read");
    EXPECT_EQ(std::string(e.Message()), "Read error (" + std::to_string(EBADF) + ")");
  }
}

TEST(TempFile, WriteStoppedPartWayReportsTheError) {
  // A file-size limit makes the system write only part of the bytes and then refuse the rest: the first call
  // comes back short, the retry for the remainder fails with EFBIG. Run in a child so the limit stays there.
  testsupport::TempDir dir;
  testsupport::ScopedEnv tmp("TMPDIR", dir.Path());
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(result[0]);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string report = "no exception";
    try {
      TTempFile f;
      std::string data(4000, 'w');
      f.Write(data.data(), data.size());
    } catch (const ReplException& e) {
      report = std::string(e.Kind()) + "|" + e.Message();
    } catch (...) {
      report = "other exception";
    }
    ssize_t ignored = write(result[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  close(result[1]);
  std::string report;
  char chunk[256];
  pollfd p{result[0], POLLIN, 0};
  while (poll(&p, 1, 30000) == 1) {
    ssize_t n = read(result[0], chunk, sizeof chunk);
    if (n <= 0) break;
    report.append(chunk, static_cast<size_t>(n));
  }
  close(result[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(report, "TTempFile::Write-WF|Write error (" + std::to_string(EFBIG) + ")");
  EXPECT_TRUE(FolderIsEmpty(dir.Path()));
}

}  // namespace
