/*
 * Checks the listing and shutting down of a process's stream sockets against real descriptors that
 * the tests open themselves. ListStreamSockets fills a vector, and Find picks entries out of it by
 * descriptor number, so other sockets of the process do not disturb the checks. The expected port
 * and inode come from the kernel through getsockname and fstat. Fd objects own the descriptors, so
 * these are closed even when an ASSERT leaves a test early.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// A socket of the test's own, closed with the object.
struct Fd {
  int fd = -1;
  // A negative number means there is nothing to close, as after a failed socket(). A copy of the
  // object would close the same number a second time.
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// A TCP listener on an ephemeral loopback port of the given family, and a client connected to it.
struct LoopbackLink {
  Fd listener, client, accepted;
  int port = 0;
  // Port 0 is the sign of failure: it stays 0 until the listener is up and is set back if the
  // connect fails. A failed accept shows only in accepted.fd, so a caller must check both.
  explicit LoopbackLink(int family) {
    listener.fd = socket(family, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&address);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    }
    // Binding with port 0 lets the kernel choose a free port; getsockname then writes it into the
    // same address, which the connect below reuses.
    if (listener.fd < 0 || bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener.fd, 1) != 0 || getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    client.fd = socket(family, SOCK_STREAM, 0);
    // One thread can serve both ends, because the kernel completes the connection in the
    // listener's backlog before accept is called.
    if (connect(client.fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      port = 0;
      return;
    }
    accepted.fd = accept(listener.fd, nullptr, nullptr);
  }
};

// The result points into the vector and must not be used once that vector is filled again.
const platform::StreamSocket* Find(const std::vector<platform::StreamSocket>& all, int fd) {
  auto it = std::find_if(all.begin(), all.end(), [fd](const platform::StreamSocket& s) { return s.fd == fd; });
  return it == all.end() ? nullptr : &*it;
}

ino_t InodeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

struct FamilyCase {
  const char* name;
  int family;
};

class StreamSocketsOverTcp : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(StreamSocketsOverTcp, AConnectedClientShowsItsPeersPortAndAShutDownEndsItsPeersRead) {
  LoopbackLink link(GetParam().family);
  if (link.port == 0 && GetParam().family == AF_INET6) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_GT(link.port, 0);
  ASSERT_GE(link.accepted.fd, 0);

  std::vector<platform::StreamSocket> all;
  ASSERT_EQ(platform::ListStreamSockets(&all), 0);
  const platform::StreamSocket* client = Find(all, link.client.fd);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->peer_port, link.port);
  EXPECT_EQ(client->inode, InodeOf(link.client.fd));
  // The listener has no peer; the accepted end's peer is the client's own ephemeral port.
  const platform::StreamSocket* listener = Find(all, link.listener.fd);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->peer_port, 0);
  ASSERT_NE(Find(all, link.accepted.fd), nullptr);
  EXPECT_NE(Find(all, link.accepted.fd)->peer_port, link.port);

  // After the shut-down the other end reads the end of the stream, and this end can no longer send.
  ASSERT_EQ(platform::ShutDownSocket(link.client.fd), 0);
  char byte = 0;
  EXPECT_EQ(read(link.accepted.fd, &byte, 1), 0);
  // Without MSG_NOSIGNAL this send would raise SIGPIPE, whose default action ends the whole test
  // program.
  EXPECT_EQ(send(link.client.fd, "x", 1, MSG_NOSIGNAL), -1);
}

INSTANTIATE_TEST_SUITE_P(Families, StreamSocketsOverTcp,
                         ::testing::Values(FamilyCase{"IPv4", AF_INET}, FamilyCase{"IPv6", AF_INET6}),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

TEST(StreamSockets, ListsLocalStreamSocketsWithoutAPortAndPassesOverDatagramsAndFiles) {
  int pair[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Fd a{pair[0]}, b{pair[1]};
  Fd datagram{socket(AF_INET, SOCK_DGRAM, 0)};
  Fd file{open("/dev/null", O_RDONLY)};
  ASSERT_GE(datagram.fd, 0);

  std::vector<platform::StreamSocket> all;
  ASSERT_EQ(platform::ListStreamSockets(&all), 0);
  ASSERT_NE(Find(all, a.fd), nullptr);
  EXPECT_EQ(Find(all, a.fd)->peer_port, 0);
  EXPECT_EQ(Find(all, a.fd)->inode, InodeOf(a.fd));
  EXPECT_NE(Find(all, b.fd), nullptr);
  EXPECT_EQ(Find(all, datagram.fd), nullptr);
  EXPECT_EQ(Find(all, file.fd), nullptr);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const platform::StreamSocket& x,
                                                        const platform::StreamSocket& y) { return x.fd < y.fd; }));
  // A closed socket is no longer listed; a shut-down of what is no socket says so.
  const int closed = b.fd;
  // Closed by hand, so the owner's number is reset; otherwise its destructor would close a number
  // that may by then belong to another descriptor.
  close(b.fd);
  b.fd = -1;
  // The same vector is passed again, so the check below also fails if the first call's entries
  // stay in it.
  ASSERT_EQ(platform::ListStreamSockets(&all), 0);
  EXPECT_EQ(Find(all, closed), nullptr);
  EXPECT_EQ(platform::ShutDownSocket(file.fd), ENOTSOCK);
}

}  // namespace
