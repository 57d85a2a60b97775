// OpenCV, reached only through the `cv2` object that the module body
// imported: every call is the user's own cv2's, with its argument rules, its
// messages, its `cv2.error` and its results.
#pragma once

#include <initializer_list>

#include "bridge/numpy.hpp"

namespace tarv::cv2 {

using host::Call;
using host::Ref;

// The module's `cv2`, looked up at the moment of use.
inline Ref module(Call& c) { return c.global("cv2"); }
// cv2.NAME
inline Ref attr(Call& c, const char* name) { return host::getattr(module(c), name); }

// cv2 can fail to convert an argument (a 0-d array as a Scalar) and still
// return, which the host reports as SystemError "... returned a result with an
// exception set"; the conversion's own error, its context, is raised instead.
void unmask_conversion_error();

// cv2.fn(*args)
template <class... A>
Ref call(Call& c, const char* fn, const A&... args) {
  Ref f = attr(c, fn);
  try {
    return host::call(f, args...);
  } catch (const host::PyError&) {
    unmask_conversion_error();
    throw;
  }
}
// cv2.fn(*args, **kwargs)
inline Ref call_kw(Call& c, const char* fn, std::initializer_list<Ref> args,
                   std::initializer_list<host::Kw> kwargs) {
  Ref f = attr(c, fn);
  try {
    return host::call_kw(f, args, kwargs);
  } catch (const host::PyError&) {
    unmask_conversion_error();
    throw;
  }
}

// Whether the pending Python exception is an instance of the module's
// cv2.error (false when none is pending or cv2 cannot be found).
bool error_pending(Call& c);

// cv2.resize(src, (w, h)) with the default interpolation, or with the named
// one (cv2.resize(src, (w, h), interpolation=cv2.NAME)).
Ref resize(Call& c, PyObject* src, const Ref& w, const Ref& h);
Ref resize(Call& c, PyObject* src, const Ref& w, const Ref& h, const char* interpolation);

}  // namespace tarv::cv2
