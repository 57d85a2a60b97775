// Random draws, made through the interpreter on the shared generators: the
// `random` module (and `np.random`) looked up in the module's globals at the
// moment of each draw, so seeded runs repeat draw for draw.
#pragma once

#include "host/module.hpp"

namespace tarv::draw {

using host::Call;
using host::Ref;

// random.random()
inline Ref random(Call& c) { return host::call_method(c.global("random").get(), "random"); }

// random.randint(a, b), both ends included.
template <class A, class B>
Ref randint(Call& c, const A& a, const B& b) {
  return host::call_method(c.global("random").get(), "randint", a, b);
}

// random.uniform(a, b)
template <class A, class B>
Ref uniform(Call& c, const A& a, const B& b) {
  return host::call_method(c.global("random").get(), "uniform", a, b);
}

// random.choice(seq)
inline Ref choice(Call& c, const Ref& seq) {
  return host::call_method(c.global("random").get(), "choice", seq);
}

// random.choice([a, b])
inline Ref choice2(Call& c, const Ref& a, const Ref& b) { return choice(c, host::list({a, b})); }

// random.sample(population, k)
template <class K>
Ref sample(Call& c, const Ref& population, const K& k) {
  return host::call_method(c.global("random").get(), "sample", population, k);
}

// np.random.<fn>(*args): NumPy's global generator, reached through the
// module's `np` (np.random.normal(0, 1, shape), np.random.randint(0, n, k) ...).
template <class... A>
Ref np_random(Call& c, const char* fn, const A&... args) {
  return host::call(host::getattr(host::getattr(c.global("np"), "random"), fn), args...);
}

}  // namespace tarv::draw
