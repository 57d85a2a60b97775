// A module of the package, declared as data: its names, its builtins and its
// body as a table of statements with their source lines. The layer runs the
// start-up (create and exec steps) and makes the function objects; a module
// file only declares what its body holds.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "host/py.hpp"

namespace tarv::host {

class Call;
class Module;
using Impl = PyObject* (*)(Call&);

// ---- defaults and annotations -------------------------------------------

struct NoneTag {};
inline constexpr NoneTag None{};
enum class Bool { False, True };
// A default naming a module-level name, looked up when the definition runs.
struct Global {
  const char* name;
};
// A default written as a tuple of numbers, built when the definition runs.
struct FloatTuple {
  std::vector<double> items;
};
// A default written as a text literal.
struct Text {
  const char* text;
};

class Default {
 public:
  enum class Kind { Absent, None, Bool, Int, Float, Text, Global, FloatTuple };
  Default() = default;
  Default(NoneTag) : kind_(Kind::None) {}
  Default(Bool b) : kind_(Kind::Bool), int_(b == Bool::True) {}
  Default(int v) : kind_(Kind::Int), int_(v) {}
  Default(long v) : kind_(Kind::Int), int_(v) {}
  Default(double v) : kind_(Kind::Float), float_(v) {}
  Default(Text t) : kind_(Kind::Text), text_(t.text) {}
  Default(Global g) : kind_(Kind::Global), text_(g.name) {}
  Default(FloatTuple t) : kind_(Kind::FloatTuple), tuple_(std::move(t.items)) {}

  bool present() const { return kind_ != Kind::Absent; }
  // Evaluates the default in the namespace of the defining module.
  Ref make(Module& m) const;

 private:
  Kind kind_ = Kind::Absent;
  long long int_ = 0;
  double float_ = 0;
  const char* text_ = nullptr;
  std::vector<double> tuple_;
};

// A parameter whose type is tested on every call (exact type or None).
enum class Declared { None, Dict, Str, Tuple };

// An annotation: stored as text, or an expression such as "np.ndarray"
// (a dotted module-level name) evaluated when the definition runs.
struct Annotation {
  enum class Kind { None, Text, Expr } kind = Kind::None;
  const char* text = nullptr;
};
inline Annotation annotate(const char* text) { return {Annotation::Kind::Text, text}; }
inline Annotation evaluate(const char* expr) { return {Annotation::Kind::Expr, expr}; }

struct Param {
  const char* name;
  Default def = {};
  Declared declared = Declared::None;
  Annotation annotation = {};
};

struct FunctionDef {
  const char* name;
  int line;  // the definition's source line
  const char* doc;  // or nullptr
  std::vector<Param> params;
  std::vector<const char*> locals;  // local variable names after the parameters
  Impl impl;
  const char* qualname = nullptr;  // for methods: "Class.method"
};

// ---- statements of a module body ----------------------------------------

struct Builtin {
  const char* name;
  int line;  // line of first use
};

// `import a` / `import a as b` (level 0, empty from-list).
struct Import {
  const char* module;
  int line;
  const char* as = nullptr;
};
// `from a import x, y` / `from ..utils.m import f`: leading dots give the level.
struct FromImport {
  const char* module;
  std::vector<const char*> names;
  int line;
  const char* as = nullptr;  // `from a import x as y`: the one name bound as y
};
// `from .TarV import *`
struct StarImport {
  const char* module;
  int line;
};
// `NAME = value` for an int or text constant.
struct Const {
  const char* name;
  std::variant<long, const char*> value;
  int line;
};
struct Def {
  const FunctionDef& def;
};
struct Class {
  const char* name;
  std::vector<const char*> bases;  // module-level or builtin names
  std::vector<const FunctionDef*> methods;
  int line;
};
// `if __name__ == "__main__":` and its block. The test compares the module's
// `__name__` by equality when the body reaches it; the block (a function of no
// parameters whose Call sets the lines of its statements) runs only then.
// `__name__` is the name the module was created under (its import spec), so an
// import by dotted name never runs it. To run a module as the main program,
// load its file under the name "__main__" with the host's own extension
// loader (every module file also answers to the entry PyInit___main__):
//   spec = importlib.util.spec_from_file_location("__main__", tarv.core.dusk_flare.__file__)
//   module = importlib.util.module_from_spec(spec); sys.modules["__main__"] = module
//   spec.loader.exec_module(module)
// in a process that has not imported the module yet (a module starts once).
struct MainBlock {
  Impl block;
  int line;  // the line of the `if`
};
using Statement = std::variant<Import, FromImport, StarImport, Const, Def, Class, MainBlock>;

struct ModuleSpec {
  const char* short_name;
  const char* dotted_name;
  const char* doc;  // nullptr: the module has no docstring
  std::vector<Builtin> builtins;
  std::vector<Statement> body;
};

// ---- the running module ---------------------------------------------------

class Module {
 public:
  explicit Module(ModuleSpec spec);

  // The PyInit_<module> entry.
  PyObject* init();

  const ModuleSpec& spec() const { return spec_; }
  const std::string& source_path() const { return source_path_; }
  PyObject* globals() const { return globals_; }

  // Looks a name up as a module body does: the module's namespace, then the
  // builtins; NameError "name 'x' is not defined" when neither has it.
  Ref global(std::string_view name) const;
  // A builtin fetched at start-up.
  PyObject* builtin(std::string_view name) const;

  // Adds a traceback entry of this module's source file to the pending error.
  void add_traceback(const char* function, int line) const;

 private:
  static PyObject* create(PyObject* spec, PyModuleDef* def);
  static int exec(PyObject* module);
  int run(PyObject* module);
  void run_statement(const Statement& s, PyObject* module);

  ModuleSpec spec_;
  std::string source_path_;
  std::string init_name_;  // "init <dotted name>"
  PyModuleDef_Slot slots_[3];
  PyModuleDef def_;
  int64_t interpreter_ = -1;
  PyObject* current_ = nullptr;  // the module object of the running start-up
  PyObject* globals_ = nullptr;
  PyObject* builtins_dict_ = nullptr;
  std::vector<std::pair<std::string_view, PyObject*>> builtins_;
};

// ---- one call of a module function ------------------------------------------

class Call {
 public:
  Call(Module& m, PyObject* const* args, int line) : module_(m), args_(args), line_(line) {}

  // The bound value of parameter i.
  PyObject* operator[](size_t i) const { return args_[i]; }
  Module& module() const { return module_; }
  Ref global(std::string_view name) const { return module_.global(name); }
  PyObject* builtin(std::string_view name) const { return module_.builtin(name); }

  // The source line of the statement now running: the line an escaping
  // error reports.
  void at(int line) { line_ = line; }
  int line() const { return line_; }

 private:
  Module& module_;
  PyObject* const* args_;
  int line_;
};

// Makes the function object of a definition (used by the exec step).
Ref make_function(Module& m, const FunctionDef& def, const char* qualname_prefix);
// The definition behind a function object of this module file, or nullptr for
// any other object (a body can tell whether a global still holds its own
// function).
const FunctionDef* function_def(PyObject* o);

// Turns the C++ exception being handled into a pending Python error: a
// PyError leaves the one already set; running out of memory is MemoryError;
// anything else is a fault of this library (SystemError).
void translate_current_exception(Module& m);

}  // namespace tarv::host

// Defines the entry point PyInit_<short_name> of a module (exported also where
// the host's PyMODINIT_FUNC leaves visibility to the compiler, as 3.8 does),
// and PyInit___main__, the entry the host looks for when the file is loaded
// under the name "__main__" (see MainBlock).
#define TARV_MODULE(short_name, ...)                                    \
  static ::tarv::host::Module tarv_module_##short_name{                 \
      ::tarv::host::ModuleSpec{#short_name, __VA_ARGS__}};              \
  extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##short_name(void) { \
    return tarv_module_##short_name.init();                             \
  }                                                                     \
  extern "C" __attribute__((visibility("default"))) PyObject* PyInit___main__(void) { \
    return tarv_module_##short_name.init();                             \
  }
