// Credentials of hosted tasks and ids as their user namespaces map them.
#include <cstdlib>

#include "kernel/hosted/process.h"

namespace hosted {
namespace {

// Translates a global id to the id seen inside ns, or kInvalidId when no extent covers it. With an
// extent of first 0, lower_first 100000 and count 65536, id 100005 becomes 5, while 165536 has
// offset 65536, which is not below count, and stays unmapped.
uint32_t map_up(const kern_user_ns* ns, const std::vector<IdExtent>& map, uint32_t id) {
  if (id == kInvalidId) return kInvalidId;
  // A null namespace or one without a parent counts as the initial one, where ids map to
  // themselves and the map is not consulted.
  if (ns == nullptr || ns->parent == nullptr) return id;
  for (const IdExtent& e : map)
    if (id >= e.lower_first && id - e.lower_first < e.count) return e.first + (id - e.lower_first);
  return kInvalidId;
}

constexpr uint32_t kOverflowId = 65534;

}  // namespace
}  // namespace hosted

using namespace hosted;

extern "C" {

// Takes no reference, so the pointer is good only while the task's model keeps this credential;
// kern_get_task_cred is the counted form.
const kern_cred* kern_task_cred_rcu(kern_task* task) { return model(task).cred.get(); }

const kern_cred* kern_get_task_cred(kern_task* task) {
  kern_cred* c = model(task).cred.get();
  c->refs.fetch_add(1);
  return c;
}

void kern_put_cred(const kern_cred* cred) {
  // fetch_sub returns the count before the drop: 2 leaves the model's own reference, while 1 would
  // take that one too and aborts. Nothing is freed here.
  if (const_cast<kern_cred*>(cred)->refs.fetch_sub(1) <= 1) abort();  // unbalanced put
}

uint32_t kern_cred_euid(const kern_cred* cred) { return cred->euid; }
uint32_t kern_cred_egid(const kern_cred* cred) { return cred->egid; }
kern_user_ns* kern_cred_user_ns(const kern_cred* cred) {
  return cred->user_ns ? cred->user_ns : init_user_ns();
}
uint64_t kern_cred_cap_inheritable(const kern_cred* cred) { return cred->cap_inheritable; }
uint64_t kern_cred_cap_permitted(const kern_cred* cred) { return cred->cap_permitted; }
uint64_t kern_cred_cap_effective(const kern_cred* cred) { return cred->cap_effective; }

uint32_t kern_from_kuid(const kern_user_ns* ns, uint32_t kuid) {
  // The empty map only stands in for a null ns, for which map_up returns before reading it.
  return map_up(ns, ns ? ns->uid_map : std::vector<IdExtent>{}, kuid);
}
uint32_t kern_from_kuid_munged(const kern_user_ns* ns, uint32_t kuid) {
  uint32_t id = kern_from_kuid(ns, kuid);
  return id == kInvalidId ? kOverflowId : id;
}
uint32_t kern_from_kgid_munged(const kern_user_ns* ns, uint32_t kgid) {
  uint32_t id = map_up(ns, ns ? ns->gid_map : std::vector<IdExtent>{}, kgid);
  return id == kInvalidId ? kOverflowId : id;
}

uint32_t kern_audit_get_loginuid(kern_task* task) { return model(task).loginuid; }

}  // extern "C"
