// The template of a label-aware operation: one data record in, the record out.
#include "host/module.hpp"

namespace {
using namespace tarv::host;

// Returns its argument unchanged, as a new reference because the caller takes ownership of the
// result while c[0] is only borrowed.
PyObject* stub_op(Call& c) { return Ref::borrow(c[0]).release(); }

// Declared::Dict admits an exact dict or None; a dict subclass is refused before stub_op runs.
const FunctionDef kStubOp{
    "stub_op", 9,
    "Augmentation function template.\n\n"
    "    imgs: dict which may contain several data at once, each a numpy array:\n"
    "          the image under \"image\", its class mask under \"mask\" and its\n"
    "          polygon points under \"keypoints\".\n\n"
    "    Returns a dict of the same form.\n",
    {{"imgs", {}, Declared::Dict, annotate("dict")}},
    {},
    stub_op};
}  // namespace

TARV_MODULE(stub_op, "tarv.core.stub_op",
            "Template of a label-aware augmentation operation: it takes a data record and "
            "returns it.",
            {}, {Def{kStubOp}})
