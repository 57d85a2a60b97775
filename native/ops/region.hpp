// The label-aware frame that the class-region crops and erases share: the
// label-key check, the probability gate, the class selector and the padding,
// class lists and region masks of classes and polygons, and the record
// transaction that leaves a record as it was when a call fails.
//
// Every stage follows the interpreter's own semantics (key views, `in`,
// comparisons, `int()`, `random`'s draws, NumPy's element-wise equality and
// `unique`): the native kernels take the arrays and values they can compare
// exactly as NumPy does, and every other value goes through NumPy itself.
//
// Typical use (a single-class operation):
//
//   region::require_labels(data);                       // label-key check
//   Ref image = getitem(data, "image");
//   if (!region::passes_gate(c, prob)) return data;     // one random.random()
//   Ref sel = region::single_selector(c, data, class_num, bg_mask, region::kWrongClassNum);
//   region::Transaction t(data);                         // undoes on failure
//   if (region::has_key(data, "mask")) {
//     Ref mask = getitem(data, "mask");
//     region::Size s = region::shape2(mask.get());       // h, w = mask.shape
//     if (sel.is_none()) {
//       Ref classes = region::class_list(c, mask.get(), bg_mask);
//       if (PyList_GET_SIZE(classes.get())) sel = draw::choice(c, classes);
//     }
//     Ref cls = sel.is_none() ? Ref() : region::class_region(c, mask.get(), sel.get());
//     if (cls) { ... }                                   // 0/1 region of the class
//   }
//   ...
//   t.set("image", new_image.get());                     // writes, remembering the old value
//   t.commit();                                          // success: nothing is undone
#pragma once

#include <vector>

#include "bridge/cv2.hpp"
#include "bridge/draw.hpp"

namespace tarv::region {

using host::Call;
using host::Ref;

// ---- messages ------------------------------------------------------------------------

inline constexpr const char* kNoLabel =
    "No type of label is found, it should either be keypoints, mask or both";
// The selector message of the crops and of the single-class erase.
inline constexpr const char* kWrongClassNum =
    "Wrong class_num type: it should be a number or a tuple/list that not contains bg_mask.";
// The selector message of the multi-class erase.
inline constexpr const char* kWrongClassList =
    "Wrong class_num type: it should be a tuple/list that not contains bg_mask.";
inline constexpr const char* kWrongPadding =
    "Wrong padding length: it should be a number or a tuple/list that not contains bg_mask.";

// ---- record and gate -------------------------------------------------------------------

// `key in data.keys()`: the record's key view is asked anew at each call.
bool has_key(PyObject* data, const char* key);

// Raises Exception(kNoLabel) unless the record's keys contain "mask" or,
// asked only when they do not, "keypoints".
void require_labels(PyObject* data);

// One draw u = random.random(); true when the operation runs, that is
// unless u > prob (strictly).
bool passes_gate(Call& c, PyObject* prob);

// ---- type tests of selectors and paddings ----------------------------------------------

// isinstance(v, (float, int)), subclasses (bool, NumPy's double) included.
bool is_number(PyObject* v);
// isinstance(v, int), bool included.
bool is_int(PyObject* v);
// isinstance(v, (tuple, list)), subclasses included.
bool is_listed(PyObject* v);

// NumPy integers read as host ints: a value that is not None, not a host
// float or int and not a tuple or list is given to operator.index; its host
// int is returned when that succeeds, the value itself when it raises
// TypeError (other errors propagate). Every other value is returned as is.
Ref as_host_int(PyObject* v);

// A tuple or list selector's check: raises Exception(message) when it is
// empty, or when it holds bg_mask (`bg_mask in seq`, tested first) and the
// record's keys contain "mask" (asked only then).
void check_listed(PyObject* data, PyObject* seq, PyObject* bg_mask, const char* message);

// The selector of the single-class operations, after the gate: a host float
// or int is kept unchanged; a tuple or list is checked (`message`) and one
// random.choice of it is returned; anything else is None. NumPy integers
// count as host ints (as_host_int).
Ref single_selector(Call& c, PyObject* data, PyObject* class_num, PyObject* bg_mask,
                    const char* message);

// The selector of the multi-class operations, tested in this order: a tuple
// or list is checked (`message`) and kept; a host int (bool included) or None
// is kept; anything else (a host float too) is None, or raises
// Exception(message) when `refuse_other` is set. NumPy integers count as host
// ints (as_host_int).
Ref multi_selector(Call& c, PyObject* data, PyObject* class_num, PyObject* bg_mask, const char* message,
                   bool refuse_other);

// The crops' padding as one host int: int() of a host float or int; for a
// tuple or list of at least two items, random.randint(int(p[0]), int(p[1]))
// (fewer items raise Exception(kWrongPadding)); 0 for anything else. NumPy
// integers count as host ints (as_host_int).
Ref resolve_padding(Call& c, PyObject* padding);

// ---- class masks --------------------------------------------------------------------------

// `h, w = array.shape`, with the unpacking messages for another length.
struct Size {
  Ref h, w;
};
Size shape2(PyObject* array);

// list(np.unique(mask)) (NumPy scalars of the mask's element type, ascending)
// with the first element equal to bg_mask removed when `bg_mask in` the list.
Ref class_list(Call& c, PyObject* mask, PyObject* bg_mask);

// The selection of the multi-class operations from a host list of
// candidates (class values, or row indices 0 .. n - 1): for selector None an
// empty list when there are no candidates, else k = random.randint(1, n) and
// random.sample(candidates, k); for a count k, random.sample(candidates, k)
// when k <= n, else the candidates list itself; a tuple or list selector is
// returned as it is.
Ref multi_choice(Call& c, PyObject* selector, const Ref& candidates);

// The host list [0, 1, ..., n - 1].
Ref index_list(Py_ssize_t n);

// `value in mask`.
bool holds(Call& c, PyObject* mask, PyObject* value);

// np.zeros_like(mask).
Ref zeros_like(Call& c, PyObject* mask);

// The region of one class: when `value in mask`, np.zeros_like(mask) set to 1
// wherever mask == value; an empty Ref when no element equals value.
Ref class_region(Call& c, PyObject* mask, PyObject* value);

// For each value of `values` (an iterable), in order: when `value in mask`,
// region[mask == value] = 1. `region` is an array made by zeros_like(mask).
// Returns whether region holds a non-zero element afterwards.
bool mark_classes(Call& c, PyObject* mask, PyObject* region, PyObject* values);

// Whether an array holds an element other than 0 (NaN counts).
bool any_nonzero(Call& c, PyObject* array);
// np.max(array) != 0, judged by its truth.
bool max_nonzero(Call& c, PyObject* array);

// (a != 0) | (b != 0): a new bool array (NumPy broadcasting and its errors
// for arrays of different shapes).
Ref either_nonzero(Call& c, PyObject* a, PyObject* b);

// ---- polygons -------------------------------------------------------------------------------

// len(points)
Py_ssize_t row_count(PyObject* points);
// A selector value as a polygon row index: int(k) (a host int is used as it
// is; NumPy integers give their value, floats their integer part).
Ref row_index(PyObject* k);
// outline_raster(data, kp_index, one_class_only=True), called through the
// module's own `outline_raster`.
Ref polygon_region(Call& c, PyObject* data, PyObject* kp_index);
// sorted(values): a new ascending host list, repeats kept.
Ref ascending(PyObject* values);

// ---- crop stages --------------------------------------------------------------------------

// `image, coords = tight_crop(image, region, padding)`, called through the
// module's own `tight_crop`, with the crop box's four items read out.
struct Crop {
  Ref image;
  Ref top, left, height, width;
};
Crop tight_crop(Call& c, PyObject* image, PyObject* region, PyObject* padding);

// array[top:top + height, left:left + width]: a view of a NumPy array.
Ref cut(PyObject* array, const Crop& box);

// points.copy() with every polygon mapped into the crop box, whole columns
// at a time: every even column x becomes x - left, then every odd column y
// becomes y - top; when `stretch`, (x - left) / width * size.w and
// (y - top) / height * size.h instead. Values are stored back in the array's
// own element type (integers truncated toward zero).
Ref mapped_points(PyObject* points, const Crop& box, bool stretch, const Size& size);

// cv2.resize(array, (size.w, size.h), interpolation=cv2.<interpolation>).
Ref resized(Call& c, PyObject* array, const Size& size, const char* interpolation);

// ---- the record transaction -------------------------------------------------------------

// Keeps what a call changes so that a failing call leaves the record, and
// every array kept, exactly as before. When the transaction ends while the
// call is failing (an exception unwinds through it, or a Python error is
// set) and commit() was not called, its destructor puts the replaced record
// entries back (in reverse order) and the kept arrays' values back, leaving
// the pending exception as it is. Ending on a successful path undoes
// nothing.
class Transaction {
 public:
  explicit Transaction(PyObject* data);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Before an array is changed in place: keeps a copy of its values (an
  // array already kept is not copied again; a non-array is ignored).
  void keep(PyObject* array);
  // data[key] = value, remembering the value it replaces (data[key] is read
  // first, so the key must exist).
  void set(const char* key, PyObject* value);
  // The call succeeded: nothing will be undone.
  void commit() { done_ = true; }

 private:
  struct Entry {
    PyObject* key;
    Ref old;
  };
  struct Kept {
    Ref array, copy;
  };
  PyObject* data_;
  int exceptions_;  // exceptions in flight when the transaction began
  std::vector<Entry> entries_;
  std::vector<Kept> kept_;
  bool done_ = false;
};

}  // namespace tarv::region
