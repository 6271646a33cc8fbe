// The vector registers a function uses live in locals (RcX, the low 128 bits) for the whole
// function, like the general registers in r: they follow r wherever r is copied to or from the
// record, so that every step, call, exit and trace point sees the record up to date.
#include "translate.h"

namespace recomp {

namespace {

void insert_after_each(std::string &text, const std::string &marker, const std::string &what) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + marker.size() + what.size()))
    text.insert(at + marker.size(), what);
}

void insert_before_each(std::string &text, const std::string &marker, const std::string &what) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + what.size() + marker.size()))
    text.insert(at, what);
}

}  // namespace

void vector_locals(const Function &fn, std::string &out, size_t body) {
  const unsigned used = fn.vec_used | fn.vec_written;
  if (!used) return;
  std::string declare = "    RcX", load, store;
  for (int n = 0; n < 16; n++) {
    if (!((used >> n) & 1)) continue;
    declare += str("%s xmm%d", declare.size() > 7 ? "," : "", n);
    load += str(" xmm%d = rc_xget(&c->v[%d]);", n, n);
    if ((fn.vec_written >> n) & 1) store += str(" rc_xput(&c->v[%d], xmm%d);", n, n);
  }
  std::string text = out.substr(body);
  out.resize(body);
  insert_after_each(text, "memcpy(r, c->r, sizeof(r));", load);
  if (!store.empty()) {
    insert_after_each(text, "memcpy(c->r, r, sizeof(r));", store);
    insert_before_each(text, "rc->trace(", store.substr(1) + " ");
  }
  out += declare + ";\n" + text;
}

}  // namespace recomp
