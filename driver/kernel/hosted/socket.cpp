// Descriptor tables and sockets of hosted tasks.
#include "kernel/hosted/socket.h"

#include "kernel/hosted/files.h"

namespace hosted {
namespace {

// Drops one reference; the caller that takes the count from 1 to 0 deletes the socket. A null
// pointer is ignored, so the slot of a plain file can be passed as it is.
void put(kern_socket* s) {
  if (s && s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

std::atomic<uint64_t> g_socket_ino{50000};

}  // namespace

FdTable& fd_table_of(kern_task* task) {
  if (!task->files) task->files = std::make_shared<FdTable>();
  return *task->files;
}

// Swaps the slot in under the table lock and releases the previous socket only after unlocking, so
// no destructor runs while other threads wait for the table.
void fd_install_slot(kern_task* task, int fd, FdTable::Slot slot) {
  FdTable& t = fd_table_of(task);
  FdTable::Slot old;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    while (unsigned(fd) >= t.max_fds) t.max_fds *= 2;
    auto it = t.fds.find(fd);
    if (it != t.fds.end()) old = std::move(it->second);
    t.fds[fd] = std::move(slot);
  }
  put(old.sock);  // old.file goes with the scope, outside the lock
}

FdTable::~FdTable() {
  for (auto& [fd, slot] : fds) put(slot.sock);
}

// The new socket's initial reference passes to the table slot; nothing is left for the caller to
// release.
void fd_install_socket(kern_task* task, int fd, const SocketSpec& spec) {
  auto* s = new kern_socket;
  s->type = spec.type;
  s->has_sk = spec.has_sk;
  s->sk = {spec.family, spec.local_port, spec.peer_port};
  fd_install_slot(task, fd, {std::make_shared<OpenFile>(socket_file(g_socket_ino++)), s});
}

void fd_install_file(kern_task* task, int fd) { fd_install(task, fd, FileSpec{}); }

void fd_close(kern_task* task, int fd) {
  if (!task->files) return;
  FdTable::Slot old;
  {
    std::lock_guard<std::mutex> lock(task->files->mu);
    auto it = task->files->fds.find(fd);
    if (it == task->files->fds.end()) return;
    // Moving a Slot leaves its raw sock pointer behind, so the entry is erased before the lock
    // goes; otherwise the same reference could be dropped twice.
    old = std::move(it->second);
    task->files->fds.erase(it);
  }
  put(old.sock);
}

int socket_refs(kern_task* task, int fd) {
  if (!task->files) return 0;
  std::lock_guard<std::mutex> lock(task->files->mu);
  auto it = task->files->fds.find(fd);
  return it == task->files->fds.end() || !it->second.sock ? 0 : it->second.sock->refs.load();
}

}  // namespace hosted

using namespace hosted;

extern "C" {

// The reference is taken while the table lock is held, so a concurrent fd_close cannot drop the
// last one between the find and the increment. A non-null result must go back through
// kern_sockfd_put.
kern_socket* kern_sockfd_lookup(int fd) {
  kern_task* task = kern_current();
  if (fd < 0 || !task->files) return nullptr;
  std::lock_guard<std::mutex> lock(task->files->mu);
  auto it = task->files->fds.find(fd);
  if (it == task->files->fds.end() || !it->second.sock) return nullptr;
  it->second.sock->refs.fetch_add(1, std::memory_order_relaxed);
  return it->second.sock;
}

void kern_sockfd_put(kern_socket* sock) { put(sock); }

kern_sock* kern_socket_sk(const kern_socket* sock) {
  return sock->has_sk ? const_cast<kern_sock*>(&sock->sk) : nullptr;
}

unsigned int kern_sk_family(const kern_sock* sk) { return sk->family; }
uint16_t kern_sk_local_port(const kern_sock* sk) { return sk->local_port; }
uint16_t kern_sk_peer_port(const kern_sock* sk) { return sk->peer_port; }

}  // extern "C"
