// SPDX-License-Identifier: GPL-2.0
/*
 * Sockets behind descriptors. A kernel without networking has none: every
 * lookup finds nothing.
 */
#include <linux/net.h>
#include <linux/socket.h>
#include <net/sock.h>
#ifdef CONFIG_INET
#include <net/inet_sock.h>
#endif

#include "kernel/kernel.h"

// Resolves a descriptor to a socket, then to its sock, from which family and ports are read. A
// successful lookup holds a reference that kern_sockfd_put drops; the sock pointer adds none, so
// use it before the put.
static_assert(KERN_AF_UNIX == AF_UNIX && KERN_AF_INET == AF_INET && KERN_AF_INET6 == AF_INET6);

#define SK(s) ((const struct sock *)(s))

kern_socket *kern_sockfd_lookup(int fd)
{
#ifdef CONFIG_NET
	int err;

	// The error code is dropped: a bad descriptor and one that is not a socket both give NULL.
	return (kern_socket *)sockfd_lookup(fd, &err);
#else
	return NULL;
#endif
}

void kern_sockfd_put(kern_socket *sock)
{
#ifdef CONFIG_NET
	struct socket *s = (struct socket *)sock;

	if (s)
		sockfd_put(s);
#endif
}

kern_sock *kern_socket_sk(const kern_socket *sock)
{
	return (kern_sock *)((const struct socket *)sock)->sk;
}

unsigned int kern_sk_family(const kern_sock *sk)
{
	return SK(sk)->sk_family;
}

#ifdef CONFIG_INET
static bool is_inet(const kern_sock *sk)
{
	return SK(sk)->sk_family == AF_INET || SK(sk)->sk_family == AF_INET6;
}
#endif

uint16_t kern_sk_local_port(const kern_sock *sk)
{
#ifdef CONFIG_INET
	// inet_sk is valid only for these families. Ports are stored in network order: bytes 0x00 0x50
	// become 80.
	if (is_inet(sk))
		return ntohs(inet_sk(SK(sk))->inet_sport);
#endif
	return 0;
}

uint16_t kern_sk_peer_port(const kern_sock *sk)
{
#ifdef CONFIG_INET
	if (is_inet(sk))
		return ntohs(inet_sk(SK(sk))->inet_dport);
#endif
	return 0;
}
