// Function objects of module bodies: argument binding with its fixed
// messages, the exact-type test, the attributes callers inspect, method
// binding through instances, and the one boundary where errors of a body
// become Python exceptions with their traceback entry.
#include <cstddef>
#include <cstring>
#include <string>

#include "host/module.hpp"

namespace tarv::host {

namespace {

// Provides a Python callable type backed by static FunctionDef descriptions. make_function settles
// defaults, annotations and a code object once; each call then enters function_vectorcall, which
// binds the arguments into a fixed array, tests declared types, runs the implementation with a
// Call and turns C++ exceptions into Python ones. The bound values are borrowed, so they hold only
// for the duration of the call. A function object also keeps plain pointers to its FunctionDef and
// Module, and both must outlive it.
constexpr Py_ssize_t kMaxParams = 16;

struct FunctionObject {
  // The object header has to come first, since the code casts freely between PyObject* and
  // FunctionObject*.
  PyObject_HEAD
  vectorcallfunc vectorcall;
  // def and module are plain pointers that function_dealloc does not release.
  const FunctionDef* def;
  Module* module;
  Py_ssize_t n;         // parameter count
  Py_ssize_t required;  // parameters without a default
  // These hold no reference of their own, unlike name below, and are not released on destruction.
  // Interning lets most keyword lookups succeed on pointer equality.
  PyObject* names[kMaxParams];  // interned parameter names
  PyObject* defaults;   // tuple of the defaults of p(required) .. p(n-1), or nullptr
  PyObject* name;
  PyObject* qualname;
  PyObject* doc;
  PyObject* code;
  PyObject* annotations;  // made on definition (evaluated expressions kept)
  PyObject* dict;
  // Kept behind a pointer because PyObject_New runs no C++ constructors; function_dealloc deletes
  // it.
  std::string* traceback_name;
};

// ---- binding -------------------------------------------------------------------

bool count_error(FunctionObject* f, Py_ssize_t given) {
  // Picks the wording from the signature. With 2 required of 5 parameters, 1 given yields "at
  // least 2" and 6 given yields "at most 5"; with no optional parameters it is "exactly". The
  // result is false in all cases, so bind can return it directly.
  const char* word;
  Py_ssize_t number;
  if (f->required == f->n) {
    word = "exactly";
    number = f->n;
  } else if (given < f->required) {
    word = "at least";
    number = f->required;
  } else {
    word = "at most";
    number = f->n;
  }
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
               f->def->name, word, number, number == 1 ? "" : "s", given);
  return false;
}

// The index of the parameter named `key` (equal text), or -1.
Py_ssize_t param_index(FunctionObject* f, PyObject* key) {
  // Identity is tried over all names before any text is compared, because keywords written in
  // source code are normally interned too. The second pass catches equal strings built at run
  // time.
  for (Py_ssize_t i = 0; i < f->n; ++i)
    if (f->names[i] == key) return i;
  if (!PyUnicode_Check(key)) return -1;
  for (Py_ssize_t i = 0; i < f->n; ++i)
    if (PyUnicode_Compare(f->names[i], key) == 0) return i;
  return -1;
}

// The value of keyword `name`, or nullptr.
PyObject* keyword(FunctionObject* f, Py_ssize_t param, PyObject* const* values,
                  PyObject* kwnames, Py_ssize_t nkw) {
  PyObject* name = f->names[param];
  // values[j] belongs to kwnames[j], so the position found in one is used in the other.
  for (Py_ssize_t j = 0; j < nkw; ++j)
    if (PyTuple_GET_ITEM(kwnames, j) == name) return values[j];
  for (Py_ssize_t j = 0; j < nkw; ++j) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, j);
    if (PyUnicode_Check(key) && PyUnicode_Compare(key, name) == 0) return values[j];
  }
  return nullptr;
}

// On success each of the n slots of out holds a borrowed reference, from the arguments or the
// defaults tuple. On failure an exception is set and out may be partly filled, so it must not be
// read.
bool bind(FunctionObject* f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** out) {
  const Py_ssize_t n = f->n, r = f->required;
  // The defaults tuple starts at the first optional parameter, hence the shift by r: with r = 2,
  // parameter 4 takes entry 2.
  auto fill_default = [&](Py_ssize_t i) { out[i] = PyTuple_GET_ITEM(f->defaults, i - r); };
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nkw == 0) {
    if (nargs < r || nargs > n) return count_error(f, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    for (Py_ssize_t i = nargs; i < n; ++i) fill_default(i);
    return true;
  }
  if (nargs > n) return count_error(f, nargs);
  if (n == 0) {
    // A function without parameters checks that every keyword is a string,
    // then names the last one.
    for (Py_ssize_t j = 0; j < nkw; ++j) {
      if (!PyUnicode_Check(PyTuple_GET_ITEM(kwnames, j))) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", f->def->name);
        return false;
      }
    }
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", f->def->name,
                 PyTuple_GET_ITEM(kwnames, nkw - 1));
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  // In the vectorcall layout, keyword values follow the positional ones directly in the same
  // array.
  PyObject* const* kwvalues = args + nargs;
  // k counts the keywords not yet matched to a parameter; anything left after the loop is an error
  // to be named.
  Py_ssize_t k = nkw;
  for (Py_ssize_t i = nargs; i < n; ++i) {
    // Once all keywords are matched, optional parameters go straight to their defaults. Required
    // ones are still searched, so that a missing one is noticed.
    if (i < r || k > 0) {
      PyObject* v = keyword(f, i, kwvalues, kwnames, nkw);
      if (v) {
        out[i] = v;
        --k;
        continue;
      }
      // The index of the missing parameter is reported as the number given. For slight_tilt(data,
      // prob=1.0), angle at index 1 is missing, so the message says at least 2 arguments, 1 given.
      if (i < r) return count_error(f, i);
    }
    fill_default(i);
  }
  if (k > 0) {
    for (Py_ssize_t j = 0; j < nkw; ++j) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, j);
      if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", f->def->name);
        return false;
      }
      Py_ssize_t i = param_index(f, key);
      // An index at or past nargs is a keyword the first loop has already placed, so the search
      // goes on for the offending one. A lower index, as in slight_tilt(data, 5, data=x), names a
      // parameter already filled by position; -1 is an unknown name.
      if (i >= nargs) {
        out[i] = kwvalues[j];
        continue;
      }
      if (i >= 0)
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                     f->def->name, key);
      else
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                     f->def->name, key);
      return false;
    }
  }
  return true;
}

// Null means that the parameter has no declared type and takes any object.
PyTypeObject* declared_type(Declared d) {
  switch (d) {
    case Declared::Dict: return &PyDict_Type;
    case Declared::Str: return &PyUnicode_Type;
    case Declared::Tuple: return &PyTuple_Type;
    case Declared::None: break;
  }
  return nullptr;
}

// The test is for the exact type, not isinstance, so an OrderedDict is refused where a dict is
// declared. None passes for each declared type.
bool type_test(FunctionObject* f, PyObject** bound) {
  for (Py_ssize_t i = 0; i < f->n; ++i) {
    PyTypeObject* t = declared_type(f->def->params[i].declared);
    if (!t || bound[i] == Py_None || Py_TYPE(bound[i]) == t) continue;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 f->def->params[i].name, t->tp_name, Py_TYPE(bound[i])->tp_name);
    return false;
  }
  return true;
}

PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  PyObject* bound[kMaxParams];
  // Binding fails before a Call exists, so the traceback entry uses the line of the definition.
  if (!bind(f, args, PyVectorcall_NARGS(nargsf), kwnames, bound)) {
    f->module->add_traceback(f->traceback_name->c_str(), f->def->line);
    return nullptr;
  }
  // A type mismatch returns with its exception set but adds no traceback entry for this function.
  if (!type_test(f, bound)) return nullptr;
  // Declared outside the try block so that its line can still be read after an exception has
  // unwound the body. It starts at the definition's line, which is reported if nothing has moved
  // it.
  Call call(*f->module, bound, f->def->line);
  try {
    PyObject* result = f->def->impl(call);
    if (result) return result;
    // The interpreter requires an exception whenever a call returns null, so one is supplied if
    // the body left none.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  } catch (...) {
    translate_current_exception(*f->module);
  }
  f->module->add_traceback(f->traceback_name->c_str(), call.line());
  return nullptr;
}

// ---- attributes --------------------------------------------------------------------

PyObject* get_defaults(FunctionObject* f, void*) {
  // A null tuple means that there are no optional parameters, which Python code sees as None.
  PyObject* d = f->defaults ? f->defaults : Py_None;
  Py_INCREF(d);
  return d;
}
PyObject* get_none(FunctionObject*, void*) { Py_RETURN_NONE; }
PyObject* get_name(FunctionObject* f, void*) {
  Py_INCREF(f->name);
  return f->name;
}
PyObject* get_qualname(FunctionObject* f, void*) {
  Py_INCREF(f->qualname);
  return f->qualname;
}
PyObject* get_doc(FunctionObject* f, void*) {
  Py_INCREF(f->doc);
  return f->doc;
}
PyObject* get_module(FunctionObject* f, void*) {
  return PyUnicode_FromString(f->module->spec().dotted_name);
}
PyObject* get_annotations(FunctionObject* f, void*) {
  // The stored dict itself is handed out, so changes a caller makes to it persist.
  Py_INCREF(f->annotations);
  return f->annotations;
}
PyObject* get_code(FunctionObject* f, void*) {
  Py_INCREF(f->code);
  return f->code;
}
PyObject* get_globals(FunctionObject* f, void*) {
  PyObject* g = f->module->globals();
  Py_INCREF(g);
  return g;
}
PyObject* get_dict(FunctionObject* f, void*) {
  // The attribute dict is created on first request. If that allocation fails, null is returned
  // with the exception already set.
  if (!f->dict && !(f->dict = PyDict_New())) return nullptr;
  Py_INCREF(f->dict);
  return f->dict;
}

using Getter = PyObject* (*)(FunctionObject*, void*);
// The inner static_cast makes the compiler verify the getter's signature before the
// reinterpret_cast discards that type information.
#define TARV_GETTER(fn) reinterpret_cast<getter>(static_cast<Getter>(fn))

// The setter slots are all null, so these attributes are read-only from Python. The entry of nulls
// ends the table.
PyGetSetDef function_getset[] = {
    {"__name__", TARV_GETTER(get_name), nullptr, nullptr, nullptr},
    {"__qualname__", TARV_GETTER(get_qualname), nullptr, nullptr, nullptr},
    {"__module__", TARV_GETTER(get_module), nullptr, nullptr, nullptr},
    {"__doc__", TARV_GETTER(get_doc), nullptr, nullptr, nullptr},
    {"__defaults__", TARV_GETTER(get_defaults), nullptr, nullptr, nullptr},
    {"__kwdefaults__", TARV_GETTER(get_none), nullptr, nullptr, nullptr},
    {"__annotations__", TARV_GETTER(get_annotations), nullptr, nullptr, nullptr},
    {"__code__", TARV_GETTER(get_code), nullptr, nullptr, nullptr},
    {"__globals__", TARV_GETTER(get_globals), nullptr, nullptr, nullptr},
    {"__closure__", TARV_GETTER(get_none), nullptr, nullptr, nullptr},
    {"__dict__", TARV_GETTER(get_dict), nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Module-level functions pickle by reference: their module and qualified name.
PyObject* function_reduce(PyObject* self, PyObject*) {
  // A string returned from __reduce__ tells pickle to store a global name, which it resolves
  // through __module__ when loading.
  return get_qualname(reinterpret_cast<FunctionObject*>(self), nullptr);
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// Access through a class arrives without an instance and yields the function itself; access
// through an instance yields a bound method that passes the instance first.
PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
  if (!obj || obj == Py_None) {
    Py_INCREF(self);
    return self;
  }
  return PyMethod_New(self, obj);
}

PyObject* function_repr(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

void function_dealloc(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  // Null-tolerant releases are needed: defaults and dict may be absent, and qualname or doc is
  // null when make_function gives up on a failed string.
  Py_XDECREF(f->defaults);
  Py_XDECREF(f->name);
  Py_XDECREF(f->qualname);
  Py_XDECREF(f->doc);
  Py_XDECREF(f->code);
  Py_XDECREF(f->annotations);
  Py_XDECREF(f->dict);
  delete f->traceback_name;
  PyObject_Free(self);
}

PyTypeObject* function_type() {
  static PyTypeObject type = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "tarv.function";
    t.tp_basicsize = sizeof(FunctionObject);
    t.tp_dealloc = function_dealloc;
    t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    t.tp_repr = function_repr;
    t.tp_call = PyVectorcall_Call;
    t.tp_getattro = PyObject_GenericGetAttr;
    // The method-descriptor flag lets the interpreter call the function with the instance as first
    // argument without building a bound method, so function_descr_get has to keep binding in the
    // ordinary way. Subclassing is not enabled, which is why function_def can compare the type
    // exactly.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_methods = function_methods;
    t.tp_getset = function_getset;
    t.tp_descr_get = function_descr_get;
    t.tp_dictoffset = offsetof(FunctionObject, dict);
    return t;
  }();
  static bool ready = false;
  if (!ready) {
    check(PyType_Ready(&type));
    // Set only after PyType_Ready succeeds, so a failed attempt is repeated on the next call.
    ready = true;
  }
  return &type;
}

// A code object without instructions that names the parameters and locals.
Ref make_code(Module& m, const FunctionDef& def) {
  PyCodeObject* empty = PyCode_NewEmpty(m.source_path().c_str(), def.name, def.line);
  if (!empty) raise();
  Ref code = Ref::steal(reinterpret_cast<PyObject*>(empty));
  Ref varnames = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(def.params.size() + def.locals.size())));
  Py_ssize_t i = 0;
  // PyTuple_SET_ITEM takes over a reference, so one is made for it from the borrowed interned
  // string. Parameters must precede locals, because the first co_argcount names are read as the
  // arguments.
  for (const Param& p : def.params) PyTuple_SET_ITEM(varnames.get(), i++, Ref::borrow(intern(p.name)).release());
  for (const char* l : def.locals) PyTuple_SET_ITEM(varnames.get(), i++, Ref::borrow(intern(l)).release());
  Ref replace = getattr(code, "replace");
  Ref kwargs = Ref::steal(PyDict_New());
  check(PyDict_SetItemString(kwargs.get(), "co_argcount", obj(static_cast<long long>(def.params.size())).get()));
  // After both loops i is the total number of names, and co_nlocals has to agree with co_varnames.
  // For slight_tilt that is 5 parameters plus 14 locals, 19.
  check(PyDict_SetItemString(kwargs.get(), "co_nlocals", obj(static_cast<long long>(i)).get()));
  check(PyDict_SetItemString(kwargs.get(), "co_varnames", varnames.get()));
  Ref args = Ref::steal(PyTuple_New(0));
  return Ref::steal(PyObject_Call(replace.get(), args.get(), kwargs.get()));
}

}  // namespace

// Null for any object that is not one of these functions, so this also serves as a type test.
const FunctionDef* function_def(PyObject* o) {
  if (Py_TYPE(o) != function_type()) return nullptr;
  return reinterpret_cast<FunctionObject*>(o)->def;
}

Ref make_function(Module& m, const FunctionDef& def, const char* class_name) {
  PyTypeObject* type = function_type();
  // names and the bound array in function_vectorcall have kMaxParams slots and no later bounds
  // check, so longer signatures are refused here.
  if (def.params.size() > static_cast<size_t>(kMaxParams))
    raise(PyExc_SystemError, "too many parameters");
  // Defaults and annotations are settled now, once.
  Py_ssize_t required = 0;
  // Counting stops at the first default, and each parameter from there on gets an entry in the
  // tuple; optional parameters therefore have to form the tail of the list.
  while (required < static_cast<Py_ssize_t>(def.params.size()) && !def.params[required].def.present())
    ++required;
  Ref defaults;
  if (required < static_cast<Py_ssize_t>(def.params.size())) {
    defaults = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(def.params.size()) - required));
    for (size_t i = required; i < def.params.size(); ++i)
      PyTuple_SET_ITEM(defaults.get(), static_cast<Py_ssize_t>(i) - required, def.params[i].def.make(m).release());
  }
  Ref annotations = Ref::steal(PyDict_New());
  for (const Param& p : def.params) {
    if (p.annotation.kind == Annotation::Kind::None) continue;
    Ref value;
    if (p.annotation.kind == Annotation::Kind::Text) {
      value = obj(p.annotation.text);
    } else {
      // A dotted module-level name: the first part looked up, then attributes.
      std::string_view expr = p.annotation.text;
      size_t dot = expr.find('.');
      // The name is looked up now, so it must already be a global of the module when the function
      // is defined.
      value = m.global(expr.substr(0, dot));
      while (dot != std::string_view::npos) {
        size_t next = expr.find('.', dot + 1);
        // Takes the piece between two dots, or the rest after the last one. For "a.b.c" the first
        // pass has dot 1 and next 3, giving length 1 and "b"; the second finds no further dot and
        // takes "c".
        value = getattr(value, expr.substr(dot + 1, next == std::string_view::npos ? next : next - dot - 1));
        dot = next;
      }
    }
    check(PyDict_SetItem(annotations.get(), intern(p.name), value.get()));
  }
  Ref code = make_code(m, def);

  // PyObject_New sets up only the object header, so each field below has to be assigned, including
  // those that start as null.
  auto* f = PyObject_New(FunctionObject, type);
  if (!f) raise();
  Ref result = Ref::steal(reinterpret_cast<PyObject*>(f));
  f->vectorcall = function_vectorcall;
  f->def = &def;
  f->module = &m;
  f->n = static_cast<Py_ssize_t>(def.params.size());
  f->required = required;
  for (Py_ssize_t i = 0; i < f->n; ++i) f->names[i] = intern(def.params[i].name);
  f->defaults = defaults.release();
  f->name = Ref::borrow(intern(def.name)).release();
  // A method gets its class as a prefix, "Class.name", which pickling and the traceback name both
  // use.
  std::string qual = class_name ? std::string(class_name) + "." + def.name : def.name;
  f->qualname = PyUnicode_FromString(qual.c_str());
  f->doc = def.doc ? PyUnicode_FromString(def.doc) : Ref::borrow(Py_None).release();
  f->code = code.release();
  f->annotations = annotations.release();
  f->dict = nullptr;
  f->traceback_name = new std::string(std::string(m.spec().dotted_name) + "." + qual);
  // The string results are checked only once all the fields are set, because raising here destroys
  // the object through function_dealloc, which reads them.
  if (!f->qualname || !f->doc) raise();
  return result;
}

}  // namespace tarv::host
