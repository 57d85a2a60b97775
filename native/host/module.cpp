// Module start-up: the create and exec steps and the statements of a body.
#include "host/module.hpp"

#include <vector>

#include <frameobject.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace tarv::host {

namespace {

// Each extension file holds exactly one module.
Module* g_module = nullptr;

// The result is -1 with a Python error pending when the lookup fails, which Module::create tests
// for. The accessor without the leading underscore is public API only from 3.9 on.
int64_t current_interpreter_id() {
#if PY_VERSION_HEX >= 0x03090000
  return PyInterpreterState_GetID(PyInterpreterState_Get());
#else
  return PyInterpreterState_GetID(_PyInterpreterState_Get());
#endif
}

// "3.8" or "3.11": the host version this file was built for.
std::string compiletime_version() {
  return std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
}

}  // namespace

namespace {
// The is_transparent tag, together with std::equal_to<>, lets the cache in intern() be searched
// with a string_view directly, so a hit builds no temporary std::string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
}  // namespace

// Returns a borrowed reference: the cache keeps one reference per distinct text and never drops
// it. Callers must not release the result, and must take a reference of their own before handing
// it to a call that steals one.
PyObject* intern(std::string_view text) {
  static std::unordered_map<std::string, PyObject*, TextHash, std::equal_to<>> cache;
  auto it = cache.find(text);
  if (it != cache.end()) return it->second;
  PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!s) raise();
  // Interning may replace s with an equal string that the interpreter already holds, so the
  // pointer can be cached only after this step.
  PyUnicode_InternInPlace(&s);
  cache.emplace(std::string(text), s);
  return s;
}

long long as_long(PyObject* o) {
  long long v = PyLong_AsLongLong(o);
  // -1 is also a legitimate value, so only a pending error tells a failed conversion from a real
  // -1.
  if (v == -1 && PyErr_Occurred()) raise();
  return v;
}

// Lays the arguments out as vectorcall wants them: positional values first, then keyword values,
// with the keyword names in a separate tuple in the same order. For f(a, b, c=x), raw is {a, b,
// x}, n is 2 and names is ("c",). The pointers in raw are borrowed, and the two lists keep their
// objects alive until the call returns.
Ref call_kw(PyObject* f, std::initializer_list<Ref> args, std::initializer_list<Kw> kwargs) {
  const size_t n = args.size(), k = kwargs.size();
  std::vector<PyObject*> raw;
  raw.reserve(n + k);
  for (const Ref& a : args) raw.push_back(a.get());
  Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(k)));
  Py_ssize_t i = 0;
  for (const Kw& kw : kwargs) {
    PyObject* name = intern(kw.name);
    // PyTuple_SET_ITEM steals a reference while intern() only lends one, so without this increment
    // the tuple would later release the cache's reference.
    Py_INCREF(name);
    PyTuple_SET_ITEM(names.get(), i++, name);
    raw.push_back(kw.value.get());
  }
  return Ref::steal(PyObject_Vectorcall(f, raw.data(), n, k ? names.get() : nullptr));
}

void unpack(PyObject* seq, Ref* out, Py_ssize_t n) {
  // The fast path takes exact tuples and lists only, because a subclass may define its own
  // iteration. Here the length is checked before out is touched; on the iterator path below, a
  // failure can leave the first entries of out already filled.
  if (PyTuple_CheckExact(seq) || PyList_CheckExact(seq)) {
    Py_ssize_t size = PySequence_Fast_GET_SIZE(seq);
    // With n = 3, a four-item tuple gives "too many values to unpack (expected 3)", and a one-item
    // tuple gives "need more than 1 value to unpack", with the plural "s" left out.
    if (size > n) raisef(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
    if (size < n)
      raisef(PyExc_ValueError, "need more than %zd value%.1s to unpack", size, size == 1 ? "" : "s");
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = Ref::borrow(PySequence_Fast_GET_ITEM(seq, i));
    return;
  }
  PyObject* iter = PyObject_GetIter(seq);
  if (!iter) {
    // The interpreter's own words for `a, b = 5`.
    if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(seq)->tp_iter && !PySequence_Check(seq)) {
      // Only an object that has neither an iterator slot nor the sequence protocol gets the new
      // wording; a TypeError raised inside an object's own __iter__ goes on unchanged.
      PyErr_Clear();
      raisef(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(seq)->tp_name);
    }
    raise();
  }
  Ref it = Ref::steal(iter);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyIter_Next(it.get());
    if (!item) {
      // PyIter_Next returns null both at the end and on failure, so an error from the iterator has
      // to be ruled out before the sequence is called too short.
      if (PyErr_Occurred()) raise();
      raisef(PyExc_ValueError, "need more than %zd value%.1s to unpack", i, i == 1 ? "" : "s");
    }
    out[i] = Ref::steal(item);
  }
  // Asks for one item beyond n to detect a surplus. At most n + 1 items are drawn, so even an
  // endless iterator ends in the ValueError, but that extra item is consumed.
  PyObject* extra = PyIter_Next(it.get());
  if (extra) {
    Py_DECREF(extra);
    raisef(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
  }
  if (PyErr_Occurred()) raise();
}

// ---- traceback entries ------------------------------------------------------

void Module::add_traceback(const char* function, int line) const {
  PyObject *type, *value, *tb;
  // The pending error is set aside while the code and frame objects are made, since those calls
  // may set or disturb the error state.
  PyErr_Fetch(&type, &value, &tb);
  PyCodeObject* code = PyCode_NewEmpty(source_path_.c_str(), function, line);
  PyFrameObject* frame = nullptr;
  if (code) {
    // globals_ is null outside a started module, so the running frame's globals serve instead, and
    // failing those an empty dict, because a frame needs some globals.
    PyObject* globals = globals_ ? globals_ : PyEval_GetGlobals();
    Ref empty;
    if (!globals) {
      empty = Ref::steal(PyDict_New());
      globals = empty.get();
    }
    frame = PyFrame_New(PyThreadState_Get(), code, globals, nullptr);
  }
  // Has to come before PyTraceBack_Here, which attaches its entry to the pending error. It also
  // discards any error raised while building the code or frame, so the original one survives even
  // if no entry could be made.
  PyErr_Restore(type, value, tb);
  if (frame) {
#if PY_VERSION_HEX < 0x030B0000
    // From 3.11 the frame structure is opaque; there the line comes from the code object, which
    // was created with it as its first line.
    frame->f_lineno = line;
#endif
    PyTraceBack_Here(frame);
  }
  Py_XDECREF(code);
  Py_XDECREF(frame);
}

// ---- translation of foreign exceptions ----------------------------------------

void translate_current_exception(Module&) {
  try {
    // Rethrows the exception being handled so that the handlers can sort it by type. This works
    // only when called from within a catch block: a bare throw with no active exception terminates
    // the process.
    throw;
  } catch (const PyError&) {
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler must stay ahead of the next one.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_SystemError, "internal error in native code: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown error in native code");
  }
}

// ---- defaults -------------------------------------------------------------------

Ref Default::make(Module& m) const {
  // Absent yields None just as an explicit None does; a caller that must tell a required parameter
  // from an optional one has to ask present() first.
  switch (kind_) {
    case Kind::Absent:
    case Kind::None: return none();
    case Kind::Bool: return Ref::borrow(int_ ? Py_True : Py_False);
    case Kind::Int: return obj(int_);
    case Kind::Float: return obj(float_);
    case Kind::Text: return obj(text_);
    // The lookup happens now, so the name must already be bound by an earlier statement or be a
    // builtin; otherwise this raises NameError.
    case Kind::Global: return m.global(text_);
    case Kind::FloatTuple: {
      Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(tuple_.size())));
      for (size_t i = 0; i < tuple_.size(); ++i)
        PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), obj(tuple_[i]).release());
      return t;
    }
  }
  return none();
}

// ---- the module --------------------------------------------------------------------

Module::Module(ModuleSpec spec) : spec_(std::move(spec)) {
  // Turns the dotted name into a relative path for traceback entries: "tarv.core.dusk_flare"
  // becomes "tarv/core/dusk_flare.py".
  source_path_ = spec_.dotted_name;
  for (char& ch : source_path_)
    if (ch == '.') ch = '/';
  source_path_ += ".py";
  init_name_ = std::string("init ") + spec_.dotted_name;
  slots_[0] = {Py_mod_create, reinterpret_cast<void*>(&Module::create)};
  slots_[1] = {Py_mod_exec, reinterpret_cast<void*>(&Module::exec)};
  slots_[2] = {0, nullptr};
  // def_ keeps pointers to slots_ and to the strings of the spec, and the interpreter goes on
  // using it after init() returns. The Module must therefore stay at one address and live as long
  // as the process, as the static object made by TARV_MODULE does.
  def_ = {PyModuleDef_HEAD_INIT, spec_.short_name, spec_.doc, 0, nullptr, slots_,
          nullptr, nullptr, nullptr};
}

PyObject* Module::init() {
  // create and exec are plain callbacks that receive no Module pointer, so they find this object
  // through g_module, which must be set before the definition is handed over.
  g_module = this;
  // Returns the definition, not a module: under multi-phase initialisation the import system then
  // calls create and afterwards exec.
  return PyModuleDef_Init(&def_);
}

Ref Module::global(std::string_view name) const {
  PyObject* key = intern(name);
  // A missing key gives null without an error, while a failing hash or comparison leaves one
  // pending; the two are kept apart so that a real error is not reported as a NameError.
  PyObject* v = globals_ ? PyDict_GetItemWithError(globals_, key) : nullptr;
  if (!v && PyErr_Occurred()) raise();
  if (!v) {
    PyObject* builtins = builtins_dict_ ? builtins_dict_ : PyEval_GetBuiltins();
    v = builtins ? PyDict_GetItemWithError(builtins, key) : nullptr;
    if (!v && PyErr_Occurred()) raise();
  }
  if (!v) raisef(PyExc_NameError, "name '%U' is not defined", key);
  return Ref::borrow(v);
}

PyObject* Module::builtin(std::string_view name) const {
  // A declared builtin keeps the value it had at start-up, even if the builtins module is changed
  // later or the module binds the same name itself. The pointer is borrowed.
  for (auto& [n, v] : builtins_)
    if (n == name) return v;
  return global(name).get();  // not declared: the current binding
}

PyObject* Module::create(PyObject* spec, PyModuleDef*) {
  Module& m = *g_module;
  int64_t id = current_interpreter_id();
  if (id == -1) return nullptr;
  // -1 means no interpreter has been seen yet. The first one to get here claims the module for the
  // whole process, since globals_, builtins_ and the intern cache are shared C++ state holding its
  // objects.
  if (m.interpreter_ == -1) {
    m.interpreter_ = id;
  } else if (m.interpreter_ != id) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one "
                    "interpreter per process.");
    return nullptr;
  }
  if (m.current_) {
    // A module that has already started is handed out again with a new reference; exec then
    // recognises it and does not run the body a second time.
    Py_INCREF(m.current_);
    return m.current_;
  }
  // The name comes from the import spec rather than from the compiled-in one, which is how
  // `__name__` can be "__main__" for a MainBlock.
  PyObject* name = PyObject_GetAttrString(spec, "name");
  if (!name) return nullptr;
  PyObject* module = PyModule_NewObject(name);
  Py_DECREF(name);
  if (!module) return nullptr;
  PyObject* ns = PyModule_GetDict(module);
  struct Copy {
    const char* from;
    const char* to;
    bool allow_none;
  };
  // submodule_search_locations is None for a plain module, and the mere presence of `__path__`
  // marks a package, so that row alone skips None.
  const Copy copies[] = {{"loader", "__loader__", true},
                         {"origin", "__file__", true},
                         {"parent", "__package__", true},
                         {"submodule_search_locations", "__path__", false}};
  for (const Copy& c : copies) {
    PyObject* v = PyObject_GetAttrString(spec, c.from);
    if (!v) {
      if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        // An attribute that the spec lacks just leaves its name unset; any other error abandons
        // the new module.
        PyErr_Clear();
        continue;
      }
      Py_DECREF(module);
      return nullptr;
    }
    int rc = 0;
    if (c.allow_none || v != Py_None) rc = PyDict_SetItemString(ns, c.to, v);
    Py_DECREF(v);
    if (rc < 0) {
      Py_DECREF(module);
      return nullptr;
    }
  }
  return module;
}

int Module::exec(PyObject* module) {
  Module& m = *g_module;
  if (m.current_) {
    // Running exec again on the started module is a harmless no-op. A different module object is
    // refused, because this Module can hold the state of only one.
    if (m.current_ == module) return 0;
    PyErr_Format(PyExc_RuntimeError,
                 "Module '%s' has already been imported. Re-initialisation is not supported.",
                 m.spec_.short_name);
    return -1;
  }
  // Version check: the major digit and the first digit of the minor version.
  std::string compiled = compiletime_version();
  const char* runtime = Py_GetVersion();
  // Built for 3.8 and running on 3.11, the characters compared at index 2 are '8' and '1', so the
  // warning is given.
  if (compiled[0] != runtime[0] || compiled[2] != runtime[2]) {
    char rt[4] = {runtime[0], runtime[1], runtime[2], 0};
    char message[200];
    snprintf(message, sizeof message,
             "compiletime version %s of module '%.100s' does not match runtime version %s",
             compiled.c_str(), m.spec_.dotted_name, rt);
    // A mismatch stops the import only when the warning filters turn the warning into an
    // exception.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) < 0) return -1;
  }
  return m.run(module);
}

int Module::run(PyObject* module) {
  // Follows the start-up so that the traceback entry added on failure names the source line being
  // run; 1 stands for steps that belong to no statement.
  int line = 1;
  current_ = module;
  // This reference is kept after success, which keeps the borrowed globals_ dict valid for later
  // calls. After a failure it is released below, so a new import can start again.
  Py_INCREF(module);
  globals_ = PyModule_GetDict(module);
  try {
    // Bind the module.
    PyObject* builtins = PyImport_AddModule("builtins");
    if (!builtins) raise();
    check(PyObject_SetAttrString(module, "__builtins__", builtins));
    builtins_dict_ = PyModule_GetDict(builtins);
    // Register under the compiled-in dotted name.
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* key = intern(spec_.dotted_name);
    // An entry already present is left alone. When the file was loaded as "__main__" this adds the
    // dotted name as well, so a later import by that name finds this module instead of starting
    // another.
    PyObject* existing = PyDict_GetItemWithError(modules, key);
    if (!existing) {
      if (PyErr_Occurred()) raise();
      check(PyDict_SetItem(modules, key, module));
    }
    // Fetch the builtins that the module's code uses.
    builtins_.clear();
    for (const Builtin& b : spec_.builtins) {
      // All declared builtins are fetched before the first statement, so a missing one fails the
      // import at once, though the traceback gives the line of its first use.
      line = b.line;
      PyObject* v = PyObject_GetAttr(builtins, intern(b.name));
      if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise();
        PyErr_Clear();
        raisef(PyExc_NameError, "name '%U' is not defined", intern(b.name));
      }
      builtins_.emplace_back(b.name, v);  // kept for the life of the process
    }
    // The body, in source order.
    for (const Statement& s : spec_.body) {
      // A Def has no line of its own and takes it from its FunctionDef; the other statement types
      // carry one directly.
      line = std::visit([](const auto& st) {
        if constexpr (requires { st.def; }) return st.def.line;
        else return st.line;
      }, s);
      if (const MainBlock* mb = std::get_if<MainBlock>(&s)) {
        if (equals(global("__name__").get(), intern("__main__"))) {
          // The block gets a null argument array, so it must not read parameters through the Call.
          Call block(*this, nullptr, line);
          try {
            Ref::steal(mb->block(block));
          } catch (...) {
            // The block moves its own line forward with at(); copying it back makes the traceback
            // name the failing statement inside the block rather than the `if`.
            line = block.line();
            throw;
          }
        }
        continue;
      }
      run_statement(s, module);
    }
    // __test__: docstrings holding an interactive example.
    line = 1;
    Ref tests = Ref::steal(PyDict_New());
    for (const Statement& s : spec_.body) {
      if (const Def* d = std::get_if<Def>(&s)) {
        const FunctionDef& f = d->def;
        if (f.doc && std::strstr(f.doc, ">>>")) {
          Ref key = Ref::steal(PyUnicode_FromFormat("%s (line %d)", f.name, f.line));
          check(PyDict_SetItem(tests.get(), key.get(), obj(f.doc).get()));
        }
      }
    }
    check(PyDict_SetItemString(globals_, "__test__", tests.get()));
    return 0;
  } catch (...) {
    translate_current_exception(*this);
  }
  // Returning -1 without a pending error would break the import protocol, so a plain ImportError
  // fills in if none was set.
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, init_name_.c_str());
  // Must run before globals_ is cleared, since the traceback frame uses that dict.
  add_traceback(init_name_.c_str(), line);
  Py_CLEAR(current_);
  globals_ = nullptr;
  return -1;
}

namespace {

// The level of a relative module path (its leading dots) and the rest.
std::pair<int, const char*> split_level(const char* path) {
  // "..utils.m" gives level 2 and "utils.m"; "a.b" gives level 0 and the path unchanged; "." gives
  // level 1 and an empty rest.
  int level = 0;
  while (path[level] == '.') ++level;
  return {level, path + level};
}

Ref import_module(PyObject* globals, const char* path, PyObject* fromlist) {
  auto [level, rest] = split_level(path);
  Ref name = obj(rest);
  // With an empty fromlist the import returns the top package of a dotted path; with a non-empty
  // one it returns the module named by the whole path. Relative levels are resolved through
  // `__package__` in globals, which create copied from the spec.
  return Ref::steal(PyImport_ImportModuleLevelObject(name.get(), globals, nullptr, fromlist, level));
}

}  // namespace

void Module::run_statement(const Statement& s, PyObject* module) {
  if (const Import* im = std::get_if<Import>(&s)) {
    Ref empty = Ref::steal(PyList_New(0));
    Ref top = import_module(globals_, im->module, empty.get());
    if (!im->as) {
      // `import a.b` binds only "a", the part before the first dot, and top is already that
      // package.
      std::string first(im->module, std::strcspn(im->module, "."));
      check(PyDict_SetItemString(globals_, first.c_str(), top.get()));
      return;
    }
    // `import a.b as c` binds the submodule itself.
    Ref bound = top;
    // Walks down from the top package one attribute at a time: for "a.b.c" the parts are "b" and
    // then "c". Without a dot the loop does not run and the module itself is bound.
    for (const char* p = std::strchr(im->module, '.'); p; p = std::strchr(p + 1, '.')) {
      const char* end = std::strchr(p + 1, '.');
      std::string part(p + 1, end ? static_cast<size_t>(end - p - 1) : std::strlen(p + 1));
      bound = Ref::steal(PyObject_GetAttrString(bound.get(), part.c_str()));
    }
    check(PyDict_SetItemString(globals_, im->as, bound.get()));
  } else if (const FromImport* fi = std::get_if<FromImport>(&s)) {
    Ref fromlist = Ref::steal(PyList_New(0));
    // Naming the wanted items here makes the import system load those that are submodules of a
    // package, so that the attribute lookups below can find them.
    for (const char* n : fi->names) check(PyList_Append(fromlist.get(), intern(n)));
    Ref mod = import_module(globals_, fi->module, fromlist.get());
    for (const char* n : fi->names) {
      PyObject* v = PyObject_GetAttr(mod.get(), intern(n));
      if (!v) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
          PyErr_Clear();
          raisef(PyExc_ImportError, "cannot import name %S", intern(n));
        }
        raise();
      }
      Ref value = Ref::steal(v);
      // The alias would be applied to each name in the list, so a statement with `as` must hold
      // exactly one name.
      check(PyDict_SetItem(globals_, intern(fi->as ? fi->as : n), value.get()));
    }
  } else if (const StarImport* si = std::get_if<StarImport>(&s)) {
    Ref fromlist = list({obj("*")});
    Ref mod = import_module(globals_, si->module, fromlist.get());
    Ref names;
    // Names listed in `__all__` are taken even with a leading underscore; the underscore filter
    // applies only when the names come from `__dict__`.
    bool from_all = true;
    PyObject* all = PyObject_GetAttrString(mod.get(), "__all__");
    if (all) {
      names = Ref::steal(all);
    } else {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise();
      PyErr_Clear();
      from_all = false;
      PyObject* dict = PyObject_GetAttrString(mod.get(), "__dict__");
      if (!dict) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise();
        PyErr_Clear();
        raise(PyExc_ImportError, "from-import-* object has no __dict__ and no __all__");
      }
      Ref d = Ref::steal(dict);
      names = Ref::steal(PyMapping_Keys(d.get()));
    }
    // Values are gathered here first, so a name that cannot be read fails the import before
    // anything is bound in this module.
    Ref collected = Ref::steal(PyDict_New());
    Ref it = Ref::steal(PyObject_GetIter(names.get()));
    while (PyObject* raw = PyIter_Next(it.get())) {
      Ref name = Ref::steal(raw);
      if (!from_all && PyUnicode_Check(name.get()) && PyUnicode_GetLength(name.get()) > 0 &&
          PyUnicode_READ_CHAR(name.get(), 0) == '_')
        continue;
      Ref value = Ref::steal(PyObject_GetAttr(mod.get(), name.get()));
      check(PyDict_SetItem(collected.get(), name.get(), value.get()));
    }
    // The loop also ends when the iterator fails, so the error state has to be checked before the
    // names are bound.
    if (PyErr_Occurred()) raise();
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(collected.get(), &pos, &k, &v)) check(PyObject_SetAttr(module, k, v));
  } else if (const Const* c = std::get_if<Const>(&s)) {
    Ref v = std::holds_alternative<long>(c->value) ? obj(std::get<long>(c->value))
                                                   : obj(std::get<const char*>(c->value));
    check(PyDict_SetItem(globals_, intern(c->name), v.get()));
  } else if (const Def* d = std::get_if<Def>(&s)) {
    // Runs in source order, so whatever a default looks up must have been bound by an earlier
    // statement.
    Ref f = make_function(*this, d->def, nullptr);
    check(PyDict_SetItem(globals_, intern(d->def.name), f.get()));
  } else if (const Class* cl = std::get_if<Class>(&s)) {
    Ref bases = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(cl->bases.size())));
    for (size_t i = 0; i < cl->bases.size(); ++i)
      PyTuple_SET_ITEM(bases.get(), static_cast<Py_ssize_t>(i), global(cl->bases[i]).release());
    Ref ns = Ref::steal(PyDict_New());
    // Set explicitly because type() would otherwise take `__module__` from the calling frame's
    // globals, and this body runs without a Python frame of its own.
    check(PyDict_SetItemString(ns.get(), "__module__", intern(spec_.dotted_name)));
    check(PyDict_SetItemString(ns.get(), "__qualname__", intern(cl->name)));
    for (const FunctionDef* method : cl->methods) {
      Ref f = make_function(*this, *method, cl->name);
      check(PyDict_SetItem(ns.get(), intern(method->name), f.get()));
    }
    // Equivalent to type(name, bases, ns). The class copies the namespace, so the methods have to
    // be in ns before this call.
    Ref cls = call(reinterpret_cast<PyObject*>(&PyType_Type), obj(cl->name), bases, ns);
    check(PyDict_SetItem(globals_, intern(cl->name), cls.get()));
  }
}

}  // namespace tarv::host
