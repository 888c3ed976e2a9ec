// Descriptor tables and sockets of hosted tasks.
#include "kernel/hosted/socket.h"

#include "kernel/hosted/files.h"

namespace hosted {
namespace {

std::mutex g_sock_mu;  // the quarantine, the faults and the hook
// Owns what it holds, so sockets still quarantined when the process exits
// are freed with it rather than reported as leaks.
struct Quarantine : std::vector<kern_sock*> {
  ~Quarantine() {
    for (kern_sock* sk : *this) delete sk;
  }
};
Quarantine g_quarantine;
std::vector<std::string> g_faults;
std::function<void(const kern_sock*)> g_unix_addr_hook;
// Whether a hook is set, so that kern_unix_addr takes the lock only then.
std::atomic<bool> g_unix_addr_hooked{false};

// Every seam accessor checks the socket it was handed, as KASAN would.
void check_live(const kern_sock* sk, const char* what) {
  // The acquire load pairs with the release store in sock_put. A freed socket is only recorded:
  // the accessor still goes on to read it, which works because quarantine keeps the memory
  // allocated.
  if (!sk->freed.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_sock_mu);
  g_faults.push_back(what);
}

void sock_hold(kern_sock* sk) { sk->refs.fetch_add(1, std::memory_order_relaxed); }

// The caller that takes the count from 1 to 0 marks the socket freed and parks it instead of
// deleting it. A further put moves the count below zero and returns early, so a socket enters the
// quarantine once. It locks g_sock_mu, so callers must not hold that mutex.
void sock_put(kern_sock* sk) {
  if (sk->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  sk->freed.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(g_sock_mu);
  g_quarantine.push_back(sk);
}

// The file's last reference: the socket drops its peer, which may still
// point back at it (and keep it allocated), and its own kern_sock.
void put(kern_socket* s) {
  if (!s || s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  kern_sock* peer;
  {
    // Detaching the peer under state_lock means a concurrent kern_unix_peer_get either takes its
    // own reference first or sees null.
    std::lock_guard<std::mutex> lock(s->sk->state_lock);
    peer = s->sk->unix_peer;
    s->sk->unix_peer = nullptr;
  }
  // After unix_connect_pair both kern_socks hold 2 references. Closing the first descriptor takes
  // each to 1; closing the second takes both to 0, and only then are they quarantined.
  if (peer) sock_put(peer);
  sock_put(s->sk);
  delete s;
}

// Bytes past 16 are ignored. Padding relies on dst still being zero, as it is in a new kern_sock.
void copy_addr(uint8_t (&dst)[16], const std::string& src) {
  for (size_t i = 0; i < src.size() && i < 16; i++) dst[i] = uint8_t(src[i]);
}

// Gives each installed socket its own inode number. socket_reset leaves it alone, so numbers keep
// rising.
std::atomic<uint64_t> g_socket_ino{50000};

}  // namespace

FdTable& fd_table_of(kern_task* task) {
  if (!task->files) task->files = std::make_shared<FdTable>();
  return *task->files;
}

// Creates the table if needed, grows its capacity to cover fd, and swaps the slot in.
void fd_install_slot(kern_task* task, int fd, FdTable::Slot slot) {
  FdTable& t = fd_table_of(task);
  FdTable::Slot old;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    while (unsigned(fd) >= t.max_fds) t.max_fds *= 2;
    auto it = t.fds.find(fd);
    // The move copies the raw sock pointer, so the entry must be overwritten before unlocking, or
    // the reference dropped below would still be reachable through the table.
    if (it != t.fds.end()) old = std::move(it->second);
    t.fds[fd] = std::move(slot);
  }
  put(old.sock);  // old.file goes with the scope, outside the lock
}

// The files go with their shared_ptrs, but sockets are raw pointers whose table reference has to
// be dropped by hand.
FdTable::~FdTable() {
  for (auto& [fd, slot] : fds) put(slot.sock);
}

void fd_install_socket(kern_task* task, int fd, const SocketSetup& setup) {
  auto* s = new kern_socket;
  s->type = setup.type;
  s->has_sk = setup.has_sk;
  s->sk->family = setup.family;
  s->sk->local_port = setup.local_port;
  s->sk->peer_port = setup.peer_port;
  copy_addr(s->sk->rcv_saddr, setup.bound_addr);
  copy_addr(s->sk->saddr, setup.src_addr);
  copy_addr(s->sk->daddr, setup.peer_addr);
  if (setup.unix_bound) {
    // sun_family, then the path bytes as given (no NUL added for an
    // abstract name, as the kernel stores it).
    s->sk->unix_addr[0] = uint8_t(KERN_AF_UNIX);
    size_t n = setup.unix_path.size() < 108 ? setup.unix_path.size() : 108;
    for (size_t i = 0; i < n; i++) s->sk->unix_addr[2 + i] = uint8_t(setup.unix_path[i]);
    bool abstract = n > 0 && setup.unix_path[0] == 0;
    // The length counts the two family bytes and, for an ordinary path, its NUL, which the zeroed
    // array already supplies. "/tmp/s" gives 2 + 6 + 1 = 9; an abstract name of 4 bytes, leading
    // NUL included, gives 6; a path filling all 108 bytes gives 110.
    s->sk->unix_addr_len = uint32_t(2 + n + (abstract || n == 108 ? 0 : 1));
  }
  s->sk->ack_backlog = setup.ack_backlog;
  s->sk->max_ack_backlog = setup.max_ack_backlog;
  // Installed last, so other threads sharing the table never find a half-filled socket.
  fd_install_slot(task, fd, {std::make_shared<OpenFile>(socket_file(g_socket_ino++)), s});
}

void fd_install_file(kern_task* task, int fd) { fd_install(task, fd, FileSetup{}); }

void fd_close(kern_task* task, int fd) {
  if (!task->files) return;
  FdTable::Slot old;
  {
    std::lock_guard<std::mutex> lock(task->files->mu);
    auto it = task->files->fds.find(fd);
    if (it == task->files->fds.end()) return;
    old = std::move(it->second);
    task->files->fds.erase(it);
  }
  // Dropped outside the table lock, since the last put also takes the socket's state_lock and
  // g_sock_mu.
  put(old.sock);
}

int socket_refs(kern_task* task, int fd) {
  if (!task->files) return 0;
  std::lock_guard<std::mutex> lock(task->files->mu);
  auto it = task->files->fds.find(fd);
  return it == task->files->fds.end() || !it->second.sock ? 0 : it->second.sock->refs.load();
}

// Returns a borrowed pointer with no reference added; it is the open descriptor that keeps the
// socket from being freed.
kern_sock* socket_sk(kern_task* task, int fd) {
  if (!task->files) return nullptr;
  std::lock_guard<std::mutex> lock(task->files->mu);
  auto it = task->files->fds.find(fd);
  if (it == task->files->fds.end() || !it->second.sock || !it->second.sock->has_sk)
    return nullptr;
  return it->second.sock->sk;
}

int sock_refs(kern_task* task, int fd) {
  kern_sock* sk = socket_sk(task, fd);
  return sk ? sk->refs.load() : 0;
}

bool sock_freed(const kern_sock* sk) { return sk->freed.load(); }

void unix_connect_pair(kern_task* task, int fd1, int fd2) {
  kern_sock* a = socket_sk(task, fd1);
  kern_sock* b = socket_sk(task, fd2);
  if (!a || !b) return;
  // Two descriptors could lead to the same socket, and locking its state_lock twice below would be
  // undefined.
  if (a == b) return;
  kern_sock *old_a, *old_b;
  {
    // scoped_lock takes both locks without deadlock, even if another thread names the pair in the
    // opposite order.
    std::scoped_lock lock(a->state_lock, b->state_lock);
    old_a = a->unix_peer;
    old_b = b->unix_peer;
    sock_hold(b);
    a->unix_peer = b;
    sock_hold(a);
    b->unix_peer = a;
  }
  // Old peers are dropped after the new references are taken. Reconnecting an existing pair
  // therefore raises each count by one and lowers it again, never reaching zero.
  if (old_a) sock_put(old_a);
  if (old_b) sock_put(old_b);
}

// Changes one direction only: the other socket's own peer is left as it was. A peer_fd that names
// no usable socket, or the socket itself, changes nothing.
void unix_connect(kern_task* task, int fd, int peer_fd) {
  kern_sock* sk = socket_sk(task, fd);
  kern_sock* other = peer_fd < 0 ? nullptr : socket_sk(task, peer_fd);
  if (!sk || (peer_fd >= 0 && !other) || other == sk) return;
  kern_sock* old;
  if (other) {
    // This reference becomes the one that unix_peer holds, so it is not dropped here.
    sock_hold(other);  // the reference the lookup of the address returns
    std::scoped_lock lock(sk->state_lock, other->state_lock);
    old = sk->unix_peer;
    sk->unix_peer = other;
  } else {
    std::lock_guard<std::mutex> lock(sk->state_lock);
    old = sk->unix_peer;
    sk->unix_peer = nullptr;
  }
  if (old) sock_put(old);
}

std::vector<std::string> sock_faults() {
  std::lock_guard<std::mutex> lock(g_sock_mu);
  return g_faults;
}

void set_unix_addr_hook(std::function<void(const kern_sock*)> fn) {
  std::lock_guard<std::mutex> lock(g_sock_mu);
  g_unix_addr_hook = std::move(fn);
  // Stored after the function is in place, so a reader that sees the flag set finds the hook once
  // it has the lock.
  g_unix_addr_hooked.store(bool(g_unix_addr_hook), std::memory_order_release);
}

// Deletes only sockets already in quarantine; ones still referenced are untouched. Any pointer
// kept to a quarantined socket dangles afterwards, so sock_freed must not be called on it.
void socket_reset() {
  std::lock_guard<std::mutex> lock(g_sock_mu);
  for (kern_sock* sk : g_quarantine) delete sk;
  g_quarantine.clear();
  g_faults.clear();
  g_unix_addr_hook = nullptr;
  g_unix_addr_hooked.store(false, std::memory_order_release);
}

}  // namespace hosted

using namespace hosted;

extern "C" {

kern_socket* kern_sockfd_lookup(int fd) {
  kern_task* task = kern_current();
  if (fd < 0 || !task->files) return nullptr;
  std::lock_guard<std::mutex> lock(task->files->mu);
  auto it = task->files->fds.find(fd);
  if (it == task->files->fds.end() || !it->second.sock) return nullptr;
  // Relaxed order is enough: the table's own reference keeps the socket alive while the lock is
  // held.
  it->second.sock->refs.fetch_add(1, std::memory_order_relaxed);
  return it->second.sock;
}

void kern_sockfd_put(kern_socket* sock) { put(sock); }

kern_sock* kern_socket_sk(const kern_socket* sock) { return sock->has_sk ? sock->sk : nullptr; }

unsigned int kern_sk_family(const kern_sock* sk) {
  check_live(sk, "kern_sk_family");
  return sk->family;
}
uint16_t kern_sk_local_port(const kern_sock* sk) {
  check_live(sk, "kern_sk_local_port");
  return sk->local_port;
}
uint16_t kern_sk_peer_port(const kern_sock* sk) {
  check_live(sk, "kern_sk_peer_port");
  return sk->peer_port;
}

uint32_t kern_inet_rcv_saddr(const kern_sock* sk) {
  check_live(sk, "kern_inet_rcv_saddr");
  uint32_t v;
  __builtin_memcpy(&v, sk->rcv_saddr, 4);
  return v;
}
uint32_t kern_inet_saddr(const kern_sock* sk) {
  check_live(sk, "kern_inet_saddr");
  uint32_t v;
  __builtin_memcpy(&v, sk->saddr, 4);
  return v;
}
uint32_t kern_inet_daddr(const kern_sock* sk) {
  check_live(sk, "kern_inet_daddr");
  uint32_t v;
  __builtin_memcpy(&v, sk->daddr, 4);
  return v;
}
void kern_inet6_rcv_saddr(const kern_sock* sk, uint8_t out[16]) {
  check_live(sk, "kern_inet6_rcv_saddr");
  __builtin_memcpy(out, sk->rcv_saddr, 16);
}
void kern_inet6_saddr(const kern_sock* sk, uint8_t out[16]) {
  check_live(sk, "kern_inet6_saddr");
  __builtin_memcpy(out, sk->saddr, 16);
}
void kern_inet6_daddr(const kern_sock* sk, uint8_t out[16]) {
  check_live(sk, "kern_inet6_daddr");
  __builtin_memcpy(out, sk->daddr, 16);
}

// The reference is added under state_lock, before a reconnect or close can drop the peer. The
// caller gives it back with kern_sock_put. Other families and unconnected sockets give null.
kern_sock* kern_unix_peer_get(const kern_sock* sk) {
  check_live(sk, "kern_unix_peer_get");
  if (sk->family != KERN_AF_UNIX) return nullptr;
  std::lock_guard<std::mutex> lock(const_cast<kern_sock*>(sk)->state_lock);
  kern_sock* peer = sk->unix_peer;
  if (peer) sock_hold(peer);
  return peer;
}

void kern_sock_put(kern_sock* sk) {
  check_live(sk, "kern_sock_put");
  sock_put(sk);
}

// Copies at most outlen bytes and returns how many were copied, not the full length: a 9-byte
// address with outlen 4 returns 4. A socket with no address returns 0.
size_t kern_unix_addr(const kern_sock* sk, void* out, size_t outlen) {
  std::function<void(const kern_sock*)> hook;
  if (g_unix_addr_hooked.load(std::memory_order_acquire)) {  // pairs with set_unix_addr_hook
    std::lock_guard<std::mutex> lock(g_sock_mu);
    hook = g_unix_addr_hook;
  }
  // Runs from a copy, after the lock is released, so the hook may itself replace the hook or drop
  // sockets. The liveness check follows it so that a socket freed by the hook is recorded.
  if (hook) hook(sk);
  check_live(sk, "kern_unix_addr");
  size_t n = sk->unix_addr_len < outlen ? sk->unix_addr_len : outlen;
  __builtin_memcpy(out, sk->unix_addr, n);
  return n;
}
uint32_t kern_sk_ack_backlog(const kern_sock* sk) {
  check_live(sk, "kern_sk_ack_backlog");
  return sk->ack_backlog;
}
uint32_t kern_sk_max_ack_backlog(const kern_sock* sk) {
  check_live(sk, "kern_sk_max_ack_backlog");
  return sk->max_ack_backlog;
}

}  // extern "C"
