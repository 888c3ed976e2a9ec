// The kernel log: printk with the kernel's format extensions, kept in memory
// for tests to read line by line. QUORL_LOG=1 also echoes it to stderr.
// Each line remembers whether it came deferred and whether it came from
// probe context; a plain line from a probe is also reported on stderr.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/hosted/hosted.h"
#include "kernel/hosted/tracepoint.h"

namespace hosted {
namespace {

std::mutex g_log_mu;
std::vector<LogLine> g_log;

// Formats one conversion of a kernel format string into out. Standard
// conversions go to vsnprintf one at a time; %p prints the raw pointer as
// 16 hex digits and %*ph a blank-separated hex dump.
std::string vformat(const char* fmt, va_list ap) {
  std::string out;
  for (const char* p = fmt; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      p++;
      continue;
    }
    std::string directive = "%";
    while (*p && strchr("-+ #0", *p)) directive += *p++;
    int star = -1;
    if (*p == '*') {
      star = va_arg(ap, int);
      p++;
    }
    while (*p >= '0' && *p <= '9') directive += *p++;
    if (*p == '.') {
      directive += *p++;
      while (*p >= '0' && *p <= '9') directive += *p++;
    }
    std::string len;
    while (*p && strchr("hlzjt", *p)) len += *p++;
    char conv = *p ? *p++ : '\0';
    char buf[128];
    if (conv == 'p') {
      const void* ptr = va_arg(ap, const void*);
      if (*p == 'h') {  // %*ph: hex dump of star bytes
        p++;
        const uint8_t* b = static_cast<const uint8_t*>(ptr);
        for (int i = 0; i < (star < 0 ? 1 : star); i++) {
          snprintf(buf, sizeof buf, i ? " %02x" : "%02x", b[i]);
          out += buf;
        }
      } else {
        snprintf(buf, sizeof buf, "%016lx", (unsigned long)(uintptr_t)ptr);
        out += buf;
      }
      continue;
    }
    if (star >= 0) directive += std::to_string(star);
    directive += len;
    directive += conv;
    switch (conv) {
      case 'd': case 'i':
        if (len == "ll") snprintf(buf, sizeof buf, directive.c_str(), va_arg(ap, long long));
        else if (len == "l" || len == "z" || len == "t")
          snprintf(buf, sizeof buf, directive.c_str(), va_arg(ap, long));
        else snprintf(buf, sizeof buf, directive.c_str(), va_arg(ap, int));
        out += buf;
        break;
      case 'u': case 'x': case 'X': case 'o':
        if (len == "ll") snprintf(buf, sizeof buf, directive.c_str(), va_arg(ap, unsigned long long));
        else if (len == "l" || len == "z" || len == "t")
          snprintf(buf, sizeof buf, directive.c_str(), va_arg(ap, unsigned long));
        else snprintf(buf, sizeof buf, directive.c_str(), va_arg(ap, unsigned));
        out += buf;
        break;
      case 'c':
        out += char(va_arg(ap, int));
        break;
      case 's': {
        const char* s = va_arg(ap, const char*);
        std::string piece(512 + strlen(s ? s : "(null)"), '\0');
        int n = snprintf(piece.data(), piece.size(), directive.c_str(), s ? s : "(null)");
        out.append(piece.data(), n > 0 ? size_t(n) : 0);
        break;
      }
      default:
        out.append(start, p);  // unknown: keep the text
    }
  }
  return out;
}

}  // namespace

std::vector<LogLine> log_take() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  std::vector<LogLine> out;
  out.swap(g_log);
  return out;
}

void log_clear() { log_take(); }

std::string format_kernel(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

}  // namespace hosted

namespace hosted {
namespace {

void log_line(int level, bool deferred, const char* fmt, va_list ap) {
  std::string text = vformat(fmt, ap);
  const bool from_probe = in_probe() || preempt_count() > 0;
  static const bool echo = getenv("QUORL_LOG") != nullptr;
  if (echo) fprintf(stderr, "<%d>%s", level, text.c_str());
  if (from_probe && !deferred)
    fprintf(stderr, "hosted: plain kern_printk from a probe (kern_printk_deferred is the form "
                    "for probe context): %s", text.c_str());
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_log.push_back({level, std::move(text), deferred, from_probe});
}

}  // namespace
}  // namespace hosted

extern "C" void kern_printk(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  hosted::log_line(level, false, fmt, ap);
  va_end(ap);
}

extern "C" void kern_printk_deferred(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  hosted::log_line(level, true, fmt, ap);
  va_end(ap);
}

// Rate-limited sites, as the kernel's ___ratelimit with printk_ratelimited's
// state: 10 lines in 5 s by the wall clock (which tests can freeze and
// advance), a busy site holding its caller's line back, and the count of
// those held back said when the next interval starts. A site's state lives
// in the driver's static storage, which a module load finds zeroed: here
// the driver stays linked in, so a load starts a new generation instead.
namespace hosted {
namespace {

constexpr uint64_t kRatelimitIntervalNs = 5000000000ull;
constexpr int kRatelimitBurst = 10;

struct RatelimitSite {
  uint32_t busy;        // the state's lock, only ever tried
  uint32_t generation;  // the module load that last used it
  uint64_t begin;       // start of the interval; 0: none yet
  int printed;
  int missed;
};
static_assert(sizeof(RatelimitSite) <= sizeof(kern_ratelimit_state));
static_assert(alignof(RatelimitSite) <= alignof(kern_ratelimit_state));

std::atomic<uint32_t> g_ratelimit_generation{1};

}  // namespace

void log_ratelimits_reset() { g_ratelimit_generation++; }

}  // namespace hosted

extern "C" int kern_ratelimit(kern_ratelimit_state* state, const char* func) {
  auto* s = reinterpret_cast<hosted::RatelimitSite*>(state);
  if (__atomic_exchange_n(&s->busy, 1u, __ATOMIC_ACQUIRE)) return 0;
  const uint32_t generation = hosted::g_ratelimit_generation.load();
  if (s->generation != generation) {
    s->generation = generation;
    s->begin = 0;
    s->printed = 0;
    s->missed = 0;
  }
  const uint64_t now = kern_ktime_get_real_ns();
  if (s->begin == 0) s->begin = now;
  if (now > s->begin && now - s->begin > hosted::kRatelimitIntervalNs) {
    if (s->missed) {
      // KERN_WARNING, through printk_deferred, as the kernel says it.
      kern_printk_deferred(4, "%s: %d callbacks suppressed\n", func, s->missed);
      s->missed = 0;
    }
    s->begin = now;
    s->printed = 0;
  }
  int ret = 0;
  if (s->printed < hosted::kRatelimitBurst) {
    s->printed++;
    ret = 1;
  } else {
    s->missed++;
  }
  __atomic_store_n(&s->busy, 0u, __ATOMIC_RELEASE);
  return ret;
}
