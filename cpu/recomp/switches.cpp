// The bridge's on/off switches and the thread rule (ZO_RECOMP_THREADS, ZO_RECOMP_NOT_THREADS).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bridge.h"
#include "platform.h"

namespace zo {
namespace {

// First character '1', read once.
bool switch_on(const char *variable, int *cache) {
  // A negative cache means not read yet. Threads racing here compute the same value, so relaxed
  // accesses are enough.
  int v = __atomic_load_n(cache, __ATOMIC_RELAXED);
  if (v < 0) {
    const char *s = getenv(variable);
    v = s && s[0] == '1';
    __atomic_store_n(cache, v, __ATOMIC_RELAXED);
  }
  return v != 0;
}

int nodirect_switch = -1, targets_switch = -1;

// Whether some non-empty comma-separated fragment of `fragments` occurs in `name`.
bool some_fragment_in(const char *name, const char *fragments) {
  // Splitting overwrites commas with terminators, so it works on a copy, which holds at most 511
  // characters of the list.
  char copy[512];
  snprintf(copy, sizeof copy, "%s", fragments);
  for (char *p = copy;;) {
    char *comma = strchr(p, ',');
    if (comma) *comma = 0;
    // strstr finds an empty string in every name, so without the *p test a list like "a,,b" would
    // match all threads.
    if (*p && strstr(name, p)) return true;
    if (!comma) return false;
    p = comma + 1;
  }
}

struct ThreadSwitches {
  const char *threads, *not_threads;  // null when unset
};

const ThreadSwitches &thread_switches() {
  static const ThreadSwitches s = {getenv("ZO_RECOMP_THREADS"), getenv("ZO_RECOMP_NOT_THREADS")};
  return s;
}

thread_local int thread_rule = -1;  // this thread's answer, once computed

}  // namespace

bool recomp_nodirect() { return switch_on("ZO_RECOMP_NODIRECT", &nodirect_switch); }
bool recomp_targets() { return switch_on("ZO_RECOMP_TARGETS", &targets_switch); }

// Exclusion wins: "GameMain" with threads "Main" and not_threads "Game" is refused. A list that is
// set but empty matches nothing, so an empty threads list refuses every name.
bool thread_rule_allows(const char *name, const char *threads, const char *not_threads) {
  if (threads && !some_fragment_in(name, threads)) return false;
  if (not_threads && some_fragment_in(name, not_threads)) return false;
  return true;
}

}  // namespace zo

extern "C" int zocpu_recomp_thread_ok(void) {
  // The answer is kept per thread, so renaming a thread after its first call here changes nothing.
  int rule = zo::thread_rule;
  if (__builtin_expect(rule >= 0, 1)) return rule;
  const zo::ThreadSwitches &s = zo::thread_switches();
  if (!s.threads && !s.not_threads) {
    rule = 1;
  } else {
    char name[64];
    zo::current_thread_name(name, sizeof name);
    rule = zo::thread_rule_allows(name, s.threads, s.not_threads);
  }
  zo::thread_rule = rule;
  return rule;
}
