// SPDX-License-Identifier: GPL-2.0
/*
 * Sockets behind descriptors. A kernel without networking has none: every
 * lookup finds nothing.
 */
#include <linux/net.h>
#include <linux/socket.h>
#include <linux/string.h>
#include <net/af_unix.h>
#include <net/sock.h>
#ifdef CONFIG_INET
#include <net/inet_sock.h>
#endif
#if IS_ENABLED(CONFIG_IPV6)
#include <linux/ipv6.h>
#endif
#include <linux/version.h>

#include "kernel/kernel.h"

#if IS_ENABLED(CONFIG_UNIX) && LINUX_VERSION_CODE >= KERNEL_VERSION(6, 13, 0)
/* Declared in net/unix/ only after 6.12; still exported to modules. */
struct sock *unix_peer_get(struct sock *sk);
#endif

static_assert(KERN_AF_UNIX == AF_UNIX && KERN_AF_INET == AF_INET && KERN_AF_INET6 == AF_INET6);

#define SK(s) ((const struct sock *)(s))

kern_socket *kern_sockfd_lookup(int fd)
{
#ifdef CONFIG_NET
	int err;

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

/* Ports change under the socket lock, which a probe cannot take. */
uint16_t kern_sk_local_port(const kern_sock *sk)
{
#ifdef CONFIG_INET
	if (is_inet(sk))
		return ntohs(READ_ONCE(inet_sk(SK(sk))->inet_sport));
#endif
	return 0;
}

uint16_t kern_sk_peer_port(const kern_sock *sk)
{
#ifdef CONFIG_INET
	if (is_inet(sk))
		return ntohs(READ_ONCE(inet_sk(SK(sk))->inet_dport));
#endif
	return 0;
}

/* ---- Addresses ---- */

uint32_t kern_inet_rcv_saddr(const kern_sock *sk)
{
	return (__force u32)READ_ONCE(SK(sk)->sk_rcv_saddr);
}

uint32_t kern_inet_saddr(const kern_sock *sk)
{
#ifdef CONFIG_INET
	return (__force u32)READ_ONCE(inet_sk(SK(sk))->inet_saddr);
#else
	return 0;
#endif
}

uint32_t kern_inet_daddr(const kern_sock *sk)
{
	return (__force u32)READ_ONCE(SK(sk)->sk_daddr);
}

void kern_inet6_rcv_saddr(const kern_sock *sk, uint8_t out[16])
{
#if IS_ENABLED(CONFIG_IPV6)
	memcpy(out, &SK(sk)->sk_v6_rcv_saddr, 16);
#else
	memset(out, 0, 16);
#endif
}

void kern_inet6_saddr(const kern_sock *sk, uint8_t out[16])
{
#if IS_ENABLED(CONFIG_IPV6)
	const struct ipv6_pinfo *np = inet6_sk(SK(sk));

	if (np) {
		memcpy(out, &np->saddr, 16);
		return;
	}
#endif
	memset(out, 0, 16);
}

void kern_inet6_daddr(const kern_sock *sk, uint8_t out[16])
{
#if IS_ENABLED(CONFIG_IPV6)
	memcpy(out, &SK(sk)->sk_v6_daddr, 16);
#else
	memset(out, 0, 16);
#endif
}

/*
 * A peer is dropped (sock_put) by a connect elsewhere, a disconnect or the
 * release of the socket, each after replacing the pointer under the state
 * lock: a peer read under that lock and held is safe to read after it.
 * The family is checked first: the descriptor a socketpair returned may
 * have been replaced by a socket of another kind since.
 */
kern_sock *kern_unix_peer_get(const kern_sock *sk)
{
#if IS_ENABLED(CONFIG_UNIX)
	struct sock *s = (struct sock *)sk;

	if (READ_ONCE(s->sk_family) != AF_UNIX)
		return NULL;
	return (kern_sock *)unix_peer_get(s);
#else
	return NULL;
#endif
}

void kern_sock_put(kern_sock *sk)
{
	sock_put((struct sock *)sk);
}

size_t kern_unix_addr(const kern_sock *sk, void *out, size_t outlen)
{
	/*
	 * Published once at bind time with release ordering and freed only
	 * with the socket, which the caller holds: read as unix_getname does.
	 */
	struct unix_address *addr = smp_load_acquire(&unix_sk(SK(sk))->addr);
	size_t n;

	if (!addr)
		return 0;
	n = min_t(size_t, addr->len, outlen);
	memcpy(out, addr->name, n);
	return n;
}

uint32_t kern_sk_ack_backlog(const kern_sock *sk)
{
	return READ_ONCE(SK(sk)->sk_ack_backlog);
}

uint32_t kern_sk_max_ack_backlog(const kern_sock *sk)
{
	return READ_ONCE(SK(sk)->sk_max_ack_backlog);
}
