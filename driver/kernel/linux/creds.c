// SPDX-License-Identifier: GPL-2.0
/*
 * A task's credentials, ids as user namespaces see them, and its login
 * user id.
 */
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/cred.h>
#include <linux/sched.h>
#include <linux/uidgid.h>
#include <linux/user_namespace.h>

#include "kernel/kernel.h"

// Exposes a task's credentials and user-namespace id translation through opaque pointer types that
// are cast back to the kernel's own. A caller obtains a credential pointer from a task, reads ids,
// capability masks or the namespace from it, and can pass those to the translation calls.
#define TASK(t) ((struct task_struct *)(t))
#define CRED(c) ((const struct cred *)(c))

// Takes no reference, so the pointer is good only within the caller's RCU read-side section.
const kern_cred *kern_task_cred_rcu(kern_task *task)
{
	return (const kern_cred *)__task_cred(TASK(task));
}

// Takes a reference, which the caller must drop with kern_put_cred.
const kern_cred *kern_get_task_cred(kern_task *task)
{
	return (const kern_cred *)get_task_cred(TASK(task));
}

void kern_put_cred(const kern_cred *cred)
{
	put_cred(CRED(cred));
}

uint32_t kern_cred_euid(const kern_cred *cred)
{
	return __kuid_val(CRED(cred)->euid);
}

uint32_t kern_cred_egid(const kern_cred *cred)
{
	return __kgid_val(CRED(cred)->egid);
}

kern_user_ns *kern_cred_user_ns(const kern_cred *cred)
{
	return (kern_user_ns *)CRED(cred)->user_ns;
}

uint64_t kern_cred_cap_inheritable(const kern_cred *cred)
{
	return CRED(cred)->cap_inheritable.val;
}

uint64_t kern_cred_cap_permitted(const kern_cred *cred)
{
	return CRED(cred)->cap_permitted.val;
}

uint64_t kern_cred_cap_effective(const kern_cred *cred)
{
	return CRED(cred)->cap_effective.val;
}

#define USER_NS(n) ((struct user_namespace *)(n))

uint32_t kern_from_kuid(const kern_user_ns *ns, uint32_t kuid)
{
	// An id with no mapping in ns comes back as (uid_t)-1, or 4294967295.
	return from_kuid(USER_NS(ns), KUIDT_INIT(kuid));
}

uint32_t kern_from_kuid_munged(const kern_user_ns *ns, uint32_t kuid)
{
	// Here an unmapped id becomes the overflow uid instead of -1.
	return from_kuid_munged(USER_NS(ns), KUIDT_INIT(kuid));
}

uint32_t kern_from_kgid_munged(const kern_user_ns *ns, uint32_t kgid)
{
	return from_kgid_munged(USER_NS(ns), KGIDT_INIT(kgid));
}

uint32_t kern_audit_get_loginuid(kern_task *task)
{
	return __kuid_val(audit_get_loginuid(TASK(task)));
}
