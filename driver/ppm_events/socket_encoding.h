// Socket addresses and connection tuples as records carry them.
//
//   socket address   IPv4  family(1) addr(4, network order) port(2, host)
//                    IPv6  family(1) addr(16) port(2)
//                    Unix  family(1) path NUL
//   tuple            IPv4  family(1) saddr(4) sport(2) daddr(4) dport(2)
//                    IPv6  family(1) saddr(16) sport(2) daddr(16) dport(2)
//                    Unix  family(1) src id(8) dst id(8) path NUL
//
// Address buffers (kaddr, the out of sock_getname) are 128-byte copies of
// the kernel's address structures: family u16 at 0; IPv4 port (network
// order) at 2, address at 4; IPv6 port at 2, address at 8; Unix path at 2.
//
// A Unix-domain socket's identity (the ids of tuples and of socketpair
// records) is a keyed hash of its kernel address: the same socket always
// gets the same identity, so the two ends of a pair still match, but a
// record never shows where the kernel keeps its objects.
#pragma once

#include <stdint.h>

#include "kernel/kernel.h"
#include "ppm_events/siphash.h"

inline constexpr uint32_t SOCK_ADDR_STORAGE = 128;

// The identity key: drawn once at module load, before any probe runs.
extern SipKey g_sock_id_key;
void sock_id_key_init();
// The identity of sk under g_sock_id_key; 0 for no socket.
uint64_t sock_id(const kern_sock* sk);

// Copies ulen bytes of the caller's address at uaddr into kaddr (128 bytes).
// 0 (nothing copied for ulen 0), -KERN_EINVAL for ulen above 128,
// -KERN_EFAULT when the memory cannot be read.
int addr_to_kernel(uint64_t uaddr, uint32_t ulen, uint8_t* kaddr);

// Encodes a copy from addr_to_kernel as a socket address into out; returns
// its length, 0 for a family not recorded. A Unix path is cut at ulen first.
uint16_t pack_addr(uint8_t* kaddr, uint32_t ulen, uint8_t* out);

// The socket's local (peer 0) or remote address into out (128 bytes, the
// kernel layout, ports in network order). 0, or -107 for an unsupported
// family or a socket without its protocol object.
int sock_getname(kern_socket* sock, uint8_t* out, int peer);

// The tuple of the socket behind fd of the current task into out; returns
// its length, 0 when fd is no socket or the family is not recorded. kaddr
// (ulen bytes, may be null) is a caller's address, used for the remote end
// when use_caller_addr is set; inbound makes the remote end the source.
uint16_t fd_to_socktuple(int fd, uint8_t* kaddr, uint32_t ulen, bool use_caller_addr,
                         bool inbound, uint8_t* out);
