// Module load and unload, parameters as text, and the kernel's standard
// parameter operations and number parsing.
#include "kernel/hosted/module.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace hosted {
namespace {

// Custom setters run with this non-recursive mutex held, so they must not call anything here that
// takes it, such as kern_this_module. A module's init and exit run without it.
std::mutex g_mu;  // the module loader and the parameter lock
kern_module* g_module = nullptr;
std::vector<kern_param> g_params;

// Values the parameters had before the first load of each module.
struct Initial {
  const kern_module_desc* desc;
  std::vector<uint64_t> values;
};
// Entries are keyed by descriptor address and outlive unload and module_reset, so a later load of
// the same descriptor still finds its first values.
std::vector<Initial> g_initial;

uint64_t load(const kern_module_param& p) {
  uint64_t v = 0;
  switch (p.type) {
    case KERN_PARAM_BOOL: v = __atomic_load_n(static_cast<bool*>(p.value), __ATOMIC_RELAXED); break;
    case KERN_PARAM_UINT: v = __atomic_load_n(static_cast<unsigned*>(p.value), __ATOMIC_RELAXED); break;
    case KERN_PARAM_ULONG:
      v = __atomic_load_n(static_cast<unsigned long*>(p.value), __ATOMIC_RELAXED);
      break;
  }
  return v;
}

// Any nonzero value becomes true for a bool, and an unsigned int keeps just the low 32 bits, so
// range checks belong before this call.
void store(const kern_module_param& p, uint64_t v) {
  switch (p.type) {
    case KERN_PARAM_BOOL: __atomic_store_n(static_cast<bool*>(p.value), v != 0, __ATOMIC_RELAXED); break;
    case KERN_PARAM_UINT:
      __atomic_store_n(static_cast<unsigned*>(p.value), unsigned(v), __ATOMIC_RELAXED);
      break;
    case KERN_PARAM_ULONG:
      __atomic_store_n(static_cast<unsigned long*>(p.value), (unsigned long)v, __ATOMIC_RELAXED);
      break;
  }
}

// kstrtobool: y/Y/1/on and n/N/0/off.
int parse_bool(const char* s, bool* out) {
  if (!s) return -KERN_EINVAL;
  // Text after the deciding characters is ignored: "yes" and "10" both give true, while "o" alone
  // is rejected.
  switch (s[0]) {
    case 'y': case 'Y': case '1': *out = true; return 0;
    case 'n': case 'N': case '0': *out = false; return 0;
    case 'o': case 'O':
      if (s[1] == 'n' || s[1] == 'N') { *out = true; return 0; }
      if (s[1] == 'f' || s[1] == 'F') { *out = false; return 0; }
  }
  return -KERN_EINVAL;
}

// The type's standard setter.
int standard_set(const kern_module_param& p, const char* val) {
  if (p.type == KERN_PARAM_BOOL) {
    bool b;
    int res = parse_bool(val ? val : "1", &b);
    if (res == 0) store(p, b);
    return res;
  }
  if (!val) return -KERN_EINVAL;
  unsigned long long v;
  // Base 0 lets the text choose its base: "0x10" stores 16, "010" stores 8 and "10" stores 10.
  int res = kern_kstrtoull(val, 0, &v);
  if (res != 0) return res;
  if (p.type == KERN_PARAM_UINT && v > 0xffffffffull) return -KERN_ERANGE;
  store(p, v);
  return 0;
}

int set_param(kern_param& kp, const char* val) {
  if (kp.desc->set) {
    // Only the bool operations take a bare name; the others get -EINVAL
    // from the kernel before any setter runs.
    if (!val) return -KERN_EINVAL;
    return kp.desc->set(val, &kp);
  }
  return standard_set(*kp.desc, val);
}

// The result points into g_params, so it is valid only while g_mu stays held and the list is
// unchanged.
kern_param* find_param(const std::string& name) {
  for (auto& kp : g_params)
    if (name == kp.desc->name) return &kp;
  return nullptr;
}

// The caller holds g_mu. Works with nothing loaded too, and leaves parameter values as they are;
// the next module_load restores them.
void forget() {
  delete g_module;
  g_module = nullptr;
  g_params.clear();
}

}  // namespace

int module_load(const kern_module_desc* desc, const std::string& params) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_module) return -KERN_EEXIST;
    Initial* initial = nullptr;
    for (auto& i : g_initial)
      if (i.desc == desc) initial = &i;
    if (!initial) {
      g_initial.push_back({desc, {}});
      // Taken after push_back, which may move the vector's elements.
      initial = &g_initial.back();
      for (unsigned i = 0; i < desc->n_params; i++) initial->values.push_back(load(desc->params[i]));
    }
    // Runs on every load, so values set during an earlier load do not carry over.
    for (unsigned i = 0; i < desc->n_params; i++) store(desc->params[i], initial->values[i]);
    g_module = new kern_module{desc};
    // The module's static storage would be zeroed by a real load.
    log_ratelimits_reset();
    // Must come before the words are parsed, because find_param searches this list.
    for (unsigned i = 0; i < desc->n_params; i++) g_params.push_back({&desc->params[i], g_module});

    std::istringstream words(params);
    std::string word;
    while (words >> word) {
      size_t eq = word.find('=');
      // For "depth=4" this gives "depth"; without '=' eq is npos and the whole word is the name,
      // with null passed as its value.
      std::string name = word.substr(0, eq);
      kern_param* kp = find_param(name);
      if (!kp) continue;  // "unknown parameter ignored"
      std::string val = eq == std::string::npos ? "" : word.substr(eq + 1);
      int res = set_param(*kp, eq == std::string::npos ? nullptr : val.c_str());
      if (res != 0) {
        forget();
        return res;
      }
    }
  }
  // init runs without the loader lock: it may read its own parameters.
  int res = desc->init ? desc->init() : 0;
  // A failed init drops the module again without calling its exit.
  if (res != 0) {
    std::lock_guard<std::mutex> lock(g_mu);
    forget();
    return res;
  }
  return 0;
}

int module_unload() {
  const kern_module_desc* desc;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_module) return -KERN_ENOENT;
    if (g_module->refs.load() != 0) return -KERN_EBUSY;
    desc = g_module->desc;
  }
  // The module is still registered while exit runs, so kern_this_module keeps working there until
  // forget.
  if (desc->exit) desc->exit();
  std::lock_guard<std::mutex> lock(g_mu);
  forget();
  return 0;
}

bool module_loaded() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_module != nullptr;
}

int module_refs() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_module ? g_module->refs.load() : 0;
}

int module_param_write(const char* name, const char* text) {
  std::lock_guard<std::mutex> lock(g_mu);
  kern_param* kp = find_param(name);
  if (!kp) return -KERN_ENOENT;
  // One write bit for owner, group or others is enough.
  if (!(kp->desc->perm & 0222)) return -KERN_EACCES;
  return set_param(*kp, text);
}

std::string module_param_read(const char* name) {
  std::lock_guard<std::mutex> lock(g_mu);
  kern_param* kp = find_param(name);
  if (!kp) return "";
  uint64_t v = load(*kp->desc);
  // The trailing newline does no harm when this text is written back: the standard parsers accept
  // it.
  if (kp->desc->type == KERN_PARAM_BOOL) return v ? "Y\n" : "N\n";
  return std::to_string(v) + "\n";
}

// Drops the module without calling exit or checking its reference count.
void module_reset() {
  std::lock_guard<std::mutex> lock(g_mu);
  forget();
}

}  // namespace hosted

using namespace hosted;

extern "C" {

kern_module* kern_this_module(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_module;
}

// As the kernel's _kstrtoull: optional '+', base prefix when base is 0 or
// 16, digits, at most one trailing newline.
int kern_kstrtoull(const char* s, unsigned int base, unsigned long long* res) {
  if (*s == '+') s++;
  if (base == 0 || base == 16) {
    // The prefix counts only when a hex digit follows. A bare "0x" in base 0 is read as octal 0,
    // then rejected at the 'x'.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && isxdigit((unsigned char)s[2])) {
      s += 2;
      base = 16;
    } else if (base == 0) {
      base = s[0] == '0' ? 8 : 10;
    }
  }
  unsigned long long v = 0;
  const char* p = s;
  for (;; p++) {
    unsigned d;
    if (*p >= '0' && *p <= '9') d = unsigned(*p - '0');
    else if (*p >= 'a' && *p <= 'z') d = unsigned(*p - 'a' + 10);
    else if (*p >= 'A' && *p <= 'Z') d = unsigned(*p - 'A' + 10);
    else break;
    // A digit too large for the base ends the number, so "08" in base 0 stops at the 8 and fails
    // the end check below.
    if (d >= base) break;
    // Tests for overflow before multiplying. In base 10 with v = 1844674407370955161, a next digit
    // of 5 just fits in 64 bits, while 6 returns -KERN_ERANGE.
    if (v > (~0ull - d) / base) return -KERN_ERANGE;
    v = v * base + d;
  }
  if (p == s) return -KERN_EINVAL;
  if (*p == '\n') p++;
  // Anything left over is an error, and *res is written only on success.
  if (*p != '\0') return -KERN_EINVAL;
  *res = v;
  return 0;
}

}  // extern "C"
