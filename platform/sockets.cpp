/*
 * Walks /proc/self/fd and asks the kernel about each descriptor, keeping the stream sockets with
 * their inode and peer port. Nothing is remembered between calls, so a list is a snapshot.
 */
#include "platform/sockets.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace platform {

int ListStreamSockets(std::vector<StreamSocket>* sockets) {
  sockets->clear();
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return errno;
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) {
      err = errno;
      break;
    }
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;  // "." and ".."
    const int fd = atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(dir)) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) continue;
    StreamSocket socket;
    socket.fd = fd;
    socket.inode = st.st_ino;
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    // An unconnected socket fails here and is still listed, with port 0.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0) {
      if (peer.ss_family == AF_INET)
        socket.peer_port = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
      else if (peer.ss_family == AF_INET6)
        socket.peer_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    }
    sockets->push_back(socket);
  }
  // A failed walk still hands back the sockets found so far, sorted; err was saved before closedir
  // could change errno.
  closedir(dir);
  std::sort(sockets->begin(), sockets->end(),
            [](const StreamSocket& a, const StreamSocket& b) { return a.fd < b.fd; });
  return err;
}

int ShutDownSocket(int fd) { return shutdown(fd, SHUT_RDWR) == 0 ? 0 : errno; }

}  // namespace platform
