// Socket addresses and connection tuples.
#include "ppm_events/socket_encoding.h"

#include "ppm_events/ppm_events.h"

namespace {

constexpr int KERN_ENOTCONN = 107;

// Longest path and abstract name copied out of a 108-byte path field,
// leaving room for the terminator.
constexpr uint32_t kMaxPath = 107;
constexpr uint32_t kMaxAbstract = 106;

uint16_t family_of(const uint8_t* a) { return get_u16(a); }

// Ports in the address structures are in network order.
uint16_t port_of(const uint8_t* a) { return uint16_t((a[2] << 8) | a[3]); }
void set_port(uint8_t* a, uint16_t host) {
  a[2] = uint8_t(host >> 8);
  a[3] = uint8_t(host);
}

void copy(uint8_t* dst, const uint8_t* src, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) dst[i] = src[i];
}

bool path_empty(const uint8_t* addr) { return addr[2] == 0 && addr[3] == 0; }

// Writes the path of a Unix address (byte 2 on) to out with its NUL: a
// plain path up to its NUL, an abstract name without its leading NUL.
// Returns the characters written, the NUL not counted.
uint32_t put_unix_path(const uint8_t* addr, uint8_t* out) {
  const uint8_t* p = addr + 2;
  uint32_t max = kMaxPath;
  if (p[0] == 0) {
    p++;
    max = kMaxAbstract;
  }
  uint32_t n = 0;
  while (n < max && p[n] != 0) {
    out[n] = p[n];
    n++;
  }
  out[n] = 0;
  return n;
}

void terminate_unix_path(uint8_t* kaddr, uint32_t ulen) {
  kaddr[ulen < SOCK_ADDR_STORAGE ? ulen : SOCK_ADDR_STORAGE - 1] = 0;
}

void zero(uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) p[i] = 0;
}

// The bound address of a Unix-domain socket the caller holds (its own, or
// a peer from kern_unix_peer_get) into out; null or unbound: an empty path.
void unix_name(const kern_sock* sk, uint8_t* out) {
  if (sk != nullptr && kern_unix_addr(sk, out, SOCK_ADDR_STORAGE) != 0) return;
  put_u16(out, KERN_AF_UNIX);
  out[2] = 0;
  out[3] = 0;
}

}  // namespace

constinit SipKey g_sock_id_key = {0, 0};

void sock_id_key_init() { kern_get_random_bytes(&g_sock_id_key, sizeof g_sock_id_key); }

uint64_t sock_id(const kern_sock* sk) {
  return sk ? siphash24_u64(g_sock_id_key, uint64_t(uintptr_t(sk))) : 0;
}

int addr_to_kernel(uint64_t uaddr, uint32_t ulen, uint8_t* kaddr) {
  if (ulen > SOCK_ADDR_STORAGE) return -KERN_EINVAL;
  if (ulen == 0) return 0;
  if (ppm_copy_from_user(kaddr, uaddr, ulen) != 0) return -KERN_EFAULT;
  return 0;
}

uint16_t pack_addr(uint8_t* kaddr, uint32_t ulen, uint8_t* out) {
  switch (family_of(kaddr)) {
    case KERN_AF_INET:
      out[0] = KERN_AF_INET;
      copy(out + 1, kaddr + 4, 4);
      put_u16(out + 5, port_of(kaddr));
      return 7;
    case KERN_AF_INET6:
      out[0] = KERN_AF_INET6;
      copy(out + 1, kaddr + 8, 16);
      put_u16(out + 17, port_of(kaddr));
      return 19;
    case KERN_AF_UNIX:
      terminate_unix_path(kaddr, ulen);
      out[0] = KERN_AF_UNIX;
      return uint16_t(2 + put_unix_path(kaddr, out + 1));
    default:
      return 0;
  }
}

int sock_getname(kern_socket* sock, uint8_t* out, int peer) {
  kern_sock* sk = kern_socket_sk(sock);
  if (!sk) return -KERN_ENOTCONN;
  const unsigned family = kern_sk_family(sk);
  switch (family) {
    case KERN_AF_INET: {
      put_u16(out, KERN_AF_INET);
      uint32_t a;
      if (peer) {
        a = kern_inet_daddr(sk);
        set_port(out, kern_sk_peer_port(sk));
      } else {
        a = kern_inet_rcv_saddr(sk);
        if (a == 0) a = kern_inet_saddr(sk);
        set_port(out, kern_sk_local_port(sk));
      }
      __builtin_memcpy(out + 4, &a, 4);
      return 0;
    }
    case KERN_AF_INET6: {
      put_u16(out, KERN_AF_INET6);
      if (peer) {
        kern_inet6_daddr(sk, out + 8);
        set_port(out, kern_sk_peer_port(sk));
      } else {
        kern_inet6_rcv_saddr(sk, out + 8);
        bool wildcard = true;
        for (int i = 0; i < 16; i++) wildcard = wildcard && out[8 + i] == 0;
        if (wildcard) kern_inet6_saddr(sk, out + 8);
        set_port(out, kern_sk_local_port(sk));
      }
      return 0;
    }
    case KERN_AF_UNIX: {
      if (!peer) {
        unix_name(sk, out);
        return 0;
      }
      kern_sock* p = kern_unix_peer_get(sk);
      unix_name(p, out);
      if (p) kern_sock_put(p);
      return 0;
    }
    default:
      return -KERN_ENOTCONN;
  }
}

uint16_t fd_to_socktuple(int fd, uint8_t* kaddr, uint32_t ulen, bool use_caller_addr,
                         bool inbound, uint8_t* out) {
  uint8_t local[SOCK_ADDR_STORAGE];
  uint8_t remote[SOCK_ADDR_STORAGE];
  zero(local, sizeof local);
  zero(remote, sizeof remote);
  kern_socket* sock = kern_sockfd_lookup(fd);
  if (!sock) return 0;
  kern_sock* sk = kern_socket_sk(sock);
  if (!sk) {
    kern_sockfd_put(sock);
    return 0;
  }
  if (sock_getname(sock, local, 0) != 0) {
    kern_sockfd_put(sock);
    return 0;
  }

  uint16_t size = 0;
  const unsigned family = kern_sk_family(sk);
  if (family == KERN_AF_INET || family == KERN_AF_INET6) {
    const bool v6 = family == KERN_AF_INET6;
    const uint32_t alen = v6 ? 16 : 4;
    const uint32_t aoff = v6 ? 8 : 4;
    const uint8_t* src;
    const uint8_t* dst;
    if (!use_caller_addr || !kaddr) {
      sock_getname(sock, remote, 1);
      src = inbound ? remote : local;
      dst = inbound ? local : remote;
    } else if (!inbound) {
      src = local;
      dst = kaddr;
    } else {
      // A connected socket knows its peer better than the address the
      // caller got back.
      if (kern_sk_peer_port(sk) != 0) {
        sock_getname(sock, remote, 1);
        src = remote;
      } else {
        src = kaddr;
      }
      dst = local;
    }
    out[0] = uint8_t(family);
    copy(out + 1, src + aoff, alen);
    put_u16(out + 1 + alen, port_of(src));
    copy(out + 3 + alen, dst + aoff, alen);
    put_u16(out + 3 + 2 * alen, port_of(dst));
    size = uint16_t(5 + 2 * alen);
  } else if (family == KERN_AF_UNIX) {
    // One reference on the peer for its identity and its path, so both
    // name the same peer even when it is being replaced.
    kern_sock* peer_sk = kern_unix_peer_get(sk);
    const uint64_t self = sock_id(sk);
    const uint64_t peer = sock_id(peer_sk);
    out[0] = KERN_AF_UNIX;
    const uint8_t* path_from;
    if (inbound) {
      put_u64(out + 1, self);
      put_u64(out + 9, peer);
      path_from = local;
    } else {
      put_u64(out + 1, peer);
      put_u64(out + 9, self);
      unix_name(peer_sk, remote);
      path_from = remote;
    }
    if (peer_sk) kern_sock_put(peer_sk);
    if (path_empty(path_from) && kaddr) {
      terminate_unix_path(kaddr, ulen);
      if (!inbound) path_from = kaddr;
    }
    size = uint16_t(18 + put_unix_path(path_from, out + 17));
  }
  kern_sockfd_put(sock);
  return size;
}
